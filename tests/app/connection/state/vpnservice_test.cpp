// VpnService over a scripted tunnel host: start and stop with their status polls, the
// call lock, the routing settings and mode keys, and the token and node pushes.
#include <QSignalSpy>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/logservice.h"
#include "app/service/discovery/hostsearch.h"
#include "host/helper/helperconnector.h"
#include "host/vpn/vpnplugin.h"
#include "platform/privileged/privilegedconnection.h"
#include "platform/privileged/privilegedinstaller.h"
#include "tests/app/connection/connection_env.h"
#include "toolkit/async/spawn.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// Names of the host calls that switch and read the tunnel. tunnelMethods() leaves the status reads
// out, so tests on the order of calls can compare short lists.
const QString kOn = QStringLiteral("on");
const QString kOff = QStringLiteral("off");
const QString kStatus = QStringLiteral("get_status");

class VpnServiceTest : public ConnectionEnv {};

struct StartRow {
    const char *name;
    bool helper;
    const char *onReply; // nullptr: no value
    int readsToUp;       // -1: never
    bool up;
    int statusReads;
    const char *lastError;
};

class StartVpnTest : public VpnServiceTest, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartVpnTest, PollsUntilTheTunnelIsUp)
{
    const StartRow &row = GetParam();
    setHelperModeForTesting(row.helper);
    // An empty QVariant is the host giving no value, which counts as accepted just like the text
    // "0"; the "1" of the refusal row does not.
    host->onReply = row.onReply ? QVariant(QString::fromLatin1(row.onReply)) : QVariant();
    host->statusReadsToUp = row.readsToUp;
    QSignalSpy changed(vpn.get(), &VpnService::changed);

    const auto reply = runTask(vpn->startVpnWithReply());
    ASSERT_TRUE(reply.has_value());

    EXPECT_EQ(vpn->isTunnelUp(), row.up);
    EXPECT_EQ(host->count(kStatus), row.statusReads);
    EXPECT_EQ(host->count(kOn), 1);
    EXPECT_EQ(vpn->lastStartError(), QString::fromLatin1(row.lastError));
    if (row.lastError[0]) {
        EXPECT_EQ(*reply, std::optional<QString>(QString::fromLatin1(row.lastError)));
    }
    // Up: the start's notification, then the check's verdict (switched off: verified).
    EXPECT_EQ(changed.count(), row.up ? 2 : 0);
    EXPECT_EQ(vpn->internetState(), row.up ? 1 : 0);
}

// The first read is counted on top of the further ones: 0 gives 1 read, 4 gives 5, and a tunnel
// that never comes up is given up after 1 + 30 = 31. The refused row would be up at the first
// read, so its 0 reads show that polling was skipped. The helper row scripts a host that never
// reports up, yet the service takes the tunnel as up without a read.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartVpnTest,
    ::testing::Values(StartRow{"UpAtTheFirstRead", false, nullptr, 0, true, 1, ""},
                      StartRow{"ZeroIsAcceptedAndUpAfterFourMoreReads", false, "0", 4, true, 5, ""},
                      StartRow{"NeverUpEndsAfterThirtyOneReads", false, nullptr, -1, false, 31, ""},
                      StartRow{"RefusalIsKeptAndNotPolled", false, "1", 0, false, 0, "1"},
                      StartRow{"HelperTakesTheExpectedState", true, nullptr, -1, true, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The app waits for the host's own answer: its guard outlasts the longest the host can
// take, a helper-mode call that first installs the helper behind its authorization prompt.
TEST(VpnCallLimit, OutlastsTheLongestAnswerTheHostCanGive)
{
    // The four waits can follow one another within a single call, so they are added. Raising one
    // of them may require raising kVpnCallLimit too, or the app would give up on an answer still
    // on its way.
    const auto longestHostAnswer =
        corvalen::platform::kAuthorizationTimeout + corvalen::platform::kPrivilegedConnectTimeout +
        corvalen::host::kHelperHandshakeWait + corvalen::host::kCallTimeout;
    EXPECT_GT(kVpnCallLimit, longestHostAnswer);
}

// An answer that comes late, within the guard, is the answer: a slow refusal of "on" is
// a refusal, not an accepted start.
TEST_F(VpnServiceTest, ASlowRefusalOfOnIsStillARefusal)
{
    // Neither empty nor "0", so a refusal. The delay of 300 ms stays inside the 2000 ms limit set
    // below, so the answer must be waited for and kept as the error.
    host->onReply = QStringLiteral("7");
    host->answerDelay = std::chrono::milliseconds(300);
    vpn->setCallLimit(std::chrono::milliseconds(2000));
    const auto reply = runTask(vpn->startVpnWithReply());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, std::optional<QString>(QStringLiteral("7")));
    EXPECT_EQ(vpn->lastStartError(), QStringLiteral("7"));
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_EQ(host->count(kStatus), 0) << "a refused start is not polled";
}

TEST_F(VpnServiceTest, StartSendsTheTunnelOptions)
{
    vpn->setProxyPreferred(true);
    ASSERT_TRUE(runTask(vpn->startVpn()));
    EXPECT_FALSE(host->last(kOn)->arguments.contains(QStringLiteral("useProxy")))
        << "the packet tunnel never takes the proxy";
    // A start while the tunnel is up sends nothing, so without this stop the second half would
    // look at the first "on" again. The count of 2 below guards the same point.
    ASSERT_TRUE(runTask(vpn->stopVpn()));

    setHelperModeForTesting(true);
    ASSERT_TRUE(runTask(vpn->startVpn()));
    const TunnelCall *on = host->last(kOn);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(host->count(kOn), 2);
    // The whole map is compared, so an extra argument fails too. tlsMode 0 and dnsMode hide are
    // what goes out when neither was set.
    EXPECT_EQ(on->arguments, (QVariantMap{{QStringLiteral("tlsMode"), QStringLiteral("0")},
                                          {QStringLiteral("dnsMode"), QStringLiteral("hide")},
                                          {QStringLiteral("useProxy"), QStringLiteral("1")}}));
}

TEST_F(VpnServiceTest, StartWhileUpSendsNothing)
{
    // bringUp() leaves no recorded calls behind, so an empty list afterwards means that this start
    // sent nothing, not even a status read.
    bringUp();
    const auto reply = runTask(vpn->startVpnWithReply());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, std::nullopt);
    EXPECT_TRUE(host->calls.empty());
}

