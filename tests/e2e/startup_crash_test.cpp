/*
 * Makes the app's start-up fail on purpose, through an environment variable, and checks what is
 * left behind: the crash screen's log line, a process that is still running, and an analytics
 * event with the same reason.
 */
#include <QFile>

#include <gtest/gtest.h>

#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::testing;

namespace {

TEST(StartupCrashTest, FailureAfterRegistrationShowsTheCrashScreen)
{
    corvalen::demo::DemoService demo;
    ASSERT_NE(demo.listen(0), 0);
    CorvalenHome home(demo.baseUrl());
    ASSERT_TRUE(home.isValid());

    CorvalenProcess app(home);
    // setProcessEnvironment() replaces the whole environment, so the home's own one is extended,
    // and this happens before start().
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("CORVALEN_TEST_FAIL_STARTUP"), QStringLiteral("after_registration"));
    app.process().setProcessEnvironment(env);
    app.start();

    // Reads the log afresh on each call; an empty result means the line has not come yet.
    const auto crashLine = [&]() {
        for (const QString &m : home.logMessages())
            if (m.startsWith(QStringLiteral("crash screen: ")))
                return m;
        return QString();
    };
    ASSERT_TRUE(
        waitUntil([&]() { return !crashLine().isEmpty() || !app.isRunning(); }, kAppStartLimit))
        << app.output().toStdString();
    // The offscreen platform's locale is not Chinese: the English texts.
    EXPECT_TRUE(crashLine().startsWith(QStringLiteral("crash screen: Error 10.0 | a:")))
        << crashLine().toStdString();
    EXPECT_TRUE(crashLine().endsWith(QStringLiteral(": failure injected for testing")))
        << crashLine().toStdString();
    EXPECT_FALSE(home.logMessages().contains(QStringLiteral("r()e")));
    EXPECT_TRUE(app.isRunning()); // the app stays on the crash screen

    // The analytics file lies beside the log. It is read once without waiting, so the event must
    // already be written when the crash line shows.
    QFile analytics(QFileInfo(home.logFile()).dir().filePath(QStringLiteral("analytics.jsonl")));
    ASSERT_TRUE(analytics.open(QIODevice::ReadOnly));
    EXPECT_TRUE(analytics.readAll().contains(
        R"("name":"error_app_init","parameters":{"reason":"failure injected for testing"})"));

    app.process().terminate();
    EXPECT_TRUE(app.waitForExit());
}

} // namespace
