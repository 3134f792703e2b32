#pragma once

// A check of what a process does first (a library loaded only at its first use, a set-up
// made once) holds only where no earlier test of the same process got there before. Such
// a test runs its body in a process of its own: this executable once more, running only
// that test, under the same application name.

#include <string>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace corvalen::testing {

inline constexpr char kFreshProcessVariable[] = "CORVALEN_FRESH_PROCESS_TEST";

// True in the fresh process: the caller goes on with the body. Otherwise runs the current
// test in a fresh process, fails the test with that process's output if it did not pass,
// and returns false: the caller returns.
inline bool inFreshProcess()
{
    const ::testing::TestInfo &test = *::testing::UnitTest::GetInstance()->current_test_info();
    const QString name =
        QString::fromStdString(std::string(test.test_suite_name()) + '.' + test.name());
    if (qEnvironmentVariable(kFreshProcessVariable) == name)
        return true;

    QProcess fresh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kFreshProcessVariable), name);
    fresh.setProcessEnvironment(env);
    fresh.setProcessChannelMode(QProcess::MergedChannels);
    fresh.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--corvalen_test=") + QCoreApplication::applicationName(),
                 QStringLiteral("--gtest_filter=") + name});
    const bool ended = fresh.waitForFinished(60'000);
    if (!ended) {
        fresh.kill();
        fresh.waitForFinished(5'000);
    }
    const std::string output = fresh.readAll().toStdString();
    EXPECT_TRUE(ended) << "the fresh process did not end\n" << output;
    EXPECT_EQ(fresh.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(fresh.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return false;
}

} // namespace corvalen::testing
