#include "tests/screencheck/focuswalk.h"

#include <array>
#include <cmath>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QWindow>

namespace corvalen::testing::screencheck {

namespace {

// How far outside its control a focus indicator may be drawn and still be its.
constexpr int kIndicatorReach = 4;
// What an indicator needs against the control's unfocused look.
constexpr double kIndicatorContrast = 3.0;
// Tab presses a text view may keep to itself, one per link it holds.
constexpr int kLinksPerView = 64;

QString className(const QObject *o)
{
    QString name = QString::fromLatin1(o->metaObject()->className());
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon >= 0 ? name.mid(colon + 1) : name;
}

QString ownName(const QWidget *w)
{
    const QString own = w->objectName();
    return own.isEmpty() || own.startsWith(QLatin1String("qt_")) ? QString() : own;
}

// The widget by its own name (else its class), after up to three named parents.
QString pathOf(const QWidget *w, const QWidget *root)
{
    QStringList names;
    for (const QWidget *p = w->parentWidget(); p && p != root && names.size() < 3;
         p = p->parentWidget())
        if (const QString n = ownName(p); !n.isEmpty())
            names.prepend(n);
    const QString own = ownName(w);
    names << (own.isEmpty() ? className(w) : own);
    return names.join(QLatin1Char('/'));
}

QAccessible::Role roleOf(QWidget *w)
{
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(w);
    return i ? i->role() : QAccessible::NoRole;
}

// The child a control says has the focus inside it (a list's current item, a bar's cell).
QAccessibleInterface *focusedChild(QWidget *w)
{
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(w);
    QAccessibleInterface *child = i ? i->focusChild() : nullptr;
    return child && child != i && child->isValid() ? child : nullptr;
}

// What a screen reader hears: the control's name, else its focused child's.
QString accessibleName(QWidget *w)
{
    QAccessibleInterface *i = QAccessible::queryAccessibleInterface(w);
    const QString own = i ? i->text(QAccessible::Name).simplified() : QString();
    if (!own.isEmpty())
        return own;
    QAccessibleInterface *child = focusedChild(w);
    return child ? child->text(QAccessible::Name).simplified() : QString();
}

bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::Link:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
        return true;
    default:
        return false;
    }
}

bool documentHasLinks(const QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                return true;
    return false;
}

