// Routing modes: the mode key, the offered modes and the split filter over both tunnel
// layouts and the configuration's split switches, and what applyRoutingState sends.
#include "app/connection/state/splitrules.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "tests/app/connection/connection_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace routing_test {

// Feeds one routing_modes text through the same path as a fetched configuration. ASSERT_TRUE needs
// a void function, and a failure returns from this helper only; the calling test carries on.
void applyRoutingModes(const char *routingModes)
{
    const Json config{{"config", {{"routing_modes", routingModes}}}};
    ASSERT_TRUE(runTask(applyRemoteConfig(config, QStringLiteral("en"))));
}

// One case of the mode table: the layout, the switches and the user's preferences as input, then
// the key, the filter in force and the table expected from them.
struct ModeRow {
    const char *name;
    // True selects the layout with the tun and proxy methods, false the one whose only method is
    // net_ext.
    bool helper;
    const char *routingModes;
    bool global;
    const char *filter;
    bool proxyPreferred;
    const char *key;
    // The filter in force, not the stored one: it is empty whenever the resulting mode is global,
    // even if the row stores domain_excluded.
    const char *currentFilter;
    // Compared as exact text, so the order of the entries and of their fields counts as well as
    // the values.
    const char *table; // compact JSON of routeMethodTable
};

class RoutingModeTable : public ConnectionEnv, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(RoutingModeTable, NamesTheModeAndOffersTheLayoutsModes)
{
    const ModeRow &row = GetParam();
    // The table depends on the system version: under a Windows 7 version global_tun is missing,
    // and the helper tables below expect it.
    setOsVersion(QStringLiteral("14.2"));
    setHelperModeForTesting(row.helper);
    vpn->setGlobalMode(row.global);
    vpn->setSplitModeFilter(QString::fromLatin1(row.filter));
    vpn->setProxyPreferred(row.proxyPreferred);
    // Comes after the preferences, so that a row such as ExtensionAppFilterResetWhenAppsAreOff
    // exercises the reset of an app filter that was already chosen.
    applyRoutingModes(row.routingModes);

    EXPECT_EQ(vpn->routingModeKey(), QString::fromLatin1(row.key));
    EXPECT_EQ(vpn->currentSplitFilter(), QString::fromLatin1(row.currentFilter));
    EXPECT_EQ(vpn->routeMethodTable().dump(), std::string(row.table));
    // Every domain or global mode key is one the table has; the app filters have no row.
    if (!QString::fromLatin1(row.currentFilter).startsWith(QLatin1String("apps"))) {
        // The app filters are skipped because their keys, such as split_net_ext_apps_excluded, are
        // valid modes without an entry in the table.
        EXPECT_TRUE(vpn->routeMethodTable().contains(row.key)) << row.key;
    }
}

// With "dynamic" both domain filters are available and neither entry has a
// default_translation_key. The split_app switch leaves this table unchanged: kDynamic and
// kDynamicApps rows both expect it.
const char kNetExtDynamic[] =
    R"({"global_net_ext":{"global":true,"method":"net_ext"},)"
    R"("split_net_ext_domain_included":{"global":false,"method":"net_ext","filter":"domain_included","available":true},)"
    R"("split_net_ext_domain_excluded":{"global":false,"method":"net_ext","filter":"domain_excluded","available":true}})";
// With "fixed" the excluded entry stays in the table but is marked unavailable, and the included
// one, now the sole choice, gains a default_translation_key.
const char kNetExtFixed[] =
    R"({"global_net_ext":{"global":true,"method":"net_ext"},)"
    R"("split_net_ext_domain_included":{"global":false,"method":"net_ext","filter":"domain_included","available":true,"default_translation_key":"split_net_ext"},)"
    R"("split_net_ext_domain_excluded":{"global":false,"method":"net_ext","filter":"domain_excluded","available":false}})";
// Differs from the fixed table in one value: the included entry is unavailable too, though it
// keeps its default_translation_key. Unavailable modes are flagged, not removed.
const char kNetExtOff[] =
    R"({"global_net_ext":{"global":true,"method":"net_ext"},)"
    R"("split_net_ext_domain_included":{"global":false,"method":"net_ext","filter":"domain_included","available":false,"default_translation_key":"split_net_ext"},)"
    R"("split_net_ext_domain_excluded":{"global":false,"method":"net_ext","filter":"domain_excluded","available":false}})";
