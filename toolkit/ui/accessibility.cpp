#include "toolkit/ui/accessibility.h"

#include <algorithm>
#include <optional>

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "toolkit/ui/accessiblescrollarea.h"

namespace corvalen::toolkit {

namespace detail {

QString liveAccessibleText(const QWidget *widget);
void postCentreClick(QWidget *widget, const QRect &area);
int cursorOf(const QWidget *widget);

// One painted part of a widget (see AccessibleCells), as the tree shows it: a child of the
// widget's interface with what the widget last drew there.
class CellInterface final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CellInterface(QWidget *widget, int index)
        : m_widget(widget)
        , m_index(index)
    {}

    struct Drawn {
        QString name;
        QRect rect;
        bool selected = false;
    };
    void setDrawn(Drawn drawn, QAccessible::Role role)
    {
        m_drawn = std::move(drawn);
        m_role = role;
    }

    bool isValid() const override { return !m_widget.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_widget && m_widget->window() ? m_widget->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_widget);
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? m_drawn.name : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        return m_widget ? QRect(m_widget->mapToGlobal(m_drawn.rect.topLeft()), m_drawn.rect.size())
                        : QRect();
    }
    QAccessible::Role role() const override { return m_role; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!m_widget || !m_widget->isVisible())
            s.invisible = true;
        s.selectable = true;
        s.selected = m_drawn.selected;
        s.focusable = m_widget && m_widget->focusPolicy() != Qt::NoFocus;
        s.focused = m_widget && m_widget->hasFocus() && cursorOf(m_widget) == m_index;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface
                   ? static_cast<QAccessibleActionInterface *>(this)
                   : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() && m_widget && m_widget->isEnabled())
            postCentreClick(m_widget, m_drawn.rect);
    }

private:
    QPointer<QWidget> m_widget;
    int m_index;
    Drawn m_drawn;
    QAccessible::Role m_role = QAccessible::PageTab;
};

// The role and text source a widget was given, and what they answered when the widget was
// last shown or painted. A child object of the widget, so it lives exactly as long.
//
// Assistive tools read the remembered answers, never the sources themselves: a source may
// read members of the widget (or of the page that made it), and a tool can ask while the
// widget is being destroyed, when those are gone. A widget shows and paints only while it
// is whole, and it repaints when what it draws changes, so the answers stay current.
class AccessibleEntry final : public QObject {
public:
    explicit AccessibleEntry(QWidget *widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }
    ~AccessibleEntry() override { dropCells(0); }
    Q_DISABLE_COPY_MOVE(AccessibleEntry)

    static AccessibleEntry *of(const QWidget *widget)
    {
        if (!widget)
            return nullptr;
        for (QObject *child : widget->children())
            if (auto *entry = dynamic_cast<AccessibleEntry *>(child))
                return entry;
        return nullptr;
    }
    static AccessibleEntry *ensure(QWidget *widget)
    {
        AccessibleEntry *entry = of(widget);
        return entry ? entry : new AccessibleEntry(widget);
    }

    QWidget *widget() const { return static_cast<QWidget *>(parent()); }

    // The name as last remembered (worked out now when nothing is remembered yet).
    QString name()
    {
        if (!m_fresh)
            remember(false);
        return m_name;
    }
    bool isChecked()
    {
        if (!m_fresh)
            remember(false);
        return m_checked;
    }

    // The interfaces of the painted cells, as last remembered.
    const QList<CellInterface *> &cellInterfaces()
    {
        if (!m_fresh)
            remember(false);
        return m_cells;
    }

    QAccessible::Role role = QAccessible::NoRole;
    AccessibleTextSource source;
    std::function<bool()> checked;
    std::optional<AccessibleCells> cells;
    // The keyboard's cell (see cellCursor).
    int cursor = -1;

    int cellCount() const { return cells && cells->count ? std::max(0, cells->count()) : 0; }

