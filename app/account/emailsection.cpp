/*
 * Fills the edit area of the e-mail card with two address fields, an error label under each, and
 * the code flow below them. An edit by the user sets that field's validation flag and calls
 * rebuild(), which comes back through updateEditFields, where the flags and the two texts decide
 * which message shows. The trimmed addresses leave through contactToSend and confirmationToSend. A
 * reset empties the texts and flags of this class before the base class resets its own state.
 */
#include "app/account/emailsection.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/account/emailautocompletefield.h"
#include "app/account/passwordfield.h"
#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/ui/apptheme.h"

namespace corvalen::app {

namespace {

constexpr QRgb kEmailSectionErrorRed = 0xFFF44336;

QString emailSectionEmptyFirst(const QStringList &keys)
{
    // The empty default is for the case that no key has a translation: the hint then stays blank.
    TranslateOptions none;
    none.defaultText = QString();
    return translateFirst(keys, none);
}

QLabel *emailSectionErrorLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(appFont(12));
    label->setWordWrap(true);
    setTextColor(label, QColor::fromRgba(kEmailSectionErrorRed));
    label->hide();
    return label;
}

ContactSectionTexts emailSectionTexts()
{
    ContactSectionTexts texts;
    texts.type = QString::fromLatin1(kAccountTypeEmail);
    // The keys run from the most specific to the most general. showEditFailure knows a failed code
    // send by "code_send_failed" among its title keys, so that key belongs here and not in the
    // update list.
    texts.sendFailedKeys = {
        QStringLiteral("edit_email_code_send_failed"), QStringLiteral("edit_code_send_failed"),
        QStringLiteral("email_code_send_failed"), QStringLiteral("code_send_failed")};
    texts.updateFailedKeys = {QStringLiteral("email_update_failed_title"),
                              QStringLiteral("update_failed_title")};
    texts.successTitleKeys = {QStringLiteral("email_update_success_title"),
                              QStringLiteral("update_success_title")};
    texts.successMessageKeys = {QStringLiteral("email_update_success_msg"),
                                QStringLiteral("update_success_msg")};
    return texts;
}

} // namespace

EmailEditSection::EmailEditSection(QWidget *parent)
    : ContactEditSection(emailSectionTexts(), parent)
{
    setObjectName(QStringLiteral("email_section"));
    QVBoxLayout *column = editLayout();
    QWidget *area = editArea();

    m_newEmail = new EmailAutocompleteField(area);
    m_newEmail->setObjectName(QStringLiteral("new_email"));
    // m_confirmEmail is still null at this point; the lambda reads it through this when Enter is
    // pressed, after the constructor has set it.
    m_newEmail->setNextFieldAction(
        [this]() { m_confirmEmail->lineEdit()->setFocus(Qt::OtherFocusReason); });
    // The change action does not run on setText, so emptying the field in a reset does not switch
    // its validation on.
    m_newEmail->setChangeAction([this](const QString &) {
        m_validateNew = true;
        rebuild();
    });
    column->addWidget(m_newEmail);
    m_newError = emailSectionErrorLabel(QStringLiteral("new_email_error"), area);
    column->addWidget(m_newError);

    m_confirmEmail = new EmailAutocompleteField(area);
    m_confirmEmail->setObjectName(QStringLiteral("confirm_email"));
    m_confirmEmail->setNextFieldAction(
        [this]() { passwordField()->lineEdit()->setFocus(Qt::OtherFocusReason); });
    m_confirmEmail->setChangeAction([this](const QString &) {
        m_validateConfirm = true;
        rebuild();
    });
    column->addWidget(m_confirmEmail);
    m_confirmError = emailSectionErrorLabel(QStringLiteral("confirm_email_error"), area);
    column->addWidget(m_confirmError);

    buildCodeFlow();
    // Must come last: rebuild() calls updateEditFields, which uses both fields and both labels
    // without a null check.
    rebuild();
}

EmailEditSection::~EmailEditSection() = default;

QString EmailEditSection::sectionTitle() const
{
    return translateFirst({QStringLiteral("email_address"), QStringLiteral("email")});
}

QString EmailEditSection::sectionValue() const
{
    const UserModel *model = userModel();
    // Without a model or a user the value is absent, which sectionValueText shows as
    // "not_applicable".
    return sectionValueText(model && model->user() ? model->user()->email : std::nullopt);
}

QString EmailEditSection::sectionExplanation() const
{
    return translate(QStringLiteral("email_edit_desc"));
}

QWidget *EmailEditSection::firstEditField() const
{
    return m_newEmail->lineEdit();
}

void EmailEditSection::updateEditFields()
{
    m_newEmail->setPlaceholder(emailSectionEmptyFirst(
        {QStringLiteral("placeholder_email_new"), QStringLiteral("placeholder_email")}));
    m_confirmEmail->setPlaceholder(
        emailSectionEmptyFirst({QStringLiteral("placeholder_email_new_confirm"),
                                QStringLiteral("placeholder_email_confirm")}));
    const bool newInvalid = m_validateNew && !isValidEmail(m_newEmail->text());
    m_newError->setText(newInvalid ? translate(QStringLiteral("email_invalid")) : QString());
    m_newError->setVisible(newInvalid);
    const bool mismatch = m_validateConfirm && m_confirmEmail->text() != m_newEmail->text();
    m_confirmError->setText(mismatch ? translate(QStringLiteral("email_mismatch")) : QString());
    m_confirmError->setVisible(mismatch);
    ContactEditSection::updateEditFields();
}

std::optional<QString> EmailEditSection::contactToSend() const
{
    // An empty field gives an empty string, not nullopt.
    return m_newEmail->text().trimmed();
}

std::optional<QString> EmailEditSection::confirmationToSend() const
{
    return m_confirmEmail->text().trimmed();
}

void EmailEditSection::resetEditSection()
{
    m_newEmail->setText(QString());
    m_confirmEmail->setText(QString());
    // With the flags still set, the next rebuild would judge the emptied new address as if the
    // user had typed it.
    m_validateNew = false;
    m_validateConfirm = false;
    ContactEditSection::resetEditSection();
}

} // namespace corvalen::app
