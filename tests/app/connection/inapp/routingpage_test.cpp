// The routing-mode page and the rules editor in the app root, over the real VPN plugin in
// helper mode (the helper stand-in plays the privileged side) and the demo service's logos.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOption>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "app/connection/routingmodepage.h"
#include "app/connection/splitroutingeditor.h"
#include "app/connection/state/splitrules.h"
#include "app/connection/state/vpnservice.h"
#include "app/content/state/configrefresh.h"
#include "app/content/state/weblogo.h"
#include "app/foundation/buildvalues.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/host/vpn_support.h"
#include "tests/support/buildpaths.h"
#include "tests/support/drawn.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/weblogo.h"

using namespace corvalen::app;

namespace corvalen::testing {
namespace routingpage_test {

// Drives the routing-mode page and its rules editor with simulated clicks and keys, then checks
// the outcome in the widgets, the VPN service, the helper's recorded calls, the logged events, the
// stored preferences and the demo service's requests. RoutingPageEnv builds the chain from the
// bottom up: demo service, helper, plugin, channel, VPN service; open() puts the app root on top,
// and TearDown takes it apart from the top. Much of the work ends on the event loop, so a test
// turns the loop with processEvents or waits with waitUntil before it checks. The later fixtures
// reuse this chain for screenshots, text widths and the logo fetch.
void saveRoutingScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("connection"));
    // mkpath also creates missing parent folders; without the folder the save below would write
    // nothing.
    QDir().mkpath(dir);
    // grab() draws the widget with its children into a pixmap, so a popup inside the window is in
    // the picture too. The file format follows from the .png ending.
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Holds one complete VPN chain per test, with the tunnel down and the mode at global_tun until a
// test changes it. A test sets the mode and the configuration first, then calls open().
class RoutingPageEnv : public ApiEnv {
protected:
    // The order matters: each part is handed the one built before it, and the configuration comes
    // last. The rules, site logos, request log and mode flags live outside the fixture, so they
    // are cleared here as well as after the test.
    void SetUp() override
    {
        ApiEnv::SetUp();
        resetSplitRouteRulesForTesting();
        resetPopularSiteLogosForTesting();
        demo::webLogoRequests().clear();
        // The demo service must be listening before baseUrl() is used below, because the port is
        // part of the address. A port of 0 means it could not listen.
        ASSERT_NE(m_demo.listen(), 0);
        useHost(m_demo.baseUrl());
        setHelperModeForTesting(true);
        setOsVersion(QStringLiteral("14.2"));
        // Empty flags are the starting point the tests count from: global_tun in force and no
        // split filter chosen.
        splitModeFlags() = {};

        world.installTool();
        helper = world.startHelper();
        plugin = host::VPNPlugin::create(world.pluginConfig());
        hostEnd =
            std::make_unique<toolkit::MethodChannel>(&messenger, QLatin1String(kVpnChannelName));
        // The channel gets a plain pointer and does not own the plugin, so TearDown clears the
        // delegate before it lets the plugin go. It is set before the service exists, so the
        // service's first call already finds a handler.
        hostEnd->setMethodCallDelegate(plugin.get());
        vpn = std::make_shared<VpnService>(&messenger);
        // Polling every 5 ms lets the service notice a tunnel change quickly, which keeps the
        // waits in the tests short.
        vpn->setPollIntervalForTesting(std::chrono::milliseconds(5));
        registerVpnService(vpn);
        // The values are strings, as the remote configuration delivers them: routing_modes is JSON
        // text inside a string, and the limit is "3" rather than a number. The popup tests below
        // count on that 3.
        configure(
            {{"routing_modes", R"({"split_domain": "dynamic"})"}, {"popup_display_limit", "3"}});
    }

    void TearDown() override
    {
        // Runs queue in order: this one ends after every run a mode choice started, so no
        // tunnel call is still waiting when the service goes.
        if (vpn)
            runTask(vpn->applyRoutingState());
        // The pages go before the service they use, and the service before the channel end that
        // answers it.
        ui.reset();
        vpn.reset();
        // Cleared while the plugin is still alive, so the channel is never left with a pointer to
        // a destroyed object.
        hostEnd->setMethodCallDelegate(nullptr);
        hostEnd.reset();
        plugin.reset();
        helper.reset();
        // An empty optional takes the override away, where false would be an override of its own.
        setHelperModeForTesting(std::nullopt);
        splitModeFlags() = {};
        resetSplitRouteRulesForTesting();
        resetPopularSiteLogosForTesting();
        ApiEnv::TearDown();
    }

    // Applies the values through the same path as a fetched configuration and runs it to its end,
    // so a page opened afterwards sees them. Tests call it before open().
    void configure(Json values)
    {
        // A list of pairs that begin with a string becomes a JSON object, so this is {"config":
        // {...}} and not an array.
        const Json config{{"config", std::move(values)}};
        ASSERT_TRUE(runTask(applyRemoteConfig(config, QStringLiteral("en"))));
    }

    // Builds a new app root and goes to the route. The returned page belongs to ui and is gone
    // after ui.reset(). Assigning to ui creates the new root before the old one is destroyed, so a
    // test that opens the page twice resets ui in between.
    RoutingModePage *open(const QString &appKey = QStringLiteral("corvalen"),
                          const QString &language = QStringLiteral("en"))
    {
        ui = std::make_unique<AppRootFixture>(appKey);
        TranslationStore::shared().loadAssetTranslations(language);
        ui->router().go(QStringLiteral("/routingMode"));
        // The route change is carried out on the event loop; a few turns let the page appear and
        // settle before it is looked up.
        for (int i = 0; i < 4; ++i)
            processEvents();
        // The cast gives null when another page is on top. The check is an EXPECT because an
        // ASSERT cannot be used in a function that returns a value; callers assert the pointer
        // themselves.
        auto *page = qobject_cast<RoutingModePage *>(ui->topPage());
        EXPECT_NE(page, nullptr) << "the route shows the routing-mode page";
        return page;
    }

