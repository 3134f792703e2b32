/*
 * Checks the bounded JSON reader from four sides: which texts it refuses and why, whether accepted
 * texts read as nlohmann reads them, how parse time grows, and what it logs. Generators build
 * texts that sit exactly on a limit or one step past it, and parameterized suites run them through
 * both the order-keeping and the plain parser, which must agree. The log tests swap Qt's
 * process-wide message handler for one that fills a shared list, so they clear the list first and
 * restore the handler before checking.
 */
#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "tests/support/buildspeed.h"
#include "toolkit/json/boundedjson.h"

using namespace corvalen::toolkit;

namespace {

// nestedArrays(2) is "[[]]": well-formed at any depth, so only the depth limit can refuse it.
std::string nestedArrays(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

struct DepthCase {
    const char *name;
    std::string text;
    bool parses;
    // Compared only when `parses` is false; in passing cases the value is a filler.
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

// Depth counts open brackets outside strings, with 64 allowed. EscapedBackslashEndsTheString has
// one outer array around 64, which makes 65; a scanner that took the quote for escaped would miss
// them. In StrayClosers, a count that fell to -100 would only climb back to -35 over the 65
// openers and let them through. DeepObjects is malformed as well, but its depth is the reason
// given.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedJsonDepth,
    ::testing::Values(
        DepthCase{"AtTheLimit", nestedArrays(64), true, JsonRefusal::Malformed},
        DepthCase{"OneTooDeep", nestedArrays(65), false, JsonRefusal::TooDeep},
        DepthCase{"VeryDeep", nestedArrays(200000), false, JsonRefusal::TooDeep},
        DepthCase{"DeepObjects", std::string(2000, '{'), false, JsonRefusal::TooDeep},
        // Brackets inside strings, escaped quotes included, do not count.
        DepthCase{"BracketsInStrings",
                  "{\"a\":\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"}",
                  true, JsonRefusal::Malformed},
        // An even run of backslashes leaves the closing quote unescaped.
        DepthCase{"EscapedBackslashEndsTheString", "[\"a\\\\\"," + nestedArrays(64) + "]", false,
                  JsonRefusal::TooDeep},
        DepthCase{"UnterminatedString", "[\"" + std::string(100, '['), false,
                  JsonRefusal::Malformed},
        // Stray closers must not lend depth to what follows.
        DepthCase{"StrayClosers", std::string(100, ']') + nestedArrays(65), false,
                  JsonRefusal::TooDeep},
        DepthCase{"Malformed", "{\"a\":", false, JsonRefusal::Malformed},
        DepthCase{"Empty", "", false, JsonRefusal::Malformed}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoundedJson, KeepsMemberOrder)
{
    // The names are out of alphabetical order on purpose: a parser that sorts members would give
    // "a" first.
    const auto parsed = parseBoundedJson(R"({"b":1,"a":2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value->dump(), R"({"b":1,"a":2})");
}

TEST(BoundedJson, ALowerLimitApplies)
{
    // The object and its array make two levels; the extra array in the next text makes three.
    EXPECT_TRUE(parseBoundedJson(R"({"a":[1]})", 2));
    EXPECT_EQ(parseBoundedJson(R"({"a":[[1]]})", 2).refusal, JsonRefusal::TooDeep);
}

// objectOf(2) is {"k0":0,"k1":1}. The names differ, so the number of members in the text is also
// the number in the parsed object.
std::string objectOf(std::size_t members)
{
    std::string text = "{";
    for (std::size_t i = 0; i < members; ++i) {
        if (i)
            text += ',';
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

// arrayOf(3) is [0,0,0].
std::string arrayOf(std::size_t elements)
{
    std::string text = "[";
    for (std::size_t i = 0; i < elements; ++i)
        text += i ? ",0" : "0";
    return text + "]";
}

struct LimitCase {
    const char *name;
    std::string text;
    bool parses;
    // As in DepthCase, a filler where the text parses.
    JsonRefusal refusal;
};

class BoundedJsonLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BoundedJsonLimits, CountsPastTheLimitsAreRefusedWithTheReason)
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

// Three lists of numbers in one: their numbers, the three lists and the one around them.
std::string manyValues(std::size_t a, std::size_t b, std::size_t c)
{
    // manyValues(1, 1, 1) is [[0],[0],[0]], which counts as seven values: three numbers and four
    // arrays.
    return "[" + arrayOf(a) + "," + arrayOf(b) + "," + arrayOf(c) + "]";
}

// Each limit is met exactly and then passed by one. Three lists of 33,332 numbers give 99,996, and
// the four arrays bring that to 100,000; one more number is too many, while each list stays under
// the 50,000 elements an array may have. The long strings count their two quotes: 16,777,214
// letters make exactly 16 MiB.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedJsonLimits,
    ::testing::Values(
        LimitCase{"TenThousandMembers", objectOf(10000), true, JsonRefusal::Malformed},
        LimitCase{"OneMemberTooMany", objectOf(10001), false, JsonRefusal::TooManyMembers},
        LimitCase{"EightyThousandMembers", objectOf(80000), false, JsonRefusal::TooManyMembers},
        // Members are counted per object: many small ones are fine.
        LimitCase{"ManySmallObjects", "[" + objectOf(5000) + "," + objectOf(5000) + "]", true,
                  JsonRefusal::Malformed},
        LimitCase{"FiftyThousandElements", arrayOf(50000), true, JsonRefusal::Malformed},
        LimitCase{"OneElementTooMany", arrayOf(50001), false, JsonRefusal::TooManyElements},
        LimitCase{"AHundredThousandValues", manyValues(33332, 33332, 33332), true,
                  JsonRefusal::Malformed},
        LimitCase{"OneValueTooMany", manyValues(33332, 33332, 33333), false,
                  JsonRefusal::TooManyValues},
        LimitCase{"SixteenMegabytes", "\"" + std::string(16 * 1024 * 1024 - 2, 'a') + "\"", true,
                  JsonRefusal::Malformed},
        LimitCase{"OneByteTooLarge", "\"" + std::string(16 * 1024 * 1024 - 1, 'a') + "\"", false,
                  JsonRefusal::TooLarge}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BoundedJson, TheRefusalSaysWhichLimit)
{
    EXPECT_EQ(describeJsonRefusal(JsonRefusal::TooManyMembers),
              "an object in it has more than 10000 members");
    EXPECT_EQ(describeJsonRefusal(JsonRefusal::TooDeep), "it nests deeper than 64 levels");
}

// The same value, member order and all, as nlohmann's own parse gives: repeated names keep
// their first place and take their last value, also past the size where names are indexed.
TEST(BoundedJson, ReadsAsNlohmannDoes)
{
    // The 200 members share 70 names, so most names come three times: "m0" is given 0, 70 and 140
    // and must end as 140, still in first place.
    std::string big = "{";
    for (int i = 0; i < 200; ++i)
        big += "\"m" + std::to_string(i % 70) + "\":" + std::to_string(i) + ",";
    // Adds nesting, escapes with a surrogate pair, and numbers of different kinds. The three
    // closing braces end "a", "nested" and the whole object.
    big += "\"nested\":{\"z\":[1,2.5,-3,1e300,\"\\u00e9\\ud83d\\ude00\",true,false,null,{}],\"a\":{"
           "}}}";
    // The first text must read as {"b":3,"a":2} in order and as {"a":2,"b":3} in the plain form.
    // The two long integers are the largest unsigned and the smallest signed 64-bit values, which
    // a detour through double would not keep apart from their neighbours.
    const std::string texts[] = {
        R"({"b":1,"a":2,"b":3})",
        R"([1,{"x":[{"y":null}]},"s"])",
        R"("just a text")",
        "18446744073709551615",
        "-9223372036854775808",
        "0.1",
        big,
    };
    for (const std::string &text : texts) {
        const auto parsed = parseBoundedJson(text);
        ASSERT_TRUE(parsed) << text;
        // Comparing the dumps also compares member order and how numbers are written.
        EXPECT_EQ(parsed.value->dump(), nlohmann::ordered_json::parse(text).dump()) << text;
        const auto plain = parseBoundedPlainJson(text);
        ASSERT_TRUE(plain) << text;
        EXPECT_EQ(plain.value->dump(), nlohmann::json::parse(text).dump()) << text;
    }
}

TEST(BoundedJson, RefusesWhatNlohmannRefuses)
{
    // In turn: a trailing comma, a missing comma, a missing colon, a number beyond the range of
    // double, a byte that is not UTF-8, text after the value, a cut-off literal and a cut-off
    // object.
    for (const char *text :
         {"{\"a\":1,}", "[1 2]", "{\"a\" 1}", "1e999", "\"\xff\"", "[1] x", "nul", "{\"a\":"}) {
        EXPECT_FALSE(parseBoundedJson(text)) << text;
        EXPECT_FALSE(parseBoundedPlainJson(text)) << text;
    }
}

// nlohmann's own lexer stops at a NUL byte as at the end of the input: what follows it
// would go unread, and a damaged file would pass for a good one.
TEST(BoundedJson, ANulByteAnywhereIsMalformed)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length; a plain literal turned into a string_view would end at
    // its first NUL and test nothing.
    for (const std::string_view text :
         {"[]\0garbage"sv, "{\"a\":1}\0"sv, "[\"a\0b\"]"sv, "\0"sv, "[1,\0 2]"sv}) {
        const auto parsed = parseBoundedJson(text);
        // The message is evaluated only when the check fails, and then there is a value to dump.
        EXPECT_FALSE(parsed) << parsed.value->dump();
        EXPECT_EQ(parsed.refusal, JsonRefusal::Malformed);
        EXPECT_FALSE(parseBoundedPlainJson(text));
    }
}

// Counts only the calling thread's processor time, so a difference of two calls is meaningful only
// when both are made on the thread that does the work.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// ordered_json's own parse searches the members before each new one: four times the
// members took sixteen times as long (80,000 took seconds). Linear is four times. The
// parse's own processor time is measured, which other work on the machine leaves alone
// (the wall clock would count the time this thread waits for a core); the best of five
// runs each, taken in turns, keeps the rest of the machine from deciding.
TEST(BoundedJson, ParseTimeGrowsInProportionToTheMembers)
{
    JsonLimits unlimited;
    // The default of 10,000 members would refuse both texts; the size and depth limits stay as
    // they are.
    unlimited.maxMembers = unlimited.maxValues = 1'000'000;
    const std::string small = objectOf(20000);
    const std::string large = objectOf(80000);
    const auto seconds = [&unlimited](const std::string &text) {
        const double start = threadCpuSeconds();
        // The parsed value is a temporary that dies with this statement, so the time covers
        // freeing it too.
        EXPECT_TRUE(parseBoundedJson(text, unlimited));
        return threadCpuSeconds() - start;
    };
    // Above any real run, so the first measurement replaces it.
    double smallTime = 1e9;
    double largeTime = 1e9;
    for (int run = 0; run < 5; ++run) {
        smallTime = std::min(smallTime, seconds(small));
        largeTime = std::min(largeTime, seconds(large));
    }
    std::printf("20,000 members: %.1f ms, 80,000 members: %.1f ms\n", smallTime * 1000,
                largeTime * 1000);
    // Linear growth gives a ratio near 4 and quadratic growth one near 16; 10 lies between them
    // and leaves room for noise.
    EXPECT_LT(largeTime, 10 * smallTime);
    // An absolute bound besides the ratio, which alone would pass a parser that is slow at both
    // sizes. The factor widens it for slower builds.
    EXPECT_LT(largeTime, 1.0 * corvalen::testing::kBuildSlowdown);
    const auto parsed = parseBoundedJson(large, unlimited);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed.value->size(), 80000u);
    EXPECT_EQ(parsed.value->begin().key(), "k0");
    EXPECT_EQ((*parsed.value)["k79999"], 79999);
}

TEST(BoundedJson, AnAppendedMemberGoesLastWithoutASearch)
{
    nlohmann::ordered_json object;
    // `object` starts as null, and the first append makes it an object.
    appendMember(object, "b", 1);
    appendMember(object, "a", 2);
    EXPECT_EQ(object.dump(), R"({"b":1,"a":2})");
    EXPECT_EQ(object["a"], 2);
}

// A node list as the app stores it: 20,000 records of nine values each, 2.7 MB. Past the
// counts an outside reply may have, it is still what the app itself wrote.
std::string storedNodes(std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ',';
        // The index goes into the id, the name and the host, so a record read back can be told
        // from its neighbours.
        text +=
            R"({"id":)" + std::to_string(i) + R"(,"name":"Node )" + std::to_string(i) +
            R"(","region":"de","host":"n)" + std::to_string(i) +
            R"(.example.net","port":443,"load":12,"online":true,"vip":false,"weight":1.5,"tag":"standard-tier"})";
    }
    return text + "]";
}

