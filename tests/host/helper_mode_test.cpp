// The VPN channel in helper mode, through the privileged connection to the helper stand-in.
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace helper_mode_test {

const QString kChannel = QStringLiteral("com.corvalen.app/vpn");

// The tool is already installed here, so calls can go to the helper without an installation first.
// No helper is started by the set-up; each test starts its own, with the options it needs and at
// the moment it needs it.
class HelperMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.installTool();
        make();
    }

    // The channel holds a plain pointer to the plugin, so it goes first. The old plugin is
    // released when the new one is assigned, and only then is a new channel built.
    void make(host::VPNPluginConfig config)
    {
        channel.reset();
        plugin = host::VPNPlugin::create(std::move(config));
        channel = std::make_unique<ChannelPair>(kChannel, plugin.get());
    }
    void make() { make(world.pluginConfig()); }

    // Reads the arguments of the latest such call from the helper's record. Without a call it
    // gives a null value, so the comparison in a test fails instead of reading the end of an empty
    // list.
    json lastCall(const std::string &method)
    {
        const auto calls = helperCalls(world.record(), method);
        return calls.empty() ? json() : calls.back()["args"];
    }

    // Members are destroyed in reverse order: the channel before the plugin it points to, and the
    // world, with its folders and record, last.
    HelperWorld world;
    std::shared_ptr<host::VPNPlugin> plugin;
    std::unique_ptr<ChannelPair> channel;
};

struct CallRow {
    const char *name;
    const char *method;
    QVariantMap arguments;
};

// Channel methods that wait for the helper, with enough arguments for each to succeed once a
// helper runs.
const std::vector<CallRow> kWaitingCalls = {
    {"Access", "access", {}},
    {"Init", "init", texts({{"app", "a"}})},
    {"On", "on", {}},
    {"Off", "off", {}},
    {"SetHive", "set_hive", texts({{"ip", "1"}, {"port", "2"}, {"hive", "3"}})},
    {"SetToken", "set_token",
     texts({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}})},
    {"SetForce", "set_force_routing", texts({{"state", "on"}})},
    {"SetRules", "set_rules", texts({{"rules", "r"}})},
};

class Unreachable : public HelperMode, public ::testing::WithParamInterface<CallRow> {};

// No helper runs at first, so the call has to fail on connecting. The same call on the same plugin
// must then work once a helper is there, which shows that a failed attempt leaves nothing behind
// that blocks the next one.
TEST_P(Unreachable, AnswersTheConnectionErrorAtOnceAndTheNextCallRetries)
{
    auto config = world.pluginConfig();
    // With a call timeout of 5 s, an answer within 1000 ms cannot be a timeout; it has to come
    // from the failed connection itself.
    config.timings.call = 5s;
    make(std::move(config));

    QElapsedTimer timer;
    timer.start();
    const auto failed = channel->call(QString::fromLatin1(GetParam().method), GetParam().arguments);
    EXPECT_LT(timer.elapsed(), 1000);
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.code, QStringLiteral("xpc_connection_error"));
    EXPECT_TRUE(failed.message.startsWith(QStringLiteral("Helper connection error. ")))
        << failed.message.toStdString();
    EXPECT_FALSE(plugin->hasHelperProxy());
    EXPECT_FALSE(plugin->vpnOn());

    auto helper = world.startHelper();
    timer.restart();
    const auto answered =
        channel->call(QString::fromLatin1(GetParam().method), GetParam().arguments);
    EXPECT_TRUE(answered.isSuccess());
    // A call that times out is answered with success too, as other tests here show. The bound of
    // 2000 ms, below the timeout of 5 s, is what tells a real reply from that.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(plugin->hasHelperProxy());
}

INSTANTIATE_TEST_SUITE_P(Calls, Unreachable, ::testing::ValuesIn(kWaitingCalls),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HelperMode, FailedAccessNamesTheSymbol)
{
    auto helper =
        world.startHelper({QStringLiteral("--access-fail"), QStringLiteral("dlsym:TunnelInit")});
    const auto answer = channel->call(QStringLiteral("access"));
    ASSERT_TRUE(answer.isError());
    EXPECT_EQ(answer.code, QStringLiteral("dlsym"));
    EXPECT_EQ(answer.message, QStringLiteral("Failed to lookup 'TunnelInit'"));
    EXPECT_EQ(lastCall("access"), json({world.helperCore()}));
}

