#include <gtest/gtest.h>

#include "app/foundation/logservice.h"
#include "app/foundation/securestore.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using corvalen::testing::AppInstallation;
using corvalen::testing::runTask;
using corvalen::toolkit::ServiceLocator;

namespace {

class LogServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().registerSingleton<SecureKeyStore>(createAppSecureKeyStore());
    }

    AppInstallation m_app;
};

struct SwitchRow {
    const char *name;
    QString events;
    bool apiErrorOn;
};

class LogSwitchTest : public LogServiceTest, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(LogSwitchTest, ReportSwitchesFromTheConfiguration)
{
    LogService service(m_app.outsideLog);
    ASSERT_TRUE(runTask(service.applyLogServiceConfig(GetParam().events, QStringLiteral("{}"))));
    EXPECT_EQ(service.isReportOn(QStringLiteral("api_error")), GetParam().apiErrorOn);
    EXPECT_TRUE(service.isReportOn(QStringLiteral("node_error_single")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogSwitchTest,
    ::testing::Values(SwitchRow{"Off", QStringLiteral(R"({"api_error":"0"})"), false},
                      SwitchRow{"OffAsNumber", QStringLiteral(R"({"api_error":0})"), false},
                      SwitchRow{"On", QStringLiteral(R"({"api_error":"on"})"), true},
                      SwitchRow{"Missing", QStringLiteral(R"({"other":"0"})"), true},
                      SwitchRow{"NotJson", QStringLiteral("nope"), true},
                      SwitchRow{"NotAnObject", QStringLiteral("[1]"), true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogServiceTest, BadSwitchesKeepTheEarlierOnes)
{
    LogService service(m_app.outsideLog);
    ASSERT_TRUE(runTask(
        service.applyLogServiceConfig(QStringLiteral(R"({"api_error":"false"})"), QString())));
    ASSERT_TRUE(runTask(service.applyLogServiceConfig(QStringLiteral("{broken"), QString())));
    EXPECT_FALSE(service.isReportOn(QStringLiteral("api_error")));
}

TEST_F(LogServiceTest, SameTokenOnTwoLaunchesIsAppliedOnce)
{
    const QString token = QStringLiteral(R"({"macosToken":"mac-1","iosToken":"i"})");
    {
        LogService first(m_app.outsideLog);
        ASSERT_TRUE(runTask(first.applyLogServiceConfig(QStringLiteral("{}"), token)));
    }
    EXPECT_EQ(m_app.outsideLog->starts, QStringList{QStringLiteral("mac-1")});
    const auto stored = runTask(readSecure(QStringLiteral("newRelicToken")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, std::optional<QString>(token));

    LogService second(m_app.outsideLog);
    ASSERT_TRUE(runTask(second.applyLogServiceConfig(QStringLiteral("{}"), token)));
    EXPECT_EQ(m_app.outsideLog->starts.size(), 1);

    // A new token starts the service again.
    ASSERT_TRUE(
        runTask(second.applyLogServiceConfig(QStringLiteral("{}"), QStringLiteral(R"({"x":1})"))));
    EXPECT_EQ(m_app.outsideLog->starts, (QStringList{QStringLiteral("mac-1"), QString()}));
}

TEST_F(LogServiceTest, FactoryStartsTheOutsideServiceAndSurvivesItsFailure)
{
    m_app.outsideLog->failing = true;
    auto service = createLogService();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(m_app.outsideLog->starts.size(), 1);
    service->reportToLogService({{QStringLiteral("message"), QStringLiteral("x")},
                                 {QStringLiteral("token"), QStringLiteral("t")}});
    ASSERT_EQ(m_app.outsideLog->reports.size(), 1u);
    EXPECT_EQ(m_app.outsideLog->reports[0].value(QStringLiteral("token")), QStringLiteral("***"));
}

TEST(LogContext, LaterEntriesReplaceEarlierOnes)
{
    clearLogContextForTesting();
    addLogContext({{QStringLiteral("uid"), QStringLiteral("1")},
                   {QStringLiteral("name"), QStringLiteral("a")}});
    addLogContext({{QStringLiteral("uid"), QStringLiteral("2")}});
    EXPECT_EQ(logContext(), (QVariantMap{{QStringLiteral("uid"), QStringLiteral("2")},
                                         {QStringLiteral("name"), QStringLiteral("a")}}));
    clearLogContextForTesting();
}

} // namespace
