// The six menus from the remote configuration: loading through the demo service, defaults,
// preparing entries, audience and version filters, icons, colours and link checks.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/account/state/usermodel.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/brandtheme.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/registry.h"
#include "app/shell/wiring/accountwiring.h"
#include "app/shell/wiring/foundationwiring.h"
#include "platform/plugins/fakeurllaunchersource.h"
#include "platform/plugins/urllauncherplugin.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/userrecords.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/ui/modelscope.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using corvalen::toolkit::Icon;

namespace configuredmenus_test {

// An entry without a route gives an empty string, so the result has one element per entry and
// shows stray entries too.
QStringList routesOf(const QList<MenuItemRecord> &records)
{
    QStringList out;
    for (const auto &r : records)
        out << r.value(QStringLiteral("route")).toString();
    return out;
}

// Sections keep their order, and an empty one stays as an empty list, so a comparison also notices
// a section that should have been dropped.
QList<QStringList> routesOf(const QList<MenuItemSection> &sections)
{
    QList<QStringList> out;
    for (const auto &s : sections)
        out << routesOf(s);
    return out;
}

MenuItemRecord entry(std::initializer_list<std::pair<const char *, QVariant>> fields)
{
    MenuItemRecord r;
    for (const auto &[key, value] : fields)
        r.insert(QString::fromLatin1(key), value);
    return r;
}

// Prepared entries that may show do not carry the key at all; an absent key reads as false here.
bool excluded(const MenuItemRecord &r)
{
    return r.value(QStringLiteral("is_excluded")).toBool();
}

// The app's services with the host's URL launcher answering link checks in process, plus
// the demo service handing out the configuration that a test writes into its "--config"
// file. The menus are installed as the app installs them.
class MenusEnv : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        m_plugin = std::make_unique<corvalen::platform::UrlLauncherPlugin>(m_launcher);
        // The handler holds a bare pointer to the plugin, so TearDown takes the handler off the
        // channel before the plugin is destroyed.
        m_launcherChannel.setMethodCallHandler(
            [plugin = m_plugin.get()](const corvalen::toolkit::MethodCall &call,
                                      corvalen::toolkit::MethodResultPtr result) {
                plugin->handleMethodCall(call, std::move(result));
            });
        // Link checks travel over this messenger to the channel above. Without it nobody answers
        // them and links count as not openable.
        setAppMessenger(&m_messenger);
        ASSERT_TRUE(m_dir.isValid());
        m_configFile = m_dir.filePath(QStringLiteral("config.json"));
        // The service gets only the path; the file is first written by serve(). The temporary
        // directory must therefore be valid by now.
        m_demo = std::make_unique<corvalen::demo::DemoService>(
            QStringList{QStringLiteral("--config"), m_configFile});
        ASSERT_NE(m_demo->listen(0), 0);
        // The address contains the port chosen by listen(), so it is known only after the service
        // is listening.
        useHost(m_demo->baseUrl());
        setAppKey(QStringLiteral("corvalen"));
        // The key is set first and the brand theme reset after it, the same order in which the
        // icon tests switch brands.
        resetBrandTheme();
        configuredMenus().resetForTesting();
        wireFoundation(m_wiring);
        wireAccount(m_wiring);
    }

    void TearDown() override
    {
        // Resets the menus and lets pending events run while the messenger, the handler and the
        // demo service are still there, then takes these away.
        configuredMenus().resetForTesting();
        processEvents();
        setAppMessenger(nullptr);
        m_launcherChannel.setMethodCallHandler({});
        m_demo.reset();
        ApiEnv::TearDown();
    }

    // Serves `values` (key -> JSON text of the menu) as the configuration, fetches and
    // applies it, and waits until the six loaders the apply started have stored their lists.
    void serve(const QJsonObject &values)
    {
        QFile out(m_configFile);
        // An assertion that fails here ends only serve(), not the calling test, which then goes on
        // with whatever lists are there. Truncating matters because a test may serve several
        // times, and a shorter configuration must not keep the tail of a longer one.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(values).toJson());
        // Closing writes out the buffered text, so the service finds the whole file when the fetch
        // below asks for it.
        out.close();
        // The spy is set up before the fetch so that no list stored during it goes uncounted.
        QSignalSpy stored(&configuredMenus(), &ConfiguredMenus::menusChanged);
        const auto error = runTask(refreshRemoteConfig());
        // Two layers: the outer optional tells whether the task finished, the inner one holds an
        // error text or nothing on success.
        ASSERT_TRUE(error.has_value());
        ASSERT_EQ(*error, std::nullopt) << error->value_or(QString()).toStdString();
        // Each stored list gives one signal, so six mean that all menus are in. More are allowed,
        // as another load may overlap.
        ASSERT_TRUE(waitUntil([&stored]() { return stored.count() >= 6; })) << stored.count();
    }

    QTemporaryDir m_dir;
    QString m_configFile;
    std::unique_ptr<corvalen::demo::DemoService> m_demo;
    // The context of the wiring the app root would make.
    QObject m_wiring;
    // The channel below takes this object's address, so the messenger has to be declared first and
    // destroyed last.
    corvalen::toolkit::LocalBinaryMessenger m_messenger;
    corvalen::toolkit::MethodChannel m_launcherChannel{
        &m_messenger, QLatin1String(corvalen::platform::UrlLauncherPlugin::kChannelName)};
    // Shared with the plugin, so the test can still look at what the plugin asked to launch.
    std::shared_ptr<corvalen::platform::FakeUrlLauncherSource> m_launcher =
        std::make_shared<corvalen::platform::FakeUrlLauncherSource>();
    std::unique_ptr<corvalen::platform::UrlLauncherPlugin> m_plugin;
};

