// The VPN channel in packet-tunnel mode, from the app's end of the channel through the
// host to the packet-tunnel and core stand-ins.
#include <cstdlib>

#include "tests/host/vpn_support.h"

#include <fcntl.h>
#include <unistd.h>

namespace corvalen::testing {
namespace {

const QString kChannel = QStringLiteral("com.corvalen.app/vpn");

class PacketTunnelChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The extension is started before the plugin is created, so it is there for a test's first
        // call.
        extension = world.startExtension();
        config = world.pluginConfig();
        plugin = host::VPNPlugin::create(config);
        // The channel gets a bare pointer to the plugin, so it has to be built after the plugin
        // and rebuilt whenever the plugin is replaced.
        channel = std::make_unique<ChannelPair>(kChannel, plugin.get());
    }

    // Every value the start needs, except the group that `skip` names.
    void configure(const char *skip = "")
    {
        // Made a std::string so that the comparison below is by text and not by pointer. The
        // default empty name matches no method, so nothing is skipped.
        const std::string skipped = skip;
        const std::vector<std::pair<std::string, QVariantMap>> calls = {
            {"init", texts({{"app", "corvalen"},
                            {"device_name", "desk"},
                            {"device_brand", "apple"},
                            {"device_model", "pc"},
                            {"device_os_version", "14"}})},
            {"set_token", texts({{"app", "corvalen"},
                                 {"uid", "42"},
                                 {"token", "t0k"},
                                 {"device", "dev-1"},
                                 {"version", "3.1"}})},
            {"set_hive", texts({{"ip", "10.0.0.1"},
                                {"port", "443"},
                                {"hive", "h1"},
                                {"dnsProtocol", "doh"},
                                {"uploadSpeedLimit", "100"},
                                {"downloadSpeedLimit", "200"},
                                {"ipv6Enable", "on"}})},
            {"set_force_routing", texts({{"state", "off"}})},
        };
        for (const auto &[method, arguments] : calls) {
            if (method != skipped) {
                // A failed ASSERT ends configure() but not the test that called it.
                ASSERT_TRUE(channel->call(QString::fromStdString(method), arguments).isSuccess());
            }
        }
    }

    // "At once" is told from the channel's own timeout by making that long. The tunnel
    // back end, and what it stored, stays.
    void makeWithLongTimeout()
    {
        // A copy, so the fixture's own config keeps its short timeout.
        auto longer = config;
        longer.timings.call = kLongCall;
        // The old channel points at the old plugin, so it must go before the assignment below
        // releases that plugin.
        channel.reset();
        plugin = host::VPNPlugin::create(std::move(longer));
        channel = std::make_unique<ChannelPair>(kChannel, plugin.get());
    }
    // Tests that expect an answer at once allow half of this, 2500 ms: far from the timeout, yet
    // roomy enough for a busy machine.
    static constexpr auto kLongCall = 5s;

    // The connection state changes some time after "on" or "off" has been answered, so it is
    // polled, for up to 5 s.
    bool waitConnected(bool connected = true)
    {
        return waitUntil([&]() { return plugin->vpn().connected() == connected; }, 5s);
    }

    // Declared first and so destroyed last, after the channel, the plugin and the extension that
    // work inside it.
    TunnelWorld world;
    std::unique_ptr<StandIn> extension;
    host::VPNPluginConfig config;
    std::shared_ptr<host::VPNPlugin> plugin;
    std::unique_ptr<ChannelPair> channel;
};

TEST_F(PacketTunnelChannel, AccessOnAnEmptyListCreatesOneEnabledProfile)
{
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    // The second call must find the profile the first one made; the list size of one below proves
    // it.
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());

    QFile file(world.profiles());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read straight from the disk, so the check covers the stored format and does not depend on
    // the code that loads it.
    const auto list = json::parse(file.readAll().toStdString());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["enabled"], true);
    EXPECT_EQ(list[0]["localizedDescription"], "Corvalen");
    EXPECT_EQ(list[0]["protocol"]["serverAddress"], "Corvalen");
    EXPECT_EQ(list[0]["protocol"]["disconnectOnSleep"], false);
    EXPECT_FALSE(list[0]["identifier"].get<std::string>().empty());
}

