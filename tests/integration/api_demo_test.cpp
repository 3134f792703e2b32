// The demo service's configuration, translation and signature routes, over HTTP and over
// its custom-protocol listener, as the app's request core speaks to them.
#include "app/content/state/configrefresh.h"
#include "tests/app/service/api_env.h"
#include "tools/demo-service/customlistener.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace {

// Runs the demo service inside the test process and points the app's request code at it. The base
// SetUp comes first, since useHost changes the environment it prepares.
class ApiDemoTest : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        // Port 0 lets the system pick a free port, so parallel runs don't collide; a result of 0
        // means that listening failed.
        ASSERT_NE(m_demo.listen(0), 0);
        ASSERT_NE(corvalen::demo::customProtocolPort(m_demo), 0);
        useHost(m_demo.baseUrl());
    }
    corvalen::demo::DemoService m_demo;
};

TEST_F(ApiDemoTest, ASignedPostIsAnswered)
{
    const Json result =
        request(QStringLiteral("/api/v3/configurations"), {.params = Json{{"token", ""}}});
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["data"]["status"], "ok");
    EXPECT_EQ(result["data"]["config"]["api_version"], "3");
}

TEST_F(ApiDemoTest, ASignedGetIsAnswered)
{
    const Json result =
        request(QStringLiteral("/api/v3/translations"),
                {.mode = QStringLiteral("get"), .language = QStringLiteral("zh_hans")});
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_TRUE(jsonString(result["data"], "demo_welcome").contains(QStringLiteral("欢迎")));
}

// The mode is the request method, and unsigned_ chooses between sending no signature and sending
// one made with other settings.
struct BadSignCase {
    const char *name;
    const char *mode;
    bool unsigned_;
};

class ApiDemoBadSign : public ApiDemoTest, public ::testing::WithParamInterface<BadSignCase> {};

TEST_P(ApiDemoBadSign, GetsAnErrorReply)
{
    // Both signed rows swap the salt and the substitution table together, whatever the method. The
    // unsigned rows leave the settings alone and turn signing off in the request.
    if (!GetParam().unsigned_) {
        corvalen::platform::Settings::instance().setForTesting(
            "signing_salt", "ffffffffffffffffffffffffffffffffffffffff");
        Json table = Json::array();
        // Builds eleven pairs, from "k" for i = 0 to "u" for i = 10, each mapped to "z".
        for (int i = 0; i < 11; ++i)
            table.push_back(Json::array({std::string(1, char('k' + i)), "z"}));
        corvalen::platform::Settings::instance().setForTesting("query_substitutions", table);
        // The reload follows both changes so that the request below is signed with the new pair,
        // not with one new and one old value.
        reloadSigningSettings();
    }
    const Json result =
        request(QStringLiteral("/api/v3/configurations"),
                {.sign = !GetParam().unsigned_, .mode = QString::fromLatin1(GetParam().mode)});
    ASSERT_TRUE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["error"]["message"], "Invalid signature");
    // The refusal must show in the parsed error and in the raw HTTP status too.
    EXPECT_EQ(result["rawResponse"]["status"], 403);
}

INSTANTIATE_TEST_SUITE_P(Requests, ApiDemoBadSign,
                         ::testing::Values(BadSignCase{"PostWithOtherSalt", "post", false},
                                           BadSignCase{"GetWithOtherTable", "get", false},
                                           BadSignCase{"PostUnsigned", "post", true},
                                           BadSignCase{"GetUnsigned", "get", true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ApiDemoTest, TheCustomProtocolListenerAnswersTheSameRoutes)
{
    // The listener has a port of its own, and the tcp scheme in the host makes the request go
    // there instead of over HTTP.
    const QString custom =
        QStringLiteral("tcp://127.0.0.1:%1").arg(corvalen::demo::customProtocolPort(m_demo));
    useHost(custom);
    const Json result =
        request(QStringLiteral("/api/v3/configurations"),
                {.params = Json{{"token", ""}}, .timeout = std::chrono::milliseconds(5000)});
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result["data"]["status"], "ok");

    // The task's own result is optional, so there are two layers: a task that doesn't finish gives
    // "hung", while a finished refresh must give an empty inner value.
    EXPECT_EQ(runTask(refreshRemoteConfig()).value_or(QStringLiteral("hung")), std::nullopt);
    EXPECT_EQ(remoteConfig().value(QStringLiteral("official_web_domain")),
              QStringLiteral("corvalen.example"));
}

} // namespace
