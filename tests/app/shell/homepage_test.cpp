/*
 * Checks what the home page shows and does as the VPN service, the signed-in user and the
 * configuration change. The tests build a HomeEnv, which puts the real service over a fake host,
 * and then push a tunnel or internet state through it: the host's flag changes, a status read
 * picks it up and notifies, and the page updates its label, ring, warning and timer. Table suites
 * run one row per test. Hooks, translations and configured menus are shared by the process, so
 * tests that install hooks do so before the page is built and clear them after it is gone.
 */
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/connectbutton.h"
#include "app/connection/connectflow.h"
#include "app/connection/connecttoggle.h"
#include "app/connection/nodeselector.h"
#include "app/connection/state/nodemodel.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/connectring.h"
#include "app/shell/homehooks.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/pagetour.h"
#include "tests/app/shell/homefixture.h"
#include "tests/support/userrecords.h"

namespace {

using namespace corvalen::app;
using namespace corvalen::testing;

// The fields up to disconnectOnFailure are the input; those from statusKey on are what must come
// out. `warning` is compared only in rows that are not toggling.
struct StateCase {
    const char *label;
    bool tunnelUp;
    // Negative is a failed internet check, 0 one without a verdict, and 1 a passed one.
    int internetState;
    bool toggling;
    bool global;
    bool secondBrand;
    bool disconnectOnFailure;
    // A translation key, not the text on screen.
    QString statusKey;
    // Alpha is the top byte, so it has to be read with fromRgba; 0xFF0EBA6C is fully opaque.
    QRgb stateColor;
    qreal opacity;
    qreal glowBlur;
    int dashes;
    bool spinning;
    bool reverse;
    bool warning;
};

class HomeStates : public ::testing::TestWithParam<StateCase> {};

// Works in two halves. First the status key and the look are computed directly from the service's
// state, then the page built on the same service is compared with the same row.
TEST_P(HomeStates, DecideStatusLookAndWarning)
{
    const StateCase &c = GetParam();
    HomeEnv env(c.secondBrand ? QStringLiteral("ruvo") : QStringLiteral("corvalen"));
    // The scope and the failure action are set before the tunnel moves, so the first status
    // notification already finds them.
    env.vpn->setGlobalMode(c.global);
    env.vpn->setDisconnectOnCheckFailure(c.disconnectOnFailure);
    env.setTunnel(c.tunnelUp);
    // This repeats the status read with the host's current flag, so the tunnel stays where the
    // step above put it.
    env.setInternetState(c.internetState);

    EXPECT_EQ(env.vpn->routingScope(),
              c.global ? QStringLiteral("global") : QStringLiteral("split"));
    // The row's toggling flag goes only into this call. The page's own toggle stays idle, so its
    // key would differ in those rows.
    const QString key = connectionStatusText(*env.vpn, c.toggling);
    EXPECT_EQ(key, c.statusKey);
    const ConnectLook look = connectLookFor(key, c.tunnelUp, c.global, c.secondBrand);
    EXPECT_EQ(look.stateColor, QColor::fromRgba(c.stateColor));
    EXPECT_DOUBLE_EQ(look.opacity, c.opacity);
    EXPECT_DOUBLE_EQ(look.glowBlur, c.glowBlur);
    // Without blur the glow is transparent; with blur it takes the state colour.
    EXPECT_EQ(look.glowColor,
              c.glowBlur > 0 ? QColor::fromRgba(c.stateColor) : QColor(Qt::transparent));
    EXPECT_EQ(look.dashCount, c.dashes);
    EXPECT_EQ(look.spinning, c.spinning);
    EXPECT_EQ(look.reverse, c.reverse);
    if (c.toggling)
        return; // a toggle in flight is the connect flow's; the page shows the rest

    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->statusKey(), c.statusKey);
    // The expected text is worked out from the same list of candidate keys the status has, so a
    // row need not spell out translations.
    EXPECT_EQ(
        home->statusLabel()->text(),
        translateFirst(statusTextKeys(key, env.vpn->routingModeKey(), env.vpn->routingScope())));
    EXPECT_FALSE(home->statusLabel()->text().isEmpty());
    EXPECT_EQ(home->ring()->isAnimating(), c.spinning);
    EXPECT_EQ(home->connectButton()->glowBlur(), c.glowBlur);
    EXPECT_EQ(home->internetWarning()->isVisible(), c.warning);
    // Held against the service's isConnected(), not the row's tunnelUp: a tunnel can be up while
    // the status still reads "connecting".
    EXPECT_EQ(home->refreshTimerActive(), env.vpn->isConnected());
}