// --- loading through the configuration ----------------------------------------------------

struct HelpMenuCase {
    const char *name;
    std::optional<QString> value; // none: the key is not configured
    QList<QStringList> sections;
};

class HelpMenuLoading : public MenusEnv, public ::testing::WithParamInterface<HelpMenuCase> {};

// The built-in help menu as routes, section by section. Names such as "website" stay although no
// link is configured for them, because a sectioned menu keeps entries whose link check fails.
const QList<QStringList> kDefaultHelp = {
    {QStringLiteral("notice"), QStringLiteral("faq"), QStringLiteral("repairNetwork")},
    {QStringLiteral("liveChat"), QStringLiteral("telegram"), QStringLiteral("telegramGroup")},
    {QStringLiteral("website"), QStringLiteral("backupDomain")},
    {QStringLiteral("featureRequest"), QStringLiteral("bugReport")},
    {QStringLiteral("toursReset")}};

TEST_P(HelpMenuLoading, GivesTheConfiguredSectionsOrTheDefault)
{
    QJsonObject values;
    // Without a value the key is left out entirely, which is a different case from an empty text
    // or an empty list.
    if (GetParam().value)
        values.insert(QStringLiteral("help_menus"), *GetParam().value);
    serve(values);
    EXPECT_EQ(routesOf(helpMenuSections()), GetParam().sections);
}

