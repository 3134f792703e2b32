// The channel's timeouts and the exactly-once answer when a back end's reply and the
// timeout race each other on different threads.
#include <atomic>

#include "host/update/inappupdate.h"
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace vpn_timeout_test {

// Drives the VPN plugin over an in-process channel against back ends that stay silent or answer
// late, and checks when a call is answered, with what and how often. Two tests measure the default
// waits by the clock; the others shorten them to keep the run quick. The race tests make the
// helper's delay equal to the call timeout, so that reply and timer fall due together, then count
// answers, successes and logged warnings.
const QString kChannel = QStringLiteral("com.corvalen.app/vpn");

// A packet-tunnel back end whose status never comes.
class StalledManager final : public host::VPNManager {
public:
    using VPNManager::VPNManager;
    // Drops the callback without running it, which leaves the plugin's own timer as the only
    // source of an answer to get_status.
    void status(std::function<void(bool)>) override {}
};

TEST(VpnTimeouts, TheNamedDefaults)
{
    EXPECT_EQ(host::kStatusTimeout, 1s);
    EXPECT_EQ(host::kCallTimeout, 5s);
    EXPECT_EQ(host::kReconnectAfterUpdate, 2s);
    EXPECT_EQ(host::kVersionCheckTimeout, 5s);
    EXPECT_EQ(host::kQuitStopTimeout, 5s);
    EXPECT_EQ(host::kInstallerTimeout, 40s);
    // A default-made set of timings has to carry the named constants, because the tests below
    // assign {} to get the real waits.
    const host::VPNPluginTimings timings;
    EXPECT_EQ(timings.status, host::kStatusTimeout);
    EXPECT_EQ(timings.call, host::kCallTimeout);
    EXPECT_EQ(timings.reconnect, host::kReconnectAfterUpdate);
    EXPECT_EQ(timings.quitStop, host::kQuitStopTimeout);
}

TEST(VpnTimeouts, GetStatusAnswersFalseAfterOneSecond)
{
    TunnelWorld world;
    auto config = world.pluginConfig();
    config.vpn = std::make_shared<StalledManager>(
        world.preferences(), std::make_shared<host::CoreLibrary>(coreLibrary()),
        QStringLiteral("com.corvalen.mac"));
    // pluginConfig() filled in the short timings, with 200 ms for status; the empty value brings
    // back the default of one second.
    config.timings = {};
    auto plugin = host::VPNPlugin::create(std::move(config));
    ChannelPair channel(kChannel, plugin.get());
    QElapsedTimer timer;
    timer.start();
    const auto answer = channel.call(QStringLiteral("get_status"));
    // The lower bound allows the timer to be 10 ms early by this clock; the upper one shows that
    // the status timeout answered and not the five-second call timeout.
    EXPECT_GE(timer.elapsed(), 990);
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(answer.value, QVariant(false));
}

TEST(VpnTimeouts, AWaitingCallAnswersEmptySuccessAfterFiveSeconds)
{
    HelperWorld world;
    world.installTool();
    auto helper = world.startHelper({QStringLiteral("--never")});
    auto config = world.pluginConfig();
    config.timings = {};
    auto plugin = host::VPNPlugin::create(std::move(config));
    ChannelPair channel(kChannel, plugin.get());
    QElapsedTimer timer;
    timer.start();
    const auto answer = channel.call(QStringLiteral("set_rules"), texts({{"rules", "x"}}));
    // The clock also covers whatever connecting to the helper this first call does, hence the
    // wider margin above five seconds.
    EXPECT_GE(timer.elapsed(), 4990);
    EXPECT_LT(timer.elapsed(), 5800);
    EXPECT_TRUE(answer.isSuccess());
    // An invalid QVariant is the empty result: the caller is told of success but gets no value,
    // unlike get_status, which answers false.
    EXPECT_FALSE(answer.value.isValid());
}

struct CallRow {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char *name;
    const char *method;
    QVariantMap arguments;
};

// Feeds both parameterised suites. The stress test takes the last row, so a row added at the end
// changes the method it runs.
const std::vector<CallRow> kWaitingCalls = {
    {"Access", "access", {}},
    {"Init", "init", {}},
    {"On", "on", {}},
    {"Off", "off", {}},
    {"SetHive", "set_hive", texts({{"ip", "1"}, {"port", "2"}, {"hive", "3"}})},
    {"SetToken", "set_token",
     texts({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}})},
    {"SetForce", "set_force_routing", texts({{"state", "on"}})},
    {"SetRules", "set_rules", texts({{"rules", "r"}})},
};

class SilentHelper : public ::testing::TestWithParam<CallRow> {};

