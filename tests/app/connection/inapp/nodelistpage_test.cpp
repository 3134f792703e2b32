// The node list page on a real app root over a cached node list: its tabs, rows,
// administrator rows, the stored masked names, the regular-vs-VIP popup and the route's
// variant names.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTabBar>
#include <QTest>

#include "app/account/state/usermodel.h"
#include "app/connection/nodelistpage.h"
#include "app/connection/regionselection.h"
#include "app/content/state/configrefresh.h"
#include "app/foundation/securestore.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/gotoroute.h"
#include "tests/app/connection/connection_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/buildpaths.h"
#include "tests/support/drawn.h"
#include "tests/support/userrecords.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::app;

namespace corvalen::testing {
namespace nodelistpage_test {

// ---- the page ----

Json nodeJson(const char *type, const char *region, const char *name, bool disabled = false,
              const char *provider = nullptr)
{
    // The id joins type and name, so "free" and "us one" give "free-us one"; two nodes of one type
    // need different names. Each node points at port 1 of the local machine, which the region
    // choice tests rely on: the probe gets no answer there.
    Json node{{"type", type},      {"id", std::string(type) + "-" + name},
              {"name", name},      {"host", "n.example"},
              {"ip", "127.0.0.1"}, {"port", "1"},
              {"region", region},  {"status", "online"}};
    // The flag is the string "true", not a JSON boolean, and an enabled node has no such key at
    // all.
    if (disabled)
        node["disable"] = "true";
    if (provider)
        node["provider"] = provider;
    return node;
}

// Stores a node list and region weights before an app root exists; open() then builds the root and
// waits until the page has read them. The remaining helpers change the configuration or read the
// page that open() made.
class NodeListPageTest : public ConnectionEnv {
protected:
    // The base class goes first, since the lines after it use its client. The stored values must
    // be written here, before open() builds the root that loads them.
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        // No host has answered: the node list comes from its stored copy.
        m_client->hostState().hostReady = false;
        m_client->setCurrentHost(QStringLiteral("http://127.0.0.1:1"));
        m_client->hostState().hubHosts = {QStringLiteral("http://127.0.0.1:1")};
        platform::Settings::instance().setForTesting("api_hosts", Json::array());
        platform::Settings::instance().setForTesting("pointer_pages", Json::array());
        countryState().setCountry(QStringLiteral("us"));
        // The masked names live outside the fixture, so they are cleared here and again in
        // TearDown. Otherwise the numbers given in one test could show up in the next.
        nodeListMaskedNames().clear();
        // Codes that differ in their number suffix form one group: us, us_2 and us_3 make the only
        // titled group a plain user sees in the free list. Both free hk nodes are disabled, so
        // that group is left to administrators. Many tests count on exactly these rows, so a node
        // added here changes their expected lists.
        Json list = Json::array({
            nodeJson("free", "us", "us one"),
            nodeJson("free", "us_2", "us two"),
            nodeJson("free", "us_3", "us three"),
            nodeJson("free", "jp", "jp one"),
            nodeJson("free", "hk_1", "hk one", true, "acme"),
            nodeJson("free", "hk_2", "hk two", true),
            nodeJson("regular", "us", "us r1"),
            nodeJson("regular", "de", "de r1"),
            nodeJson("regular", "jp", "jp r1"),
            nodeJson("regular", "hk", "hk r1"),
            nodeJson("vip", "de", "de one"),
        });
        // A write that does not finish in time yields no value, and value_or(false) counts that as
        // a failure just like a refused write.
        ASSERT_TRUE(
            runTask(writeSecure(QStringLiteral("nodes"), QString::fromStdString(list.dump())))
                .value_or(false));
        // Weights are strings and go by the full region code: the entry for hk does not reach hk_1
        // or hk_2. The code de has no entry, which gives the order test its unweighted region.
        const Json extras{
            {"us", {{"weight", "10"}}}, {"jp", {{"weight", "5"}}}, {"hk", {{"weight", "5"}}}};
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("regionData"),
                                        QString::fromStdString(extras.dump())))
                        .value_or(false));
    }

    void TearDown() override
    {
        // The app root goes first, while the environment it was built on still stands.
        m_ui.reset();
        nodeListMaskedNames().clear();
        ConnectionEnv::TearDown();
    }

    // Wraps the values in the "config" object that applyRemoteConfig expects. It does not redraw
    // the page: a test that wants to see the effect calls markNeedsRefresh() and processEvents()
    // afterwards.
    void configure(Json values)
    {
        const Json config{{"config", std::move(values)}};
        ASSERT_TRUE(runTask(applyRemoteConfig(config, QStringLiteral("en"))));
    }

    // Needs the root that open() creates, as the user is set on that root's model. The roles
    // decide what the page lists: "admin" adds a tab, a divider and the single nodes.
    void signIn(const QStringList &roles)
    {
        UserRecord user = userRecord(QStringLiteral("7"), QStringLiteral("ann"),
                                     QStringLiteral("tok"), Json{{"status", "ok"}});
        for (const QString &role : roles)
            user.roles.insert(role);
        m_ui->root->models()->lookup<UserModel>()->setUser(user);
    }

    // Builds a new app root, signs in when roles are given, and goes to the route. With no roles
    // the visitor stays signed out. A second call in one test replaces the root, so pages, lists
    // and dialogs from the earlier call must not be used after it.
    NodeListPage *open(const QString &route, const QStringList &roles = {},
                       const QString &appKey = QStringLiteral("corvalen"))
    {
        m_ui = std::make_unique<AppRootFixture>(appKey);
        TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
        // Signing in comes before the route change, so that the page is built for the right roles
        // from the start.
        if (!roles.isEmpty())
            signIn(roles);
        goToRoute(navigatorKey().currentContext(), route);
        NodeListPage *page = nullptr;
        // The page can be on top before its data has arrived, so the lists, the enabled nodes and
        // the weights are awaited as well. A timeout records a failure but does not stop here; the
        // page may then be null, which is why the callers assert on it.
        EXPECT_TRUE(waitUntil([&] {
            page = qobject_cast<NodeListPage *>(m_ui->topPage());
            const NodeModel *nodes = m_ui->root->models()->lookup<NodeModel>();
            return page && !page->lists().isEmpty() && !nodes->enabledNodes().isEmpty() &&
                   !nodes->regionWeights().isEmpty();
        })) << "the route shows the node list with the stored nodes and region weights";
        // Two rounds, so that work posted while the first one runs is handled too.
        processEvents();
        processEvents();
        return page;
    }

    // Every row of a kind, those inside closed groups too, in reading order.
    static QStringList texts(const RegionListView *list,
                             RegionListRow::Kind kind = RegionListRow::Kind::Region)
    {
        QStringList out;
        for (const RegionListRow &row : list->model()->everyRow())
            if (row.kind == kind)
                out << row.text;
        return out;
    }

    static QStringList groupTitles(const RegionListView *list)
    {
        return texts(list, RegionListRow::Kind::Group);
    }

    // A box that is closing may still be a child of the root, so it has to be visible and mounted
    // to count. Tests use the null result as well, to wait until the popup has gone.
    AlertDialogBox *openPopup() const
    {
        for (AlertDialogBox *box : m_ui->root->findChildren<AlertDialogBox *>())
            if (box->isVisible() && box->mounted())
                return box;
        return nullptr;
    }

    // Takes the whole window the page is in, so that a dialog lying over the page is in the
    // picture too.
    void screenshot(QWidget *page, const QString &name)
    {
        const QString dir = corvalen::testing::artefactsDir(QStringLiteral("connection"));
        QDir().mkpath(dir);
        page->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Null until open() has run; signIn() and openPopup() use it unchecked.
    std::unique_ptr<AppRootFixture> m_ui;
};

