// The app's VpnService and the host's VPNPlugin joined over one messenger, down to the
// packet-tunnel, helper and core stand-ins: a name one side renames breaks here, and what
// the app pushes is read back from what the stand-ins received.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/buildvalues.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/host/vpn_support.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/waitall.h"
#include "toolkit/ui/modelscope.h"

namespace corvalen::testing {
namespace {

// What the core stand-in recorded for one call, in order.
std::vector<json> coreCalls(const QString &record, const std::string &call)
{
    // Matches the call name exactly and keeps the order of the file. The arguments are passed on
    // in the shape they were recorded in, an array or a single bare value.
    std::vector<json> out;
    for (const auto &line : readRecord(record))
        if (line.value("call", "") == call)
            out.push_back(line["args"]);
    return out;
}

// The host end's view of the channel: every call the app made, when, and whether the
// tunnel was connected as it arrived, before the real plugin answers it.
class RecordingHost final : public toolkit::MethodCallDelegate {
public:
    // One call as it arrived. The time is in milliseconds on the recorder's own clock, so it can
    // be compared with now().
    struct Seen {
        QString method;
        QVariantMap arguments;
        qint64 atMs;
        bool connected;
    };

    explicit RecordingHost(host::VPNPlugin *plugin)
        : m_plugin(plugin)
    {
        m_clock.start();
    }

    void handleMethodCall(const toolkit::MethodCall &call, toolkit::MethodResultPtr result) override
    {
        // Recorded before the call is forwarded: the plugin may change the connection while
        // handling it, and the entry has to show the state the call met. The result object moves
        // on with the call, so the plugin alone answers.
        seen.push_back(
            {call.method, call.arguments.toMap(), m_clock.elapsed(), m_plugin->vpn().connected()});
        m_plugin->handleMethodCall(call, std::move(result));
    }

    // Returns copies, which stay valid when a test clears the record.
    std::vector<Seen> calls(const QString &method) const
    {
        std::vector<Seen> out;
        for (const auto &s : seen)
            if (s.method == method)
                out.push_back(s);
        return out;
    }
    // The calls that change the tunnel, in order.
    QStringList tunnelMethods() const
    {
        QStringList out;
        // The number of status reads depends on timing, and prints follow errors. Without both, a
        // test can compare the list exactly.
        for (const auto &s : seen)
            if (s.method != QLatin1String("get_status") && s.method != QLatin1String("print"))
                out.append(s.method);
        return out;
    }
    qint64 now() const { return m_clock.elapsed(); }

    // Public so that a test can clear it after its preparation and look only at the calls that
    // follow.
    std::vector<Seen> seen;

private:
    // Not owned. The fixture releases the recorder before the plugin.
    host::VPNPlugin *m_plugin;
    QElapsedTimer m_clock;
};

// The host doubles as the id, and the fields not set here keep their defaults, so a test adds only
// the limits or modes it is about.
app::NodeRecord nodeNamed(const char *host, const char *ip, const char *port)
{
    app::NodeRecord node;
    node.id = QString::fromLatin1(host);
    node.host = QString::fromLatin1(host);
    node.ip = QString::fromLatin1(ip);
    node.port = QString::fromLatin1(port);
    return node;
}

class VpnSeam : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        qputenv("CORVALEN_CORE_RECORD", QFile::encodeName(coreRecord()));
        app::setHelperModeForTesting(false);
        // Helper mode, split flags and device identity outlive a single test, so they are set to
        // known values here and reset in TearDown().
        app::splitModeFlags() = {};
        // These values contain capitals on purpose of comparison: the tests expect them in lower
        // case at the far end, for example "MacBook Pro" as "macbook pro".
        app::setAppKey(QStringLiteral("Corvalen"));
        app::setOsVersion(QStringLiteral("macOS 14.2"));
        app::DeviceIdentity device;
        device.deviceName = QStringLiteral("Desk-01");
        device.deviceBrand = QStringLiteral("Apple");
        device.deviceModel = QStringLiteral("MacBook Pro");
        app::setDeviceIdentityForTesting(device);
    }

