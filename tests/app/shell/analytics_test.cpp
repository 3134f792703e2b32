/*
 * Checks how analytics values are cleaned before they leave the app, how the service passes
 * events, defaults and user properties to the platform's recorder, and what the file recorder
 * writes. The service tests use the fake recorder of AppInstallation, which keeps the calls it
 * gets, and register the service with the ServiceLocator so that free functions such as logEvent()
 * reach it. Starting the SDK is shared between services: once a start has succeeded, services
 * created later do not start it again. The file recorder tests need no service and look at the
 * recorder's results directly.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/logservice.h"
#include "platform/analytics/fakeanalyticsrecorder.h"
#include "platform/analytics/fileanalyticsrecorder.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using corvalen::platform::FakeAnalyticsRecorder;
using corvalen::platform::FileAnalyticsRecorder;
using corvalen::testing::AppInstallation;
using corvalen::toolkit::ServiceLocator;

namespace {

// Longer than the 100 characters a text value may have, so it has to come out cut.
const QString k150 = QString(150, u'x');

struct SanitizeRow {
    const char *name;
    SanitizeMode mode;
    QVariant in;
    QVariant out;
};

class SanitizeTest : public ::testing::TestWithParam<SanitizeRow> {};

TEST_P(SanitizeTest, OneValue)
{
    QVariantMap map{{QStringLiteral("p"), GetParam().in}};
    sanitizeEventParameters(map, GetParam().mode);
    EXPECT_EQ(map.value(QStringLiteral("p")), GetParam().out);
    // QVariant's comparison converts between numeric types, so an unconverted true would equal 1;
    // comparing the types as well catches that.
    EXPECT_EQ(map.value(QStringLiteral("p")).metaType(), GetParam().out.metaType());
}

const QVariantList kList{QStringLiteral("a"), 1, true};

// Both modes cut text at 100 characters and turn booleans into 1 or 0. Only Event mode turns an
// absent value, a list or a map into text; Default mode leaves absent values and lists as they
// are. Inside a list that becomes text a boolean is written as a word, so the result is "[a, 1,
// true]" and not "[a, 1, 1]".
INSTANTIATE_TEST_SUITE_P(
    Rows, SanitizeTest,
    ::testing::Values(
        SanitizeRow{"LongTextCut", SanitizeMode::Event, k150, QString(100, u'x')},
        SanitizeRow{"ExactlyHundredKept", SanitizeMode::Event, QString(100, u'y'),
                    QString(100, u'y')},
        SanitizeRow{"TrueIsOne", SanitizeMode::Event, true, 1},
        SanitizeRow{"FalseIsZero", SanitizeMode::Event, false, 0},
        SanitizeRow{"NumberKept", SanitizeMode::Event, 2.5, 2.5},
        SanitizeRow{"AbsentIsNullText", SanitizeMode::Event, QVariant(), QStringLiteral("null")},
        SanitizeRow{"ListAsText", SanitizeMode::Event, kList, QStringLiteral("[a, 1, true]")},
        SanitizeRow{"MapAsText", SanitizeMode::Event, QVariantMap{{QStringLiteral("k"), 2}},
                    QStringLiteral("{k: 2}")},
        SanitizeRow{"DefaultBoolIsOne", SanitizeMode::Default, true, 1},
        SanitizeRow{"DefaultAbsentKept", SanitizeMode::Default, QVariant(), QVariant()},
        SanitizeRow{"DefaultListKept", SanitizeMode::Default, kList, kList},
        SanitizeRow{"DefaultLongCut", SanitizeMode::Default, QString(101, u'z'),
                    QString(100, u'z')}),
    [](const auto &info) { return std::string(info.param.name); });

class AnalyticsServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating the service already starts the SDK, so tests find one start recorded before
        // they do anything.
        m_service = createAnalyticsService(QStringLiteral("com.corvalen.mac"));
        ServiceLocator::instance().registerSingleton<AnalyticsService>(m_service);
    }

    AppInstallation m_app;
    std::shared_ptr<AnalyticsService> m_service;
};

TEST_F(AnalyticsServiceTest, StartsOnceAndClearsTheTypeProperty)
{
    ASSERT_EQ(m_app.analytics->starts.size(), 1u);
    EXPECT_EQ(m_app.analytics->starts[0].bundleId, QStringLiteral("com.corvalen.mac"));
    ASSERT_EQ(m_app.analytics->userPropertyCalls.size(), 1u);
    EXPECT_EQ(m_app.analytics->userPropertyCalls[0].first, QStringLiteral("type"));
    // A null value clears the property rather than setting it to an empty text.
    EXPECT_TRUE(m_app.analytics->userPropertyCalls[0].second.isNull());

    // Another bundle id makes no difference: the SDK is already running, so no second start is
    // recorded.
    createAnalyticsService(QStringLiteral("com.tessaroll.app"));
    EXPECT_EQ(m_app.analytics->starts.size(), 1u);
}

TEST_F(AnalyticsServiceTest, FailedStartIsRetriedByTheNextService)
{
    // Makes the SDK count as not started, while the fixture's start stays in the fake's list. Four
    // services are created in all, but the last finds the SDK running, which leaves three starts.
    resetAnalyticsSdkForTesting();
    m_app.analytics->failStart = true;
    createAnalyticsService(QStringLiteral("unknown.bundle"));
    m_app.analytics->failStart = false;
    createAnalyticsService(QStringLiteral("unknown.bundle"));
    createAnalyticsService(QStringLiteral("unknown.bundle"));
    ASSERT_EQ(m_app.analytics->starts.size(), 3u); // the fixture's, the failed one, one more
    EXPECT_EQ(m_app.analytics->starts[2].bundleId,
              QStringLiteral("com.corvalen.mac")); // unknown: first row
}

TEST_F(AnalyticsServiceTest, EventsAreSanitisedAndRedacted)
{
    // Cleaning and redaction both apply. The password is hidden because of its key, whatever its
    // value, while in "reason" only the part after "token=" is replaced and the rest of the text
    // stays.
    logEvent(QStringLiteral("login"),
             {{QStringLiteral("long"), k150},
              {QStringLiteral("ok"), true},
              {QStringLiteral("password"), QStringLiteral("hunter2")},
              {QStringLiteral("reason"), QStringLiteral("bad token=abc")}});
    ASSERT_EQ(m_app.analytics->events.size(), 1u);
    const auto &event = m_app.analytics->events[0];
    EXPECT_EQ(event.name, QStringLiteral("login"));
    EXPECT_EQ(event.parameters,
              (QVariantMap{{QStringLiteral("long"), QString(100, u'x')},
                           {QStringLiteral("ok"), 1},
                           {QStringLiteral("password"), QStringLiteral("***")},
                           {QStringLiteral("reason"), QStringLiteral("bad token=***")}}));
}

TEST_F(AnalyticsServiceTest, AbsentDefaultIsKeptAsAbsent)
{
    setDefaultEventParameters({{QStringLiteral("country_manual"), QVariant()},
                               {QStringLiteral("host"), QString(101, u'h')}});
    // value() also returns a null variant for a key that is not there, so contains() is needed to
    // tell a kept absent value from a lost one.
    EXPECT_TRUE(m_service->defaultParameters().contains(QStringLiteral("country_manual")));
    EXPECT_TRUE(m_service->defaultParameters().value(QStringLiteral("country_manual")).isNull());
    EXPECT_EQ(m_service->defaultParameters().value(QStringLiteral("host")), QString(100, u'h'));
    ASSERT_EQ(m_app.analytics->defaultCalls.size(), 1u);
    EXPECT_TRUE(m_app.analytics->defaultCalls[0].contains(QStringLiteral("country_manual")));
}

TEST_F(AnalyticsServiceTest, FollowedValuesAreSetOnlyWhenChanged)
{
    // The first call sets a new value; the second repeats it and must not reach the recorder, so
    // the count stays at one.
    followAnalyticsValue(QStringLiteral("global_mode"), true);
    followAnalyticsValue(QStringLiteral("global_mode"), true);
    EXPECT_EQ(m_app.analytics->defaultCalls.size(), 1u);
    followAnalyticsValue(QStringLiteral("global_mode"), false);
    EXPECT_EQ(m_app.analytics->defaultCalls.size(), 2u);
    // The two stores differ in form: the analytics default is cleaned to 0, while the log context
    // keeps the boolean.
    EXPECT_EQ(m_service->defaultParameters().value(QStringLiteral("global_mode")), 0);
    EXPECT_EQ(logContext().value(QStringLiteral("global_mode")), false);

    // Unchanged, but missing from the log context: set again.
    clearLogContextForTesting();
    followAnalyticsValue(QStringLiteral("global_mode"), false);
    EXPECT_EQ(m_app.analytics->defaultCalls.size(), 3u);
    EXPECT_TRUE(logContext().contains(QStringLiteral("global_mode")));
}

TEST_F(AnalyticsServiceTest, PlatformFailuresAreSwallowed)
{
    // The recorder now reports failure for its calls. The service must still keep its own copy of
    // defaults and properties, and the callers notice nothing.
    m_app.analytics->failing = true;
    logEvent(QStringLiteral("app_open"));
    setDefaultEventParameters({{QStringLiteral("lang_code"), QStringLiteral("en")}});
    setUserProperty(QStringLiteral("user_type"), QStringLiteral("guest"));
    setUserId(QStringLiteral("42"));
    EXPECT_EQ(m_service->defaultParameters().value(QStringLiteral("lang_code")),
              QStringLiteral("en"));
    // The user id is kept among the user properties, under "uid".
    EXPECT_EQ(m_service->userProperties().value(QStringLiteral("uid")), QStringLiteral("42"));
    // The fake records the failed attempt too, so a single entry shows that the event was not sent
    // again.
    EXPECT_EQ(m_app.analytics->events.size(), 1u);
}

TEST(FileAnalyticsRecorderTest, OneJsonLinePerEventWithItsDefaults)
{
    QTemporaryDir dir;
    FileAnalyticsRecorder recorder(dir.path());
    ASSERT_TRUE(
        recorder.setDefaultEventParameters({{QStringLiteral("app"), QStringLiteral("corvalen")},
                                            {QStringLiteral("gone"), QStringLiteral("x")}}));
    // For this recorder a null value removes a default. The call merges with the earlier one, so
    // "app" stays and appears in both lines below.
    ASSERT_TRUE(recorder.setDefaultEventParameters({{QStringLiteral("gone"), QVariant()}}));
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("app_open"), {}));
    ASSERT_TRUE(recorder.logEvent(QStringLiteral("login"), {{QStringLiteral("n"), 3}}));

    // The recorder still exists here, so its lines have to be in the file by the time logEvent()
    // returns.
    QFile file(dir.filePath(QStringLiteral("analytics.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comparing bytes also fixes the order of the keys and the newline after each line, the last
    // one included.
    EXPECT_EQ(file.readAll(),
              QByteArray(R"({"name":"app_open","parameters":{},"defaults":{"app":"corvalen"}})"
                         "\n"
                         R"({"name":"login","parameters":{"n":3},"defaults":{"app":"corvalen"}})"
                         "\n"));
}

TEST(FileAnalyticsRecorderTest, UnwritableFolderReportsFailure)
{
    FileAnalyticsRecorder recorder(QStringLiteral("/nonexistent/folder"));
    // The constructor reports nothing about a folder it cannot use; the failure shows in the
    // result of the first write.
    EXPECT_FALSE(recorder.logEvent(QStringLiteral("app_open"), {}));
}

} // namespace