TEST(StoredJsonLimits, WhatTheAppWroteReadsBackAndOnlyTheSizeBoundsIt)
{
    const std::string nodes = storedNodes(20000);
    ASSERT_GT(nodes.size(), 2'000'000u);
    const auto outside = parseBoundedJson(nodes);
    ASSERT_FALSE(outside) << "the counts of an outside reply are passed";
    // 20,000 elements are within the limit for one array and each record is small; it is the
    // total, more than 200,000 values against 100,000, that is refused.
    EXPECT_EQ(outside.refusal, JsonRefusal::TooManyValues);

    const auto stored = parseBoundedJson(nodes, storedJsonLimits());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored.value->size(), 20000u);
    EXPECT_EQ((*stored.value)[19999]["host"], "n19999.example.net");
    EXPECT_TRUE(parseBoundedPlainJson(nodes, storedJsonLimits()));

    // The size still bounds it, and the depth.
    const auto large = parseBoundedJson(nodes, storedJsonLimits(nodes.size() - 1));
    // The limit was one byte less than the text, so even the smallest excess is refused.
    ASSERT_FALSE(large);
    EXPECT_EQ(large.refusal, JsonRefusal::TooLarge);
    EXPECT_EQ(parseBoundedJson(nestedArrays(kMaxJsonDepth + 1), storedJsonLimits()).refusal,
              JsonRefusal::TooDeep);
}

