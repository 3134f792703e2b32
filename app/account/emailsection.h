#pragma once

#include <exception>

#include "app/account/editsection.h"
#include "app/foundation/userrecord.h"

namespace corvalen::app {

class EmailAutocompleteField;
class PasswordField;

// The e-mail card: the account's address, and in edit mode the new address, its
// confirmation (each with its inline message once edited), the account password and the
// code flow: "code_send", then the code row and "confirm_change". A confirmed change
// refreshes the user and stores the refreshed name as the remembered "username". Main
// thread only.
class EmailEditSection final : public AccountEditSection {
    Q_OBJECT
public:
    explicit EmailEditSection(QWidget *parent = nullptr);
    ~EmailEditSection() override;
    Q_DISABLE_COPY_MOVE(EmailEditSection)

    // The two actions; each is ignored while busy.
    void submitContactCode() override;
    void submitContactChange();
    void resetEditSection() override;

    bool validateNew() const { return m_validateNew; }
    bool validateConfirm() const { return m_validateConfirm; }
    bool passwordVisible() const { return m_passwordVisible; }
    toolkit::AnimationController *sendCodeAnimation() const { return m_sendAnimation; }
    toolkit::AnimationController *confirmAnimation() const { return m_confirmAnimation; }

    EmailAutocompleteField *newEmailField() const { return m_newEmail; }
    EmailAutocompleteField *confirmEmailField() const { return m_confirmEmail; }
    PasswordField *passwordField() const { return m_password; }
    QLabel *newEmailError() const { return m_newError; }
    QLabel *confirmEmailError() const { return m_confirmError; }
    SubmitButton *sendCodeButton() const { return m_sendButton; }
    SubmitButton *confirmButton() const { return m_confirmButton; }

protected:
    QString sectionTitle() const override;
    QString sectionValue() const override;
    QString sectionExplanation() const override;
    QWidget *firstEditField() const override;
    void updateEditFields() override;

public:
    // The outcomes of the two requests (the requests' callbacks).
    void handleCodeSent();
    void handleCodeSendFailed(std::exception_ptr error);
    void handleChangeConfirmed(const UserRecord &user);
    void handleChangeFailed(std::exception_ptr error);

private:
    void onPasswordSubmitted();

    bool m_validateNew = false;
    bool m_validateConfirm = false;
    bool m_passwordVisible = false;
    toolkit::AnimationController *m_sendAnimation = nullptr;
    toolkit::AnimationController *m_confirmAnimation = nullptr;
    EmailAutocompleteField *m_newEmail = nullptr;
    EmailAutocompleteField *m_confirmEmail = nullptr;
    PasswordField *m_password = nullptr;
    QLabel *m_newError = nullptr;
    QLabel *m_confirmError = nullptr;
    SubmitButton *m_sendButton = nullptr;
    SubmitButton *m_confirmButton = nullptr;
};

} // namespace corvalen::app
