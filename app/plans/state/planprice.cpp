/*
 * Reads prices from JSON, calculates with them and formats them for display. Amounts travel as
 * whole cents in a qint64: priceEntry finds a currency's entry, priceEntryCents reads it, and the
 * order total, unit price and discount build on planCentsIn. Products and quotients are formed in
 * PriceWide, rounded by priceDivideRounded and clamped back to qint64, so binary fractions come in
 * only for some inputs and for display. formatCurrencyCents writes the price texts, with the
 * symbol from currencySymbolOf, whose cache is the one piece of shared state.
 */
#include "app/plans/state/planprice.h"

#include <cmath>
#include <limits>

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;
// Products of cents and percentages stay exact in it.
__extension__ typedef __int128 PriceWide;

// Beyond this a cent count no longer fits the integer arithmetic.
constexpr double kPriceCentsLimit = 9.0e18;

// "cny" in any letter case is looked up under kRmbCurrency; other codes must match the key
// exactly. The pointer leads into `map` and is valid only as long as that is unchanged.
const Json *priceEntry(const Json &map, const QString &currency)
{
    if (!map.is_object())
        return nullptr;
    const QString key = currency.compare(QLatin1String("cny"), Qt::CaseInsensitive) == 0
                            ? QString::fromLatin1(kRmbCurrency)
                            : currency;
    const auto it = map.find(key.toStdString());
    return it == map.end() ? nullptr : &*it;
}

