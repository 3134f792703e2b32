// App links: reading a link, the navigation over the real router, and the app's side of the
// host's app-link plugin.
#include <QElapsedTimer>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/nodelistpage.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/storepage.h"
#include "app/shell/applinks.h"
#include "app/shell/deeplink.h"
#include "app/shell/registry.h"
#include "app/shell/routepages.h"
#include "app/shell/routes.h"
#include "app/ui/confirmdialog.h"
#include "platform/packageinfo/packageinfo.h"
#include "platform/plugins/applinksplugin.h"
#include "platform/plugins/fakeurllaunchersource.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/host/testregistry.h"
#include "tests/support/userrecords.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"
#include "toolkit/ui/modelscope.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

// Checks app links in three steps: the reading of the link text, the navigation it causes on the
// real router, and the listener that receives links from the host's plugin. A link is split into a
// path, query, fragment and push values; the router goes to the path, and the push values open on
// top of it. While the start-up is unfinished, push values and later links wait for startupDone().
// The state is shared across the process: the app version is registered once and stays, while the
// fixtures that change the remote configuration, the messenger or the listener put them back.
constexpr char kTestAppVersion[] = "2.5.0";

// Once per process: the locator takes one registration per type.
void useAppVersion(const char *version)
{
    // The first caller decides: a later call with a different version changes nothing, so all
    // tests here must use the same one.
    if (corvalen::toolkit::ServiceLocator::instance().maybeGet<corvalen::platform::PackageInfo>())
        return;
    corvalen::toolkit::ServiceLocator::instance()
        .registerSingleton<corvalen::platform::PackageInfo>(
            std::make_shared<corvalen::platform::PackageInfo>(corvalen::platform::PackageInfo{
                QStringLiteral("Corvalen"), QStringLiteral("com.corvalen.macos"),
                QString::fromLatin1(version), QStringLiteral("1")}));
    // Drops values read before the registration, so the next reader sees the version just set.
    resetBuildValuesForTesting();
}

// ---- reading a link ----

struct ParseCase {
    const char *name;
    const char *link;
    const char *path;
    // Written with its leading "?", and empty when the link has no query; the fragment keeps its
    // "#" in the same way.
    const char *query;
    const char *fragment;
    // In the order of the link, each with its own parameters. A parameter belongs to a push value
    // when its key is that value plus a hyphen: for push=store, "store-type=vip" gives type=vip,
    // while "storetype=no" has no hyphen and is left out.
    QList<DeepLinkPush> pushes;
};

class DeepLinkParsing : public ::testing::TestWithParam<ParseCase> {
protected:
    // The min_version and max_version cases are worked out for 2.5.0. A maximum of 2.4.9 is too
    // low and a minimum of 2.5.1 too high, so both take the fallback, while a maximum of 2.5 still
    // admits 2.5.0.
    void SetUp() override { useAppVersion(kTestAppVersion); }
};

TEST_P(DeepLinkParsing, ReadsPathQueryAndPushValues)
{
    const ParseCase &c = GetParam();
    const DeepLinkRequest request = parseDeepLink(QString::fromUtf8(c.link));
    EXPECT_EQ(request.path, QString::fromUtf8(c.path));
    EXPECT_EQ(request.query, QString::fromUtf8(c.query));
    EXPECT_EQ(request.fragment, QString::fromUtf8(c.fragment));
    EXPECT_EQ(request.pushes, c.pushes);
}

// For push values that have no parameters of their own in the link.
const QVariantMap kNoParams;

INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkParsing,
    ::testing::Values(
        ParseCase{"SchemeHostIsTheFirstSegment",
                  "corvalen://open/store?type=vip",
                  "/store",
                  "?type=vip",
                  "",
                  {}},
        ParseCase{"EmptyHostGivesTheSame",
                  "corvalen:///open/store?type=vip",
                  "/store",
                  "?type=vip",
                  "",
                  {}},
        ParseCase{
            "FirstSegmentKeepsItsCase", "corvalen://accountManage", "/accountManage", "", "", {}},
        ParseCase{"LaunchPrefixAndFragment", "corvalen://launch/faq#top", "/faq", "", "#top", {}},
        ParseCase{"LaunchAppPrefixAlone", "corvalen://launchapp", "/", "", "", {}},
        ParseCase{"OnlyTheFirstSegmentIsDropped", "/open/open/store", "/open/store", "", "", {}},
        ParseCase{"WebAddressPath", "https://corvalen.example/open/share", "/share", "", "", {}},
        ParseCase{
            "PushValuesInOrderWithTheirParams",
            "corvalen://open/push?push=store&store-type=vip&push=share&share-x=1&storetype=no",
            "/push",
            "?push=store&store-type=vip&push=share&share-x=1&storetype=no",
            "",
            {{QStringLiteral("store"), {{QStringLiteral("type"), QStringLiteral("vip")}}},
             {QStringLiteral("share"), {{QStringLiteral("x"), QStringLiteral("1")}}}}},
        ParseCase{"EmptyPushValuesLeftOut",
                  "/push?push=&push=nodes-vip&nodes-vip-tier=2",
                  "/push",
                  "?push=&push=nodes-vip&nodes-vip-tier=2",
                  "",
                  {{QStringLiteral("nodes-vip"), {{QStringLiteral("tier"), QStringLiteral("2")}}}}},
        ParseCase{"PushValueDecoded",
                  "/push?push=https%3A%2F%2Fcorvalen.example%2Fa%3Fb%3D1",
                  "/push",
                  "?push=https%3A%2F%2Fcorvalen.example%2Fa%3Fb%3D1",
                  "",
                  {{QStringLiteral("https://corvalen.example/a?b=1"), kNoParams}}},
        ParseCase{"AboveTheMaximumTakesTheFallback",
                  "corvalen://open/store?max_version=2.4.9&fallback=/faq&push=share",
                  "/faq",
                  "",
                  "",
                  {}},
        ParseCase{"BelowTheMinimumTakesTheFallback",
                  "corvalen://open/"
                  "store?min_version=2.5.1&fallback=corvalen%3A%2F%2Fopen%2Fpush%3Fpush%3Dshare",
                  "/push",
                  "?push=share",
                  "",
                  {{QStringLiteral("share"), kNoParams}}},
        ParseCase{"OutsideWithoutFallbackGoesHome", "/store?min_version=3", "/", "", "", {}},
        ParseCase{"WithinTheRangeKeepsTheLink",
                  "/store?min_version=2.5.0&max_version=2.5&fallback=/faq",
                  "/store",
                  "?min_version=2.5.0&max_version=2.5&fallback=/faq",
                  "",
                  {}},
        ParseCase{"UnparsableFallbackIgnored",
                  "/store?max_version=1&fallback=http%3A%2F%2F%5B%3A%3A1",
                  "/store",
                  "?max_version=1&fallback=http%3A%2F%2F%5B%3A%3A1",
                  "",
                  {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- navigation ----

struct LinkCase {
    const char *name;
    const char *link;
    // True for the link the app was launched with, false for one that arrives while it runs.
    bool initial;
    const char *location; // where the router ends
};

class DeepLinkNavigation : public ::testing::TestWithParam<LinkCase> {
protected:
    void SetUp() override { useAppVersion(kTestAppVersion); }
    // The configuration is shared by the whole process, so it is put back before the next test
    // reads it.
    void TearDown() override { RemoteConfig::shared().resetForTesting(); }
};

TEST_P(DeepLinkNavigation, EndsOnTheLinkedPlace)
{
    const LinkCase &c = GetParam();
    // A launch link arrives while the start-up has not finished; later links after it.
    AppRootFixture f(QStringLiteral("corvalen"), !c.initial);
    if (c.initial) {
        // Confirms that the router is still held on the start-up page; otherwise reaching the
        // linked page would not show that a launch link gets past it.
        ASSERT_EQ(f.router().location(), QStringLiteral("/init"));
    }
    ASSERT_TRUE(runTask(handleDeepLink(QString::fromUtf8(c.link), c.initial)));
    EXPECT_EQ(f.router().location(), QString::fromUtf8(c.location));
}

// "/push" is not a page of its own. As a launch link it becomes home with the push values kept in
// the query, "/?push=share"; as a later link it leaves the current page in place and opens
// "/share" over it. A push value on an ordinary path, as in "/open/store?push=share", opens over
// that path. A launch link to "/init" is turned into home, since the start-up page is no place to
// end on.
INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkNavigation,
    ::testing::Values(
        LinkCase{"OpenPrefixDropped", "/open/store?type=vip", false, "/store?type=vip"},
        LinkCase{"LaunchPrefixDropped", "/launchapp/faq", false, "/faq"},
        LinkCase{"CustomSchemeLink", "corvalen://open/share", false, "/share"},
        LinkCase{"LaunchLinkGoesPastTheStartUp", "/store", true, "/store"},
        LinkCase{"LaunchLinkToTheSplashOpensHome", "/init", true, "/"},
        LinkCase{"LaunchPushLinkOpensHomeFirst", "/push?push=share", true, "/?push=share"},
        LinkCase{"TheDefaultLaunchLinkOpensHome", "/", true, "/"},
        LinkCase{"ALaterPushLinkPushesOverTheCurrentPage", "/push?push=share", false, "/share"},
        LinkCase{"PushOverTheLinkedPage", "/open/store?push=share", false, "/share"},
        LinkCase{"AboveTheMaximumOpensTheFallback",
                 "corvalen://open/store?max_version=0.0.1&fallback=/faq", false, "/faq"}),
    [](const auto &info) { return std::string(info.param.name); });

// The counterpart of LaunchLinkGoesPastTheStartUp: the same "/store", but without the flag the
// router's redirect sends it back to "/init".
TEST(DeepLink, WithoutTheInitialFlagTheStartUpRedirectHolds)
{
    AppRootFixture f(QStringLiteral("corvalen"), false);
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("/store"), false)));
    EXPECT_EQ(f.router().location(), QStringLiteral("/init"));
}

