/*
 * Checks how JSON objects become access, plan and node records, and how those records turn back
 * into JSON and text. Most cases are table rows that pair a JSON text with a function that edits a
 * default record into the expected one. The test parses the text, runs the reader and compares
 * whole records, so a field that the row's function leaves alone must keep its default. The rows
 * also fix the order in which fields are read, because some bad values end the reading and leave
 * the later fields untouched. Language is shared state and must be set before an access is read,
 * since its name is resolved then.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/foundation/buildvalues.h"
#include "app/foundation/records.h"
#include "tests/app/foundation/records_testing.h"

using namespace corvalen::app;
using corvalen::testing::json;
using corvalen::testing::rowName;
using corvalen::testing::ScopedTimeZone;
using corvalen::testing::text;
using corvalen::testing::utcTime;
using Json = nlohmann::ordered_json;

namespace {

// The ordered JSON type keeps keys in insertion order, so the result shows the order in which the
// writer added them.
std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// A base that sets the language and time zone. It is listed before the gtest base, so both are in
// place before the test is built.
class LanguageTest {
protected:
    LanguageTest() { setCurrentLanguage(QStringLiteral("en")); }
    ~LanguageTest() { resetBuildValuesForTesting(); }
    // In this POSIX form a minus sign means east of UTC, so this is UTC+5:30. A zoneless 10:00
    // taken as local time would be 04:30 UTC, and the comparisons with utcTime would fail.
    ScopedTimeZone m_zone{"IST-5:30"};
};

// ---- accesses ----------------------------------------------------------------------

struct AccessRow {
    const char *name;
    // JSON text, parsed by the test before the reader sees it.
    const char *object;
    std::function<void(AccessRecord &)> expect; // applied to the defaults
};

// gtest finds this by argument type and prints the row's name when a test fails, instead of its
// raw bytes.
void PrintTo(const AccessRow &row, std::ostream *os)
{
    *os << row.name;
}

class AccessReaderTest : public LanguageTest, public ::testing::TestWithParam<AccessRow> {};

// The payment amount is read in a block of its own. A bad value among the other fields skips the
// rest of those fields, but the amount is still read.
TEST_P(AccessReaderTest, ReadsTwoGuardedBlocks)
{
    const AccessRow &row = GetParam();
    AccessRecord expected;
    row.expect(expected);
    EXPECT_EQ(accessFromJson(json(row.object)), expected);
}

// Numbers come both as numbers and as text, and `name` and `payamount` are strings that hold JSON
// themselves. Several input keys differ from the field names, such as `payno` for payNum.
const char *const kFullAccess =
    R"({"app": "corvalen", "oid": "o1", "pid": 3, "type": "vip", "state": "ENABLE",
    "payno": "P-9", "paytime": "2024-02-01 10:00:00", "time": "43200.9", "end": "2024-03-01 10:00:00",
    "flow": -3.7, "link": "2e1", "name": "{\"en\": \"Month\", \"cn\": \"月\"}",
    "payamount": "{\"rmb\": 1990, \"cur\": \"CNY\"}"})";

// Fractions are cut towards zero, so "43200.9" gives 43200 and -3.7 gives -3. The text "2e1" is
// read as 20, and the state is put in lower case.
void fullAccess(AccessRecord &a)
{
    a.app = text("corvalen");
    a.oid = text("o1");
    a.pid = text("3");
    a.type = text("vip");
    a.state = text("enable");
    a.payNum = text("P-9");
    a.payTime = utcTime("2024-02-01 10:00:00.000");
    a.time = 43200;
    a.end = utcTime("2024-03-01 10:00:00.000");
    a.flow = -3;
    a.link = 20;
    // The "en" entry, since the fixture sets the language to English.
    a.name = text("Month");
    a.payAmount = json(R"({"rmb": 1990, "cur": "CNY"})");
    // Taken out of the parsed payment amount, not from a key of the object itself.
    a.rmb = 1990;
}

// Time, flow and link treat bad input in two ways. Text that is no number, a boolean or null
// counts as zero and reading goes on, while an infinite or NaN time ends the block. A value that
// is not an object leaves even the default type in place, but null is read like an object without
// keys, so its type becomes absent.
INSTANTIATE_TEST_SUITE_P(
    Records, AccessReaderTest,
    ::testing::Values(
        AccessRow{"Full", kFullAccess, fullAccess},
        AccessRow{"MissingTypeIsAbsent", R"({"oid": "o1"})",
                  [](AccessRecord &a) {
                      a.oid = text("o1");
                      // The default record has a type, so a missing key must clear it actively.
                      a.type = std::nullopt;
                  }},
        AccessRow{"PlainName", R"({"name": "Month pass"})",
                  [](AccessRecord &a) {
                      a.type = std::nullopt;
                      a.name = text("Month pass");
                  }},
        AccessRow{"PayAmountNotJson",
                  R"({"oid": "o1", "type": "vip", "link": 2, "payamount": "rmb=1990"})",
                  [](AccessRecord &a) {
                      // The text cannot be parsed, so the amount stays unset, and the other fields
                      // keep what was read.
                      a.oid = text("o1");
                      a.type = text("vip");
                      a.link = 2;
                  }},
        AccessRow{"PayAmountObjectStops", R"({"oid": "o1", "payamount": {"rmb": 1990}})",
                  [](AccessRecord &a) {
                      // The amount must arrive as text. An object in its place is not accepted,
                      // even though it holds a usable rmb.
                      a.oid = text("o1");
                      a.type = std::nullopt;
                  }},
        AccessRow{"PayAmountJsonNotAnObject", R"({"payamount": "[1990]"})",
                  [](AccessRecord &a) { a.type = std::nullopt; }},
        AccessRow{"PayAmountRmbInfinite", R"({"payamount": "{\"rmb\": \"Infinity\"}"})",
                  [](AccessRecord &a) {
                      a.type = std::nullopt;
                      // The parsed amount is stored before rmb is converted, so it stays although
                      // rmb itself cannot be used.
                      a.payAmount = json(R"({"rmb": "Infinity"})");
                  }},
        AccessRow{"PayAmountWithoutRmb", R"({"payamount": "{}"})",
                  [](AccessRecord &a) {
                      a.type = std::nullopt;
                      // An empty object is still an object, so the amount is set while rmb keeps
                      // its default.
                      a.payAmount = Json::object();
                  }},
        AccessRow{"TimeInfiniteStopsTheFirstBlockOnly",
                  R"({"oid": "o1", "state": "Paying", "time": "1e400", "flow": 5, "name": "N",
                      "payamount": "{\"rmb\": 10}"})",
                  [](AccessRecord &a) {
                      // 1e400 is beyond the range of a double and becomes infinite. The fields
                      // before time are kept, flow and name are skipped, and the second block
                      // still reads the amount.
                      a.oid = text("o1");
                      a.type = std::nullopt;
                      a.state = text("paying");
                      a.payAmount = json(R"({"rmb": 10})");
                      a.rmb = 10;
                  }},
        AccessRow{"TimeNaNStops", R"({"time": "NaN", "link": 4})",
                  [](AccessRecord &a) { a.type = std::nullopt; }},
        AccessRow{
            "NameObjectStops",
            R"({"oid": "o1", "link": 4, "name": {"en": "Month"}, "payamount": "{\"rmb\": 1}"})",
            [](AccessRecord &a) {
                a.oid = text("o1");
                a.type = std::nullopt;
                // Link comes before name, so it is already stored when the object in place of the
                // name ends the block.
                a.link = 4;
                a.payAmount = json(R"({"rmb": 1})");
                a.rmb = 1;
            }},
        AccessRow{"NameBadJsonLeavesItEmpty",
                  R"({"link": 4, "name": "{en: Month", "payamount": "{\"rmb\": 1}"})",
                  [](AccessRecord &a) {
                      // A name that starts with a brace is parsed as JSON. When that fails the
                      // name stays at its default, and the raw text is not shown instead.
                      a.type = std::nullopt;
                      a.link = 4;
                      a.payAmount = json(R"({"rmb": 1})");
                      a.rmb = 1;
                  }},
        AccessRow{"NumbersNotNumbersAreZero", R"({"time": "long", "flow": true, "link": null})",
                  [](AccessRecord &a) { a.type = std::nullopt; }},
        AccessRow{"EndInThePast", R"({"end": "2001-01-01 00:00:00"})",
                  [](AccessRecord &a) {
                      // A past end is kept as it is and not dropped.
                      a.type = std::nullopt;
                      a.end = utcTime("2001-01-01 00:00:00.000");
                  }},
        AccessRow{"NotAnObject", R"("o1")", [](AccessRecord &) {}},
        AccessRow{"Null", "null", [](AccessRecord &a) { a.type = std::nullopt; }}),
    rowName<AccessRow>);

// This zone is four or five hours behind UTC. A local reading in winter would give 3600 + 5 * 3600
// = 21600 seconds.
TEST(AccessRecordTest, SecondsLeftUntilAZonelessEnd)
{
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(3600);
    const Json object = {
        {"end", end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()}};
    const AccessRecord access = accessFromJson(object);
    ASSERT_TRUE(access.end.has_value());
    // The text is read as UTC, but the stored value is expressed in local time. Both name the same
    // instant.
    EXPECT_EQ(access.end->timeSpec(), Qt::LocalTime);
    // Read as UTC: an hour, less the time the test took. Read as local it would be off by hours.
    EXPECT_LE(access.secondsLeft, 3600);
    // Allows a minute for a slow run and for the fraction of a second that the text form drops.
    EXPECT_GE(access.secondsLeft, 3540);
}

TEST(AccessRecordTest, JsonAndTextForms)
{
    ScopedTimeZone zone("IST-5:30");
    const AccessRecord access = accessFromJson(json(kFullAccess));
    const Json object = accessToJson(access);
    // The output uses the field names, so `payno` and `paytime` come out as payNum and payTime.
    // secondsLeft is not written.
    EXPECT_EQ(keysOf(object), (std::vector<std::string>{"app", "oid", "pid", "name", "type",
                                                        "state", "payNum", "payTime", "payAmount",
                                                        "rmb", "time", "end", "flow", "link"}));
    // The input had no zone. The output adds milliseconds and a Z, so it can no longer be taken
    // for local time.
    EXPECT_EQ(object["payTime"], Json("2024-02-01 10:00:00.000Z"));
    EXPECT_EQ(object["payAmount"], json(R"({"rmb": 1990, "cur": "CNY"})"));
    EXPECT_EQ(object["time"], Json(43200));
    // An unset time is written as null and its key is kept.
    EXPECT_TRUE(accessToJson(AccessRecord{})["end"].is_null());
    // The text form is a fixed word followed by the same JSON on one line.
    EXPECT_EQ(accessText(access), QStringLiteral("Order ") + QString::fromStdString(object.dump()));
}

// ---- localised names ---------------------------------------------------------------

struct NameRow {
    const char *name;
    const char *language;
    const char *value; // JSON of the "name" member
    const char *shown;
};

void PrintTo(const NameRow &row, std::ostream *os)
{
    *os << row.name;
}

class LocalizedNameTest : public ::testing::TestWithParam<NameRow> {
protected:
    // The language outlives a single test, so it is put back here.
    ~LocalizedNameTest() override { resetBuildValuesForTesting(); }
};

// An access resolves its name while it is read, but a plan keeps the raw text and resolves it only
// in localizedPlanName. Both ways must give the same result.
TEST_P(LocalizedNameTest, PlansAndAccessesShowTheSameName)
{
    const NameRow &row = GetParam();
    setCurrentLanguage(QString::fromLatin1(row.language));
    Json object = Json::object();
    // The value is itself JSON, so a translated name is a JSON string with an object inside its
    // text.
    object["name"] = json(row.value);
    EXPECT_EQ(accessFromJson(object).name, QString::fromUtf8(row.shown));
    EXPECT_EQ(localizedPlanName(planFromJson(object)), QString::fromUtf8(row.shown));
}

// The current language is tried first, then "cn". A null entry counts as missing, and a number is
// shown as text. Only a name whose very first character is a brace is parsed, so one with a space
// in front is shown unchanged. If neither entry exists, as with "ja" and only an "en" entry, the
// name is empty.
INSTANTIATE_TEST_SUITE_P(
    Records, LocalizedNameTest,
    ::testing::Values(
        NameRow{"OwnLanguage", "en", R"("{\"en\": \"Month\", \"cn\": \"月卡\"}")", "Month"},
        NameRow{"ChineseFallback", "ja", R"("{\"en\": \"Month\", \"cn\": \"月卡\"}")", "月卡"},
        NameRow{"SecondLanguage", "zh_hans", R"("{\"zh_hans\": \"包月\", \"cn\": \"月卡\"}")",
                "包月"},
        NameRow{"NoEntry", "ja", R"("{\"en\": \"Month\"}")", ""},
        NameRow{"NullEntryFallsBack", "en", R"("{\"en\": null, \"cn\": \"月卡\"}")", "月卡"},
        NameRow{"NumberEntry", "en", R"("{\"en\": 30}")", "30"},
        NameRow{"PlainName", "en", R"("Month pass")", "Month pass"},
        NameRow{"BraceLater", "en", R"(" {\"en\": \"x\"}")", R"( {"en": "x"})"},
        NameRow{"NumberName", "en", "12", "12"}, NameRow{"EmptyName", "en", R"("")", ""},
        NameRow{"NotJson", "en", R"("{Month")", ""}),
    rowName<NameRow>);

// ---- plans -------------------------------------------------------------------------

struct PlanRow {
    const char *name;
    const char *object;
    std::function<void(PlanPrice &)> expect;
};

void PrintTo(const PlanRow &row, std::ostream *os)
{
    *os << row.name;
}

class PlanReaderTest : public ::testing::TestWithParam<PlanRow> {};

// A plan is read as one sequence, unlike an access: a value that stops the reader leaves all later
// fields at their defaults, while the earlier ones stay.
TEST_P(PlanReaderTest, ReadsInOrder)
{
    const PlanRow &row = GetParam();
    PlanPrice expected;
    row.expect(expected);
    EXPECT_EQ(planFromJson(json(row.object)), expected);
}

// The price is a string holding JSON, and its switches come in several spellings to show which of
// them count as on.
const char *const kFullPlan =
    R"({"id": 11, "pid": "p1", "type": "vip", "method": "point", "weight": "5.5",
    "price": "{\"rmb\": 1990, \"rmb_display\": \"2990\", \"time_display\": 43200, \"popular\": \"1\", \"recommended\": \"on\", \"show_unit_price\": true, \"show_discount_rate\": \"yes\"}",
    "time": 50000.5, "flow": "1e3", "link": 3, "name": "{\"en\": \"Month\"}"})";

void fullPlan(PlanPrice &p)
{
    p.id = text("11");
    p.pid = text("p1");
    p.type = text("vip");
    p.method = text("point");
    p.weight = 5.5;
    p.price = json(R"({"rmb": 1990, "rmb_display": "2990", "time_display": 43200, "popular": "1",
                       "recommended": "on", "show_unit_price": true, "show_discount_rate": "yes"})");
    p.rmb = 1990;
    // Display values given as text are converted to numbers as well.
    p.rmb_display = 2990;
    p.time_display = 43200;
    p.popular = true;
    p.recommended = true;
    // show_discount_rate is not set here, because "yes" does not count as on.
    p.show_unit_price = true;
    p.time = 50000;
    // The time beyond the displayed time: 50000 - 43200 = 6800.
    p.bonusTime = 6800;
    p.flow = 1000;
    p.link = 3;
    // Kept as raw JSON text and not resolved to a language.
    p.name = text(R"({"en": "Month"})");
}

// What a read that reaches the end does to a record without these keys. Cases that stop early
// clear only the texts they got to, which is why they don't call this.
void missingTexts(PlanPrice &p)
{
    p.type = std::nullopt;
    p.method = std::nullopt;
    p.name = std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Records, PlanReaderTest,
    ::testing::Values(
        PlanRow{"Full", kFullPlan, fullPlan}, PlanRow{"EmptyObject", "{}", missingTexts},
        PlanRow{"UpperCaseId", R"({"ID": "X1"})",
                [](PlanPrice &p) {
                    missingTexts(p);
                    // The upper-case key is used when there is no lower-case one.
                    p.id = text("X1");
                }},
        PlanRow{"LowerCaseIdFirst", R"({"ID": "X1", "id": "x2"})",
                [](PlanPrice &p) {
                    missingTexts(p);
                    // The lower-case key wins although the other one comes first in the object.
                    p.id = text("x2");
                }},
        PlanRow{"WeightNotANumber", R"({"weight": "heavy"})", missingTexts},
        PlanRow{"WeightNaN", R"({"weight": "NaN"})", missingTexts},
        PlanRow{"NoBonusWhenTimesMatch", R"({"time": 43200, "price": "{\"time_display\": 43200}"})",
                [](PlanPrice &p) {
                    // With equal times there is nothing left over, so bonusTime keeps its default.
                    missingTexts(p);
                    p.time = 43200;
                    p.time_display = 43200;
                    p.price = json(R"({"time_display": 43200})");
                }},
        PlanRow{"SwitchTextTrue",
                R"({"price": "{\"popular\": \"TRUE\", \"show_discount_rate\": \"true\"}"})",
                [](PlanPrice &p) {
                    missingTexts(p);
                    p.price = json(R"({"popular": "TRUE", "show_discount_rate": "true"})");
                    // The case of the text does not matter: "TRUE" and "true" both turn a switch
                    // on.
                    p.popular = true;
                    p.show_discount_rate = true;
                }},
        PlanRow{"OtherSwitchTextsAreOff",
                R"({"price": "{\"popular\": \"yes\", \"recommended\": 2}"})",
                [](PlanPrice &p) {
                    missingTexts(p);
                    // Neither "yes" nor the number 2 turns a switch on, but the price object keeps
                    // them as they came.
                    p.price = json(R"({"popular": "yes", "recommended": 2})");
                }},
        PlanRow{"PriceObjectStops",
                R"({"id": "a", "type": "vip", "weight": 3, "price": {"rmb": 1}, "time": 5})",
                [](PlanPrice &p) {
                    // Id, type, method and weight are handled before the price, which must be text
                    // and ends the reading here. The name is never reached and keeps its default
                    // instead of becoming absent.
                    p.id = text("a");
                    p.type = text("vip");
                    p.method = std::nullopt;
                    p.weight = 3.0;
                }},
        PlanRow{"PriceNotJsonStops", R"({"method": "cash", "price": "1990", "time": 5})",
                [](PlanPrice &p) {
                    // The text 1990 parses as a JSON number, but only an object is accepted as a
                    // price.
                    p.type = std::nullopt;
                    p.method = text("cash");
                }},
        PlanRow{"TimeInfiniteStops", R"({"price": "{\"rmb\": 5}", "time": "-Infinity", "link": 2})",
                [](PlanPrice &p) {
                    // Price and rmb are stored before time is checked. The infinite time then ends
                    // the reading, so link is not read.
                    p.type = std::nullopt;
                    p.method = std::nullopt;
                    p.price = json(R"({"rmb": 5})");
                    p.rmb = 5;
                }},
        PlanRow{"NameObjectStops", R"({"link": 2, "name": {"en": "Month"}})",
                [](PlanPrice &p) {
                    // The name comes last, so link is already stored when the object ends the
                    // reading.
                    p.type = std::nullopt;
                    p.method = std::nullopt;
                    p.link = 2;
                }},
        PlanRow{"NotAnObject", "[1]", [](PlanPrice &) {}}),
    rowName<PlanRow>);

TEST(PlanRecordTest, JsonAndTextForms)
{
    const PlanPrice plan = planFromJson(json(kFullPlan));
    const Json object = planToJson(plan);
    // These keys are the field names in writing order. The type has no key here, although the plan
    // has one.
    EXPECT_EQ(keysOf(object),
              (std::vector<std::string>{"id", "pid", "name", "weight", "price", "method", "rmb",
                                        "rmb_display", "time_display", "show_discount_rate",
                                        "show_unit_price", "popular", "recommended", "time",
                                        "bonusTime", "flow", "link"}));
    EXPECT_EQ(object["name"], Json(R"({"en": "Month"})"));
    EXPECT_EQ(object["bonusTime"], Json(6800));
    EXPECT_EQ(object["popular"], Json(true));
    EXPECT_EQ(planText(plan), QStringLiteral("Plan ") + QString::fromStdString(object.dump()));
}

// ---- nodes -------------------------------------------------------------------------

struct NodeRow {
    const char *name;
    const char *object;
    std::function<void(NodeRecord &)> expect;
};

void PrintTo(const NodeRow &row, std::ostream *os)
{
    *os << row.name;
}

class NodeReaderTest : public ::testing::TestWithParam<NodeRow> {};

// Unlike the other two records, a node must survive being written and read again without change.
// Values that the reader derives, such as a filled-in status_ip, must therefore come out the same
// the second time.
TEST_P(NodeReaderTest, ReadsAndRoundTrips)
{
    const NodeRow &row = GetParam();
    NodeRecord expected;
    row.expect(expected);
    const NodeRecord node = nodeFromJson(json(row.object));
    EXPECT_EQ(node, expected);
    EXPECT_EQ(nodeFromJson(nodeToJson(node)), node) << nodeToJson(node).dump();
}

// `mode` and `type` are both given and differ, to show which one wins. The id and port are numbers
// here, while ms is text.
const char *const kFullNode =
    R"({"mode": "hive", "type": "plain", "id": 42, "name": "Tokyo 1", "host": "t1.example",
    "ip": "192.0.2.1", "status_ip": "192.0.2.9", "port": 443, "region": "JP", "provider": "p",
    "max_online": "120.7", "tls_mode": "strict", "dns_protocol": "doh", "linkup_limit": 100,
    "linkdown_limit": "2048k", "ipv6_enable": true, "disable": "false", "status": "online", "ms": "1712345678901"})";

void fullNode(NodeRecord &n)
{
    // `mode` takes precedence over `type`.
    n.type = text("hive");
    n.id = text("42");
    n.name = text("Tokyo 1");
    n.host = text("t1.example");
    n.ip = text("192.0.2.1");
    n.status_ip = text("192.0.2.9");
    n.port = text("443");
    n.region = text("JP");
    n.provider = text("p");
    // The fraction of "120.7" is cut off.
    n.max_online = 120;
    n.tls_mode = text("strict");
    n.dns_protocol = text("doh");
    // Limits are stored as text, so a plain number and one with a unit such as "2048k" both fit.
    n.linkup_limit = text("100");
    n.linkdown_limit = text("2048k");
    n.ipv6_enable = true;
    // disable is not set, since the text "false" leaves it off.
    n.status = text("online");
    // Too large for 32 bits, so a narrower type anywhere on the way would change it.
    n.ms = 1712345678901;
}

INSTANTIATE_TEST_SUITE_P(
    Records, NodeReaderTest,
    ::testing::Values(
        NodeRow{"Full", kFullNode, fullNode},
        NodeRow{"TypeWithoutMode", R"({"type": "plain"})",
                [](NodeRecord &n) { n.type = text("plain"); }},
        NodeRow{"EmptyStatusIpUsesIp", R"({"ip": "192.0.2.1", "status_ip": ""})",
                [](NodeRecord &n) {
                    n.ip = text("192.0.2.1");
                    // An empty address counts as missing, so the plain ip takes its place.
                    n.status_ip = n.ip;
                }},
        NodeRow{"MissingStatusIpUsesIp", R"({"ip": "192.0.2.1"})",
                [](NodeRecord &n) {
                    n.ip = text("192.0.2.1");
                    n.status_ip = n.ip;
                }},
        NodeRow{"OfflineIsDisabled", R"({"status": "offline"})",
                [](NodeRecord &n) {
                    // An offline status alone disables the node, even without a `disable` key.
                    n.disable = true;
                    n.status = text("offline");
                }},
        NodeRow{"DisableText", R"({"disable": "true", "ipv6_enable": "true"})",
                [](NodeRecord &n) {
                    // Node switches accept the boolean true or exactly the text "true". "TRUE" and
                    // 1 leave them off, which is stricter than the switches of a plan.
                    n.disable = true;
                    n.ipv6_enable = true;
                }},
        NodeRow{"DisableBoolean", R"({"disable": true})", [](NodeRecord &n) { n.disable = true; }},
        NodeRow{"OnlyExactTrue", R"({"disable": "TRUE", "ipv6_enable": 1})", [](NodeRecord &) {}},
        NodeRow{"MsNotWhole", R"({"ms": "12.5"})", [](NodeRecord &) {}},
        NodeRow{"MsNumber", R"({"ms": -7})", [](NodeRecord &n) { n.ms = -7; }},
        NodeRow{"MaxOnlineInfiniteStops",
                R"({"port": 80, "max_online": "Infinity", "tls_mode": "strict", "ms": 1})",
                [](NodeRecord &n) { n.port = text("80"); }},
        NodeRow{"MaxOnlineNotANumber", R"({"max_online": "many", "tls_mode": "strict"})",
                [](NodeRecord &n) { n.tls_mode = text("strict"); }},
        NodeRow{"NotAnObject", R"("node")", [](NodeRecord &) {}}),
    rowName<NodeRow>);

TEST(NodeRecordTest, JsonAndTextForms)
{
    const NodeRecord node = nodeFromJson(json(kFullNode));
    const Json object = nodeToJson(node);
    // `mode` is written back under `type`, which the reader accepts when `mode` is missing. That
    // is what makes the round trip work.
    EXPECT_EQ(keysOf(object),
              (std::vector<std::string>{"type", "id", "name", "host", "ip", "status_ip", "port",
                                        "region", "provider", "max_online", "tls_mode",
                                        "dns_protocol", "linkup_limit", "linkdown_limit",
                                        "ipv6_enable", "disable", "ms", "status"}));
    EXPECT_EQ(object["ipv6_enable"], Json(true));
    EXPECT_EQ(object["disable"], Json(false));
    EXPECT_EQ(object["ms"], Json(1712345678901));
    // An unset ms is written as null, so it stays distinct from a real zero.
    EXPECT_TRUE(nodeToJson(NodeRecord{})["ms"].is_null());
    EXPECT_EQ(nodeText(node), QStringLiteral("Node ") + QString::fromStdString(object.dump()));
}

} // namespace