bool isTextField(const QWidget *w)
{
    if (auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    return false;
}

// Qt's composite controls: what lies inside them is theirs (a box's field, a tab bar's
// scroll buttons, a view's viewport).
bool isComposite(const QWidget *w)
{
    return qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QTabBar *>(w) || qobject_cast<const QAbstractItemView *>(w);
}

// A control whose arrow keys move among the items inside it.
bool holdsItems(QWidget *w)
{
    if (qobject_cast<const QAbstractItemView *>(w) || qobject_cast<const QTabBar *>(w))
        return true;
    const QAccessible::Role role = roleOf(w);
    return role == QAccessible::List || role == QAccessible::PageTabList ||
           role == QAccessible::Tree || role == QAccessible::Table;
}

bool isControl(QWidget *w)
{
    if (qobject_cast<const QScrollBar *>(w))
        return false;
    // A button that does nothing says so by its role (a row that only shows a value).
    if (qobject_cast<const QAbstractButton *>(w))
        return isControlRole(roleOf(w));
    if (isComposite(w) || qobject_cast<const QAbstractSlider *>(w))
        return true;
    if (auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly() || (line->focusPolicy() & Qt::TabFocus);
    if (auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly() ||
               ((text->textInteractionFlags() & Qt::LinksAccessibleByMouse) &&
                documentHasLinks(text->document()));
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (auto *label = qobject_cast<const QLabel *>(w))
        return (label->textInteractionFlags() & Qt::LinksAccessibleByMouse) &&
               label->text().contains(QLatin1String("href"), Qt::CaseInsensitive);
    return isControlRole(roleOf(w));
}

bool insideComposite(const QWidget *w, const QWidget *window)
{
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (isComposite(p))
            return true;
    return false;
}

// The later sibling of `w` or of one of its parents that lies over the point `at` of `w`'s
// parent (the point pulled into each parent's area, so that a control scrolled out of
// sight is judged where it would come into view); nullptr when nothing does.
QWidget *coverAt(const QWidget *w, const QWidget *window, QPoint at)
{
    for (const QWidget *a = w; a && a != window; a = a->parentWidget()) {
        QWidget *parent = a->parentWidget();
        if (!parent)
            break;
        const QRect g = a->geometry();
        at = QPoint(std::clamp(at.x(), g.left(), g.right()),
                    std::clamp(at.y(), g.top(), g.bottom()));
        const QObjectList &siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget *>(a)) + 1; i < siblings.size();
             ++i) {
            auto *s = qobject_cast<QWidget *>(siblings.at(i));
            if (!s || s->isWindow() || !s->isVisible() ||
                s->testAttribute(Qt::WA_TransparentForMouseEvents))
                continue;
            if (!s->geometry().contains(at))
                continue;
            if (!s->mask().isEmpty() && !s->mask().contains(at - s->pos()))
                continue;
            return s;
        }
        at = parent->mapToParent(at);
    }
    return nullptr;
}

// What lies over `w` where the mouse would use it: over its middle and over each corner
// (a floating popup over the middle of a large control leaves its edges to the mouse).
// nullptr when some of those points are free.
QWidget *coverOf(const QWidget *w, const QWidget *window)
{
    const QRect g = w->geometry();
    QWidget *middle = coverAt(w, window, g.center());
    if (!middle)
        return nullptr;
    const int dx = std::max(1, g.width() / 8), dy = std::max(1, g.height() / 8);
    for (const QPoint corner :
         {g.topLeft() + QPoint(dx, dy), g.topRight() + QPoint(-dx, dy),
          g.bottomLeft() + QPoint(dx, -dy), g.bottomRight() + QPoint(-dx, -dy)})
        if (!coverAt(w, window, corner))
            return nullptr;
    return middle;
}

// How many points of the outline of `box` (window coordinates, inside `w`) nothing covers:
// a ring cannot show under a popup that floats over part of its control.
int uncoveredOutline(const QWidget *w, const QWidget *window, const QRect &box)
{
    const QWidget *parent = w->parentWidget();
    if (!parent || box.isEmpty())
        return 0;
    const QRect g = w->geometry();
    const QPoint probes[] = {g.center(), g.topLeft(), g.topRight(), g.bottomLeft(),
                             g.bottomRight()};
    if (std::none_of(std::begin(probes), std::end(probes),
                     [&](QPoint at) { return coverAt(w, window, at) != nullptr; }))
        return 2 * (box.width() + box.height());
    int free = 0;
    auto probe = [&](int x, int y) {
        if (!coverAt(w, window, parent->mapFrom(window, QPoint(x, y))))
            ++free;
    };
    for (int x = box.left(); x <= box.right(); ++x) {
        probe(x, box.top());
        probe(x, box.bottom());
    }
    for (int y = box.top(); y <= box.bottom(); ++y) {
        probe(box.left(), y);
        probe(box.right(), y);
    }
    return free;
}

// The part of `w` its parents leave in sight, in window coordinates.
QRect visibleBox(const QWidget *w, const QWidget *window)
{
    QRect box(w->mapTo(window, QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        box &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    return box & window->rect();
}

double luminance(QRgb c)
{
    static const std::array<double, 256> linear = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[size_t(i)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return 0.2126 * linear[size_t(qRed(c))] + 0.7152 * linear[size_t(qGreen(c))] +
           0.0722 * linear[size_t(qBlue(c))];
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Seen {
    int changed = 0;
    int strong = 0;
    int outline = 0;
    QImage on;
    QImage off;
    bool enough() const { return strong >= outline; }
};

// A developer's look at a stop judged unseen: its two grabs into this folder.
QString picturesFolder()
{
    static const QString folder = qEnvironmentVariable("FOCUS_WALK_PICTURES");
    return folder;
}

// The stop's look with the focus on it against its look with the focus on nothing.
Seen judgeIndicator(QWidget *stop, QWidget *window)
{
    Seen seen;
    const QRect box = visibleBox(stop, window);
    if (box.isEmpty())
        return seen;
    const QRect area =
        box.adjusted(-kIndicatorReach, -kIndicatorReach, kIndicatorReach, kIndicatorReach) &
        window->rect();
    const QImage on = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    QPointer<QWidget> guarded(stop);
    stop->clearFocus();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const QImage off = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    if (guarded)
        guarded->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // A timer of the screen's may have taken the stop away meanwhile: nothing to judge.
    if (!guarded)
        return seen;
    // The focus on a part of the control (a painted cell) is judged against that part's
    // outline.
    QRect outlined = box;
    if (QAccessibleInterface *child = focusedChild(stop)) {
        const QRect global = child->rect();
        const QRect part = QRect(window->mapFromGlobal(global.topLeft()), global.size()) & box;
        if (!part.isEmpty())
            outlined = part;
    }
    const double scale = on.devicePixelRatio();
    seen.outline = int(std::lround(uncoveredOutline(stop, window, outlined) * scale));
    if (on.size() != off.size())
        return seen;
    if (!picturesFolder().isEmpty()) {
        seen.on = on;
        seen.off = off;
    }
    for (int y = 0; y < on.height(); ++y) {
        auto *a = reinterpret_cast<const QRgb *>(on.constScanLine(y));
        auto *b = reinterpret_cast<const QRgb *>(off.constScanLine(y));
        for (int x = 0; x < on.width(); ++x) {
            if ((a[x] & 0xFFFFFF) == (b[x] & 0xFFFFFF))
                continue;
            ++seen.changed;
            if (contrast(a[x], b[x]) >= kIndicatorContrast)
                ++seen.strong;
        }
    }
    return seen;
}

bool takesTab(const QWidget *w)
{
    while (w->focusProxy())
        w = w->focusProxy();
    return w->focusPolicy() & Qt::TabFocus;
}

// Reached by the arrow keys from a member of its exclusive group that is in the cycle.
bool reachedInGroup(const QWidget *w, const QSet<const QWidget *> &cycle)
{
    auto *button = qobject_cast<const QAbstractButton *>(w);
    if (!button)
        return false;
    if (QButtonGroup *group = button->group(); group && group->exclusive()) {
        for (QAbstractButton *member : group->buttons())
            if (member != button && cycle.contains(member))
                return true;
        return false;
    }
    if (!button->autoExclusive() || !button->parentWidget())
        return false;
    for (QObject *o : button->parentWidget()->children())
        if (auto *other = qobject_cast<const QAbstractButton *>(o);
            other && other != button && other->autoExclusive() && cycle.contains(other))
            return true;
    return false;
}

// Lies in a list or tab bar in the cycle, whose arrow keys reach it.
bool reachedInHolder(const QWidget *w, const QWidget *window, const QSet<const QWidget *> &cycle)
{
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (cycle.contains(p) && holdsItems(p))
            return true;
    return false;
}

class Walker {
public:
    explicit Walker(QWidget *window)
        : m_window(window)
    {}

    FocusWalk run()
    {
        m_window->activateWindow();
        if (!QTest::qWaitForWindowActive(m_window, 2000)) {
            fault(QStringLiteral("focus-start"), m_window,
                  QStringLiteral("the window never became active"));
            return std::move(m_out);
        }
        collectUsable();
        QPointer<QWidget> start = QApplication::focusWidget();
        judgeStart(start);
        const QList<QPointer<QWidget>> forward = turn(true);
        m_forward = forward;
        QSet<const QWidget *> inCycle;
        for (const auto &w : forward)
            if (w)
                inCycle.insert(w);
        if (!forward.isEmpty()) {
            const QList<QPointer<QWidget>> backward = turn(false);
            QStringList missed;
            // A stop shown only while the focus is beside it (a field's own buttons) is gone
            // when Shift+Tab comes from the other side.
            for (const auto &w : forward)
                if (w && !m_wentHidden.contains(w) && stillUsable(w) &&
                    std::none_of(backward.begin(), backward.end(),
                                 [&](const auto &b) { return b == w; }))
                    missed << pathOf(w, m_window);
            if (!missed.isEmpty())
                fault(QStringLiteral("focus-trap"), m_window,
                      QStringLiteral("Shift+Tab goes round %1 stops and leaves out %2")
                          .arg(backward.size())
                          .arg(missed.join(QStringLiteral(", "))));
        }
        judgeLeftOut(inCycle);
        if (start)
            start->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return std::move(m_out);
    }

private:
    void fault(const QString &check, const QWidget *w, const QString &detail)
    {
        m_out.faults << Fault{check, pathOf(w, m_window), detail};
    }

    void collectUsable()
    {
        for (QWidget *w : m_window->findChildren<QWidget *>()) {
            if (!w->isWindow() && w->isVisible() && w->isEnabled() && takesTab(w))
                ++m_tabStops;
            if (w->isWindow() || !w->isVisible() || !w->isEnabled() || w->width() <= 0 ||
                w->height() <= 0)
                continue;
            if (insideComposite(w, m_window) || !isControl(w) || coverOf(w, m_window))
                continue;
            m_usable << w;
        }
    }

    void judgeStart(QWidget *start)
    {
        if (!start || !m_window->isAncestorOf(start) || !start->isVisible()) {
            if (!m_usable.isEmpty())
                fault(QStringLiteral("focus-start"), m_window,
                      QStringLiteral("the screen came up with the focus on nothing"));
            return;
        }
        if (QWidget *cover = coverOf(start, m_window); cover && !isTextField(start))
            fault(QStringLiteral("focus-start"), start,
                  QStringLiteral("the screen came up with the focus under %1")
                      .arg(pathOf(cover, m_window)));
    }

    void press(bool forward)
    {
        QTest::keyClick(m_window->windowHandle(), Qt::Key_Tab,
                        forward ? Qt::NoModifier : Qt::ShiftModifier);
    }

    // Tab (or Shift+Tab) until a stop comes again; the cycle it went round. The stops of
    // the Tab turn are judged on the way.
    QList<QPointer<QWidget>> turn(bool forward)
    {
        const QString key = forward ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab");
        QList<QPointer<QWidget>> seen;
        const int limit = m_tabStops + 5;
        int stay = 0;
        // A stop that went while the walk went on (a list rebuilt as its answers come in) is
        // not counted: its place is taken by the control made anew. Bounded all the same.
        const auto gone = [&seen]() { return int(std::count(seen.begin(), seen.end(), nullptr)); };
        for (int i = 0; i < limit + std::min(gone(), 3 * limit); ++i) {
            // The key may take the widget it leaves away.
            QPointer<QWidget> before = QApplication::focusWidget();
            press(forward);
            QWidget *now = QApplication::focusWidget();
            if (!forward)
                for (const auto &w : std::as_const(m_forward))
                    if (w && !w->isVisible())
                        m_wentHidden.insert(w);
            if (!now || !m_window->isAncestorOf(now) || !now->isVisible()) {
                fault(QStringLiteral("focus-lost"), before ? before.data() : m_window,
                      QStringLiteral("%1 from here leaves the focus on nothing").arg(key));
                return seen;
            }
            if (now == before) {
                // A text view steps through its links before it lets the focus go.
                auto *text = qobject_cast<QTextEdit *>(now);
                if (text && text->isReadOnly() && ++stay < kLinksPerView)
                    continue;
                if (!seen.contains(now) && takesTab(now)) {
                    seen << now;
                    if (forward)
                        judgeStop(now);
                }
                if (takesTab(now) && m_usable.size() > 1)
                    fault(QStringLiteral("focus-trap"), now,
                          QStringLiteral("%1 stays here").arg(key));
                return seen;
            }
            stay = 0;
            if (const qsizetype at = seen.indexOf(now); at >= 0)
                return seen.mid(at);
            seen << now;
            if (forward)
                judgeStop(now);
        }
        fault(QStringLiteral("focus-trap"), m_window,
              QStringLiteral("%1 has not come round after %2 stops").arg(key).arg(limit));
        return seen;
    }

    void judgeStop(QWidget *stop)
    {
        FocusStop s;
        s.widget =
            pathOf(stop, m_window) + QStringLiteral(" [") + className(stop) + QLatin1Char(']');
        s.name = accessibleName(stop);
        if (s.name.isEmpty())
            fault(QStringLiteral("focus-name"), stop,
                  QStringLiteral("a Tab stop with no name (%1)").arg(className(stop)));
        if (!isControl(stop) || insideComposite(stop, m_window))
            fault(QStringLiteral("focus-control"), stop,
                  QStringLiteral("a Tab stop that is no control (%1, role %2)")
                      .arg(className(stop))
                      .arg(int(roleOf(stop))));
        if (QWidget *cover = coverOf(stop, m_window))
            fault(QStringLiteral("focus-covered"), stop,
                  QStringLiteral("a Tab stop under %1, out of the mouse's reach")
                      .arg(pathOf(cover, m_window)));
        QPointer<QWidget> guarded(stop);
        const Seen seen = judgeIndicator(stop, m_window);
        if (!guarded) {
            m_out.stops << s;
            return;
        }
        s.shown = seen.changed > 0 && seen.enough();
        if (!s.shown && !picturesFolder().isEmpty()) {
            const QString base = picturesFolder() + QLatin1Char('/') +
                                 pathOf(stop, m_window).replace(QLatin1Char('/'), QLatin1Char('_'));
            seen.on.save(base + QStringLiteral("-focused.png"));
            seen.off.save(base + QStringLiteral("-unfocused.png"));
        }
        if (seen.changed == 0)
            fault(QStringLiteral("focus-unseen"), stop,
                  QStringLiteral("the focus changes no pixel"));
        else if (!seen.enough())
            fault(QStringLiteral("focus-unseen"), stop,
                  QStringLiteral(
                      "%1 pixels change by %2:1 or more (%3 in all); a one-pixel outline has %4")
                      .arg(seen.strong)
                      .arg(kIndicatorContrast)
                      .arg(seen.changed)
                      .arg(seen.outline));
        m_out.stops << s;
    }

    // Something the app shows of its own accord while the walk goes on (a dialog on a
    // timer) covers what was usable before: judged as the screen is now.
    bool stillUsable(QWidget *w) const
    {
        return w->isVisible() && w->isEnabled() && !coverOf(w, m_window);
    }

    void judgeLeftOut(const QSet<const QWidget *> &cycle)
    {
        for (const auto &w : std::as_const(m_usable)) {
            if (!w || !stillUsable(w) || cycle.contains(w) || reachedInGroup(w, cycle) ||
                reachedInHolder(w, m_window, cycle))
                continue;
            const QString name = accessibleName(w);
            const QString what = QStringLiteral("%1 \"%2\"").arg(className(w), name);
            if (takesTab(w))
                fault(QStringLiteral("focus-trap"), w,
                      QStringLiteral("the Tab cycle leaves out %1").arg(what));
            else
                fault(QStringLiteral("focus-unreached"), w,
                      QStringLiteral("the mouse can use %1, Tab never reaches it").arg(what));
        }
    }

    QWidget *m_window;
    QList<QPointer<QWidget>> m_usable;
    // The Tab turn's stops, and those of them that went out of sight on the Shift+Tab turn.
    QList<QPointer<QWidget>> m_forward;
    QSet<const QWidget *> m_wentHidden;
    // Every widget Tab may stop at, covered or not: no cycle is longer.
    int m_tabStops = 0;
    FocusWalk m_out;
};

} // namespace

int FocusWalk::shownCount() const
{
    return int(
        std::count_if(stops.begin(), stops.end(), [](const FocusStop &s) { return s.shown; }));
}

void FocusReport::add(const QString &screen, const FocusWalk &walk)
{
    ++m_screens;
    m_stops += int(walk.stops.size());
    m_shown += walk.shownCount();
    m_lines << QStringLiteral("%1: %2 Tab stops, %3 show their focus, %4 keyboard faults")
                   .arg(screen)
                   .arg(walk.stops.size())
                   .arg(walk.shownCount())
                   .arg(walk.faults.size());
    for (const FocusStop &stop : walk.stops)
        m_lines << QStringLiteral("    %1 %2 \"%3\"")
                       .arg(stop.shown ? QStringLiteral("seen  ") : QStringLiteral("UNSEEN"),
                            stop.widget, stop.name);
    for (const Fault &f : walk.faults)
        m_lines << QStringLiteral("    fault: ") + describe(f);
}

bool FocusReport::save(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write((summary() + QLatin1Char('\n') + m_lines.join(QLatin1Char('\n')) + QLatin1Char('\n'))
                   .toUtf8());
    return file.commit();
}

QString FocusReport::summary() const
{
    return QStringLiteral("%1 screens, %2 Tab stops, %3 of them show their focus")
        .arg(m_screens)
        .arg(m_stops)
        .arg(m_shown);
}

FocusWalk walkFocus(QWidget *window)
{
    if (!window || !window->isVisible() || !window->windowHandle())
        return {};
    return Walker(window).run();
}

} // namespace corvalen::testing::screencheck
