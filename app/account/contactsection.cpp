/*
 * Runs the two-step change of a contact: request a code with the account password, then confirm
 * with that code. The submit methods mark the card busy and spawn a coroutine, which calls the
 * user model's request and reports back through the handle methods. Those move the card on to the
 * code step, reset it after a confirmed change, or show the failure. The codeSent state decides
 * which of the two buttons is visible.
 */
#include "app/account/contactsection.h"

#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/account/passwordfield.h"
#include "app/account/state/contactchange.h"
#include "app/account/state/signin.h"
#include "app/account/state/usermodel.h"
#include "app/foundation/localization.h"
#include "app/foundation/securestore.h"
#include "app/ui/submitbutton.h"
#include "toolkit/async/spawn.h"

namespace corvalen::app {

namespace {

// Holds the card and the model weakly, since either can be deleted before the reply; the callbacks
// then do nothing. The texts are taken by value so that they outlive the tap that started the
// request.
QCoro::Task<void> contactSectionSendCode(QPointer<ContactEditSection> section,
                                         QPointer<UserModel> model, QString type,
                                         std::optional<QString> contact, QString password,
                                         std::optional<QString> confirmation)
{
    std::function<void()> onSent = [section]() {
        if (section)
            section->handleCodeSent();
    };
    UserModelErrorHandler onError = [section](std::exception_ptr error) {
        if (section)
            section->handleCodeSendFailed(error);
    };
    // A missing model is reported as a failure, so the card gets an answer to its tap in this case
    // too.
    if (!model) {
        onError(std::make_exception_ptr(UserModelError()));
        co_return;
    }
    QCoro::Task<void> send =
        sendContactChangeCode(*model, std::move(type), std::move(contact), std::move(password),
                              std::move(confirmation), onSent, onError);
    co_await std::move(send);
}

// Same pattern as the code request, but success hands over the refreshed user record.
QCoro::Task<void> contactSectionConfirm(QPointer<ContactEditSection> section,
                                        QPointer<UserModel> model, QString type,
                                        std::optional<QString> contact, QString code,
                                        QString password)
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
        confirmContactChange(*model, std::move(type), std::move(contact), std::move(code),
                             std::move(password), onDone, onError);
    co_await std::move(confirm);
}

} // namespace

ContactEditSection::ContactEditSection(ContactSectionTexts texts, QWidget *parent)
    : AccountEditSection(parent)
    , m_texts(std::move(texts))
{
    // One animation per button, so the busy state appears on the action that was started.
    m_sendAnimation = addSectionAnimation();
    m_confirmAnimation = addSectionAnimation();
}

ContactEditSection::~ContactEditSection() = default;

// The subclass places its own inputs first and then calls this. The buttons start without text;
// updateEditFields supplies it, so they follow the language.
void ContactEditSection::buildCodeFlow()
{
    QVBoxLayout *column = editLayout();
    m_password = new PasswordField(editArea());
    // The card owns the visibility flag, and updateEditFields passes it on to the field.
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
}

void ContactEditSection::updateEditFields()
{
    m_password->setTextVisible(m_passwordVisible);
    m_sendButton->setText(translate(QStringLiteral("code_send")));
    // Exactly one button shows at a time: sending before a code has gone out, confirming after.
    m_sendButton->setVisible(!codeSent());
    m_confirmButton->setText(translate(QStringLiteral("confirm_change")));
    m_confirmButton->setVisible(codeSent());
}

// Enter in the password field does the next useful thing: it requests the code, or moves on to the
// code field once one was sent.
void ContactEditSection::onPasswordSubmitted()
{
    if (codeSent())
        codeField()->setFocus(Qt::OtherFocusReason);
    else
        submitContactCode();
}

// The inputs are read at the tap, so edits made while the request is running do not change what
// was sent.
void ContactEditSection::submitContactCode()
{
    if (busy())
        return;
    // The countdown runs from the tap; a failed send stops it again.
    startCodeCountdown();
    startSectionBusy(m_sendAnimation);
    toolkit::spawn(contactSectionSendCode(this, userModel(), m_texts.type, contactToSend(),
                                          m_password->text().trimmed(), confirmationToSend()));
}

// The contact and the password are read again here rather than remembered from the code request.
void ContactEditSection::submitContactChange()
{
    if (busy())
        return;
    startSectionBusy(m_confirmAnimation);
    toolkit::spawn(contactSectionConfirm(this, userModel(), m_texts.type, contactToSend(),
                                         codeField()->text().trimmed(),
                                         m_password->text().trimmed()));
}

void ContactEditSection::handleCodeSent()
{
    if (!sectionShown())
        return;
    stopSectionBusy(m_sendAnimation);
    // Swaps the buttons over to the confirm step, so this has to come after the send animation is
    // stopped and before the code field takes the focus.
    setCodeSent(true);
    focusAfterNextFrame(codeField());
}

void ContactEditSection::handleCodeSendFailed(std::exception_ptr error)
{
    showEditFailure(error, m_texts.sendFailedKeys, m_sendAnimation);
}

void ContactEditSection::handleChangeConfirmed(const UserRecord &user)
{
    // The inputs are cleared even when the card is no longer shown, but the dialog needs a visible
    // card.
    resetEditSection();
    if (sectionShown())
        openSuccessDialog(m_texts.successTitleKeys, m_texts.successMessageKeys);
    // The name is stored whether or not the card is shown. A record without a name leaves the
    // remembered one as it is.
    if (user.name)
        toolkit::spawn(writeSecure(QStringLiteral("username"), storedAccountName(*user.name)));
}

void ContactEditSection::handleChangeFailed(std::exception_ptr error)
{
    showEditFailure(error, m_texts.updateFailedKeys, m_confirmAnimation);
}

// Clears what this class added, then lets the base class reset its share.
void ContactEditSection::resetEditSection()
{
    m_password->setText(QString());
    m_passwordVisible = false;
    AccountEditSection::resetEditSection();
}

} // namespace corvalen::app
