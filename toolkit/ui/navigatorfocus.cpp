// The navigator's part in the keyboard focus: which layer has the keyboard, where the focus
// goes when a layer comes or goes, and Tab inside a modal layer.
#include <QRegion>
#include <QTimer>

#include "toolkit/ui/keyboardfocus.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

namespace corvalen::toolkit {

namespace {

bool holds(const QWidget *layer, const QWidget *widget)
{
    return layer && widget && (widget == layer || layer->isAncestorOf(widget));
}

// The navigators right inside `container` (none between them and it).
QList<Navigator *> innerNavigators(const QWidget *container)
{
    QList<Navigator *> out;
    for (Navigator *inner : container->findChildren<Navigator *>()) {
        if (inner->isHidden())
            continue;
        const QWidget *around = inner->parentWidget();
        while (around && around != container && !qobject_cast<const Navigator *>(around))
            around = around->parentWidget();
        if (around == container)
            out.append(inner);
    }
    return out;
}

// Inside a layer of `navigator` that lets the pointer through around it (a floating popup).
bool holdsFloating(const Navigator *navigator, const QWidget *widget)
{
    for (const QWidget *w = widget; w && w != navigator; w = w->parentWidget())
        if (w->parentWidget() == navigator)
            return !w->mask().isEmpty();
    return false;
}

} // namespace

bool Navigator::isModal(const QWidget *layer) const
{
    // An entry that lets the pointer through around it (a mask) leaves the pages usable.
    for (const auto &e : m_overlays)
        if (e && e->m_inserted && e->widget() == layer)
            return layer->mask().isEmpty();
    for (const auto &r : m_routes)
        if (r && r->container() == layer)
            return !r->isOpaque();
    return false;
}

QWidget *Navigator::topLayer() const
{
    // Layers are stacked by restack(): the last shown child that is a route's or an entry's.
    const QObjectList &kids = children();
    for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
        auto *w = qobject_cast<QWidget *>(*it);
        if (!w || w->isHidden())
            continue;
        if (isModal(w))
            return w;
        for (const auto &r : m_routes)
            if (r && r->container() == w)
                return w;
    }
    return nullptr;
}

QWidget *Navigator::modalLayer() const
{
    QWidget *top = topLayer();
    if (top && isModal(top)) {
        for (Navigator *inner : innerNavigators(top))
            if (QWidget *deeper = inner->modalLayer())
                return deeper;
        return top;
    }
    if (Route *page = currentPageRoute(); page && page->container())
        for (Navigator *inner : innerNavigators(page->container()))
            if (QWidget *deeper = inner->modalLayer())
                return deeper;
    return nullptr;
}

QWidget *Navigator::keyboardLayer() const
{
    if (QWidget *modal = modalLayer())
        return modal;
    Route *page = currentPageRoute();
    if (!page || !page->container())
        return const_cast<Navigator *>(this);
    for (Navigator *inner : innerNavigators(page->container()))
        return inner->keyboardLayer();
    return page->container();
}

QRegion Navigator::floatingCover() const
{
    QRegion covered;
    for (const auto &e : m_overlays) {
        QWidget *entry = e && e->m_inserted ? e->widget() : nullptr;
        if (entry && !entry->isHidden() && !entry->mask().isEmpty())
            covered += entry->mask().translated(entry->pos());
    }
    return covered;
}

bool Navigator::focusNextPrevChild(bool next)
{
    const Navigator *outer = of(this, true);
    QWidget *modal = outer ? outer->modalLayer() : nullptr;
    const Qt::FocusReason reason = next ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    if (modal) {
        if (QWidget *target = nextTabStop(modal, window()->focusWidget(), next))
            target->setFocus(reason);
        return true;
    }
    const QRegion covered = outer ? outer->floatingCover() : QRegion();
    if (covered.isEmpty())
        return QWidget::focusNextPrevChild(next);
    // A popup that floats over the pages hides what lies wholly under it from the eye and
    // the mouse: Tab passes that by.
    auto hidden = [outer, &covered](const QWidget *w) {
        if (holdsFloating(outer, w))
            return false;
        QRect box(w->mapTo(outer, QPoint(0, 0)), w->size());
        for (const QWidget *p = w->parentWidget(); p && p != outer; p = p->parentWidget())
            box &= QRect(p->mapTo(outer, QPoint(0, 0)), p->size());
        return !box.isEmpty() && QRegion(box).subtracted(covered).isEmpty();
    };
    QWidget *from = window()->focusWidget();
    for (QWidget *w = nextTabStop(window(), from, next); w && w != from;
         w = nextTabStop(window(), w, next)) {
        if (!hidden(w)) {
            w->setFocus(reason);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void Navigator::keepFocusOfLayers()
{
    QWidget *focus = window()->focusWidget();
    if (!focus)
        return;
    for (const auto &r : m_routes)
        if (r && holds(r->container(), focus))
            m_keptFocus.insert(r->container(), focus);
    for (const auto &e : m_overlays)
        if (e && holds(e->widget(), focus))
            m_keptFocus.insert(e->widget(), focus);
}

void Navigator::focusArrived(QWidget *layer, OverlayKind kind)
{
    QWidget *focus = window()->focusWidget();
    // What the app shows of its own accord does not take the keys from someone typing.
    if (kind != OverlayKind::Dialog && isTextInput(focus) && !holds(layer, focus))
        return;
    // A layer that put the focus on a control of its own choice as it was made keeps it.
    if (focus && focus != layer && holds(layer, focus))
        return;
    const Navigator *outer = of(this, true);
    const QWidget *modal = outer ? outer->modalLayer() : nullptr;
    if (modal && !holds(modal, layer) && !holds(layer, modal))
        return;
    if (QWidget *target = firstFocusTarget(layer)) {
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Its controls are not shown yet (a layout shows what it was given on the next turn) or
    // come with its data: the layer holds the keys meanwhile, and its first control takes
    // them once there is one.
    layer->setFocus(Qt::OtherFocusReason);
    QPointer<QWidget> guarded(layer);
    auto retry = [this, guarded]() {
        if (guarded && !guarded->isHidden() && window()->focusWidget() == guarded.data())
            if (QWidget *target = firstFocusTarget(guarded))
                target->setFocus(Qt::OtherFocusReason);
    };
    QTimer::singleShot(0, layer, retry);
    auto *page = qobject_cast<Page *>(layer);
    if (!page)
        page = layer->findChild<Page *>(QString(), Qt::FindDirectChildrenOnly);
    if (page)
        connect(page, &Page::refreshed, layer,
                [layer, retry]() { QTimer::singleShot(0, layer, retry); });
}

void Navigator::focusReturned()
{
    const Navigator *outer = of(this, true);
    const QWidget *modal = outer ? outer->modalLayer() : nullptr;
    if (QWidget *top = topLayer()) {
        const QPointer<QWidget> kept = m_keptFocus.value(top);
        if (kept && kept->isVisible() && kept->isEnabled() && (!modal || holds(modal, kept))) {
            kept->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    QWidget *layer = outer ? outer->keyboardLayer() : this;
    QWidget *focus = window()->focusWidget();
    if (focus && focus->isVisible() && holds(layer, focus) && focus != layer)
        return;
    if (QWidget *target = firstFocusTarget(layer))
        target->setFocus(Qt::OtherFocusReason);
    else
        layer->setFocus(Qt::OtherFocusReason);
}

} // namespace corvalen::toolkit