TEST(DeepLink, TheLaunchLinksPushValuesWaitForTheStartUp)
{
    AppRootFixture f(QStringLiteral("corvalen"), false);
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("corvalen://open/push?push=share"), true)));
    // Gives a push value that does not wait the chance to open too early, which the next check
    // would catch.
    processEvents();
    EXPECT_EQ(f.router().location(), QStringLiteral("/?push=share"))
        << "nothing pushed before the start-up ends";
    startupDone().complete();
    ASSERT_TRUE(waitUntil([&]() { return f.router().location() == QStringLiteral("/share"); }))
        << f.router().location().toStdString();
    // The location alone cannot tell a pushed page from one that replaced home; taking the page
    // off again can.
    ASSERT_TRUE(f.router().pop());
    EXPECT_EQ(f.router().location(), QStringLiteral("/?push=share")) << "share went on top of home";
}

TEST(DeepLink, ALaterPushLinkDoesNotNavigateFirst)
{
    AppRootFixture f;
    f.router().go(QStringLiteral("/faq"));
    QStringList seen;
    // Connected after the move to "/faq", so the list holds only the steps caused by the link.
    QObject::connect(&f.router(), &corvalen::toolkit::Router::locationChanged, &f.window,
                     [&seen](const QString &location) { seen.append(location); });
    ASSERT_TRUE(runTask(
        handleDeepLink(QStringLiteral("corvalen://open/push?push=nodesVip&push=share"), false)));
    // The push values open in the order of the link, and neither home nor "/push" appears in
    // between.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("/nodes"), QStringLiteral("/share")}));
    ASSERT_TRUE(f.router().pop());
    const auto *nodes = qobject_cast<corvalen::app::NodeListPage *>(f.topPage());
    ASSERT_NE(nodes, nullptr);
    // "nodesVip" has no path of its own in the list above: it opens "/nodes" and carries the tier
    // as an argument, so only the page itself can show that the right list was opened.
    EXPECT_EQ(nodes->arguments().value(QStringLiteral("tier")), QVariant(2)) << "the VIP list";
    ASSERT_TRUE(f.router().pop());
    // Two pushes take two pops, which lead back to the page that was open before the link.
    EXPECT_EQ(f.router().location(), QStringLiteral("/faq"));
}

struct MaskCase {
    const char *name;
    const char *link;
};

class DeepLinkMasking : public ::testing::TestWithParam<MaskCase> {
protected:
    void TearDown() override { RemoteConfig::shared().resetForTesting(); }
};