// The entry read as a decimal number: JSON numbers as they are, texts parsed.
std::optional<double> priceEntryNumber(const Json &entry)
{
    double value = 0;
    if (entry.is_number()) {
        value = entry.get<double>();
    } else if (entry.is_string()) {
        bool ok = false;
        value = QString::fromStdString(entry.get<std::string>()).toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> priceEntryCents(const Json &entry)
{
    // Whole numbers are taken exactly, whatever their size.
    if (entry.is_number_integer() && !entry.is_number_unsigned())
        return entry.get<qint64>();
    // The JSON library keeps unsigned numbers apart; one above the qint64 maximum would wrap to a
    // negative price if it were read as signed.
    if (entry.is_number_unsigned()) {
        const auto value = entry.get<quint64>();
        if (value > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(value);
    }
    if (entry.is_string()) {
        bool ok = false;
        const qint64 whole = QString::fromStdString(entry.get<std::string>()).toLongLong(&ok);
        if (ok)
            return whole;
    }
    // Left for fractions and exponents: an entry of "19.6" is 19.6 cents and becomes 20. The limit
    // is tested first because llround has no defined result for a value outside its range.
    const std::optional<double> number = priceEntryNumber(entry);
    if (!number || std::fabs(*number) >= kPriceCentsLimit)
        return std::nullopt;
    return qint64(std::llround(*number));
}

// Rounds to nearest with halves away from zero, working on magnitudes so that both signs behave
// alike: -7 / 2 has quotient 3 and remainder 1, twice 1 reaches 2, and the result is -4. The
// denominator must not be zero.
PriceWide priceDivideRounded(PriceWide numerator, PriceWide denominator)
{
    const bool negative = (numerator < 0) != (denominator < 0);
    const PriceWide n = numerator < 0 ? -numerator : numerator;
    const PriceWide d = denominator < 0 ? -denominator : denominator;
    PriceWide q = n / d;
    if (2 * (n % d) >= d)
        ++q;
    return negative ? -q : q;
}

qint64 priceClamped(PriceWide value)
{
    if (value > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    if (value < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// "12", "-0.5", "19.995", ".5": the cents of a plain decimal text, read digit by digit; none
// for another form or beyond the range.
std::optional<qint64> decimalTextCents(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([+-]?)([0-9]*)(?:\\.([0-9]*))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QString whole = match.captured(2);
    const QString fraction = match.captured(3);
    if (whole.isEmpty() && fraction.isEmpty())
        return std::nullopt;
    PriceWide cents = 0;
    // Testing after each digit keeps `cents` small however long the text is, and leaves room for
    // the multiplication by 100 below.
    for (const QChar digit : whole) {
        cents = cents * 10 + digit.digitValue();
        if (cents > std::numeric_limits<qint64>::max() / 100)
            return std::nullopt;
    }
    cents *= 100;
    // Missing digits count as 0, so ".5" gives 50. For "19.995" the whole part gives 1900, two
    // digits make it 1999, and the third digit, 5, rounds it up to 2000.
    for (qsizetype i = 0; i < 2; ++i)
        cents += (i < fraction.size() ? fraction[i].digitValue() : 0) * (i == 0 ? 10 : 1);
    if (fraction.size() > 2 && fraction[2].digitValue() >= 5)
        ++cents;
    // The fraction can still pass the maximum: 92233720368547758.07 just fits, while the same
    // number with .08 does not.
    if (cents > std::numeric_limits<qint64>::max())
        return std::nullopt;
    return match.captured(1) == QLatin1String("-") ? -qint64(cents) : qint64(cents);
}

QString symbolFromLocale(const QLocale &locale, const QString &code)
{
    // Empty when the locale uses another currency, which tells the caller to try the next one.
    if (locale.currencySymbol(QLocale::CurrencyIsoCode) != code)
        return {};
    return locale.currencySymbol(QLocale::CurrencySymbol);
}

QString lookUpCurrencySymbol(const QString &code)
{
    // A currency code begins with its country's code; that country's own locale writes the
    // plain symbol ("$" where others write "US$").
    const QLocale::Territory territory = QLocale::codeToTerritory(code.left(2));
    if (territory != QLocale::AnyTerritory) {
        const QString own = symbolFromLocale(QLocale(QLocale::AnyLanguage, territory), code);
        if (!own.isEmpty())
            return own;
        for (const QLocale &locale :
             QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, territory)) {
            const QString symbol = symbolFromLocale(locale, code);
            if (!symbol.isEmpty())
                return symbol;
        }
    }
    for (const QLocale &locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                                          QLocale::AnyTerritory)) {
        const QString symbol = symbolFromLocale(locale, code);
        if (!symbol.isEmpty())
            return symbol;
    }
    // With no locale for the currency, the code itself stands in for the symbol.
    return code;
}

} // namespace

std::optional<qint64> centsOf(const Json &entry)
{
    return priceEntryCents(entry);
}

std::optional<qint64> priceMapCents(const Json &map, const QString &currency)
{
    const Json *entry = priceEntry(map, currency);
    if (!entry)
        return std::nullopt;
    return priceEntryCents(*entry);
}

// Tells only that an entry is there; priceMapCents can still give none for it when its value is
// unreadable.
bool priceMapHas(const Json &map, const QString &currency)
{
    return priceEntry(map, currency) != nullptr;
}

// A missing price map, a missing currency and an unreadable entry all come out as 0, so callers
// that must tell them from a price of 0 need priceMapCents.
qint64 planCentsIn(const PlanPrice &plan, const QString &currency)
{
    if (!plan.price)
        return 0;
    return priceMapCents(*plan.price, currency).value_or(0);
}

// Takes whole currency units where centsOf takes cents: the JSON number 19 is 1900 here and 19
// there.
std::optional<qint64> currencyUnitsToCents(const Json &amount)
{
    if (amount.is_number_integer()) {
        const PriceWide cents = amount.is_number_unsigned() ? PriceWide(amount.get<quint64>()) * 100
                                                            : PriceWide(amount.get<qint64>()) * 100;
        if (cents > std::numeric_limits<qint64>::max() ||
            cents < std::numeric_limits<qint64>::min())
            return std::nullopt;
        return qint64(cents);
    }
    QString text;
    if (amount.is_number_float()) {
        const double value = amount.get<double>();
        if (!std::isfinite(value))
            return std::nullopt;
        // The shortest text that reads back as the number: 99.95, not 99.9500000000000028.
        text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    } else if (amount.is_string()) {
        text = QString::fromStdString(amount.get<std::string>());
    } else {
        return std::nullopt;
    }
    if (const std::optional<qint64> cents = decimalTextCents(text))
        return cents;
    // An exponent ("1e2"): the one form read through a binary number.
    bool ok = false;
    // "1e2" gives 100 and so 10000 cents. Plain texts refused above for their size also arrive
    // here, and the limit refuses them again.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || std::fabs(value * 100.0) >= kPriceCentsLimit)
        return std::nullopt;
    return qint64(std::llround(value * 100.0));
}

QString displayCurrencyCode(const QString &code)
{
    const QString upper = code.toUpper();
    return upper == QLatin1String("RMB") ? QStringLiteral("CNY") : upper;
}

QString currencySymbolOf(const QString &code)
{
    // Keyed by the display code, so "rmb" and "CNY" share an entry. The table has no lock, so
    // calls must not overlap between threads.
    static QHash<QString, QString> known;
    const QString shown = displayCurrencyCode(code);
    const auto it = known.constFind(shown);
    if (it != known.constEnd())
        return *it;
    const QString symbol = lookUpCurrencySymbol(shown);
    known.insert(shown, symbol);
    return symbol;
}

QString formatCurrencyCents(const QString &code, qint64 cents)
{
    // Drops trailing zeros: 1200 shows no decimals, 1250 one (12.5) and 1255 two (12.55).
    const int decimals = cents % 100 == 0 ? 0 : (cents % 10 == 0 ? 1 : 2);
    return QLocale().toCurrencyString(double(cents) / 100.0, currencySymbolOf(code), decimals);
}

QString formatPrice(const PlanPrice &plan)
{
    return formatPriceCents(planCentsIn(plan));
}

QString formatPriceCents(qint64 cents)
{
    return formatCurrencyCents(QString::fromLatin1(kRmbCurrency), cents);
}

QString centsDecimalText(qint64 cents)
{
    // Widened before the sign is changed, because the smallest qint64 has no positive counterpart.
    // At least one decimal stays: 1200 gives "12.0", 1250 "12.5" and 1205 "12.05".
    const PriceWide magnitude = cents < 0 ? -PriceWide(cents) : PriceWide(cents);
    QString fraction = QStringLiteral("%1").arg(int(magnitude % 100), 2, 10, QLatin1Char('0'));
    if (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return (cents < 0 ? QStringLiteral("-") : QString()) +
           QString::number(quint64(magnitude / 100)) + u'.' + fraction;
}

std::optional<qint64> orderTotalCents(const PlanPrice &plan, int deviceCount)
{
    if (plan.link <= 0)
        return std::nullopt;
    // Multiplied before dividing, so rounding happens once: 1000 cents for a link of 3 and 2
    // devices is 2000 / 3, which gives 667.
    return priceClamped(priceDivideRounded(PriceWide(planCentsIn(plan)) * deviceCount, plan.link));
}

QString orderTotalText(const PlanPrice &plan, int deviceCount)
{
    const std::optional<qint64> cents = orderTotalCents(plan, deviceCount);
    return cents ? formatPriceCents(*cents) : QStringLiteral("—");
}

std::optional<qint64> shownPriceCents(const PlanPrice &plan)
{
    if (!plan.price || !priceEntry(*plan.price, QString::fromLatin1(kRmbCurrency)))
        return std::nullopt;
    // A plan without a list price has nothing to strike through.
    if (!priceEntry(*plan.price, QStringLiteral("rmb_display")))
        return std::nullopt;
    return planCentsIn(plan, QStringLiteral("rmb_display"));
}

bool shownPriceDiffers(const PlanPrice &plan)
{
    const std::optional<qint64> shown = shownPriceCents(plan);
    return shown && *shown != planCentsIn(plan);
}

QString shownPriceText(const PlanPrice &plan)
{
    const std::optional<qint64> shown = shownPriceCents(plan);
    return formatCurrencyCents(QString::fromLatin1(kRmbCurrency),
                               shown ? *shown : planCentsIn(plan));
}

qint64 planDays(const PlanPrice &plan)
{
    // Whole days only: a time of 1439 gives 0, a day count for which unitPriceText returns none.
    return plan.time / 1440;
}

qint64 displayDays(const PlanPrice &plan)
{
    return plan.time_display / 1440;
}

qint64 bonusDays(const PlanPrice &plan)
{
    return plan.bonusTime / 1440;
}

std::optional<QString> unitPriceText(const PlanPrice &plan, qint64 days)
{
    // Also keeps a zero divisor from divideRounded. 1000 cents over 30 days give 33 cents a day.
    if (days < 1)
        return std::nullopt;
    return formatCurrencyCents(QString::fromLatin1(kRmbCurrency),
                               divideRounded(planCentsIn(plan), days));
}

qint64 discountPercent(const PlanPrice &plan)
{
    const qint64 shown = shownPriceCents(plan).value_or(0);
    if (shown == 0)
        return 0;
    // With 2000 shown and a price of 1500, 500 * 100 / 2000 gives 25. A price above the shown one
    // gives a negative percentage.
    const PriceWide difference = PriceWide(shown) - planCentsIn(plan);
    return priceClamped(priceDivideRounded(difference * 100, shown));
}

QString remainingPriceText(qint64 percent)
{
    // The rest is given out of ten: 25 percent off leaves 75 tenths and reads 7.5, 20 percent off
    // leaves 80 and reads 8.
    const PriceWide tenths = PriceWide(100) - percent;
    const int decimals = tenths % 10 == 0 ? 0 : 1;
    return QLocale().toString(double(tenths) / 10.0, 'f', decimals);
}

qint64 divideRounded(qint64 numerator, qint64 denominator)
{
    // The denominator is passed on untested, so callers have to rule out zero, as unitPriceText
    // does.
    return priceClamped(priceDivideRounded(numerator, denominator));
}

} // namespace corvalen::app