    void TearDown() override
    {
        // Taken down from the app's side to the host's: first the screen tree, then the service,
        // then the recorder and the plugin it forwards to.
        ui.reset();
        vpn.reset();
        // The channel holds a plain pointer to the recorder and lives on until the fixture is
        // destroyed, so the pointer is cleared before the recorder goes. The channel is null when
        // a test ended before joining.
        if (hostEnd)
            hostEnd->setMethodCallDelegate(nullptr);
        recorder.reset();
        plugin.reset();
        app::setHelperModeForTesting(std::nullopt);
        app::splitModeFlags() = {};
        app::setDeviceIdentityForTesting({});
        qunsetenv("CORVALEN_CORE_RECORD");
        ApiEnv::TearDown();
    }

    // The app's service and the real plugin over `config`, the recorder between them.
    void join(host::VPNPluginConfig config, bool helper)
    {
        // The mode is chosen first and the host's end is listening before the service is created,
        // so the service's first call already finds a receiver.
        app::setHelperModeForTesting(helper);
        plugin = host::VPNPlugin::create(std::move(config));
        recorder = std::make_unique<RecordingHost>(plugin.get());
        hostEnd = std::make_unique<toolkit::MethodChannel>(&messenger,
                                                           QLatin1String(app::kVpnChannelName));
        hostEnd->setMethodCallDelegate(recorder.get());
        vpn = std::make_shared<app::VpnService>(&messenger);
        app::registerVpnService(vpn);
    }

    void joinTunnel(const QStringList &extensionArguments = {})
    {
        // The extension is started before the plugin is created from the same world's
        // configuration. Its arguments let a test change its behaviour, such as the connect delay.
        extension = tunnelWorld.startExtension(extensionArguments);
        join(tunnelWorld.pluginConfig(), false);
    }

    // A screen tree whose user and node selection the pushes read.
    void showUserAndNode(const app::NodeRecord &node)
    {
        ui = std::make_unique<AppRootFixture>(QStringLiteral("corvalen"));
        app::UserRecord user;
        // The uid and the name differ, so a test can tell which of the two reaches the tunnel's
        // options.
        user.token = QStringLiteral("tok-9");
        user.uid = QStringLiteral("42");
        user.name = QStringLiteral("alice");
        ui->root->models()->lookup<app::UserModel>()->setUser(user);
        select(node);
    }
    // Replaces the selected node. Tunnel-layout tests follow it with applyTunnelSettings() to send
    // the node; with a service in helper mode the choice can cause a push by itself.
    void select(const app::NodeRecord &node)
    {
        ui->root->models()->lookup<app::NodeModel>()->setNodeSelection(
            app::NodeSelection{QStringLiteral("vip"), QStringLiteral("jp"), node});
    }

    // The three pushes the connect flow makes, started together, then the start.
    void pushAllAndStart()
    {
        // The tasks start running as they are created, so all three are under way before the wait
        // begins and their calls compete for the channel.
        std::vector<QCoro::Task<void>> pushes;
        pushes.push_back(vpn->pushToken());
        pushes.push_back(vpn->applyTunnelSettings());
        pushes.push_back(vpn->applyRoutingState());
        // The start follows only when the three pushes are done. A failed ASSERT leaves just this
        // helper, which is why the callers check tunneled() right after it.
        ASSERT_TRUE(runTask(toolkit::waitAll(std::move(pushes))));
        ASSERT_TRUE(runTask(vpn->startVpnWithReply()));
    }

    // Lies in the tunnel world's directory; SetUp() puts this path into the environment and the
    // tests read the same file back.
    QString coreRecord() const { return tunnelWorld.path(QStringLiteral("core.jsonl")); }

    TunnelWorld tunnelWorld;
    HelperWorld helperWorld;
    std::unique_ptr<StandIn> extension;
    std::unique_ptr<StandIn> helper;
    toolkit::LocalBinaryMessenger messenger;
    std::shared_ptr<host::VPNPlugin> plugin;
    std::unique_ptr<RecordingHost> recorder;
    std::unique_ptr<toolkit::MethodChannel> hostEnd;
    std::shared_ptr<app::VpnService> vpn;
    std::unique_ptr<AppRootFixture> ui;
};

