#include <string>

#include <gtest/gtest.h>

#include "toolkit/json/boundedjson.h"

using namespace corvalen::toolkit;

namespace {

std::string nestedArrays(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

struct DepthCase {
    const char *name;
    std::string text;
    bool parses;
    JsonRefusal refusal;
};

class BoundedJsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(BoundedJsonDepth, RefusesWithTheReason)
{
    const auto &c = GetParam();
    const auto ordered = parseBoundedJson(c.text);
    const auto plain = parseBoundedPlainJson(c.text);
    EXPECT_EQ(ordered.value.has_value(), c.parses);
    EXPECT_EQ(plain.value.has_value(), c.parses);
    if (!c.parses) {
        EXPECT_EQ(ordered.refusal, c.refusal);
        EXPECT_EQ(plain.refusal, c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedJsonDepth,
    ::testing::Values(
        DepthCase{"AtTheLimit", nestedArrays(64), true, JsonRefusal::Malformed},
        DepthCase{"OneTooDeep", nestedArrays(65), false, JsonRefusal::TooDeep},
        DepthCase{"VeryDeep", nestedArrays(200000), false, JsonRefusal::TooDeep},
        DepthCase{"DeepObjects", std::string(2000, '{'), false, JsonRefusal::TooDeep},
        // Brackets inside strings, escaped quotes included, do not count.
        DepthCase{"BracketsInStrings", "{\"a\":\"" + std::string(500, '[') + "\\\"" +
                                           std::string(500, '{') + "\"}",
                  true, JsonRefusal::Malformed},
        // An even run of backslashes leaves the closing quote unescaped.
        DepthCase{"EscapedBackslashEndsTheString", "[\"a\\\\\"," + nestedArrays(64) + "]", false,
                  JsonRefusal::TooDeep},
        DepthCase{"UnterminatedString", "[\"" + std::string(100, '['), false, JsonRefusal::Malformed},
        // Stray closers must not lend depth to what follows.
        DepthCase{"StrayClosers", std::string(100, ']') + nestedArrays(65), false,
                  JsonRefusal::TooDeep},
        DepthCase{"Malformed", "{\"a\":", false, JsonRefusal::Malformed},
        DepthCase{"Empty", "", false, JsonRefusal::Malformed}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoundedJson, KeepsMemberOrder)
{
    const auto parsed = parseBoundedJson(R"({"b":1,"a":2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value->dump(), R"({"b":1,"a":2})");
}

TEST(BoundedJson, ALowerLimitApplies)
{
    EXPECT_TRUE(parseBoundedJson(R"({"a":[1]})", 2));
    EXPECT_EQ(parseBoundedJson(R"({"a":[[1]]})", 2).refusal, JsonRefusal::TooDeep);
}

} // namespace
