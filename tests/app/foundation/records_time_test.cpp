/*
 * Checks how texts from the server and from storage turn into QDateTime values and back.
 * tryParseDate reads ISO-like text and keeps what it says: a text with a zone gives a UTC time,
 * one without gives a local time. parseServerTime takes a JSON value, reads a zoneless text as UTC
 * and hands the instant back as local time. The results depend on the time zone of the process, so
 * every test sets TZ through ScopedTimeZone before it parses.
 */
#include <optional>

#include <gtest/gtest.h>

#include "app/foundation/servertime.h"
#include "tests/app/foundation/records_testing.h"

using namespace corvalen::app;
using corvalen::testing::json;
using corvalen::testing::ScopedTimeZone;
using corvalen::testing::utcTime;

namespace {

// Five and a half hours east of UTC, and a zone with summer time, so that a time read in
// the wrong zone cannot pass.
constexpr auto kEastZone = "IST-5:30";
// In a POSIX TZ text the offset counts hours west of UTC, so 5 means UTC-5 and the minus sign in
// the zone above means east. Summer time (UTC-4) runs from the second Sunday of March to the first
// Sunday of November.
constexpr auto kSummerTimeZone = "EST5EDT,M3.2.0,M11.1.0";

struct DateRow {
    const char *name;
    const char *text;
    // The written fields as "yyyy-MM-dd HH:mm:ss.zzz" (local when `zoned` is false, else the
    // UTC instant); none when the text is not a date.
    const char *expected;
    bool zoned = false;
};

void PrintTo(const DateRow &row, std::ostream *os)
{
    *os << row.name;
}

class TryParseDateTest : public ::testing::TestWithParam<DateRow> {
protected:
    // A member, so the zone is set before the test body parses anything and put back when the
    // fixture is destroyed, even after a failed ASSERT.
    ScopedTimeZone m_zone{kEastZone};
};

TEST_P(TryParseDateTest, ReadsTheIsoForm)
{
    const DateRow &row = GetParam();
    const auto time = tryParseDate(QString::fromUtf8(row.text));
    if (!row.expected) {
        // The streamed text is evaluated only when the check fails, so an empty optional is not
        // dereferenced on the expected path.
        EXPECT_FALSE(time.has_value()) << time->toString(Qt::ISODateWithMs).toStdString();
        return;
    }
    ASSERT_TRUE(time.has_value());
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    if (row.zoned) {
        // An offset is resolved, not kept: the result has the UTC spec, so 08:30+05:30 is compared
        // as 03:00, and 22:30-0200 as 00:30 on the next day.
        EXPECT_EQ(time->timeSpec(), Qt::UTC);
        EXPECT_EQ(time->toUTC().toString(format), QString::fromLatin1(row.expected));
    } else {
        EXPECT_EQ(time->timeSpec(), Qt::LocalTime);
        EXPECT_EQ(time->toString(format), QString::fromLatin1(row.expected));
        // Local means this zone: 5:30 before UTC.
        EXPECT_EQ(time->offsetFromUtc(), 5 * 3600 + 30 * 60);
    }
}

// The rows fix the limits of the accepted form. Missing time parts count as zero, and a fraction
// may follow a comma and is cut to milliseconds (.123456 gives .123). The whole text must match,
// so a leading blank or a trailing word rejects it, as do a zone after a bare date and days that
// do not exist.
INSTANTIATE_TEST_SUITE_P(
    Records, TryParseDateTest,
    ::testing::Values(
        DateRow{"Blank", "2025-03-01 08:30:00", "2025-03-01 08:30:00.000"},
        DateRow{"LetterT", "2025-03-01T08:30:00", "2025-03-01 08:30:00.000"},
        DateRow{"NoDashesNoColons", "20250301T083000", "2025-03-01 08:30:00.000"},
        DateRow{"DateOnly", "2025-03-01", "2025-03-01 00:00:00.000"},
        DateRow{"HoursOnly", "2025-03-01T08", "2025-03-01 08:00:00.000"},
        DateRow{"HoursAndMinutes", "2025-03-01 08:30", "2025-03-01 08:30:00.000"},
        DateRow{"Fraction", "2025-03-01 08:30:00.5", "2025-03-01 08:30:00.500"},
        DateRow{"MicrosecondsDropped", "2025-03-01 08:30:00.123456", "2025-03-01 08:30:00.123"},
        DateRow{"CommaFraction", "2025-03-01 08:30:00,25", "2025-03-01 08:30:00.250"},
        DateRow{"Zulu", "2025-03-01T08:30:00Z", "2025-03-01 08:30:00.000", true},
        DateRow{"StoredForm", "2025-03-01 08:30:00.000Z", "2025-03-01 08:30:00.000", true},
        DateRow{"EastOffset", "2025-03-01T08:30:00+05:30", "2025-03-01 03:00:00.000", true},
        DateRow{"WestOffsetNoColon", "2025-03-01T22:30:00-0200", "2025-03-02 00:30:00.000", true},
        DateRow{"OffsetHoursOnly", "2025-03-01T08:30:00+01", "2025-03-01 07:30:00.000", true},
        DateRow{"Empty", "", nullptr}, DateRow{"Word", "tomorrow", nullptr},
        DateRow{"MonthThirteen", "2025-13-01", nullptr},
        DateRow{"FebruaryThirtieth", "2025-02-30", nullptr},
        DateRow{"HourTwentyFive", "2025-03-01 25:00:00", nullptr},
        DateRow{"TrailingText", "2025-03-01 08:30:00 UTC", nullptr},
        DateRow{"LeadingBlank", " 2025-03-01", nullptr},
        DateRow{"ZoneWithoutTime", "2025-03-01Z", nullptr},
        DateRow{"YearZero", "0000-01-01", nullptr},
        DateRow{"OffsetOutOfRange", "2025-03-01T08:30:00+25:00", nullptr},
        DateRow{"SlashDate", "2025/03/01", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

struct ServerTimeRow {
    const char *name;
    const char *zone;
    const char *value; // JSON
    const char *utc;   // the instant, or none
};

void PrintTo(const ServerTimeRow &row, std::ostream *os)
{
    *os << row.name;
}

class ParseServerTimeTest : public ::testing::TestWithParam<ServerTimeRow> {};

TEST_P(ParseServerTimeTest, ReadsZonelessTimesAsUtcAndGivesLocalTime)
{
    const ServerTimeRow &row = GetParam();
    // Must come before the parse, which gives its result as local time under the current TZ.
    ScopedTimeZone zone(row.zone);
    const auto time = parseServerTime(json(row.value));
    if (!row.utc) {
        EXPECT_FALSE(time.has_value());
        return;
    }
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(time->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
              QString::fromLatin1(row.utc));
}

// ZonelessInLocalGap is 02:30 on the night the clocks jump from 02:00 to 03:00, a time that does
// not exist locally. Reading it as local first and relabelling it afterwards could shift it.
// NumberDate shows that a JSON number is read by its digits, 20250301 as 2025-03-01, while null, a
// boolean or an object gives no time.
INSTANTIATE_TEST_SUITE_P(
    Records, ParseServerTimeTest,
    ::testing::Values(ServerTimeRow{"ZonelessEast", kEastZone, R"("2025-03-01 08:30:00")",
                                    "2025-03-01 08:30:00.000"},
                      ServerTimeRow{"ZonelessSummerTime", kSummerTimeZone,
                                    R"("2025-07-01 12:00:00")", "2025-07-01 12:00:00.000"},
                      ServerTimeRow{"ZonelessWinterTime", kSummerTimeZone,
                                    R"("2025-01-15T23:59:59")", "2025-01-15 23:59:59.000"},
                      ServerTimeRow{"ZonelessInLocalGap", kSummerTimeZone,
                                    R"("2025-03-09 02:30:00")", "2025-03-09 02:30:00.000"},
                      ServerTimeRow{"Zulu", kSummerTimeZone, R"("2025-03-01T08:30:00Z")",
                                    "2025-03-01 08:30:00.000"},
                      ServerTimeRow{"Offset", kEastZone, R"("2025-03-01T08:30:00-01:00")",
                                    "2025-03-01 09:30:00.000"},
                      ServerTimeRow{"NumberDate", kEastZone, "20250301", "2025-03-01 00:00:00.000"},
                      ServerTimeRow{"Null", kEastZone, "null", nullptr},
                      ServerTimeRow{"Word", kEastZone, R"("never")", nullptr},
                      ServerTimeRow{"Object", kEastZone, R"({"t": "2025-03-01"})", nullptr},
                      ServerTimeRow{"Boolean", kEastZone, "true", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The table above converts back to UTC before it compares; this test looks at the local clock
// itself.
TEST(ServerTimeTest, LocalTimeReadsTheSameInEveryZone)
{
    ScopedTimeZone zone(kEastZone);
    const auto time = parseServerTime(json(R"("2025-03-01 08:30:00")"));
    ASSERT_TRUE(time.has_value());
    // 08:30 UTC is 14:00 here.
    EXPECT_EQ(time->time(), QTime(14, 0));
}

TEST(ServerTimeTest, StoredTextIsUtcWithMilliseconds)
{
    ScopedTimeZone zone(kSummerTimeZone);
    // July has summer time in this zone, so the offset is four hours and not five: 08:30 becomes
    // 12:30.
    const QDateTime local(QDate(2025, 7, 1), QTime(8, 30, 5, 42), Qt::LocalTime);
    EXPECT_EQ(storedTimeText(local), QStringLiteral("2025-07-01 12:30:05.042Z"));
    const auto back = tryParseDate(storedTimeText(local));
    ASSERT_TRUE(back.has_value());
    // The stored text ends in Z, so one side is a UTC time and the other a local one. QDateTime
    // compares instants, so they are still equal.
    EXPECT_EQ(*back, local);
}

} // namespace