// What the bounded reader logged under its category while a test ran.
QStringList &jsonLog()
{
    // Qt takes a plain function as message handler, which cannot capture a local, so the lines go
    // to this static list. It keeps its content from test to test.
    static QStringList log;
    return log;
}

// Drops messages of other categories instead of passing them on, so while it is installed they
// appear nowhere. The category may be null and is checked before it is compared.
void keepJsonLog(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QLatin1String(context.category) == QLatin1String("corvalen.json"))
        jsonLog().append(message);
}

struct LoggedCase {
    const char *name;
    std::string text;
    JsonLimits limits;
    // A part of the expected log line, not the whole of it.
    const char *reason;
};

class BoundedJsonRefusalLog : public ::testing::TestWithParam<LoggedCase> {};

TEST_P(BoundedJsonRefusalLog, SaysWhyAndHowLarge)
{
    const auto &c = GetParam();
    jsonLog().clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepJsonLog);
    EXPECT_FALSE(parseBoundedJson(c.text, c.limits));
    EXPECT_FALSE(parseBoundedPlainJson(c.text, c.limits));
    // Restored before the ASSERT below, which leaves the function on failure and would otherwise
    // leave this handler in place for later tests.
    qInstallMessageHandler(previous);
    // One line from each of the two parsers.
    ASSERT_EQ(jsonLog().size(), 2) << jsonLog().join(QLatin1Char('\n')).toStdString();
    for (const QString &line : jsonLog()) {
        EXPECT_TRUE(line.contains(QString::fromLatin1(c.reason))) << line.toStdString();
        // The size logged is that of the whole text, wherever the reader stopped.
        EXPECT_TRUE(line.contains(QStringLiteral("%1 bytes").arg(c.text.size())))
            << line.toStdString();
    }
}

