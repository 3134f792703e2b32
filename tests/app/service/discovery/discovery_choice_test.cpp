// Which host a search ends on: after a hub report, when the current host fails, once a host
// is ready, and when two probes of one host overlap.
#include <QSignalSpy>

#include "tests/app/service/discovery/discovery_fixture.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "toolkit/async/waitall.h"

namespace corvalen::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class ChoiceTest : public DiscoveryTest {};

TEST_F(ChoiceTest, AHubListWithoutTheCurrentHostMovesToItsFastestAnsweredHost)
{
    ApiHost first = startApiHost({.delay = 0ms});
    ApiHost slower = startApiHost({.delay = 500ms});
    ApiHost faster = startApiHost({.delay = 150ms});
    ApiHost unprobed = startApiHost();
    // The slower host stands first in the reported list: the move goes by probe time.
    first.plan->hubData = {
        {"status", "ok"},
        {"hub",
         {slower.url().toStdString(), faster.url().toStdString(), unprobed.url().toStdString()}}};
    state().savedHosts = {first.url(), slower.url(), faster.url()};

    int chosen = 0;
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat([&]() { ++chosen; })));

    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(m_api->currentHost(), faster.url());
    EXPECT_TRUE(m_api->hostReady());
    EXPECT_TRUE(state().currentHostInHubList);
    EXPECT_EQ(state().hubHosts, (QStringList{slower.url(), faster.url(), unprobed.url()}));
    EXPECT_EQ(state().savedHosts, state().hubHosts);
    // The new current host is in the list, so nothing is probed in the background.
    processEvents();
    EXPECT_TRUE(unprobed.server->requestsTo(QStringLiteral("/api/v3/ping")).isEmpty());
    EXPECT_TRUE(waitUntil([&]() {
        return storedList(QStringLiteral("hostList")) ==
               QStringList{faster.url(), slower.url(), unprobed.url()};
    }));
}

// A search that keeps its host stays with it whatever list the hub reports.
TEST_F(ChoiceTest, AHubListWithoutTheCurrentHostLeavesItWhenTheSearchKeepsItsHost)
{
    ApiHost first = startApiHost({.delay = 0ms});
    ApiHost slower = startApiHost({.delay = 500ms});
    ApiHost faster = startApiHost({.delay = 150ms});
    first.plan->hubData = {{"status", "ok"},
                           {"hub", {slower.url().toStdString(), faster.url().toStdString()}}};
    state().savedHosts = {first.url(), slower.url(), faster.url()};

    app::HostHeartbeatOptions options;
    options.keepHost = true;
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({}, options)));

    EXPECT_EQ(m_api->currentHost(), first.url());
    EXPECT_TRUE(m_api->hostReady());
    EXPECT_EQ(state().hubHosts, (QStringList{slower.url(), faster.url()}));
    EXPECT_FALSE(state().currentHostInHubList);
}

TEST_F(ChoiceTest, ACurrentHostThatFailsIsNoLongerReadyAndTheSearchGoesOn)
{
    const QString lost = refusingHost();
    ApiHost builtIn = startApiHost();
    platform::Settings::instance().setForTesting("api_hosts", {builtIn.url().toStdString()});
    state().savedHosts = {lost};
    m_api->setCurrentHost(lost);
    m_api->setHostReady(true);

    std::vector<bool> readiness;
    QObject::connect(m_api.get(), &app::ApiClient::hostStateChanged, m_api.get(),
                     [&]() { readiness.push_back(m_api->hostReady()); });
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));

    // Left ready, the search would have ended with the lost host after the first group.
    EXPECT_EQ(m_api->currentHost(), builtIn.url());
    EXPECT_TRUE(m_api->hostReady());
    ASSERT_FALSE(readiness.empty());
    EXPECT_FALSE(readiness.front()) << "the failure of the current host clears readiness first";
    EXPECT_EQ(builtIn.server->requestsTo(QStringLiteral("/api/v3/ping")).size(), 1);
    const auto reports = builtIn.server->requestsTo(QStringLiteral("/api/v3/hub/report"));
    ASSERT_EQ(reports.size(), 1);
    const Json report = Json::parse(reports.front().body.toStdString(), nullptr, false);
    EXPECT_EQ(jsonTexts(report["hub_invalid"]), QStringList{lost});
}

