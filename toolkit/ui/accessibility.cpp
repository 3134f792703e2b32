#include "toolkit/ui/accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QTextDocument>
#include <QWidget>

namespace corvalen::toolkit {

namespace detail {

QString liveAccessibleText(const QWidget *widget);

// The role and text source a widget was given, and what they answered when the widget was
// last shown or painted. A child object of the widget, so it lives exactly as long.
//
// Assistive tools read the remembered answers, never the sources themselves: a source may
// read members of the widget (or of the page that made it), and a tool can ask while the
// widget is being destroyed, when those are gone. A widget shows and paints only while it
// is whole, and it repaints when what it draws changes, so the answers stay current.
class AccessibleEntry final : public QObject {
public:
    explicit AccessibleEntry(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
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

    QAccessible::Role role = QAccessible::NoRole;
    AccessibleTextSource source;
    std::function<bool()> checked;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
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

    QString m_name;
    bool m_checked = false;
    bool m_fresh = false;
};

namespace {

bool isOwnButton(const QObject *object)
{
    // Qt's check boxes and radio buttons keep Qt's interfaces; every other button is named
    // as ours are, so that an icon-only tool button is named by its tool tip too.
    return qobject_cast<const QAbstractButton *>(object) && !qobject_cast<const QCheckBox *>(object) &&
           !qobject_cast<const QRadioButton *>(object);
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

// The first text shown inside `widget`, depth first: a dialog's title.
QString firstText(const QWidget *widget)
{
    for (QObject *object : widget->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child || child->isWindow() || !child->isVisibleTo(widget))
            continue;
        if (qobject_cast<const QLabel *>(child) || qobject_cast<const QAbstractButton *>(child) ||
            !child->accessibleName().isEmpty() || AccessibleEntry::of(child)) {
            if (QString text = contentText(child); !text.isEmpty())
                return text;
            continue;
        }
        if (QString text = firstText(child); !text.isEmpty())
            return text;
    }
    return {};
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
        return widget->accessibleName().isEmpty() ? plainLabelText(label) : widget->accessibleName();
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
    explicit OwnWidgetInterface(QWidget *widget) : QAccessibleWidget(widget) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return AccessibleEntry::ensure(widget())->name();
        if (t == QAccessible::Description && !widget()->accessibleDescription().isEmpty())
            return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }

    QAccessible::Role role() const override
    {
        if (const AccessibleEntry *entry = AccessibleEntry::of(widget());
            entry && entry->role != QAccessible::NoRole)
            return entry->role;
        if (const QAbstractButton *b = button())
            return b->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
        return QAccessible::StaticText;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (const QAbstractButton *b = button()) {
            s.pressed = b->isDown();
            if (b->isCheckable()) {
                s.checkable = true;
                s.checked = b->isChecked();
            }
        } else if (AccessibleEntry *entry = AccessibleEntry::of(widget()); entry && entry->checked) {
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
            const QPointF centre = QRectF(w->rect()).center();
            const QPointF global = w->mapToGlobal(centre);
            QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, centre, centre, global,
                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, centre, centre, global,
                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        }
    }

private:
    QAbstractButton *button() const { return qobject_cast<QAbstractButton *>(widget()); }
    // A widget given a control's role that is no button: it takes taps itself.
    bool isTappable() const
    {
        const QAccessible::Role r = role();
        return r == QAccessible::Button || r == QAccessible::CheckBox || r == QAccessible::RadioButton ||
               r == QAccessible::ListItem || r == QAccessible::PageTab || r == QAccessible::Link;
    }
};

QAccessibleInterface *ownInterfaceFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || !(AccessibleEntry::of(widget) || isOwnButton(widget)))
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
        if (!text.isEmpty())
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