struct StopRow {
    const char *name;
    bool helper;
    int readsToDown;
    bool up;
    int statusReads;
};

class StopVpnTest : public VpnServiceTest, public ::testing::WithParamInterface<StopRow> {};

TEST_P(StopVpnTest, PollsUntilTheTunnelIsDown)
{
    const StopRow &row = GetParam();
    bringUp();
    setHelperModeForTesting(row.helper);
    host->statusReadsToDown = row.readsToDown;
    QSignalSpy changed(vpn.get(), &VpnService::changed);

    ASSERT_TRUE(runTask(vpn->stopVpn()));

    EXPECT_EQ(host->count(kOff), 1);
    EXPECT_EQ(vpn->isTunnelUp(), row.up);
    EXPECT_EQ(host->count(kStatus), row.statusReads);
    // One notification comes whether or not the tunnel went down, so listeners also hear of a stop
    // that did not work. The spy is created after bringUp() to keep the start's signals out of the
    // count.
    EXPECT_EQ(changed.count(), 1);
    if (!row.up) {
        EXPECT_EQ(vpn->internetState(), 0);
    }
}

// Counted as for the start: 5 further reads make 6, and after 31 reads without success the tunnel
// is still taken as up. The helper row scripts a host that never reports down, yet the service
// takes the tunnel as down without a read.
INSTANTIATE_TEST_SUITE_P(
    Rows, StopVpnTest,
    ::testing::Values(StopRow{"DownAtTheFirstRead", false, 0, false, 1},
                      StopRow{"DownAfterFiveMoreReads", false, 5, false, 6},
                      StopRow{"StaysUpAfterThirtyOneReads", false, -1, true, 31},
                      StopRow{"HelperTakesTheExpectedState", true, -1, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The argument silences the signal only; the tunnel flag and the internet state still change.
TEST_F(VpnServiceTest, StopWithoutNotifyIsQuiet)
{
    bringUp();
    vpn->setInternetState(1);
    QSignalSpy changed(vpn.get(), &VpnService::changed);
    ASSERT_TRUE(runTask(vpn->stopVpn(false)));
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_EQ(vpn->internetState(), 0) << "a tunnel that went down is not verified";
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(VpnServiceTest, StopWhileDownSendsNothing)
{
    ASSERT_TRUE(runTask(vpn->stopVpn()));
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(VpnServiceTest, StatusFailureDuringStopTakesTheExpectedState)
{
    bringUp();
    // Status reads fail, and the host would not report down by itself either. Down can then come
    // only from the expected state, and the count of 1 shows that a failed read ends the polling
    // instead of using up all 31.
    host->failing = {kStatus};
    host->statusReadsToDown = -1;
    ASSERT_TRUE(runTask(vpn->stopVpn()));
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_EQ(host->count(kStatus), 1);
}

TEST_F(VpnServiceTest, TheCallLockOrdersAStopAfterARunningStart)
{
    host->statusReadsToUp = 3;
    // The start runs on its own while the stop is called. A stop that did not wait for the lock
    // could find the tunnel still down and send nothing, as in StopWhileDownSendsNothing, and
    // "off" would be missing below.
    corvalen::toolkit::spawn(vpn->startVpn());
    const bool stopped = runTask(vpn->stopVpn());
    ASSERT_TRUE(stopped);
    const QStringList tunnel = host->tunnelMethods();
    ASSERT_EQ(tunnel, (QStringList{kOn, kOff}));
    // Every status read of the start came before the "off".
    const QStringList all = host->methods();
    // "on" is at index 0 and the 3 further reads make 4 in all, at 1 to 4, so "off" is at 5.
    EXPECT_EQ(all.indexOf(kOff), 1 + 4);
    EXPECT_FALSE(vpn->isTunnelUp());
}

TEST_F(VpnServiceTest, ForceRoutingGoesOutOnceForEachScope)
{
    const QString force = QStringLiteral("set_force_routing");
    EXPECT_EQ(vpn->storedGlobalMode(), std::nullopt);
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    ASSERT_EQ(host->count(force), 1) << "the first run always sends";
    // "on" stands for the global scope, which the service starts in; the split scope sends "off".
    EXPECT_EQ(host->last(force)->arguments,
              (QVariantMap{{QStringLiteral("state"), QStringLiteral("on")}}));
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    EXPECT_EQ(host->count(force), 1) << "nothing changed";

    QSignalSpy changed(vpn.get(), &VpnService::changed);
    vpn->setGlobalMode(false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_store->getBool(QStringLiteral("globalMode")), std::optional<bool>(false));
    EXPECT_EQ(vpn->storedGlobalMode(), std::nullopt)
        << "what was stored before the first read; a choice leaves it";
    EXPECT_EQ(m_client->hostState().currentHost, QString()); // no request was made
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    ASSERT_EQ(host->count(force), 2);
    EXPECT_EQ(host->last(force)->arguments.value(QStringLiteral("state")), QStringLiteral("off"));
}

TEST_F(VpnServiceTest, RoutingRestartStopsAndStartsARunningTunnel)
{
    bringUp();
    // The argument asks for a running tunnel to be restarted around the change, so the setting
    // goes out between "off" and "on", while the tunnel is down.
    ASSERT_TRUE(runTask(vpn->applyRoutingState(true)));
    EXPECT_EQ(host->tunnelMethods(), (QStringList{kOff, QStringLiteral("set_force_routing"), kOn}));
    EXPECT_TRUE(vpn->isTunnelUp());
    EXPECT_EQ(vpn->internetState(), 1) << "a restart counts the internet as verified";

    host->calls.clear();
    ASSERT_TRUE(runTask(vpn->stopVpn()));
    // Drops the calls of the stop itself. The list then stays empty for two reasons: a tunnel that
    // is down is not restarted, and the scope already went out in the first half, so it is not
    // sent again.
    host->calls.clear();
    ASSERT_TRUE(runTask(vpn->applyRoutingState(true)));
    EXPECT_TRUE(host->calls.empty()) << "a tunnel that is down stays down";
}

TEST_F(VpnServiceTest, StoredRoutingSettingsAreReadOnce)
{
    runTask(m_store->setBool(QStringLiteral("globalMode"), false));
    runTask(m_store->setString(QStringLiteral("dnsMode"), QStringLiteral("plain")));
    // A separate service over the same host, created after the values are stored, so that its
    // first read finds them. The stored scope is split, and without a stored filter it takes
    // domain_included; a service first read in the global scope has no filter.
    VpnService fresh(&messenger);
    EXPECT_EQ(fresh.storedGlobalMode(), std::optional<bool>(false));
    EXPECT_EQ(fresh.splitModeFilter(), QStringLiteral("domain_included"));
    EXPECT_EQ(fresh.dnsMode(), QStringLiteral("plain"));
    runTask(m_store->setBool(QStringLiteral("globalMode"), true));
    EXPECT_FALSE(fresh.globalMode()) << "read at the first use only";
}

struct SplitStartRow {
    const char *name;
    bool helper;
    bool configurable;
    const char *filter; // currentSplitFilter once the scope is split
    const char *key;
    bool offered; // whether the key names a mode of routeMethodTable
};

class SplitScopeStartTest : public VpnServiceTest,
                            public ::testing::WithParamInterface<SplitStartRow> {};

// A fresh install that goes split: with user filters the filter stays as it was read (none,
// as the scope was global then), so the key names no offered mode; a fixed split mode
// routes the included domains.
TEST_P(SplitScopeStartTest, AFilterlessSplitScopeKeepsTheFilterItWasReadWith)
{
    const SplitStartRow &row = GetParam();
    setHelperModeForTesting(row.helper);
    splitModeFlags().modeConfigurable = row.configurable;
    // This read has to come while the scope is still global: it fixes the empty filter, which the
    // switch to split then leaves alone.
    ASSERT_EQ(vpn->splitModeFilter(), QString())
        << "a fresh install in the global scope has no filter";
    vpn->setGlobalMode(false);
    EXPECT_EQ(vpn->splitModeFilter(), QString());
    // The filter in effect can differ from the kept one: HelperFixedMode keeps an empty filter and
    // still routes by domain_included.
    EXPECT_EQ(vpn->currentSplitFilter(), QString::fromLatin1(row.filter));
    EXPECT_EQ(vpn->routingScope(), QStringLiteral("split"));
    // Scope, method and filter are joined by underscores. With an empty filter the last part and
    // its underscore drop out, giving split_net_ext or split_proxy, and the table has no entry by
    // that name.
    EXPECT_EQ(vpn->routingModeKey(), QString::fromLatin1(row.key));
    EXPECT_EQ(vpn->routeMethodTable().contains(row.key), row.offered)
        << vpn->routeMethodTable().dump();
    EXPECT_EQ(vpn->storedGlobalMode(), std::nullopt);
    vpn->setGlobalMode(true);
    EXPECT_EQ(vpn->routingScope(), QStringLiteral("global"));
    vpn->setGlobalMode(false);

    // A filter the user chose stays when the scope goes global and back.
    vpn->setSplitModeFilter(QStringLiteral("domain_excluded"));
    vpn->setGlobalMode(true);
    vpn->setGlobalMode(false);
    EXPECT_EQ(vpn->splitModeFilter(), QStringLiteral("domain_excluded"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SplitScopeStartTest,
    ::testing::Values(SplitStartRow{"PacketTunnel", false, true, "", "split_net_ext", false},
                      SplitStartRow{"Helper", true, true, "", "split_proxy", false},
                      SplitStartRow{"HelperFixedMode", true, false, "domain_included",
                                    "split_proxy_domain_included", true}),
    [](const auto &info) { return std::string(info.param.name); });

struct ModeRow {
    const char *name;
    bool helper;
    bool proxyPreferred;
    bool global;
    const char *filter;
    bool configurable;
    bool splitAvailable;
    const char *scope;
    const char *key;
};

class RoutingModeTest : public VpnServiceTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(RoutingModeTest, NamesTheMode)
{
    const ModeRow &row = GetParam();
    setHelperModeForTesting(row.helper);
    splitModeFlags().modeConfigurable = row.configurable;
    splitModeFlags().available = row.splitAvailable;
    vpn->setProxyPreferred(row.proxyPreferred);
    vpn->setGlobalMode(row.global);
    vpn->setSplitModeFilter(QString::fromLatin1(row.filter));
    EXPECT_EQ(vpn->routingScope(), QString::fromLatin1(row.scope));
    EXPECT_EQ(vpn->routingModeKey(), QString::fromLatin1(row.key));
    // The key has to be in the table when split routing is both available and chosen. Rows in the
    // global scope or without split routing pass whatever the table holds.
    EXPECT_TRUE(vpn->routeMethodTable().contains(row.key) || !row.splitAvailable || row.global)
        << vpn->routeMethodTable().dump();
}

// The packet tunnel does not follow the proxy preference: its global row sets it and still gets
// global_net_ext. The helper follows it in the global scope, but splits through the proxy even
// with the preference off. A fixed split mode replaces domain_excluded with domain_included.
// Without split routing the scope is global although setGlobalMode(false) was called.
INSTANTIATE_TEST_SUITE_P(
    Rows, RoutingModeTest,
    ::testing::Values(
        ModeRow{"PacketTunnelGlobal", false, true, true, "", true, true, "global",
                "global_net_ext"},
        ModeRow{"PacketTunnelSplit", false, false, false, "domain_excluded", true, true, "split",
                "split_net_ext_domain_excluded"},
        ModeRow{"HelperGlobalTun", true, false, true, "", true, true, "global", "global_tun"},
        ModeRow{"HelperGlobalProxy", true, true, true, "", true, true, "global", "global_proxy"},
        ModeRow{"HelperSplitUsesTheProxy", true, false, false, "domain_included", true, true,
                "split", "split_proxy_domain_included"},
        ModeRow{"FixedSplitFilterIsIncluded", false, false, false, "domain_excluded", false, true,
                "split", "split_net_ext_domain_included"},
        ModeRow{"NoSplitRoutingIsGlobal", true, false, false, "", false, false, "global",
                "global_tun"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VpnServiceTest, TheModeTableFollowsTheMethod)
{
    setHelperModeForTesting(true);
    splitModeFlags().modeDefault = true;
    const auto helperTable = vpn->routeMethodTable();
    std::vector<std::string> keys;
    for (auto it = helperTable.begin(); it != helperTable.end(); ++it)
        keys.push_back(it.key());
    // The table keeps its own order with the global modes first; sorted names would put
    // global_proxy ahead of global_tun. There is no split_tun entry, as the helper splits through
    // the proxy.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"global_tun", "global_proxy", "split_proxy_domain_included",
                                        "split_proxy_domain_excluded"}));
    // With modeDefault on, the included mode stands for the split scope and carries the shorter
    // name as its default translation key; the excluded one must not claim it.
    EXPECT_EQ(helperTable["split_proxy_domain_included"]["default_translation_key"], "split_proxy");
    EXPECT_FALSE(helperTable["split_proxy_domain_excluded"].contains("default_translation_key"));

    setHelperModeForTesting(false);
    // Without dynamic domain modes the excluded mode stays in the table but is marked unavailable,
    // so the size is 3: one global entry and two split ones.
    splitModeFlags().domainModeDynamic = false;
    const auto tunnelTable = vpn->routeMethodTable();
    EXPECT_EQ(tunnelTable.size(), 3u);
    EXPECT_EQ(tunnelTable["split_net_ext_domain_excluded"]["available"], false);
    EXPECT_EQ(tunnelTable["split_net_ext_domain_included"]["default_translation_key"],
              "split_net_ext");
}

struct ConnectedRow {
    const char *name;
    bool disconnectOnFailure;
    int internetState;
    bool connected;
};

class IsConnectedTest : public VpnServiceTest,
                        public ::testing::WithParamInterface<ConnectedRow> {};

TEST_P(IsConnectedTest, FollowsTheFailureAction)
{
    const ConnectedRow &row = GetParam();
    bringUp();
    vpn->setDisconnectOnCheckFailure(row.disconnectOnFailure);
    vpn->setInternetState(row.internetState);
    EXPECT_EQ(vpn->isConnected(), row.connected);
}

// The internet state is -1 for a failed check, 0 for an unverified connection and 1 for a verified
// one. With the failure action on, 1 is needed to count as connected; with it off, a tunnel that
// is up is enough even at -1.
INSTANTIATE_TEST_SUITE_P(Rows, IsConnectedTest,
                         ::testing::Values(ConnectedRow{"UpIsEnoughWithoutTheAction", false, -1,
                                                        true},
                                           ConnectedRow{"UnverifiedWithTheAction", true, 0, false},
                                           ConnectedRow{"FailedWithTheAction", true, -1, false},
                                           ConnectedRow{"VerifiedWithTheAction", true, 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Limits, TLS mode and DNS protocol are left unset, so tests see the defaults unless they fill
// them in. IPv6 is enabled, which leaves the scope to decide whether it goes out as on.
NodeRecord sampleNode()
{
    NodeRecord node;
    node.id = QStringLiteral("n1");
    node.host = QStringLiteral("jp-1.nodes.corvalen.example");
    node.ip = QStringLiteral("203.0.113.7");
    node.port = QStringLiteral("443");
    node.ipv6_enable = true;
    return node;
}

struct NodeRow {
    const char *name;
    bool hasNode;
    const char *linkup;   // nullptr: missing
    const char *linkdown; // nullptr: missing
    bool global;
    const char *upload;
    const char *download;
    const char *ipv6;
};

class NodeSettingsTest : public VpnServiceTest, public ::testing::WithParamInterface<NodeRow> {};

TEST_P(NodeSettingsTest, BuildsTheTunnelValues)
{
    const NodeRow &row = GetParam();
    std::optional<NodeRecord> node;
    if (row.hasNode) {
        node = sampleNode();
        if (row.linkup)
            node->linkup_limit = QString::fromLatin1(row.linkup);
        if (row.linkdown)
            node->linkdown_limit = QString::fromLatin1(row.linkdown);
    }
    const QVariantMap map = nodeTunnelSettings(node, row.global);
    EXPECT_EQ(map.value(QStringLiteral("uploadSpeedLimit")), QString::fromLatin1(row.upload));
    EXPECT_EQ(map.value(QStringLiteral("downloadSpeedLimit")), QString::fromLatin1(row.download));
    EXPECT_EQ(map.value(QStringLiteral("ipv6Enable")), QString::fromLatin1(row.ipv6));
    EXPECT_EQ(map.value(QStringLiteral("dnsProtocol")), QStringLiteral("tls"));
    EXPECT_EQ(map.value(QStringLiteral("hive")), row.hasNode ? *sampleNode().host : QString());
    EXPECT_EQ(map.value(QStringLiteral("ip")), row.hasNode ? *sampleNode().ip : QString());
}

// Limits are trimmed and read as numbers: " 12.5 " gives 12.5, while "abc" falls back to the
// download default of 0. The upload default is 6400. IPv6 needs both a node that enables it and
// the global scope: the third row has the same node in the split scope and gets off, as does the
// row without a node.
INSTANTIATE_TEST_SUITE_P(
    Rows, NodeSettingsTest,
    ::testing::Values(
        NodeRow{"MissingLimitsTakeTheDefaults", true, nullptr, nullptr, true, "6400", "0", "on"},
        NodeRow{"UnreadableLimitFallsBack", true, " 12.5 ", "abc", true, "12.5", "0", "on"},
        NodeRow{"WholeNumbersAreTrimmed", true, " 800 ", "100", false, "800", "100", "off"},
        NodeRow{"NothingSelected", false, nullptr, nullptr, true, "6400", "0", "off"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VpnServiceTest, PushesTheNodeAndTheToken)
{
    NodeRecord node = sampleNode();
    node.tls_mode = QStringLiteral("2");
    node.dns_protocol = QStringLiteral("doh");
    ASSERT_TRUE(runTask(vpn->pushNode(node)));
    const TunnelCall *hive = host->last(QStringLiteral("set_hive"));
    ASSERT_NE(hive, nullptr);
    EXPECT_EQ(hive->arguments.value(QStringLiteral("ip")), QStringLiteral("203.0.113.7"));
    EXPECT_EQ(hive->arguments.value(QStringLiteral("hive")),
              QStringLiteral("jp-1.nodes.corvalen.example"));
    EXPECT_EQ(hive->arguments.value(QStringLiteral("dnsProtocol")), QStringLiteral("doh"));
    // pushNode() also keeps the TLS mode for later, and the next "on" carries it in place of the
    // default 0. A node pushed after the start would come too late for that call.
    EXPECT_EQ(vpn->tlsMode(), QStringLiteral("2"));
    ASSERT_TRUE(runTask(vpn->startVpn()));
    EXPECT_EQ(host->last(kOn)->arguments.value(QStringLiteral("tlsMode")), QStringLiteral("2"));

    setAppKey(QStringLiteral("corvalen"));
    ASSERT_TRUE(runTask(vpn->pushToken(QStringLiteral("tok-1"))));
    const TunnelCall *token = host->last(QStringLiteral("set_token"));
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->arguments.value(QStringLiteral("token")), QStringLiteral("tok-1"));
    EXPECT_EQ(token->arguments.value(QStringLiteral("app")), QStringLiteral("corvalen"));
    EXPECT_EQ(token->arguments.value(QStringLiteral("device")), QString::fromLatin1(kTestDeviceId));
    EXPECT_EQ(token->arguments.value(QStringLiteral("version")),
              QString::fromLatin1(kTestAppVersion));
}

TEST_F(VpnServiceTest, ANameIsResolvedBeforeItGoesOut)
{
    NodeRecord node = sampleNode();
    // The ip field may hold a name, which is resolved before set_hive goes out. A resolver may
    // answer localhost with either the IPv4 or the IPv6 loopback address, so both are accepted.
    node.ip = QStringLiteral("localhost");
    ASSERT_TRUE(runTask(vpn->pushNode(node)));
    const QString ip =
        host->last(QStringLiteral("set_hive"))->arguments.value(QStringLiteral("ip")).toString();
    EXPECT_TRUE(ip == QLatin1String("127.0.0.1") || ip == QLatin1String("::1")) << ip.toStdString();
}

TEST_F(VpnServiceTest, SettingsWhileUpRestartTheTunnel)
{
    bringUp();
    ASSERT_TRUE(runTask(vpn->applyNodeSettings(sampleNode())));
    EXPECT_EQ(host->tunnelMethods(), (QStringList{kOff, QStringLiteral("set_hive"), kOn}));
    EXPECT_TRUE(vpn->isTunnelUp());

    ASSERT_TRUE(runTask(vpn->stopVpn()));
    // Clears the calls of the stop, leaving what the second apply sends: with the tunnel down just
    // the node, and no start.
    host->calls.clear();
    ASSERT_TRUE(runTask(vpn->applyNodeSettings(sampleNode())));
    EXPECT_EQ(host->tunnelMethods(), QStringList{QStringLiteral("set_hive")});
}

TEST_F(VpnServiceTest, AHostErrorOnTheNodeIsPrintedAndTheCallerGoesOn)
{
    // The failure is reported through the host's "print" call, with the failing method's name in
    // front of the message. pushNode() still completes, so a node the host refuses does not hold
    // up the caller.
    host->failing = {QStringLiteral("set_hive")};
    ASSERT_TRUE(runTask(vpn->pushNode(sampleNode())));
    const TunnelCall *print = host->last(QStringLiteral("print"));
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(print->arguments.value(QStringLiteral("message"))
                    .toString()
                    .startsWith(QStringLiteral("set_hive: ")));
}

TEST_F(VpnServiceTest, AFailingPrintIsNeverPrintedAgain)
{
    // With "print" failing as well, reporting that failure in the same way would call "print"
    // again without end. The exact list allows a single attempt.
    host->failing = {QStringLiteral("set_hive"), QStringLiteral("print")};
    ASSERT_TRUE(runTask(vpn->pushNode(sampleNode())));
    EXPECT_EQ(host->methods(), (QStringList{QStringLiteral("set_hive"), QStringLiteral("print")}));
}

TEST_F(VpnServiceTest, AStatusThatIsNoBoolTakesTheExpectedState)
{
    // A text where a bool belongs is no usable answer: the expected state is taken if the caller
    // gave one, otherwise the flag stays as it is.
    host->statusReply = QStringLiteral("yes");
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = true})));
    EXPECT_TRUE(vpn->tunneled());
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({})));
    EXPECT_TRUE(vpn->tunneled()) << "without an expected state the flag stays";

    // No value is different from a value of the wrong type. It is read as down, and even .expected
    // = true does not override that.
    host->statusReply = QVariant();
    host->statusAnswersNothing = true;
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = true})));
    EXPECT_FALSE(vpn->tunneled()) << "no value counts as down";
    EXPECT_EQ(vpn->internetState(), 0);
}

