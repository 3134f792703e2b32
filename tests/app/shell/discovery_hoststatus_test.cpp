// The page frame's host status follows the search as it writes the host state, in the same
// turn of the event loop, with no timer of its own.
#include <QSignalSpy>
#include <QTimer>

#include "app/service/hoststatus.h"
#include "tests/app/service/discovery/discovery_fixture.h"
#include "tests/app/service/discovery/discovery_servers.h"

namespace corvalen::testing {
namespace {

using namespace std::chrono_literals;

class HostStatusTest : public DiscoveryTest {
protected:
    void SetUp() override
    {
        DiscoveryTest::SetUp();
        // The locator shares the fixture's client without owning it.
        toolkit::ServiceLocator::instance().registerSingleton<app::ApiClient>(
            std::shared_ptr<app::ApiClient>(m_api.get(), [](app::ApiClient *) {}));
    }

    void TearDown() override
    {
        toolkit::ServiceLocator::instance().reset();
        DiscoveryTest::TearDown();
    }
};

TEST_F(HostStatusTest, FollowsTheSearchAtOnce)
{
    app::HostStatus &status = app::HostStatus::shared();
    EXPECT_TRUE(status.findChildren<QTimer *>().isEmpty());
    EXPECT_FALSE(status.snapshot().hostReady);
    EXPECT_TRUE(status.snapshot().currentHost.isEmpty());

    ApiHost host = startApiHost({.delay = 20ms});
    host.plan->hubData = {{"status", "ok"}, {"hub", {host.url().toStdString()}}};
    state().savedHosts = {host.url()};

    std::optional<app::HostStatusSnapshot> seenWhenChosen;
    QSignalSpy changed(&status, &app::HostStatus::changed);
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat([&]() { seenWhenChosen = status.snapshot(); })));

    // The choice reached the status before the chosen callback ran: nothing waited for a
    // later look.
    ASSERT_TRUE(seenWhenChosen.has_value());
    EXPECT_TRUE(seenWhenChosen->hostReady);
    EXPECT_EQ(seenWhenChosen->currentHost, host.url());
    EXPECT_TRUE(status.snapshot().currentHostInHubList);
    EXPECT_GE(changed.count(), 1);
}

TEST_F(HostStatusTest, ShowsNotReadyOnceTheCurrentHostFails)
{
    app::HostStatus &status = app::HostStatus::shared();
    const QString lost = refusingHost();
    state().savedHosts = {lost};
    m_api->setCurrentHost(lost);
    m_api->setHostReady(true);
    m_api->setCurrentHostInHubList(true);
    ASSERT_TRUE(status.snapshot().hostReady);

    std::vector<app::HostStatusSnapshot> seen;
    QObject::connect(&status, &app::HostStatus::changed, m_api.get(),
                     [&]() { seen.push_back(status.snapshot()); });
    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));

    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.front().hostReady);
    EXPECT_EQ(seen.front().currentHost, lost);
    EXPECT_FALSE(status.snapshot().hostReady);
}

TEST_F(HostStatusTest, TakesUpAClientThatReplacedTheFirst)
{
    app::HostStatus &status = app::HostStatus::shared();
    auto other = std::make_shared<app::ApiClient>();
    toolkit::ServiceLocator::instance().registerSingleton<app::ApiClient>(other);
    QSignalSpy changed(&app::HostStatus::shared(), &app::HostStatus::changed);

    other->setCurrentHost(QStringLiteral("https://other.test"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(status.snapshot().currentHost, QStringLiteral("https://other.test"));
    // The first client no longer speaks for the status.
    m_api->setHostReady(true);
    EXPECT_FALSE(status.snapshot().hostReady);
    toolkit::ServiceLocator::instance().registerSingleton<app::ApiClient>(
        std::shared_ptr<app::ApiClient>(m_api.get(), [](app::ApiClient *) {}));
    other.reset();
}

} // namespace
} // namespace corvalen::testing
