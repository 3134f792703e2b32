/*
 * Chooses focus targets by walking the window's focus chain. That chain is a ring through the
 * whole window, so each walk ends where it began and skips widgets outside the layer.
 */
#include "toolkit/ui/keyboardfocus.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace corvalen::toolkit {

namespace {

bool inside(const QWidget *layer, const QWidget *widget)
{
    // isAncestorOf does not count a widget as its own ancestor, hence the separate comparison.
    return widget && (widget == layer || layer->isAncestorOf(widget));
}

// The part of `widget` its parents up to `layer` leave in sight is not empty.
bool inSight(const QWidget *widget, const QWidget *layer)
{
    // Needs `layer` to be the widget itself or an ancestor, as mapTo does. A field at y 500 in a
    // viewport 400 high is cut to an empty box.
    QRect box(widget->mapTo(layer, QPoint(0, 0)), widget->size());
    for (const QWidget *p = widget->parentWidget(); p && p != layer; p = p->parentWidget())
        box &= QRect(p->mapTo(layer, QPoint(0, 0)), p->size());
    return !(box & layer->rect()).isEmpty();
}

} // namespace

bool isTabStop(const QWidget *widget)
{
    return widget && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() &&
           widget->isVisible() && widget->isEnabled() && !widget->isWindow();
}

bool isTextInput(const QWidget *widget)
{
    if (auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    return false;
}

QWidget *firstFocusTarget(const QWidget *layer)
{
    if (!layer)
        return nullptr;
    // A layer that names its first control by its focus proxy.
    if (QWidget *proxy = layer->focusProxy(); isTabStop(proxy) && layer->isAncestorOf(proxy))
        return proxy;
    QWidget *first = nullptr;
    auto *start = const_cast<QWidget *>(layer);
    for (QWidget *w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
        if (!inside(layer, w) || !isTabStop(w))
            continue;
        // A visible text field ends the walk at once, while other stops are only remembered. A
        // button followed by a field in sight yields the field; a button followed by a field
        // scrolled away yields the button.
        if (isTextInput(w) && inSight(w, layer))
            return w;
        if (!first)
            first = w;
    }
    return first;
}

QWidget *nextTabStop(const QWidget *layer, const QWidget *from, bool forward)
{
    if (!layer)
        return nullptr;
    // From outside, the walk starts at the layer itself, and going backward it comes round the
    // ring to the layer's stops from their far end.
    auto *start = const_cast<QWidget *>(inside(layer, from) ? from : layer);
    for (QWidget *w = forward ? start->nextInFocusChain() : start->previousInFocusChain();
         w && w != start; w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        // The layer counts as inside itself, so it has to be ruled out when the walk starts at one
        // of its children.
        if (inside(layer, w) && w != layer && isTabStop(w))
            return w;
    }
    return nullptr;
}

} // namespace corvalen::toolkit
