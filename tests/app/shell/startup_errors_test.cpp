/*
 * Follows an error from its stack frames to what is logged, sent to analytics and shown to the
 * user. The first tests turn frames such as "package:corvalen/pages/home_page.cpp:120:15" into
 * short codes and join them into a summary. The reportError tests run on an AppInstallation, whose
 * fakes keep the analytics events and whose temporary folder holds the log file; they differ in
 * whether the analytics service is ready, unregistered or still waiting in the ServiceLocator. The
 * last tests build a CrashScreen directly and compare its lines for several locales.
 */
#include <optional>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/foundation/errorreport.h"
#include "app/shell/crashscreen.h"
#include "tests/app/shell/startup_fixture.h"
#include "tests/support/runtask.h"

using namespace corvalen::app;
using corvalen::testing::AppInstallation;
using corvalen::testing::runTask;
using corvalen::toolkit::ServiceLocator;

namespace {

// The greedy folder part runs up to the last slash, so the one capture group holds file name, line
// and column: "package:corvalen/pages/home_page.cpp:120:15" captures "home_page.cpp:120:15". A
// frame of another package does not match.
QRegularExpressionMatch frameMatch(const QString &line)
{
    static const QRegularExpression re(QStringLiteral("package:corvalen(?:.*/)?([^/]+:\\d+:\\d+)"));
    return re.match(line);
}

struct FrameRow {
    const char *name;
    QString line;
    QString expected;
};

class FormatStackFrameTest : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FormatStackFrameTest, ShortensOneFrame)
{
    const auto match = frameMatch(GetParam().line);
    // Stops here if the row's line is no app frame, so that a wrong row is not mistaken for a
    // formatting error.
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(formatStackFrame(match), GetParam().expected);
}

// The code is the first letter of each word of the file name, with its case kept. Underscores and
// digits part words, so "page2view" gives "pv", but a capital inside a word does not:
// "VpnService_impl" gives "Vi". The endings .cpp and .h are dropped, while .dart stays and counts
// as one more word, hence "hpd".
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatStackFrameTest,
    ::testing::Values(
        FrameRow{"HomePage", QStringLiteral("#0      package:corvalen/pages/home_page.cpp:120:15"),
                 QStringLiteral("hp:120:15")},
        FrameRow{"InParentheses",
                 QStringLiteral("#3  run (package:corvalen/foundation/startup.cpp:8:3)"),
                 QStringLiteral("s:8:3")},
        FrameRow{"Header", QStringLiteral("package:corvalen/toolkit/node_list_page.h:1:2"),
                 QStringLiteral("nlp:1:2")},
        FrameRow{"NoFolder", QStringLiteral("package:corvalen/api_client.cpp:77:9"),
                 QStringLiteral("ac:77:9")},
        FrameRow{"CaseKept", QStringLiteral("package:corvalen/x/VpnService_impl.cpp:5:6"),
                 QStringLiteral("Vi:5:6")},
        FrameRow{"DigitsSplitWords", QStringLiteral("package:corvalen/x/page2view.cpp:5:6"),
                 QStringLiteral("pv:5:6")},
        FrameRow{"OtherExtensionStays", QStringLiteral("package:corvalen/x/home_page.dart:5:6"),
                 QStringLiteral("hpd:5:6")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FormatStackFrame, MatchWithoutGroupGivesEmptyText)
{
    // This pattern matches but has no capture group, so there is no file name to shorten and the
    // result has to be empty.
    const auto match =
        QRegularExpression(QStringLiteral("package")).match(QStringLiteral("package:corvalen"));
    EXPECT_EQ(formatStackFrame(match), QString());
}

TEST(ErrorSummary, JoinsTheAppFramesInOrder)
{
    // Of the four lines, #0 and #2 belong to the app; the other package's frame and the suspension
    // mark are passed over without leaving a gap between the commas.
    const QString trace = QStringLiteral("#0      package:corvalen/pages/home_page.cpp:120:15\n"
                                         "#1      package:other/lib/x_y.cpp:1:1\n"
                                         "#2      package:corvalen/foundation/app_entry.cpp:9:2\n"
                                         "#3      <asynchronous suspension>");
    EXPECT_EQ(errorSummary(trace), QStringLiteral("hp:120:15, ae:9:2"));
    EXPECT_EQ(errorSummary(QStringLiteral("#0 package:other/x.cpp:1:2")), QString());
    EXPECT_EQ(errorSummary(QString()), QString());
}

TEST(AppErrorTest, CarriesWhereItWasRaised)
{
    // Taken separately and handed to the error, so that the expected line and column are known
    // exactly. The "set" below is startup_errors_test shortened to its initials.
    const auto where = std::source_location::current();
    const AppError error(QStringLiteral("boom"), where);
    const QString summary = errorSummary(error.frames().join(u'\n'));
    EXPECT_EQ(summary, QStringLiteral("set:%1:%2").arg(where.line()).arg(where.column()));
    // The frame names the source file by its package path, without the leading tests/app folders.
    EXPECT_TRUE(error.frames().front().contains(
        QStringLiteral("package:corvalen/shell/startup_errors_test.cpp:")))
        << error.frames().front().toStdString();
    // An AppError gives its message and a standard exception its what() text.
    EXPECT_EQ(errorText(std::make_exception_ptr(error)), QStringLiteral("boom"));
    EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("plain"))),
              QStringLiteral("plain"));
    // A standard exception carries no frames of its own, so its trace text is empty.
    EXPECT_EQ(stackTraceText(std::make_exception_ptr(std::runtime_error("plain"))), QString());
}

