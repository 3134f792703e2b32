#pragma once

#include <exception>
#include <optional>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "app/account/editsection.h"
#include "app/account/state/phonevalue.h"
#include "app/foundation/userrecord.h"

namespace corvalen::app {

class PasswordField;
class PhoneInput;

// A region code in its current form: the withdrawn codes the IANA registry replaced
// ("BU", "DD", "FX", "TP", "YD", "ZR") become their successors; upper case.
QString canonicalRegionCode(const QString &region);

// The first country of the phone card: "default_iso_code" (upper case) when `configured`
// is given, else the canonical region of `systemLocale` (none without one); the first of
// `countries` when the list lacks it.
QString initialPhoneCountry(const QStringList &countries, const std::optional<QString> &configured,
                            const QLocale &systemLocale);

// The phone card: the account's phone number, and in edit mode the phone input over the
// configured countries ("phone_countries"), the account password and the code flow:
// "code_send", then the code row and "confirm_change". The country chosen stays for the
// card's life; cancelling and a confirmed change drop only the number. A confirmed change
// refreshes the user and stores the refreshed name as the remembered "username". Main
// thread only.
class PhoneEditSection final : public AccountEditSection {
    Q_OBJECT
public:
    explicit PhoneEditSection(QWidget *parent = nullptr);
    ~PhoneEditSection() override;
    Q_DISABLE_COPY_MOVE(PhoneEditSection)

    // The two actions; each is ignored while busy.
    void submitContactCode() override;
    void submitContactChange();
    void resetEditSection() override;

    // The value last reported by the phone input (before any: the initial country only).
    const PhoneValue &selectedNumber() const { return m_selected; }
    // What is sent as the contact: the full number without its "+"; none without a number.
    std::optional<QString> contactToSend() const;
    bool passwordVisible() const { return m_passwordVisible; }
    toolkit::AnimationController *sendCodeAnimation() const { return m_sendAnimation; }
    toolkit::AnimationController *confirmAnimation() const { return m_confirmAnimation; }

    PhoneInput *phoneInput() const { return m_phone; }
    PasswordField *passwordField() const { return m_password; }
    SubmitButton *sendCodeButton() const { return m_sendButton; }
    SubmitButton *confirmButton() const { return m_confirmButton; }

    // The outcomes of the two requests (the requests' callbacks).
    void handleCodeSent();
    void handleCodeSendFailed(std::exception_ptr error);
    void handleChangeConfirmed(const UserRecord &user);
    void handleChangeFailed(std::exception_ptr error);

protected:
    QString sectionTitle() const override;
    QString sectionValue() const override;
    QString sectionExplanation() const override;
    QWidget *firstEditField() const override;
    void updateEditFields() override;

private:
    void onPhoneReported(const PhoneValue &value);
    void onPasswordSubmitted();

    PhoneValue m_selected;
    bool m_passwordVisible = false;
    toolkit::AnimationController *m_sendAnimation = nullptr;
    toolkit::AnimationController *m_confirmAnimation = nullptr;
    PhoneInput *m_phone = nullptr;
    PasswordField *m_password = nullptr;
    SubmitButton *m_sendButton = nullptr;
    SubmitButton *m_confirmButton = nullptr;
};

} // namespace corvalen::app