class NodeListBrandTest : public NodeListPageTest,
                          public ::testing::WithParamInterface<const char *> {};

TEST_P(NodeListBrandTest, AUserSeesRegionsWithEnabledNodesOnly)
{
    NodeListPage *page =
        open(QStringLiteral("nodes"), {QStringLiteral("user")}, QString::fromLatin1(GetParam()));
    ASSERT_NE(page, nullptr);
    // The lists stand in the same order as these types, so first() is the free list and at(1) the
    // regular one. Other tests use the positions 0 to 2 as tab indexes.
    EXPECT_EQ(page->tabTypes(), (QStringList{QStringLiteral("free"), QStringLiteral("regular"),
                                             QStringLiteral("vip")}));
    EXPECT_EQ(page->tabBar()->tabText(0), QStringLiteral("Free"));
    RegionListView *free = page->lists().first();
    // Unweighted: by code; the hk group has disabled nodes only.
    EXPECT_EQ(texts(free), (QStringList{QStringLiteral("jp"), QStringLiteral("us"),
                                        QStringLiteral("us_2"), QStringLiteral("us_3")}));
    EXPECT_EQ(groupTitles(free), QStringList{QStringLiteral("United States")})
        << "a group whose code nothing names takes the country list's name";
    EXPECT_FALSE(free->hasDivider());
    screenshot(page, QStringLiteral("nodelist_plain_") + QString::fromLatin1(GetParam()));
}

// The stored region extras give us 10, jp 5 and hk 5; de has no weight.
TEST_F(NodeListPageTest, WeightedRegionsComeFirstLightestFirst)
{
    NodeListPage *page = open(QStringLiteral("nodesRegular"), {QStringLiteral("user")});
    ASSERT_NE(page, nullptr);
    RegionListView *regular = page->lists().at(1);
    ASSERT_EQ(regular->type(), QStringLiteral("regular"));
    // Lower weights come first: hk and jp share 5 and fall back to the order of their codes, us
    // follows with 10, and de comes last because it has no weight.
    const QStringList expected{QStringLiteral("hk"), QStringLiteral("jp"), QStringLiteral("us"),
                               QStringLiteral("de")};
    EXPECT_TRUE(waitUntil([&] { return texts(regular) == expected; }))
        << texts(regular).join(QLatin1Char(' ')).toStdString();
}