TEST_F(VpnSeam, TheStartUpCallsReachTheProfileAndTheCore)
{
    joinTunnel();
    // Asking for access is what creates the profile; the file is opened only afterwards, and it
    // must hold exactly one entry.
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    QFile profiles(tunnelWorld.profiles());
    ASSERT_TRUE(profiles.open(QIODevice::ReadOnly)) << "\"access\" made no profile";
    EXPECT_EQ(json::parse(profiles.readAll().toStdString()).size(), 1u);

    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));
    const auto init = coreCalls(coreRecord(), "TunnelInit");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0], json::array({"corvalen", "desk-01", "apple", "macbook pro", "macos 14.2"}));

    // The guest values are read after "init" without being waited for.
    ASSERT_TRUE(waitUntil(
        [&]() { return !vpn->guestSign().isEmpty() && !vpn->guestSecurityVersion().isEmpty(); }));
    const auto property = coreCalls(coreRecord(), "TunnelProperty");
    ASSERT_EQ(property.size(), 2u);
    // The stand-in records a call's only argument on its own.
    EXPECT_EQ(property[0], json(app::kGuestSecurityVersionKey));
    EXPECT_EQ(property[1], json(app::kGuestSignKey));
    // Anchored at both ends: exactly 32 lower-case hex digits, with nothing before or after them.
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(hex32.match(vpn->guestSecurityVersion()).hasMatch())
        << vpn->guestSecurityVersion().toStdString();
    EXPECT_TRUE(hex32.match(vpn->guestSign()).hasMatch()) << vpn->guestSign().toStdString();
    // Rules out that one answer was stored in both fields.
    EXPECT_NE(vpn->guestSecurityVersion(), vpn->guestSign());

    // Values once read are not asked again.
    ASSERT_TRUE(runTask(vpn->fetchGuestTunnelProperties()));
    EXPECT_EQ(coreCalls(coreRecord(), "TunnelProperty").size(), 2u);

    // The host's answer wins over the value the app expects.
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = true})));
    EXPECT_FALSE(vpn->tunneled());
}

// Keeps the service's own poll interval, where other tests shorten it to 20 ms, because the gaps
// between the reads are what is measured here.
TEST_F(VpnSeam, StartPollsHalfASecondApartUntilTheHostReportsTheTunnel)
{
    // Up about 1.8 s after the start: status reads at 0, 0.5, 1 and 1.5 s see it down.
    joinTunnel({QStringLiteral("--connect-delay-ms"), QStringLiteral("1800")});
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));
    ASSERT_TRUE(runTask(vpn->pushToken(QStringLiteral("t0k"))));
    ASSERT_TRUE(runTask(vpn->pushNode(nodeNamed("h1", "10.0.0.1", "443"))));
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    // Drops the calls of the preparation, so the counts below belong to the start alone.
    recorder->seen.clear();

    // Keeps the time of the first notification only. Without one it stays at -1, which the
    // comparison with the last read turns into a failure.
    qint64 notifiedAt = -1;
    QObject::connect(vpn.get(), &app::VpnService::changed, vpn.get(), [&]() {
        if (notifiedAt < 0)
            notifiedAt = recorder->now();
    });
    QSignalSpy changed(vpn.get(), &app::VpnService::changed);
    const auto reply = runTask(vpn->startVpnWithReply(), std::chrono::seconds(25));
    // There are two levels of optional: the outer one says that the task finished in time, the
    // inner one is the value the host answered with.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, std::nullopt) << "the host answers \"on\" with no value";
    EXPECT_TRUE(vpn->tunneled());

    const auto on = recorder->calls(QStringLiteral("on"));
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].arguments, texts({{"tlsMode", "0"}, {"dnsMode", "hide"}}))
        << "no \"useProxy\" without the proxy";

    const auto reads = recorder->calls(QStringLiteral("get_status"));
    // Five reads are the normal case: those at about 0, 500, 1000 and 1500 ms find the tunnel down
    // and the one at about 2000 ms finds it up. The bounds allow one fewer or one more.
    ASSERT_GE(reads.size(), 4u);
    ASSERT_LE(reads.size(), 6u) << "a loaded machine may see it one read late, no more";
    // Goes up to the last read but one, since polling must stop at the first read that finds the
    // tunnel up.
    for (size_t i = 0; i + 1 < reads.size(); ++i)
        EXPECT_FALSE(reads[i].connected) << "read " << i;
    EXPECT_TRUE(reads.back().connected);
    QStringList gaps;
    for (size_t i = 1; i < reads.size(); ++i) {
        const qint64 gap = reads[i].atMs - reads[i - 1].atMs;
        gaps.append(QString::number(gap));
        // Qt's coarse timers may fire up to 5 % early.
        EXPECT_GE(gap, 450) << "read " << i;
        // The upper bound is three times the interval, which leaves room for a busy machine yet
        // still fails when polls are skipped for longer.
        EXPECT_LT(gap, 1500) << "read " << i;
    }
    // Puts the measured gaps into the test report, where they can be read after a passing run too.
    RecordProperty("status_read_gaps_ms", gaps.join(QLatin1Char(' ')).toStdString());
    // The start's notification, then the verdict of the check (switched off: verified).
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(vpn->internetState(), 1);
    EXPECT_GE(notifiedAt, reads.back().atMs) << "listeners hear of it once the host reported it";

    // Already up: nothing goes out.
    const size_t before = recorder->seen.size();
    // Checked at both ends: no further call on the channel, and still a single start at the
    // extension.
    const auto again = runTask(vpn->startVpnWithReply());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, std::nullopt);
    EXPECT_EQ(recorder->seen.size(), before);
    EXPECT_EQ(tunnelWorld.received("start").size(), 1u);
}