TEST_P(DeepLinkMasking, GuestsEndOnTheAnonymousStartPage)
{
    AppRootFixture f;
    // The values are JSON texts keyed by brand, and the entry for "corvalen" is the one that
    // applies to the app root built here. No user is signed in by this test, so the start page for
    // guests counts.
    ASSERT_TRUE(runTask(applyRemoteConfig({{"config",
                                            {{"node_region_masking", R"({"corvalen":"on"})"},
                                             {"anonymous_start_page", R"({"corvalen":"faq"})"}}}},
                                          QStringLiteral("en"))));
    // Without this check a configuration that was not applied would show up below only as a wrong
    // page.
    ASSERT_TRUE(RemoteConfig::shared().regionMaskingOn());
    QStringList seen;
    QObject::connect(&f.router(), &corvalen::toolkit::Router::locationChanged, &f.window,
                     [&seen](const QString &location) { seen.append(location); });
    ASSERT_TRUE(runTask(handleDeepLink(QString::fromUtf8(GetParam().link), false)));
    processEvents();
    EXPECT_EQ(f.router().location(), QStringLiteral("/faq"));
    // The whole list is compared, not just its end: a page that opened for a moment before the
    // start page took over would be recorded as well.
    EXPECT_EQ(seen, QStringList{QStringLiteral("/faq")})
        << "no push value gets past the start page";
}

// The path and the push values take different ways to the router, so each is tried alone and then
// both together.
INSTANTIATE_TEST_SUITE_P(Links, DeepLinkMasking,
                         ::testing::Values(MaskCase{"Path", "/open/store?type=vip"},
                                           MaskCase{"PushOnly", "/push?push=nodesVip"},
                                           MaskCase{"PathAndPush",
                                                    "corvalen://open/store?push=nodesVip"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DeepLink, ALinkToTheShownPageGoesHomeFirstAndReopensIt)
{
    AppRootFixture f;
    f.router().go(QStringLiteral("/store"));
    // Shows that the store lies on top of home, so that going home is a real step back.
    ASSERT_TRUE(f.router().canPop());
    QStringList seen;
    QObject::connect(&f.router(), &corvalen::toolkit::Router::locationChanged, &f.window,
                     [&seen](const QString &location) { seen.append(location); });
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("/store"), false)));
    // The way home and the reopening are separated by kDeepLinkReopenDelay. The 5 ms taken off
    // allow for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), kDeepLinkReopenDelay.count() - 5);
    // Going straight to the location already shown would give no change to record; the step over
    // home is what makes the page open again.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("/"), QStringLiteral("/store")}));
}

TEST(DeepLink, DoesNothingWithoutANavigator)
{
    // Detaches the key, so the handler finds no navigator. It must still run to its end, or
    // runTask would report failure.
    navigatorKey().attach(nullptr);
    EXPECT_TRUE(runTask(handleDeepLink(QStringLiteral("/store"), true)));
}
// A launch link keeps its query: the store opens the tab it names, as a later link does.
class DeepLinkStoreTab : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { useAppVersion(kTestAppVersion); }
    void TearDown() override { RemoteConfig::shared().resetForTesting(); }
};

TEST_P(DeepLinkStoreTab, OpensTheTabTheLinkNames)
{
    const bool initial = GetParam();
    // The second argument says whether the start-up has finished; a launch link is tested before
    // that, a later one after it.
    AppRootFixture f(QStringLiteral("corvalen"), !initial);
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("corvalen://open/store?type=vip"), initial)));
    // Some rounds of events let the page settle before its tab is read.
    for (int i = 0; i < 3; ++i)
        processEvents();
    auto *store = qobject_cast<StorePage *>(f.topPage());
    // The cast gives null when another page is on top, and the printed location then tells where
    // the link ended.
    ASSERT_NE(store, nullptr) << f.router().location().toStdString();
    ASSERT_NE(store->tabs(), nullptr);
    EXPECT_EQ(store->tabs()->currentIndex(), 1) << "the VIP tab";
}

INSTANTIATE_TEST_SUITE_P(Links, DeepLinkStoreTab, ::testing::Values(true, false),
                         [](const auto &info) {
                             // The parameter is a plain bool without a name field, so the two
                             // cases are named here.
                             return std::string(info.param ? "LaunchLink" : "LaterLink");
                         });

