// Plan prices as money: price-map amounts, the shown price, discounts, per-day prices and
// bonus days, and their texts under a pinned en_US locale.
#include <limits>

#include <QLocale>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/plans/state/planprice.h"
#include "tests/support/qtprinters.h"

using namespace corvalen::app;

namespace planprice_test {

using Json = nlohmann::ordered_json;

// Makes en_US the default locale for one test and puts the earlier one back afterwards. Fixtures
// whose expected texts hold separators, such as "€1,000" or "¥12.5", derive from it; those that
// compare plain integers do not need it.
class PinnedLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A default-constructed QLocale is a copy of the current default, so it has to be taken
        // before setDefault. In the other order TearDown would restore en_US and the tests that
        // follow would inherit it.
        m_saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

// Builds a plan the way a reply carries it: the price map is text inside the outer object, hence
// dump(), while the time stands beside it as a number. The map is taken by value because the shown
// time is added to it before it becomes text.
PlanPrice planWith(Json price, qint64 minutes = 0, qint64 minutesShown = 0)
{
    // Zero leaves the "time_display" key out altogether, so a caller cannot write an explicit zero
    // through this helper.
    if (minutesShown)
        price["time_display"] = minutesShown;
    return planFromJson(Json{{"price", price.dump()}, {"time", minutes}});
}

struct AmountRow {
    const char *name;
    const char *map; // JSON
    const char *currency;
    // No value means the map holds no readable amount for the currency, which is a different
    // result from an amount of 0.
    std::optional<qint64> cents;
};

class PriceMapAmounts : public PinnedLocale, public ::testing::WithParamInterface<AmountRow> {};

// Reads each map twice, directly and through a plan. The direct reader tells a missing entry
// apart; the plan reader returns a plain number, so the same gap shows up there as 0.
TEST_P(PriceMapAmounts, ReadTheCurrencysEntry)
{
    const auto &row = GetParam();
    const Json map = Json::parse(row.map);
    const QString currency = QString::fromLatin1(row.currency);
    EXPECT_EQ(priceMapCents(map, currency), row.cents);
    // A plan is only built from an object, so the "NotAMap" row checks the direct reader alone.
    if (map.is_object()) {
        const PlanPrice plan = planFromJson(Json{{"price", map.dump()}});
        EXPECT_EQ(planCentsIn(plan, currency), row.cents.value_or(0));
    }
}

// "cny" in either case finds the "rmb" entry, but other codes must match the key exactly: "RMB"
// misses "rmb" and "usd" misses "USD". Rounding happens in one step: 1999.49 gives 1999, where
// going through 1999.5 first would end at 2000.
INSTANTIATE_TEST_SUITE_P(
    Money, PriceMapAmounts,
    ::testing::Values(AmountRow{"RmbText", R"({"rmb":"1990"})", "rmb", 1990},
                      AmountRow{"CnyLower", R"({"rmb":"1990"})", "cny", 1990},
                      AmountRow{"CnyUpper", R"({"rmb":"1990"})", "CNY", 1990},
                      AmountRow{"FractionRoundedOnce", R"({"rmb":1999.5})", "rmb", 2000},
                      AmountRow{"FractionTextRoundedOnce", R"({"rmb":"1999.49"})", "rmb", 1999},
                      AmountRow{"RmbCapitalsNotMapped", R"({"rmb":"1990"})", "RMB", std::nullopt},
                      AmountRow{"UsdExactCase", R"({"USD":250})", "USD", 250},
                      AmountRow{"UsdOtherCase", R"({"USD":250})", "usd", std::nullopt},
                      AmountRow{"NotANumber", R"({"rmb":"abc"})", "rmb", std::nullopt},
                      AmountRow{"Boolean", R"({"rmb":true})", "rmb", std::nullopt},
                      AmountRow{"Missing", R"({"usd":100})", "rmb", std::nullopt},
                      AmountRow{"NotAMap", R"([1990])", "rmb", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct CurrencyRow {
    const char *name;
    const char *code;
    qint64 cents;
    // Held as UTF-8, where "¥" takes two bytes and "€" three, so the test has to decode it with
    // fromUtf8; fromLatin1 would turn each byte into a character of its own.
    const char *text;
};

class CurrencyTexts : public PinnedLocale, public ::testing::WithParamInterface<CurrencyRow> {};

TEST_P(CurrencyTexts, UseTheCodesSymbolAndUpToTwoDecimals)
{
    const auto &row = GetParam();
    EXPECT_EQ(formatCurrencyCents(QString::fromLatin1(row.code), row.cents),
              QString::fromUtf8(row.text));
}

// Trailing zeros are dropped, so 1250 cents print as 12.5 and 1200 as 12. The 100000 cents of the
// euro row are 1,000 units, which brings in the locale's group separator. A code without a known
// symbol is put before the number as it stands.
INSTANTIATE_TEST_SUITE_P(Money, CurrencyTexts,
                         ::testing::Values(CurrencyRow{"Whole", "CNY", 1200, "¥12"},
                                           CurrencyRow{"OneDecimal", "CNY", 1250, "¥12.5"},
                                           CurrencyRow{"TwoDecimals", "CNY", 1225, "¥12.25"},
                                           CurrencyRow{"RmbIsCny", "rmb", 300, "¥3"},
                                           CurrencyRow{"CnyLower", "cny", 10, "¥0.1"},
                                           CurrencyRow{"Dollar", "usd", 750, "$7.5"},
                                           CurrencyRow{"Euro", "EUR", 100000, "€1,000"},
                                           CurrencyRow{"UnknownCodeItself", "XQZ", 200, "XQZ2"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct UnitsRow {
    const char *name;
    const char *amount; // JSON: currency units as the service writes an order minimum
    // No value covers text that is not a number, booleans, and amounts whose cents do not fit:
    // 1e30 units are 1e32 cents, while a qint64 ends near 9.2e18.
    std::optional<qint64> cents;
};

class CurrencyUnits : public ::testing::TestWithParam<UnitsRow> {};

TEST_P(CurrencyUnits, ReadAsWrittenRoundedOnce)
{
    // Parsing has already turned an unquoted fraction into a double when the function sees it.
    // Plain multiplying would put 1.005 just below 100.5 cents and round it to 100, and cutting
    // off 0.29 × 100 would give 28, so the rows expect 101 and 29.
    EXPECT_EQ(currencyUnitsToCents(Json::parse(GetParam().amount)), GetParam().cents);
}

INSTANTIATE_TEST_SUITE_P(
    Money, CurrencyUnits,
    // 99.95, 0.29 and 1.005 are not what a binary fraction holds: 99.95 × 100 is 9994.999….
    ::testing::Values(UnitsRow{"Whole", "100", 10000}, UnitsRow{"TwoDecimals", "99.95", 9995},
                      UnitsRow{"FewCents", "0.29", 29},
                      UnitsRow{"ThirdDecimalHalfUp", "1.005", 101},
                      UnitsRow{"ThirdDecimalDown", "1.004", 100},
                      UnitsRow{"Negative", "-2.5", -250}, UnitsRow{"Text", R"("19.99")", 1999},
                      UnitsRow{"TextNotANumber", R"("ten")", std::nullopt},
                      UnitsRow{"Exponent", "1e2", 10000}, UnitsRow{"Boolean", "true", std::nullopt},
                      UnitsRow{"TooBig", "1e30", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct DecimalRow {
    const char *name;
    qint64 cents;
    const char *text;
};

class CentsDecimals : public ::testing::TestWithParam<DecimalRow> {};

// No locale is pinned here, so the decimal point must not depend on the default one. Unlike the
// currency texts, whole amounts keep one decimal: 1000 cents give "10.0", and 30 give "0.3" rather
// than "0.30".
TEST_P(CentsDecimals, ShortestWithAtLeastOneDecimal)
{
    EXPECT_EQ(centsDecimalText(GetParam().cents), QString::fromLatin1(GetParam().text));
}

// The negative row guards the sign: -5 / 100 is 0 in integer division, so a text put together from
// quotient and remainder would lose the minus unless it is handled separately.
INSTANTIATE_TEST_SUITE_P(
    Money, CentsDecimals,
    ::testing::Values(DecimalRow{"Ten", 1000, "10.0"}, DecimalRow{"TwoDecimals", 999, "9.99"},
                      DecimalRow{"OneDecimal", 1250, "12.5"}, DecimalRow{"Cents", 5, "0.05"},
                      DecimalRow{"ThirtyCents", 30, "0.3"}, DecimalRow{"Zero", 0, "0.0"},
                      DecimalRow{"Negative", -5, "-0.05"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ShownRow {
    const char *name;
    const char *price; // the price map
    // Empty when either the price or the list price is missing from the map. A list price that is
    // there but unreadable counts as 0 instead.
    std::optional<qint64> shownCents;
    bool differs;
    // The saving as a share of the list price, rounded to whole percent: (12800 - 10000) / 12800
    // is 21.875 %, so 22. A list price below the price makes it negative, (1000 - 1500) / 1000
    // being -50 %. With a list price of 0 there is nothing to divide by and the result is 0.
    qint64 discount;
    // Without a list price the text falls back to the price itself, "¥19.9" for 1990. Without a
    // price it is "¥0", even where a list price of 500 is present.
    const char *shownText;
};

class ShownPrices : public PinnedLocale, public ::testing::WithParamInterface<ShownRow> {};

TEST_P(ShownPrices, CompareTheListPriceWithThePrice)
{
    const auto &row = GetParam();
    const PlanPrice plan = planWith(Json::parse(row.price));
    EXPECT_EQ(shownPriceCents(plan), row.shownCents);
    EXPECT_EQ(shownPriceDiffers(plan), row.differs);
    EXPECT_EQ(discountPercent(plan), row.discount);
    EXPECT_EQ(shownPriceText(plan), QString::fromUtf8(row.shownText));
}

// The two half-percent rows fix the rounding on both sides of zero: 5 / 1000 is 0.5 % and becomes
// 1, -5 / 1000 is -0.5 % and becomes -1.
INSTANTIATE_TEST_SUITE_P(
    Money, ShownPrices,
    ::testing::Values(
        ShownRow{"Discounted", R"({"rmb":10000,"rmb_display":12800})", 12800, true, 22, "¥128"},
        ShownRow{"SameAsPrice", R"({"rmb":4990,"rmb_display":"4990"})", 4990, false, 0, "¥49.9"},
        ShownRow{"NoRmbEntry", R"({"rmb_display":500})", std::nullopt, false, 0, "¥0"},
        ShownRow{"NoListPrice", R"({"rmb":1990})", std::nullopt, false, 0, "¥19.9"},
        ShownRow{"ListPriceNotANumber", R"({"rmb":1990,"rmb_display":"n/a"})", 0, true, 0, "¥0"},
        ShownRow{"ListBelowPrice", R"({"rmb":1500,"rmb_display":1000})", 1000, true, -50, "¥10"},
        ShownRow{"HalfPercentUp", R"({"rmb":995,"rmb_display":1000})", 1000, true, 1, "¥10"},
        ShownRow{"HalfPercentDown", R"({"rmb":1005,"rmb_display":1000})", 1000, true, -1, "¥10"}),
    [](const auto &info) { return std::string(info.param.name); });

struct RemainingRow {
    const char *name;
    qint64 percent;
    const char *text;
};

class RemainingPrices : public PinnedLocale, public ::testing::WithParamInterface<RemainingRow> {};

TEST_P(RemainingPrices, AreTenthsOfTheShownPrice)
{
    // The text is (100 - percent) / 10 with a trailing zero dropped: 22 leaves 78 and reads "7.8",
    // 20 leaves 80 and reads "8". A negative discount goes past ten, as -50 leaves 150 and reads
    // "15".
    EXPECT_EQ(remainingPriceText(GetParam().percent), QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Money, RemainingPrices,
                         ::testing::Values(RemainingRow{"TwentyTwo", 22, "7.8"},
                                           RemainingRow{"Fifteen", 15, "8.5"},
                                           RemainingRow{"Twenty", 20, "8"},
                                           RemainingRow{"None", 0, "10"},
                                           RemainingRow{"Negative", -50, "15"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct DaysRow {
    const char *name;
    qint64 cents;
    qint64 minutes;
    qint64 minutesShown;
    qint64 days;
    // Empty where the plan lasts no whole day: there is no day count to divide by, so no per-day
    // text is expected.
    std::optional<const char *> perDay;
    qint64 shownDays;
    qint64 bonus;
};

class PlanDays : public PinnedLocale, public ::testing::WithParamInterface<DaysRow> {};

// Days are whole days of 1440 minutes, so 1439 minutes count as none. The per-day price divides by
// the real days, not the shown ones: 2990 cents over 37 days are 80.8, thus "¥0.81", where 30 days
// would give "¥1". The bonus is the difference, 37 - 30 = 7.
TEST_P(PlanDays, GiveThePerDayPriceAndTheBonus)
{
    const auto &row = GetParam();
    const PlanPrice plan = planWith(Json{{"rmb", row.cents}}, row.minutes, row.minutesShown);
    EXPECT_EQ(planDays(plan), row.days);
    const std::optional<QString> perDay = unitPriceText(plan, planDays(plan));
    // The two optionals hold different types, so a text that is set has to be decoded from UTF-8
    // before it can be compared.
    if (row.perDay) {
        EXPECT_EQ(perDay, QString::fromUtf8(*row.perDay));
    } else {
        EXPECT_EQ(perDay, std::nullopt);
    }
    EXPECT_EQ(displayDays(plan), row.shownDays);
    EXPECT_EQ(bonusDays(plan), row.bonus);
}

INSTANTIATE_TEST_SUITE_P(
    Money, PlanDays,
    ::testing::Values(DaysRow{"ThirtyDaysForThirty", 3000, 43200, 43200, 30, "¥1", 30, 0},
                      DaysRow{"SevenDaysForTen", 1000, 10080, 10080, 7, "¥1.43", 7, 0},
                      // 13.5 cents a day: whole cents round up where 4.05 / 30 in floating
                      // point gives 0.13.
                      DaysRow{"HalfCentRoundsUp", 405, 43200, 43200, 30, "¥0.14", 30, 0},
                      DaysRow{"ThirtySevenWithThirtyShown", 2990, 53280, 43200, 37, "¥0.81", 30, 7},
                      DaysRow{"UnderADay", 500, 1439, 1439, 0, std::nullopt, 0, 0},
                      DaysRow{"NoTime", 500, 0, 0, 0, std::nullopt, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PinnedLocale, FormatPriceRoundsToCentsUnderRmb)
{
    const PlanPrice plan = planWith(Json{{"rmb", "1990"}});
    EXPECT_EQ(formatPrice(plan), QStringLiteral("¥19.9"));
    EXPECT_EQ(formatPriceCents(14), QStringLiteral("¥0.14"));
    EXPECT_EQ(formatPriceCents(500), QStringLiteral("¥5"));
    // A plan that was never filled from JSON still formats, as a price of zero.
    EXPECT_EQ(formatPrice(PlanPrice{}), QStringLiteral("¥0"));
}

struct RoundRow {
    const char *name;
    qint64 numerator;
    qint64 denominator;
    qint64 result;
};

class RoundedDivision : public ::testing::TestWithParam<RoundRow> {};

// Plain integer division cuts towards zero and would give 13 for 27 / 2. The result's sign comes
// from both operands, so 27 / -2 rounds to -14 just as -27 / 2 does.
TEST_P(RoundedDivision, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(divideRounded(GetParam().numerator, GetParam().denominator), GetParam().result);
}

// The largest value checks that rounding does not overflow on the way: a formula such as (2n + d)
// / (2d) would already fail when doubling the numerator.
INSTANTIATE_TEST_SUITE_P(Money, RoundedDivision,
                         ::testing::Values(RoundRow{"HalfUp", 27, 2, 14},
                                           RoundRow{"BelowHalf", 13, 3, 4},
                                           RoundRow{"NegativeHalf", -27, 2, -14},
                                           RoundRow{"NegativeDenominator", 27, -2, -14},
                                           RoundRow{"Exact", 30, 3, 10},
                                           RoundRow{"Largest", std::numeric_limits<qint64>::max(),
                                                    1, std::numeric_limits<qint64>::max()}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace planprice_test