// ---- reportError --------------------------------------------------------------------

class ReportErrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lookup gives the temporary folder that m_app installed when it was constructed,
        // before SetUp. The folder has to be set before the loggers are created, because the log
        // file lies in it.
        setAppSupportDir(lookUpAppSupportDir());
        createAppLoggers();
    }
    void registerAnalytics()
    {
        ServiceLocator::instance().registerSingletonAsync<AnalyticsService>(&makeAnalytics);
        // Waits until the service is ready; without this the tests that expect an event would
        // depend on timing.
        ASSERT_TRUE(runTask(ServiceLocator::instance().isReady<AnalyticsService>()));
    }
    static QCoro::Task<std::shared_ptr<AnalyticsService>> makeAnalytics()
    {
        // The service records through the factory that m_app replaced, so its events end up in
        // m_app.analytics.
        co_return createAnalyticsService(QStringLiteral("com.corvalen.mac"));
    }
    static std::exception_ptr failure(const char *text)
    {
        return std::make_exception_ptr(std::runtime_error(text));
    }

    AppInstallation m_app;
};

TEST_F(ReportErrorTest, WithReasonAndReadyAnalyticsLogsTheEvent)
{
    registerAnalytics();
    ASSERT_TRUE(runTask(reportError(failure("disk full"), QStringLiteral("error_app_init"))));
    ASSERT_EQ(m_app.analytics->events.size(), 1u);
    EXPECT_EQ(m_app.analytics->events[0].name, QStringLiteral("error_app_init"));
    EXPECT_EQ(m_app.analytics->events[0].parameters,
              (QVariantMap{{QStringLiteral("reason"), QStringLiteral("disk full")}}));
    EXPECT_TRUE(m_app.logMessages().contains(QStringLiteral("disk full")));
}

// Analytics is ready here, so the missing event is due to the missing event name alone.
TEST_F(ReportErrorTest, WithoutReasonOnlyLogs)
{
    registerAnalytics();
    ASSERT_TRUE(runTask(reportError(failure("quiet"))));
    EXPECT_TRUE(m_app.analytics->events.empty());
    EXPECT_TRUE(m_app.logMessages().contains(QStringLiteral("quiet")));
}

TEST_F(ReportErrorTest, AnalyticsNotRegisteredOnlyLogs)
{
    // An event name is passed, as in the first test, so it is the unregistered service that keeps
    // the event from being sent.
    ASSERT_TRUE(runTask(reportError(failure("early"), QStringLiteral("error_app_async"))));
    EXPECT_TRUE(m_app.analytics->events.empty());
    EXPECT_TRUE(m_app.logMessages().contains(QStringLiteral("early")));
}