// Toggling with the tunnel down reads "disconnecting" and with it up "connecting". At rest an up
// tunnel is "connected", except when a failed check would disconnect and the verdict is still 0:
// then it stays "connecting". Only "connected" has the glow of 20 and 30 dashes, the two
// in-between states spin with 12, and only "disconnecting" runs in reverse. The colour depends on
// brand and scope alone, not on the status. A failed check warns unless it is set to disconnect.
INSTANTIATE_TEST_SUITE_P(
    Table, HomeStates,
    ::testing::Values(
        StateCase{"downIdle", false, 0, false, false, false, false, QStringLiteral("disconnected"),
                  0xFF0EBA6C, 0.5, 0, 12, false, false, false},
        StateCase{"downTogglingTurnsBack", false, 0, true, false, false, false,
                  QStringLiteral("disconnecting"), 0xFF0EBA6C, 0.5, 0, 12, true, true, false},
        StateCase{"upWhileToggling", true, 0, true, false, false, false,
                  QStringLiteral("connecting"), 0xFF0EBA6C, 1.0, 0, 12, true, false, false},
        StateCase{"upGlobalProduct", true, 0, false, true, false, false,
                  QStringLiteral("connected"), 0xFFF76525, 1.0, 20, 30, false, false, false},
        StateCase{"failedCheckWarnsSecondBrand", true, -1, false, false, true, false,
                  QStringLiteral("connected"), 0xFFEB363A, 1.0, 20, 30, false, false, true},
        StateCase{"failedCheckThatDisconnectsHidesWarning", true, -1, false, true, true, true,
                  QStringLiteral("connected"), 0xFFF8B500, 1.0, 20, 30, false, false, false},
        StateCase{"unverifiedWhileCheckDecides", true, 0, false, false, false, true,
                  QStringLiteral("connecting"), 0xFF0EBA6C, 1.0, 0, 12, true, false, false},
        StateCase{"verifiedTogglingSecondBrandGlobal", true, 1, true, true, true, false,
                  QStringLiteral("connecting"), 0xFFF8B500, 1.0, 0, 12, true, false, false}),
    [](const ::testing::TestParamInfo<StateCase> &i) { return std::string(i.param.label); });

// Varies only the status key and the tunnel flag; brand and scope stay fixed.
struct LookCase {
    const char *label;
    const char *statusKey;
    bool tunneled;
    qreal opacity; // 1 when connected, or connecting with the tunnel up; else 0.5
    bool spinning;
};

class ConnectLooks : public ::testing::TestWithParam<LookCase> {};

// Calls connectLookFor directly with split scope and the first brand, so no page or service is
// involved.
TEST_P(ConnectLooks, TheStateOpacityWaitsForTheTunnel)
{
    const LookCase &c = GetParam();
    const ConnectLook look =
        connectLookFor(QString::fromLatin1(c.statusKey), c.tunneled, false, false);
    EXPECT_DOUBLE_EQ(look.opacity, c.opacity);
    EXPECT_EQ(look.spinning, c.spinning);
}

// Spinning follows the key alone, but the opacity needs both inputs: "connecting" goes from 0.5 to
// 1.0 once the tunnel is up, "connected" is 1.0 even without it, and the two other keys stay at
// 0.5 although it is up.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectLooks,
    ::testing::Values(LookCase{"connectingWhileTheTunnelIsDown", "connecting", false, 0.5, true},
                      LookCase{"connectingWithTheTunnelUp", "connecting", true, 1.0, true},
                      LookCase{"connectedEvenBeforeTheFlag", "connected", false, 1.0, false},
                      LookCase{"disconnectingWithTheTunnelUp", "disconnecting", true, 0.5, true},
                      LookCase{"disconnectedWithTheTunnelUp", "disconnected", true, 0.5, false}),
    [](const ::testing::TestParamInfo<LookCase> &i) { return std::string(i.param.label); });

// Says which of the two more specific translations exist for the row.
struct ChainCase {
    const char *label;
    bool modeKey;
    bool scopeKey;
    // Left empty when the text of the plain "connected" key is expected.
    QString expected;
};