    // Tells tools the focus is on the keyboard's cell, once the widget's own focus news
    // (which Qt sends after the focus event) is out.
    void announceCursor()
    {
        QTimer::singleShot(0, this, [this]() {
            if (!QAccessible::isActive() || !widget()->hasFocus())
                return;
            const QList<CellInterface *> &all = cellInterfaces();
            if (cursor < 0 || cursor >= all.size())
                return;
            QAccessibleEvent focus(all.at(cursor), QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (watched == parent() && type == QEvent::FocusIn && cells) {
            // Each visit starts on the selected cell.
            const int count = cellCount();
            cursor = count > 0 ? 0 : -1;
            for (int i = 0; cells->selected && i < count; ++i)
                if (cells->selected(i))
                    cursor = i;
            announceCursor();
        }
        if (watched == parent() &&
            (type == QEvent::Paint || type == QEvent::Show || type == QEvent::LanguageChange)) {
            // Without a tool listening nothing is worked out; the next question does it.
            if (QAccessible::isActive())
                remember(true);
            else
                m_fresh = false;
        }
        return false;
    }

private:
    void remember(bool announce)
    {
        QString name = liveAccessibleText(widget());
        const bool checkedNow = checked && checked();
        const bool nameChanged = m_fresh && name != m_name;
        const bool checkChanged = m_fresh && checkedNow != m_checked;
        m_name = std::move(name);
        m_checked = checkedNow;
        m_fresh = true;
        rememberCells(announce);
        if (!announce)
            return;
        if (nameChanged) {
            QAccessibleEvent changed(widget(), QAccessible::NameChanged);
            QAccessible::updateAccessibility(&changed);
        }
        if (checkChanged) {
            QAccessible::State states;
            states.checked = true;
            QAccessibleStateChangeEvent changed(widget(), states);
            QAccessible::updateAccessibility(&changed);
        }
    }

    void rememberCells(bool announce)
    {
        if (!cells)
            return;
        const int count = cells->count ? std::max(0, cells->count()) : 0;
        const bool reshaped = count != m_cells.size();
        dropCells(count);
        while (m_cells.size() < count) {
            auto *cell = new CellInterface(widget(), int(m_cells.size()));
            QAccessible::registerAccessibleInterface(cell);
            m_cells.append(cell);
        }
        for (int i = 0; i < count; ++i) {
            CellInterface::Drawn drawn;
            drawn.name = cells->name ? cells->name(i).simplified() : QString();
            drawn.rect = cells->rect ? cells->rect(i) : QRect();
            drawn.selected = cells->selected && cells->selected(i);
            m_cells[i]->setDrawn(std::move(drawn), cells->role);
        }
        if (announce && reshaped) {
            QAccessibleEvent changed(widget(), QAccessible::ObjectReorder);
            QAccessible::updateAccessibility(&changed);
        }
    }
    void dropCells(qsizetype keep)
    {
        while (m_cells.size() > keep)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(m_cells.takeLast()));
    }

    QString m_name;
    bool m_checked = false;
    bool m_fresh = false;
    QList<CellInterface *> m_cells;
};

int cursorOf(const QWidget *widget)
{
    const AccessibleEntry *entry = AccessibleEntry::of(widget);
    return entry && entry->cells ? entry->cursor : -1;
}

bool isTappableRole(QAccessible::Role r)
{
    return r == QAccessible::Button || r == QAccessible::CheckBox ||
           r == QAccessible::RadioButton || r == QAccessible::ListItem ||
           r == QAccessible::PageTab || r == QAccessible::Link;
}

// A painted control is a control: it takes the focus as a button does, unless its maker
// decided otherwise.
void makeFocusable(QWidget *widget, QAccessible::Role role)
{
    if (isTappableRole(role) && !qobject_cast<QAbstractButton *>(widget) &&
        widget->focusPolicy() == Qt::NoFocus)
        widget->setFocusPolicy(Qt::StrongFocus);
}

namespace {

bool isOwnButton(const QObject *object)
{
    // Every button is named the same way, Qt's own too: an icon-only tool button by its tool
    // tip, a check box without text by the label beside it.
    return qobject_cast<const QAbstractButton *>(object);
}

QString plainLabelText(const QLabel *label);

// The text of the label beside `widget` among its parent's children (the next one shown,
// else the one before): how a form names a check box or a tile that draws no text.
QString besideLabelText(const QWidget *widget)
{
    const QWidget *parent = widget->parentWidget();
    if (!parent)
        return {};
    const QObjectList &siblings = parent->children();
    const qsizetype at = siblings.indexOf(const_cast<QWidget *>(widget));
    auto labelAt = [&](qsizetype i) -> QString {
        auto *label = qobject_cast<const QLabel *>(siblings.at(i));
        return label && label->isVisibleTo(parent) ? plainLabelText(label) : QString();
    };
    for (qsizetype i = at + 1; i < siblings.size(); ++i) {
        if (auto *w = qobject_cast<const QWidget *>(siblings.at(i));
            w && !qobject_cast<const QLabel *>(w))
            break;
        if (QString text = labelAt(i); !text.isEmpty())
            return text;
    }
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (auto *w = qobject_cast<const QWidget *>(siblings.at(i));
            w && !qobject_cast<const QLabel *>(w))
            break;
        if (QString text = labelAt(i); !text.isEmpty())
            return text;
    }
    return {};
}

QString plainLabelText(const QLabel *label)
{
    QString text = label->text();
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        text = document.toPlainText();
    }
    return text.simplified();
}

QString stripMnemonic(QString text)
{
    // "&&" is a literal ampersand; a lone "&" marks the shortcut letter.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out.append(text.at(i));
    }
    return out;
}