// The core library's path goes first in the helper's arguments and differs from run to run, so the
// rows leave it out and the test puts it in front.
struct ArgumentRow {
    const char *name;
    const char *method;
    QVariantMap arguments;
    const char *helperMethod;
    json expected; // after the core path
};

class HelperArguments : public HelperMode, public ::testing::WithParamInterface<ArgumentRow> {};

TEST_P(HelperArguments, ReachTheHelperWithTheirDefaults)
{
    auto helper = world.startHelper();
    ASSERT_TRUE(
        channel->call(QString::fromLatin1(GetParam().method), GetParam().arguments).isSuccess());
    json expected = json::array({world.helperCore()});
    for (const auto &value : GetParam().expected)
        expected.push_back(value);
    EXPECT_EQ(lastCall(GetParam().helperMethod), expected);
}

// Arguments that are not given reach the helper as defaults: "0", an empty text and false for on,
// and "tls", "6400", "0" and "off" for the last four of set_hive. useProxy goes by whether the
// text is empty and not by its value, so "0" gives true and an empty text gives false.
INSTANTIATE_TEST_SUITE_P(
    Rows, HelperArguments,
    ::testing::Values(
        ArgumentRow{"OnDefaults", "on", {}, "iosOn", json({"0", "", false})},
        ArgumentRow{"OnGiven", "on",
                    texts({{"tlsMode", "1"}, {"dnsMode", "doh"}, {"useProxy", "1"}}), "iosOn",
                    json({"1", "doh", true})},
        ArgumentRow{"UseProxyZeroIsTrue", "on", texts({{"useProxy", "0"}}), "iosOn",
                    json({"0", "", true})},
        ArgumentRow{"UseProxyEmptyIsFalse", "on", texts({{"useProxy", ""}}), "iosOn",
                    json({"0", "", false})},
        ArgumentRow{"HiveDefaults", "set_hive",
                    texts({{"ip", "1.1.1.1"}, {"port", "80"}, {"hive", "h"}}), "setHive",
                    json({"1.1.1.1", "80", "h", "tls", "6400", "0", "off"})},
        ArgumentRow{
            "Token", "set_token",
            texts({{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}}),
            "setToken", json({"a", "u", "t", "d", "v"})},
        ArgumentRow{"Force", "set_force_routing", texts({{"state", "off"}}), "setForce",
                    json({"off"})},
        ArgumentRow{"Rules", "set_rules", texts({{"rules", "^a$"}}), "setRule", json({"^a$"})},
        ArgumentRow{"InitEmpty", "init", {}, "tunnelInit", json({"", "", "", "", ""})},
        ArgumentRow{"InitGiven", "init",
                    texts({{"app", "a"},
                           {"device_name", "n"},
                           {"device_brand", "b"},
                           {"device_model", "m"},
                           {"device_os_version", "o"}}),
                    "tunnelInit", json({"a", "n", "b", "m", "o"})},
        ArgumentRow{"Off", "off", {}, "iosOff", json::array()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HelperMode, GetStatusIsNotImplementedAndTheCoreQueriesStayLocal)
{
    auto helper = world.startHelper();
    EXPECT_TRUE(channel->call(QStringLiteral("get_status")).isNotImplemented());
    EXPECT_EQ(channel->call(QStringLiteral("get_tunnel_version")).value,
              QVariant(QStringLiteral("core-standin 1.0.0")));
    // A value given to init can be read back by its key through tunnel_property.
    ASSERT_TRUE(channel->call(QStringLiteral("init"), texts({{"device_model", "m1"}})).isSuccess());
    EXPECT_EQ(
        channel->call(QStringLiteral("tunnel_property"), texts({{"key", "deviceModel"}})).value,
        QVariant(QStringLiteral("m1")));
    // A helper is running and could have been asked, so the missing call shows that the version
    // was answered without it.
    EXPECT_TRUE(helperCalls(world.record(), "getTunnelVersion").empty());
}

// The helper answers "on" after 2000 ms, but the call ends at 1500 ms. The app gets a success
// either way, while vpnOn turns true only for a reply that came in time.
TEST_F(HelperMode, VpnOnFollowsOnlyAReplyThatBeatsTheTimeout)
{
    auto config = world.pluginConfig();
    config.timings.call = 1500ms;
    make(std::move(config));
    auto helper = world.startHelper({QStringLiteral("--delay"), QStringLiteral("iosOn=2000")});
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    // The bound is a little below the timeout of 1500 ms, to allow for timers that fire slightly
    // early.
    EXPECT_GE(timer.elapsed(), 1480);
    EXPECT_FALSE(plugin->vpnOn());
    // Replies come in order: once this one is answered by the helper (about 500 ms later,
    // well before its own timeout), the late reply to "on" has been handled and dropped.
    timer.restart();
    ASSERT_TRUE(channel->call(QStringLiteral("set_rules"), texts({{"rules", "x"}})).isSuccess());
    // An answer before 1400 ms cannot be this call's own timeout, so the helper really replied,
    // and by then it had also replied to "on".
    EXPECT_LT(timer.elapsed(), 1400);
    EXPECT_TRUE(waitUntil([&]() { return countEvents(world.record(), "replied") == 2; }));
    // The late reply has been handled by now and must not have turned the state on afterwards.
    EXPECT_FALSE(plugin->vpnOn());

    helper.reset();
    auto quick = world.startHelper();
    // A new plugin and a helper without a delay show the other case: the reply is in time, so the
    // state follows it on and off again.
    make();
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    EXPECT_TRUE(plugin->vpnOn());
    ASSERT_TRUE(channel->call(QStringLiteral("off")).isSuccess());
    EXPECT_FALSE(plugin->vpnOn());
}

// A helper that goes away for good: once the connection's own retries have failed it is
// invalidated, which writes its line and nothing else. The plugin keeps the proxy; calls
// on it go unanswered and end at their timeouts, also once a helper runs again.
TEST_F(HelperMode, AnInvalidatedConnectionKeepsItsProxyAndCallsEndAtTheirTimeouts)
{
    auto helper = world.startHelper();
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    ASSERT_TRUE(plugin->vpnOn());
    // The capture starts before the helper goes: its loss may be noticed at once.
    CapturedStdout output;
    helper.reset();

    QElapsedTimer timer;
    timer.start();
    const auto off = channel->call(QStringLiteral("off"));
    // With the helper gone, a quick answer would mean that the call had failed on the connection.
    // The lower bound shows that it waited for its timeout instead.
    EXPECT_GE(timer.elapsed(), 380) << "answered at its timeout";
    EXPECT_TRUE(off.isSuccess());
    // Switching off counts even without a reply, unlike switching on.
    EXPECT_FALSE(plugin->vpnOn());
    // The line marks the end of the connection's own retries. The next helper is started only
    // after it; otherwise a retry could still find that helper and the connection would recover.
    ASSERT_TRUE(output.waitFor("Unable to connect to Helper although it is installed"));
    EXPECT_TRUE(plugin->hasHelperProxy());

    auto again = world.startHelper();
    timer.restart();
    const auto later = channel->call(QStringLiteral("set_rules"), texts({{"rules", "y"}}));
    EXPECT_GE(timer.elapsed(), 380) << "answered at its timeout";
    EXPECT_TRUE(later.isSuccess());
    EXPECT_TRUE(plugin->hasHelperProxy());
    // The new helper is running, but the kept proxy does not reach it, so the call never shows up
    // in its record.
    EXPECT_TRUE(helperCalls(world.record(), "setRule").empty());
}

TEST_F(HelperMode, AnInterruptedHelperGetsTheStateAgain)
{
    auto helper = world.startHelper();
    // Each call must succeed before the helper goes, as these are the values that the restarted
    // helper is expected to get again.
    for (const auto &[method, arguments] : std::vector<std::pair<const char *, QVariantMap>>{
             {"init", texts({{"app", "a"}, {"device_name", "n"}})},
             {"set_token",
              texts(
                  {{"app", "a"}, {"uid", "u"}, {"token", "t"}, {"device", "d"}, {"version", "v"}})},
             {"set_hive",
              texts({{"ip", "1.1.1.1"}, {"port", "80"}, {"hive", "h"}, {"ipv6Enable", "on"}})},
             {"set_rules", texts({{"rules", "r"}})},
             {"on", texts({{"tlsMode", "3"}, {"useProxy", "1"}})}}) {
        ASSERT_TRUE(channel->call(QLatin1String(method), arguments).isSuccess());
    }
    // The process id has to be read before the reset, which ends the old helper.
    const qint64 oldPid = helper->process().processId();
    helper.reset();
    auto restarted = world.startHelper();
    const qint64 newPid = restarted->process().processId();

    // Both helpers write to the same record, so lines are chosen by the new process's id. Lines
    // without a method are other events and are left out.
    const auto fromNew = [&]() {
        std::vector<std::string> methods;
        for (const auto &line : readRecord(world.record()))
            if (line.value("pid", 0) == newPid && line.contains("method"))
                methods.push_back(line["method"]);
        return methods;
    };
    // The order matters: access comes first, then the set-up values, and iosOn last, so that the
    // tunnel starts with its settings in place. setForce is expected although the test never
    // called set_force_routing.
    const std::vector<std::string> expected = {"access",   "tunnelInit", "setToken", "setHive",
                                               "setForce", "setRule",    "iosOn"};
    ASSERT_TRUE(waitUntil([&]() { return fromNew().size() >= expected.size(); }, 12s));
    EXPECT_NE(oldPid, newPid);
    EXPECT_EQ(fromNew(), expected);
    // lastCall takes the latest entry in the record, which by now comes from the restarted helper.
    // The arguments must match the first round, defaults included: set_hive gave only ipv6Enable
    // beyond its required values, and it comes back as the last argument.
    EXPECT_EQ(lastCall("setForce"), json({world.helperCore(), "on"}));
    EXPECT_EQ(lastCall("setHive"),
              json({world.helperCore(), "1.1.1.1", "80", "h", "tls", "6400", "0", "on"}));
    EXPECT_EQ(lastCall("iosOn"), json({world.helperCore(), "3", "", true}));
}

TEST_F(HelperMode, APeerWithAnotherUidIsRefused)
{
    auto helper = world.startHelper();
    auto config = world.pluginConfig();
    // The helper runs under the test's own uid, so expecting the next higher one makes the plugin
    // refuse it. The call fails with an error that names the uid, and the helper never sees it.
    config.helper.helperUid = ::getuid() + 1;
    make(std::move(config));
    const auto answer = channel->call(QStringLiteral("set_rules"), texts({{"rules", "x"}}));
    EXPECT_EQ(answer.code, QStringLiteral("xpc_connection_error"));
    EXPECT_TRUE(answer.message.contains(QStringLiteral("uid"))) << answer.message.toStdString();
    EXPECT_TRUE(helperCalls(world.record(), "setRule").empty());
}

TEST_F(HelperMode, ASocketFolderOthersCanWriteIsRefused)
{
    auto helper = world.startHelper();
    ::chmod(QFile::encodeName(world.socketDir()).constData(), 0777);
    // The socket's folder is writable by others only during this call, and its mode is put back
    // before the checks. A helper is running and would have answered, so the refusal comes from
    // the folder's mode.
    const auto answer = channel->call(QStringLiteral("set_rules"), texts({{"rules", "x"}}));
    ::chmod(QFile::encodeName(world.socketDir()).constData(), 0700);
    EXPECT_EQ(answer.code, QStringLiteral("xpc_connection_error"));
    EXPECT_TRUE(answer.message.contains(QStringLiteral("writable by others")))
        << answer.message.toStdString();
    EXPECT_TRUE(helperCalls(world.record(), "setRule").empty());
}

// Here the refusal is on the helper's side. The plugin gets no error for it, so the call ends at
// its timeout with a success, and only the helper's record shows what happened.
TEST_F(HelperMode, TheHelperRefusesACallerWithAnotherUid)
{
    auto helper =
        world.startHelper({QStringLiteral("--client-uid"), QString::number(::getuid() + 1)});
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(channel->call(QStringLiteral("set_rules"), texts({{"rules", "x"}})).isSuccess());
    EXPECT_GE(timer.elapsed(), 380);
    // At least one refusal is expected and not exactly one, since the number of connection
    // attempts is not what this test fixes.
    EXPECT_GE(countEvents(world.record(), "refused"), 1u);
    EXPECT_TRUE(helperCalls(world.record(), "setRule").empty());
}

TEST_F(HelperMode, TheVersionCheckRunsOnTheFirstAccessOnly)
{
    auto helper = world.startHelper();
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    // Both access calls went through, but the version was asked for once, so a repeated access
    // costs no further version call.
    EXPECT_EQ(helperCalls(world.record(), "getVersion").size(), 1u);
    EXPECT_EQ(plugin->hasUpdate(), 0);
}

} // namespace helper_mode_test
} // namespace corvalen::testing