class StatusTextChain : public ::testing::TestWithParam<ChainCase> {};

// The label tries the key with the routing mode, then the one with the scope, then the plain one.
// Each row removes a more specific translation and so moves the choice one step along.
TEST_P(StatusTextChain, TakesTheFirstTranslatedKey)
{
    const ChainCase &c = GetParam();
    HomeEnv env;
    env.vpn->setGlobalMode(true);
    // The unused first entry lets each further pair be appended with a leading comma. With both
    // flags the object holds "unused", "connected_global_net_ext" and "connected_global".
    QByteArray texts = "{\"unused\": \"x\"";
    if (c.modeKey)
        texts += ", \"connected_" + env.vpn->routingModeKey().toUtf8() + "\": \"Mode\"";
    if (c.scopeKey)
        texts += ", \"connected_global\": \"Scope\"";
    texts += "}";
    // Merged before the tunnel comes up, so the texts are there when the page picks its label.
    TranslationStore::shared().mergeAssetTranslations(QStringLiteral("en"), texts);
    env.setTunnel(true);
    ASSERT_NE(env.home(), nullptr);
    EXPECT_EQ(env.vpn->routingModeKey(), QStringLiteral("global_net_ext"));
    // The plain key is the asset file's own.
    EXPECT_EQ(env.home()->statusLabel()->text(),
              c.expected.isEmpty() ? translate(QStringLiteral("connected")) : c.expected);
    EXPECT_FALSE(env.home()->statusLabel()->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusTextChain,
    ::testing::Values(ChainCase{"modeKeyFirst", true, true, QStringLiteral("Mode")},
                      ChainCase{"thenScope", false, true, QStringLiteral("Scope")},
                      ChainCase{"thenPlain", false, false, QString()}),
    [](const ::testing::TestParamInfo<ChainCase> &i) { return std::string(i.param.label); });

// Switches the routing scope under a running tunnel. The page has to follow in colour, glow and
// image, while the host must not be told to turn the tunnel off.
TEST(HomePage, ScopeChangeRecoloursAndSwapsTheImageWithoutAReconnect)
{
    HomeEnv env;
    env.vpn->setGlobalMode(false);
    env.setTunnel(true);
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->look().stateColor, QColor::fromRgba(0xFF0EBA6C));
    // The image may arrive later than the state, so its name is polled for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(home->connectionImage().endsWith(QStringLiteral("/connection.png")),
                             5000);
    // Marks the end of the calls made so far; only those after it are searched for "off".
    const int callsBefore = int(env.host.calls.size());
    env.vpn->setGlobalMode(true);
    processEvents();
    processEvents();
    EXPECT_TRUE(home->globalScope());
    EXPECT_EQ(home->look().stateColor, QColor::fromRgba(0xFFF76525));
    EXPECT_EQ(home->connectButton()->glowColor(), QColor::fromRgba(0xFFF76525));
    QTRY_VERIFY_WITH_TIMEOUT(
        home->connectionImage().endsWith(QStringLiteral("/connection_global.png")), 5000);
    EXPECT_FALSE(env.host.calls.mid(callsBefore).contains(QStringLiteral("off")));
    EXPECT_TRUE(env.vpn->isTunnelUp());
}

// Follows the tray counters through a series of changes: up makes 1, a passed check with the
// tunnel unchanged makes 2, down makes 3, and a second "down" leaves 3. The refresh timer goes on
// and off with the connection.
TEST(HomePage, EveryTunnelChangeRefreshesTheTrayAndTheConnectedTimerFollows)
{
    int icon = 0;
    int menu = 0;
    // The hooks hold references to the two local counters, so they must be cleared before this
    // function returns.
    setTrayHooks([&icon]() { ++icon; }, [&menu]() { ++menu; });
    {
        // The inner block ends the page's life while the hooks are still installed and the
        // counters still exist.
        HomeEnv env;
        ASSERT_NE(env.home(), nullptr);
        EXPECT_FALSE(env.home()->refreshTimerActive());
        env.setTunnel(true);
        // Exactly 1 also shows that building the page did not refresh the tray by itself.
        EXPECT_EQ(icon, 1);
        EXPECT_EQ(menu, 1);
        EXPECT_TRUE(env.home()->refreshTimerActive());
        env.setInternetState(1);
        EXPECT_EQ(icon, 2);
        env.setTunnel(false);
        EXPECT_EQ(icon, 3);
        EXPECT_EQ(menu, 3);
        EXPECT_FALSE(env.home()->refreshTimerActive());
        // A notification that changes nothing the page copies leaves the tray alone.
        env.setTunnel(false);
        EXPECT_EQ(icon, 3);
    }
    setTrayHooks({}, {});
}