// The helper layout has two global entries, one for each method, but its split entries exist for
// the proxy only.
const char kHelperDynamic[] =
    R"({"global_tun":{"global":true,"method":"tun"},"global_proxy":{"global":true,"method":"proxy"},)"
    R"("split_proxy_domain_included":{"global":false,"method":"proxy","filter":"domain_included","available":true},)"
    R"("split_proxy_domain_excluded":{"global":false,"method":"proxy","filter":"domain_excluded","available":true}})";
const char kHelperFixed[] =
    R"({"global_tun":{"global":true,"method":"tun"},"global_proxy":{"global":true,"method":"proxy"},)"
    R"("split_proxy_domain_included":{"global":false,"method":"proxy","filter":"domain_included","available":true,"default_translation_key":"split_proxy"},)"
    R"("split_proxy_domain_excluded":{"global":false,"method":"proxy","filter":"domain_excluded","available":false}})";
const char kHelperOff[] =
    R"({"global_tun":{"global":true,"method":"tun"},"global_proxy":{"global":true,"method":"proxy"},)"
    R"("split_proxy_domain_included":{"global":false,"method":"proxy","filter":"domain_included","available":false,"default_translation_key":"split_proxy"},)"
    R"("split_proxy_domain_excluded":{"global":false,"method":"proxy","filter":"domain_excluded","available":false}})";

constexpr char kDynamic[] = R"({"split_domain": "dynamic", "split_app": false})";
constexpr char kDynamicApps[] = R"({"split_domain": "dynamic", "split_app": true})";
constexpr char kFixed[] = R"({"split_domain": "fixed"})";
// Written in capitals on purpose of coverage: the rows using it still expect the global result, so
// the value must be matched without regard to case.
constexpr char kOff[] = R"({"split_domain": "OFF"})";

// HelperOffKeepsTheTunMethod shows the order of the decisions. The stored mode is split, which
// would mean the proxy, but "OFF" makes the scope global first; the method then follows the proxy
// preference, which is false, giving global_tun. In HelperFixedSplit an empty filter still
// resolves to domain_included.
INSTANTIATE_TEST_SUITE_P(
    Rows, RoutingModeTable,
    ::testing::Values(
        ModeRow{"ExtensionGlobal", false, kDynamic, true, "", false, "global_net_ext", "",
                kNetExtDynamic},
        // The extension never uses the proxy, whatever the preference says.
        ModeRow{"ExtensionIgnoresTheProxyPreference", false, kDynamic, false, "domain_excluded",
                true, "split_net_ext_domain_excluded", "domain_excluded", kNetExtDynamic},
        ModeRow{"ExtensionFixedTakesTheIncludedFilter", false, kFixed, false, "domain_excluded",
                false, "split_net_ext_domain_included", "domain_included", kNetExtFixed},
        ModeRow{"ExtensionFixedGlobalHasNoFilter", false, kFixed, true, "domain_excluded", false,
                "global_net_ext", "", kNetExtFixed},
        ModeRow{"ExtensionOffIsGlobal", false, kOff, false, "domain_included", false,
                "global_net_ext", "", kNetExtOff},
        ModeRow{"ExtensionAppFilterKeptWhenAppsAreOn", false, kDynamicApps, false, "apps_excluded",
                false, "split_net_ext_apps_excluded", "apps_excluded", kNetExtDynamic},
        ModeRow{"ExtensionAppFilterResetWhenAppsAreOff", false, kDynamic, false, "apps_included",
                false, "global_net_ext", "", kNetExtDynamic},
        ModeRow{"HelperGlobalTun", true, kDynamic, true, "", false, "global_tun", "",
                kHelperDynamic},
        ModeRow{"HelperGlobalProxyPreferred", true, kDynamic, true, "", true, "global_proxy", "",
                kHelperDynamic},
        ModeRow{"HelperSplitAlwaysUsesTheProxy", true, kDynamic, false, "domain_excluded", false,
                "split_proxy_domain_excluded", "domain_excluded", kHelperDynamic},
        ModeRow{"HelperFixedSplit", true, kFixed, false, "", false, "split_proxy_domain_included",
                "domain_included", kHelperFixed},
        ModeRow{"HelperOffKeepsTheTunMethod", true, kOff, false, "domain_excluded", false,
                "global_tun", "", kHelperOff}),
    [](const auto &info) { return std::string(info.param.name); });

