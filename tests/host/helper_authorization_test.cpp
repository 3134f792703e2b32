// The helper's installation waits for the user's answer to the authorisation prompt:
// the main loop keeps running meanwhile, and calls that come during it share it.
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace helper_authorization_test {

const QString kChannel = QStringLiteral("com.corvalen.app/vpn");
// The stand-in prompt's wait; the real one may last minutes.
constexpr int kPromptSeconds = 3;
// How late a 10 ms timer may fire while the prompt is open. The target is 50 ms; the
// bound leaves room for a loaded machine and still fails by far if the loop is blocked.
constexpr qint64 kWorstTimerGap = 250;

// The two calls are started back to back while a 10 ms timer measures how long the main loop goes
// without a turn. A loop blocked by the prompt would show a gap of about 3000 ms, far above the
// bound of 250 ms.
TEST(HelperAuthorization, ThePromptWaitsOffTheMainThreadAndTwoCallsShareIt)
{
    HelperWorld world;
    auto helper = world.startHelper();
    // A prompt that takes its time, then installs.
    const QString script = world.path(QStringLiteral("auth-slow"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script adds its arguments as one line to the log, sleeps, and then replaces itself
        // with the command it was given. One line in the log therefore means one prompt.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + world.authLog().toUtf8() +
                   "'\nsleep " + QByteArray::number(kPromptSeconds) + "\nexec \"$@\"\n");
        // The script needs the execute bit to be run. The scope ends right after, which closes the
        // file, so the script is written out and no longer open for writing when the plugin starts
        // it.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    world.setAuthorization(script);
    auto plugin = host::VPNPlugin::create(world.pluginConfig());
    ChannelPair channel(kChannel, plugin.get());

    QElapsedTimer sinceTick;
    qint64 worstGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    // restart returns the milliseconds since the last tick and begins the next measurement, so
    // worstGap ends up as the longest pause between two ticks.
    QObject::connect(&ticks, &QTimer::timeout, &ticks,
                     [&]() { worstGap = std::max(worstGap, sinceTick.restart()); });
    QElapsedTimer took;
    took.start();
    sinceTick.start();
    ticks.start();
    // Both calls are made before the loop is run to wait for either, so the second comes while the
    // first still needs its installation.
    auto first = channel.app().invokeMethod(QStringLiteral("set_rules"), texts({{"rules", "r"}}));
    auto second =
        channel.app().invokeMethod(QStringLiteral("set_force_routing"), texts({{"state", "off"}}));
    const auto firstAnswer = runTask(std::move(first), 15s);
    // The timer stops with the first answer, so that the gaps cover the time of the prompt and not
    // the work that follows.
    ticks.stop();
    const auto secondAnswer = runTask(std::move(second), 5s);

    ASSERT_TRUE(firstAnswer && secondAnswer);
    EXPECT_TRUE(firstAnswer->isSuccess()) << firstAnswer->message.toStdString();
    EXPECT_TRUE(secondAnswer->isSuccess()) << secondAnswer->message.toStdString();
    // The answers came after the prompt, so the loop was measured while it was open.
    EXPECT_GE(took.elapsed(), kPromptSeconds * 1000 - 100);
    EXPECT_LT(worstGap, kWorstTimerGap) << "the main loop stalled for " << worstGap << " ms";
    ::testing::Test::RecordProperty("worst_timer_gap_ms", int(worstGap));

    QFile log(world.authLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count('\n'), 1) << "one prompt for both calls";
    EXPECT_TRUE(QFile::exists(world.setup().toolPath()));
    EXPECT_TRUE(QFile::exists(world.setup().corePath()));
    // Sharing the prompt must not reorder the calls: the helper sees the rules before the force
    // setting, as they were made.
    EXPECT_EQ(helperMethods(world.record()), (std::vector<std::string>{"setRule", "setForce"}));
}

// Both calls wait for the same refused prompt. They get the same code and message, the log holds
// one line, and no helper proxy is kept, so a call that shares a failed installation is not left
// without an answer.
TEST(HelperAuthorization, ADeclinedPromptAnswersEveryWaitingCall)
{
    HelperWorld world;
    world.setAuthorization(world.fakeAuthorization(false));
    auto plugin = host::VPNPlugin::create(world.pluginConfig());
    ChannelPair channel(kChannel, plugin.get());
    auto first = channel.app().invokeMethod(QStringLiteral("on"), {});
    auto second = channel.app().invokeMethod(QStringLiteral("off"), {});
    const auto a = runTask(std::move(first), 10s);
    const auto b = runTask(std::move(second), 10s);
    ASSERT_TRUE(a && b);
    for (const auto &answer : {*a, *b}) {
        EXPECT_EQ(answer.code, QStringLiteral("xpc_connection_error"));
        EXPECT_EQ(answer.message,
                  QStringLiteral("Helper installation error. Unable to get a valid loading "
                                 "authorization reference to load Helper daemon"));
    }
    QFile log(world.authLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count('\n'), 1);
    EXPECT_FALSE(plugin->hasHelperProxy());
}

TEST(HelperAuthorization, AToolsFolderOthersCanWriteIsNotTrustedAfterInstalling)
{
    HelperWorld world;
    auto helper = world.startHelper();
    world.setAuthorization(world.fakeAuthorization(true));
    ::chmod(QFile::encodeName(world.toolsDir()).constData(), 0777);
    auto plugin = host::VPNPlugin::create(world.pluginConfig());
    ChannelPair channel(kChannel, plugin.get());
    // The tools folder has mode 0777 only around this call. The mode is put back before the
    // checks, so that a failed check does not leave the folder open.
    const auto answer = channel.call(QStringLiteral("set_rules"), texts({{"rules", "r"}}));
    ::chmod(QFile::encodeName(world.toolsDir()).constData(), 0755);
    EXPECT_EQ(answer.code, QStringLiteral("xpc_connection_error"));
    EXPECT_TRUE(answer.message.contains(QStringLiteral("writable by others")))
        << answer.message.toStdString();
    // The error alone would not show that the helper was left alone, so its record is checked for
    // the call as well.
    EXPECT_TRUE(helperCalls(world.record(), "setRule").empty());
}

TEST(HelperAuthorization, TheHelperIsGivenItsOwnCopyOfTheCoreLibrary)
{
    HelperWorld world;
    auto helper = world.startHelper();
    world.setAuthorization(world.fakeAuthorization(true));
    auto plugin = host::VPNPlugin::create(world.pluginConfig());
    ChannelPair channel(kChannel, plugin.get());
    ASSERT_TRUE(channel.call(QStringLiteral("access")).isSuccess());
    const auto calls = helperCalls(world.record(), "access");
    ASSERT_EQ(calls.size(), 1u);
    // The first argument of a helper call is the path of the core library that the helper is to
    // load.
    const QString given = QString::fromStdString(calls[0]["args"][0].get<std::string>());
    EXPECT_EQ(QFileInfo(given).absolutePath(), world.toolsDir());
    EXPECT_NE(given, coreLibrary());
    EXPECT_EQ(contentsOf(given), contentsOf(coreLibrary()));
    // lstat does not follow links, so a symbolic link to the app's own library would be seen as a
    // link and fail the mode check. The copy has to belong to root with mode 0755, which lets
    // others read and run it but not change it.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(given).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

} // namespace helper_authorization_test
} // namespace corvalen::testing