// The hook is installed before the page exists because the page calls it after its first frame. A
// later status change must not run the checks again.
TEST(HomePage, StartupChecksRunOnceAfterTheFirstFrameAndTheTourIsAsked)
{
    // The list of tour calls outlives a test, so an entry from an earlier page could satisfy the
    // check below.
    clearPageTourCallsForTesting();
    int runs = 0;
    const QWidget *seen = nullptr;
    // Captures local variables by reference, hence the reset at the end, after the environment is
    // gone.
    setHomeStartupChecks([&](const QWidget *page) {
        ++runs;
        seen = page;
    });
    {
        HomeEnv env;
        processEvents();
        ASSERT_NE(env.home(), nullptr);
        EXPECT_EQ(runs, 1);
        // The checks receive the page itself, not a parent or the window.
        EXPECT_EQ(seen, env.home());
        EXPECT_TRUE(pageTourCalls().contains(QStringLiteral("home")));
        env.setTunnel(true);
        EXPECT_EQ(runs, 1);
    }
    setHomeStartupChecks({});
}

// Goes through three users on one page: nobody, a record named "guest" without a status, and a
// named user with status "ok". The button stays for the first two with a different icon each, and
// hides for the third.
TEST(HomePage, AccountButtonShowsWhileNobodyIsSignedIn)
{
    HomeEnv env;
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->accountButton()->isVisible());
    // Kept across the user changes, as the page alters the icon of this same button and does not
    // replace it.
    QWidget *button = home->accountButton();
    EXPECT_EQ(button->property("iconCodePoint").toUInt(), 0xE496u);
    auto *users = env.ui->root->models()->lookup<UserModel>();
    users->setUser(userRecord(QStringLiteral("7"), QStringLiteral("guest"), QStringLiteral("t")));
    processEvents();
    processEvents();
    EXPECT_TRUE(home->accountButton()->isVisible());
    EXPECT_EQ(button->property("iconCodePoint").toUInt(), 0xE491u);
    users->setUser(userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("t"),
                              {{"status", "ok"}}));
    processEvents();
    processEvents();
    EXPECT_FALSE(home->accountButton()->isVisible());
    EXPECT_NE(home->menuButton(), nullptr);
}

// Changes the language twice under a live page and expects the tooltip to be translated again each
// time.
TEST(HomePage, TheMenuButtonsTooltipFollowsTheLanguage)
{
    HomeEnv env;
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    ASSERT_NE(home->menuButton(), nullptr);
    TranslationStore &texts = TranslationStore::shared();
    // The translation store is shared, so the language found here is put back at the end.
    const QString before = texts.currentLanguage();
    // The texts are loaded before the switch, so the page finds them when the language change
    // reaches it.
    texts.loadAssetTranslations(QStringLiteral("en"));
    texts.setLanguage(QStringLiteral("en"));
    processEvents();
    processEvents();
    EXPECT_EQ(home->menuButton()->toolTip(), QStringLiteral("Menu"));
    texts.loadAssetTranslations(QStringLiteral("zh_hans"));
    texts.setLanguage(QStringLiteral("zh_hans"));
    processEvents();
    processEvents();
    // Copied before the language is restored, because the tooltip would follow that change as
    // well.
    const QString chinese = home->menuButton()->toolTip();
    texts.setLanguage(before);
    EXPECT_EQ(chinese, QStringLiteral("菜单"));
}

// The missing menu button is a null pointer, not a hidden widget, so code shared by the brands has
// to test for it.
TEST(HomePage, SecondBrandHasNoMenuButtonAndItsOwnHeader)
{
    HomeEnv env(QStringLiteral("ruvo"));
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->menuButton(), nullptr);
    EXPECT_EQ(home->header()->objectName(), QStringLiteral("start_page_sections"));
    EXPECT_EQ(home->connectButton()->buttonSize(), 140);
}