TEST_F(VpnServiceTest, UnansweredGuestReadsKeepTheValuesAndAreAskedAgain)
{
    // Two rounds over two keys make the 4 calls counted below. If an unanswered read were taken as
    // final, the second round would send nothing.
    ASSERT_TRUE(runTask(vpn->fetchGuestTunnelProperties()));
    ASSERT_TRUE(runTask(vpn->fetchGuestTunnelProperties()));
    EXPECT_EQ(vpn->guestSecurityVersion(), QString());
    EXPECT_EQ(vpn->guestSign(), QString());
    ASSERT_EQ(host->count(QStringLiteral("tunnel_property")), 4);
    EXPECT_EQ(
        host->calls[0].arguments,
        (QVariantMap{{QStringLiteral("key"), QString::fromLatin1(kGuestSecurityVersionKey)}}));
    EXPECT_EQ(host->calls[1].arguments,
              (QVariantMap{{QStringLiteral("key"), QString::fromLatin1(kGuestSignKey)}}));
    // "hung" appears only if the task did not end, so an empty result means that it ended and the
    // host had no value.
    EXPECT_EQ(runTask(vpn->getTunnelProperty(QStringLiteral("k"))).value_or(QStringLiteral("hung")),
              std::nullopt);
}

TEST_F(VpnServiceTest, TheNodeKeyJoinsTheKeptValues)
{
    // The key is address, host name and port of the node last pushed, in that order. Before a push
    // all three are empty and only the two separators remain.
    EXPECT_EQ(vpn->tunnelNodeKey(), QStringLiteral("||")) << "missing values give empty parts";
    ASSERT_TRUE(runTask(vpn->pushNode(sampleNode())));
    EXPECT_EQ(vpn->tunnelNodeKey(), QStringLiteral("203.0.113.7|jp-1.nodes.corvalen.example|443"));
}

