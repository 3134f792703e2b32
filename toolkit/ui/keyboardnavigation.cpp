/*
 * Filters the events of the whole application and keeps one flag, whether the keyboard is in use.
 * Key presses become button clicks, painted control presses, cell moves or a step back, and the
 * ring is placed anew when the flag, the focus or the cell cursor changes. The marks on widgets
 * (default button, back button, own focus drawing) are dynamic properties that the free functions
 * write and the key handling reads. A lost focus is restored one event loop turn later.
 */
#include "toolkit/ui/keyboardnavigation.h"

#include <limits>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QTimer>

#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/focusring.h"
#include "toolkit/ui/keyboardfocus.h"
#include "toolkit/ui/navigator.h"

namespace corvalen::toolkit {

namespace {

constexpr char kDefaultButton[] = "corvalen_default_button";
constexpr char kBackButton[] = "corvalen_back_button";
constexpr char kOwnFocus[] = "corvalen_draws_own_focus";

bool isModifier(int key)
{
    // A modifier pressed alone does not count as keyboard use, so Ctrl held for a mouse click
    // brings up no ring.
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_CapsLock ||
           key == Qt::Key_NumLock || key == Qt::Key_unknown;
}

bool isReturn(const QKeyEvent *key)
{
    // Shift and the keypad flag are let through; the keypad's Enter carries the latter.
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool isBack(const QKeyEvent *key)
{
    // Alt must be the only modifier apart from the keypad flag, so Alt+Shift+Left is not a way
    // back.
    return key->key() == Qt::Key_Back ||
           (key->key() == Qt::Key_Left &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier);
}

bool usable(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled();
}

} // namespace

void setDefaultButton(QWidget *scope, QAbstractButton *button)
{
    // Stored as QObject * because defaultButton reads that exact type back; a null pointer there
    // means no default button.
    scope->setProperty(kDefaultButton, QVariant::fromValue(static_cast<QObject *>(button)));
}

void setDrawsOwnFocus(QWidget *widget)
{
    widget->setProperty(kOwnFocus, true);
}

bool drawsOwnFocus(const QWidget *widget)
{
    return widget && widget->property(kOwnFocus).toBool();
}

QAbstractButton *defaultButton(const QWidget *scope)
{
    // A QVariant holds a plain pointer: the button may have gone since.
    const QVariant value = scope ? scope->property(kDefaultButton) : QVariant();
    auto *object = value.value<QObject *>();
    if (!object)
        return nullptr;
    // The stored pointer is only compared, never followed, so a deleted button does no harm. It
    // also means that a button outside `scope` is not found.
    for (QAbstractButton *b : scope->findChildren<QAbstractButton *>())
        if (b == object)
            return b;
    return nullptr;
}

void setBackButton(QAbstractButton *button)
{
    button->setProperty(kBackButton, true);
}

bool isBackButton(const QWidget *widget)
{
    return widget && widget->property(kBackButton).toBool();
}

KeyboardNavigation::KeyboardNavigation(Navigator *root)
    : QObject(root)
    , m_root(root)
{
    // A filter on the application object sees events before the widgets they are sent to, which
    // lets handleKey act ahead of a control.
    QCoreApplication::instance()->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &KeyboardNavigation::focusChanged);
}

KeyboardNavigation::~KeyboardNavigation()
{
    // The ring is created as a child of the window, not of this object, so it has to be deleted
    // here. The QPointer is null if the window has already taken it along.
    delete m_ring.data();
}

void KeyboardNavigation::setRingColors(QColor outer, QColor inner)
{
    // Kept as well as passed on, because the ring is made only when first needed.
    m_outer = outer;
    m_inner = inner;
    if (m_ring)
        m_ring->setColors(outer, inner);
}

FocusRing *KeyboardNavigation::ring() const
{
    return m_ring && m_ring->widget() && m_ring->isVisible() ? m_ring.data() : nullptr;
}

bool KeyboardNavigation::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        if (m_keyboard) {
            m_keyboard = false;
            placeRing();
        }
        break;
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        // Keys for other windows neither turn the ring on nor get handled here.
        if (!widget || !m_root || widget->window() != m_root->window())
            break;
        if (!m_keyboard && !isModifier(key->key())) {
            m_keyboard = true;
            placeRing();
        }
        // The key that starts keyboard use also acts at once; it is not spent on showing the ring.
        if (handleKey(widget, key))
            return true;
        break;
    }
    default:
        break;
    }
    return false;
}

// A key press that a widget leaves unaccepted is delivered to its parent next, and the filter sees
// each delivery. So this runs first for the focused control and then for the widgets above it,
// until one of them takes the key; returning true ends the journey.
bool KeyboardNavigation::handleKey(QWidget *receiver, QKeyEvent *key)
{
    QWidget *focus = m_root->window()->focusWidget();
    // The key on its way from the focused control to the window: the control had it first.
    const bool first = receiver == focus || !focus;
    // When goBack finds nothing to press, the key goes on to the control as usual.
    if (first && isBack(key))
        return goBack();
    if (receiver == focus && cellCursor(receiver) >= 0 && handleCellKey(receiver, key))
        return true;
    const bool space = key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier;
    if (!isReturn(key) && !space)
        return false;
    // A held Return on a focused button is swallowed so that it does not click again and again.
    // Other repeats go on to the control but press nothing from here.
    if (key->isAutoRepeat())
        return isReturn(key) && first && qobject_cast<QAbstractButton *>(receiver);
    if (first) {
        if (isPaintedControl(receiver)) {
            pressPaintedControl(receiver);
            return true;
        }
        auto *button = qobject_cast<QAbstractButton *>(receiver);
        // A checkable button is passed over, so its Return can travel up to the default button.
        // Space on a real button is left to Qt's own handling.
        if (button && isReturn(key) && !button->isCheckable() && button->isEnabled()) {
            button->click();
            return true;
        }
        return false;
    }
    // Left by the focused control: the default button of the page or dialog around it.
    if (!isReturn(key) || isTextInput(focus))
        return false;
    // Only the receiver's own mark is read, so the innermost scope with a usable default button
    // wins. If the button is hidden or disabled, the key travels on to the next parent.
    QAbstractButton *button = defaultButton(receiver);
    if (!usable(button))
        return false;
    button->click();
    return true;
}