TEST_F(VpnSeam, TheHelperLayoutNeverAsksForTheStatus)
{
    // The tool and the helper are in place before the two ends are joined, so the calls that
    // follow are answered by a running helper.
    helperWorld.installTool();
    helper = helperWorld.startHelper();
    join(helperWorld.pluginConfig(), true);
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    ASSERT_TRUE(runTask(vpn->pushNode(nodeNamed("h1", "10.0.0.1", "443"))));
    QSignalSpy changed(vpn.get(), &app::VpnService::changed);

    ASSERT_TRUE(runTask(vpn->startVpnWithReply()));
    EXPECT_TRUE(vpn->tunneled()) << "an accepted start is taken as up at once";
    // Only a lower bound, since this test does not depend on how many notifications a start makes.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(helperCalls(helperWorld.record(), "iosOn").size(), 1u);
    ASSERT_TRUE(runTask(vpn->stopVpn()));
    EXPECT_FALSE(vpn->tunneled());
    EXPECT_EQ(helperCalls(helperWorld.record(), "iosOff").size(), 1u);

    // The record was not cleared in this test, so this covers access, push, start and stop alike.
    EXPECT_TRUE(recorder->calls(QStringLiteral("get_status")).empty());
    EXPECT_EQ(recorder->tunnelMethods(),
              (QStringList{QStringLiteral("access"), QStringLiteral("set_hive"),
                           QStringLiteral("on"), QStringLiteral("off")}));
}

TEST_F(VpnSeam, AHostErrorIsPrintedToTheHostAndTheCallerGoesOn)
{
    // Installed but not running: every helper call is answered with the connection error.
    helperWorld.installTool();
    join(helperWorld.pluginConfig(), true);
    // The push still completes for its caller although the host answered with an error, which
    // shows up only in the print checked below.
    ASSERT_TRUE(runTask(vpn->pushNode(nodeNamed("h1", "10.0.0.1", "443"))));

    // Fatal, because the next lines index the first two calls.
    ASSERT_GE(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].method, QStringLiteral("set_hive"));
    EXPECT_EQ(recorder->seen[1].method, QStringLiteral("print"));
    const QString message = recorder->seen[1].arguments.value(QStringLiteral("message")).toString();
    // The printed text starts with the name of the method that failed and then carries the host's
    // error code, so the log tells which call it was.
    EXPECT_TRUE(message.startsWith(QStringLiteral("set_hive: "))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("xpc_connection_error"))) << message.toStdString();
    EXPECT_EQ(recorder->seen.size(), 2u) << "a print is never printed again";

    // The kept settings still go out with the next push.
    EXPECT_EQ(vpn->tunnelNodeKey(), QStringLiteral("10.0.0.1|h1|443"));
}

// One case: the fields up to linkdown are what the app is given, and those from upload on are the
// texts expected in the start options.
struct SettingsRow {
    const char *name;
    bool global;
    const char *linkup;   // nullptr: missing
    const char *linkdown; // nullptr: missing
    const char *upload;
    const char *download;
    const char *ipv6;
    const char *force;
};