// Two starts are compared: one made while disconnected, which carries tlsMode, and one made while
// connected, which does not.
TEST_F(PacketTunnelChannel, OnStartsWithTheNineteenOptionsAndTlsModeOnlyWhenDisconnected)
{
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    configure();
    ASSERT_TRUE(channel->call(QStringLiteral("on"), texts({{"tlsMode", "2"}})).isSuccess());
    // The start is recorded by the extension, so it may show up only after the call has been
    // answered.
    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }));

    const json first = world.received("start")[0]["options"];
    // The whole object is compared, so an extra option fails as surely as a missing one. "app"
    // comes from set_token and "deviceApp" from the "app" given to init. configure() sets no
    // rules, so ".*" is the default.
    const json expected = {
        {"app", "corvalen"},
        {"device", "dev-1"},
        {"deviceApp", "corvalen"},
        {"deviceBrand", "apple"},
        {"deviceModel", "pc"},
        {"deviceName", "desk"},
        {"deviceOsVersion", "14"},
        {"dnsProtocol", "doh"},
        {"downloadSpeedLimit", "200"},
        {"force", "off"},
        {"hive", "h1"},
        {"ip", "10.0.0.1"},
        {"ipv6Enable", "on"},
        {"port", "443"},
        {"rules", ".*"},
        {"tlsMode", "2"},
        {"token", "t0k"},
        {"uid", "42"},
        {"uploadSpeedLimit", "100"},
        {"version", "3.1"},
    };
    EXPECT_EQ(first, expected);

    // Without this wait the second "on" could still count as a start from the disconnected state
    // and carry tlsMode.
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(channel->call(QStringLiteral("get_status")).value, QVariant(true));
    ASSERT_TRUE(channel->call(QStringLiteral("on"), texts({{"tlsMode", "2"}})).isSuccess());
    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 2; }));
    const json second = world.received("start")[1]["options"];
    // The first start had 20 options; without tlsMode 19 remain.
    EXPECT_EQ(second.size(), 19u);
    EXPECT_FALSE(second.contains("tlsMode"));
}

// configure() has already stored doh, 100, 200 and on. The second set_hive leaves those four out,
// and the start must carry the defaults instead of the earlier values, so each set_hive replaces
// the whole group. No "access" comes first: "on" is enough to get the tunnel started.
TEST_F(PacketTunnelChannel, StartCarriesTheStoredRulesAndDefaults)
{
    configure();
    // Only the three required node values: the extension's defaults fill the rest.
    ASSERT_TRUE(channel
                    ->call(QStringLiteral("set_hive"),
                           texts({{"ip", "10.0.0.2"}, {"port", "80"}, {"hive", "h2"}}))
                    .isSuccess());
    ASSERT_TRUE(
        channel->call(QStringLiteral("set_rules"), texts({{"rules", "(a|b)\\.com"}})).isSuccess());
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }));
    const json options = world.received("start")[0]["options"];
    EXPECT_EQ(options["rules"], "(a|b)\\.com");
    // "on" was called without a tlsMode while disconnected, so the option is present with its
    // default.
    EXPECT_EQ(options["tlsMode"], "0");
    EXPECT_EQ(options["dnsProtocol"], "tls");
    EXPECT_EQ(options["uploadSpeedLimit"], "6400");
    EXPECT_EQ(options["downloadSpeedLimit"], "0");
    EXPECT_EQ(options["ipv6Enable"], "off");
}

struct MissingRow {
    const char *name;
    // Names both the call to make and the group that configure() leaves out.
    const char *method;
    QVariantMap arguments;
};

class MissingValue : public PacketTunnelChannel,
                     public ::testing::WithParamInterface<MissingRow> {};

