#pragma once

#include <exception>

#include "app/account/editsection.h"

namespace corvalen::app {

class PasswordField;

// The password card: eleven asterisks whatever the password, and in edit mode the
// current and the new password and "confirm_change". Both texts are sent exactly as
// typed. A change stores the new password as the remembered "password" and returns to
// read-only once that write is done; the success dialog does not wait for it. Main thread
// only.
class PasswordEditSection final : public AccountEditSection {
    Q_OBJECT
public:
    explicit PasswordEditSection(QWidget *parent = nullptr);
    ~PasswordEditSection() override;
    Q_DISABLE_COPY_MOVE(PasswordEditSection)

    // The card's action; ignored while busy.
    void submitPasswordChange();
    void resetEditSection() override;

    bool currentVisible() const { return m_currentVisible; }
    bool newVisible() const { return m_newVisible; }
    toolkit::AnimationController *confirmAnimation() const { return m_confirmAnimation; }
    PasswordField *currentField() const { return m_current; }
    PasswordField *newField() const { return m_new; }
    SubmitButton *confirmButton() const { return m_confirmButton; }

    // The outcomes of the request (its callbacks).
    void handlePasswordChanged(const QString &newPassword);
    void handlePasswordChangeFailed(std::exception_ptr error);

Q_SIGNALS:
    // The new password has been written to the secure store (or the write failed).
    void passwordStored(bool written);

protected:
    QString sectionTitle() const override;
    QString sectionValue() const override;
    QString sectionExplanation() const override;
    QWidget *firstEditField() const override;
    void updateEditFields() override;

private:
    QCoro::Task<void> storeNewPassword(QString password);

    bool m_currentVisible = false;
    bool m_newVisible = false;
    toolkit::AnimationController *m_confirmAnimation = nullptr;
    PasswordField *m_current = nullptr;
    PasswordField *m_new = nullptr;
    SubmitButton *m_confirmButton = nullptr;
};

} // namespace corvalen::app
