// The search's hub report carries the current user's token only while the app's window
// exists.
#include "app/account/state/usermodel.h"
#include "app/foundation/remoteconfig.h"
#include "app/service/discovery/hostsearch.h"
#include "tests/app/service/discovery/discovery_fixture.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "tests/support/userrecords.h"

namespace corvalen::testing {
namespace {

using Json = nlohmann::ordered_json;

// Checks that a heartbeat's hub report holds a token exactly when a user is set and the navigator
// hook says a window exists. Each row sets or omits the user, installs the hook, runs one
// heartbeat against a local API host and parses the report that host received. The hook lives in
// the shared RemoteConfig, so TearDown has to clear it for the next test.
struct TokenRow {
    const char *name;
    bool user;
    bool window;
    bool sent;
};
void PrintTo(const TokenRow &row, std::ostream *os)
{
    *os << row.name;
}

class HubReportToken : public DiscoveryTest, public ::testing::WithParamInterface<TokenRow> {
protected:
    void TearDown() override
    {
        app::RemoteConfig::shared().hooks().hasNavigatorContext = {};
        DiscoveryTest::TearDown();
    }
};

TEST_P(HubReportToken, FollowsTheCurrentUser)
{
    // The search is not handed this object; it has to find the current user by itself, so the
    // model must stay alive during the heartbeat.
    app::UserModel users;
    if (GetParam().user)
        users.setUser(corvalen::testing::userRecord(QStringLiteral("42"), QStringLiteral("Ann"),
                                                    QStringLiteral("tk-42")));
    // Copied to a local so that the hook holds its own value.
    const bool window = GetParam().window;
    app::RemoteConfig::shared().hooks().hasNavigatorContext = [window]() { return window; };

    ApiHost host = startApiHost();
    // One saved host, hence the single report expected below.
    state().savedHosts = {host.url()};
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat([]() {})));

    const auto reports = host.server->requestsTo(QStringLiteral("/api/v3/hub/report"));
    ASSERT_EQ(reports.size(), 1);
    const Json report = Json::parse(reports.last().body.toStdString());
    // When it is not sent, the key must be absent, not merely empty.
    EXPECT_EQ(report.contains("token"), GetParam().sent) << report.dump();
    if (GetParam().sent) {
        EXPECT_EQ(report["token"], "tk-42");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HubReportToken,
                         ::testing::Values(TokenRow{"UserAndWindow", true, true, true},
                                           TokenRow{"UserWithoutWindow", true, false, false},
                                           TokenRow{"WindowWithoutUser", false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace corvalen::testing
