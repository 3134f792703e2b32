/*
 * Sends a termination signal to a probe process and checks that it leaves through its event loop
 * instead of being killed. Each case uses its own temporary socket, so the probe always becomes
 * the primary instance and stays running until the signal.
 */
#include <csignal>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/platform/appframework/probeprocess.h"

using corvalen::testing::ProbeProcess;

namespace {

struct SignalRow {
    const char *name;
    int signalNumber;
};

class TerminationSignalTest : public ::testing::TestWithParam<SignalRow> {};

TEST_P(TerminationSignalTest, EndsTheAppThroughTheNormalQuitPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ProbeProcess probe;
    probe.start(dir.filePath(QStringLiteral("run/instance")), {});
    ASSERT_TRUE(probe.waitForLine(QStringLiteral("primary"))) << probe.errors().toStdString();

    // Sent only after "primary" was seen: the probe prints it after it starts watching for
    // signals, and before that the default action would kill it.
    ASSERT_EQ(::kill(pid_t(probe.process().processId()), GetParam().signalNumber), 0);
    ASSERT_TRUE(probe.waitForExit());
    EXPECT_EQ(probe.process().exitStatus(), QProcess::NormalExit) << "killed instead of quitting";
    EXPECT_EQ(probe.process().exitCode(), 0);
    const QStringList expected{QStringLiteral("primary"),
                               QStringLiteral("signal %1").arg(GetParam().signalNumber),
                               QStringLiteral("about to quit"), QStringLiteral("exited")};
    // The whole output in order. The probe's own handler only prints the signal, so the quit that
    // follows is the framework's doing.
    EXPECT_EQ(probe.lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SignalRow{"sigterm", SIGTERM},
                                           SignalRow{"sigint", SIGINT}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