struct ProbeCountryRow {
    const char *name;
    bool tunnelUp;
    bool automatic;
    const char *detected;
    const char *chosen;
};

class ProbeCountryTest : public VpnServiceTest,
                         public ::testing::WithParamInterface<ProbeCountryRow> {};

TEST_P(ProbeCountryTest, AHostProbeReportsTheCountryWhileTheTunnelIsDown)
{
    const ProbeCountryRow &row = GetParam();
    corvalen::demo::DemoService demo({QStringLiteral("--country=JP")});
    // Port 0 lets the system choose a free port, and a result of 0 means that listening failed, so
    // the probe below would have nothing to reach.
    ASSERT_NE(demo.listen(0), 0);
    if (row.tunnelUp)
        bringUp();
    countryState().setAutomatic(row.automatic);
    if (!row.automatic)
        countryState().setCountry(QStringLiteral("de"));

    const auto reply = runTask(HostSearch::shared().probeHost(demo.baseUrl(), {}));
    ASSERT_TRUE(reply.has_value() && reply->has_value());
    EXPECT_EQ(jsonString(**reply, "country_code"), QStringLiteral("JP"));
    EXPECT_EQ(countryState().detectedCode(), QString::fromLatin1(row.detected));
    EXPECT_EQ(countryState().chosenCode(), QString::fromLatin1(row.chosen));
}