TEST_P(NodeListBrandTest, AnAdministratorSeesEveryNodeAfterTheDivider)
{
    NodeListPage *page =
        open(QStringLiteral("nodes"), {QStringLiteral("admin")}, QString::fromLatin1(GetParam()));
    ASSERT_NE(page, nullptr);
    // The three tabs of a plain user and one more. An assertion, as the tab at index 3 is read
    // below.
    ASSERT_EQ(page->tabTypes().size(), 4);
    EXPECT_EQ(page->tabTypes().last(), QStringLiteral("free_signup"));
    EXPECT_EQ(page->tabBar()->tabText(3), QStringLiteral("Admin: Free (new users)"));
    RegionListView *free = page->lists().first();
    ASSERT_TRUE(free->hasDivider());
    const QStringList nodes = texts(free, RegionListRow::Kind::Node);
    // The row's text is built in steps: the node's name, then its provider if it has one, then the
    // disabled mark. The second hk node has no provider and shows the mark alone.
    EXPECT_TRUE(nodes.contains(QStringLiteral("hk one (acme) (disabled)")))
        << nodes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(nodes.contains(QStringLiteral("hk two (disabled)")));
    EXPECT_TRUE(nodes.contains(QStringLiteral("us two")));
    for (const RegionListRow &row : free->model()->everyRow())
        if (row.kind == RegionListRow::Kind::Node) {
            // Checked in both directions: a disabled node must look disabled, and an enabled one
            // must not.
            EXPECT_EQ(row.disabledLook, row.text.endsWith(QStringLiteral(" (disabled)")));
        }
    screenshot(page, QStringLiteral("nodelist_admin_") + QString::fromLatin1(GetParam()));
}

// The app key itself becomes the test's name suffix in place of an index. GoogleTest needs such
// names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Brands, NodeListBrandTest, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(NodeListPageTest, MaskedNamesAreShownAndStored)
{
    // Both brands run in one test, each on a root of its own. The stored names are read once,
    // after the second pass.
    for (const QString &appKey : {QStringLiteral("corvalen"), QStringLiteral("ruvo")}) {
        NodeListPage *page = open(QStringLiteral("nodes"), {QStringLiteral("user")}, appKey);
        ASSERT_NE(page, nullptr);
        // The value is JSON text inside a string, with a switch for each app key. Both are on, so
        // the same setting serves either pass.
        configure({{"node_region_masking", R"({"corvalen":"on","ruvo":"on"})"}});
        ASSERT_TRUE(RemoteConfig::shared().regionMaskingOn());
        page->markNeedsRefresh();
        processEvents();
        RegionListView *free = page->lists().first();
        // A user's groups: jp 1, us 2 (hk has disabled nodes only).
        EXPECT_EQ(
            texts(free),
            (QStringList{QStringLiteral("Location 1"), QStringLiteral("Location 2"),
                         QStringLiteral("Location 2 - 2"), QStringLiteral("Location 2 - 3")}));
        // A group's title carries the bare number. The first region in the group has that same
        // text, and the later ones add their position: us is "2", us_2 is "2 - 2", us_3 is "2 -
        // 3".
        EXPECT_EQ(groupTitles(free), QStringList{QStringLiteral("Location 2")});
        screenshot(page, QStringLiteral("nodelist_masked_") + appKey);
        // The configuration is shared and outlives the app root, so masking is taken back before
        // the next brand opens its page.
        configure({});
    }
    std::optional<Json> stored;
    ASSERT_TRUE(waitUntil([&] {
        // Two cases end up empty here: a read that did not finish, and a finished read that found
        // nothing stored. The loop then simply tries again.
        stored = runTask(readSecureJson(QStringLiteral("maskedNoded"))).value_or(std::nullopt);
        return stored && stored->contains("free");
    }));
    // The store keeps the bare numbers by type and region, without the word "Location" that the
    // rows put before them.
    EXPECT_EQ((*stored)["free"].value("us_3", std::string()), "2 - 3");
    EXPECT_EQ((*stored)["free"].value("us", std::string()), "2");
    // The vip list is numbered and stored too, although this test never selects its tab. Its only
    // region gets 1, as numbering starts anew for each type.
    EXPECT_EQ((*stored)["vip"].value("de", std::string()), "1");
}

TEST_F(NodeListPageTest, AnAdministratorsMaskedListNumbersDisabledGroupsToo)
{
    NodeListPage *page = open(QStringLiteral("nodes"), {QStringLiteral("admin")});
    ASSERT_NE(page, nullptr);
    // Masking is switched on for the one brand that open() uses by default.
    configure({{"node_region_masking", R"({"corvalen":"on"})"}});
    page->markNeedsRefresh();
    processEvents();
    RegionListView *free = page->lists().first();
    // jp (5) and us (10) lead; the unweighted hk_1 comes before us_2, but us's group came first.
    EXPECT_EQ(free->plan().maskedNames.value(QStringLiteral("jp")), QStringLiteral("1"));
    // A group takes its number from where its first region stands. The order is jp, us, hk_1,
    // hk_2, us_2, us_3, so jp gets 1, us 2 and hk 3; us_3 is the third of its group and becomes "2
    // - 3".
    EXPECT_EQ(free->plan().maskedNames.value(QStringLiteral("us_3")), QStringLiteral("2 - 3"));
    EXPECT_EQ(free->plan().maskedNames.value(QStringLiteral("hk_2")), QStringLiteral("3 - 2"));
    EXPECT_TRUE(texts(free, RegionListRow::Kind::Node)
                    .contains(QStringLiteral("Location 3 - 2 (disabled)")));
}