    // Searches the tiles the page has at this moment, so it finds none while the list is folded
    // away. Tests ask again after a mode change rather than keep an old pointer, because the page
    // may have rebuilt its tiles.
    RoutingModeTile *tile(RoutingModePage *page, const QString &key)
    {
        for (RoutingModeTile *t : page->tiles())
            if (t->modeKey() == key)
                return t;
        ADD_FAILURE() << "no tile " << key.toStdString();
        return nullptr;
    }

    // Looks through the whole tree under the root and skips hidden boxes, so a popup that has
    // closed but is not yet deleted does not count as open.
    AlertDialogBox *openPopup() const
    {
        for (AlertDialogBox *box : ui->root->findChildren<AlertDialogBox *>())
            if (box->isVisible())
                return box;
        return nullptr;
    }

    // Presses the popup's primary button and waits until no popup is visible. The wait asks
    // openPopup() again instead of looking at box, which may be deleted by then.
    void closePopup()
    {
        AlertDialogBox *box = openPopup();
        ASSERT_NE(box, nullptr);
        QTest::mouseClick(box->primaryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&]() { return openPopup() == nullptr; }, std::chrono::seconds(5)));
        processEvents();
    }

    // Starts the tunnel through the service and not through the page, so it can run before open().
    void bringUp()
    {
        ASSERT_TRUE(runTask(vpn->startVpn()));
        ASSERT_TRUE(vpn->isTunnelUp());
    }

    // Sets the two halves of the mode: not global, plus a filter. The key follows from both:
    // "domain_included" gives "split_proxy_domain_included". Called before open(), it makes the
    // page start with its rules editor, and without the popup that a click on a tile brings.
    void splitIncluded()
    {
        vpn->setGlobalMode(false);
        vpn->setSplitModeFilter(QStringLiteral("domain_included"));
        ASSERT_EQ(vpn->routingModeKey(), QStringLiteral("split_proxy_domain_included"));
    }

    // Returns right after the click without waiting, so a caller can look at the editor while the
    // rule's logo is still being fetched.
    static void addTyped(SplitRoutingEditor *editor, const QString &text)
    {
        // Text left from an earlier entry would otherwise run together with the new one.
        editor->domainInput()->clear();
        QTest::keyClicks(editor->domainInput(), text);
        QTest::mouseClick(editor->addButton(), Qt::LeftButton);
    }

    // A position past the end gives an empty name: value() returns an invalid variant, which turns
    // into an empty map and then an empty string. New rules go to position 0.
    static QString ruleName(const SplitRoutingEditor *editor, int position)
    {
        return editor->rules().value(position).toMap().value(QStringLiteral("name")).toString();
    }

    // Unlike tile(), a missing row is no failure here: tests use the null to show that a site has
    // left the list of suggestions.
    static SplitRuleRow *siteRow(SplitRoutingEditor *editor, const QString &name)
    {
        for (SplitRuleRow *row : editor->visibleSiteRows())
            if (row->key() == name)
                return row;
        return nullptr;
    }

    // Reads what was saved, not what the editor holds. With nothing stored the result is a JSON
    // null, and text that does not parse gives a discarded value instead of an exception; neither
    // is an object, so callers that wait can test for that.
    Json storedRules() const
    {
        const auto text = m_store->getString(QStringLiteral("splitRouteRules"));
        return text ? Json::parse(text->toStdString(), nullptr, false) : Json();
    }

    demo::DemoService m_demo;
    HelperWorld world;
    std::unique_ptr<StandIn> helper;
    std::shared_ptr<host::VPNPlugin> plugin;
    // Declared before hostEnd and vpn, which both hold its address: members are destroyed in
    // reverse order, so the messenger outlives them even if TearDown did not run.
    toolkit::LocalBinaryMessenger messenger;
    std::unique_ptr<toolkit::MethodChannel> hostEnd;
    std::shared_ptr<VpnService> vpn;
    std::unique_ptr<AppRootFixture> ui;
};

