#include "app/account/registerroute.h"

#include "app/account/phoneinput.h"
#include "toolkit/ui/routeargs.h"

namespace corvalen::app {

namespace {

std::optional<QString> registerRouteText(const QVariantMap &args, const QString &key)
{
    const QVariant value = args.value(key);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const QString text = toolkit::textForm(value);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<PhoneValue> phoneNumberFromRouteArgs(const QVariantMap &args)
{
    const QString phoneKey = QStringLiteral("phone");
    // A key holding no value (a page that had no phone to pass) is no phone either.
    const QVariant given = args.value(phoneKey);
    if (!given.isValid() || given.isNull() ||
        given.metaType() == QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    PhoneValue value;
    value.isoCode =
        registerRouteText(args, QStringLiteral("isoCode")).value_or(QString()).toUpper();
    std::optional<QString> dial = registerRouteText(args, QStringLiteral("dialCode"));
    std::optional<QString> number = registerRouteText(args, phoneKey);
    if (dial && !dial->startsWith(QLatin1Char('+')))
        dial->prepend(QLatin1Char('+'));
    if (dial && number && !number->startsWith(QLatin1Char('+')))
        number = *dial + *number;
    if (number && number->startsWith(QLatin1Char('+'))) {
        if (!dial || !number->startsWith(*dial))
            dial = number->left(5);
        QString found = firstCountryForDialCode(*dial);
        // A dial code with no country named is taken with the country it finds at once.
        if (!found.isEmpty() && value.isoCode.isEmpty())
            value.isoCode = found;
        while (!dial->isEmpty()) {
            // Countries that share a dial code ("+1" for US and CA) keep the one named.
            if (!found.isEmpty() && found == value.isoCode)
                break;
            if (!value.isoCode.isEmpty() && dialCodeForCountry(value.isoCode) == *dial)
                break;
            dial->chop(1);
            found = firstCountryForDialCode(*dial);
            if (!found.isEmpty() && value.isoCode.isEmpty())
                value.isoCode = found;
        }
        if (dial->isEmpty())
            dial.reset();
    }
    value.number = std::move(number);
    value.dialCode = std::move(dial);
    return value;
}

} // namespace corvalen::app