TEST_F(NodeListPageTest, TheSvipTabExplainsItselfThreeTimes)
{
    NodeListPage *page = open(QStringLiteral("nodes"));
    ASSERT_NE(page, nullptr);
    int shown = 0;
    // One tap more than the popup may appear. The taps after the first hit a tab that is already
    // current, so it is the tap that counts and not a change of tab.
    for (int tap = 0; tap < 4; ++tap) {
        QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(2).center());
        processEvents();
        AlertDialogBox *box = nullptr;
        // For the first three taps the popup is expected and gets up to five seconds. On the
        // fourth, running out of time is the wanted result, so the wait is short; a popup that
        // came later than 300 ms would go unnoticed.
        if (waitUntil([&] { return (box = openPopup()) != nullptr; },
                      std::chrono::milliseconds(tap < 3 ? 5000 : 300))) {
            ++shown;
            EXPECT_EQ(box->options().title, QStringLiteral("VIP and SVIP"));
            if (tap == 0)
                screenshot(page, QStringLiteral("nodelist_vip_popup_corvalen"));
            QTest::mouseClick(box->primaryButton(), Qt::LeftButton);
            // The popup has to be gone before the next tap, or openPopup() could find the old box
            // again and count it twice.
            ASSERT_TRUE(waitUntil([&] { return openPopup() == nullptr; }));
            processEvents();
        }
    }
    EXPECT_EQ(shown, 3);
    // The count is kept in the settings store, so the limit of three does not hang on this page
    // object.
    EXPECT_EQ(m_store->getInt(QStringLiteral("nodeDiffPopupCount")), 3);
    EXPECT_EQ(page->tabBar()->currentIndex(), 2);
}

TEST_F(NodeListPageTest, NotShowAgainEndsThePopupAtOnce)
{
    NodeListPage *page = open(QStringLiteral("nodes"));
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->tabBar(), Qt::LeftButton, {}, page->tabBar()->tabRect(2).center());
    AlertDialogBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = openPopup()) != nullptr; }));
    ASSERT_NE(box->checkBox(), nullptr);
    box->checkBox()->click();
    // The tick is known to the page at once, while the stored count is looked at after the button
    // press.
    EXPECT_TRUE(page->notShowAgain());
    QTest::mouseClick(box->primaryButton(), Qt::LeftButton);
    // One popup was shown, yet the count stands at 3, the limit the test above reaches with three
    // popups. Ticking the box uses up the remaining ones.
    ASSERT_TRUE(
        waitUntil([&] { return m_store->getInt(QStringLiteral("nodeDiffPopupCount")) == 3; }));
}

// One spelling of the route and the index of the tab it must open; the name is the test's suffix.
struct RouteRow {
    const char *name;
    const char *route;
    int tab;
};

class NodeListRouteTest : public NodeListPageTest,
                          public ::testing::WithParamInterface<RouteRow> {};

TEST_P(NodeListRouteTest, OpensOnTheTabOfItsType)
{
    NodeListPage *page = open(QString::fromLatin1(GetParam().route));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->tabBar()->currentIndex(), GetParam().tab);
}