// Follows one choice through the whole chain: the click, the helper calls, the events and then the
// page. The tunnel is up first, since a restart is what the test looks for.
TEST_F(RoutingPageEnv, ChoosingTheExcludedSplitRestartsTheTunnelWithTheNewScopeAndRules)
{
    bringUp();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(vpn->routingModeKey(), QStringLiteral("global_tun"));
    QStringList keys;
    for (RoutingModeTile *t : page->tiles())
        keys << t->modeKey();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("global_tun"), QStringLiteral("global_proxy"),
                                 QStringLiteral("split_proxy_domain_included"),
                                 QStringLiteral("split_proxy_domain_excluded")}));
    EXPECT_TRUE(tile(page, QStringLiteral("global_tun"))->isChecked());
    EXPECT_EQ(page->rulesSection(), nullptr) << "no rules in a global mode";

    // Bringing the tunnel up has already left calls in the record, so the sizes taken here
    // separate those from the calls the click causes.
    const size_t before = readRecord(world.record()).size();
    const size_t onsBefore = helperCalls(world.record(), "iosOn").size();
    QTest::mouseClick(tile(page, QStringLiteral("split_proxy_domain_excluded")), Qt::LeftButton);
    // iosOn is the last of the four expected calls, so once a new one is recorded the others are
    // there as well.
    ASSERT_TRUE(
        waitUntil([&]() { return helperCalls(world.record(), "iosOn").size() > onsBefore; }));

    // The exact order is checked: the tunnel goes off, the scope and then the rules are set, and
    // only then does it come on again, so it never restarts with the old settings.
    EXPECT_EQ(helperMethods(world.record(), before),
              (std::vector<std::string>{"iosOff", "setForce", "setRule", "iosOn"}));
    EXPECT_EQ(helperCalls(world.record(), "setForce").back()["args"],
              json({world.helperCore(), "off"}));
    // The negative lookahead makes the expression match whatever does not contain the pattern
    // inside it, which is the form an excluded split needs.
    EXPECT_EQ(helperCalls(world.record(), "setRule").back()["args"],
              json({world.helperCore(), "^(?!.*(?:-^-^-))().*$"}));
    // The recorded call comes first and the service learns of the new state afterwards, hence a
    // second wait.
    ASSERT_TRUE(waitUntil([&]() { return vpn->isTunnelUp(); }));
    processEvents();

    // One choice gives three events. From global_tun to the excluded split the global flag turns
    // false, the proxy flag turns true, and the mode key is logged as a whole.
    ASSERT_EQ(eventsNamed(QStringLiteral("global_mode_change")).size(), 1u);
    EXPECT_EQ(eventsNamed(QStringLiteral("global_mode_change"))[0].parameters.value(
                  QStringLiteral("value")),
              false);
    ASSERT_EQ(eventsNamed(QStringLiteral("proxy_mode_change")).size(), 1u);
    EXPECT_EQ(eventsNamed(QStringLiteral("proxy_mode_change"))[0].parameters.value(
                  QStringLiteral("value")),
              true);
    ASSERT_EQ(eventsNamed(QStringLiteral("routing_mode_change")).size(), 1u);
    EXPECT_EQ(eventsNamed(QStringLiteral("routing_mode_change"))[0].parameters.value(
                  QStringLiteral("value")),
              QStringLiteral("split_proxy_domain_excluded"));

    ASSERT_NE(page->rulesSection(), nullptr) << "a configurable split mode shows its rules";
    EXPECT_NE(page->rulesSection()->editor(), nullptr);
    EXPECT_TRUE(tile(page, QStringLiteral("split_proxy_domain_excluded"))->isChecked());
    ASSERT_TRUE(waitUntil([&]() { return openPopup() != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(openPopup()->options().title, translate(QStringLiteral("routing_mode_title")));
}

// A fresh setup is in global_tun already, so the click changes nothing: no event, no popup, and
// not one more line in the helper's record.
TEST_F(RoutingPageEnv, ChoosingTheCurrentModeDoesNothing)
{
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    const size_t before = readRecord(world.record()).size();
    QTest::mouseClick(tile(page, QStringLiteral("global_tun")), Qt::LeftButton);
    processEvents();
    EXPECT_TRUE(eventsNamed(QStringLiteral("routing_mode_change")).empty());
    EXPECT_EQ(openPopup(), nullptr);
    EXPECT_EQ(readRecord(world.record()).size(), before);
}

// The limit of 3 comes from SetUp. The first three changes each show the popup and raise the count
// to 1, 2 and 3; at the fourth the count has reached the limit, so the mode changes without a
// popup.
TEST_F(RoutingPageEnv, ThePopupShowsOnThreeOfFourChanges)
{
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    int shown = 0;
    // The order starts away from global_tun and never repeats a key in a row, so each click is a
    // real change.
    for (const char *key : {"global_proxy", "split_proxy_domain_included", "global_tun",
                            "split_proxy_domain_excluded"}) {
        QTest::mouseClick(tile(page, QString::fromLatin1(key)), Qt::LeftButton);
        // The popup opens on the event loop after the change, so the loop is turned before
        // deciding whether one was shown.
        processEvents();
        processEvents();
        if (openPopup()) {
            ++shown;
            // An open popup would lie over the tiles and still be found on the next round, so it
            // is closed before the next click.
            closePopup();
        }
        EXPECT_EQ(vpn->routingModeKey(), QString::fromLatin1(key));
    }
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(page->popupCount(), 3);
    // The count is also written to the preferences, so the limit holds across page visits and not
    // just for this page object.
    EXPECT_EQ(m_store->getInt(QStringLiteral("routeModePopupCount")), std::optional<qint64>(3));
    EXPECT_EQ(eventsNamed(QStringLiteral("routing_mode_change")).size(), 4u);
    // global_tun -> global_proxy -> split (proxy kept) -> global_tun -> split: the proxy
    // preference changed three times.
    EXPECT_EQ(eventsNamed(QStringLiteral("proxy_mode_change")).size(), 3u);
}

// Ticking the box after a single popup stores 3, the limit itself, rather than 1. The next change
// then finds the limit reached and shows nothing.
TEST_F(RoutingPageEnv, NotShowAgainStoresTheLimitAtOnce)
{
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(tile(page, QStringLiteral("global_proxy")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return openPopup() != nullptr; }, std::chrono::seconds(5)));
    ASSERT_NE(openPopup()->checkBox(), nullptr);
    openPopup()->checkBox()->click();
    closePopup();
    EXPECT_EQ(m_store->getInt(QStringLiteral("routeModePopupCount")), std::optional<qint64>(3));
    QTest::mouseClick(tile(page, QStringLiteral("global_tun")), Qt::LeftButton);
    processEvents();
    processEvents();
    EXPECT_EQ(openPopup(), nullptr);
}

// Clicks the rules header twice: the first click hides the four tiles and keeps the editor, the
// second brings them back.
TEST_F(RoutingPageEnv, TheHeaderFoldsTheModeListAway)
{
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->rulesSection(), nullptr);
    EXPECT_EQ(page->tiles().size(), 4);
    QTest::mouseClick(page->rulesSection()->header(), Qt::LeftButton);
    // The state flips during the click itself, while the tiles go with the next turn of the loop,
    // so they are checked after processEvents.
    EXPECT_FALSE(page->modeListOpen());
    processEvents();
    EXPECT_TRUE(page->tiles().isEmpty());
    // The section is fetched again because the fold may have rebuilt it.
    ASSERT_NE(page->rulesSection(), nullptr);
    EXPECT_NE(page->rulesSection()->editor(), nullptr);
    QTest::mouseClick(page->rulesSection()->header(), Qt::LeftButton);
    processEvents();
    EXPECT_EQ(page->tiles().size(), 4);
}

