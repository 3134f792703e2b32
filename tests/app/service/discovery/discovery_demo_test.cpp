/*
 * Runs the discovery code against the demo service in-process, over real HTTP. The shared fixture
 * prepares the settings, client and search, then a demo service is started with the fixture's
 * storage key, so what it encrypts can be decrypted by the client. The tests climb from a single
 * ping, through one pointer page, to a whole search that learns the host from that page and then
 * takes over the lists in the hub report's answer.
 */
#include "app/service/discovery/needlepage.h"
#include "tests/app/service/discovery/discovery_fixture.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/pointerpages.h"

namespace corvalen::testing {
namespace {

using namespace std::chrono_literals;

class DemoServiceTest : public DiscoveryTest {
protected:
    void SetUp() override
    {
        // The fixture comes first because it resets the settings and services that the client
        // relies on.
        DiscoveryTest::SetUp();
        m_demo = std::make_unique<demo::DemoService>(QStringList{
            QStringLiteral("--storage-key=") + kTestStorageKey, QStringLiteral("--country=NL")});
        // Port 0 lets the system pick a free port. A failed assertion here also keeps the test
        // body from running.
        ASSERT_NE(m_demo->listen(0), 0);
    }
    void TearDown() override
    {
        m_demo.reset();
        DiscoveryTest::TearDown();
    }
    std::unique_ptr<demo::DemoService> m_demo;
};

TEST_F(DemoServiceTest, PingAnswersWithMarkAndCountry)
{
    const auto data = runTask(m_search->pingHost(m_demo->baseUrl(), 5s));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->contains("mark"));
    EXPECT_EQ((*data)["country_code"], nlohmann::ordered_json("NL"));
}

TEST_F(DemoServiceTest, PointerPageNamesTheDemoService)
{
    const auto hosts =
        runTask(app::readNeedlePage(*m_api, m_demo->baseUrl() + demo::kDemoPointerPagePath, 5s));
    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, QStringList{m_demo->baseUrl()});
}

TEST_F(DemoServiceTest, SearchFindsTheDemoThroughItsPointerPageAndTakesItsLists)
{
    const QString page = m_demo->baseUrl() + demo::kDemoPointerPagePath;
    // The fixture leaves the built-in host list empty, so this page is the search's route to the
    // demo.
    platform::Settings::instance().setForTesting("pointer_pages", {page.toStdString()});
    QStringList countries;
    m_search->hooks().countryDetected = [&](const QString &code) { countries.append(code); };

    ASSERT_TRUE(runTask(m_search->runHostHeartbeat({})));

    EXPECT_EQ(m_api->currentHost(), m_demo->baseUrl());
    EXPECT_TRUE(m_api->hostReady());
    EXPECT_EQ(countries, QStringList{QStringLiteral("NL")});
    // The hub report's answer: the demo itself and its page.
    EXPECT_EQ(state().hubHosts, QStringList{m_demo->baseUrl()});
    EXPECT_EQ(state().hubNeedles, QStringList{page});
    EXPECT_TRUE(
        waitUntil([&]() { return storedList(QStringLiteral("needleList")) == QStringList{page}; }));
    // Polled, since the encrypted list may reach the store after the search task has ended.
    EXPECT_TRUE(waitUntil([&]() {
        return storedList(QStringLiteral("hostList")) == QStringList{m_demo->baseUrl()};
    }));
}

} // namespace
} // namespace corvalen::testing
