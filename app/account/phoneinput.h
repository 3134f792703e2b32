#pragma once

#include <functional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/account/state/phonevalue.h"

class QLineEdit;
class QToolButton;

namespace corvalen::app {

// The dial code of a country ("+86" for "CN", any case); empty for a code the phone
// number table does not know.
QString dialCodeForCountry(const QString &iso);
// The main country of a dial code ("+1" gives "US"; the "+" may be left out); empty for a
// dial code no country uses.
QString firstCountryForDialCode(const QString &dial);
// The configuration's "phone_countries": upper case, split at "|", entries other than
// two letters dropped; {"CN"} when the value is missing.
QStringList phoneCountries();

// The phone input: a dial-code button (flag and dial code) that opens the country picker
// over the window, and a field for the digits. Each edit of the digits and each country
// chosen is reported as a PhoneValue; the digits are never rewritten here, the pages
// that hold the value decide. A text typed with a leading "+" is read as an international
// number: its dial code picks the country. Main thread only.
class PhoneInput final : public QWidget {
    Q_OBJECT
public:
    // `countries`: the upper-case ISO codes the picker offers, in this order (every known
    // country when empty).
    explicit PhoneInput(QStringList countries, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(PhoneInput)

    // Shows `value` (its number without the dial code in the digits field); reports nothing.
    void setValue(const PhoneValue &value);
    // The value last set or reported.
    PhoneValue value() const { return m_value; }
    QLineEdit *digitsEdit() const { return m_digits; }
    QToolButton *dialCodeButton() const { return m_dialButton; }
    const QStringList &countries() const { return m_countries; }
    // Enter in the digits field.
    void setSubmitAction(std::function<void()> action) { m_submit = std::move(action); }

    // Opens the picker and applies the chosen country; completes when it closed.
    QCoro::Task<void> pickCountry();
    // What choosing `iso` in the picker does: new dial code and country, the digits kept.
    void chooseCountry(const QString &iso);

Q_SIGNALS:
    void valueReported(const corvalen::app::PhoneValue &value);

private:
    void onDigitsEdited(const QString &text);
    void showCountry();
    QString currentDialCode() const;

    QStringList m_countries;
    PhoneValue m_value;
    QToolButton *m_dialButton = nullptr;
    QLineEdit *m_digits = nullptr;
    std::function<void()> m_submit;
};

// What a holder of the input's value makes of a report: the reported value, except that
// digits typed after a "+" stay as typed (the value then becomes the dial code and those
// digits); other digits are rewritten to the value's national number, the cursor kept
// after the same digits. Returns the value to keep.
PhoneValue settleReportedPhone(PhoneInput &input, const PhoneValue &reported);

} // namespace corvalen::app