// The start-up's "Split" default on a fresh install leaves the filter empty: no listed mode is
// the one in force, and the rules section names the plain split scope, with no editor to fold
// the list for. Choosing a listed mode then marks it and brings its editor.
TEST_F(RoutingPageEnv, AFreshSplitScopeMarksNoListedModeAndNamesTheSplitScope)
{
    ASSERT_EQ(vpn->splitModeFilter(), QString());
    // Only the global flag is turned off; the filter stays empty, which is the difference from
    // splitIncluded().
    vpn->setGlobalMode(false);
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    QStringList checked;
    for (RoutingModeTile *t : page->tiles())
        if (t->isChecked())
            checked << t->modeKey();
    EXPECT_EQ(checked, QStringList{});
    EXPECT_EQ(page->tiles().size(), 4);
    ASSERT_NE(page->rulesSection(), nullptr);
    EXPECT_EQ(page->rulesSection()->editor(), nullptr);
    QStringList texts;
    for (QLabel *label : page->rulesSection()->findChildren<QLabel *>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(translate(QStringLiteral("split_proxy_mode"))))
        << texts.join(QStringLiteral("|")).toStdString();
    // The arrow is found by its object name. It exists in either case, so the test asks whether it
    // is visible and not whether it is there.
    auto *arrow = page->rulesSection()->findChild<QLabel *>(QStringLiteral("fold_arrow_up"));
    ASSERT_NE(arrow, nullptr);
    EXPECT_FALSE(arrow->isVisible());

    RoutingModeTile *included = tile(page, QStringLiteral("split_proxy_domain_included"));
    ASSERT_NE(included, nullptr);
    QTest::mouseClick(included, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return openPopup() != nullptr; }, std::chrono::seconds(5)));
    closePopup();
    processEvents();
    EXPECT_EQ(vpn->splitModeFilter(), QStringLiteral("domain_included"));
    // The tile is looked up anew: the choice redraws the page, and the pointer taken before the
    // click may no longer be valid.
    ASSERT_NE(tile(page, QStringLiteral("split_proxy_domain_included")), nullptr);
    EXPECT_TRUE(tile(page, QStringLiteral("split_proxy_domain_included"))->isChecked());
    ASSERT_NE(page->rulesSection(), nullptr);
    EXPECT_NE(page->rulesSection()->editor(), nullptr);
}

// A split filter with no rules editor (an application filter): folding would leave the page
// empty, so the header does not fold and shows no arrow.
TEST_F(RoutingPageEnv, WithoutAnEditorTheListDoesNotFoldAway)
{
    // Replaces the configuration from SetUp before the page opens, adding the application split
    // beside the domain split.
    configure({{"routing_modes", R"({"split_domain": "dynamic", "split_app": true})"}});
    vpn->setGlobalMode(false);
    vpn->setSplitModeFilter(QStringLiteral("apps_included"));
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->rulesSection(), nullptr);
    EXPECT_EQ(page->rulesSection()->editor(), nullptr);
    auto *arrow = page->rulesSection()->findChild<QLabel *>(QStringLiteral("fold_arrow_up"));
    ASSERT_NE(arrow, nullptr);
    EXPECT_FALSE(arrow->isVisible());
    // Compared with the count before the click and not with 4, because this configuration differs
    // from the one in SetUp. The last check makes sure the comparison was not between two empty
    // lists.
    const auto tilesBefore = page->tiles().size();
    QTest::mouseClick(page->rulesSection()->header(), Qt::LeftButton);
    processEvents();
    processEvents();
    EXPECT_TRUE(page->modeListOpen());
    EXPECT_EQ(page->tiles().size(), tilesBefore);
    EXPECT_GT(tilesBefore, 0);
}

// With split_domain "fixed" the user cannot edit rules, so a split mode shows no rules section.
// The excluded variant is not offered, and the included tile carries the plain split title.
TEST_F(RoutingPageEnv, AFixedSplitModeShowsNoRules)
{
    configure({{"routing_modes", R"({"split_domain": "fixed"})"}});
    vpn->setGlobalMode(false);
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->rulesSection(), nullptr);
    QStringList keys;
    for (RoutingModeTile *t : page->tiles())
        keys << t->modeKey();
    EXPECT_FALSE(keys.contains(QStringLiteral("split_proxy_domain_excluded")))
        << "not offered in the fixed mode";
    EXPECT_EQ(tile(page, QStringLiteral("split_proxy_domain_included"))->titleLabel()->text(),
              translate(QStringLiteral("split_proxy_mode")));
}

// Follows one typed address from the field to the stored rule: the host is cut out, the rule goes
// on top of the default one, and the logo is filled in later.
TEST_F(RoutingPageEnv, AnAddressAddsItsHostOnTopWithTheDemosLogo)
{
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(ruleName(editor, 0), QStringLiteral("default"));
    // The index is looked up by name, so the test does not depend on the order of the match types.
    editor->matchTypeBox()->setCurrentIndex(
        int(SplitRoutingEditor::matchTypes().indexOf(QStringLiteral("wildcard"))));

    addTyped(editor, QStringLiteral("https://www.example.com/a"));
    ASSERT_EQ(editor->rules().size(), 2);
    EXPECT_EQ(ruleName(editor, 0), QStringLiteral("www.example.com"));
    EXPECT_EQ(editor->rules().value(0).toMap().value(QStringLiteral("matchType")),
              QStringLiteral("wildcard"));
    EXPECT_EQ(editor->rules().value(0).toMap().value(QStringLiteral("aliasURL")).toList(),
              QVariantList{QStringLiteral("www.example.com")});
    EXPECT_TRUE(editor->domainInput()->text().isEmpty());
    // The loop has not turned since the click, so the logo is still on its way, and the editor and
    // its list both mark position 0 as loading.
    EXPECT_TRUE(editor->ruleLogosLoading().contains(0));
    EXPECT_TRUE(editor->ruleList()->loading(0));

    ASSERT_TRUE(waitUntil(
        [&]() { return demo::webLogoRequests().contains(QStringLiteral("www.example.com")); }));
    ASSERT_TRUE(waitUntil([&]() {
        const Json stored = storedRules();
        // The key is tested before it is read, because reading a missing key from a const JSON
        // object is undefined. value() gives an empty string as long as the rule has no logo, so
        // the wait goes on until the saved copy has one.
        return stored.is_object() && stored.contains("split_proxy_domain_included") &&
               stored["split_proxy_domain_included"][0].value("logo", std::string()).size() > 0;
    })) << "the saved rule has the logo";
    EXPECT_EQ(storedRules()["split_proxy_domain_included"][0]["name"], "www.example.com");
    EXPECT_FALSE(editor->ruleList()->loading(0));
    EXPECT_TRUE(editor->ruleList()->hasLogoImage(0));
    EXPECT_FALSE(page->rulesSection()->noticeShowing()) << "no notice while the tunnel is down";
}