class SettingsReachTheTunnel : public VpnSeam, public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(SettingsReachTheTunnel, TheStartCarriesTheUserTheNodeAndTheRouting)
{
    const SettingsRow &row = GetParam();
    joinTunnel();
    // Shortens the wait for the connected state; the timing itself is tested elsewhere.
    vpn->setPollIntervalForTesting(std::chrono::milliseconds(20));
    vpn->setGlobalMode(row.global);
    if (!row.global)
        vpn->setSplitModeFilter(QStringLiteral("domain_included"));
    // The address is a name on purpose, so that the numeric address expected in the options proves
    // it was resolved on the way.
    app::NodeRecord node = nodeNamed("jp-1.nodes.example", "localhost", "8443");
    // Enabled in each row, so the expected "on" or "off" comes from the routing mode: on with
    // global routing, off with split routing.
    node.ipv6_enable = true;
    node.tls_mode = QStringLiteral("2");
    if (row.linkup)
        node.linkup_limit = QString::fromLatin1(row.linkup);
    if (row.linkdown)
        node.linkdown_limit = QString::fromLatin1(row.linkdown);
    showUserAndNode(node);
    // The profile and the core's set-up come before the pushes and the start that use them.
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));

    pushAllAndStart();

    ASSERT_TRUE(vpn->tunneled());
    // Exactly one start, although three pushes ran together before it; the options are then read
    // from that one.
    ASSERT_EQ(tunnelWorld.received("start").size(), 1u);
    const json options = tunnelWorld.received("start")[0]["options"];
    EXPECT_EQ(options["uid"], "alice") << "the name, not the uid";
    EXPECT_EQ(options["token"], "tok-9");
    EXPECT_EQ(options["device"], kTestDeviceId);
    EXPECT_EQ(options["version"], kTestAppVersion);
    EXPECT_EQ(options["app"], "corvalen");
    const std::string ip = options.value("ip", "");
    // Which loopback address "localhost" gives depends on the machine's resolver, so both forms
    // are accepted.
    EXPECT_TRUE(ip == "127.0.0.1" || ip == "::1") << "the node's address resolved: " << ip;
    EXPECT_EQ(options["port"], "8443");
    EXPECT_EQ(options["hive"], "jp-1.nodes.example");
    EXPECT_EQ(options["dnsProtocol"], "tls");
    EXPECT_EQ(options["uploadSpeedLimit"], row.upload);
    EXPECT_EQ(options["downloadSpeedLimit"], row.download);
    EXPECT_EQ(options["ipv6Enable"], row.ipv6);
    EXPECT_EQ(options["tlsMode"], "2");
    EXPECT_EQ(options["force"], row.force);
    // The rules the app last sent, or the host's match-all when it sent none.
    const auto rules = recorder->calls(QStringLiteral("set_rules"));
    EXPECT_EQ(rules.empty(), row.global) << "split routing sends its domain rules";
    // The expected value is taken from what actually went over the channel, so the test compares
    // the two ends and does not repeat the rule text.
    const std::string sentRules =
        rules.empty()
            ? std::string(".*")
            : rules.back().arguments.value(QStringLiteral("rules")).toString().toStdString();
    EXPECT_EQ(options["rules"], sentRules);
    EXPECT_EQ(options["deviceName"], "desk-01");
}

// A limit that is missing or is not a number falls back to "6400" for the upload and "0" for the
// download. A readable one is kept without its surrounding spaces: " 800 " arrives as "800" and
// "12.5" unchanged. The row names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SettingsReachTheTunnel,
                         ::testing::Values(SettingsRow{"GlobalWithAbsentLimits", true, nullptr,
                                                       nullptr, "6400", "0", "on", "on"},
                                           SettingsRow{"SplitWithUnreadableLimits", false, "abc",
                                                       "abc", "6400", "0", "off", "off"},
                                           SettingsRow{"GlobalWithOwnLimits", true, " 800 ", "12.5",
                                                       "800", "12.5", "on", "on"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VpnSeam, NewSettingsRestartOnlyARunningTunnel)
{
    joinTunnel();
    vpn->setPollIntervalForTesting(std::chrono::milliseconds(20));
    showUserAndNode(nodeNamed("h1", "10.0.0.1", "443"));
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));
    pushAllAndStart();
    ASSERT_TRUE(vpn->tunneled());

    // Leaves out the first start, so the list below shows only what the new settings cause.
    recorder->seen.clear();
    select(nodeNamed("h2", "10.0.0.2", "8443"));
    ASSERT_TRUE(runTask(vpn->applyTunnelSettings()));
    // The node is sent between the stop and the start, so the new run begins with the new node.
    EXPECT_EQ(
        recorder->tunnelMethods(),
        (QStringList{QStringLiteral("off"), QStringLiteral("set_hive"), QStringLiteral("on")}));
    EXPECT_TRUE(vpn->tunneled());
    EXPECT_EQ(vpn->internetState(), 1) << "a restart counts the internet as verified";
    // The first start came from the preparation and the second from the restart, so index 1 must
    // carry the new address 10.0.0.2.
    ASSERT_EQ(tunnelWorld.received("start").size(), 2u);
    EXPECT_EQ(tunnelWorld.received("start")[1]["options"]["ip"], "10.0.0.2");
    EXPECT_EQ(tunnelWorld.received("stop").size(), 1u);

    // With the tunnel stopped, the same call sends the node and nothing else: there is neither a
    // stop nor a start to make.
    ASSERT_TRUE(runTask(vpn->stopVpn()));
    recorder->seen.clear();
    ASSERT_TRUE(runTask(vpn->applyTunnelSettings()));
    EXPECT_EQ(recorder->tunnelMethods(), QStringList{QStringLiteral("set_hive")});
    EXPECT_FALSE(vpn->tunneled());
}