// A group under the custom-protocol preference: a web host answers first and makes a host
// ready without being chosen; a custom-protocol host answers later.
struct ReadyRow {
    const char *name;
    bool asHubHosts; // the first group, else the built-in hosts (the fourth)
    bool customBecomesCurrent;
};
void PrintTo(const ReadyRow &row, std::ostream *os)
{
    *os << row.name;
}

class ReadyGroupTest : public DiscoveryTest, public ::testing::WithParamInterface<ReadyRow> {};

TEST_P(ReadyGroupTest, LaterAnswersCountOnlyInTheFirstGroup)
{
    const ReadyRow &row = GetParam();
    ApiHost web = startApiHost({.delay = 0ms});
    TestCustomServer custom(Json{{"mark", "crv"}}, 400ms);
    ApiHost lastWeb = startApiHost({.delay = 1000ms});
    const QStringList hosts{web.url(), custom.baseUrl(), lastWeb.url()};
    if (row.asHubHosts) {
        state().savedHosts = hosts;
    } else {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &h : hosts)
            list.push_back(h.toStdString());
        platform::Settings::instance().setForTesting("api_hosts", list);
    }
    state().preferCustomProtocol = true;

    int chosen = 0;
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat([&]() { ++chosen; })));

    EXPECT_TRUE(m_api->hostReady());
    EXPECT_EQ(custom.requests().size(), row.customBecomesCurrent ? 2 : 1)
        << "ping, then the hub report";
    for (const QString &h : hosts)
        EXPECT_EQ(state().hostStats.find(h)->status, 1) << h.toStdString();
    if (row.customBecomesCurrent) {
        EXPECT_EQ(m_api->currentHost(), custom.baseUrl());
        EXPECT_EQ(chosen, 1);
    } else {
        // Ready through the first web answer, which made itself current for want of any.
        EXPECT_EQ(m_api->currentHost(), web.url());
        EXPECT_EQ(chosen, 0);
        EXPECT_EQ(web.server->requestsTo(QStringLiteral("/api/v3/hub/report")).size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadyGroupTest,
                         ::testing::Values(ReadyRow{"HubHostsAcceptAfterReady", true, true},
                                           ReadyRow{"BuiltInHostsIgnoredOnceReady", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two probes of one host: the older one, slow, ends after the newer one.
struct OverlapRow {
    const char *name;
    bool olderAnswers; // else it ends without "mark"
    int expectedStatus;
};
void PrintTo(const OverlapRow &row, std::ostream *os)
{
    *os << row.name;
}

class OverlapTest : public DiscoveryTest, public ::testing::WithParamInterface<OverlapRow> {};

TEST_P(OverlapTest, AnOlderProbeKeepsItsHandsOffTheNewerOnesTime)
{
    const OverlapRow &row = GetParam();
    constexpr auto kOlderDelay = 700ms;
    ApiHost host = startApiHost({.delay = kOlderDelay});
    if (!row.olderAnswers)
        host.plan->pingData = {{"ok", true}};
    QSignalSpy received(host.server.get(), &TestHttpServer::requestReceived);

    std::vector<app::ProbeTask> probes;
    probes.push_back(m_search->probeHost(host.url(), {}, 3s));
    ASSERT_TRUE(received.wait(5000));
    *host.plan = ApiHostPlan{};
    probes.push_back(m_search->probeHost(host.url(), {}, 3s));
    const auto replies = runTask(toolkit::waitAll(std::move(probes)));
    ASSERT_TRUE(replies);
    ASSERT_EQ(replies->size(), 2u);
    EXPECT_EQ((*replies)[0]->contains("mark"), row.olderAnswers);
    EXPECT_TRUE((*replies)[1]->contains("mark"));

    const app::HostStat *stat = state().hostStats.find(host.url());
    ASSERT_NE(stat, nullptr);
    EXPECT_EQ(stat->status, row.expectedStatus);
    // The older probe cannot have taken less than its server's delay; the newer one may take
    // under a millisecond on loopback.
    EXPECT_GE(stat->duration, 0);
    EXPECT_LT(stat->duration, kOlderDelay.count());
}

INSTANTIATE_TEST_SUITE_P(Rows, OverlapTest,
                         ::testing::Values(OverlapRow{"OlderAnswersLate", true, 1},
                                           OverlapRow{"OlderFailsLate", false, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace corvalen::testing
