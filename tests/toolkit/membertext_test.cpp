/*
 * Runs small JSON values through the readers of one member, "m", in a table for text and another
 * for numbers. The text table puts each row to both readers: the optional one has to tell an
 * absent member from a present one, while the plain one turns absence into empty text. The number
 * table passes a fallback and expects it back for whatever is not a finite number.
 */
#include <cmath>
#include <optional>
#include <string>

#include <QString>

#include <gtest/gtest.h>

#include "toolkit/json/membertext.h"

using namespace corvalen::toolkit;

namespace {

using Json = nlohmann::ordered_json;

struct TextCase {
    const char *name;
    const char *object;
    // None covers a missing member, a null one, and a document that is no object; an empty string
    // still counts as text.
    std::optional<QString> text;
};

class MemberTextRule : public ::testing::TestWithParam<TextCase> {};

TEST_P(MemberTextRule, ReadsTheMemberAsText)
{
    const auto &c = GetParam();
    const Json object = Json::parse(c.object);
    EXPECT_EQ(memberTextIfAny(object, "m"), c.text);
    EXPECT_EQ(memberText(object, "m"), c.text.value_or(QString()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MemberTextRule,
    ::testing::Values(
        TextCase{"String", R"({"m": "caf\u00e9"})", QStringLiteral("café")},
        TextCase{"EmptyStringIsPresent", R"({"m": ""})", QString()},
        TextCase{"Integer", R"({"m": 42})", QStringLiteral("42")},
        TextCase{"Negative", R"({"m": -7})", QStringLiteral("-7")},
        TextCase{"Float", R"({"m": 1.5})", QStringLiteral("1.5")},
        TextCase{"Boolean", R"({"m": true})", QStringLiteral("true")},
        TextCase{"ArrayInJsonForm", R"({"m": [1, "a"]})", QStringLiteral("[1,\"a\"]")},
        TextCase{"ObjectInJsonForm", R"({"m": {"b": 2}})", QStringLiteral("{\"b\":2}")},
        TextCase{"Null", R"({"m": null})", std::nullopt},
        TextCase{"Missing", R"({"other": "x"})", std::nullopt},
        TextCase{"NotAnObject", R"(["m"])", std::nullopt},
        TextCase{"PlainString", R"("m")", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MemberText, EmptyStringIsTextNotNone)
{
    const auto text = memberTextIfAny(Json::parse(R"({"m": ""})"), "m");
    // Has to be an ASSERT: reading through an optional that holds nothing is undefined, so the
    // test must stop here if there is no text.
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->isEmpty());
}

struct NumberCase {
    const char *name;
    // A built value can carry infinity, which JSON text has no way to write.
    Json object;
    double number;
};

class MemberNumberRule : public ::testing::TestWithParam<NumberCase> {};

TEST_P(MemberNumberRule, ReadsNumbersOnly)
{
    const auto &c = GetParam();
    // No row stores -1, so getting it back means the fallback was used; the Zero row must give 0,
    // which keeps a stored zero apart from an absent number.
    EXPECT_DOUBLE_EQ(memberNumber(c.object, "m", -1), c.number);
}

INSTANTIATE_TEST_SUITE_P(Rows, MemberNumberRule,
                         ::testing::Values(NumberCase{"Integer", Json{{"m", 3}}, 3},
                                           NumberCase{"Float", Json{{"m", 2.25}}, 2.25},
                                           NumberCase{"Zero", Json{{"m", 0}}, 0},
                                           NumberCase{"DigitsInTextAreNoNumber", Json{{"m", "5"}},
                                                      -1},
                                           NumberCase{"Boolean", Json{{"m", true}}, -1},
                                           NumberCase{"Null", Json{{"m", nullptr}}, -1},
                                           NumberCase{"Missing", Json{{"x", 1}}, -1},
                                           NumberCase{"Infinite", Json{{"m", HUGE_VAL}}, -1},
                                           NumberCase{"NotAnObject", Json::array({1}), -1}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
