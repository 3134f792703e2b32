#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "app/foundation/userrecord.h"
#include "toolkit/ui/page.h"

class QLabel;

namespace corvalen::toolkit {
class AnimationController;
class StyledButton;
} // namespace corvalen::toolkit

namespace corvalen::app {

class EmailAutocompleteField;
class LoadingPopup;
class PasswordField;
class SubmitButton;

// What else a sign-in with an account other than the stored one resets (the home notice's
// own count); installed by the shell, nothing until then.
void setOtherAccountSignInReset(std::function<void()> reset);

// How long the login button takes to shrink into its spinner and back.
inline constexpr std::chrono::milliseconds kLoginBusyAnimation{3000};

// The page of the route "login": account and password, the sign-in with its device-limit
// step, and the ways out (username recovery, password reset, registering). Arguments
// "name", "password" (prefill) and "prev" (the route closed last after signing in; "login"
// by default). A password filled in for the user is never shown or edited piecemeal: its
// toggle is off, focusing selects it, the first typed character replaces it and a deletion
// empties it. Main thread only.
class LoginPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit LoginPage(QVariantMap args = {}, QWidget *parent = nullptr);
    ~LoginPage() override;
    Q_DISABLE_COPY_MOVE(LoginPage)

    EmailAutocompleteField *accountField() const { return m_account; }
    PasswordField *passwordField() const { return m_password; }
    SubmitButton *loginButton() const { return m_loginButton; }
    toolkit::StyledButton *recoveryLink() const { return m_recoveryLink; }
    toolkit::StyledButton *forgotPasswordLink() const { return m_forgotLink; }
    toolkit::StyledButton *registerLink() const { return m_registerLink; }
    toolkit::AnimationController *busyAnimation() const { return m_busyAnimation; }

    bool loginBusy() const { return m_loginBusy; }
    bool passwordVisible() const { return m_passwordVisible; }
    bool storedPasswordFilled() const { return m_storedPasswordFilled; }
    const QString &storedPassword() const { return m_storedPassword; }
    const QString &prev() const { return m_prev; }

    // The login action (button, Enter on the password field or the focused button).
    void submitLogin();
    // Signs in with the fields; `tid` names the device to replace (the devices page's call).
    // Completes when the sign-in has ended, however it ended.
    QCoro::Task<void> signInFromLoginPage(std::optional<QString> tid = std::nullopt);
    // Fills the fields from the arguments, else the route, else the stored credentials.
    // How many fills from the stored credentials have ended (read or failed).
    int prefillsDone() const { return m_prefillsDone; }
    QCoro::Task<void> prefillStoredCredentials(std::optional<QString> username = std::nullopt,
                                               std::optional<QString> password = std::nullopt);

    bool allowPop() override;

protected:
    void setUp() override;
    void removed() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_prefillsDone = 0;
    void markLoginBusy();
    void clearLoginBusy();
    void showLoginFailedDialog(std::exception_ptr error);
    QCoro::Task<void> runLimitCheck(QString account, QString password);
    QCoro::Task<void> continueAfterLimitCheck(QVariantList tokens, QString account,
                                              QString password);
    QCoro::Task<void> onSignedIn(UserRecord record, QPointer<LoadingPopup> popup);
    QCoro::Task<void> loadLogo();
    void onPasswordEdited(const QString &text);
    void togglePasswordVisible();
    void openRecovery();
    void openPasswordReset();
    void openRegister();
    void closeSignInPages();

    QVariantMap m_args;
    QString m_prev;
    bool m_loginBusy = false;
    bool m_passwordVisible = false;
    bool m_storedPasswordFilled = false;
    bool m_firstKeyArmed = false;
    QString m_storedPassword;
    QLabel *m_logo = nullptr;
    EmailAutocompleteField *m_account = nullptr;
    PasswordField *m_password = nullptr;
    SubmitButton *m_loginButton = nullptr;
    toolkit::StyledButton *m_recoveryLink = nullptr;
    toolkit::StyledButton *m_forgotLink = nullptr;
    toolkit::StyledButton *m_registerLink = nullptr;
    toolkit::AnimationController *m_busyAnimation = nullptr;
};

} // namespace corvalen::app
