// The remote configuration's routing switches and internet-check action as the applied
// configuration hands them to the registered VpnService.
#include "app/content/state/configrefresh.h"
#include "app/foundation/remoteconfig.h"
#include "tests/app/connection/connection_env.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// One case: the mode and filter stored before the configuration arrives, then what the service
// must report after it. The name becomes the test suffix, so it must be unique and made of
// letters, digits or underscores.
struct RoutingConfigRow {
    const char *name;
    const char *routingModes;
    bool storedGlobal;
    const char *storedFilter;
    bool globalAfter; // the stored preference
    const char *filterAfter;
    const char *scope;
    const char *key;
};

class RoutingConfigTest : public ConnectionEnv,
                          public ::testing::WithParamInterface<RoutingConfigRow> {};

TEST_P(RoutingConfigTest, SetsTheSplitSwitches)
{
    const RoutingConfigRow &row = GetParam();
    // The preferences go in before the configuration, so each row shows how applying it treats a
    // choice that already exists.
    vpn->setGlobalMode(row.storedGlobal);
    vpn->setSplitModeFilter(QString::fromLatin1(row.storedFilter));
    // Both values are JSON text held in strings, not nested objects, so the service side has to
    // parse them a second time.
    const Json config{{"config",
                       {{"routing_modes", row.routingModes},
                        {"internet_test_status", R"({"on_fail_action": "disconnect"})"}}}};
    ASSERT_TRUE(runTask(applyRemoteConfig(config, QStringLiteral("en"))));

    EXPECT_TRUE(vpn->disconnectOnCheckFailure());
    // The stored preference is read directly because it can differ from the scope in force: with
    // split_domain "off" it stays false while routingScope() is "global".
    EXPECT_EQ(m_store->getBool(QStringLiteral("globalMode")), std::optional<bool>(row.globalAfter));
    EXPECT_EQ(vpn->splitModeFilter(), QString::fromLatin1(row.filterAfter));
    EXPECT_EQ(vpn->routingScope(), QString::fromLatin1(row.scope));
    EXPECT_EQ(vpn->routingModeKey(), QString::fromLatin1(row.key));
}

// The stored filter and the mode key can also disagree: in the "fixed" row splitModeFilter() still
// returns domain_excluded, while the key ends in domain_included.
INSTANTIATE_TEST_SUITE_P(
    Rows, RoutingConfigTest,
    ::testing::Values(
        // Split routing switched off: global whatever was chosen, the choice kept for later.
        RoutingConfigRow{"OffKeepsTheUsersSplitMode", R"({"split_domain": "off"})", false,
                         "domain_excluded", false, "domain_excluded", "global", "global_net_ext"},
        RoutingConfigRow{"DynamicResetsAnAppFilter",
                         R"({"split_domain": "dynamic", "split_app": false})", false,
                         "apps_included", true, "", "global", "global_net_ext"},
        RoutingConfigRow{"DynamicKeepsADomainFilter", R"({"split_domain": "dynamic"})", false,
                         "domain_excluded", false, "domain_excluded", "split",
                         "split_net_ext_domain_excluded"},
        RoutingConfigRow{"FixedOffersOnlyTheIncludedMode", R"({"split_domain": "fixed"})", false,
                         "domain_excluded", false, "domain_excluded", "split",
                         "split_net_ext_domain_included"}),
    [](const auto &info) { return std::string(info.param.name); });

using InternetTestConfigTest = ConnectionEnv;

TEST_F(InternetTestConfigTest, AnotherFailureActionLeavesTheTunnelUp)
{
    // Starts from true, so the false expected below can only come from the "warn" action and not
    // from a default.
    vpn->setDisconnectOnCheckFailure(true);
    const Json config{{"config", {{"internet_test_status", R"({"on_fail_action": "warn"})"}}}};
    ASSERT_TRUE(runTask(applyRemoteConfig(config, QStringLiteral("en"))));
    EXPECT_FALSE(vpn->disconnectOnCheckFailure());
}

} // namespace