TEST_P(SilentHelper, AnswersEmptySuccessAtTheTimeout)
{
    HelperWorld world;
    world.installTool();
    auto helper = world.startHelper({QStringLiteral("--never")});
    auto plugin = host::VPNPlugin::create(world.pluginConfig());
    ChannelPair channel(kChannel, plugin.get());
    QElapsedTimer timer;
    timer.start();
    const auto answer = channel.call(QString::fromLatin1(GetParam().method), GetParam().arguments);
    // With the short call timeout of 400 ms, an answer before 390 ms would mean that something
    // other than the timer gave it. A call that hangs ends in ChannelPair's watchdog error, which
    // the success check below catches.
    EXPECT_GE(timer.elapsed(), shortTimings().call.count() - 10);
    EXPECT_TRUE(answer.isSuccess());
    EXPECT_FALSE(answer.value.isValid());
    // Matters most for the "on" row: a success that came from the timeout must not be taken as the
    // VPN running.
    EXPECT_FALSE(plugin->vpnOn());
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentHelper, ::testing::ValuesIn(kWaitingCalls),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VpnTimeouts, APacketTunnelCallWhoseBackEndNeverCompletesAnswersAtTheTimeout)
{
    TunnelWorld world;
    // A connected extension that never answers its provider messages.
    auto extension = world.startExtension({QStringLiteral("--never-respond")});
    auto plugin = host::VPNPlugin::create(world.pluginConfig());
    ChannelPair channel(kChannel, plugin.get());
    ASSERT_TRUE(channel.call(QStringLiteral("access")).isSuccess());
    ASSERT_TRUE(channel
                    .call(QStringLiteral("init"), texts({{"app", "corvalen"},
                                                         {"device_name", "d"},
                                                         {"device_brand", "apple"},
                                                         {"device_model", "m"},
                                                         {"device_os_version", "14"}}))
                    .isSuccess());
    ASSERT_TRUE(channel
                    .call(QStringLiteral("set_token"), texts({{"app", "corvalen"},
                                                              {"uid", "1"},
                                                              {"token", "t"},
                                                              {"device", "d"},
                                                              {"version", "1"}}))
                    .isSuccess());
    ASSERT_TRUE(channel
                    .call(QStringLiteral("set_hive"),
                          texts({{"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "h"}}))
                    .isSuccess());
    ASSERT_TRUE(
        channel.call(QStringLiteral("set_force_routing"), texts({{"state", "on"}})).isSuccess());
    ASSERT_TRUE(channel.call(QStringLiteral("on")).isSuccess());
    // The "on" call may be answered before the tunnel is up. Without a connection a value can
    // simply be kept and answered at once, and the wait measured below would not happen.
    ASSERT_TRUE(waitUntil([&]() { return plugin->vpn().connected(); }, 5s));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(channel.call(QStringLiteral("set_rules"), texts({{"rules", "x"}})).isSuccess());
    // Success alone would not tell the timer's answer from the back end's; the elapsed time does.
    EXPECT_GE(timer.elapsed(), shortTimings().call.count() - 10);
}

// Many calls in flight at once; counts their answers.
QCoro::Task<void> countAnswer(QCoro::Task<toolkit::MethodResponse> call, std::atomic_int *answers,
                              std::atomic_int *successes)
{
    // The task is a by-value parameter, so it lives in the coroutine's frame while the call is in
    // flight. The counters are only pointed to and must outlive it.
    const toolkit::MethodResponse response = co_await std::move(call);
    ++*answers;
    if (response.isSuccess())
        ++*successes;
}

struct RaceResult {
    int answers = 0;
    int successes = 0;
    // Log messages about a second or a missing answer. They show a double answer that the answer
    // count would not, as each awaiting task resumes once.
    int warnings = 0;
};

// Issues all the calls without waiting in between, so that many replies and timers compete at
// once, and returns plain copies because the counters are local.
RaceResult race(const CallRow &row, int calls, std::chrono::milliseconds delay)
{
    HelperWorld world;
    world.installTool();
    auto helper = world.startHelper({QStringLiteral("--delay-ms"), QString::number(delay.count())});
    auto config = world.pluginConfig();
    config.timings.call = delay; // the helper's reply and the timeout fall due together
    auto plugin = host::VPNPlugin::create(std::move(config));
    ChannelPair channel(kChannel, plugin.get());
    // Connect first, so that the race is between replies and timers only.
    EXPECT_TRUE(channel.call(QStringLiteral("set_rules"), texts({{"rules", "warm"}})).isSuccess());

    // Made after the warm-up call, so that only messages from the racing calls are counted.
    AnswerWarnings warnings;
    std::atomic_int answers{0}, successes{0};
    std::vector<QCoro::Task<void>> tasks;
    tasks.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i)
        tasks.push_back(
            countAnswer(channel.app().invokeMethod(QString::fromLatin1(row.method), row.arguments),
                        &answers, &successes));
    EXPECT_TRUE(waitUntil([&]() { return answers == calls; }, 120s));
    // Whatever is still in flight (late replies, timers) must answer nothing more.
    waitUntil([]() { return false; }, delay + 200ms);
    return {answers.load(), successes.load(), warnings.count()};
}

class Race : public ::testing::TestWithParam<CallRow> {};

TEST_P(Race, ReplyAndTimeoutGiveOneAnswer)
{
    // The helper replies after 30 ms and the timeout is 30 ms too. Either side may win a call, and
    // as both give a success the expected counts do not depend on which.
    const RaceResult result = race(GetParam(), 300, 30ms);
    EXPECT_EQ(result.answers, 300);
    EXPECT_EQ(result.successes, 300);
    EXPECT_EQ(result.warnings, 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, Race, ::testing::ValuesIn(kWaitingCalls),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VpnStress, TenThousandRacingCallsGiveTenThousandAnswers)
{
    const RaceResult result = race(kWaitingCalls.back(), 10000, 40ms);
    EXPECT_EQ(result.answers, 10000);
    EXPECT_EQ(result.successes, 10000);
    EXPECT_EQ(result.warnings, 0);
}

} // namespace vpn_timeout_test
} // namespace corvalen::testing
