// The app's VpnService and the host's VPNPlugin joined over one messenger, down to the
// packet-tunnel and core stand-ins: a name one side renames breaks here.
#include "app/account/deviceidentity.h"
#include "app/connection/vpnservice.h"
#include "app/foundation/buildvalues.h"
#include "tests/host/vpn_support.h"

namespace corvalen::testing {
namespace {

// What the core stand-in recorded for one call, in order.
std::vector<json> coreCalls(const QString &record, const std::string &call)
{
    std::vector<json> out;
    for (const auto &line : readRecord(record))
        if (line.value("call", "") == call)
            out.push_back(line["args"]);
    return out;
}

class VpnSeam : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("CORVALEN_CORE_RECORD", QFile::encodeName(coreRecord()));
        app::setHelperModeForTesting(false);
        app::setAppKey(QStringLiteral("corvalen"));
        app::setOsVersion(QStringLiteral("14.2"));
        app::DeviceIdentity device;
        device.deviceName = QStringLiteral("Desk-01");
        device.deviceModel = QStringLiteral("MacBook Pro");
        app::setDeviceIdentityForTesting(device);

        extension = world.startExtension();
        plugin = host::VPNPlugin::create(world.pluginConfig());
        hostEnd = std::make_unique<toolkit::MethodChannel>(&messenger, QLatin1String(app::kVpnChannelName));
        hostEnd->setMethodCallDelegate(plugin.get());
        vpn = std::make_unique<app::VpnService>(&messenger);
    }

    void TearDown() override
    {
        vpn.reset();
        hostEnd->setMethodCallDelegate(nullptr);
        app::setHelperModeForTesting(std::nullopt);
        app::setDeviceIdentityForTesting({});
        app::resetBuildValuesForTesting();
        qunsetenv("CORVALEN_CORE_RECORD");
    }

    QString coreRecord() const { return world.path(QStringLiteral("core.jsonl")); }

    void call(const char *method, const QVariantMap &arguments)
    {
        runTask(vpn->invokeVpn(QLatin1String(method), arguments));
    }

    TunnelWorld world;
    toolkit::LocalBinaryMessenger messenger;
    std::unique_ptr<StandIn> extension;
    std::shared_ptr<host::VPNPlugin> plugin;
    std::unique_ptr<toolkit::MethodChannel> hostEnd;
    std::unique_ptr<app::VpnService> vpn;
};

TEST_F(VpnSeam, TheStartUpCallsReachTheProfileAndTheCore)
{
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    QFile profiles(world.profiles());
    ASSERT_TRUE(profiles.open(QIODevice::ReadOnly)) << "\"access\" made no profile";
    EXPECT_EQ(json::parse(profiles.readAll().toStdString()).size(), 1u);

    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));
    const auto init = coreCalls(coreRecord(), "TunnelInit");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0], json::array({"corvalen", "desk-01", "apple", "macbook pro", "14.2"}));
    // The guest values are read after "init" without being waited for.
    ASSERT_TRUE(waitUntil([&]() { return coreCalls(coreRecord(), "TunnelProperty").size() == 2; }, 10s));
    const auto property = coreCalls(coreRecord(), "TunnelProperty");
    // The stand-in records a call's only argument on its own.
    EXPECT_EQ(property[0], json(app::kGuestSecurityVersionKey));
    EXPECT_EQ(property[1], json(app::kGuestSignKey));

    // The host's answer wins over the value the app expects.
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = true})));
    EXPECT_FALSE(vpn->isTunnelUp());
}

TEST_F(VpnSeam, TheDeviceTheAppSentStartsTheTunnelAndTheStatusFollowsIt)
{
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));
    call("set_token", texts({{"app", "corvalen"}, {"uid", "42"}, {"token", "t0k"}, {"device", "dev-1"},
                             {"version", "3.1"}}));
    call("set_hive", texts({{"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "h1"}, {"dnsProtocol", "tls"},
                            {"ipv6Enable", "off"}}));
    call("set_force_routing", texts({{"state", "on"}}));
    call("on", texts({{"tlsMode", "2"}}));

    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }, 10s));
    const json options = world.received("start")[0]["options"];
    EXPECT_EQ(options["deviceApp"], "corvalen");
    EXPECT_EQ(options["deviceName"], "desk-01");
    EXPECT_EQ(options["deviceBrand"], "apple");
    EXPECT_EQ(options["deviceModel"], "macbook pro");
    EXPECT_EQ(options["deviceOsVersion"], "14.2");
    EXPECT_EQ(options["force"], "on");
    EXPECT_EQ(options["tlsMode"], "2");
    EXPECT_EQ(options["token"], "t0k");

    ASSERT_TRUE(waitUntil([&]() { return plugin->vpn().connected(); }, 10s));
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = false})));
    EXPECT_TRUE(vpn->isTunnelUp());

    call("off", {});
    EXPECT_TRUE(waitUntil([&]() { return world.received("stop").size() == 1; }, 10s));
}

TEST_F(VpnSeam, StartAndStopPollTheTunnelThroughTheHost)
{
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    ASSERT_TRUE(runTask(vpn->initTunnelWithDevice()));
    app::NodeRecord node;
    node.host = QStringLiteral("h1");
    node.ip = QStringLiteral("10.0.0.1");
    node.port = QStringLiteral("443");
    node.tls_mode = QStringLiteral("2");
    ASSERT_TRUE(runTask(vpn->pushToken(QStringLiteral("t0k"))));
    ASSERT_TRUE(runTask(vpn->pushNode(node)));
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));

    ASSERT_TRUE(runTask(vpn->startVpn()));
    EXPECT_TRUE(vpn->isTunnelUp()) << "the start polls until the tunnel is up";
    ASSERT_EQ(world.received("start").size(), 1u);
    const json options = world.received("start")[0]["options"];
    EXPECT_EQ(options["token"], "t0k");
    EXPECT_EQ(options["tlsMode"], "2");
    EXPECT_EQ(options["force"], "on");

    ASSERT_TRUE(runTask(vpn->stopVpn()));
    EXPECT_FALSE(vpn->isTunnelUp()) << "the stop polls until the tunnel is down";
    EXPECT_EQ(world.received("stop").size(), 1u);
}

} // namespace
} // namespace corvalen::testing
