/*
 * Checks how user records are read from server replies and from the stored form, and what is
 * written to storage and to the log. The readers take members in a fixed order and stop at the
 * first one they cannot accept, keeping what they read before it, so the table rows also pin down
 * that order. Each row starts from a default record and changes the fields it expects. The three
 * reading tables also send their result through userToJson and userFromStoredJson, and it must
 * come back equal. The last tests cover what storage drops and how the logged text is redacted.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/foundation/applog.h"
#include "app/foundation/userrecord.h"
#include "tests/app/foundation/records_testing.h"

using namespace corvalen::app;
using corvalen::testing::json;
using corvalen::testing::rowName;
using corvalen::testing::ScopedTimeZone;
using corvalen::testing::text;
using corvalen::testing::utcTime;
using Json = nlohmann::ordered_json;

namespace {

// One reply and the record it should give; shared by the user and the guest tables.
struct ReplyRow {
    const char *name;
    const char *data; // the reply's "data" object
    // Turns the defaults (with `data` set to the reply's object) into the expected record.
    std::function<void(UserRecord &)> expect;
};

void PrintTo(const ReplyRow &row, std::ostream *os)
{
    *os << row.name;
}

// A record read from a reply is stored and read back unchanged.
void expectStoredRoundTrip(const UserRecord &user)
{
    // The stored form has its own member names and its own reader, so this checks that writer and
    // reader agree. It can hold only for records without planAccess and check-in counts, which do
    // not come back from storage.
    EXPECT_EQ(userFromStoredJson(userToJson(user)), user) << userToJson(user).dump();
}

class UserReplyTest : public ::testing::TestWithParam<ReplyRow> {
protected:
    // userToJson writes times in UTC and the readers give local time, so a zone away from UTC
    // makes a missed conversion visible.
    ScopedTimeZone m_zone{"IST-5:30"};
};

TEST_P(UserReplyTest, ReadsInOrderAndStopsAtTheFirstBadMember)
{
    const ReplyRow &row = GetParam();
    const Json data = json(row.data);
    UserRecord expected;
    // The record keeps the whole reply object even when reading stops early, so data is set here
    // for all rows. A reply that is not an object, such as a list, leaves data at its default.
    if (data.is_object())
        expected.data = data;
    row.expect(expected);
    const UserRecord user = userFromJson(data);
    EXPECT_EQ(user, expected);
    expectStoredRoundTrip(user);
}

// Covers the conversions in one reply: roles as one comma text in mixed case, zoneless times that
// mean UTC, and a score that is ten times the point value. The storage and redaction tests below
// use it too.
const char *const kFullUser = R"({"status": "ok", "token": {"token": "tk-1"},
    "user": {"app": "corvalen", "uid": "u1", "oid": "o1", "name": "Ann", "email": "a@b.c", "phone": "+861",
             "access": {"type": "vip"}, "roles": " Admin, VIP ", "score": 125,
             "endtime": "2025-03-01 08:30:00", "allflow": 1024, "initime": "2024-01-02T03:04:05"},
    "tokens": [{"id": "t1", "device": "d1"}, {"id": "t2", "device": "d2"}]})";

void fullUser(UserRecord &u)
{
    u.token = text("tk-1");
    u.app = text("corvalen");
    u.uid = text("u1");
    u.oid = text("o1");
    u.name = text("Ann");
    u.email = text("a@b.c");
    u.phone = text("+861");
    u.type = text("vip");
    // The comma text " Admin, VIP " is split, trimmed and turned to lower case.
    u.roles = {text("admin"), text("vip")};
    // The point value is a tenth of the score with the fraction cut: 125 gives 12.
    u.point = 12;
    // The reply's times name no zone and count as UTC, so under the fixture's zone the record
    // holds 14:00 local time here.
    u.endTime = utcTime("2025-03-01 08:30:00.000");
    // An amount; an empty optional means unlimited. The rows below get the empty one when
    // flow_infinite is true or exactly the text "true". "True" does not count, and then allflow is
    // used.
    u.flow = 1024.0;
    u.init = utcTime("2024-01-02 03:04:05.000");
    u.tokens = json(R"([{"id": "t1", "device": "d1"}, {"id": "t2", "device": "d2"}])");
    // Counted from the tokens list; the reply has no member for it.
    u.deviceCount = 2;
}

// The rows separate values that are passed over from values that stop the reading. Passed over are
// null members, a score or allflow that is not a number, and bad times: the field keeps its
// default and the next member is read. Reading stops at a token, user or access that is not an
// object, at tokens that is not a list of objects, and at a score that is infinite, NaN or too
// large. For the score, -15 gives -1, as the cut goes toward zero, and "1.259e3" gives 125.
INSTANTIATE_TEST_SUITE_P(
    Records, UserReplyTest,
    ::testing::Values(
        ReplyRow{"FullReply", kFullUser, fullUser},
        ReplyRow{
            "NumbersAsTexts",
            R"({"user": {"uid": 125, "phone": 8613800000000, "score": "125", "allflow": " 1.5e3 ",
                              "access": {"type": 7}}})",
            [](UserRecord &u) {
                // Text fields take a JSON number as its digits, and number fields take a text,
                // with blanks around it and an exponent: " 1.5e3 " is 1500.
                u.uid = text("125");
                u.phone = text("8613800000000");
                u.type = text("7");
                u.point = 12;
                u.flow = 1500.0;
            }},
        ReplyRow{"RealNumberKeepsItsFraction", R"({"user": {"uid": 1.5, "name": 125.0}})",
                 [](UserRecord &u) {
                     // A real number keeps its fraction as text, so 125.0 gives "125.0", whereas
                     // the whole number 125 in the row above gives "125".
                     u.uid = text("1.5");
                     u.name = text("125.0");
                 }},
        ReplyRow{"NoUser", R"({"status": "ok", "token": {"token": "tk"}})",
                 [](UserRecord &u) { u.token = text("tk"); }},
        ReplyRow{
            "NullMembersAreMissing",
            R"({"token": null, "user": {"email": null, "access": null, "score": null, "allflow": null}})",
            [](UserRecord &) {}},
        ReplyRow{"MissingEmail", R"({"user": {"uid": "u1", "name": "Ann"}})",
                 [](UserRecord &u) {
                     u.uid = text("u1");
                     u.name = text("Ann");
                 }},
        ReplyRow{"FlowInfiniteText", R"({"user": {"flow_infinite": "true", "allflow": 50}})",
                 [](UserRecord &u) { u.flow = std::nullopt; }},
        ReplyRow{"FlowInfiniteBoolean", R"({"user": {"flow_infinite": true, "allflow": 50}})",
                 [](UserRecord &u) { u.flow = std::nullopt; }},
        ReplyRow{"FlowInfiniteFalse", R"({"user": {"flow_infinite": false, "allflow": 50}})",
                 [](UserRecord &u) { u.flow = 50.0; }},
        ReplyRow{"FlowInfiniteCapitalised", R"({"user": {"flow_infinite": "True", "allflow": 50}})",
                 [](UserRecord &u) { u.flow = 50.0; }},
        ReplyRow{"AllflowNotANumber", R"({"user": {"allflow": "plenty"}})", [](UserRecord &) {}},
        ReplyRow{"AllflowInfiniteIsNoAmount", R"({"user": {"allflow": "1e400"}})",
                 [](UserRecord &) {}},
        ReplyRow{"ScoreNine", R"({"user": {"score": 9}})", [](UserRecord &) {}},
        ReplyRow{"ScoreNegative", R"({"user": {"score": -15}})",
                 [](UserRecord &u) { u.point = -1; }},
        ReplyRow{"ScoreExponentText", R"({"user": {"score": "1.259e3"}})",
                 [](UserRecord &u) { u.point = 125; }},
        ReplyRow{"ScoreWord", R"({"user": {"score": "lots", "allflow": 3}})",
                 [](UserRecord &u) { u.flow = 3.0; }},
        ReplyRow{
            "ScoreInfiniteStops",
            R"({"token": {"token": "tk"}, "user": {"uid": "u1", "roles": "admin", "score": "Infinity",
                     "endtime": "2025-03-01 08:30:00", "allflow": 3}, "tokens": [{"id": "t"}]})",
            [](UserRecord &u) {
                // token, uid and roles come before the score in the reading order, so they stay.
                // endtime, allflow and tokens come after it and keep their defaults, although the
                // reply has good values for them.
                u.token = text("tk");
                u.uid = text("u1");
                u.roles = {text("admin")};
            }},
        ReplyRow{"ScoreNaNStops", R"({"user": {"uid": "u1", "score": "NaN", "allflow": 3}})",
                 [](UserRecord &u) { u.uid = text("u1"); }},
        ReplyRow{"ScoreTooLargeStops", R"({"user": {"score": 1e300, "allflow": 3}})",
                 [](UserRecord &) {}},
        ReplyRow{"TokenNotAnObjectStops", R"({"token": "tk", "user": {"uid": "u1"}})",
                 [](UserRecord &) {}},
        ReplyRow{"UserNotAnObjectStops",
                 R"({"token": {"token": "tk"}, "user": "u1", "tokens": [{"id": "t"}]})",
                 [](UserRecord &u) { u.token = text("tk"); }},
        ReplyRow{"AccessNotAnObjectStops",
                 R"({"user": {"uid": "u1", "access": [1], "roles": "admin"}})",
                 [](UserRecord &u) { u.uid = text("u1"); }},
        ReplyRow{"RolesWithBlanksAndEmptyParts", R"({"user": {"roles": "Admin, VIP,, tester ,"}})",
                 [](UserRecord &u) {
                     // Blanks around a part are trimmed, and the empty parts left by the double
                     // comma and the final comma are dropped.
                     u.roles = {text("admin"), text("vip"), text("tester")};
                 }},
        ReplyRow{"BadTimesAreAbsent",
                 R"({"user": {"endtime": "soon", "initime": 12, "allflow": 2}})",
                 [](UserRecord &u) { u.flow = 2.0; }},
        ReplyRow{"EmptyTokens", R"({"tokens": []})", [](UserRecord &) {}},
        ReplyRow{"TokensNotAListStops", R"({"tokens": {"id": "t"}})", [](UserRecord &) {}},
        ReplyRow{"TokenEntryNotAnObjectStops", R"({"tokens": [{"id": "t"}, "x"]})",
                 [](UserRecord &) {}},
        ReplyRow{"EmptyData", "{}", [](UserRecord &) {}},
        ReplyRow{"DataNotAnObjectGivesDefaults", R"([{"token": {"token": "tk"}}])",
                 [](UserRecord &) {}}),
    rowName<ReplyRow>);

// Takes the time zone from UserReplyTest but gets rows of its own, since gtest instantiates a
// parameterized suite by its name.
class GuestReplyTest : public UserReplyTest {};

TEST_P(GuestReplyTest, ReadsInOrderAndStopsAtTheFirstBadMember)
{
    const ReplyRow &row = GetParam();
    const Json data = json(row.data);
    UserRecord expected;
    if (data.is_object())
        expected.data = data;
    row.expect(expected);
    // A guest reply nests its members under guest.token and guest.access but fills the same
    // UserRecord, so the same stored round trip applies.
    const UserRecord user = guestUserFromJson(data);
    EXPECT_EQ(user, expected);
    expectStoredRoundTrip(user);
}

// The stop rule is the same as for users: a guest, token or access of the wrong shape ends the
// reading. A flow that is not a number is passed over and type is still taken. flow_infinite has
// no effect for guests, so the flow of 5 stands.
INSTANTIATE_TEST_SUITE_P(
    Records, GuestReplyTest,
    ::testing::Values(
        ReplyRow{"FullGuest",
                 R"({"status": "ok", "guest": {
                     "token": {"token": "g1", "app": "corvalen", "uid": 77, "created": "2024-05-06 07:08:09",
                               "roles": "Tester"},
                     "access": {"oid": "o9", "type": "trial", "end": "2025-03-01T08:30:00Z", "flow": "2048"}}})",
                 [](UserRecord &u) {
                     // token, app, uid, created and roles come from the guest's token object,
                     // while oid, type, end and flow come from its access object. created ends up
                     // in init, and end in endTime.
                     u.token = text("g1");
                     u.app = text("corvalen");
                     u.uid = text("77");
                     u.oid = text("o9");
                     u.type = text("trial");
                     // This time carries a Z and created has no zone, yet both are read as UTC
                     // instants.
                     u.endTime = utcTime("2025-03-01 08:30:00.000");
                     u.flow = 2048.0;
                     u.init = utcTime("2024-05-06 07:08:09.000");
                     u.roles = {text("tester")};
                 }},
        ReplyRow{"NoGuest", R"({"status": "ok"})", [](UserRecord &) {}},
        ReplyRow{"GuestNotAnObjectStops", R"({"guest": 5})", [](UserRecord &) {}},
        ReplyRow{"TokenNotAnObjectStops",
                 R"({"guest": {"token": "g1", "access": {"type": "trial"}}})", [](UserRecord &) {}},
        ReplyRow{
            "AccessNotAnObjectStops",
            R"({"guest": {"token": {"token": "g1", "uid": "u", "roles": "admin"}, "access": "trial"}})",
            [](UserRecord &u) {
                // The roles stand in the token object but are read after access, so the bad access
                // loses them too.
                u.token = text("g1");
                u.uid = text("u");
            }},
        ReplyRow{"FlowNotANumber", R"({"guest": {"access": {"flow": "a lot", "type": "trial"}}})",
                 [](UserRecord &u) { u.type = text("trial"); }},
        ReplyRow{"FlowInfiniteIsIgnored",
                 R"({"guest": {"access": {"flow_infinite": "true", "flow": 5}}})",
                 [](UserRecord &u) { u.flow = 5.0; }}),
    rowName<ReplyRow>);

// A stored object and the record it should give. Unlike with ReplyRow, the test does not fill in
// data, so a row whose data is read sets it itself.
struct StoredRow {
    const char *name;
    const char *stored;
    std::function<void(UserRecord &)> expect; // applied to the plain defaults
};

void PrintTo(const StoredRow &row, std::ostream *os)
{
    *os << row.name;
}

class StoredUserTest : public ::testing::TestWithParam<StoredRow> {
protected:
    // West of UTC and with summer time, unlike the reply fixture, so an offset with the wrong sign
    // or a fixed offset would show up.
    ScopedTimeZone m_zone{"EST5EDT,M3.2.0,M11.1.0"};
};

TEST_P(StoredUserTest, ReadsTheStoredForm)
{
    const StoredRow &row = GetParam();
    UserRecord expected;
    row.expect(expected);
    const UserRecord user = userFromStoredJson(json(row.stored));
    EXPECT_EQ(user, expected);
    expectStoredRoundTrip(user);
}

// The stopping rows show parts of the reading order: data first, token before uid and type, tokens
// before deviceCount, and deviceCount before roles. Members differ in how strict they are: a
// number for token stops the reading, while uid takes the number 9 as the text "9".
INSTANTIATE_TEST_SUITE_P(
    Records, StoredUserTest,
    ::testing::Values(
        StoredRow{"TokenNumberStops",
                  R"({"data": {"status": "ok"}, "token": 5, "uid": "u1", "type": "vip"})",
                  [](UserRecord &u) { u.data = json(R"({"status": "ok"})"); }},
        StoredRow{"MissingData", R"({"token": "tk"})",
                  [](UserRecord &u) {
                      // Missing data reads as an empty object and the reading goes on, but in the
                      // next row data of the wrong type stops it before the token.
                      u.data = Json::object();
                      // No stored flow means unlimited, so the rows that get as far as flow
                      // without finding one must set it to empty. The rows that stop earlier leave
                      // the default alone.
                      u.flow = std::nullopt;
                      u.token = text("tk");
                  }},
        StoredRow{"DataNotAnObjectStops", R"({"data": "ok", "token": "tk"})", [](UserRecord &) {}},
        StoredRow{"OlderRolesText", R"({"data": {}, "roles": "Admin, VIP"})",
                  [](UserRecord &u) {
                      u.data = Json::object();
                      u.flow = std::nullopt;
                      // The comma text is accepted beside the list that userToJson writes, with
                      // the same trimming and lower case as in a reply.
                      u.roles = {text("admin"), text("vip")};
                  }},
        StoredRow{"NumbersAsTexts",
                  R"({"data": {}, "point": "12", "flow": "1.5", "deviceCount": " 3 ", "uid": 9})",
                  [](UserRecord &u) {
                      u.data = Json::object();
                      // Whole-number members accept texts too, with blanks around them. The next
                      // row shows the limit: 12.5 and the text "2.0" do not count as whole, and
                      // those fields keep their defaults.
                      u.point = 12;
                      u.flow = 1.5;
                      u.deviceCount = 3;
                      u.uid = text("9");
                  }},
        StoredRow{"PointNotWhole", R"({"data": {}, "point": 12.5, "deviceCount": "2.0"})",
                  [](UserRecord &u) {
                      u.data = Json::object();
                      u.flow = std::nullopt;
                  }},
        StoredRow{
            "NullsAreAbsent",
            R"({"data": {}, "app": null, "type": null, "flow": null, "endTime": null, "deviceCount": null})",
            [](UserRecord &u) {
                u.data = Json::object();
                u.flow = std::nullopt;
            }},
        StoredRow{"MissingFlowIsUnlimited", R"({"data": {}})",
                  [](UserRecord &u) {
                      u.data = Json::object();
                      u.flow = std::nullopt;
                  }},
        StoredRow{"TimesInAnyIsoForm",
                  R"({"data": {}, "endTime": "2025-07-01T08:30:00Z", "init": "soon"})",
                  [](UserRecord &u) {
                      u.data = Json::object();
                      u.flow = std::nullopt;
                      // The stored reader takes the T form as well as the blank that userToJson
                      // writes. 08:30Z is 04:30 local time here in summer, and the unreadable init
                      // stays absent.
                      u.endTime = utcTime("2025-07-01 08:30:00.000");
                  }},
        StoredRow{"TokensNotAListStops",
                  R"({"data": {}, "tokens": "none", "deviceCount": 2, "roles": ["admin"]})",
                  [](UserRecord &u) {
                      // deviceCount and roles are well formed but are read after tokens, so
                      // neither arrives.
                      u.data = Json::object();
                      u.flow = std::nullopt;
                  }},
        StoredRow{"RolesNotAListStops",
                  R"({"data": {}, "deviceCount": 2, "roles": {"admin": true}})",
                  [](UserRecord &u) {
                      u.data = Json::object();
                      u.flow = std::nullopt;
                      // deviceCount is read before roles, so it survives the bad roles member.
                      u.deviceCount = 2;
                  }},
        StoredRow{"CheckInCountsNotRead", R"({"data": {}, "checkedInCount": 3, "checkInLimit": 5})",
                  [](UserRecord &u) {
                      // userToJson writes both counts, but the stored reader passes them over, so
                      // the record has only its defaults.
                      u.data = Json::object();
                      u.flow = std::nullopt;
                  }},
        StoredRow{"NotAnObject", "[1, 2]", [](UserRecord &) {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UserRecordTest, StoredFormKeepsEverythingButAccessAndCheckIns)
{
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    UserRecord user = userFromJson(json(kFullUser));
    // The reply's times are whole seconds; the added 123 ms show that the stored text keeps
    // milliseconds.
    user.endTime = user.endTime->addMSecs(123);
    AccessRecord access;
    access.oid = text("o1");
    user.planAccess = access;
    user.checkedInCount = 2;
    user.checkInLimit = 7;

    const UserRecord back = userFromStoredJson(userToJson(user));
    // planAccess is not written at all, and the two counts are written but not read back, so these
    // three come back empty. Any other difference fails the comparison.
    UserRecord expected = user;
    expected.planAccess.reset();
    expected.checkedInCount.reset();
    expected.checkInLimit.reset();
    EXPECT_EQ(back, expected);
    EXPECT_EQ(back.endTime->timeSpec(), Qt::LocalTime);

    // An unlimited flow must come back empty and not turn into an amount.
    user.flow = std::nullopt;
    EXPECT_FALSE(userFromStoredJson(userToJson(user)).flow.has_value());
}

TEST(UserRecordTest, StoredFormMembersAndTimes)
{
    ScopedTimeZone zone("IST-5:30");
    UserRecord user = userFromJson(json(kFullUser));
    user.checkInLimit = 7;
    const Json stored = userToJson(user);
    std::vector<std::string> keys;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        keys.push_back(it.key());
    // ordered_json keeps the order of insertion, so this pins the order of the members as well as
    // their names. planAccess has no member, while an unset check-in count still has one that
    // holds null.
    EXPECT_EQ(keys, (std::vector<std::string>{"data", "token", "tokens", "app", "uid", "oid",
                                              "name", "email", "phone", "type", "roles", "point",
                                              "endTime", "flow", "init", "deviceCount",
                                              "checkedInCount", "checkInLimit"}));
    // The reply is stored as it came, so the raw score of 125 stays in data next to the derived
    // point value of 12.
    EXPECT_EQ(stored["data"], json(kFullUser));
    EXPECT_EQ(stored["roles"], json(R"(["admin", "vip"])"));
    EXPECT_EQ(stored["point"], Json(12));
    // The record holds this as 14:00 local time. The stored text is the UTC instant, so it can be
    // read back correctly after the time zone has changed.
    EXPECT_EQ(stored["endTime"], Json("2025-03-01 08:30:00.000Z"));
    EXPECT_EQ(stored["init"], Json("2024-01-02 03:04:05.000Z"));
    EXPECT_EQ(stored["flow"], Json(1024.0));
    EXPECT_EQ(stored["deviceCount"], Json(2));
    EXPECT_TRUE(stored["checkedInCount"].is_null());
    EXPECT_EQ(stored["checkInLimit"], Json(7));
    EXPECT_TRUE(userToJson(UserRecord{})["email"].is_null());
}

TEST(UserRecordTest, TextFormShowsTheDataMap)
{
    UserRecord user;
    user.data = json(R"({"status": "ok", "n": 125})");
    // The dump is compact and holds all of data, including the token when the reply had one. The
    // redaction tests below work on this form.
    EXPECT_EQ(userRecordText(user), QStringLiteral(R"(User { data: {"status":"ok","n":125}})"));
}

struct RedactRow {
    const char *name;
    const char *data;
};

void PrintTo(const RedactRow &row, std::ostream *os)
{
    *os << row.name;
}

class UserTextRedactionTest : public ::testing::TestWithParam<RedactRow> {};

TEST_P(UserTextRedactionTest, LoggedTextFormIsRedactedWhole)
{
    UserRecord user = userFromJson(json(GetParam().data));
    // The words on both sides show where the redaction ends: taking an inner brace for the closing
    // one would leave data behind, and missing the closing one would swallow the final "ok".
    const QString logged =
        redactSecrets(QStringLiteral("restored ") + userRecordText(user) + QStringLiteral(" ok"));
    EXPECT_EQ(logged, QStringLiteral("restored User {***} ok"));
}

// The rows make the closing brace hard to find. Braces inside JSON strings must not count, an
// escaped quote must not end a string, an escaped backslash must not escape the quote after it,
// and an apostrophe must not open a string.
INSTANTIATE_TEST_SUITE_P(
    Records, UserTextRedactionTest,
    ::testing::Values(
        RedactRow{"Plain", kFullUser},
        RedactRow{"BracesInTexts", R"({"token": {"token": "}}}"}, "user": {"name": "{{["}})"},
        RedactRow{
            "QuotesAndBackslashes",
            R"({"user": {"name": "O'Brien \"}\" \\", "email": "'}'"}, "token": {"token": "x"}})"},
        RedactRow{"DeepNesting", R"({"a": [[[{"b": [{"c": "}"}]}]]], "token": {"token": "t"}})"},
        RedactRow{"Empty", "{}"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