// Covers the way from the remote configuration to a click: two configured entries become two
// buttons in the same order, and pressing the second one changes the route.
TEST(HomePage, ConfiguredActionButtonsOpenTheirRoutes)
{
    HomeEnv env;
    nlohmann::ordered_json config;
    // The menu list is itself a JSON text inside the configuration. Its two entries write the icon
    // differently, one as a hexadecimal string and one as a number, and the colour is optional.
    config["config"]["home_appbar_action_menus"] =
        R"([{"icon": "0xe593", "color": "0xFFFBC02D", "route": "share"}, {"icon": 58332, "route": "faq"}])";
    RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    // The menus are read from the configuration set just above, so the order matters.
    ASSERT_TRUE(runTask(loadConfiguredMenusForTesting()));
    // The first home page was built before the menus were loaded. Leaving it and coming back gives
    // a page that has them, which is why home() is asked for only afterwards.
    env.ui->router().go(QStringLiteral("/setting"));
    env.ui->router().go(QStringLiteral("/"));
    processEvents();
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    ASSERT_EQ(home->actionButtons().size(), 2);
    EXPECT_EQ(home->actionButtons()[0]->property("route").toString(), QStringLiteral("share"));
    QTest::mouseClick(home->actionButtons()[1], Qt::LeftButton);
    processEvents();
    EXPECT_EQ(env.ui->router().location(), QStringLiteral("/faq"));
    // The loaded menus outlive this environment and would put buttons on the pages of later tests.
    configuredMenus().resetForTesting();
}

// The plan and the admin role belong to the user, selectionType to the chosen node; `cleared` says
// whether the choice is dropped.
struct SelectionCase {
    const char *label;
    QString planType;
    bool admin;
    QString selectionType;
    bool cleared;
};

class HomeSelection : public ::testing::TestWithParam<SelectionCase> {};

// Sets up the user and the selection while another route is open, so that the home page meets both
// together on its return and decides then.
TEST_P(HomeSelection, IsClearedWhenThePlanDoesNotCoverIt)
{
    const SelectionCase &c = GetParam();
    HomeEnv env;
    // A selection is cleared only once an API host has answered.
    auto api = std::make_shared<ApiClient>();
    api->hostState().hostReady = true;
    // Registered after HomeEnv is built, because its constructor resets the locator and would drop
    // an earlier registration.
    corvalen::toolkit::ServiceLocator::instance().registerSingleton<ApiClient>(api);
    env.ui->router().go(QStringLiteral("/setting"));
    processEvents();
    auto *users = env.ui->root->models()->lookup<UserModel>();
    auto *nodes = env.ui->root->models()->lookup<NodeModel>();
    UserRecord user = userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("t"),
                                 {{"status", "ok"}});
    // The record's own type is replaced by the row's plan before the user is published to the
    // model.
    user.type = c.planType;
    if (c.admin)
        user.roles.insert(QStringLiteral("admin"));
    users->setUser(user);
    NodeRecord node;
    node.name = QStringLiteral("Tokyo 1");
    node.type = c.selectionType;
    // The type is given to the selection and to its node alike, so both agree on the tier.
    nodes->setNodeSelection(NodeSelection{c.selectionType, QStringLiteral("jp"), node});
    env.ui->router().go(QStringLiteral("/"));
    processEvents();
    processEvents();
    processEvents();
    ASSERT_NE(env.home(), nullptr);
    EXPECT_EQ(!nodes->nodeSelection().has_value(), c.cleared);
}

// A plan covers its own tier and those below, in the order free, regular, vip. A regular plan thus
// keeps "regular" and loses "vip". The admin role lifts the rule: a free user who has it keeps
// "vip".
INSTANTIATE_TEST_SUITE_P(
    Table, HomeSelection,
    ::testing::Values(
        SelectionCase{"freeLosesVip", QStringLiteral("free"), false, QStringLiteral("vip"), true},
        SelectionCase{"freeLosesRegular", QStringLiteral("free"), false, QStringLiteral("regular"),
                      true},
        SelectionCase{"regularPlanLosesVip", QStringLiteral("regular"), false,
                      QStringLiteral("vip"), true},
        SelectionCase{"regularPlanKeepsRegular", QStringLiteral("regular"), false,
                      QStringLiteral("regular"), false},
        SelectionCase{"vipKeepsVip", QStringLiteral("vip"), false, QStringLiteral("vip"), false},
        SelectionCase{"freeKeepsFree", QStringLiteral("free"), false, QStringLiteral("free"),
                      false},
        SelectionCase{"adminKeepsVip", QStringLiteral("free"), true, QStringLiteral("vip"), false}),
    [](const ::testing::TestParamInfo<SelectionCase> &i) { return std::string(i.param.label); });

} // namespace

