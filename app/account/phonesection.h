#pragma once

#include <optional>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "app/account/contactsection.h"
#include "app/account/state/phonevalue.h"

namespace corvalen::app {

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
// configured countries ("phone_countries") above the contact code flow. The country chosen
// stays for the card's life; cancelling and a confirmed change drop only the number. Main
// thread only.
class PhoneEditSection final : public ContactEditSection {
    Q_OBJECT
public:
    explicit PhoneEditSection(QWidget *parent = nullptr);
    ~PhoneEditSection() override;
    Q_DISABLE_COPY_MOVE(PhoneEditSection)

    void resetEditSection() override;

    // The value last reported by the phone input (before any: the initial country only).
    const PhoneValue &selectedNumber() const { return m_selected; }
    // What is sent as the contact: the full number without its "+"; none without a number.
    std::optional<QString> contactToSend() const override;

    PhoneInput *phoneInput() const { return m_phone; }

protected:
    QString sectionTitle() const override;
    QString sectionValue() const override;
    QString sectionExplanation() const override;
    QWidget *firstEditField() const override;
    void updateEditFields() override;

private:
    void onPhoneReported(const PhoneValue &value);

    PhoneValue m_selected;
    PhoneInput *m_phone = nullptr;
};

} // namespace corvalen::app