// The text a widget contributes to the name of a widget that holds it.
QString contentText(const QWidget *widget);
QString firstText(const QWidget *widget);

// The first text shown inside `widget`, depth first: a dialog's title. Labels come first
// (a close button above the title does not name the dialog), then any control's text.
QString firstText(const QWidget *widget, bool labelsOnly)
{
    for (QObject *object : widget->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow() || !child->isVisibleTo(widget))
            continue;
        const bool label = qobject_cast<const QLabel *>(child);
        if (label || qobject_cast<const QAbstractButton *>(child) ||
            !child->accessibleName().isEmpty() || AccessibleEntry::of(child)) {
            if (label || !labelsOnly)
                if (QString text = contentText(child); !text.isEmpty())
                    return text;
            continue;
        }
        if (QString text = firstText(child, labelsOnly); !text.isEmpty())
            return text;
    }
    return {};
}

QString firstText(const QWidget *widget)
{
    QString text = firstText(widget, true);
    return text.isEmpty() ? firstText(widget, false) : text;
}

QString childrenText(const QWidget *widget)
{
    QStringList parts;
    for (QObject *object : widget->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow() || !child->isVisibleTo(widget))
            continue;
        QString part = contentText(child);
        if (!part.isEmpty())
            parts.append(std::move(part));
    }
    return parts.join(QLatin1Char(' '));
}

QString contentText(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return widget->accessibleName().isEmpty() ? plainLabelText(label)
                                                  : widget->accessibleName();
    if (AccessibleEntry *entry = AccessibleEntry::of(widget))
        return entry->name();
    if (isOwnButton(widget))
        return liveAccessibleText(widget);
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return widget->accessibleName().isEmpty() ? stripMnemonic(button->text()).simplified()
                                                  : widget->accessibleName();
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    return childrenText(widget);
}

// A widget of ours: name as accessibleTextOf says, role from its entry or its kind,
// buttons pressed and toggled through a queued click (the reply to the assistive tool goes
// out before the click's work runs).
class OwnWidgetInterface final : public QAccessibleWidget {
public:
    explicit OwnWidgetInterface(QWidget *widget)
        : QAccessibleWidget(widget)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return AccessibleEntry::ensure(widget())->name();
        if (t == QAccessible::Description && !widget()->accessibleDescription().isEmpty())
            return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override
    {
        return QAccessibleWidget::childCount() + int(cells().size());
    }
    QAccessibleInterface *focusChild() const override
    {
        const QList<CellInterface *> &painted = cells();
        const int at = cursorOf(widget());
        if (widget()->hasFocus() && at >= 0 && at < painted.size())
            return painted.at(at);
        return QAccessibleWidget::focusChild();
    }
    QAccessibleInterface *child(int index) const override
    {
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        const QList<CellInterface *> &painted = cells();
        return index - own < painted.size() ? painted.at(index - own) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int at = int(cells().indexOf(
            static_cast<CellInterface *>(const_cast<QAccessibleInterface *>(child))));
        return at >= 0 ? QAccessibleWidget::childCount() + at
                       : QAccessibleWidget::indexOfChild(child);
    }