// Translations and the configuration are refreshed while the page is open; a refresh that
// changes nothing on the page keeps the rule being typed, a language switch still redraws.
TEST_F(RoutingPageEnv, ARefreshThatChangesNothingKeepsTheRuleBeingTyped)
{
    // The refresh must leave the very same field in place, not only its text: a rebuilt field
    // would lose the cursor and the focus.
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->rulesSection(), nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    // A QPointer turns null when its widget is deleted, so a replaced field shows up as a failed
    // check and not as a dangling pointer.
    QPointer<QLineEdit> input(editor->domainInput());
    QTest::keyClicks(input, QStringLiteral("news.exam"));
    Q_EMIT TranslationStore::shared().changed();
    processEvents();
    ASSERT_FALSE(input.isNull()) << "the refresh replaced the rule field";
    EXPECT_EQ(page->rulesSection()->editor()->domainInput(), input.data());
    EXPECT_EQ(input->text(), QStringLiteral("news.exam"));

    QPointer<SplitRoutingConfigRow> row(page->rulesSection());
    TranslationStore::shared().setLanguage(QStringLiteral("zh_hans"));
    processEvents();
    // Two outcomes count as redrawn: the old section is already deleted, or it is still waiting
    // for deletion while the page shows another one.
    EXPECT_TRUE(row.isNull() || page->rulesSection() != row.data())
        << "a language switch redraws the page";
    // The translation store is shared by the whole process, so English is put back for the tests
    // that follow.
    TranslationStore::shared().setLanguage(QStringLiteral("en"));
}

// Host names are compared without regard to case, so the second entry is refused. The error text
// shows for the set time and then goes by itself.
TEST_F(RoutingPageEnv, ADuplicateInCapitalsShowsTheErrorForItsTime)
{
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    editor->setErrorDurationForTesting(std::chrono::milliseconds(400));
    addTyped(editor, QStringLiteral("www.example.com"));
    ASSERT_EQ(editor->rules().size(), 2);

    // The timer starts before the entry is typed, so it measures at least the time the error was
    // on show. The bound of 350 ms under the 400 ms set leaves room for a timer that fires
    // slightly early.
    QElapsedTimer timer;
    timer.start();
    addTyped(editor, QStringLiteral("WWW.EXAMPLE.COM"));
    EXPECT_EQ(editor->rules().size(), 2) << "nothing added";
    ASSERT_TRUE(editor->errorShowing());
    EXPECT_EQ(editor->errorKey(), QStringLiteral("duplicate_entry_msg"));
    EXPECT_EQ(editor->errorLabel()->text(), translate(QStringLiteral("duplicate_entry_msg")));
    EXPECT_TRUE(editor->errorLabel()->isVisible());
    ASSERT_TRUE(waitUntil([&]() { return !editor->errorShowing(); }, std::chrono::seconds(5)));
    EXPECT_GE(timer.elapsed(), 350);
    EXPECT_FALSE(editor->errorLabel()->isVisible());

    // Spaces alone count as an empty field and give the other error, not the duplicate one.
    addTyped(editor, QStringLiteral("   "));
    EXPECT_EQ(editor->errorKey(), QStringLiteral("required_field_empty"));
}

// A popular site is either a suggestion or a rule, never both: adding it takes its row away, and
// removing the rule offers it again.
TEST_F(RoutingPageEnv, APopularSiteLeavesTheListAndComesBackWhenRemoved)
{
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    SplitRuleRow *google = siteRow(editor, QStringLiteral("Google"));
    ASSERT_NE(google, nullptr);
    // The site logos arrive from the demo once the editor shows.
    ASSERT_TRUE(waitUntil([&]() { return google->hasLogoImage(); }));

    // The click goes to the middle of the row's button, in the row's own coordinates. After it
    // google must not be used, since the row has left the list.
    QTest::mouseClick(google, Qt::LeftButton, {}, google->buttonRect().center());
    ASSERT_EQ(ruleName(editor, 0), QStringLiteral("Google"));
    EXPECT_EQ(siteRow(editor, QStringLiteral("Google")), nullptr);
    // No wait is needed here: the row already had its logo before the click, and the new rule
    // takes it over.
    EXPECT_FALSE(
        editor->rules().value(0).toMap().value(QStringLiteral("logo")).toString().isEmpty());
    EXPECT_EQ(editor->rules().value(0).toMap().value(QStringLiteral("aliasURL")).toList().size(),
              3);

    // A scrolling view receives its mouse events on the viewport, and buttonRect is given in the
    // viewport's coordinates.
    QTest::mouseClick(editor->ruleList()->viewport(), Qt::LeftButton, {},
                      editor->ruleList()->buttonRect(0).center());
    EXPECT_EQ(ruleName(editor, 0), QStringLiteral("default"));
    EXPECT_NE(siteRow(editor, QStringLiteral("Google")), nullptr);
    // The list changes at once and saving follows later. A size of 1 means that only the default
    // rule is stored.
    ASSERT_TRUE(
        waitUntil([&]() { return storedRules()["split_proxy_domain_included"].size() == 1; }));
}

// New rules go on top, so each add moves the earlier ones down: google.com is asked for at
// position 0 and ends at position 2. An answer placed by its old position would land on
// github.com.
TEST_F(RoutingPageEnv, LogosOfQuickAddsLandOnTheirOwnRules)
{
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    addTyped(editor, QStringLiteral("google.com"));
    addTyped(editor, QStringLiteral("nowhere.invalid"));
    addTyped(editor, QStringLiteral("github.com"));
    EXPECT_EQ(editor->ruleLogosLoading(), (QSet<int>{0, 1, 2}));
    ASSERT_TRUE(waitUntil([&]() { return editor->ruleLogosLoading().isEmpty(); }));
    const auto logoOf = [&](int position) {
        return editor->rules().value(position).toMap().value(QStringLiteral("logo")).toString();
    };
    EXPECT_EQ(ruleName(editor, 0), QStringLiteral("github.com"));
    EXPECT_FALSE(logoOf(0).isEmpty());
    // A failed fetch leaves the logo empty and must not shift the answers of its neighbours.
    EXPECT_TRUE(logoOf(1).isEmpty()) << "the demo has no logo for it";
    EXPECT_FALSE(logoOf(2).isEmpty());
    EXPECT_NE(logoOf(0), logoOf(2));
    // The loading mark has to go for the site without a logo too, or its row would seem busy for
    // good.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(editor->ruleList()->loading(i)) << i;
}