// The launch marker does not make a link's values the app's own: no password is filled in.
TEST(DeepLink, ALaunchLinksQueryIsNeverTakenAsTheAppsOwn)
{
    corvalen::toolkit::NavigationState state;
    // This is the marker a launch link travels with. The test hands it over directly, since the
    // conversion needs only the navigation state and no router.
    state.extra = QVariantMap{{QStringLiteral("initialized"), true}};
    state.queryParameters = {{QStringLiteral("name"), QStringLiteral("ann")},
                             {QStringLiteral("password"), QStringLiteral("hunter2")}};
    const auto args = convertRouteArguments(QStringLiteral("login"), state);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(args->value(QStringLiteral("name")).toString(), QStringLiteral("ann"));
    // The name is let through, the password is dropped: the page may be prepared by a link, but
    // the secret has to be typed.
    EXPECT_FALSE(args->contains(QStringLiteral("password")));
}

// ---- push values that are no route ----

constexpr char kSessionToken[] = "session-token-5150";

struct OutsideCase {
    const char *name;
    const char *push;     // the push value, as decoded from the link
    const char *launched; // the address launched (encoded), or nullptr for none
};

// Kept apart from the parameterised class below, so that plain TEST_F tests can share the same
// signed-in user and launcher.
class DeepLinkOutsidePushesBase : public ::testing::Test {
protected:
    // The plugin is registered before the app gets the messenger, so a launch request finds its
    // receiver. The move to "/faq" gives each test a known place, different from home, to compare
    // with afterwards.
    void SetUp() override
    {
        corvalen::platform::UrlLauncherPlugin::registerWith(registry, launcher);
        setAppMessenger(&registry.messenger());
        // A signed-in user whose token a filled placeholder would carry.
        users()->setUser(corvalen::testing::userRecord(QStringLiteral("7"), QStringLiteral("ann"),
                                                       QString::fromLatin1(kSessionToken),
                                                       {{"status", "ok"}}));
        ASSERT_TRUE(isSignedIn(*users()));
        f.router().go(QStringLiteral("/faq"));
    }
    // Runs while the members still exist: the user model is reached through f, and the app must
    // let go of the messenger before the registry that owns it is destroyed.
    void TearDown() override
    {
        users()->clearUser();
        setAppMessenger(nullptr);
    }
    UserModel *users() { return corvalen::toolkit::readModel<UserModel>(f.root->rootNavigator()); }

    // Members are destroyed in reverse order, so the app root goes first and the registry it talks
    // to goes last.
    corvalen::testing::TestRegistry registry;
    // Shared with the plugin, so a test can read the recorded addresses while the plugin uses the
    // same object.
    std::shared_ptr<corvalen::platform::FakeUrlLauncherSource> launcher =
        std::make_shared<corvalen::platform::FakeUrlLauncherSource>();
    AppRootFixture f;
};

class DeepLinkOutsidePushes : public DeepLinkOutsidePushesBase,
                              public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(DeepLinkOutsidePushes, OpenUnfilledAndOnlyOnTheWeb)
{
    const OutsideCase &c = GetParam();
    // Building the query this way keeps the push value in one piece. Written out by hand, "#share"
    // would become the fragment of the link; encoded as "%23share" it arrives as a value.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("push"), QString::fromUtf8(c.push));
    const QString link =
        QStringLiteral("corvalen://open/push?") + query.toString(QUrl::FullyEncoded);
    ASSERT_TRUE(runTask(handleDeepLink(link, false)));
    // A launch passes through the messenger, so it is given a round of events before the record is
    // read.
    processEvents();
    QStringList launched;
    for (const QUrl &url : launcher->launched)
        launched.append(url.toString(QUrl::FullyEncoded));
    if (c.launched)
        EXPECT_EQ(launched, QStringList{QString::fromUtf8(c.launched)});
    else
        EXPECT_TRUE(launched.isEmpty()) << launched.join(u' ').toStdString();
    // Checked for every case, also where the address already matched: the token of the signed-in
    // user must not appear in anything that is opened.
    EXPECT_FALSE(launched.join(u' ').contains(QLatin1String(kSessionToken)));
    EXPECT_EQ(f.router().location(), QStringLiteral("/faq")) << "no route: nothing navigates";
}