    QAccessible::Role role() const override
    {
        if (const AccessibleEntry *entry = AccessibleEntry::of(widget());
            entry && entry->role != QAccessible::NoRole)
            return entry->role;
        if (const QAbstractButton *b = button()) {
            if (qobject_cast<const QRadioButton *>(b))
                return QAccessible::RadioButton;
            // One of a choice: radio buttons, whatever they are drawn as (tiles).
            const bool exclusive = b->autoExclusive() || (b->group() && b->group()->exclusive());
            if (b->isCheckable())
                return exclusive ? QAccessible::RadioButton : QAccessible::CheckBox;
            return QAccessible::Button;
        }
        return QAccessible::StaticText;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (const QAbstractButton *b = button()) {
            s.pressed = b->isDown();
            if (b->isCheckable() && role() == QAccessible::PageTab) {
                // A tab is chosen, not ticked.
                s.selectable = true;
                s.selected = b->isChecked();
            } else if (b->isCheckable()) {
                s.checkable = true;
                s.checked = b->isChecked();
            }
        } else if (AccessibleEntry *entry = AccessibleEntry::of(widget());
                   entry && entry->checked) {
            s.checkable = true;
            s.checked = entry->isChecked();
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (const QAbstractButton *b = button(); b && b->isEnabled())
            names << (b->isCheckable() ? toggleAction() : pressAction());
        else if (isTappable() && widget()->isEnabled())
            names << pressAction();
        names << QAccessibleWidget::actionNames();
        return names;
    }

    void doAction(const QString &actionName) override
    {
        QWidget *w = widget();
        if (!w->isEnabled() || (actionName != pressAction() && actionName != toggleAction())) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (QAbstractButton *b = button()) {
            QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
        } else if (isTappable()) {
            // A painted row or tile acts on a click of its own: the same click, at its centre.
            postCentreClick(w, w->rect());
        }
    }

private:
    QAbstractButton *button() const { return qobject_cast<QAbstractButton *>(widget()); }
    const QList<CellInterface *> &cells() const
    {
        static const QList<CellInterface *> none;
        AccessibleEntry *entry = AccessibleEntry::of(widget());
        return entry && entry->cells ? entry->cellInterfaces() : none;
    }
    // A widget given a control's role that is no button: it takes taps itself.
    bool isTappable() const { return isTappableRole(role()); }
};

QAccessibleInterface *ownInterfaceFactory(const QString &key, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    // The two class names for which Qt's factory makes its scroll area interface.
    if (!AccessibleEntry::of(widget) &&
        (key == QLatin1String("QScrollArea") || key == QLatin1String("QAbstractScrollArea")))
        return newScrollAreaInterface(widget);
    if (!(AccessibleEntry::of(widget) || isOwnButton(widget)))
        return nullptr;
    AccessibleEntry::ensure(widget);
    return new OwnWidgetInterface(widget);
}

} // namespace

} // namespace detail

namespace detail {
namespace {

// Qt's widget factory, installed when the QApplication is made, answers for every plain
// QWidget; the factory asked first is the one installed last, so ours moves behind it
// once widgets exist (the first widget given a role or a source).
void installAfterWidgetFactory()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QAccessible::removeFactory(&ownInterfaceFactory);
    QAccessible::installFactory(&ownInterfaceFactory);
}

} // namespace
} // namespace detail