// Serves just as a key in the locator, for a dependency that stays unready.
struct Never {};
// Readiness that does not come while the test runs. The test drops it at its end, which
// ends the factory's wait instead of leaving it suspended for good.
std::optional<corvalen::toolkit::Completer<void>> g_notYet;
QCoro::Task<std::shared_ptr<Never>> never()
{
    co_await *g_notYet;
    co_return std::shared_ptr<Never>();
}

TEST_F(ReportErrorTest, AnalyticsRegisteredButNotReadyOnlyLogs)
{
    // Has to be filled before the registration, since the factory dereferences it as soon as it
    // runs.
    g_notYet.emplace();
    ServiceLocator::instance().registerSingletonAsync<Never>(&never);
    // Depending on Never keeps the analytics service registered but not ready. reportError must
    // then finish without waiting for it, or runTask would not succeed.
    ServiceLocator::instance().registerSingletonAsync<AnalyticsService>(&makeAnalytics,
                                                                        {typeid(Never)});
    ASSERT_TRUE(runTask(reportError(failure("not yet"), QStringLiteral("error_app_async"))));
    EXPECT_TRUE(m_app.analytics->events.empty());
    g_notYet.reset();
}

TEST_F(ReportErrorTest, SecretsNeverReachTheEventOrTheLog)
{
    registerAnalytics();
    // The value after "password=" is masked in the event and in the log alike, while the key and
    // the words before it stay readable.
    ASSERT_TRUE(runTask(
        reportError(failure("login failed: password=hunter2"), QStringLiteral("error_app_async"))));
    ASSERT_EQ(m_app.analytics->events.size(), 1u);
    EXPECT_EQ(m_app.analytics->events[0].parameters.value(QStringLiteral("reason")),
              QStringLiteral("login failed: password=***"));
    EXPECT_TRUE(m_app.logMessages().contains(QStringLiteral("login failed: password=***")));
}

// ---- CrashScreen --------------------------------------------------------------------

struct CrashRow {
    const char *name;
    QString locale;
    // Shown with one decimal, so 10 becomes "10.0" and 7.1 stays "7.1".
    double progress;
    QString text;
    QString error, title, message;
};

class CrashScreenTest : public ::testing::TestWithParam<CrashRow> {};

TEST_P(CrashScreenTest, ShowsTheBuiltInTexts)
{
    const CrashRow &row = GetParam();
    CrashScreen screen(row.text, row.progress, row.locale);
    EXPECT_EQ(screen.errorLine(), row.error);
    EXPECT_EQ(screen.titleLine(), row.title);
    EXPECT_EQ(screen.messageLine(), row.message);
    // The text is shown unchanged, even when it is empty or begins with a colon because no frames
    // were found.
    EXPECT_EQ(screen.lastLine(), row.text);
    EXPECT_EQ(screen.layoutDirection(), Qt::LeftToRight);
}

const QString kEnTitle = QStringLiteral("Something went wrong !!!");
const QString kEnMessage = QStringLiteral("Contact support for more information");
const QString kZhTitle = QStringLiteral("出错了！！！");
const QString kZhMessage = QStringLiteral("请联系支持以获取更多信息");

// The first part of the locale name picks the language: "zh_CN" and "zh_Hans_CN" are Chinese,
// while "zhx_CN" merely begins with the same letters and gets English. "C" falls back to English
// too.
INSTANTIATE_TEST_SUITE_P(
    Rows, CrashScreenTest,
    ::testing::Values(CrashRow{"English", QStringLiteral("en_US"), 10,
                               QStringLiteral("hp:120:15: boom"), QStringLiteral("Error 10.0"),
                               kEnTitle, kEnMessage},
                      CrashRow{"Chinese", QStringLiteral("zh_CN"), 10, QStringLiteral(": boom"),
                               QStringLiteral("错误 10.0"), kZhTitle, kZhMessage},
                      CrashRow{"ChineseScript", QStringLiteral("zh_Hans_CN"), 23, QString(),
                               QStringLiteral("错误 23.0"), kZhTitle, kZhMessage},
                      CrashRow{"NotAPart", QStringLiteral("zhx_CN"), 7.1, QString(),
                               QStringLiteral("Error 7.1"), kEnTitle, kEnMessage},
                      CrashRow{"CLocale", QStringLiteral("C"), 7.2, QStringLiteral(": x"),
                               QStringLiteral("Error 7.2"), kEnTitle, kEnMessage}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