TEST_F(VpnSeam, ChangesStartedTogetherArriveAsWholeGroups)
{
    joinTunnel();
    vpn->setPollIntervalForTesting(std::chrono::milliseconds(20));
    showUserAndNode(nodeNamed("h1", "10.0.0.1", "443"));
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));
    pushAllAndStart();
    ASSERT_TRUE(vpn->tunneled());

    recorder->seen.clear();
    // Three changes are started without waiting in between. If they were not run one after
    // another, their calls could mix, for example as two "off" in a row.
    std::vector<QCoro::Task<void>> changes;
    for (int i = 0; i < 3; ++i)
        changes.push_back(vpn->applyTunnelSettings());
    ASSERT_TRUE(runTask(toolkit::waitAll(std::move(changes))));

    const QStringList group{QStringLiteral("off"), QStringLiteral("set_hive"),
                            QStringLiteral("on")};
    // Nine calls as three whole groups. The exact comparison also shows that the changes are not
    // merged into one restart.
    EXPECT_EQ(recorder->tunnelMethods(), group + group + group);
    EXPECT_TRUE(vpn->tunneled());
    // One start from the preparation plus one for each of the three changes.
    EXPECT_EQ(tunnelWorld.received("start").size(), 4u);
}

TEST_F(VpnSeam, AnOverrideNodeGoesOutBeforeTheSelectedOne)
{
    helperWorld.installTool();
    helper = helperWorld.startHelper();
    // Chosen before the service exists: a helper-mode choice would push on its own.
    showUserAndNode(nodeNamed("selected.example", "10.0.0.1", "443"));
    join(helperWorld.pluginConfig(), true);
    // Differs from the selected node in address, port, TLS mode and upload limit, so a value that
    // leaks from one push into the other can be seen.
    app::NodeRecord other = nodeNamed("other.example", "10.0.0.9", "9443");
    other.tls_mode = QStringLiteral("5");
    other.linkup_limit = QStringLiteral("100");

    ASSERT_TRUE(runTask(vpn->applyTunnelSettings(other)));

    // One call to applyTunnelSettings() makes two pushes, the node it was given and then the
    // selected one, so the selected node is what the helper holds in the end.
    const auto hives = helperCalls(helperWorld.record(), "setHive");
    ASSERT_EQ(hives.size(), 2u);
    const std::string core = helperWorld.helperCore();
    // The upload limit of 100 is the override's own. Its download limit is missing and becomes
    // "0", while the selected node below has neither and gets "6400" and "0".
    EXPECT_EQ(hives[0]["args"],
              json({core, "10.0.0.9", "9443", "other.example", "tls", "100", "0", "off"}));
    EXPECT_EQ(hives[1]["args"],
              json({core, "10.0.0.1", "443", "selected.example", "tls", "6400", "0", "off"}));
    // The override is sent, not kept.
    EXPECT_EQ(vpn->tunnelNodeKey(), QStringLiteral("10.0.0.1|selected.example|443"));
    // The override carried "5"; the service still reports the value that belongs to the selected
    // node.
    EXPECT_EQ(vpn->tlsMode(), QStringLiteral("0"));
}

} // namespace
} // namespace corvalen::testing
