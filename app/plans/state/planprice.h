#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

#include "app/foundation/records.h"

namespace corvalen::app {

// Plan prices as money. Price maps hold whole cents keyed by currency code, as numbers or as
// texts of numbers. Every figure derived here (per-day price, discount) is computed from
// those whole cents and rounded once, halves away from zero, so that ¥4.05 over 30 days
// is ¥0.14 a day. Pure functions; texts follow the default QLocale. Main thread only.

// The service's code for the Chinese yuan: "cny" in any letter case reads this entry.
inline constexpr char kRmbCurrency[] = "rmb";

// A number of cents: a JSON number or a text of one, a fractional count rounded once
// (halves away from zero); none for anything else or beyond the integer range.
std::optional<qint64> centsOf(const nlohmann::ordered_json &entry);
// The entry of `currency` in `map` as whole cents (centsOf); none when `map` is no object
// or has no such entry.
std::optional<qint64> priceMapCents(const nlohmann::ordered_json &map,
                                    const QString &currency = QString::fromLatin1(kRmbCurrency));
// Whether `map` has an entry for `currency` (read as priceMapCents reads it), a number or not.
bool priceMapHas(const nlohmann::ordered_json &map,
                 const QString &currency = QString::fromLatin1(kRmbCurrency));
// The plan's price in `currency`: whole cents, or 0 when its price map has none.
qint64 planCentsIn(const PlanPrice &plan,
                   const QString &currency = QString::fromLatin1(kRmbCurrency));
// An amount in currency units (as the service writes order minimums: a JSON number or a
// text of one) in whole cents. Its decimals are read as written, not through a binary
// fraction; a third decimal and beyond round once, halves away from zero. None when it is
// no finite number or does not fit.
std::optional<qint64> currencyUnitsToCents(const nlohmann::ordered_json &amount);

// The currency code as shown: upper case, "RMB" written "CNY".
QString displayCurrencyCode(const QString &code);
// The symbol the locale data gives the code ("CNY" → "¥", "USD" → "$"); the shown code
// itself when no locale uses it.
QString currencySymbolOf(const QString &code);
// Whole cents with the code's symbol, 0 to 2 decimals: "¥12", "¥12.5", "¥12.25".
QString formatCurrencyCents(const QString &code, qint64 cents);

// The money text of the plan's "rmb" price.
QString formatPrice(const PlanPrice &plan);
// The money text of `cents` in the currency of plan prices ("rmb").
QString formatPriceCents(qint64 cents);
// Whole cents as the shortest decimal text of currency units with at least one decimal:
// 1000 → "10.0", 999 → "9.99", 1050 → "10.5", -5 → "-0.05".
QString centsDecimalText(qint64 cents);

// The order total in whole cents: the plan's "rmb" cents × `deviceCount` / its "link",
// rounded once (halves away from zero). None for a plan without devices ("link" 0 or less).
// The store and the upgrade page both show this total.
std::optional<qint64> orderTotalCents(const PlanPrice &plan, int deviceCount);
// The total as shown: the CNY text of orderTotalCents, "—" without one.
QString orderTotalText(const PlanPrice &plan, int deviceCount);

// The shown (list) price in cents: the "rmb_display" entry (0 when that is not a number);
// none without a price map, without an "rmb" entry, or without an "rmb_display" entry.
std::optional<qint64> shownPriceCents(const PlanPrice &plan);
// A shown price exists and differs from the "rmb" price.
bool shownPriceDiffers(const PlanPrice &plan);
// The money text of the shown price; the plan's own price without one.
QString shownPriceText(const PlanPrice &plan);

// Whole days of the plan's time (1439 minutes: 0).
qint64 planDays(const PlanPrice &plan);
// Whole days of the time before bonus, and of the bonus.
qint64 displayDays(const PlanPrice &plan);
qint64 bonusDays(const PlanPrice &plan);

// The price per day: the whole "rmb" price in cents over `days`, rounded to a cent. None
// for fewer than one day: such a plan shows no per-day price.
std::optional<QString> unitPriceText(const PlanPrice &plan, qint64 days);
// (shown − price) × 100 / shown, rounded to a whole percentage; 0 without a shown price
// (or a shown price of 0); negative when the price exceeds the shown price.
qint64 discountPercent(const PlanPrice &plan);
// (100 − percent) / 10 with 0 to 1 decimals: 15 → "8.5", 20 → "8", 0 → "10".
QString remainingPriceText(qint64 percent);

// numerator / denominator rounded to a whole number, halves away from zero; denominator
// must not be 0.
qint64 divideRounded(qint64 numerator, qint64 denominator);

} // namespace corvalen::app
