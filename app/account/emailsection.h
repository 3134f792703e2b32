#pragma once

#include "app/account/contactsection.h"

namespace corvalen::app {

class EmailAutocompleteField;

// The e-mail card: the account's address, and in edit mode the new address and its
// confirmation (each with its inline message once edited) above the contact code flow.
// Main thread only.
class EmailEditSection final : public ContactEditSection {
    Q_OBJECT
public:
    explicit EmailEditSection(QWidget *parent = nullptr);
    ~EmailEditSection() override;
    Q_DISABLE_COPY_MOVE(EmailEditSection)

    void resetEditSection() override;
    // The new address, trimmed.
    std::optional<QString> contactToSend() const override;

    bool validateNew() const { return m_validateNew; }
    bool validateConfirm() const { return m_validateConfirm; }

    EmailAutocompleteField *newEmailField() const { return m_newEmail; }
    EmailAutocompleteField *confirmEmailField() const { return m_confirmEmail; }
    QLabel *newEmailError() const { return m_newError; }
    QLabel *confirmEmailError() const { return m_confirmError; }

protected:
    QString sectionTitle() const override;
    QString sectionValue() const override;
    QString sectionExplanation() const override;
    QWidget *firstEditField() const override;
    std::optional<QString> confirmationToSend() const override;
    void updateEditFields() override;

private:
    bool m_validateNew = false;
    bool m_validateConfirm = false;
    EmailAutocompleteField *m_newEmail = nullptr;
    EmailAutocompleteField *m_confirmEmail = nullptr;
    QLabel *m_newError = nullptr;
    QLabel *m_confirmError = nullptr;
};

} // namespace corvalen::app