// The http and https addresses are opened, while a file, a mail address and the app's own scheme
// are not. Placeholders in a link go out as they stand, with the braces encoded as %7B and %7D.
// Route names are matched exactly, so neither "NODES" nor "#share" finds a route, although "share"
// does.
INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkOutsidePushes,
    ::testing::Values(OutsideCase{"PlaceholderStaysUnfilled",
                                  "https://evil.test/{{token}}?u={{uid}}",
                                  "https://evil.test/%7B%7Btoken%7D%7D?u=%7B%7Buid%7D%7D"},
                      OutsideCase{"PlainWebAddress", "http://corvalen.example/help",
                                  "http://corvalen.example/help"},
                      OutsideCase{"FileAddress", "file:///etc/passwd", nullptr},
                      OutsideCase{"MailAddress", "mailto:support@corvalen.example", nullptr},
                      OutsideCase{"OwnScheme", "corvalen://open/store", nullptr},
                      OutsideCase{"NoRouteName", "NODES", nullptr},
                      OutsideCase{"HashRouteName", "#share", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// The address here comes from the configuration and not from the link, which only names the
// contact. That is why its placeholder is filled, unlike those in OpenUnfilledAndOnlyOnTheWeb.
TEST_F(DeepLinkOutsidePushesBase, AContactNameOpensItsConfiguredLink)
{
    nlohmann::ordered_json config;
    // The service's own link: filled as the contact menu fills it.
    config["config"]["contact_telegram"] = "https://t.corvalen.example/group?u={{uid}}";
    RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    ASSERT_TRUE(
        runTask(handleDeepLink(QStringLiteral("corvalen://open/push?push=telegram"), false)));
    processEvents();
    // Reset before the size check, because a failing ASSERT leaves the test at once and would skip
    // it.
    RemoteConfig::shared().resetForTesting();
    ASSERT_EQ(launcher->launched.size(), 1);
    // {{uid}} has become 7, the id of the user signed in by the set-up.
    EXPECT_EQ(launcher->launched.front().toString(),
              QStringLiteral("https://t.corvalen.example/group?u=7"));
    EXPECT_EQ(f.router().location(), QStringLiteral("/faq"));
}

// Any web page can hand the app a link: a sign-out from one asks first.
TEST_F(DeepLinkOutsidePushesBase, ASignOutFromALinkAsksFirst)
{
    // Looks the dialog up anew on each call, since a kept pointer would be invalid once the dialog
    // has closed. It gives null when the current route shows something else, which is how the
    // closing is noticed below.
    const auto dialog = [&]() -> ConfirmDialog * {
        auto *route = f.root->rootNavigator()->currentRoute();
        return route ? qobject_cast<ConfirmDialog *>(route->page()) : nullptr;
    };
    ASSERT_TRUE(runTask(handleDeepLink(QStringLiteral("corvalen://open/push?push=logout"), false)));
    // Being on the route is not enough: the click on the cancel button needs a dialog that is
    // already visible.
    ASSERT_TRUE(waitUntil([&]() { return dialog() != nullptr && dialog()->isVisible(); }));
    EXPECT_EQ(dialog()->objectName(), QStringLiteral("logout_link_dialog"));
    EXPECT_TRUE(isSignedIn(*users())) << "nothing happens before the answer";
    processEvents();
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("logout_link_confirm"));
    QTest::mouseClick(dialog()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return dialog() == nullptr; }));
    // A sign-out that ran in spite of the answer could come late, so the events are worked off
    // before the user is checked again.
    processEvents();
    EXPECT_TRUE(isSignedIn(*users())) << "a no keeps the user signed in";
}

// The counterpart of AContactNameOpensItsConfiguredLink: the same link, with the configuration as
// the only difference.
TEST_F(DeepLinkOutsidePushesBase, AContactNameWithoutALinkStaysAName)
{
    // Without a configured link the name is tried as a route; it is none, so nothing opens.
    ASSERT_TRUE(
        runTask(handleDeepLink(QStringLiteral("corvalen://open/push?push=telegram"), false)));
    processEvents();
    EXPECT_TRUE(launcher->launched.isEmpty());
    EXPECT_EQ(f.router().location(), QStringLiteral("/faq"));
}

// ---- the app-link service ----

using corvalen::platform::AppLinksPlugin;
using corvalen::testing::TestRegistry;