// No preference for the proxy is set here: the key becomes global_proxy because the tun entry is
// gone, so the key has to follow what the table offers.
TEST_F(ConnectionEnv, WindowsSevenOffersOnlyTheProxy)
{
    setHelperModeForTesting(true);
    setOsVersion(QStringLiteral("Windows 7 Service Pack 1"));
    EXPECT_FALSE(vpn->routeMethodTable().contains("global_tun"));
    EXPECT_EQ(vpn->routingModeKey(), QStringLiteral("global_proxy"));
    // Puts back the version that the mode table rows run under.
    setOsVersion(QStringLiteral("14.2"));
}

// Here the switches are applied before the filter is chosen, so the setter itself turns
// domain_excluded into domain_included and writes that. The store is read directly to prove what
// was saved, not just what is reported.
TEST_F(ConnectionEnv, FixedModeStoresTheDerivedFilter)
{
    applyRoutingModes(kFixed);
    vpn->setGlobalMode(false);
    vpn->setSplitModeFilter(QStringLiteral("domain_excluded"));
    EXPECT_EQ(m_store->getString(QStringLiteral("splitModeFilter")),
              std::optional<QString>(QStringLiteral("domain_included")));
}

// Fixture for what applyRoutingState sends. The split rules are reset through a free function on
// both sides of a test, so rules left by one test cannot decide whether the next one sends
// set_rules.
class RoutingApply : public ConnectionEnv {
protected:
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        resetSplitRouteRulesForTesting();
    }
    void TearDown() override
    {
        // Mirrors SetUp: the rules are reset while the base environment still exists.
        resetSplitRouteRulesForTesting();
        ConnectionEnv::TearDown();
    }
    // Reduces the host's recorded calls to the two routing methods, in call order and with repeats
    // kept, so a test can check both the sequence and that nothing was sent twice.
    QStringList sent() const
    {
        QStringList out;
        for (const auto &c : host->calls)
            if (c.method == QLatin1String("set_force_routing") ||
                c.method == QLatin1String("set_rules"))
                out << c.method;
        return out;
    }
};

TEST_F(RoutingApply, TheFirstRunSendsTheScopeAndASecondRunNothing)
{
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    // An ASSERT, because the next check dereferences the last recorded call and needs it to exist.
    ASSERT_EQ(sent(), QStringList{QStringLiteral("set_force_routing")});
    // The untouched preferences mean global scope, which is sent as state "on"; a split scope is
    // sent as "off". Global scope sends no set_rules.
    EXPECT_EQ(host->last(QStringLiteral("set_force_routing"))->arguments,
              (QVariantMap{{QStringLiteral("state"), QStringLiteral("on")}}));
    EXPECT_EQ(vpn->forceRoutingSettings().value(QStringLiteral("state")), QStringLiteral("on"));

    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    EXPECT_EQ(sent(), QStringList{QStringLiteral("set_force_routing")})
        << "nothing changed, nothing is sent";
    // Without the restart argument the tunnel is neither started nor stopped.
    EXPECT_EQ(host->count(QStringLiteral("on")) + host->count(QStringLiteral("off")), 0);
}

TEST_F(RoutingApply, ASplitScopeSendsTheRulesOnlyWhenTheyChange)
{
    vpn->setGlobalMode(false);
    vpn->setSplitModeFilter(QStringLiteral("domain_included"));
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    ASSERT_EQ(sent(),
              (QStringList{QStringLiteral("set_force_routing"), QStringLiteral("set_rules")}));
    EXPECT_EQ(
        host->last(QStringLiteral("set_force_routing"))->arguments.value(QStringLiteral("state")),
        QStringLiteral("off"));
    // Nothing stored: every mode holds the default rule, and no rule text is configured.
    EXPECT_EQ(host->last(QStringLiteral("set_rules"))->arguments,
              (QVariantMap{{QStringLiteral("rules"), QStringLiteral("((?:-^-^-))|()")}}));

    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    // Still the same two calls: with scope and rules unchanged, the second run adds none.
    EXPECT_EQ(sent().size(), 2);
}

