#include "app/account/emailsection.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/account/emailautocompletefield.h"
#include "app/account/passwordfield.h"
#include "app/account/state/contactchange.h"
#include "app/account/state/inputrules.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/securestore.h"
#include "app/ui/apptheme.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

constexpr QRgb kEmailSectionErrorRed = 0xFFF44336;

QString emailSectionEmptyFirst(const QStringList &keys)
{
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

const QStringList &emailSendFailedKeys()
{
    static const QStringList keys{
        QStringLiteral("edit_email_code_send_failed"), QStringLiteral("edit_code_send_failed"),
        QStringLiteral("email_code_send_failed"), QStringLiteral("code_send_failed")};
    return keys;
}

const QStringList &emailUpdateFailedKeys()
{
    static const QStringList keys{QStringLiteral("email_update_failed_title"),
                                  QStringLiteral("update_failed_title")};
    return keys;
}

// The remembered account name after a change: a phone-like name in its normalised form.
QString emailSectionStoredName(const QString &name)
{
    return isValidPhone(name) ? normalizePhone(name) : name;
}

QCoro::Task<void> emailSectionSendCode(QPointer<EmailEditSection> section,
                                       QPointer<UserModel> model, QString contact, QString password,
                                       QString confirmation)
{
    std::function<void()> onSent = [section]() {
        if (section)
            section->handleCodeSent();
    };
    UserModelErrorHandler onError = [section](std::exception_ptr error) {
        if (section)
            section->handleCodeSendFailed(error);
    };
    if (!model) {
        onError(std::make_exception_ptr(UserModelError()));
        co_return;
    }
    QCoro::Task<void> send =
        sendContactChangeCode(*model, QString::fromLatin1(kAccountTypeEmail), std::move(contact),
                              std::move(password), std::move(confirmation), onSent, onError);
    co_await std::move(send);
}

QCoro::Task<void> emailSectionConfirm(QPointer<EmailEditSection> section, QPointer<UserModel> model,
                                      QString contact, QString code, QString password)
{
    std::function<void(const UserRecord &)> onDone = [section](const UserRecord &user) {
        if (section)
            section->handleChangeConfirmed(user);
    };
    UserModelErrorHandler onError = [section](std::exception_ptr error) {
        if (section)
            section->handleChangeFailed(error);
    };
    if (!model) {
        onError(std::make_exception_ptr(UserModelError()));
        co_return;
    }
    QCoro::Task<void> confirm =
        confirmContactChange(*model, QString::fromLatin1(kAccountTypeEmail), std::move(contact),
                             std::move(code), std::move(password), onDone, onError);
    co_await std::move(confirm);
}

} // namespace

EmailEditSection::EmailEditSection(QWidget *parent)
    : AccountEditSection(parent)
{
    setObjectName(QStringLiteral("email_section"));
    m_sendAnimation = addSectionAnimation();
    m_confirmAnimation = addSectionAnimation();
    QVBoxLayout *column = editLayout();
    QWidget *area = editArea();

    m_newEmail = new EmailAutocompleteField(area);
    m_newEmail->setObjectName(QStringLiteral("new_email"));
    m_newEmail->setNextFieldAction(
        [this]() { m_confirmEmail->lineEdit()->setFocus(Qt::OtherFocusReason); });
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
        [this]() { m_password->lineEdit()->setFocus(Qt::OtherFocusReason); });
    m_confirmEmail->setChangeAction([this](const QString &) {
        m_validateConfirm = true;
        rebuild();
    });
    column->addWidget(m_confirmEmail);
    m_confirmError = emailSectionErrorLabel(QStringLiteral("confirm_email_error"), area);
    column->addWidget(m_confirmError);

    m_password = new PasswordField(area);
    m_password->setToggleAction([this]() {
        m_passwordVisible = !m_passwordVisible;
        rebuild();
    });
    m_password->setSubmitAction([this]() { onPasswordSubmitted(); });
    column->addWidget(m_password);

    m_sendButton = buildActionButton(
        QString(), [this]() { submitContactCode(); }, m_sendAnimation);
    m_sendButton->setObjectName(QStringLiteral("code_send_button"));
    column->addWidget(m_sendButton, 0, Qt::AlignHCenter);
    column->addWidget(buildCodeRow([this]() { submitContactChange(); }));
    m_confirmButton = buildActionButton(
        QString(), [this]() { submitContactChange(); }, m_confirmAnimation);
    m_confirmButton->setObjectName(QStringLiteral("confirm_change_button"));
    column->addWidget(m_confirmButton, 0, Qt::AlignHCenter);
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
    m_password->setTextVisible(m_passwordVisible);
    m_sendButton->setText(translate(QStringLiteral("code_send")));
    m_sendButton->setVisible(!codeSent());
    m_confirmButton->setText(translate(QStringLiteral("confirm_change")));
    m_confirmButton->setVisible(codeSent());
}

void EmailEditSection::onPasswordSubmitted()
{
    if (codeSent())
        codeField()->setFocus(Qt::OtherFocusReason);
    else
        submitContactCode();
}

void EmailEditSection::submitContactCode()
{
    if (busy())
        return;
    // The countdown runs from the tap; a failed send stops it again.
    startCodeCountdown();
    startSectionBusy(m_sendAnimation);
    toolkit::spawn(emailSectionSendCode(this, userModel(), m_newEmail->text().trimmed(),
                                        m_password->text().trimmed(),
                                        m_confirmEmail->text().trimmed()));
}

void EmailEditSection::submitContactChange()
{
    if (busy())
        return;
    startSectionBusy(m_confirmAnimation);
    toolkit::spawn(emailSectionConfirm(this, userModel(), m_newEmail->text().trimmed(),
                                       codeField()->text().trimmed(),
                                       m_password->text().trimmed()));
}

void EmailEditSection::handleCodeSent()
{
    if (!sectionShown())
        return;
    stopSectionBusy(m_sendAnimation);
    setCodeSent(true);
    focusAfterNextFrame(codeField());
}

void EmailEditSection::handleCodeSendFailed(std::exception_ptr error)
{
    showEditFailure(error, emailSendFailedKeys(), m_sendAnimation);
}

void EmailEditSection::handleChangeConfirmed(const UserRecord &user)
{
    resetEditSection();
    if (sectionShown())
        openSuccessDialog(
            {QStringLiteral("email_update_success_title"), QStringLiteral("update_success_title")},
            {QStringLiteral("email_update_success_msg"), QStringLiteral("update_success_msg")});
    if (user.name)
        toolkit::spawn(writeSecure(QStringLiteral("username"), emailSectionStoredName(*user.name)));
}

void EmailEditSection::handleChangeFailed(std::exception_ptr error)
{
    showEditFailure(error, emailUpdateFailedKeys(), m_confirmAnimation);
}

void EmailEditSection::resetEditSection()
{
    m_newEmail->setText(QString());
    m_confirmEmail->setText(QString());
    m_password->setText(QString());
    m_passwordVisible = false;
    m_validateNew = false;
    m_validateConfirm = false;
    AccountEditSection::resetEditSection();
}

} // namespace corvalen::app