namespace {

class HomeScreens : public ::testing::TestWithParam<const char *> {};

// Checks that the main parts lie wholly inside the window for each brand, then takes a picture in
// both states.
TEST_P(HomeScreens, DisconnectedAndConnectedFitTheWindow)
{
    const QString appKey = QString::fromLatin1(GetParam());
    HomeEnv env(appKey);
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    // The picture needs the background image, which may not be there right after the page is
    // built.
    QTRY_VERIFY_WITH_TIMEOUT(!home->connectionImage().isEmpty(), 5000);
    processEvents();
    const QRect window = env.ui->window.rect();
    // The first three are cast to QWidget so that the list has a single element type.
    for (QWidget *w : {static_cast<QWidget *>(home->connectButton()),
                       static_cast<QWidget *>(home->statusLabel()),
                       static_cast<QWidget *>(home->nodeSelector()), home->header()}) {
        // The widgets sit at different depths, so each is mapped to window coordinates before the
        // comparison.
        const QRect r(w->mapTo(&env.ui->window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window.contains(r)) << w->objectName().toStdString();
    }
    EXPECT_EQ(home->statusLabel()->text(), translate(QStringLiteral("disconnected")));
    saveScreenshot(&env.ui->window, QStringLiteral("home_disconnected_") + appKey);
    auto *nodes = env.ui->root->models()->lookup<NodeModel>();
    NodeRecord node;
    node.name = QStringLiteral("Tokyo 1");
    nodes->setNodeSelection(NodeSelection{QStringLiteral("regular"), QStringLiteral("jp"), node});
    nodes->notifyListeners();
    env.setTunnel(true);
    EXPECT_EQ(home->nodeSelector()->tierText(), translate(QStringLiteral("node_vip")));
    EXPECT_EQ(home->statusLabel()->text(), translate(QStringLiteral("connected")));
    // The painted blur may lag behind the target value, so the screenshot waits until it has
    // reached 20.
    QTRY_COMPARE_WITH_TIMEOUT(home->connectButton()->paintedGlowBlur(), 20.0, 5000);
    saveScreenshot(&env.ui->window, QStringLiteral("home_connected_") + appKey);
}

INSTANTIATE_TEST_SUITE_P(Brands, HomeScreens, ::testing::Values("corvalen", "ruvo"));

} // namespace

namespace {

// Looks at all root routes, not just the top one, so that a second dialog on the stack is counted.
// Alert dialogs share one class, so the translated title tells this one apart.
int failedDialogs(const HomeEnv &env)
{
    int count = 0;
    for (auto *route : env.ui->root->rootNavigator()->routes())
        if (auto *box = qobject_cast<AlertDialogBox *>(route->page()))
            if (box->options().title == translate(QStringLiteral("connection_failed_title")))
                ++count;
    return count;
}

// With the disconnect action a failed check shows neither warning nor dialog while the tunnel is
// up. The dialog comes when the tunnel then drops, and repeated "down" notices or a changed check
// state must not add another.
TEST(HomeFailureAction, DisconnectHidesTheWarningAndADropShowsTheFailedDialogOnce)
{
    HomeEnv env;
    env.vpn->setDisconnectOnCheckFailure(true);
    env.setTunnel(true);
    env.setInternetState(-1);
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(home->internetWarning()->isVisible());
    EXPECT_EQ(failedDialogs(env), 0);
    env.setTunnel(false);
    EXPECT_EQ(failedDialogs(env), 1);
    // Later notifications while down show nothing more.
    env.setTunnel(false);
    env.setInternetState(0);
    EXPECT_EQ(failedDialogs(env), 1);
}

// Holds the two conditions the failed dialog depends on; a row here meets one at most.
struct DropCase {
    const char *label;
    bool disconnectOnFailure;
    int internetState;
};

class HomeDrops : public ::testing::TestWithParam<DropCase> {};

// The counterpart of the test above: a drop stays silent unless the check had failed and the
// action was to disconnect.
TEST_P(HomeDrops, ShowNoFailedDialog)
{
    const DropCase &c = GetParam();
    HomeEnv env;
    env.vpn->setDisconnectOnCheckFailure(c.disconnectOnFailure);
    env.setTunnel(true);
    env.setInternetState(c.internetState);
    ASSERT_NE(env.home(), nullptr);
    // The warning needs a failed check and the action that does not disconnect. The first row,
    // false and -1, shows it; the second, true and 1, does not.
    EXPECT_EQ(env.home()->internetWarning()->isVisible(),
              !c.disconnectOnFailure && c.internetState < 0);
    env.setTunnel(false);
    EXPECT_EQ(failedDialogs(env), 0);
    // A warning that was visible has to go with the tunnel, as it does in the first row.
    EXPECT_FALSE(env.home()->internetWarning()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Table, HomeDrops,
                         ::testing::Values(DropCase{"warnActionAfterFailedCheck", false, -1},
                                           DropCase{"disconnectActionAfterVerifiedCheck", true, 1}),
                         [](const ::testing::TestParamInfo<DropCase> &i) {
                             return std::string(i.param.label);
                         });

} // namespace

namespace {

// One state of the panel for one brand. `name` goes into the screenshot's file name and, with
// appKey, into the test's name.
struct PanelRow {
    const char *name;
    const char *appKey;
    bool up;
    bool toggling;
    int internetState;
    const char *statusKey;
    bool warning;
};

class HomePanel : public ::testing::TestWithParam<PanelRow> {};

// Each state of the connect panel as the user sees it, with a screenshot per brand.
TEST_P(HomePanel, ShowsTheStatusTextAndTheWarningOfItsState)
{
    const PanelRow &row = GetParam();
    HomeEnv env(QString::fromLatin1(row.appKey));
    HomePage *home = env.home();
    ASSERT_NE(home, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!home->connectionImage().isEmpty(), 5000);
    // Rows with the tunnel down and no verdict skip both steps and show the page just as it was
    // built.
    if (row.up)
        env.setTunnel(true);
    if (row.internetState != 0)
        env.setInternetState(row.internetState);
    // Sets the toggle's flag and key directly, without a click, so the page can be held in the
    // middle of a change while the host receives no "on" or "off".
    if (row.toggling) {
        home->toggle()->setToggling(true);
        home->toggle()->setStatusKey(QLatin1String(row.statusKey));
    }
    processEvents();
    processEvents();
    EXPECT_EQ(home->statusKey(), QLatin1String(row.statusKey));
    EXPECT_EQ(home->statusLabel()->text(), translate(QLatin1String(row.statusKey)));
    EXPECT_EQ(home->internetWarning()->isVisible(), row.warning);
    // The ring spins exactly in the toggling rows, since "connected" and "disconnected" are states
    // at rest.
    EXPECT_EQ(home->look().spinning, row.toggling);
    saveScreenshot(
        &env.ui->window,
        QStringLiteral("home_panel_%1_%2").arg(QLatin1String(row.name), QLatin1String(row.appKey)));
    // Ends the made-up toggle before the environment is torn down.
    home->toggle()->setToggling(false);
}

// The same five states for both brands. "connecting" has the tunnel down here, unlike in the
// HomeStates table, because the row sets the status key itself.
INSTANTIATE_TEST_SUITE_P(
    States, HomePanel,
    ::testing::Values(PanelRow{"disconnected", "corvalen", false, false, 0, "disconnected", false},
                      PanelRow{"connecting", "corvalen", false, true, 0, "connecting", false},
                      PanelRow{"connected", "corvalen", true, false, 1, "connected", false},
                      PanelRow{"disconnecting", "corvalen", true, true, 1, "disconnecting", false},
                      PanelRow{"unverified", "corvalen", true, false, -1, "connected", true},
                      PanelRow{"disconnected", "ruvo", false, false, 0, "disconnected", false},
                      PanelRow{"connecting", "ruvo", false, true, 0, "connecting", false},
                      PanelRow{"connected", "ruvo", true, false, 1, "connected", false},
                      PanelRow{"disconnecting", "ruvo", true, true, 1, "disconnecting", false},
                      PanelRow{"unverified", "ruvo", true, false, -1, "connected", true}),
    [](const ::testing::TestParamInfo<PanelRow> &i) {
        // State names repeat across the brands and test names must be unique within a suite, so
        // the app key is added, as in "connected_ruvo".
        return std::string(i.param.name) + "_" + i.param.appKey;
    });

} // namespace