// The dashed, camel-case and lower-case spellings must lead to the same tab. The camel-case name
// of the regular tab is missing here, but the weight order test opens its page through it.
INSTANTIATE_TEST_SUITE_P(Names, NodeListRouteTest,
                         ::testing::Values(RouteRow{"plain", "nodes", 0},
                                           RouteRow{"regularDash", "nodes-regular", 1},
                                           RouteRow{"regularLower", "nodesregular", 1},
                                           RouteRow{"vipCamel", "nodesVip", 2},
                                           RouteRow{"vipLower", "nodesvip", 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// The name serves twice, as the test's suffix and in the screenshot's file name, so it has to be
// unique among the rows.
struct CountryNameRow {
    const char *name;
    const char *appKey;
    const char *language;
    const char *country; // the chosen country's name, as the country list gives it
};

class NodeListCountryNames : public NodeListPageTest,
                             public ::testing::WithParamInterface<CountryNameRow> {};

// The country dialog and the group titles name the country in the UI language, from the
// country list.
TEST_P(NodeListCountryNames, AreInTheUiLanguage)
{
    const CountryNameRow &row = GetParam();
    NodeListPage *page =
        open(QStringLiteral("nodes"), {QStringLiteral("user")}, QString::fromLatin1(row.appKey));
    ASSERT_NE(page, nullptr);
    // The language changes after open(), which loads the English texts itself. The page is then
    // told to refresh, so that its titles are made again in the new language.
    TranslationStore::shared().setLanguage(QString::fromLatin1(row.language));
    page->markNeedsRefresh();
    processEvents();
    processEvents();
    // Read as UTF-8 because the Chinese names are outside Latin-1, unlike the app keys and
    // language codes, which are plain ASCII.
    const QString country = QString::fromUtf8(row.country);
    EXPECT_EQ(groupTitles(page->lists().first()), QStringList{country});

    auto *action =
        page->countryAction()->findChild<QAbstractButton *>(QStringLiteral("nodes_country_action"));
    ASSERT_NE(action, nullptr);
    QTest::mouseClick(action, Qt::LeftButton);
    QLabel *text = nullptr;
    // The label may be found before it is on screen, so its visibility is awaited as well.
    ASSERT_TRUE(waitUntil([&] {
        text = m_ui->root->findChild<QLabel *>(QStringLiteral("country_dialog_text"));
        return text && text->isVisible();
    }));
    // The message is rich text with the country in bold; looking for the tags too makes sure that
    // the name is the emphasised part.
    EXPECT_TRUE(text->text().contains(QStringLiteral("<b>") + country + QStringLiteral("</b>")))
        << text->text().toStdString();
    processEvents();
    screenshot(page, QStringLiteral("nodelist_country_dialog_%1").arg(QLatin1String(row.name)));
    // The translation store is shared by the tests of this process, so English is put back for
    // those that compare English texts.
    TranslationStore::shared().setLanguage(QStringLiteral("en"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NodeListCountryNames,
    ::testing::Values(CountryNameRow{"corvalen_en", "corvalen", "en", "United States"},
                      CountryNameRow{"corvalen_zh", "corvalen", "zh_hans", "美国"},
                      CountryNameRow{"ruvo_en", "ruvo", "en", "United States"},
                      CountryNameRow{"ruvo_zh", "ruvo", "zh_hans", "美国"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NodeListPageTest, TheCountryActionFollowsItsConfiguration)
{
    NodeListPage *page = open(QStringLiteral("nodes"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->countryAction()->isVisible());
    EXPECT_FALSE(page->noticeBar()->isVisible());
    // The setting is a list of country codes separated by "|". ALL hides the action whatever the
    // country, so it works here although us is not named. The notice bar shows up as soon as it
    // has a text.
    configure({{"country_icon_hidden", "jp|ALL"}, {"nodes_notice_bar", "Maintenance tonight"}});
    page->markNeedsRefresh();
    processEvents();
    EXPECT_FALSE(page->countryAction()->isVisible());
    EXPECT_TRUE(page->noticeBar()->isVisible());
    // The chosen country is stored as "us" and the entry reads "US", so a match must ignore case.
    configure({{"country_icon_hidden", "jp|US"}});
    page->markNeedsRefresh();
    processEvents();
    EXPECT_FALSE(page->countryAction()->isVisible()) << "the chosen country is us";
    // With jp alone neither the country nor ALL matches, and the action has to come back without
    // reopening the page.
    configure({{"country_icon_hidden", "jp"}});
    page->markNeedsRefresh();
    processEvents();
    EXPECT_TRUE(page->countryAction()->isVisible());
}

TEST_F(NodeListPageTest, ATappedRegionIsChosenAndLogged)
{
    NodeListPage *page = open(QStringLiteral("nodes"), {QStringLiteral("user")});
    ASSERT_NE(page, nullptr);
    RegionListView *free = page->lists().first();
    int jp = -1;
    // Goes through the rows as the view shows them, not through everyRow(), because the row number
    // is turned into a place to click. The jp row is reachable since it stands outside the closed
    // group.
    for (int row = 0; row < free->model()->rowCount(); ++row)
        if (free->model()->rowAt(row).text == QLatin1String("jp"))
            jp = row;
    ASSERT_GE(jp, 0);
    // Shortened before the click, because the click starts the choice. The timings are shared, so
    // they are set back further down, once the choice has ended.
    regionSelectionTimings() = {.tick = std::chrono::milliseconds(20),
                                .delayedGrace = std::chrono::milliseconds(20),
                                .applyingWait = std::chrono::milliseconds(20),
                                .countdown = 1,
                                .probeLimit = std::chrono::milliseconds(300)};
    // visualRect() gives viewport coordinates, so the click goes to the viewport and not to the
    // view itself.
    QTest::mouseClick(free->view()->viewport(), Qt::LeftButton, {},
                      free->view()->visualRect(free->model()->index(jp)).center());
    EXPECT_TRUE(visibleRegionSelectionRunning());
    // The refusing node gives no answer: the choice ends without a node.
    EXPECT_TRUE(waitUntil([] { return !visibleRegionSelectionRunning(); }));
    regionSelectionTimings() = {};
    // The choice is logged once even though no node could be reached: the event stands for the
    // user's tap, not for a connection.
    const auto events = eventsNamed(QStringLiteral("node_select"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().parameters.value(QStringLiteral("type")).toString(),
              QStringLiteral("free"));
    EXPECT_EQ(events.front().parameters.value(QStringLiteral("region")).toString(),
              QStringLiteral("jp"));
}

TEST_P(NodeListBrandTest, TheCountryDialogsMessageReadsOnItsWhiteBox)
{
    NodeListPage *page = open(QStringLiteral("nodes"), {}, QString::fromLatin1(GetParam()));
    ASSERT_NE(page, nullptr);
    auto *action =
        page->countryAction()->findChild<QAbstractButton *>(QStringLiteral("nodes_country_action"));
    ASSERT_NE(action, nullptr);
    action->click();
    QLabel *text = nullptr;
    // Waits until the label exists and keeps the pointer; the picture is taken after one more
    // round of events.
    ASSERT_TRUE(waitUntil([&] {
        return (text = m_ui->window.findChild<QLabel *>(QStringLiteral("country_dialog_text"))) !=
               nullptr;
    }));
    processEvents();
    const QImage shot = m_ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("connection"),
             QStringLiteral("drawn_country_dialog_") + QString::fromLatin1(GetParam()));
    const TextReading r = readLabel(shot, &m_ui->window, text);
    // With hardly any text pixels found, the contrast below would say nothing, so their number is
    // checked as well.
    EXPECT_GE(r.inkPixels, kMinInkPixels);
    EXPECT_GE(r.ratio(), 4.5) << r.ink.name().toStdString() << " on "
                              << r.background.name().toStdString();
}

// ---- the list at the keyboard and to a screen reader ----

class NodeListKeysTest : public NodeListPageTest {
protected:
    // Opens the page for a plain user and makes its window active. Qt reports a focus widget only
    // for the active window, and the keyboard tests send their keys to that widget.
    NodeListPage *openFocused(const QString &appKey = QStringLiteral("corvalen"))
    {
        NodeListPage *page = open(QStringLiteral("nodes"), {QStringLiteral("user")}, appKey);
        if (!page)
            return nullptr;
        m_ui->window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_ui->window));
        return page;
    }

    // Back, then Tab until an item view takes the focus (at most `stops` times): the focus
    // widgets met on the way, by object name (class name when unnamed).
    static QStringList tabFromBack(NodeListPage *page, int stops = 8)
    {
        // Besides returning the names, this leaves the keyboard focus on the list, and several
        // tests call it just for that. It relies on an active window, as openFocused() provides,
        // since the focus widget is used unchecked.
        QStringList met;
        auto *back = page->findChild<QWidget *>(QStringLiteral("back_button"));
        // A text instead of an empty list, so that a failed comparison shows the cause.
        if (!back)
            return {QStringLiteral("no back button")};
        back->setFocus(Qt::TabFocusReason);
        for (int i = 0;; ++i) {
            QWidget *focus = QApplication::focusWidget();
            met << (focus->objectName().isEmpty()
                        ? QString::fromLatin1(focus->metaObject()->className())
                        : focus->objectName());
            // Tested before the next Tab is sent, so the focus stays on the item view once it is
            // reached. With the default of 8 stops at most 8 Tabs are pressed and 9 names
            // returned, Back included.
            if (qobject_cast<QAbstractItemView *>(focus) || i == stops)
                break;
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        return met;
    }

    // The item a screen reader is on: the focused list's current row.
    static QString focusedItem()
    {
        // Reads the row through the accessibility interface, so the tests check what a screen
        // reader would be told. When there is no list or no row, a text in brackets comes back and
        // appears in the failed comparison.
        QAccessibleInterface *list =
            QAccessible::queryAccessibleInterface(QApplication::focusWidget());
        if (!list || list->role() != QAccessible::List)
            return QStringLiteral("(the focus is on no list)");
        QAccessibleInterface *item = list->focusChild();
        return item ? item->text(QAccessible::Name) : QStringLiteral("(no current row)");
    }

    // Searches the direct children for an exact name. A null list gives null, as the loop's
    // condition tests it before each step.
    static QAccessibleInterface *itemNamed(QAccessibleInterface *list, const QString &name)
    {
        for (int i = 0; list && i < list->childCount(); ++i)
            if (QAccessibleInterface *item = list->child(i);
                item && item->text(QAccessible::Name) == name)
                return item;
        return nullptr;
    }

    // Call this before the key or action that starts a choice. expectChosen() sets the shared
    // timings back.
    void shortChoice()
    {
        regionSelectionTimings() = {.tick = std::chrono::milliseconds(20),
                                    .delayedGrace = std::chrono::milliseconds(20),
                                    .applyingWait = std::chrono::milliseconds(20),
                                    .countdown = 1,
                                    .probeLimit = std::chrono::milliseconds(300)};
    }

    // Call right after the key or action: the choice must already be running at that moment. Then
    // it waits for the end, restores the timings and expects a single logged event, so a test may
    // make just one choice.
    void expectChosen(const char *region)
    {
        EXPECT_TRUE(visibleRegionSelectionRunning());
        // The refusing node gives no answer: the choice ends without a node.
        EXPECT_TRUE(waitUntil([] { return !visibleRegionSelectionRunning(); }));
        regionSelectionTimings() = {};
        const auto events = eventsNamed(QStringLiteral("node_select"));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front().parameters.value(QStringLiteral("region")).toString(),
                  QString::fromLatin1(region));
    }
};

class NodeListKeysBrandTest : public NodeListKeysTest,
                              public ::testing::WithParamInterface<const char *> {};

// Back, the country action, the tab bar, then the list itself (no scroll filler).
TEST_P(NodeListKeysBrandTest, TabGoesFromBackThroughTheTabBarToTheList)
{
    NodeListPage *page = openFocused(QString::fromLatin1(GetParam()));
    ASSERT_NE(page, nullptr);
    const QStringList met = tabFromBack(page);
    // The app bar's own signs (the test host is not ready) may stand between Back and the
    // country action.
    ASSERT_GE(met.size(), 4) << met.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(met.first(), QStringLiteral("back_button"));
    // Counts from the end, as the app bar may add stops after Back. With the shortest path of four
    // names this takes the second and third; the last one is the list.
    EXPECT_EQ(met.mid(met.size() - 3, 2),
              (QStringList{QStringLiteral("nodes_country_action"), QStringLiteral("nodes_tabs")}))
        << met.join(QStringLiteral(", ")).toStdString();
    auto *view = qobject_cast<QAbstractItemView *>(QApplication::focusWidget());
    ASSERT_NE(view, nullptr) << "Tab never reached a list: "
                             << met.join(QStringLiteral(", ")).toStdString();
    // The other tabs have lists too, so reaching some item view is not enough: it must belong to
    // the first, visible one.
    EXPECT_TRUE(page->lists().first()->isAncestorOf(view));
    EXPECT_EQ(focusedItem(), QStringLiteral("jp")) << "the list is entered at its first row";
}

INSTANTIATE_TEST_SUITE_P(Brands, NodeListKeysBrandTest, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(NodeListKeysTest, UpAndDownMoveTheCurrentRowAndReturnOpensAGroup)
{
    NodeListPage *page = openFocused();
    ASSERT_NE(page, nullptr);
    tabFromBack(page);
    QWidget *list = QApplication::focusWidget();
    // While the group is closed the list has two rows, jp and United States. The first Down goes
    // to the group, and the second has nowhere to go and must not wrap round.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(focusedItem(), QStringLiteral("United States"));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(focusedItem(), QStringLiteral("United States")) << "the last row";
    // Return on a group's title opens it and keeps it current, so the next Down lands on us, the
    // first region inside. Two Ups then lead back over the title to jp.
    QTest::keyClick(list, Qt::Key_Return);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(focusedItem(), QStringLiteral("us")) << "the opened group's first row";
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(focusedItem(), QStringLiteral("jp"));
    EXPECT_TRUE(eventsNamed(QStringLiteral("node_select")).empty()) << "moving chooses nothing";
}

// Return and Enter are separate keys in Qt, the second being the one on the number pad, so both
// are tried.
struct ChooseKeyRow {
    const char *name;
    Qt::Key key;
};

class NodeListChooseKey : public NodeListKeysTest,
                          public ::testing::WithParamInterface<ChooseKeyRow> {};

TEST_P(NodeListChooseKey, ChoosesTheCurrentRegionAsATapDoes)
{
    NodeListPage *page = openFocused();
    ASSERT_NE(page, nullptr);
    tabFromBack(page);
    ASSERT_EQ(focusedItem(), QStringLiteral("jp"));
    // The timings must be short before the key is sent, since the key starts the choice at once.
    shortChoice();
    QTest::keyClick(QApplication::focusWidget(), GetParam().key);
    expectChosen("jp");
}

INSTANTIATE_TEST_SUITE_P(Keys, NodeListChooseKey,
                         ::testing::Values(ChooseKeyRow{"Return", Qt::Key_Return},
                                           ChooseKeyRow{"Enter", Qt::Key_Enter},
                                           ChooseKeyRow{"Space", Qt::Key_Space}),
                         [](const auto &info) { return std::string(info.param.name); });

// The rows, and what the focus ring adds to the current one: at least 3:1 against the
// pixels it covers. A click's focus draws nothing.
TEST_P(NodeListKeysBrandTest, TheCurrentRowShowsItsFocusRing)
{
    NodeListPage *page = openFocused(QString::fromLatin1(GetParam()));
    ASSERT_NE(page, nullptr);
    // The first picture is taken with the focus on Back, the second with it on the list. What
    // differs between them within the list is the focus look.
    page->findChild<QWidget *>(QStringLiteral("back_button"))->setFocus(Qt::TabFocusReason);
    processEvents();
    const QImage before = m_ui->window.grab().toImage();
    tabFromBack(page);
    processEvents();
    const QImage after = m_ui->window.grab().toImage();
    keepGrab(after, QStringLiteral("connection"),
             QStringLiteral("nodelist_focus_ring_") + QString::fromLatin1(GetParam()));
    QAccessibleInterface *item =
        QAccessible::queryAccessibleInterface(QApplication::focusWidget())->focusChild();
    ASSERT_NE(item, nullptr);
    // Accessible rectangles are in screen coordinates, so the corner is moved into the window's
    // before it is compared with pixels of the grab.
    const QRect row(m_ui->window.mapFromGlobal(item->rect().topLeft()), item->rect().size());
    // The grab is in device pixels while widget geometry is logical. At a ratio of 2, pixel (301,
    // 90) belongs to the logical point (150, 45).
    const qreal dpr = after.devicePixelRatio();
    QHash<QRgb, int> ring;
    QHash<QRgb, int> under;
    int outside = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y))
                continue;
            // The Back button loses its own focus look: only the list's part is read.
            const QPoint logical(int(x / dpr), int(y / dpr));
            if (!page->lists().first()->rect().contains(
                    page->lists().first()->mapFrom(&m_ui->window, logical)))
                continue;
            // A change inside the list but outside the current row is counted and fails the test;
            // it does not enter the colour counts.
            if (!row.contains(logical)) {
                ++outside;
                continue;
            }
            // Both tables grow together, with the new colour and the one it replaced at the same
            // pixel. So neither is empty once the ring has been found.
            ++ring[after.pixel(x, y)];
            ++under[before.pixel(x, y)];
        }
    EXPECT_EQ(outside, 0) << "the ring stays in the current row";
    ASSERT_FALSE(ring.isEmpty()) << "the focused row looks as it did";
    // Picks the commonest colour, so that a few blended edge pixels don't decide the contrast.
    // Starting at -1 lets the first entry win; an empty table would give a colour of 0, which the
    // assertion above prevents.
    const auto most = [](const QHash<QRgb, int> &counts) {
        QRgb best = 0;
        int n = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > n) {
                best = it.key();
                n = it.value();
            }
        return QColor::fromRgb(best);
    };
    const QColor ringColour = most(ring);
    const QColor around = most(under);
    EXPECT_GE(toolkit::contrastRatio(ringColour, around), 3.0)
        << ringColour.name().toStdString() << " on " << around.name().toStdString();

    // Focus from a click: the row looks as before.
    page->findChild<QWidget *>(QStringLiteral("back_button"))->setFocus(Qt::TabFocusReason);
    // No widget may have the focus in the comparison picture. Otherwise the focus look of Back
    // would differ from the next grab and hide what is being tested.
    QApplication::focusWidget()->clearFocus();
    processEvents();
    const QImage unfocused = m_ui->window.grab().toImage();
    auto *view = page->lists().first()->findChild<QAbstractItemView *>();
    ASSERT_NE(view, nullptr);
    // The widget and its current row are the same as before; the reason given for the focus is
    // what must keep the ring away. The whole window is then compared pixel by pixel.
    view->setFocus(Qt::MouseFocusReason);
    processEvents();
    EXPECT_EQ(m_ui->window.grab().toImage(), unfocused);
}

TEST_F(NodeListKeysTest, AScreenReaderChoosesARegionFromTheList)
{
    NodeListPage *page = openFocused();
    ASSERT_NE(page, nullptr);
    auto *view = page->lists().first()->findChild<QAbstractItemView *>();
    ASSERT_NE(view, nullptr);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    QAccessibleInterface *jp = itemNamed(list, QStringLiteral("jp"));
    ASSERT_NE(jp, nullptr);
    EXPECT_EQ(jp->role(), QAccessible::ListItem);
    // Selected stands for the chosen region, not for the row the keyboard is on.
    EXPECT_FALSE(jp->state().selected) << "nothing is chosen yet";
    ASSERT_NE(jp->actionInterface(), nullptr);
    shortChoice();
    // The item's toggle action must start the same choice as a tap or a key, although no mouse or
    // key event is sent.
    jp->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    expectChosen("jp");
}

TEST_F(NodeListKeysTest, TheChosenRowIsSelectedAndARebuildKeepsTheCurrentRow)
{
    NodeListPage *page = openFocused();
    ASSERT_NE(page, nullptr);
    NodeModel *nodes = m_ui->root->models()->lookup<NodeModel>();
    // The enabled nodes are nested by type and then by region, each holding a list of records.
    const QList<NodeRecord> jp =
        nodes->enabledNodes().value(QStringLiteral("free")).value(QStringLiteral("jp"));
    ASSERT_FALSE(jp.isEmpty());
    // The selection is set straight on the model, so no probing takes place and jp counts as
    // chosen from here on.
    nodes->setNodeSelection(
        NodeSelection{QStringLiteral("free"), QStringLiteral("jp"), jp.first()});
    tabFromBack(page);
    // Moves the current row away from the chosen one, so that the checks below can tell the two
    // apart.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_EQ(focusedItem(), QStringLiteral("United States"));
    auto *view = page->lists().first()->findChild<QAbstractItemView *>();
    ASSERT_NE(view, nullptr);
    // Tells the listeners of a change although nothing has changed, which makes the page rebuild
    // its rows with the same content.
    nodes->notifyListeners();
    processEvents();
    processEvents();
    // Compared by text: model indexes from before a reset are no longer valid, so the row cannot
    // be held on to by its index.
    EXPECT_EQ(view->currentIndex().data().toString(), QStringLiteral("United States"))
        << "the rebuild kept the current row";
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    // The tree is read afresh after the rebuild: without a tool listening, Qt's does not
    // follow a reset.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(list));
    // Deleting the interface leaves the old pointer dangling, so the list has to be queried again
    // before it is used.
    list = QAccessible::queryAccessibleInterface(view);
    QAccessibleInterface *chosen = itemNamed(list, QStringLiteral("jp"));
    ASSERT_NE(chosen, nullptr);
    // The chosen region is reported as selected, while the group's title, which is the current
    // row, is not.
    EXPECT_TRUE(chosen->state().selected);
    EXPECT_FALSE(itemNamed(list, QStringLiteral("United States"))->state().selected);
}

} // namespace nodelistpage_test
} // namespace corvalen::testing
