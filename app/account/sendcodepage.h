#pragma once

#include <exception>
#include <optional>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "app/account/state/phonevalue.h"
#include "toolkit/ui/page.h"

class QLabel;
class QLineEdit;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace corvalen::toolkit {
class AnimationController;
}

namespace corvalen::app {

class EmailAutocompleteField;
class PageScaffold;
class PhoneInput;
class SubmitButton;

// The page of the route "code", the first step of signing up or setting a password anew:
// the user picks how the account is known (e-mail, phone or username, as the
// configuration allows), enters it and asks for a code; once it is on its way the
// register page takes over. A contact whose code was sent goes on without a new request
// while it is unchanged. Arguments: "type" (flow), "name", "prev" and "phone" (a
// PhoneValue in its route form). Main thread only.
class SendCodePage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit SendCodePage(QVariantMap args = {}, QWidget *parent = nullptr);
    ~SendCodePage() override;
    Q_DISABLE_COPY_MOVE(SendCodePage)

    const QString &flow() const { return m_flow; }
    const QString &prev() const { return m_prev; }
    // "email", "phone" or "username".
    const QString &contactMethod() const { return m_contactMethod; }
    bool phoneSelected() const { return m_phoneSelected; }
    const QStringList &offeredMethods() const { return m_offeredMethods; }
    const QStringList &usernameSuggestions() const { return m_usernameSuggestions; }
    const std::optional<QString> &chosenSuggestion() const { return m_chosenSuggestion; }
    bool inputChanged() const { return m_inputChanged; }
    bool busy() const { return m_busy; }
    bool codeSent(const QString &contact) const { return m_codeSent.value(contact, false); }
    const PhoneValue &phoneValue() const { return m_phone; }
    // True once the configuration refresh of the opening has been applied.
    bool registrationConfigApplied() const { return m_configApplied; }

    // The contact of the method in use; none for a phone without a number.
    std::optional<QString> currentContact() const;
    // The main button's action: on to the register page for a sent, unchanged contact,
    // else a code request unless one runs.
    void submitContact();
    void switchContactMethod(const QString &method);

    // The widgets, for the screen's tests.
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    EmailAutocompleteField *emailField() const { return m_email; }
    PhoneInput *phoneField() const { return m_phoneInput; }
    QLineEdit *usernameField() const { return m_username; }
    QToolButton *copyButton() const { return m_copy; }
    SubmitButton *submitButton() const { return m_submit; }
    // The method button of `method`; nullptr when it is not offered.
    SubmitButton *methodButton(const QString &method) const;
    // The username options: one per suggestion, then the own-name option.
    const QList<QRadioButton *> &usernameOptions() const { return m_options; }
    QWidget *orLine() const { return m_orLine; }
    QWidget *loginLink() const { return m_loginLink; }

Q_SIGNALS:
    // The configuration of the opening has been applied and the page rebuilt.
    void registrationConfigReady();

protected:
    void setUp() override;
    void afterFirstFrame() override;
    void removed() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> loadRegistrationConfig();
    void applyRegistrationConfig();
    void workOutContactMethod();
    QCoro::Task<void> sendCode();
    QCoro::Task<void> onCodeSent(QString contact, nlohmann::ordered_json reply);
    void onCodeSendFailed(QString contact, std::exception_ptr error);
    QCoro::Task<void> loadUsernameSuggestions();
    void openRegisterPage();
    void backToLogin();
    void startBusy(toolkit::AnimationController *animation = nullptr);
    void endBusy(toolkit::AnimationController *animation = nullptr);
    void onPhoneReported(const PhoneValue &value);
    void onUsernameEdited(const QString &text);
    void copyUsername();
    void chooseOption(int index);
    QCoro::Task<void> resolveLogo();
    void build();
    void rebuild();
    void rebuildOptions();
    void rebuildMethodButtons();

    QString m_flow;
    QString m_name;
    QString m_prev;
    QString m_contactMethod;
    bool m_phoneSelected = false;
    bool m_phoneAllowed = false;
    bool m_usernameAllowed = false;
    bool m_suggestionsEnabled = false;
    bool m_configApplied = false;
    QStringList m_offeredMethods;
    QStringList m_usernameSuggestions;
    std::optional<QString> m_chosenSuggestion;
    QHash<QString, bool> m_codeSent;
    bool m_inputChanged = false;
    bool m_busy = false;
    QStringList m_phoneCountries;
    PhoneValue m_phone;

    toolkit::AnimationController *m_mainAnimation;
    toolkit::AnimationController *m_usernameAnimation;
    toolkit::AnimationController *m_methodAnimation;

    PageScaffold *m_scaffold = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    EmailAutocompleteField *m_email = nullptr;
    PhoneInput *m_phoneInput = nullptr;
    QWidget *m_usernameBox = nullptr;
    QLineEdit *m_username = nullptr;
    QToolButton *m_copy = nullptr;
    QLabel *m_usernameRule = nullptr;
    QWidget *m_optionsBox = nullptr;
    QVBoxLayout *m_optionsColumn = nullptr;
    QList<QRadioButton *> m_options;
    QStringList m_optionsShown;
    SubmitButton *m_submit = nullptr;
    QWidget *m_orLine = nullptr;
    QLabel *m_orLabel = nullptr;
    QWidget *m_methodBox = nullptr;
    QVBoxLayout *m_methodColumn = nullptr;
    QHash<QString, SubmitButton *> m_methodButtons;
    QStringList m_methodsShown;
    QLabel *m_hasAccount = nullptr;
    QWidget *m_loginLink = nullptr;
};

} // namespace corvalen::app
