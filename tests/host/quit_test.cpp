/*
 * Checks that quitting waits for the tunnel helper, but no longer than a limit. The first part
 * calls the delegate's terminate step in this process with a substitute tunnel stop, and tells
 * from the elapsed time whether an answer or the limit ended the wait. The second part starts a
 * probe process, sends it SIGTERM and compares the lines it prints with the expected sequence.
 */
#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/appdelegate.h"
#include "platform/appframework/fakeappframework.h"
#include "tests/support/runtask.h"

using namespace std::chrono_literals;
using corvalen::host::AppDelegate;
using corvalen::platform::FakeAppFramework;

namespace {

constexpr auto kShortLimit = 300ms;
// Generous margin for a loaded machine; the point is that the wait is bounded.
constexpr auto kSlack = 2000ms;

// Pins the real limit, because the other tests here run with a shortened one.
TEST(QuitWait, IsFiveSeconds)
{
    EXPECT_EQ(AppDelegate::kQuitWaitLimit, 5s);
}

enum class Helper { PacketTunnel, AnswersAtOnce, AnswersFromItsThread, NeverAnswers };

// One helper behaviour with its expected outcome: whether the stop is sent, and the range the wait
// must fall in, with atLeast included and below excluded.
struct QuitRow {
    const char *name;
    Helper helper;
    bool stopSent;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
};

class QuitTest : public ::testing::TestWithParam<QuitRow> {};

TEST_P(QuitTest, WaitsForTheHelperAtMostTheLimit)
{
    FakeAppFramework framework;
    AppDelegate delegate(framework);
    delegate.setQuitWaitLimitForTesting(kShortLimit);
    int stops = 0;
    std::thread helperThread;
    const Helper helper = GetParam().helper;
    // The first function says whether the packet tunnel is in use, in which case no stop may be
    // sent. The second sends the stop and gets the semaphore whose release ends the delegate's
    // wait.
    delegate.setTunnelStopForTesting({
        [helper]() { return helper == Helper::PacketTunnel; },
        [&](std::shared_ptr<QSemaphore> signal) {
            ++stops;
            if (helper == Helper::AnswersAtOnce)
                signal->release();
            if (helper == Helper::AnswersFromItsThread) {
                // The helper's reply queue answers a little later, without the main thread.
                helperThread = std::thread([signal]() {
                    std::this_thread::sleep_for(50ms);
                    signal->release();
                });
            }
        },
    });
    QElapsedTimer clock;
    clock.start();
    delegate.applicationWillTerminate();
    const auto elapsed = std::chrono::milliseconds(clock.elapsed());
    // The time is taken before this join, so the join does not count. A thread still joinable at
    // its destruction would end the process.
    if (helperThread.joinable())
        helperThread.join();
    EXPECT_EQ(stops, GetParam().stopSent ? 1 : 0);
    // For the answer from a thread this means 50 ms up to but not including 300 ms; for the silent
    // helper, 300 ms up to but not including 2300 ms.
    EXPECT_GE(elapsed, GetParam().atLeast);
    EXPECT_LT(elapsed, GetParam().below);
}

INSTANTIATE_TEST_SUITE_P(Quit, QuitTest,
                         ::testing::Values(QuitRow{"packet_tunnel_returns_at_once",
                                                   Helper::PacketTunnel, false, 0ms, kShortLimit},
                                           QuitRow{"helper_answers_at_once", Helper::AnswersAtOnce,
                                                   true, 0ms, kShortLimit},
                                           QuitRow{"helper_answers_from_its_thread",
                                                   Helper::AnswersFromItsThread, true, 50ms,
                                                   kShortLimit},
                                           QuitRow{"helper_never_answers", Helper::NeverAnswers,
                                                   true, kShortLimit, kShortLimit + kSlack}),
                         [](const auto &info) { return std::string(info.param.name); });

// The real chain in a process of its own: SIGTERM, the framework's quit, aboutToQuit, the
// delegate's quit step and the tunnel stop.
struct SignalRow {
    const char *name;
    const char *helper; // how the probe's helper behaves
    QStringList expected;
};

class TerminationTest : public ::testing::TestWithParam<SignalRow> {};

TEST_P(TerminationTest, SigtermRunsTheQuitStep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess probe;
    probe.start(QStringLiteral(HOST_QUIT_PROBE),
                {dir.filePath(QStringLiteral("run/instance")), QLatin1String(GetParam().helper)});
    QByteArray output;
    // The probe prints "ready" after it has begun watching for termination signals; a SIGTERM sent
    // earlier could kill it outright. Output is gathered across reads because a line may arrive in
    // pieces.
    ASSERT_TRUE(corvalen::testing::waitUntil([&]() {
        output += probe.readAllStandardOutput();
        return output.contains("ready\n");
    })) << probe.readAllStandardError().toStdString();
    probe.terminate(); // SIGTERM
    ASSERT_TRUE(
        corvalen::testing::waitUntil([&]() { return probe.state() == QProcess::NotRunning; }));
    output += probe.readAllStandardOutput();
    // A normal exit with code 0 shows that the signal became an orderly quit. The probe returns 2
    // or 3 when its own set-up fails.
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts), GetParam().expected);
}

// Both rows expect the same lines: a silent helper delays the quit step by the probe's 200 ms
// limit but does not stop it from finishing.
INSTANTIATE_TEST_SUITE_P(
    Signals, TerminationTest,
    ::testing::Values(SignalRow{"helper_answers",
                                "answers",
                                {QStringLiteral("ready"), QStringLiteral("stopOnQuit"),
                                 QStringLiteral("quit step done"), QStringLiteral("exited")}},
                      SignalRow{"helper_silent",
                                "silent",
                                {QStringLiteral("ready"), QStringLiteral("stopOnQuit"),
                                 QStringLiteral("quit step done"), QStringLiteral("exited")}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