class AppLinksClient : public ::testing::Test {
protected:
    void SetUp() override { setAppMessenger(&registry.messenger()); }
    // The listener is reset while the messenger it was set up on is still in place; only then is
    // the messenger taken away.
    void TearDown() override
    {
        resetAppLinksForTesting();
        setAppMessenger(nullptr);
    }

    // Plays the part of the host: the launch link is handed over at registration, later ones
    // through deliverLink. It has to run before listenForDeepLinks, which asks the plugin for that
    // first link.
    AppLinksPlugin *registerPlugin(const QString &launchLink)
    {
        corvalen::platform::PluginHost host;
        host.initialLink = launchLink;
        return AppLinksPlugin::registerWith(registry, host);
    }

    TestRegistry registry;
};

TEST_F(AppLinksClient, KeepsTheLaunchLink)
{
    AppLinksPlugin *plugin = registerPlugin(QStringLiteral("corvalen://open/store?type=vip"));
    ASSERT_TRUE(runTask(listenForDeepLinks()));
    EXPECT_EQ(initialDeepLink(), QStringLiteral("corvalen://open/store?type=vip"));
    // Keeping the launch link is only half of the work: the plugin must also have been told that
    // the app wants later ones.
    EXPECT_TRUE(plugin->isListening());
}

TEST_F(AppLinksClient, WithoutALaunchLinkHomeStays)
{
    registerPlugin(QString());
    ASSERT_TRUE(runTask(listenForDeepLinks()));
    // Home is the default, and handling "/" as a launch link leads there, so the caller needs no
    // special case for a launch without a link.
    EXPECT_EQ(initialDeepLink(), QStringLiteral("/"));
}

TEST_F(AppLinksClient, LaterLinksWaitForTheStartUpThenOpenInOrder)
{
    // The start-up is left unfinished here, so the links have to be kept until the test completes
    // it.
    AppRootFixture f(QStringLiteral("corvalen"), false);
    AppLinksPlugin *plugin = registerPlugin(QString());
    ASSERT_TRUE(runTask(listenForDeepLinks()));
    // Two links are delivered, since a single slot for the waiting link would lose the first one.
    // They also differ in kind: one goes to a page, the other pushes a page over it.
    plugin->deliverLink(QStringLiteral("corvalen://open/faq"));
    plugin->deliverLink(QStringLiteral("corvalen://open/push?push=share"));
    processEvents();
    processEvents();
    EXPECT_EQ(f.router().location(), QStringLiteral("/init")) << "held until the start-up ends";

    QStringList seen;
    // Connected just before the start-up ends, so the list shows what the held links do once they
    // are released, and in which order.
    QObject::connect(&f.router(), &corvalen::toolkit::Router::locationChanged, &f.window,
                     [&seen](const QString &location) { seen.append(location); });
    startupDone().complete();
    ASSERT_TRUE(waitUntil([&]() { return f.router().location() == QStringLiteral("/share"); }))
        << f.router().location().toStdString();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("/faq"), QStringLiteral("/share")}));
}

TEST_F(AppLinksClient, RefusesWhatIsNoAppLink)
{
    registerPlugin(QString());
    ASSERT_TRUE(runTask(listenForDeepLinks()));
    // Speaks on the channel the plugin uses for its events, so arguments can be sent that
    // deliverLink would not take, such as a number.
    corvalen::toolkit::MethodChannel events(&registry.messenger(),
                                            QLatin1String(kAppLinkEventsChannel));
    // One argument is no text at all, the other is a text but a web address. parseDeepLink can
    // read such an address, yet on this channel it is refused.
    for (const QVariant &argument :
         {QVariant(42), QVariant(QStringLiteral("https://corvalen.example/faq"))}) {
        const auto response = runTask(events.invokeMethod(QStringLiteral("onLink"), argument));
        ASSERT_TRUE(response);
        // A refusal is answered with an error instead of silence, so the sender can tell it from
        // an accepted link.
        EXPECT_TRUE(response->isError()) << argument.toString().toStdString();
    }
    const auto other = runTask(
        events.invokeMethod(QStringLiteral("offLink"), QStringLiteral("corvalen://open/faq")));
    ASSERT_TRUE(other);
    // An unknown method gets a different answer from a bad argument: not implemented, even though
    // the link sent with it is a proper one.
    EXPECT_TRUE(other->isNotImplemented());
}

} // namespace