// A call that lacks a required value still answers success, with no value and without waiting for
// the timeout. The failure shows only later, when "on" starts nothing.
TEST_P(MissingValue, AnswersSuccessAtOnceAndStartsNothing)
{
    // The group under test is left out, so a start would need the very values that the malformed
    // call below fails to supply.
    configure(GetParam().method);
    makeWithLongTimeout();
    QElapsedTimer timer;
    timer.start();
    const auto answer = channel->call(QString::fromLatin1(GetParam().method), GetParam().arguments);
    EXPECT_TRUE(answer.isSuccess());
    EXPECT_FALSE(answer.value.isValid());
    EXPECT_LT(timer.elapsed(), std::chrono::milliseconds(kLongCall).count() / 2);

    // "on" also answers success although it cannot start the tunnel, so the answer alone proves
    // nothing; the missing start record does.
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    // A start would have been written before "on" was answered; give the extension time to
    // record it.
    EXPECT_FALSE(waitUntil([&]() { return !world.received("start").empty(); }, 300ms));
}

// A value of the wrong type counts as missing: the number 1 for "ip" is not turned into text. A
// null state is treated like an absent one.
INSTANTIATE_TEST_SUITE_P(
    Rows, MissingValue,
    ::testing::Values(
        MissingRow{"TokenWithoutVersion", "set_token",
                   texts({{"app", "a"}, {"uid", "1"}, {"token", "t"}, {"device", "d"}})},
        MissingRow{"HiveWithoutIp", "set_hive", texts({{"port", "1"}, {"hive", "h"}})},
        MissingRow{"HiveWithNumber", "set_hive",
                   QVariantMap{{QStringLiteral("ip"), 1},
                               {QStringLiteral("port"), QStringLiteral("1")},
                               {QStringLiteral("hive"), QStringLiteral("h")}}},
        MissingRow{"ForceWithoutState", "set_force_routing", QVariantMap{}},
        MissingRow{"ForceWithNullState", "set_force_routing",
                   QVariantMap{{QStringLiteral("state"), QVariant()}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct MessageRow {
    const char *name;
    const char *method;
    QVariantMap arguments;
    // The exact text the extension must receive. Rows for WithoutAProfile leave it empty, because
    // no message is expected there.
    const char *text;
};

class ProviderMessage : public PacketTunnelChannel,
                        public ::testing::WithParamInterface<MessageRow> {};

TEST_P(ProviderMessage, WhileConnectedSendsTheExactText)
{
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    configure();
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    ASSERT_TRUE(waitConnected());
    // Counted after connecting and just before the call, so messages sent earlier do not matter.
    const size_t before = world.received("message").size();

    ASSERT_TRUE(
        channel->call(QString::fromLatin1(GetParam().method), GetParam().arguments).isSuccess());
    // The answer came from the extension's response, so the message has been received.
    ASSERT_TRUE(waitUntil([&]() { return world.received("message").size() == before + 1; }));
    const auto messages = world.received("message");
    // Compared as text and not as parsed JSON, so the order of the keys and the spacing count too:
    // there is a space after the colon of "cmd" and none after the others.
    EXPECT_EQ(messages.back()["data"].get<std::string>(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProviderMessage,
    ::testing::Values(
        MessageRow{
            "SetHive", "set_hive",
            texts({{"ip", "1.2.3.4"},
                   {"port", "443"},
                   {"hive", "hv"},
                   {"dnsProtocol", "tls"},
                   {"uploadSpeedLimit", "6400"},
                   {"downloadSpeedLimit", "0"},
                   {"ipv6Enable", "off"}}),
            R"({"cmd": "sethive", "ip":"1.2.3.4", "port":"443", "hive":"hv", "dnsProtocol":"tls", )"
            R"("uploadSpeedLimit":"6400", "downloadSpeedLimit":"0", "ipv6Enable":"off"})"},
        MessageRow{
            "SetToken", "set_token",
            texts({{"app", "corvalen"},
                   {"uid", "7"},
                   {"token", "a\"b"},
                   {"device", "d"},
                   {"version", "1"}}),
            R"({"cmd": "settoken", "app":"corvalen", "uid":"7", "token":"a\"b", "device":"d", "version":"1"})"},
        MessageRow{"SetForce", "set_force_routing", texts({{"state", "on"}}),
                   R"({"cmd": "setforce", "state":"on"})"},
        MessageRow{"SetRuleEscaped", "set_rules", texts({{"rules", "a\\b\n\"ü\""}}),
                   "{\"cmd\": \"setrule\", \"rules\":\"a\\\\b\\n\\\"\xC3\xBC\\\"\"}"}),
    [](const auto &info) { return std::string(info.param.name); });

// Before the first "access" (the privacy policy not yet agreed) there is no profile: the
// calls that may not create one are answered at once, not at the channel's timeout.
class WithoutAProfile : public PacketTunnelChannel,
                        public ::testing::WithParamInterface<MessageRow> {};

// Neither "access" nor configure() is called, so the call meets a store that has no profile yet.
TEST_P(WithoutAProfile, IsAnsweredAtOnce)
{
    makeWithLongTimeout();
    QElapsedTimer timer;
    timer.start();
    const auto answer = channel->call(QString::fromLatin1(GetParam().method), GetParam().arguments);
    EXPECT_TRUE(answer.isSuccess());
    // Well before the long timeout, as for the other calls answered at once: a tighter
    // bound measures the machine's load.
    EXPECT_LT(timer.elapsed(), std::chrono::milliseconds(kLongCall).count() / 2)
        << "the long timeout is " << kLongCall.count() << " s";
    EXPECT_FALSE(QFile::exists(world.profiles())) << "no profile is made";
}

// The set calls carry all their required values, so a quick answer cannot be put down to a missing
// one, which MissingValue covers. "off" takes no arguments.
INSTANTIATE_TEST_SUITE_P(
    Rows, WithoutAProfile,
    ::testing::Values(
        MessageRow{"SetForce", "set_force_routing", texts({{"state", "on"}}), ""},
        MessageRow{"SetRules", "set_rules", texts({{"rules", "x"}}), ""},
        MessageRow{"SetHive", "set_hive",
                   texts({{"ip", "1.2.3.4"}, {"port", "443"}, {"hive", "hv"}}), ""},
        MessageRow{
            "SetToken", "set_token",
            texts({{"app", "a"}, {"uid", "7"}, {"token", "t"}, {"device", "d"}, {"version", "1"}}),
            ""},
        MessageRow{"Off", "off", {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The profile exists and is configured but has not been started, so new values are stored without
// being sent to an extension that is not running the tunnel.
TEST_F(PacketTunnelChannel, SetMethodsWhileDisconnectedSendNoMessage)
{
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    configure();
    ASSERT_TRUE(channel->call(QStringLiteral("set_rules"), texts({{"rules", "x"}})).isSuccess());
    // Absence can only be shown by waiting: 300 ms pass without a message. The set calls made by
    // configure() are covered as well.
    EXPECT_FALSE(waitUntil([&]() { return !world.received("message").empty(); }, 300ms));
}

TEST_F(PacketTunnelChannel, OffStopsTheTunnelAndStatusFollows)
{
    ASSERT_TRUE(channel->call(QStringLiteral("access")).isSuccess());
    configure();
    ASSERT_TRUE(channel->call(QStringLiteral("on")).isSuccess());
    ASSERT_TRUE(waitConnected());
    // Called only once connected, so there is a running tunnel to stop.
    ASSERT_TRUE(channel->call(QStringLiteral("off")).isSuccess());
    EXPECT_TRUE(waitUntil([&]() { return world.received("stop").size() == 1; }));
    // The status is asked for after this wait because the stop takes effect later than the answer
    // to "off".
    ASSERT_TRUE(waitConnected(false));
    EXPECT_EQ(channel->call(QStringLiteral("get_status")).value, QVariant(false));
}

TEST_F(PacketTunnelChannel, InitAnswersAtOnceAndPassesEmptyTextsToTheCore)
{
    const QString record = world.path(QStringLiteral("core.jsonl"));
    makeWithLongTimeout();
    ::setenv("CORVALEN_CORE_RECORD", record.toLocal8Bit().constData(), 1);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(channel->call(QStringLiteral("init")).isSuccess());
    EXPECT_LT(timer.elapsed(), std::chrono::milliseconds(kLongCall).count() / 2);
    ::unsetenv("CORVALEN_CORE_RECORD");
    // Read without waiting, so the core must have been called by the time "init" is answered.
    const auto lines = readRecord(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["call"], "TunnelInit");
    // "init" came without arguments, and the five missing texts reach the core as empty ones
    // instead of stopping the call.
    EXPECT_EQ(lines[0]["args"], json({"", "", "", "", ""}));
}

TEST_F(PacketTunnelChannel, CoreQueriesAnswerAtOnce)
{
    EXPECT_EQ(channel->call(QStringLiteral("get_tunnel_version")).value,
              QVariant(QStringLiteral("core-standin 1.0.0")));
    ASSERT_TRUE(
        channel->call(QStringLiteral("init"), texts({{"device_name", "bench"}})).isSuccess());
    // The name given to init as "device_name" is read back from the core under its own key,
    // "deviceName".
    EXPECT_EQ(
        channel->call(QStringLiteral("tunnel_property"), texts({{"key", "deviceName"}})).value,
        QVariant(QStringLiteral("bench")));
    // An unknown key is no error: the call succeeds and carries no value.
    const auto unknown =
        channel->call(QStringLiteral("tunnel_property"), texts({{"key", "nothing"}}));
    EXPECT_TRUE(unknown.isSuccess());
    EXPECT_FALSE(unknown.value.isValid());
    ::setenv("CORVALEN_CORE_VERSION", "", 1);
    // An empty version from the core is likewise answered as no value, not as an empty text.
    const auto none = channel->call(QStringLiteral("get_tunnel_version"));
    ::unsetenv("CORVALEN_CORE_VERSION");
    EXPECT_TRUE(none.isSuccess());
    EXPECT_FALSE(none.value.isValid());
}

TEST_F(PacketTunnelChannel, PrintWritesTheMessageAsOneLine)
{
    // The host's standard output, caught in a file for the length of the call.
    const QString caught = world.path(QStringLiteral("stdout.txt"));
    // Text already buffered has to leave before the descriptor is switched, or it would end up in
    // the caught file.
    std::fflush(stdout);
    // Keeps the real output open under another number, so it can be put back afterwards.
    const int saved = ::dup(STDOUT_FILENO);
    const int file =
        ::open(QFile::encodeName(caught).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    // The results are kept and checked after the output is restored. A check here could print its
    // failure into the caught file, and an ASSERT could leave with the output still redirected.
    const auto printed = channel->call(QStringLiteral("print"), texts({{"message", "on: boom"}}));
    const auto empty =
        channel->call(QStringLiteral("print"), QVariantMap{{QStringLiteral("message"), 5}});
    // Pushes the host's text into the file while the descriptor still points there.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_TRUE(printed.isSuccess());
    EXPECT_FALSE(printed.value.isValid());
    EXPECT_TRUE(empty.isSuccess());
    QFile out(caught);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The first call gives "on: boom" and a line break. The second had the number 5 for its
    // message, which counts as an empty text and leaves just the line break.
    EXPECT_EQ(out.readAll(), QByteArray("on: boom\n\n"));
}

class UnknownMethod : public PacketTunnelChannel,
                      public ::testing::WithParamInterface<const char *> {};

TEST_P(UnknownMethod, IsNotImplemented)
{
    EXPECT_TRUE(channel->call(QString::fromLatin1(GetParam())).isNotImplemented());
}

// Method names are matched exactly: other capitals, "set_rule" without its final s and the empty
// name are all unknown.
INSTANTIATE_TEST_SUITE_P(Names, UnknownMethod,
                         ::testing::Values("On", "ACCESS", "Get_status", "set_rule", "",
                                           "inAppUpdate"));

} // namespace
} // namespace corvalen::testing
