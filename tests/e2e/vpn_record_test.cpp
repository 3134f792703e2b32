// The built bundle's start-up, seen from the tunnel stand-ins: what the app's first VPN
// calls did on the far side of the host.
#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/corvalenprocess.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::testing;
using json = nlohmann::ordered_json;

namespace {

class VpnRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_demo.listen(0), 0);
        m_home = std::make_unique<CorvalenHome>(m_demo.baseUrl());
        ASSERT_TRUE(m_home->isValid());

        // The host's tunnel goes to a stand-in extension of this test's own.
        ASSERT_TRUE(m_extension.start(*m_home));
        // Agreed to the privacy policy, so the start-up asks for the tunnel's access.
        ASSERT_TRUE(writeJson(path("preferences.json"), json{{"privacyPolicyAgreed", true}}));
    }

    QString path(const char *name) const { return StandInExtension::runPath(*m_home, name); }

    std::vector<std::string> coreCalls() const
    {
        std::vector<std::string> calls;
        for (const json &line : jsonLines(path("core.jsonl")))
            calls.push_back(line.value("call", ""));
        return calls;
    }

    corvalen::demo::DemoService m_demo;
    std::unique_ptr<CorvalenHome> m_home;
    StandInExtension m_extension;
};

TEST_F(VpnRecordTest, TheStartUpsTunnelCallsReachTheStandIns)
{
    CorvalenProcess app(*m_home);
    QProcessEnvironment env = m_home->environment();
    env.insert(QStringLiteral("CORVALEN_CORE_RECORD"), path("core.jsonl"));
    app.process().setProcessEnvironment(env);
    app.start();
    ASSERT_TRUE(waitUntil(
        [&]() {
            return m_home->logMessages().contains(QStringLiteral("acsacfes")) || !app.isRunning();
        },
        kAppStartLimit))
        << app.output().toStdString();

    // "access": the one profile of the app, enabled.
    QFile profiles(path("profiles.json"));
    ASSERT_TRUE(profiles.open(QIODevice::ReadOnly)) << app.output().toStdString();
    const json list = json::parse(profiles.readAll().toStdString());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["enabled"], true);

    // "init", then "tunnel_property", in that order. The properties are read after the
    // start-up has moved on, so the second call may still be on its way.
    const auto has = [this](const char *call) {
        const std::vector<std::string> calls = coreCalls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    EXPECT_TRUE(
        waitUntil([&]() { return has("TunnelProperty") || !app.isRunning(); }, kAppStartLimit));
    const std::vector<std::string> calls = coreCalls();
    const auto init = std::find(calls.begin(), calls.end(), "TunnelInit");
    const auto property = std::find(calls.begin(), calls.end(), "TunnelProperty");
    ASSERT_NE(init, calls.end()) << app.output().toStdString();
    ASSERT_NE(property, calls.end());
    EXPECT_LT(init, property);
    const json initArgs = jsonLines(path("core.jsonl"))[size_t(init - calls.begin())]["args"];
    ASSERT_EQ(initArgs.size(), 5u);
    EXPECT_EQ(initArgs[0], "corvalen");
    EXPECT_EQ(initArgs[2], "apple");

    app.process().terminate();
    EXPECT_TRUE(app.waitForExit(kAppStartLimit));
}

} // namespace