// Through the tunnel the service sees the tunnel's far end, so nothing is recorded and both codes
// stay empty. With the tunnel down the country is detected, but it becomes the chosen one only in
// automatic mode; a manual "de" stays.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProbeCountryTest,
    ::testing::Values(ProbeCountryRow{"AutomaticTakesItAsChosen", false, true, "JP", "JP"},
                      ProbeCountryRow{"ManualKeepsTheChoice", false, false, "JP", "de"},
                      ProbeCountryRow{"ThroughTheTunnelItIsNotTheUsers", true, true, "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct InternetStateRow {
    const char *name;
    bool inLogContext; // "connected" already in the log context
    bool inDefaults;   // and in the analytics defaults
    int state;         // set again over the initial 0
    bool followed;     // the defaults and the context are set
};

// GoogleTest finds this by the row's type when it prints a parameter. Without it the struct would
// be shown as raw bytes, including pointer values that can change from run to run.
void PrintTo(const InternetStateRow &row, std::ostream *out)
{
    *out << row.name;
}

class InternetStateTest : public VpnServiceTest,
                          public ::testing::WithParamInterface<InternetStateRow> {};

// The same state is skipped only when both the analytics defaults and the log context
// already hold "connected"; either missing sets both.
TEST_P(InternetStateTest, SetsConnectedWhereEitherLacksIt)
{
    const InternetStateRow &row = GetParam();
    // The log context is shared beyond this test, so it is emptied here and again at the end; a
    // leftover "connected" would turn one row into another.
    clearLogContextForTesting();
    if (row.inLogContext)
        addLogContext({{QStringLiteral("connected"), 0}});
    if (row.inDefaults)
        setDefaultEventParameters({{QStringLiteral("connected"), 0}});
    // Taken after the seeding above, which sets defaults itself, so that growth from here on
    // belongs to setInternetState().
    const size_t callsBefore = m_analytics->defaultCalls.size();
    vpn->setInternetState(row.state);
    EXPECT_EQ(vpn->internetState(), row.state);
    EXPECT_EQ(m_analytics->defaultCalls.size() > callsBefore, row.followed);
    EXPECT_EQ(m_analytics->defaults.value(QStringLiteral("connected")), QVariant(row.state));
    EXPECT_EQ(logContext().value(QStringLiteral("connected")), QVariant(row.state));
    clearLogContextForTesting();
}

// The first four rows set 0 over the initial 0, and this is skipped only when both places already
// hold it. The last row changes the state to 1, which is written even though both already hold a
// "connected" value.
INSTANTIATE_TEST_SUITE_P(
    Rows, InternetStateTest,
    ::testing::Values(InternetStateRow{"NeitherHoldsIt", false, false, 0, true},
                      InternetStateRow{"OnlyTheLogContextHoldsIt", true, false, 0, true},
                      InternetStateRow{"OnlyTheDefaultsHoldIt", false, true, 0, true},
                      InternetStateRow{"BothHoldTheSameState", true, true, 0, false},
                      InternetStateRow{"ANewStateOverBoth", true, true, 1, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(VpnServiceTest, TheTunnelVersionIsText)
{
    ASSERT_EQ(runTask(vpn->queryTunnelVersion()).value_or(QStringLiteral("hung")), std::nullopt);
}

} // namespace
