#pragma once

#include <chrono>
#include <exception>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/account/state/phonevalue.h"
#include "app/foundation/userrecord.h"
#include "toolkit/ui/page.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace corvalen::toolkit {
class AnimationController;
class CircularProgress;
class StyledButton;
} // namespace corvalen::toolkit

namespace corvalen::app {

class EmailAutocompleteField;
class PasswordField;
class PhoneInput;
class SubmitButton;

// Timings of the register page; tests shorten them.
struct RegisterPageTimings {
    std::chrono::milliseconds captchaDelay{1000};
    std::chrono::milliseconds countdownTick{1000};
    std::chrono::milliseconds snackBar{4000};
};
RegisterPageTimings &registerPageTimings();

// Seconds before a code may be sent again (a username's picture code sooner).
inline constexpr int kResendSeconds = 60;
inline constexpr int kUsernameResendSeconds = 2;

// The page of the route "register", the second step of signing up (flow "register") and of
// setting a new password (flow "pass_set"): the contact from the send-code page, shown
// read-only, a password, the code (sent again on request, with a countdown; a username's
// picture code), in sign-up a referral code and the newsletter box; the submit signs up or
// sets the password and then signs in. Built from the route's converted arguments. Main
// thread only.
class RegisterPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit RegisterPage(const QVariantMap &args, QWidget *parent = nullptr);
    ~RegisterPage() override;
    Q_DISABLE_COPY_MOVE(RegisterPage)

    // The converted route arguments the page was built from.
    const QVariantMap &arguments() const { return m_arguments; }
    const QString &flow() const { return m_flow; }
    const QString &accountType() const { return m_accountType; }
    const QString &prev() const { return m_prev; }
    const PhoneValue &phoneValue() const { return m_phone; }
    const QStringList &phoneCountryList() const { return m_phoneCountries; }
    const std::optional<QString> &channel() const { return m_channel; }
    bool phoneAllowed() const { return m_phoneAllowed; }
    bool usernameAllowed() const { return m_usernameAllowed; }
    bool newsletterChecked() const { return m_newsletterChecked; }
    bool passwordVisible() const { return m_passwordVisible; }
    bool submitting() const { return m_submitting; }
    bool captchaLoading() const { return m_captchaLoading; }
    int resendSeconds() const { return m_resendSeconds; }
    bool countdownRunning() const;
    // Set once the configuration was applied after opening.
    bool configApplied() const { return m_configApplied; }

    QLabel *titleLabel() const { return m_title; }
    QLabel *contactLabel() const { return m_contactLabel; }
    EmailAutocompleteField *emailField() const { return m_email; }
    QLineEdit *usernameEdit() const { return m_username; }
    QAbstractButton *copyButton() const { return m_copy; }
    PhoneInput *phoneInput() const { return m_phoneInput; }
    PasswordField *passwordField() const { return m_password; }
    QLineEdit *codeEdit() const { return m_code; }
    QLineEdit *referralEdit() const { return m_referral; }
    QCheckBox *newsletterBox() const { return m_newsletter; }
    QAbstractButton *agreementText() const { return m_agreement; }
    QAbstractButton *resendButton() const { return m_resend; }
    QAbstractButton *reloadButton() const { return m_reload; }
    QLabel *captchaPicture() const { return m_captcha; }
    toolkit::CircularProgress *captchaSpinner() const { return m_captchaSpinner; }
    SubmitButton *submitButton() const { return m_submit; }
    // The phone digits the page holds (the phone value's number without its dial code).
    const QString &phoneDigits() const { return m_phoneDigits; }

    // The contact by account type: the trimmed e-mail or username field, or the phone
    // number without its leading "+"; none without one.
    std::optional<QString> registerContactValue() const;

    // The submit action (button, Enter keys): nothing while submitting.
    void submitRegisterPage();
    void resendCode();
    void applyRegistrationConfig();
    // The submitting flag (only while the page is shown) and the button's progress.
    void startBusy();
    void endBusy();

protected:
    void setUp() override;
    void refresh() override;
    void removed() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVariantMap m_arguments;
    void buildView();
    void syncView();
    void startResendCountdown();
    void stopResendCountdown();
    void onCountdownTick();
    void onCodeResent(const nlohmann::ordered_json &reply);
    void onResendFailed(std::exception_ptr error);
    void onSignUpFailed(std::exception_ptr error);
    void onPasswordSetFailed(std::exception_ptr error);
    void setNewsletter(bool checked);
    void copyUsername();

    QCoro::Task<void> openWithLaunchParameters();
    QCoro::Task<void> openWithConfig();
    QCoro::Task<void> loadLogo();
    QCoro::Task<void> submitSignUp();
    QCoro::Task<void> submitPasswordSet();

    QString m_flow;
    QString m_accountType;
    QString m_prev;
    QString m_usernameArg;
    PhoneValue m_phone;
    QString m_phoneDigits;
    QStringList m_phoneCountries;
    std::optional<QString> m_channel;
    bool m_phoneAllowed = false;
    bool m_phoneSelected = false;
    bool m_usernameAllowed = false;
    bool m_newsletterChecked = true;
    bool m_passwordVisible = false;
    bool m_submitting = false;
    bool m_captchaLoading = true;
    bool m_configApplied = false;
    int m_resendSeconds = 0;

    QTimer *m_countdown = nullptr;
    toolkit::AnimationController *m_submitAnimation = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_contactLabel = nullptr;
    EmailAutocompleteField *m_email = nullptr;
    QWidget *m_usernameRow = nullptr;
    QLineEdit *m_username = nullptr;
    QAbstractButton *m_copy = nullptr;
    PhoneInput *m_phoneInput = nullptr;
    PasswordField *m_password = nullptr;
    QWidget *m_captchaRow = nullptr;
    QLabel *m_captcha = nullptr;
    toolkit::CircularProgress *m_captchaSpinner = nullptr;
    QAbstractButton *m_reload = nullptr;
    QLineEdit *m_code = nullptr;
    QLabel *m_notReceived = nullptr;
    QAbstractButton *m_resend = nullptr;
    QWidget *m_referralBlock = nullptr;
    QLineEdit *m_referral = nullptr;
    QCheckBox *m_newsletter = nullptr;
    QAbstractButton *m_agreement = nullptr;
    SubmitButton *m_submit = nullptr;
};

} // namespace corvalen::app