JsonLimits fewValues()
{
    JsonLimits limits;
    // The array counts as a value itself, so arrayOf(3) has four and goes one over.
    limits.maxValues = 3;
    return limits;
}

// Expected texts spell out the default numbers while the inputs are built from the constants, so a
// changed constant shows up here. TooManyValues and TooLarge pass limits of their own and expect
// those in the message: arrayOf(10) is 21 bytes against the 8 allowed.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BoundedJsonRefusalLog,
    ::testing::Values(
        LoggedCase{"Malformed", R"({"a":)", {}, "not well-formed"},
        LoggedCase{"TooDeep", nestedArrays(kMaxJsonDepth + 1), {}, "deeper than 64 levels"},
        LoggedCase{"TooManyMembers", objectOf(kMaxJsonMembers + 1), {}, "more than 10000 members"},
        LoggedCase{"TooManyValues", arrayOf(3), fewValues(), "more than 3 values"},
        LoggedCase{"TooLarge", arrayOf(10), storedJsonLimits(8), "larger than 8 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

// A plain test beside the parameterized suite of the same name; that one runs under the prefix
// "Refusals/", so the two do not clash.
TEST(BoundedJsonRefusalLog, NothingIsLoggedForWhatIsRead)
{
    // Lines kept by an earlier test would otherwise fail the check for an empty log.
    jsonLog().clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepJsonLog);
    EXPECT_TRUE(parseBoundedJson(objectOf(10)));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(jsonLog().isEmpty());
}

} // namespace