void setAccessibleText(QWidget *widget, QAccessible::Role role, AccessibleTextSource source)
{
    detail::installAfterWidgetFactory();
    detail::AccessibleEntry *entry = detail::AccessibleEntry::ensure(widget);
    entry->role = role;
    entry->source = std::move(source);
    detail::makeFocusable(widget, role);
}

void detail::postCentreClick(QWidget *widget, const QRect &area)
{
    const QPointF centre = QRectF(area).center();
    const QPointF global = widget->mapToGlobal(centre);
    QCoreApplication::postEvent(widget,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, centre, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(widget,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, centre, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void setAccessibleCells(QWidget *widget, QAccessible::Role role, AccessibleCells cells)
{
    detail::installAfterWidgetFactory();
    detail::AccessibleEntry *entry = detail::AccessibleEntry::ensure(widget);
    cells.role = role;
    entry->cells = std::move(cells);
    if (entry->role == QAccessible::NoRole)
        entry->role =
            role == QAccessible::PageTab ? QAccessible::PageTabList : QAccessible::Grouping;
    detail::makeFocusable(widget, role);
}

int cellCursor(const QWidget *widget)
{
    return detail::cursorOf(widget);
}

void moveCellCursor(QWidget *widget, int to)
{
    detail::AccessibleEntry *entry = detail::AccessibleEntry::of(widget);
    if (!entry || !entry->cells)
        return;
    const int count = entry->cellCount();
    const int at = count > 0 ? std::clamp(to, 0, count - 1) : -1;
    if (at == entry->cursor)
        return;
    entry->cursor = at;
    entry->announceCursor();
}

QRect cellCursorRect(const QWidget *widget)
{
    const detail::AccessibleEntry *entry = detail::AccessibleEntry::of(widget);
    if (!entry || !entry->cells || !entry->cells->rect || entry->cursor < 0 ||
        entry->cursor >= entry->cellCount())
        return {};
    return entry->cells->rect(entry->cursor);
}

void pressCellCursor(QWidget *widget)
{
    const QRect cell = cellCursorRect(widget);
    if (!cell.isEmpty() && widget->isEnabled())
        detail::postCentreClick(widget, cell);
}

void setAccessibleChecked(QWidget *widget, std::function<bool()> checked)
{
    detail::installAfterWidgetFactory();
    detail::AccessibleEntry::ensure(widget)->checked = std::move(checked);
}

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    detail::installAfterWidgetFactory();
    detail::AccessibleEntry::ensure(widget)->role = role;
    detail::makeFocusable(widget, role);
}

bool isPaintedControl(const QWidget *widget)
{
    if (!widget || qobject_cast<const QAbstractButton *>(widget))
        return false;
    const detail::AccessibleEntry *entry = detail::AccessibleEntry::of(widget);
    return entry && detail::isTappableRole(entry->role);
}

void pressPaintedControl(QWidget *widget)
{
    if (widget && widget->isEnabled())
        detail::postCentreClick(widget, widget->rect());
}

QString accessibleTextOf(const QWidget *widget)
{
    return detail::liveAccessibleText(widget);
}

QString detail::liveAccessibleText(const QWidget *widget)
{
    if (!widget)
        return {};
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (const detail::AccessibleEntry *entry = detail::AccessibleEntry::of(widget);
        entry && entry->source)
        return entry->source().simplified();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        QString text = detail::stripMnemonic(button->text()).simplified();
        if (text.isEmpty())
            text = widget->toolTip().simplified();
        if (text.isEmpty())
            text = detail::childrenText(widget);
        if (text.isEmpty())
            text = detail::besideLabelText(widget);
        return text;
    }
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return detail::plainLabelText(label);
    if (const detail::AccessibleEntry *entry = detail::AccessibleEntry::of(widget);
        entry && entry->role == QAccessible::Dialog)
        return detail::firstText(widget);
    return detail::childrenText(widget);
}

void installAccessibleFactory()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&detail::ownInterfaceFactory);
}

} // namespace corvalen::toolkit

namespace {

// Before any interface is made for a widget of ours.
void installAccessibleFactoryAtStartup()
{
    corvalen::toolkit::installAccessibleFactory();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installAccessibleFactoryAtStartup)
