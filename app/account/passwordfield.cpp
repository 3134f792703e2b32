#include "app/account/passwordfield.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {
constexpr char32_t kPasswordShownIcon = 0xE6BD;  // visibility
constexpr char32_t kPasswordHiddenIcon = 0xE6BE; // visibility_off
} // namespace

PasswordField::PasswordField(QWidget *parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
    , m_toggle(new toolkit::StyledButton(QString(), this))
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_edit);
    // The toggle sits inside the field at its end, so the field is as wide as the others of
    // its form; the text stops short of it.
    auto *row = new QHBoxLayout(m_edit);
    row->setContentsMargins(0, 0, 2, 0);
    row->setSpacing(4);
    m_edit->setObjectName(QStringLiteral("password_field"));
    TranslateOptions none;
    none.defaultText = QString();
    m_edit->setPlaceholderText(translate(QStringLiteral("placeholder_pass"), none));
    m_edit->setProperty("autofillHint", QStringLiteral("password"));
    m_edit->setMinimumHeight(44);
    m_edit->setTextMargins(0, 0, 44, 0);
    row->addStretch(1);

    toolkit::ButtonStyle s;
    // The field's fill is the page's: the second brand's amber is 1.6:1 on it.
    const QColor iconColor = readableOn(QColor::fromRgb(brandTheme()->accent()),
                                        QColor::fromRgba(brandTheme()->panel()), 3.0);
    s.foreground = [iconColor](toolkit::ButtonStates states) {
        return states.testFlag(toolkit::ButtonState::Disabled) ? QColor(0x9E9E9E) : iconColor;
    };
    s.shape = toolkit::BoxShape::circle();
    s.padding = QMargins(8, 8, 8, 8);
    s.minimumSize = QSize(40, 40);
    m_toggle->setButtonStyle(s);
    m_toggle->setObjectName(QStringLiteral("password_visibility_toggle"));
    m_toggle->setToolTip(translate(QStringLiteral("password_visiblility_toggle")));
    // Tab reaches it; a click leaves the focus in the field being typed into.
    m_toggle->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_toggle);

    connect(m_toggle, &QAbstractButton::clicked, this, [this]() {
        if (m_toggleAction)
            m_toggleAction();
    });
    connect(m_edit, &QLineEdit::returnPressed, this, [this]() {
        if (m_submitAction)
            m_submitAction();
    });
    setFocusProxy(m_edit);
    setTextVisible(false);
    updateToggle();
}

void PasswordField::setTextVisible(bool visible)
{
    m_visible = visible;
    m_edit->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    m_toggle->setIconCodePoint(visible ? kPasswordShownIcon : kPasswordHiddenIcon, 24);
    m_toggle->update();
}

void PasswordField::setToggleAction(std::function<void()> action)
{
    m_toggleAction = std::move(action);
    updateToggle();
}

void PasswordField::setSubmitAction(std::function<void()> action)
{
    m_submitAction = std::move(action);
}

QString PasswordField::text() const
{
    return m_edit->text();
}

void PasswordField::setText(const QString &text)
{
    m_edit->setText(text);
}

void PasswordField::updateToggle()
{
    m_toggle->setEnabled(bool(m_toggleAction));
}

} // namespace corvalen::app