bool KeyboardNavigation::handleCellKey(QWidget *widget, QKeyEvent *key)
{
    // With Shift, Ctrl or Alt held the key is not a cell key and returns to the rest of handleKey.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    const int at = cellCursor(widget);
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        moveCellCursor(widget, at - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        moveCellCursor(widget, at + 1);
        break;
    case Qt::Key_Home:
        moveCellCursor(widget, 0);
        break;
    case Qt::Key_End:
        // The number of cells is not known here, so this depends on moveCellCursor bringing the
        // index into range, as does the -1 that Left gives on cell 0.
        moveCellCursor(widget, std::numeric_limits<int>::max());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // A repeat is consumed without pressing; the cursor has not moved, so the ring stays as it
        // is.
        if (!key->isAutoRepeat())
            pressCellCursor(widget);
        return true;
    default:
        return false;
    }
    // Moving between cells leaves the focus on the same widget, so focusChanged does not run and
    // the ring must be moved from here.
    placeRing();
    return true;
}

bool KeyboardNavigation::goBack()
{
    if (!m_root || m_root->modalLayer())
        return false;
    // The page the keyboard is on, else the one around it (a page that shows another's
    // navigator inside it keeps the way back in its own bar).
    for (QWidget *scope = m_root->keyboardLayer(); scope; scope = scope->parentWidget()) {
        // The search covers all descendants of the scope, so back buttons on hidden pages turn up
        // too and `usable` drops them.
        for (QAbstractButton *button : scope->findChildren<QAbstractButton *>()) {
            if (isBackButton(button) && usable(button)) {
                button->click();
                return true;
            }
        }
        // Stopping at the root navigator keeps buttons elsewhere in the window out of reach.
        if (scope == m_root)
            break;
    }
    return false;
}

void KeyboardNavigation::focusChanged(QWidget *, QWidget *now)
{
    // The name and class are saved now because the QPointer goes null once the widget is deleted,
    // and refocusIfLost needs them to find its replacement.
    if (now) {
        m_lastFocus = now;
        m_lastFocusName = now->objectName();
        m_lastFocusClass = now->metaObject()->className();
    }
    // Qt scrolls a focused control into view only when Tab comes from inside its scroll area.
    if (now && m_keyboard)
        for (QWidget *p = now->parentWidget(); p; p = p->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(p))
                area->ensureWidgetVisible(now);
    placeRing();
    // The focus may be gone only for a moment while it moves, so the check waits for the next
    // turn. The flag keeps several losses in one turn to a single check.
    if (!now && !m_refocusPending) {
        m_refocusPending = true;
        QTimer::singleShot(0, this, &KeyboardNavigation::refocusIfLost);
    }
}

// Works everything out from the current state, so it can be called after any change, in any order.
void KeyboardNavigation::placeRing()
{
    QWidget *focus = QApplication::focusWidget();
    const bool shown = m_keyboard && focus && m_root && focus->window() == m_root->window() &&
                       (isTabStop(focus) || isTextInput(focus)) && !drawsOwnFocus(focus);
    if (!shown) {
        if (m_ring) {
            m_ring->setWidget(nullptr);
            m_ring->hide();
        }
        return;
    }
    // Also makes a new ring if the old one was deleted along with its window.
    if (!m_ring) {
        m_ring = new FocusRing(focus->window());
        m_ring->setColors(m_outer, m_inner);
    }
    m_ring->setWidget(focus);
    m_ring->setPart(cellCursorRect(focus));
    // setPart skips the repaint when the part is unchanged, so one is requested here.
    m_ring->update();
}

void KeyboardNavigation::refocusIfLost()
{
    // Cleared before the early returns; otherwise one of them would block later checks for good.
    m_refocusPending = false;
    if (!m_root || QApplication::focusWidget() || !m_root->window()->isActiveWindow())
        return;
    // A focus taken away from a control still shown was taken on purpose.
    if (m_lastFocus && m_lastFocus->isVisible())
        return;
    QWidget *layer = m_root->keyboardLayer();
    // Rebuilt content (rows made anew in another language): the control made in its place.
    if (!m_lastFocus && !m_lastFocusName.isEmpty()) {
        // Reached only when the old widget was deleted, not merely hidden. The class is compared
        // too, since a name alone may belong to a different kind of control.
        for (QWidget *same : layer->findChildren<QWidget *>(m_lastFocusName)) {
            if (isTabStop(same) &&
                qstrcmp(same->metaObject()->className(), m_lastFocusClass) == 0) {
                same->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }
    // With no control to focus, the layer itself takes the focus, so key presses still start
    // inside it.
    if (QWidget *target = firstFocusTarget(layer))
        target->setFocus(Qt::OtherFocusReason);
    else
        layer->setFocus(Qt::OtherFocusReason);
}

} // namespace corvalen::toolkit
