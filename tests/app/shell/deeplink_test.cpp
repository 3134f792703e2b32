// The navigation of app links over the real router.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "app/foundation/remoteconfig.h"
#include "app/shell/deeplink.h"
#include "tests/app/shell/shellfixture.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

struct LinkCase {
    const char *name;
    const char *link;
    bool initial;
    const char *location; // where the router ends
};

class DeepLinkNavigation : public ::testing::TestWithParam<LinkCase> {
protected:
    void TearDown() override { RemoteConfig::shared().resetForTesting(); }
};

TEST_P(DeepLinkNavigation, EndsOnTheLinkedPlace)
{
    const LinkCase &c = GetParam();
    // A launch link arrives while the start-up has not finished; later links after it.
    AppRootFixture f(QStringLiteral("corvalen"), !c.initial);
    if (c.initial) {
        ASSERT_EQ(f.router().location(), QStringLiteral("/init"));
    }
    ASSERT_TRUE(runTask(handleDeepLink(QString::fromUtf8(c.link), c.initial)));
    EXPECT_EQ(f.router().location(), QString::fromUtf8(c.location));
}

INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkNavigation,
    ::testing::Values(LinkCase{"OpenPrefixDropped", "/open/store?type=vip", false, "/store?type=vip"},
                      LinkCase{"LaunchPrefixDropped", "/launchapp/faq", false, "/faq"},
                      LinkCase{"CustomSchemeLink", "corvalen://open/share", false, "/share"},
                      LinkCase{"LaunchLinkGoesPastTheStartUp", "/store", true, "/store"},
                      LinkCase{"LaunchLinkToTheSplashOpensHome", "/init", true, "/"},
                      LinkCase{"LaunchPushLinkOpensHome", "/push?push=share", true, "/?push=share"},
                      LinkCase{"TheDefaultLaunchLinkOpensHome", "/", true, "/"},
                      LinkCase{"ALaterPushLinkStaysWhereItIs", "/push?push=share", false, "/"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeepLink, WithoutTheInitialFlagTheStartUpRedirectHolds)
{
    AppRootFixture f(QStringLiteral("corvalen"), false);
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("/store"), false)));
    EXPECT_EQ(f.router().location(), QStringLiteral("/init"));
}

TEST(DeepLink, MaskingSendsGuestsToTheAnonymousStartPage)
{
    AppRootFixture f;
    ASSERT_TRUE(runTask(RemoteConfig::shared().applyRemoteConfig(
        {{"config", {{"node_region_masking", R"({"corvalen":"on"})"}, {"anonymous_start_page", R"({"corvalen":"faq"})"}}}},
        QStringLiteral("en"))));
    ASSERT_TRUE(RemoteConfig::shared().regionMaskingOn());
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("/open/store?type=vip"), false)));
    EXPECT_EQ(f.router().location(), QStringLiteral("/faq"));
    RemoteConfig::shared().resetForTesting();
}

TEST(DeepLink, ALinkToTheShownPageGoesHomeFirstAndReopensIt)
{
    AppRootFixture f;
    f.router().go(QStringLiteral("/store"));
    ASSERT_TRUE(f.router().canPop());
    QStringList seen;
    QObject::connect(&f.router(), &corvalen::toolkit::Router::locationChanged, &f.window,
                     [&seen](const QString &location) { seen.append(location); });
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("/store"), false)));
    EXPECT_GE(clock.elapsed(), kDeepLinkReopenDelay.count() - 5);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("/"), QStringLiteral("/store")}));
}

TEST(DeepLink, DoesNothingWithoutANavigator)
{
    navigatorKey().attach(nullptr);
    EXPECT_TRUE(runTask(handleDeepLink(QStringLiteral("/store"), true)));
}

TEST(DeepLink, TheLaunchLinkIsHomeUntilOneIsReported)
{
    EXPECT_EQ(initialDeepLink(), QStringLiteral("/"));
}

} // namespace