// A popular site's logo that arrives after the page closed stays for the run of the app:
// the next editor shows it and fetches nothing again.
TEST_F(RoutingPageEnv, ASiteLogoArrivingAfterThePageClosedIsKept)
{
    splitIncluded();
    // The page is closed as soon as its editor has asked for the logos, before any answer.
    ui = std::make_unique<AppRootFixture>();
    // The steps of open() are repeated here by hand, because its four turns of the loop could let
    // the logos arrive before the page is closed.
    TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
    ui->router().go(QStringLiteral("/routingMode"));
    SplitRoutingEditor *editor = nullptr;
    int fetching = 0;
    // Turns the loop in slices of about 1 ms and stops at the first turn in which the editor is
    // fetching logos. The limit of 200 turns ends the loop if that never happens.
    for (int turn = 0; turn < 200 && fetching == 0; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        auto *shown = qobject_cast<RoutingModePage *>(ui->topPage());
        editor = shown && shown->rulesSection() ? shown->rulesSection()->editor() : nullptr;
        fetching = editor ? int(editor->siteLogosLoading().size()) : 0;
    }
    ASSERT_GT(fetching, 0) << "the answers must come after the close";
    // Destroys the page and its editor while the answers are still on their way.
    ui.reset();
    // The requests must have reached the demo before they are counted; the extra turns then give
    // the answers time to come back to the app.
    ASSERT_TRUE(waitUntil([&]() { return demo::webLogoRequests().size() >= fetching; },
                          std::chrono::seconds(5)));
    for (int i = 0; i < 6; ++i)
        processEvents();
    // The count at this point is the reference: the second page must not raise it.
    const qsizetype asked = demo::webLogoRequests().size();

    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    processEvents();
    EXPECT_TRUE(editor->siteLogosLoading().isEmpty()) << "every site has its logo already";
    EXPECT_EQ(demo::webLogoRequests().size(), asked) << "nothing is fetched again";
    EXPECT_TRUE(siteRow(editor, QStringLiteral("YouTube"))->hasLogoImage());
}

// Three edits in quick succession with the tunnel up lead to a single notice, which goes after its
// time. The tunnel has to be up, since rule edits show no notice while it is down.
TEST_F(RoutingPageEnv, QuickEditsWhileUpShowOneNotice)
{
    bringUp();
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    // A short display time, so the test can also see the notice disappear.
    page->setNoticeDurationForTesting(std::chrono::milliseconds(300));
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    for (const char *host : {"a.example", "b.example", "c.example"})
        addTyped(editor, QString::fromLatin1(host));
    ASSERT_TRUE(waitUntil([&]() { return page->rulesSection()->noticeShowing(); }));
    auto *snackBars = ui->root->rootNavigator()->snackBars();
    EXPECT_EQ(snackBars->currentText(), translate(QStringLiteral("routing_rules_update_notice")));
    ASSERT_TRUE(waitUntil([&]() { return !page->rulesSection()->noticeShowing(); },
                          std::chrono::seconds(5)));
}

// A function-local static is created at first use and lives until the process ends, so links stay
// in it from one test to the next; each test that reads it clears it first.
QStringList &openedReadMoreLinks()
{
    static QStringList links;
    return links;
}

// Stands in for opening a link: it notes the address, so no browser starts during the tests.
void recordReadMoreLink(const QString &link)
{
    openedReadMoreLinks() << link;
}

// Stands in for the check whether a link can be opened. QUrl gives an empty host for an empty or
// invalid address, so such a link counts as not openable.
bool readMoreHasHost(const QString &link)
{
    return !QUrl(link).host().isEmpty();
}

TEST_F(RoutingPageEnv, TheReadMoreButtonShowsOnlyForALinkThatOpens)
{
    openedReadMoreLinks().clear();
    setRoutingReadMoreLinks({&readMoreHasHost, &recordReadMoreLink});
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->readMoreButton(), nullptr) << "no link configured";
    // Closes the first page before the configuration changes, so the next open() builds a page
    // that reads the new link.
    ui.reset();

    configure({{"routing_mode_read_more_link", "https://corvalen.example/help/routing"}});
    page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->readMoreButton(), nullptr);
    QTest::mouseClick(page->readMoreButton(), Qt::LeftButton);
    EXPECT_EQ(openedReadMoreLinks(),
              QStringList{QStringLiteral("https://corvalen.example/help/routing")});
    // The two functions are set for the whole process; an empty pair takes them out again.
    setRoutingReadMoreLinks({});
}

// The address is checked as it will be opened: a placeholder in its host is filled first
// (unfilled, "{{app}}" makes no valid host and the button would never show).
TEST_F(RoutingPageEnv, TheReadMoreCheckFillsThePlaceholders)
{
    openedReadMoreLinks().clear();
    // Only the opening is replaced. A null check leaves the app's own one in force, and that is
    // the one under test.
    setRoutingReadMoreLinks({nullptr, &recordReadMoreLink});
    // The guard runs at the end of the scope, including when an ASSERT leaves the test early.
    const QScopeGuard restore([]() { setRoutingReadMoreLinks({}); });
    configure(
        {{"routing_mode_read_more_link", "https://help.{{app}}.example/routing?lang={{lang}}"}});
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->readMoreButton(), nullptr);
    QTest::mouseClick(page->readMoreButton(), Qt::LeftButton);
    EXPECT_EQ(openedReadMoreLinks(),
              QStringList{QStringLiteral("https://help.{{app}}.example/routing?lang={{lang}}")})
        << "opened as configured: the opening fills it";
}