// A number or an empty list among the sections is skipped: [[faq], 5, []] gives [[faq]]. Text
// inside a section discards the whole configured value and brings the default back. An empty outer
// list is a valid choice and gives no sections, not the default.
INSTANTIATE_TEST_SUITE_P(
    Values, HelpMenuLoading,
    ::testing::Values(HelpMenuCase{"sectionsNumberAndEmptyList",
                                   QStringLiteral(R"([[{"route":"faq"}], 5, []])"),
                                   {{QStringLiteral("faq")}}},
                      HelpMenuCase{"emptyList", QStringLiteral("[]"), {}},
                      HelpMenuCase{"absent", std::nullopt, kDefaultHelp},
                      HelpMenuCase{"notJson", QStringLiteral("[{\"route\":"), kDefaultHelp},
                      HelpMenuCase{"notAList", QStringLiteral(R"({"route":"faq"})"), kDefaultHelp},
                      HelpMenuCase{"textInASection",
                                   QStringLiteral(R"([[{"route":"faq"}, "about"]])"),
                                   kDefaultHelp}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MenusEnv, AFlatMenuWithATextElementFallsBackToItsDefault)
{
    // The text element discards the list with its good "faq" entry. The chat link is the only link
    // configured, so of the default's link names only that one can be resolved.
    serve(QJsonObject{
        {QStringLiteral("contact_menus"), QStringLiteral(R"([{"route":"faq"}, "about"])")},
        {QStringLiteral("live_chat_link"), QStringLiteral("https://chat.example/room?u={{uid}}")}});
    // The default, link-checked: bare link names that are configured nowhere are dropped.
    EXPECT_EQ(routesOf(contactMenu()),
              (QStringList{QStringLiteral("notice"), QStringLiteral("toursReset"),
                           QStringLiteral("repairNetwork"), QStringLiteral("faq"),
                           QStringLiteral("https://chat.example/room?u={{uid}}"),
                           QStringLiteral("backupDomain")}));
    // The fifth entry is the live chat. Its route was replaced by the configured link, with the
    // {{uid}} placeholder left in, while its title still comes from the name it had before.
    const MenuItemRecord chat = contactMenu().at(4);
    EXPECT_TRUE(chat.value(QStringLiteral("external")).toBool());
    EXPECT_TRUE(chat.value(QStringLiteral("valid_route")).toBool());
    EXPECT_EQ(chat.value(QStringLiteral("title")).toString(), QStringLiteral("online_support"));
}

TEST_F(MenusEnv, TheAppBarMenuIsEmptyUnlessConfigured)
{
    // This menu's default is empty, so a missing key and an unreadable value look the same, unlike
    // in the help menu.
    serve({});
    EXPECT_TRUE(appBarMenu().isEmpty());
    serve(QJsonObject{{QStringLiteral("home_appbar_action_menus"), QStringLiteral("not json")}});
    EXPECT_TRUE(appBarMenu().isEmpty());
    serve(QJsonObject{{QStringLiteral("home_appbar_action_menus"),
                       QStringLiteral(R"([{"route":"nodes"},{"route":"menu"}])")}});
    EXPECT_EQ(routesOf(appBarMenu()), QStringList{QStringLiteral("nodes")})
        << "the menu page's own entry never shows";
}

TEST_F(MenusEnv, AnEntryWithoutAKnownIconIsLinkTested)
{
    // Three kinds of entry: a bare name without a known icon, the same name with an icon of its
    // own, and a web link.
    const QString entries = QStringLiteral(
        R"([{"route":"register"},{"route":"register","icon":"0xe5f9","title":"Join"},)"
        R"({"route":"https://corvalen.example/help"}])");
    // The same entries go into a flat menu and, wrapped in one more pair of brackets, into a menu
    // with a single section, because the two kinds treat a failed link check differently.
    serve(QJsonObject{{QStringLiteral("home_appbar_action_menus"), entries},
                      {QStringLiteral("menu_regions"),
                       QString(QStringLiteral("[") + entries + QStringLiteral("]"))}});

    // Flat: the bare name fails its link check and is dropped.
    ASSERT_EQ(
        routesOf(appBarMenu()),
        (QStringList{QStringLiteral("register"), QStringLiteral("https://corvalen.example/help")}));
    EXPECT_FALSE(appBarMenu()[0].contains(QStringLiteral("valid_route")))
        << "an own icon: used as a route";
    // The icon text "0xe5f9" is read as a hexadecimal code point.
    EXPECT_EQ(menuItemIcon(appBarMenu()[0]), (Icon{0xE5F9, false}));
    // A link that passes its check and names no icon gets the general link icon.
    EXPECT_EQ(menuItemIcon(appBarMenu()[1]), (Icon{kMenuLinkIcon, false}));

    // Sectioned: it stays, but cannot be activated and has no icon.
    ASSERT_EQ(menuRegions().size(), 1);
    const MenuItemSection &section = menuRegions()[0];
    // Asserted before the entries are indexed below.
    ASSERT_EQ(routesOf(section),
              (QStringList{QStringLiteral("register"), QStringLiteral("register"),
                           QStringLiteral("https://corvalen.example/help")}));
    // Comparing with QVariant(false) also requires the key to be there, since a missing key gives
    // an invalid variant, which is not equal to false.
    EXPECT_EQ(section[0].value(QStringLiteral("valid_route")), QVariant(false));
    EXPECT_EQ(menuItemIcon(section[0]), std::nullopt);
    EXPECT_EQ(section[2].value(QStringLiteral("valid_route")), QVariant(true));
}

TEST_F(MenusEnv, ALinkCheckNobodyAnswersCountsAsNotOpenable)
{
    // One entry is a link itself, the other a name whose link comes from "contact_website". Both
    // go through the link check.
    const QString entries =
        QStringLiteral(R"([{"route":"https://corvalen.example/help"},{"route":"website"}])");
    serve(QJsonObject{
        {QStringLiteral("contact_menus"), entries},
        {QStringLiteral("contact_website"), QStringLiteral("https://corvalen.example")}});
    // With the checks answered, both entries stay, the second under its configured link.
    EXPECT_EQ(routesOf(contactMenu()), (QStringList{QStringLiteral("https://corvalen.example/help"),
                                                    QStringLiteral("https://corvalen.example")}));
    // Only the link checks lose their answer; the configuration still arrives over HTTP from the
    // demo service.
    setAppMessenger(nullptr);
    // Serves the same values again, so the messenger is the only difference between the two
    // results.
    serve(QJsonObject{
        {QStringLiteral("contact_menus"), entries},
        {QStringLiteral("contact_website"), QStringLiteral("https://corvalen.example")}});
    // The configured list was valid, so losing every entry leaves the menu empty and does not
    // bring back the default.
    EXPECT_TRUE(contactMenu().isEmpty());
    EXPECT_TRUE(m_launcher->launched.isEmpty()) << "a check launches nothing";
}

TEST_F(MenusEnv, TheReviewSwitchShowsReviewEntriesAndHidesRedeem)
{
    serve({});
    // value(1) gives an empty list when there is no second section, so a missing one fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(routesOf(menuRegions()).value(1),
              (QStringList{QStringLiteral("store"), QStringLiteral("redeem")}));
    EXPECT_FALSE(matchesAudienceEntry(QStringLiteral("App-Review"), nullptr));
    // The switch needs both its status and a platform rule; here "all" covers every case on macOS.
    serve(QJsonObject{
        {QStringLiteral("app_review_switch"), QStringLiteral(R"({"status":"on","macos":"all"})")}});
    // "redeem" leaves the same default section that had it before, while "store" beside it stays.
    EXPECT_EQ(routesOf(menuRegions()).value(1), QStringList{QStringLiteral("store")});
    EXPECT_TRUE(matchesAudienceEntry(QStringLiteral("App-Review"), nullptr));
}

// --- the audience, through the app root's user model ----------------------------------------

class MenusAudience : public MenusEnv {
protected:
    void SetUp() override
    {
        MenusEnv::SetUp();
        m_root = std::make_unique<AppRootFixture>();
        wireFoundation(m_wiring);
        wireAccount(m_wiring);
    }
    void TearDown() override
    {
        // The app root goes first, while the services set up by the base fixture are still in
        // place.
        m_root.reset();
        MenusEnv::TearDown();
    }
    // The app root's own user model, so a change made here is one that the menus see. It is valid
    // only between SetUp and TearDown.
    UserModel &users() { return *m_root->root->models()->lookup<UserModel>(); }

    std::unique_ptr<AppRootFixture> m_root;
};

TEST_F(MenusAudience, SignedInEntriesShowAfterSignInWithoutAnotherFetch)
{
    // Waits for the user model to be ready, so that the user type is settled before the first
    // menus are filtered.
    ASSERT_TRUE(runTask(users().whenReady()));
    // "include" may be a single text or a list, and "Logged-Out" matches in spite of its capitals
    // and hyphen.
    serve(QJsonObject{
        {QStringLiteral("menu_regions"),
         QStringLiteral(
             R"([[{"route":"about"},{"route":"refer","include":"loggedin"},{"route":"login","include":["Logged-Out"]}]])")}});
    EXPECT_EQ(userTypeOf(users()), QStringLiteral("anonymous"));
    EXPECT_EQ(routesOf(menuRegions()),
              (QList<QStringList>{{QStringLiteral("about"), QStringLiteral("login")}}));

    // A new spy counts only the loads that follow the sign-in. Nothing is served again, so the
    // changed menu must come from the configuration already applied.
    QSignalSpy stored(&configuredMenus(), &ConfiguredMenus::menusChanged);
    users().setUser(userRecord(QStringLiteral("42"), QStringLiteral("ann"), QStringLiteral("tk"),
                               Json{{"status", "ok"}, {"type", "vip"}}));
    ASSERT_TRUE(waitUntil([&stored]() { return stored.count() >= 6; }))
        << "the user-type change reloads the menus";
    // "about" has no audience and stays, "refer" appears, and "login" leaves because the user is
    // no longer logged out.
    EXPECT_EQ(routesOf(menuRegions()),
              (QList<QStringList>{{QStringLiteral("about"), QStringLiteral("refer")}}));
}

TEST_F(MenusAudience, TheDefaultAccountMenuFollowsTheUser)
{
    ASSERT_TRUE(runTask(users().whenReady()));
    // No configuration was served, so this loads the built-in menus, and the lists are complete
    // when the task ends.
    runTask(loadConfiguredMenusForTesting());
    ASSERT_FALSE(accountMenuSections().isEmpty());
    EXPECT_EQ(routesOf(accountMenuSections()[0]), QStringList{QStringLiteral("login")});
    users().setUser(userRecord(QStringLiteral("7"), QStringLiteral("bo"), QStringLiteral("tk"),
                               Json{{"status", "ok"}}));
    // Loads the menus explicitly, so the check does not depend on when a reload caused by the user
    // change would finish.
    runTask(loadConfiguredMenusForTesting());
    EXPECT_EQ(routesOf(accountMenuSections()[0]),
              (QStringList{QStringLiteral("accountManage"), QStringLiteral("myPlans"),
                           QStringLiteral("share"), QStringLiteral("unbind"),
                           QStringLiteral("deleteAccount"), QStringLiteral("logout")}));
    // The third entry is "share", which the default menu gives its own title and icon instead of
    // those its route would bring. 58873 is 0xE5F9 in decimal.
    const MenuItemRecord points = accountMenuSections()[0][2];
    EXPECT_EQ(points.value(QStringLiteral("title")).toString(), QStringLiteral("my_point"));
    EXPECT_EQ(menuItemIcon(points), (Icon{58873, false}));
}

// --- preparing entries (no configuration read) ---------------------------------------------

struct VersionCase {
    const char *name;
    const char *appVersion;
    // An invalid variant means that the entry has no such bound.
    QVariant minVersion;
    QVariant maxVersion;
    bool hidden;
};

class MenuVersionRange : public ApiEnv, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(MenuVersionRange, HidesEntriesOutsideTheAppVersion)
{
    auto &locator = corvalen::toolkit::ServiceLocator::instance();
    // Replaces the package info with the version under test. The cached build values are reset
    // afterwards, and the assertion below proves that the new version is the one in use.
    locator.registerSingleton<corvalen::platform::PackageInfo>(
        std::make_shared<corvalen::platform::PackageInfo>(corvalen::platform::PackageInfo{
            QStringLiteral("Corvalen"), QString::fromLatin1(kTestBundleId),
            QString::fromLatin1(GetParam().appVersion), QStringLiteral("1")}));
    resetBuildValuesForTesting();
    ASSERT_EQ(appVersion(), QString::fromLatin1(GetParam().appVersion));
    MenuItemRecord r = entry({{"route", QStringLiteral("faq")}});
    // Only an invalid variant leaves the key out. An empty text is valid and is inserted, which
    // the "emptyMaximumIgnored" case relies on.
    if (GetParam().minVersion.isValid())
        r.insert(QStringLiteral("min_version"), GetParam().minVersion);
    if (GetParam().maxVersion.isValid())
        r.insert(QStringLiteral("max_version"), GetParam().maxVersion);
    EXPECT_EQ(excluded(buildMenuItem(r)), GetParam().hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, MenuVersionRange,
    ::testing::Values(VersionCase{"belowMinimum", "2.0.9", QStringLiteral("2.1"), {}, true},
                      VersionCase{"atMinimum", "2.1.0", QStringLiteral("2.1"), {}, false},
                      VersionCase{"atMinimumShort", "2.1", QStringLiteral("2.1"), {}, false},
                      VersionCase{"minimumAsNumber", "2.0.9", QVariant(2.1), {}, true},
                      VersionCase{"emptyMaximumIgnored", "9.0.0", QStringLiteral("2.1"),
                                  QStringLiteral(""), false},
                      VersionCase{"aboveMaximum", "2.3.5", {}, QStringLiteral("2.3.4"), true},
                      VersionCase{"atMaximum", "2.3.4", {}, QStringLiteral("2.3.4"), false},
                      VersionCase{"tenIsAboveNine", "2.10.0", {}, QStringLiteral("2.9"), true}),
    [](const auto &info) { return std::string(info.param.name); });

struct IconCase {
    const char *name;
    const char *appKey;
    QVariant icon; // invalid: none given
    const char *route;
    // Nothing here means that the entry is expected to have no icon at all.
    std::optional<Icon> expected;
};

class EntryIcon : public ApiEnv, public ::testing::WithParamInterface<IconCase> {};

TEST_P(EntryIcon, ComesFromTheTableOrTheCodePoint)
{
    // The icon can depend on the brand, so the key and then the theme are set before the entry is
    // prepared.
    setAppKey(QString::fromLatin1(GetParam().appKey));
    resetBrandTheme();
    MenuItemRecord r = entry({{"route", QString::fromLatin1(GetParam().route)}});
    if (GetParam().icon.isValid())
        r.insert(QStringLiteral("icon"), GetParam().icon);
    EXPECT_EQ(menuItemIcon(buildMenuItem(r)), GetParam().expected);
    // Puts the usual brand back for later tests. The check above is an EXPECT, so this runs even
    // when it fails.
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
}

// The first three cases write one code point as hexadecimal text, decimal text and a number. An
// unknown icon name falls back to the icon of the route, so "sparkles" on "faq" gives the "faq"
// icon, but on "webPage", which has none, it gives nothing. A known name wins over the route.
INSTANTIATE_TEST_SUITE_P(
    Icons, EntryIcon,
    ::testing::Values(
        IconCase{"hexCodePoint", "corvalen", QStringLiteral("0xe5f9"), "faq", Icon{0xE5F9, false}},
        IconCase{"decimalCodePoint", "corvalen", QStringLiteral("58873"), "faq",
                 Icon{0xE5F9, false}},
        IconCase{"numberCodePoint", "corvalen", QVariant(58873), "faq", Icon{0xE5F9, false}},
        IconCase{"unknownNameTakesTheRoutes", "corvalen", QStringLiteral("sparkles"), "faq",
                 Icon{0xF00CF, false}},
        IconCase{"noIconTakesTheRoutes", "corvalen", {}, "contact", Icon{0xE621, false}},
        IconCase{"namedIcon", "corvalen", QStringLiteral("home"), "faq", Icon{0xE318, false}},
        IconCase{"secondBrandMirrorsTheMenu", "ruvo", {}, "menu", Icon{0xE669, true}},
        IconCase{"secondBrandStore", "ruvo", {}, "storevip", Icon{0xF37D, false}},
        IconCase{"productMyPlansMirrored", "corvalen", {}, "myPlans", Icon{0xE0A5, true}},
        IconCase{"nothing", "corvalen", QStringLiteral("sparkles"), "webPage", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MenuIconTable, EveryCodePointIsDrawnFromTheIconFont)
{
    // Names that must have an icon under both brands. A name added to the icon table is covered by
    // this test only once it is listed here too.
    const QStringList names = {QStringLiteral("storeFront"),   QStringLiteral("country"),
                               QStringLiteral("menu"),         QStringLiteral("account"),
                               QStringLiteral("home"),         QStringLiteral("accountManage"),
                               QStringLiteral("planUpgrade"),  QStringLiteral("myPlans"),
                               QStringLiteral("store"),        QStringLiteral("redeem"),
                               QStringLiteral("share"),        QStringLiteral("shareHistory"),
                               QStringLiteral("refer"),        QStringLiteral("contact"),
                               QStringLiteral("faq"),          QStringLiteral("topSites"),
                               QStringLiteral("setting"),      QStringLiteral("routingMode"),
                               QStringLiteral("languages"),    QStringLiteral("unbind"),
                               QStringLiteral("about"),        QStringLiteral("logout"),
                               QStringLiteral("login"),        QStringLiteral("repairNetwork"),
                               QStringLiteral("notice"),       QStringLiteral("toursReset"),
                               QStringLiteral("telegram"),     QStringLiteral("website"),
                               QStringLiteral("backupDomain"), QStringLiteral("featureRequest"),
                               QStringLiteral("bugReport"),    QStringLiteral("helpMenu"),
                               QStringLiteral("deleteAccount")};
    // The table is checked once per brand, since a brand may use a different code point for the
    // same name.
    for (const char *key : {"corvalen", "ruvo"}) {
        setAppKey(QString::fromLatin1(key));
        resetBrandTheme();
        for (const QString &name : names) {
            const auto icon = iconForRoute(name);
            // Fatal, because the checks below read through the icon.
            ASSERT_TRUE(icon.has_value()) << name.toStdString();
            EXPECT_NE(corvalen::toolkit::findMaterialIcon(icon->codePoint), nullptr)
                << key << " " << name.toStdString() << " 0x" << std::hex << uint(icon->codePoint);
            EXPECT_TRUE(corvalen::toolkit::materialIconAvailable(icon->codePoint))
                << name.toStdString();
        }
    }
    EXPECT_TRUE(corvalen::toolkit::materialIconAvailable(kMenuLinkIcon));
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
}

struct ColorCase {
    const char *name;
    QVariant color;
    std::optional<QRgb> expected; // none: the key is dropped
};

class EntryColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(EntryColor, IsTheLow32BitsOfAnIntegerOrDropped)
{
    const MenuItemRecord r =
        buildMenuItem(entry({{"route", QStringLiteral("faq")}, {"color", GetParam().color}}));
    const auto color = menuItemColor(r);
    if (!GetParam().expected) {
        // An unusable colour is removed from the entry itself, not only refused when read. The
        // return keeps the code below from reading an expected value that is not there.
        EXPECT_FALSE(r.contains(QStringLiteral("color")));
        return;
    }
    ASSERT_TRUE(color.has_value());
    EXPECT_EQ(color->rgba(), *GetParam().expected);
    EXPECT_EQ(color->alpha(), int(qAlpha(*GetParam().expected)));
}

// Text and numbers give the same result, and only the low 32 bits count: 4279155308 is 0xFF0EBA6C,
// -16777216 wraps to 0xFF000000, and 0x1FF0EBA6C loses its leading 1. Text that is not a whole
// number, such as "#FF0EBA6C" or "4279155308.5", gives no colour.
INSTANTIATE_TEST_SUITE_P(
    Colors, EntryColor,
    ::testing::Values(
        ColorCase{"hex", QStringLiteral("0xFF0EBA6C"), 0xFF0EBA6Cu},
        ColorCase{"decimalAboveSignedRange", QStringLiteral("4279155308"), 0xFF0EBA6Cu},
        ColorCase{"jsonNumber", QVariant(qint64(4279155308)), 0xFF0EBA6Cu},
        ColorCase{"translucent", QStringLiteral("0x800000FF"), 0x800000FFu},
        ColorCase{"hashIsDropped", QStringLiteral("#FF0EBA6C"), std::nullopt},
        ColorCase{"wordIsDropped", QStringLiteral("green"), std::nullopt},
        ColorCase{"signedDecimal", QStringLiteral("-16777216"), 0xFF000000u},
        ColorCase{"signedJsonNumber", QVariant(qint64(-16777216)), 0xFF000000u},
        ColorCase{"signedTranslucent", QStringLiteral("-2147483393"), 0x800000FFu},
        ColorCase{"beyond32BitsKeepsTheLow32", QStringLiteral("0x1FF0EBA6C"), 0xFF0EBA6Cu},
        ColorCase{"fractionIsDropped", QStringLiteral("4279155308.5"), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct AudienceCase {
    const char *name;
    const char *channel;
    const char *entry;
    bool matches;
};

class ChannelAudience : public ApiEnv, public ::testing::WithParamInterface<AudienceCase> {};

TEST_P(ChannelAudience, MatchesExactlyOrAsAGlob)
{
    setAppChannel(QString::fromLatin1(GetParam().channel));
    // The null user leaves only the entries that need no user: the channel, the platform and the
    // bundle id.
    EXPECT_EQ(matchesAudienceEntry(QString::fromUtf8(GetParam().entry), nullptr),
              GetParam().matches);
}

// "*" stands for any run of characters, even none, so "beta*" matches "beta"; "?" stands for
// exactly one. All other characters are literal, also in a pattern with a wildcard. The platform
// and bundle id match whatever the channel is. Without a user model "loggedout" does not match,
// although nobody is signed in.
INSTANTIATE_TEST_SUITE_P(
    Entries, ChannelAudience,
    ::testing::Values(AudienceCase{"starPrefix", "beta-7", "beta*", true},
                      AudienceCase{"starPrefixOnItsOwn", "beta", "beta*", true},
                      AudienceCase{"starOtherChannel", "alpha", "beta*", false},
                      AudienceCase{"caseSensitive", "beta-7", "Beta*", false},
                      AudienceCase{"questionMarkOneCharacter", "beta7", "beta?", true},
                      AudienceCase{"questionMarkNotTwo", "beta77", "beta?", false},
                      AudienceCase{"regexCharactersExact", "c.h+(a)[n]$", "c.h+(a)[n]$", true},
                      AudienceCase{"regexCharactersLiteralInGlob", "c.h+(a)[n]$x", "c.h+(a)[n]$*",
                                   true},
                      AudienceCase{"dotIsNoWildcard", "cXh", "c.h", false},
                      AudienceCase{"platform", "beta", "macos", true},
                      AudienceCase{"bundleId", "beta", kTestBundleId, true},
                      AudienceCase{"userEntryWithoutAppRoot", "beta", "loggedout", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Guest differs from Nobody in having a user record, and from SignedIn in that the record has no
// token.
enum class Who { Nobody, SignedIn, Guest };

struct UserTypeCase {
    const char *name;
    Who who;
    const char *entry;
    bool matches;
};

class UserTypeAudience : public ApiEnv, public ::testing::WithParamInterface<UserTypeCase> {};

TEST_P(UserTypeAudience, ComparesLettersOnly)
{
    UserModel users;
    ASSERT_TRUE(runTask(users.whenReady()));
    switch (GetParam().who) {
    case Who::SignedIn:
        // The record has a token but names no type, which makes the user "free_purchased".
        users.setUser(userRecord(QStringLiteral("9"), QStringLiteral("cy"), QStringLiteral("tk"),
                                 Json{{"status", "ok"}}));
        // Checks the user type first, so a wrong type shows up here and not as a puzzling audience
        // mismatch.
        ASSERT_EQ(userTypeOf(users), QStringLiteral("free_purchased"));
        break;
    case Who::Guest:
        // A record without a token: the guest.
        users.setUser(userRecord(QStringLiteral("9"), QStringLiteral("cy"), QString(),
                                 Json{{"status", "ok"}}));
        ASSERT_EQ(userTypeOf(users), QStringLiteral("guest"));
        break;
    case Who::Nobody:
        ASSERT_EQ(userTypeOf(users), QStringLiteral("anonymous"));
        break;
    }
    EXPECT_EQ(matchesAudienceEntry(QString::fromLatin1(GetParam().entry), &users),
              GetParam().matches);
    // The list starts with an entry that matches no one, so the answer has to come from the second
    // and must equal the single check above.
    EXPECT_EQ(
        anyAudienceMatch({QStringLiteral("nobody"), QString::fromLatin1(GetParam().entry)}, &users),
        GetParam().matches);
}

// Both sides are reduced to lower-case letters, so "Free-Purchased" meets "free_purchased" as
// "freepurchased". Being logged in depends on the token and not on having a record: a guest
// matches "logged-out" as well as its own type.
INSTANTIATE_TEST_SUITE_P(
    Types, UserTypeAudience,
    ::testing::Values(UserTypeCase{"typeWithHyphenAndCapitals", Who::SignedIn, "Free-Purchased",
                                   true},
                      UserTypeCase{"typeOfAnotherUser", Who::Nobody, "Free-Purchased", false},
                      UserTypeCase{"signedInIsLoggedIn", Who::SignedIn, "loggedin", true},
                      UserTypeCase{"signedInIsNotLoggedOut", Who::SignedIn, "logged-out", false},
                      UserTypeCase{"anonymousIsLoggedOut", Who::Nobody, "logged-out", true},
                      UserTypeCase{"anonymousIsNotLoggedIn", Who::Nobody, "LoggedIn", false},
                      UserTypeCase{"ownType", Who::Nobody, "anonymous", true},
                      UserTypeCase{"guestIsLoggedOut", Who::Guest, "logged-out", true},
                      UserTypeCase{"guestIsNotLoggedIn", Who::Guest, "loggedin", false},
                      UserTypeCase{"guestOwnType", Who::Guest, "Guest", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MenuText, LettersOnlyAndTitleKeys)
{
    // Digits go as well as separators, so types that differ only in a number cannot be told apart
    // by an audience entry.
    EXPECT_EQ(lettersOnly(QStringLiteral("Free_Purchased-2")), QStringLiteral("freepurchased"));
    EXPECT_EQ(lettersOnly(QStringLiteral("Logged-Out")), QStringLiteral("loggedout"));
    // The "-vip" variant of a route shares the title of the plain one.
    EXPECT_EQ(titleKeyForRoute(QStringLiteral("nodes-vip")), QStringLiteral("menu_nodes"));
    EXPECT_EQ(titleKeyForRoute(QStringLiteral("liveChat")), QStringLiteral("online_support"));
    // This title equals the route name. A name the table does not know also comes back unchanged,
    // as "Nodes" does below.
    EXPECT_EQ(titleKeyForRoute(QStringLiteral("login")), QStringLiteral("login"));
    EXPECT_EQ(titleKeyForRoute(QStringLiteral("Nodes")), QStringLiteral("Nodes"))
        << "case-sensitive";
}

TEST(MenuEntries, TheMenuPageAndEmptyTitlesNeverShow)
{
    EXPECT_TRUE(excluded(buildMenuItem(entry({{"route", QStringLiteral("menu")}}))));
    // A title that is given but empty hides the entry, while a missing title is filled in from the
    // route, as for "faq" below.
    EXPECT_TRUE(excluded(
        buildMenuItem(entry({{"route", QStringLiteral("faq")}, {"title", QStringLiteral("")}}))));
    const MenuItemRecord faq = buildMenuItem(entry({{"route", QStringLiteral("faq")},
                                                    {"font_size", QStringLiteral("15.5")},
                                                    {"trailing", QStringLiteral("kept")}}));
    // The key is absent, not merely false.
    EXPECT_FALSE(faq.contains(QStringLiteral("is_excluded")));
    EXPECT_EQ(faq.value(QStringLiteral("title")).toString(), QStringLiteral("menu_faq"));
    // The size arrives as text and is stored as a number; a key with no special meaning, such as
    // "trailing", passes through untouched.
    EXPECT_EQ(faq.value(QStringLiteral("font_size")).toDouble(), 15.5);
    EXPECT_EQ(faq.value(QStringLiteral("trailing")).toString(), QStringLiteral("kept"));
    // Asked for another icon key, the lookup does not fall back to the icon of the route.
    EXPECT_EQ(menuItemIcon(faq, QStringLiteral("trailing_icon")), std::nullopt);
    // A numeric route becomes text, and a size that cannot be read as a number is dropped while
    // the entry itself stays.
    const MenuItemRecord numbered =
        buildMenuItem(entry({{"route", 42}, {"font_size", QStringLiteral("big")}}));
    EXPECT_EQ(numbered.value(QStringLiteral("route")).toString(), QStringLiteral("42"));
    EXPECT_FALSE(numbered.contains(QStringLiteral("font_size")));
    // The filled-in title and the numeric size now come in as input, so preparing has to accept
    // its own output.
    EXPECT_EQ(buildMenuItem(faq), faq) << "preparing again changes nothing";
}

} // namespace configuredmenus_test
