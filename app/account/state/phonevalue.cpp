/*
 * Turns a phone value into the variant map a route carries and back, and derives the national
 * digits from it. Both directions share the three key names below. Reading takes the map as a
 * whole or refuses it, since fromVariant checks the parts before it builds a value; toVariantMap
 * checks nothing.
 */
#include "app/account/state/phonevalue.h"

#include <QRegularExpression>

namespace corvalen::app {

namespace {

const QString kPhoneValueNumberKey = QStringLiteral("phone");
const QString kPhoneValueDialKey = QStringLiteral("dialCode");
const QString kPhoneValueIsoKey = QStringLiteral("isoCode");

// The plus sign is not counted in maxDigits, hence the one extra character: with 4, "+1234" passes
// and "+12345" does not.
bool phoneValueIsPlusDigits(const QString &text, int maxDigits)
{
    static const QRegularExpression form(QStringLiteral("^\\+[0-9]+$"));
    return text.size() <= maxDigits + 1 && form.match(text).hasMatch();
}

// Absent, null or empty: none; a text of the form: the text; anything else: a fault.
std::optional<std::optional<QString>> phoneValuePart(const QVariantMap &map, const QString &key,
                                                     int maxDigits)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull())
        return std::optional<QString>();
    // The type is compared rather than converted, because toString would turn a number such as 49
    // into text.
    if (v.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    const QString text = v.toString();
    if (text.isEmpty())
        return std::optional<QString>();
    if (!phoneValueIsPlusDigits(text, maxDigits))
        return std::nullopt;
    return std::optional<QString>(text);
}

} // namespace

QVariantMap PhoneValue::toVariantMap() const
{
    QVariantMap out;
    if (number)
        out.insert(kPhoneValueNumberKey, *number);
    if (dialCode)
        out.insert(kPhoneValueDialKey, *dialCode);
    // Written even when empty, since fromVariant refuses a map without a country code entry.
    out.insert(kPhoneValueIsoKey, isoCode);
    return out;
}

std::optional<PhoneValue> PhoneValue::fromVariant(const QVariant &v)
{
    if (v.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = v.toMap();
    const QVariant iso = map.value(kPhoneValueIsoKey);
    if (iso.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z]{2}$"));
    const QString isoCode = iso.toString();
    if (!isoCode.isEmpty() && !letters.match(isoCode).hasMatch())
        return std::nullopt;
    // E.164 allows 15 digits; a little room for what users type.
    const auto number = phoneValuePart(map, kPhoneValueNumberKey, 32);
    const auto dial = phoneValuePart(map, kPhoneValueDialKey, 4);
    // Tests the outer optional, which is empty for a fault; an absent part passes as an empty
    // inner optional.
    if (!number || !dial)
        return std::nullopt;
    return PhoneValue{*number, *dial, isoCode.toUpper()};
}

QString PhoneValue::nationalNumber() const
{
    if (!number)
        return QString();
    // "+4915112345" with "+49" gives "15112345"; a number that does not begin with the dial code
    // comes back whole.
    if (dialCode && number->startsWith(*dialCode))
        return number->mid(dialCode->size());
    return *number;
}

} // namespace corvalen::app