TEST_F(RoutingPageEnv, TappingARuleDescribesIt)
{
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    // Turns the YouTube suggestion into the top rule first, so the popup has a known list of
    // addresses to show.
    QTest::mouseClick(siteRow(editor, QStringLiteral("YouTube")), Qt::LeftButton, {},
                      siteRow(editor, QStringLiteral("YouTube"))->buttonRect().center());
    ASSERT_GE(editor->ruleList()->count(), 1);
    // The point lies 60 px from the left edge and at half the row's height, on the row's text and
    // away from its remove button.
    QTest::mouseClick(editor->ruleList()->viewport(), Qt::LeftButton, {},
                      editor->ruleList()->rowRect(0).topLeft() +
                          QPoint(60, kSplitRuleRowHeight / 2));
    ASSERT_TRUE(waitUntil([&]() { return openPopup() != nullptr; }, std::chrono::seconds(5)));
    // The popup lists the rule's aliases in one paragraph, joined with a comma and a space.
    EXPECT_EQ(openPopup()->paragraphTexts(),
              QStringList{QStringLiteral("youtube.com, googlevideo.com")});
    EXPECT_EQ(openPopup()->primaryButton() && openPopup()->primaryButton()->isVisible(), false)
        << "no buttons";
    EXPECT_EQ(editor->rules().size(), 2) << "a tap beside the button removes nothing";
}

TEST_F(RoutingPageEnv, TheKeyboardAddsASiteRemovesARuleAndDescribesOne)
{
    splitIncluded();
    RoutingModePage *page = open();
    ASSERT_NE(page, nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    SplitRuleRow *google = siteRow(editor, QStringLiteral("Google"));
    ASSERT_NE(google, nullptr);
    // The count before the add is the reference: one more after Return on the site, the same again
    // after Delete.
    const int rules = editor->ruleList()->count();

    // The site's row is a Tab stop of two parts: the arrow goes to its add button.
    google->setFocus(Qt::TabFocusReason);
    // The right arrow moves from the row itself to its add button; Return then presses the part
    // that is current.
    QTest::keyClick(google, Qt::Key_Right);
    QTest::keyClick(google, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&]() { return editor->ruleList()->count() == rules + 1; }));
    ASSERT_EQ(ruleName(editor, 0), QStringLiteral("Google"));

    // The rules are one Tab stop: Delete removes the current one, the first when it comes in.
    SplitRuleList *list = editor->ruleList();
    EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus);
    // Focus arrives with the Tab reason, as it would from the keyboard, and the list then makes
    // its first rule current. That rule is the Google one just added.
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(list->count(), rules);
    EXPECT_NE(siteRow(editor, QStringLiteral("Google")), nullptr) << "the site is offered again";
    EXPECT_NE(ruleName(editor, 0), QStringLiteral("Google"));

    // Google is gone, so Return now acts on the rule that moved up into its place.
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&]() { return openPopup() != nullptr; }, std::chrono::seconds(5)));
    EXPECT_FALSE(openPopup()->paragraphTexts().isEmpty()) << "Return describes the current rule";
    EXPECT_EQ(list->count(), rules) << "and removes nothing";
}

// The screens a person checks, in both brands.
class RoutingScreens : public RoutingPageEnv, public ::testing::WithParamInterface<const char *> {};

// Walks through the page once per brand and saves a picture at each stage; the checks in between
// mainly make sure that the screen is ready before it is saved.
TEST_P(RoutingScreens, AreSavedForALook)
{
    const QString brand = QString::fromLatin1(GetParam());
    RoutingModePage *page = open(brand);
    ASSERT_NE(page, nullptr);
    saveRoutingScreenshot(&ui->window, QStringLiteral("routing_global_") + brand);

    QTest::mouseClick(tile(page, QStringLiteral("split_proxy_domain_included")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return openPopup() != nullptr; }, std::chrono::seconds(5)));
    // Lets pending layout and painting finish, so the picture shows the popup as a user would see
    // it.
    processEvents();
    saveRoutingScreenshot(&ui->window, QStringLiteral("routing_popup_") + brand);
    closePopup();
    processEvents();

    ASSERT_NE(page->rulesSection(), nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(siteRow(editor, QStringLiteral("YouTube")), Qt::LeftButton, {},
                      siteRow(editor, QStringLiteral("YouTube"))->buttonRect().center());
    addTyped(editor, QStringLiteral("https://www.example.com/a"));
    // Waits for the logos of the rules and of the suggested sites, so that the picture shows no
    // row still loading.
    ASSERT_TRUE(waitUntil([&]() {
        return editor->ruleLogosLoading().isEmpty() && editor->siteLogosLoading().isEmpty();
    }));
    processEvents();
    saveRoutingScreenshot(&ui->window, QStringLiteral("routing_split_rules_") + brand);

    // Ten seconds keep the error on show until its picture is taken; with a short time it could be
    // gone.
    editor->setErrorDurationForTesting(std::chrono::seconds(10));
    addTyped(editor, QStringLiteral("WWW.EXAMPLE.COM"));
    QTest::mouseClick(page->rulesSection()->header(), Qt::LeftButton);
    processEvents();
    processEvents();
    // Folding may give the page a new editor, so it is fetched again, and the duration and the
    // refused entry are repeated on it.
    editor = page->rulesSection()->editor();
    editor->setErrorDurationForTesting(std::chrono::seconds(10));
    addTyped(editor, QStringLiteral("WWW.EXAMPLE.COM"));
    processEvents();
    saveRoutingScreenshot(&ui->window, QStringLiteral("routing_folded_error_") + brand);
    EXPECT_TRUE(editor->errorShowing());
}

// The parameter is passed to open() as the app key, so it selects the brand and also ends the
// picture's file name.
INSTANTIATE_TEST_SUITE_P(Brands, RoutingScreens, ::testing::Values("corvalen", "ruvo"));

// The add row in both brands and languages: every match type's name whole in its box, the
// longest within its list, and beside the default type the field's whole hint.
class RoutingAddRow : public RoutingPageEnv,
                      public ::testing::WithParamInterface<std::pair<const char *, const char *>> {
};

