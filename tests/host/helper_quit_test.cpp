// The tunnel stop at quit in helper mode: the main thread blocks on the semaphore, so
// only the helper's reply (from the connection's queue) can end the wait early.
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace helper_quit_test {

const QString kChannel = QStringLiteral("com.corvalen.app/vpn");
// The delegate's own limit on the wait, shortened.
constexpr auto kQuitWait = 800ms;

class HelperQuit : public ::testing::Test {
protected:
    void SetUp() override { world.installTool(); }

    void make()
    {
        plugin = host::VPNPlugin::create(world.pluginConfig());
        channel = std::make_unique<ChannelPair>(kChannel, plugin.get());
    }

    // Blocks like the application delegate does; the time it took.
    qint64 quit(bool *released = nullptr)
    {
        auto signal = std::make_shared<QSemaphore>(0);
        QElapsedTimer timer;
        timer.start();
        plugin->stopOnQuit(signal);
        const bool got = signal->tryAcquire(1, int(kQuitWait.count()));
        if (released)
            *released = got;
        return timer.elapsed();
    }

    HelperWorld world;
    std::shared_ptr<host::VPNPlugin> plugin;
    std::unique_ptr<ChannelPair> channel;
};

TEST_F(HelperQuit, AReplyingHelperEndsTheWaitAtOnce)
{
    auto helper = world.startHelper();
    make();
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    ASSERT_TRUE(plugin->vpnOn());
    bool released = false;
    // Blocked like this, only the helper's reply can release before the limit.
    EXPECT_LT(quit(&released), kQuitWait.count());
    EXPECT_TRUE(released);
    EXPECT_FALSE(plugin->vpnOn());
    EXPECT_EQ(helperCalls(world.record(), "iosOff").size(), 1u);
}

TEST_F(HelperQuit, ASilentHelperHoldsTheQuitUntilTheLimit)
{
    auto helper = world.startHelper({QStringLiteral("--silent"), QStringLiteral("iosOff")});
    make();
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    bool released = true;
    const qint64 took = quit(&released);
    EXPECT_FALSE(released);
    EXPECT_GE(took, kQuitWait.count() - 20);
    EXPECT_LT(took, kQuitWait.count() + 500);
    ASSERT_TRUE(waitUntil([&]() { return helperCalls(world.record(), "iosOff").size() == 1; }));
}

TEST_F(HelperQuit, TheStopTimerAndALateReplySignalOnce)
{
    auto helper = world.startHelper({QStringLiteral("--delay"), QStringLiteral("iosOff=700")});
    make();
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    auto signal = std::make_shared<QSemaphore>(0);
    plugin->stopOnQuit(signal);
    // With the main loop running, the stop timeout (400 ms) signals first; the reply at
    // 700 ms must not signal again.
    ASSERT_TRUE(waitUntil([&]() { return signal->available() == 1; }, 2s));
    ASSERT_TRUE(
        channel->call(QStringLiteral("set_rules"), texts({{"rules", "after"}})).isSuccess());
    EXPECT_EQ(signal->available(), 1);
}

struct GoneRow {
    const char *name;
    bool installed;
};

class QuitWithoutHelper : public HelperQuit, public ::testing::WithParamInterface<GoneRow> {};

TEST_P(QuitWithoutHelper, EndsAtOnceAndInstallsNothing)
{
    if (!GetParam().installed)
        QFile::remove(world.setup().toolPath());
    world.setAuthorization(world.fakeAuthorization(true));
    make();
    bool released = false;
    EXPECT_LT(quit(&released), kQuitWait.count());
    EXPECT_TRUE(released);
    EXPECT_FALSE(QFile::exists(world.authLog()));
    EXPECT_EQ(QFile::exists(world.setup().toolPath()), GetParam().installed);
}

INSTANTIATE_TEST_SUITE_P(Rows, QuitWithoutHelper,
                         ::testing::Values(GoneRow{"NotRunning", true},
                                           GoneRow{"NotInstalled", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace helper_quit_test
} // namespace corvalen::testing
