#pragma once

#include <exception>
#include <optional>

#include <QString>
#include <QStringList>

#include "app/account/editsection.h"
#include "app/foundation/userrecord.h"

namespace corvalen::app {

class PasswordField;

// What a contact card sends and names its outcomes with.
struct ContactSectionTexts {
    // The contact type the requests carry.
    QString type;
    // The failure dialog's title keys, first translated wins.
    QStringList sendFailedKeys;
    QStringList updateFailedKeys;
    // The success dialog's title and message keys.
    QStringList successTitleKeys;
    QStringList successMessageKeys;
};

// The base of the cards that change a contact (e-mail, phone). Under the subclass's own
// inputs it places the account password and the code flow: "code_send", then the code row
// and "confirm_change". A confirmed change refreshes the user and stores the refreshed
// name as the remembered "username". Main thread only.
class ContactEditSection : public AccountEditSection {
    Q_OBJECT
public:
    ~ContactEditSection() override;
    Q_DISABLE_COPY_MOVE(ContactEditSection)

    // The two actions; each is ignored while busy.
    void submitContactCode() override;
    void submitContactChange();
    void resetEditSection() override;

    // What is sent as the contact; none without one.
    virtual std::optional<QString> contactToSend() const = 0;

    bool passwordVisible() const { return m_passwordVisible; }
    toolkit::AnimationController *sendCodeAnimation() const { return m_sendAnimation; }
    toolkit::AnimationController *confirmAnimation() const { return m_confirmAnimation; }
    PasswordField *passwordField() const { return m_password; }
    SubmitButton *sendCodeButton() const { return m_sendButton; }
    SubmitButton *confirmButton() const { return m_confirmButton; }

    // The outcomes of the two requests (the requests' callbacks).
    void handleCodeSent();
    void handleCodeSendFailed(std::exception_ptr error);
    void handleChangeConfirmed(const UserRecord &user);
    void handleChangeFailed(std::exception_ptr error);

protected:
    ContactEditSection(ContactSectionTexts texts, QWidget *parent);

    // Places the password and the code flow under what the subclass placed so far.
    void buildCodeFlow();
    // Sent along with the code request (the e-mail card's confirmation); none by default.
    virtual std::optional<QString> confirmationToSend() const { return std::nullopt; }
    // The password and the buttons; a subclass updates its own fields, then calls this.
    void updateEditFields() override;

private:
    void onPasswordSubmitted();

    ContactSectionTexts m_texts;
    bool m_passwordVisible = false;
    toolkit::AnimationController *m_sendAnimation = nullptr;
    toolkit::AnimationController *m_confirmAnimation = nullptr;
    PasswordField *m_password = nullptr;
    SubmitButton *m_sendButton = nullptr;
    SubmitButton *m_confirmButton = nullptr;
};

} // namespace corvalen::app
