/*
 * Launches the built app as a child process against a local demo service and judges it from
 * outside, by its log messages, its output and its exit code. The fixture sets up the service and
 * a home directory, and a test starts one or two processes on that home. Waits on a log marker
 * also end when the app stops running, so an early death is reported with its output instead of
 * using up the time limit.
 */
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::testing;

namespace {

const QString kFixedWindow =
    QStringLiteral("window size 420x720, minimum 420x720, maximum 420x720");
const QString kWindowShown = QStringLiteral("main window shown");

class SmokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service has to be listening before baseUrl() is read, because the home is built
        // around that address.
        ASSERT_NE(m_demo.listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo.baseUrl());
        ASSERT_TRUE(m_home->isValid());
        // A missing bundle fails here with a plain cause, rather than later as a start that times
        // out.
        ASSERT_TRUE(QFile::exists(CorvalenProcess::executable()));
    }

    // Asks the app to end as the session would, and checks that it quit the normal way.
    static void terminate(CorvalenProcess &app)
    {
        // On Unix this sends SIGTERM. A process that the signal simply kills is reported as
        // CrashExit, so the status check below passes only if the app handles the request and
        // leaves by itself. A failed ASSERT returns from this helper alone; the calling test
        // carries on.
        app.process().terminate();
        ASSERT_TRUE(app.waitForExit(kAppStartLimit));
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << app.output().toStdString();
        EXPECT_EQ(app.process().exitCode(), 0) << app.output().toStdString();
    }

    // Declared before the home, so it is destroyed after it.
    corvalen::demo::DemoService m_demo;
    std::unique_ptr<CorvalenHome> m_home;
};

// Index of the first message at or after `from` that equals `marker`, or -1.
qsizetype find(const QStringList &messages, const QString &marker, qsizetype from)
{
    // A negative start, such as the -1 of an earlier failed search, is treated as 0. The start
    // index itself is included, so searching again for the same marker from its own index finds
    // the same entry.
    for (qsizetype i = qMax<qsizetype>(from, 0); i < messages.size(); ++i) {
        if (messages.at(i) == marker)
            return i;
    }
    return -1;
}

TEST_F(SmokeTest, TheStartUpMarkersAppearInTheirOrder)
{
    CorvalenProcess app(*m_home);
    app.start();
    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("r()e")) || !app.isRunning();
        },
        kAppStartLimit))
        << "no r()e marker; output:\n"
        << app.output().toStdString();
    const QStringList messages = m_home->logMessages();

    qsizetype at = find(messages, QStringLiteral("----------PROD LOGS----------"), 0);
    ASSERT_GE(at, 0);
    // Each search begins at the previous hit, which is what checks the order: with "SDpgc" at 3
    // and "RSc" only at 2, the second search returns -1.
    for (const char *marker : {"SDpgc", "RSc"}) {
        at = find(messages, QLatin1String(marker), at);
        ASSERT_GE(at, 0) << marker;
    }
    // Every readiness line is searched from this index and not from the one before it, so their
    // order among themselves stays free. With "RSc" at 4 and "Iarc" at 10, an index from 5 to 9
    // passes, and a missing line fails as -1.
    const qsizetype afterRegistration = at;
    const qsizetype allReady = find(messages, QStringLiteral("Iarc"), at);
    ASSERT_GE(allReady, 0);
    // The readiness lines come in readiness order, all of them between "RSc" and "Iarc".
    for (const char *ready : {"ir PS", "ir PI", "ir A", "ir FSS", "ir NRA"}) {
        const qsizetype i = find(messages, QLatin1String(ready), afterRegistration);
        EXPECT_TRUE(i > afterRegistration && i < allReady) << ready;
    }
    at = allReady;
    for (const char *marker : {"Ssc", "GCdic", "WI", "Brc", "acsacfes", "Str()", "r()e"}) {
        at = find(messages, QLatin1String(marker), at);
        ASSERT_GE(at, 0) << marker << " missing or out of order";
    }
    terminate(app);
}

TEST_F(SmokeTest, TheWindowIsAFixed420By720)
{
    CorvalenProcess app(*m_home);
    app.start();
    // The window is set up before "Str()"; the host writes its final size and limits at quit.
    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("Str()")) || !app.isRunning();
        },
        kAppStartLimit))
        << app.output().toStdString();
    terminate(app);
    // The output may hold several size lines. It is read after the exit, and the last line is the
    // one that counts.
    QStringList windowLines;
    for (const QString &line : app.output().split(u'\n')) {
        if (line.contains(QStringLiteral("window size ")))
            windowLines.append(line);
    }
    ASSERT_FALSE(windowLines.isEmpty()) << app.output().toStdString();
    EXPECT_TRUE(windowLines.last().endsWith(kFixedWindow)) << windowLines.last().toStdString();
}

TEST_F(SmokeTest, UninstallDriverExitsAtOnceWithoutAWindow)
{
    CorvalenProcess app(*m_home);
    QElapsedTimer clock;
    clock.start();
    app.start({QStringLiteral("--uninstallDriver")});
    // Nothing asks the app to stop here: it has to finish by itself within the limit.
    ASSERT_TRUE(app.waitForExit(kQuickExitLimit)) << app.output().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_FALSE(app.output().contains(kWindowShown)) << app.output().toStdString();
}

TEST_F(SmokeTest, ASecondLaunchHandsItsLinkToTheFirst)
{
    CorvalenProcess first(*m_home);
    first.start();
    // Without this wait the two launches would race, and either could become the running instance.
    ASSERT_TRUE(first.waitForOutput(kWindowShown)) << first.output().toStdString();

    CorvalenProcess second(*m_home);
    second.start({QStringLiteral("corvalen://open/e2e-probe?secret=s3cr3t")});
    ASSERT_TRUE(second.waitForExit(kQuickExitLimit)) << second.output().toStdString();
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(kWindowShown));
    EXPECT_TRUE(second.output().contains(
        QStringLiteral("Corvalen is already running: handed this launch over to it")))
        << second.output().toStdString();

    // The expected text stops before the "?", so it would also match a line that logged the whole
    // link. The check after it is what rules out the query.
    EXPECT_TRUE(first.waitForOutput(QStringLiteral("link received: corvalen://open/e2e-probe")))
        << first.output().toStdString();
    EXPECT_FALSE(first.output().contains(QStringLiteral("s3cr3t")))
        << "the link's query was logged";
    terminate(first);
}

} // namespace