// The scope counts as handled even when the host rejects it, so a second run with the same scope
// makes no new attempt and no second report. Only the switch to split brings the count to 2. The
// run itself completes despite the failure.
TEST_F(RoutingApply, AFailedCallIsNotRepeatedUntilTheScopeChanges)
{
    host->failing << QStringLiteral("set_force_routing");
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    EXPECT_EQ(host->count(QStringLiteral("set_force_routing")), 1);
    EXPECT_EQ(host->count(QStringLiteral("print")), 1) << "the failure is reported to the host";
    vpn->setGlobalMode(false);
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    EXPECT_EQ(host->count(QStringLiteral("set_force_routing")), 2);
}

TEST_F(RoutingApply, RestartStopsSendsAndStartsInOrder)
{
    bringUp();
    vpn->setGlobalMode(false);
    vpn->setSplitModeFilter(QStringLiteral("domain_excluded"));
    // With restart requested and the tunnel up, scope and rules go out between the stop and the
    // start, so the tunnel comes back under the new routing.
    ASSERT_TRUE(runTask(vpn->applyRoutingState(true)));
    EXPECT_EQ(host->tunnelMethods(),
              (QStringList{QStringLiteral("off"), QStringLiteral("set_force_routing"),
                           QStringLiteral("set_rules"), QStringLiteral("on")}));
    EXPECT_TRUE(vpn->isTunnelUp());
    EXPECT_FALSE(vpn->restartPending());
}

TEST_F(RoutingApply, RestartWithTheTunnelDownNeitherStopsNorStarts)
{
    // The restart argument only matters for a running tunnel. The scope is still sent, and the
    // tunnel stays down afterwards.
    ASSERT_TRUE(runTask(vpn->applyRoutingState(true)));
    EXPECT_EQ(host->tunnelMethods(), QStringList{QStringLiteral("set_force_routing")});
    EXPECT_FALSE(vpn->isTunnelUp());
}

TEST_F(RoutingApply, AModeChangeDuringARestartLeavesTheStartToTheNextRun)
{
    bringUp();
    // Stretches the stop over several status reads, so the first run is still waiting when the
    // mode changes below.
    host->statusReadsToDown = 2;
    // A QCoro task starts running when it is created, so the stop is already under way before the
    // setters are called. Creating both tasks before waiting on either is what makes the runs
    // overlap.
    QCoro::Task<void> first = vpn->applyRoutingState(true);
    // The user picks another mode while the first run is still stopping the tunnel.
    vpn->setGlobalMode(false);
    vpn->setSplitModeFilter(QStringLiteral("domain_included"));
    QCoro::Task<void> second = vpn->applyRoutingState(true);
    ASSERT_TRUE(runTask(std::move(first)));
    EXPECT_FALSE(vpn->isTunnelUp());
    // The first run ends with the tunnel down and this flag set; the flag carries the owed start
    // over to the second run, which clears it once the tunnel is up.
    EXPECT_TRUE(vpn->restartPending());
    EXPECT_EQ(host->count(QStringLiteral("on")), 0);

    ASSERT_TRUE(runTask(std::move(second)));
    EXPECT_TRUE(vpn->isTunnelUp());
    EXPECT_FALSE(vpn->restartPending());
    // Two runs share one stop and one start: the second finds the tunnel already going down and
    // sends no further "off", and "on" comes only after the new scope and rules.
    EXPECT_EQ(host->tunnelMethods(),
              (QStringList{QStringLiteral("off"), QStringLiteral("set_force_routing"),
                           QStringLiteral("set_force_routing"), QStringLiteral("set_rules"),
                           QStringLiteral("on")}));
    EXPECT_EQ(host->calls[0].method, QStringLiteral("off"));
}

} // namespace routing_test
