#pragma once

#include <optional>

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace corvalen::app {

// The value of the phone input: the full number ("+", dial code, national digits), the
// dial code ("+" and digits) and the upper-case ISO 3166 country code. Number and dial
// code may be absent; a value that only names a country has neither.
struct PhoneValue {
    std::optional<QString> number;
    std::optional<QString> dialCode;
    QString isoCode;

    // The route form: "phone" and "dialCode" (left out when absent) and "isoCode".
    QVariantMap toVariantMap() const;
    // A value from its route form. Anything else, or a part that is not what it must be
    // (a number or dial code other than "+" and digits, a country code other than two
    // letters or empty), gives none: route arguments may come from a link.
    static std::optional<PhoneValue> fromVariant(const QVariant &v);
    // The national digits: the number without its dial code (empty without a number).
    QString nationalNumber() const;

    bool operator==(const PhoneValue &) const = default;
};

} // namespace corvalen::app