TEST_P(RoutingAddRow, ShowsTheTypeAndTheHintWhole)
{
    const QString brand = QString::fromLatin1(GetParam().first);
    const QString language = QString::fromLatin1(GetParam().second);
    RoutingModePage *page = open(brand, language);
    ASSERT_NE(page, nullptr);
    // The mode is chosen with a click, so the popup comes up and has to be closed before the row
    // is measured.
    QTest::mouseClick(tile(page, QStringLiteral("split_proxy_domain_included")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return openPopup() != nullptr; }, std::chrono::seconds(5)));
    closePopup();
    ASSERT_NE(page->rulesSection(), nullptr);
    SplitRoutingEditor *editor = page->rulesSection()->editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->matchTypeBox()->currentText(),
              translate(QStringLiteral("regex_operator_contains")));
    QComboBox *box = editor->matchTypeBox();
    QLineEdit *field = editor->domainInput();
    // Asks the style how wide the text part of the combo box is, that is the box without its frame
    // and arrow. It is computed anew at each call, since the box may be laid out again after a
    // change of type.
    const auto textRoom = [box]() {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.frame = box->hasFrame();
        return box->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
            .width();
    };
    for (const QString &type : SplitRoutingEditor::matchTypes()) {
        // Adds the type to each failure message in the loop, which would otherwise not tell which
        // name was cut off.
        SCOPED_TRACE(type.toStdString());
        box->setCurrentIndex(int(SplitRoutingEditor::matchTypes().indexOf(type)));
        processEvents();
        // The text keys follow the type names: "wildcard" is shown with the text of
        // "regex_operator_wildcard".
        const QString name = translate(QStringLiteral("regex_operator_") + type);
        EXPECT_EQ(box->currentText(), name);
        EXPECT_GE(textRoom(), box->fontMetrics().horizontalAdvance(name));
        // The opened list is measured separately, as its width need not follow that of the closed
        // box.
        EXPECT_GE(box->view()->minimumWidth(), box->fontMetrics().horizontalAdvance(name));
        // The row stays inside the editor.
        EXPECT_LE(areaIn(&ui->window, field).right(), areaIn(&ui->window, editor).right());
        // One picture is enough for the loop: the type saved here is the one the file name calls
        // the longest.
        if (type == QLatin1String("wildcard"))
            saveRoutingScreenshot(&ui->window, QStringLiteral("routing_add_row_longest_") + brand +
                                                   u'_' + language);
    }
    // The hint is measured beside the default type, so the box goes back to it after the loop.
    box->setCurrentIndex(int(SplitRoutingEditor::matchTypes().indexOf(QStringLiteral("contains"))));
    processEvents();
    // A line edit keeps 2 px beside its text inside the frame.
    const QString hint = translate(QStringLiteral("split_routing_add_domain_rule_hint"));
    QStyleOptionFrame frame;
    frame.initFrom(field);
    const QRect text = field->style()
                           ->subElementRect(QStyle::SE_LineEditContents, &frame, field)
                           .marginsRemoved(field->textMargins());
    // The style gives the area inside the frame, less the field's own text margins. Two pixels on
    // either side make the 4 taken off: a hint 200 px wide needs an area of at least 204 px.
    EXPECT_GE(text.width() - 4, field->fontMetrics().horizontalAdvance(hint)) << hint.toStdString();
    EXPECT_EQ(field->placeholderText(), hint);
    EXPECT_EQ(field->toolTip(), hint);
    saveRoutingScreenshot(&ui->window,
                          QStringLiteral("routing_add_row_") + brand + u'_' + language);
}

INSTANTIATE_TEST_SUITE_P(Looks, RoutingAddRow,
                         // English only: this fixture's app root keeps the English texts, and
                         // the Chinese names and hint are the shorter ones.
                         ::testing::Values(std::pair{"corvalen", "en"}, std::pair{"ruvo", "en"}),
                         [](const auto &info) {
                             // Builds the test's name from the pair, as in "corvalen_en". The
                             // underscore is used because test names may hold only letters, digits
                             // and underscores.
                             return std::string(info.param.first) + "_" + info.param.second;
                         });

// The web-logo fetch: one answer, in time, whatever the service does.
class WebLogoFetch : public RoutingPageEnv {};

// Collects what the callback delivers. The counter shows whether the answer came exactly once, and
// position stays at -1 until one arrives.
struct LogoAnswer {
    int calls = 0;
    QString logo;
    int position = -1;
};

// The first parameter is bound with std::bind_front, and the fetch supplies the other two. The
// answer must outlive the fetch, so the tests keep it on the stack while runTask runs the fetch to
// its end.
void recordLogoAnswer(LogoAnswer *answer, const QString &logo, int position)
{
    ++answer->calls;
    answer->logo = logo;
    answer->position = position;
}

TEST_F(WebLogoFetch, AKnownSiteGivesItsLogoAndAnUnknownOneNothing)
{
    LogoAnswer known;
    // The position is only handed through: 4 goes in and the same 4 must come back, so the caller
    // can match the answer to its rule.
    ASSERT_TRUE(runTask(fetchWebLogoWithTimeout(nullptr, 4, QStringLiteral("google.com"),
                                                std::bind_front(&recordLogoAnswer, &known))));
    EXPECT_EQ(known.calls, 1);
    EXPECT_EQ(known.position, 4);
    // The logo is a string, so turning it into a pixmap shows that it holds a real picture and not
    // just some text.
    EXPECT_FALSE(siteLogoPixmap(known.logo).isNull());

    LogoAnswer unknown;
    ASSERT_TRUE(runTask(fetchWebLogoWithTimeout(nullptr, 1, QStringLiteral("nowhere.invalid"),
                                                std::bind_front(&recordLogoAnswer, &unknown))));
    // A site without a logo still gets its one answer, an empty one; a caller that waits for it is
    // not left loading.
    EXPECT_EQ(unknown.calls, 1);
    EXPECT_TRUE(unknown.logo.isEmpty());
}

// The server accepts connections at the system level but never sends a reply, so only the time
// limit can end the fetch.
TEST_F(WebLogoFetch, ASilentServiceGivesAnEmptyAnswerOnceInTime)
{
    QTcpServer silent;
    // Port 0 lets the system choose a free port, which serverPort() then reports.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    useHost(localBase(silent.serverPort()));
    LogoAnswer answer;
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(runTask(fetchWebLogoWithTimeout(nullptr, 2, QStringLiteral("google.com"),
                                                std::bind_front(&recordLogoAnswer, &answer),
                                                std::chrono::milliseconds(300))));
    // The limit set is 300 ms. The bound of 3000 ms is wide enough for a slow machine and still
    // shows that the fetch did not wait for the server.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.logo.isEmpty());
    EXPECT_EQ(answer.position, 2);
}

} // namespace routingpage_test
} // namespace corvalen::testing
