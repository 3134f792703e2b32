// The connect flow on the real home page against the demo service and a scripted tunnel:
// the status text table, the debounce of two quick taps, the checks that cancel a connect,
// a refused start, a failed internet check that disconnects, and what a tap does for
// someone who may not connect.
#include <QElapsedTimer>
#include <QSignalSpy>

#include "app/connection/connectflow.h"
#include "app/connection/connecttoggle.h"
#include "app/connection/state/internetcheck.h"
#include "app/connection/state/nodemodel.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/topsites.h"
#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/shell/configuredmenus.h"
#include "app/shell/homepage.h"
#include "app/shell/routes.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/account/accountfixture.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/scopedconnection.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using namespace std::chrono_literals;
namespace demo = corvalen::demo;

namespace connecttoggle_test {

// Taps the toggle of a real home page and follows the whole connect flow: account and node checks,
// user refresh, tunnel start, internet check, and the content shown afterwards. Each flow test
// stores a user or none, opens the app, chooses a node where the case needs one, then taps and
// compares host calls, logged events, dialogs and status keys. The order matters, because the node
// and user models exist only once the app is open. Timings and check settings are shared by the
// whole process, so the fixture shortens some and puts the defaults back. The status and debounce
// tables need no page.
const QString kOn = QStringLiteral("on");

class ConnectFlowTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        connectFlowTimings().verdictPoll = 10ms;
        // The list of content calls outlives a test, so calls left by an earlier one would upset
        // the checks made on it here.
        clearActionContentCallsForTesting();
    }

    void TearDown() override
    {
        // Assigning empty braces restores the default values. Without this, short timings or a
        // disconnecting check set by one test would carry over into the next.
        connectFlowTimings() = {};
        internetCheckConfig() = {};
        internetCheckTimings() = {};
        AccountFixture::TearDown();
    }

    // The app with `token`'s demo user stored (none: nobody), on its home page.
    HomePage *openHome(const char *token, const QString &appKey = QStringLiteral("corvalen"))
    {
        // The user is stored before the app opens, so the app finds it when it starts.
        if (token)
            storeDemoUser(token);
        openApp(appKey);
        // Null when the page on top is not the home page. Tests assert on the result first, since
        // toggle() and tap() use m_home without checking it.
        m_home = qobject_cast<HomePage *>(ui->topPage());
        return m_home;
    }

    ConnectToggle *toggle() const { return m_home->toggle(); }
    NodeModel *nodes() const { return ui->root->models()->lookup<NodeModel>(); }
    UserModel *users() const { return ui->root->models()->lookup<UserModel>(); }

    void chooseNode()
    {
        NodeRecord node;
        node.id = QStringLiteral("regular-jp-1");
        node.name = QStringLiteral("Tokyo 1");
        node.type = QStringLiteral("regular");
        node.region = QStringLiteral("jp");
        node.host = QStringLiteral("jp-4.nodes.corvalen.example");
        node.ip = QStringLiteral("203.0.113.14");
        node.port = QStringLiteral("443");
        nodes()->setNodeSelection(
            NodeSelection{QStringLiteral("regular"), QStringLiteral("jp"), node});
    }

    // Looks through the whole stack of the root navigator, not just its top, so a second dialog
    // lying under the first is found too.
    QList<AlertDialogBox *> dialogs() const
    {
        QList<AlertDialogBox *> out;
        for (auto *route : ui->root->rootNavigator()->routes())
            if (auto *box = qobject_cast<AlertDialogBox *>(route->page()))
                out.append(box);
        return out;
    }

    QList<AlertDialogBox *> failedDialogs() const
    {
        QList<AlertDialogBox *> out;
        // The title is looked up through the same translation the dialog uses, so the match does
        // not depend on the wording of a language or brand.
        for (AlertDialogBox *box : dialogs())
            if (box->options().title == translate(QStringLiteral("connection_failed_title")))
                out.append(box);
        return out;
    }

    // The connection events in order, each with its "type" when it has one.
    QStringList connectionEvents() const
    {
        QStringList out;
        for (const auto &e : m_analytics->events) {
            if (!e.name.startsWith(QLatin1String("connection_")))
                continue;
            const QString type = e.parameters.value(QStringLiteral("type")).toString();
            // For example, a "connection_click" event whose type is "on" becomes
            // "connection_click:on", while "connection_on" without a type stays as it is. One list
            // comparison then checks names, types and order together.
            out.append(type.isEmpty() ? e.name : e.name + QLatin1Char(':') + type);
        }
        return out;
    }

    // A failed assertion here returns from this helper and not from the calling test, which runs
    // on with the failure recorded. The long limit leaves room for the requests a connect makes.
    void tap() { ASSERT_TRUE(runTask(toggle()->onConnectTap(m_home), 20s)); }

    HomePage *m_home = nullptr;
};

struct StatusRow {
    const char *name;
    bool up;
    bool toggling;
    bool helper;
    bool disconnectOnFailure;
    int internetState;
    const char *key;
};

// Built on the connection services alone, because the text depends on the service and the toggling
// flag and not on a page.
class StatusTextTest : public ConnectionEnv, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(StatusTextTest, NamesTheState)
{
    const StatusRow &row = GetParam();
    if (row.up)
        bringUp();
    setHelperModeForTesting(row.helper);
    vpn->setDisconnectOnCheckFailure(row.disconnectOnFailure);
    vpn->setInternetState(row.internetState);
    EXPECT_EQ(connectionStatusText(*vpn, row.toggling), QString::fromLatin1(row.key));
}

// The pairs to compare are "Up" with "UpAwaitingTheCheck", where the pending check turns
// "connected" into "connecting", and "UpWhileToggling" with "HelperUpWhileToggling", where helper
// mode makes the toggling flag lose its effect. "UpCheckFailedStillShows" fixes that a failed
// check alone does not change the text; taking the tunnel down is a separate step.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusTextTest,
    ::testing::Values(StatusRow{"Down", false, false, false, false, 0, "disconnected"},
                      StatusRow{"DownWhileToggling", false, true, false, false, 0, "disconnecting"},
                      StatusRow{"Up", true, false, false, false, 0, "connected"},
                      StatusRow{"UpAwaitingTheCheck", true, false, false, true, 0, "connecting"},
                      StatusRow{"UpCheckFailedStillShows", true, false, false, true, -1,
                                "connected"},
                      StatusRow{"UpVerified", true, false, false, true, 1, "connected"},
                      StatusRow{"UpWhileToggling", true, true, false, false, 1, "connecting"},
                      StatusRow{"HelperUpWhileToggling", true, true, true, false, 0, "connected"},
                      StatusRow{"HelperAwaitingTheCheck", true, true, true, true, 0, "connecting"}),
    [](const auto &info) { return std::string(info.param.name); });

struct DebounceRow {
    const char *name;
    qint64 sinceToggle; // ms from the last toggle's end to the tap
    bool taken;
};

class ConnectDebounce : public ConnectionEnv, public ::testing::WithParamInterface<DebounceRow> {};

// "A tap within 100 ms is ignored": only more than 100 ms after the last toggle counts.
TEST_P(ConnectDebounce, ATapWithinAHundredMillisecondsIsIgnored)
{
    const DebounceRow &row = GetParam();
    ConnectToggle toggle(*vpn);
    toggle.stampToggleTime();
    // The moment of the tap is computed from the stamped time and passed in, so the edge is tested
    // to the millisecond without sleeping.
    EXPECT_EQ(toggle.debounceOver(toggle.lastToggleTime().addMSecs(row.sinceToggle)), row.taken);
}

// The comparison is strict: 99 and 100 ms are still ignored and 101 ms is the first gap taken.
INSTANTIATE_TEST_SUITE_P(Gaps, ConnectDebounce,
                         ::testing::Values(DebounceRow{"AtOnce", 0, false},
                                           DebounceRow{"Fifty", 50, false},
                                           DebounceRow{"JustWithin", 99, false},
                                           DebounceRow{"AHundredExactly", 100, false},
                                           DebounceRow{"AMillisecondLater", 101, true},
                                           DebounceRow{"Later", 1000, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConnectFlowTest, TwoTapsFiftyMillisecondsApartConnectOnceAndADisconnectFollows)
{
    ASSERT_NE(openHome(demo::kDemoUserToken), nullptr);
    chooseNode();
    host->statusReadsToUp = 3;
    QStringList keys;
    // The lambda writes to a local list while the toggle lives on with the page. The scoped
    // connection is declared after the list, so it is cut before the list is destroyed.
    const corvalen::testing::ScopedConnection watch(QObject::connect(
        toggle(), &ConnectToggle::changed, toggle(), [&] { keys.append(toggle()->statusKey()); }));
    // The page has only just made its toggle, so the first tap must wait until that toggle's own
    // debounce has passed.
    ASSERT_TRUE(waitUntil([&] { return toggle()->debounceOver(); }));
    // Opening the page may already have asked for the user, so the refresh made by the tap is
    // recognised by the count growing.
    const qsizetype userRequestsBefore =
        accounts().requestsTo(QStringLiteral("/api/v3/user/get")).size();

    QElapsedTimer apart;
    apart.start();
    auto first = toggle()->onConnectTap(m_home);
    EXPECT_TRUE(toggle()->toggling()) << "the flag is set at once";
    ASSERT_TRUE(waitUntil([&] { return apart.elapsed() >= 50; }));
    // At 50 ms the first toggle is either still running or ended less than the 100 ms debounce
    // ago. The second tap is ignored in both cases, so the test does not depend on how fast the
    // connect is.
    ASSERT_TRUE(runTask(toggle()->onConnectTap(m_home)));
    ASSERT_TRUE(runTask(std::move(first), 20s));
    // Within the debounce of that toggle's end a tap does nothing.
    ASSERT_TRUE(runTask(toggle()->onConnectTap(m_home)));
    EXPECT_TRUE(vpn->isTunnelUp());

    EXPECT_EQ(host->count(kOn), 1);
    EXPECT_TRUE(vpn->isTunnelUp());
    // Three taps, one click event: an ignored tap is not even logged as a click.
    EXPECT_EQ(connectionEvents(), (QStringList{QStringLiteral("connection_click:on"),
                                               QStringLiteral("connection_on")}));
    EXPECT_EQ(keys, (QStringList{QStringLiteral("connecting"), QStringLiteral("connected")}));
    const QStringList methods = host->tunnelMethods();
    ASSERT_FALSE(methods.isEmpty());
    // Here the start must come last, after the token, node and routing are set. The order among
    // those three is left open.
    EXPECT_EQ(methods.last(), kOn);
    for (const char *step : {"set_token", "set_hive", "set_force_routing"})
        EXPECT_TRUE(methods.contains(QLatin1String(step))) << step;
    EXPECT_EQ(host->last(QStringLiteral("set_hive"))->arguments.value(QStringLiteral("hive")),
              QStringLiteral("jp-4.nodes.corvalen.example"));
    // The user refresh before the start tells the service the account is in use, and where.
    const auto userRequests = accounts().requestsTo(QStringLiteral("/api/v3/user/get"));
    ASSERT_GT(userRequests.size(), userRequestsBefore);
    EXPECT_TRUE(userRequests.last().value(QStringLiteral("used")).toBool());
    // The node is reported as its name and its type joined by a bar, taken from the node chosen
    // above.
    EXPECT_EQ(userRequests.last().value(QStringLiteral("node")).toString(),
              QStringLiteral("Tokyo 1|regular"));
    EXPECT_EQ(actionContentCalls(), QStringList{QStringLiteral("connect")})
        << "once, after the toggle";

    // After it, a tap disconnects.
    ASSERT_TRUE(waitUntil([&] { return toggle()->debounceOver(); }));
    host->calls.clear();
    tap();
    EXPECT_EQ(host->tunnelMethods(), QStringList{QStringLiteral("off")});
    // The first two keys and the first two events belong to the connect, so the comparisons from
    // here on skip them.
    EXPECT_EQ(keys.mid(2),
              (QStringList{QStringLiteral("disconnecting"), QStringLiteral("disconnected")}));
    EXPECT_EQ(connectionEvents().mid(2), (QStringList{QStringLiteral("connection_click:off"),
                                                      QStringLiteral("connection_off")}));
}

// One check that stops a connect: the user stored, whether a node is chosen, the type logged with
// the cancel event, and the translation key of the dialog's title.
struct CancelRow {
    const char *name;
    const char *token;
    bool nodeChosen;
    const char *cancelType;
    const char *titleKey;
};

class CancelledConnect : public ConnectFlowTest, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(CancelledConnect, StartsNothingAndShowsItsDialog)
{
    const CancelRow &row = GetParam();
    ASSERT_NE(openHome(row.token), nullptr);
    if (row.nodeChosen)
        chooseNode();
    toggle()->setDebounce(0ms);
    // The dialog is recognised as one route more than before the tap, since it may be pushed after
    // the tap's task has ended.
    const qsizetype routesBefore = ui->root->rootNavigator()->routes().size();
    tap();
    EXPECT_EQ(host->count(kOn), 0);
    EXPECT_FALSE(vpn->isTunnelUp());
    // The click is logged before the checks run, so a cancelled connect leaves a click followed by
    // its cancel.
    EXPECT_EQ(connectionEvents(),
              (QStringList{QStringLiteral("connection_click:on"),
                           QStringLiteral("connection_cancel:") + QLatin1String(row.cancelType)}));
    ASSERT_TRUE(
        waitUntil([&] { return ui->root->rootNavigator()->routes().size() > routesBefore; }));
    auto *dialog =
        qobject_cast<AlertDialogBox *>(ui->root->rootNavigator()->currentRoute()->page());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->options().title, translate(QLatin1String(row.titleKey)));
    EXPECT_EQ(toggle()->statusKey(), QStringLiteral("disconnected"));
    EXPECT_FALSE(toggle()->toggling());
    // No connect happened, so there is no connect ad to follow it.
    processEvents();
    EXPECT_FALSE(actionContentCalls().contains(QStringLiteral("connect")));
}

// Each row breaks one condition only. The expired user has a node chosen, and the user without a
// node is the one who connects in the other tests, so the dialog can be put down to a single
// check.
INSTANTIATE_TEST_SUITE_P(Rows, CancelledConnect,
                         ::testing::Values(CancelRow{"NoTimeLeft", demo::kDemoExpiredToken, true,
                                                     "plan expired", "plan_expired_title"},
                                           CancelRow{"NoNode", demo::kDemoUserToken, false,
                                                     "invalid node", "no_location_title"}),
                         [](const auto &info) { return std::string(info.param.name); });

class RefusedStart : public ConnectFlowTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(RefusedStart, ShowsTheHostsErrorCode)
{
    ASSERT_NE(openHome(demo::kDemoUserToken, QString::fromLatin1(GetParam())), nullptr);
    chooseNode();
    toggle()->setDebounce(0ms);
    // Any answer other than null or "0" is a refusal to the scripted host, and the tunnel stays
    // down however often its status is read.
    host->onReply = QStringLiteral("1");
    tap();
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_EQ(toggle()->statusKey(), QStringLiteral("disconnected"));
    // The event for a successful start must be missing, although the tap itself was taken.
    EXPECT_FALSE(connectionEvents().contains(QStringLiteral("connection_on")));
    ASSERT_TRUE(waitUntil([&] { return failedDialogs().size() == 1; }));
    EXPECT_TRUE(failedDialogs()[0]->options().message.contains(QStringLiteral("Error code: 1)")))
        << failedDialogs()[0]->options().message.toStdString();
    processEvents();
    saveScreenshot(&ui->window,
                   QStringLiteral("connection_failed_") + QString::fromLatin1(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Brands, RefusedStart, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(ConnectFlowTest, DeadCheckAddressesWithDisconnectStopTheTunnelAndShowOneFailure)
{
    ASSERT_NE(openHome(demo::kDemoUserToken), nullptr);
    chooseNode();
    toggle()->setDebounce(0ms);
    // The check normally spaces its probes and allows a grace period. Both are cut to 10 ms so
    // that the failed verdict arrives well inside the limit of the tap.
    internetCheckTimings().probeSpacing = 10ms;
    internetCheckTimings().bestGrace = 10ms;
    internetCheckTimings().requestLimit = 2s;
    // Both addresses point at a local port expected to refuse connections, so each probe fails
    // quickly and without leaving the machine.
    const Json status = {{"domains", {"http://127.0.0.1:1/check", "http://127.0.0.1:1/other"}},
                         {"status", "on"},
                         {"on_fail_action", "disconnect"}};
    // The check's settings travel as a JSON string inside the JSON config, hence the dump(). They
    // have to be in place before applyInternetTestConfig() reads them and passes the disconnect
    // choice to the service.
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"internet_test_status", status.dump()}}}}, QStringLiteral("en"));
    applyInternetTestConfig();
    ASSERT_TRUE(vpn->disconnectOnCheckFailure());

    tap();
    EXPECT_FALSE(vpn->isTunnelUp());
    // The start itself succeeded and was logged as on; the failed check then took the tunnel down
    // with a single "off". That sets this case apart from a refused start, where no tunnel comes
    // up.
    EXPECT_EQ(host->count(QStringLiteral("off")), 1);
    EXPECT_TRUE(connectionEvents().contains(QStringLiteral("connection_on")));
    ASSERT_TRUE(waitUntil([&] { return !failedDialogs().isEmpty(); }));
    // Waiting for the first dialog is not enough, as a second could still be queued. Events are
    // run once more before counting.
    processEvents();
    ASSERT_EQ(failedDialogs().size(), 1)
        << "the page's own drop handling stays quiet during a toggle";
    // The host accepted the start, so there is no error code to show.
    EXPECT_TRUE(failedDialogs()[0]->options().message.contains(QStringLiteral("N/A")));
    EXPECT_EQ(toggle()->statusKey(), QStringLiteral("disconnected"));
}

// Someone who may not connect. Without a record nobody is signed in, and the hours and the flow
// are not used.
struct BarredRow {
    const char *name;
    bool record;
    int hoursLeft;
    double flow;
    const char *dialog;
};

class BarredTap : public ConnectFlowTest, public ::testing::WithParamInterface<BarredRow> {};

// The demo has guest mode on: a visitor, or a guest whose time ran out, is offered the
// trial; a guest whose data ran out is asked for an account.
TEST_P(BarredTap, AsksForAnAccountInsteadOfConnecting)
{
    const BarredRow &row = GetParam();
    ASSERT_NE(openHome(nullptr), nullptr);
    chooseNode();
    toggle()->setDebounce(0ms);
    if (row.record) {
        UserRecord guest =
            userRecord(QStringLiteral("30001"), QString(), QStringLiteral("guest-token"));
        // Negative hours put the end in the past: -1 gives 3600 seconds ago, and 24 gives a day
        // ahead.
        guest.endTime = QDateTime::currentDateTime().addSecs(row.hoursLeft * 3600);
        guest.flow = row.flow;
        users()->setUser(guest);
    }
    // The task is kept instead of run to its end, because it stays open until the dialog it shows
    // is closed. Running it here would wait for an answer nobody gives.
    auto tapping = toggle()->onConnectTap(m_home);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Dialogs are told apart by object name, which tells the trial offer from the account
            // request whatever their texts say.
            for (AlertDialogBox *box : dialogs())
                if (box->objectName() == QLatin1String(row.dialog))
                    return true;
            return false;
        },
        10s));
    EXPECT_EQ(host->count(kOn), 0);
    // Unlike a cancelled connect, a barred tap logs no click either: it is turned away before the
    // flow that writes the connection events.
    EXPECT_TRUE(connectionEvents().isEmpty());
    // Closing the dialog lets the waiting tap finish, so no task is left running when the fixture
    // is torn down.
    ui->root->rootNavigator()->pop();
    ASSERT_TRUE(runTask(std::move(tapping)));
}

// The guest whose time ran out still has plenty of data, and the one without data has a day left,
// so each row shows which of the two limits leads to which dialog.
INSTANTIATE_TEST_SUITE_P(
    Rows, BarredTap,
    ::testing::Values(BarredRow{"Nobody", false, 0, 0, "guest_trial_dialog"},
                      BarredRow{"GuestTimeUsedUp", true, -1, 1e9, "guest_trial_dialog"},
                      BarredRow{"GuestDataUsedUp", true, 24, 0, "account_required_dialog"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConnectFlowTest, AGuestWithTimeAndDataConnectsWithoutAUserRefresh)
{
    ASSERT_NE(openHome(nullptr), nullptr);
    chooseNode();
    toggle()->setDebounce(0ms);
    UserRecord guest =
        userRecord(QStringLiteral("30001"), QString(), QStringLiteral("guest-token"));
    guest.endTime = QDateTime::currentDateTime().addDays(1);
    guest.flow = 1e9;
    users()->setUser(guest);
    // Counted after the page is open and the guest is set, so requests made by those steps are not
    // blamed on the tap.
    const qsizetype userRequests = accounts().requestsTo(QStringLiteral("/api/v3/user/get")).size();
    tap();
    EXPECT_EQ(host->count(kOn), 1);
    EXPECT_TRUE(vpn->isTunnelUp());
    // The guest's own token reaches the tunnel even though no refresh fetched the user first.
    EXPECT_EQ(host->last(QStringLiteral("set_token"))->arguments.value(QStringLiteral("token")),
              QStringLiteral("guest-token"));
    EXPECT_EQ(accounts().requestsTo(QStringLiteral("/api/v3/user/get")).size(), userRequests);
}

struct TopSitesRow {
    const char *name;
    // Empty means nothing is stored, which tests the default; that differs from a stored false.
    std::optional<bool> showSitesOnConnect;
    bool opens;
};

class TopSitesAfterConnect : public ConnectFlowTest,
                             public ::testing::WithParamInterface<TopSitesRow> {};

// The second brand's bottom bar carries the top sites, so a connection opens them unless
// the user said not to.
TEST_P(TopSitesAfterConnect, OpenTheirPopupUnlessSwitchedOff)
{
    const TopSitesRow &row = GetParam();
    // The setting is written before the app opens. A write that does not finish in time counts as
    // false, so it fails here and not later as a puzzling popup.
    if (row.showSitesOnConnect) {
        ASSERT_TRUE(
            runTask(m_store->setBool(QStringLiteral("showSitesOnConnect"), *row.showSitesOnConnect))
                .value_or(false));
    }
    ASSERT_NE(openHome(demo::kDemoUserToken, QStringLiteral("ruvo")), nullptr);
    // The popup depends on the brand's bar carrying the item. Checking that first keeps the
    // "StoredOff" row from passing merely because the item is missing.
    ASSERT_TRUE(findTopSitesMenuItem(bottomNavSections()).has_value());
    chooseNode();
    toggle()->setDebounce(0ms);
    tap();
    ASSERT_TRUE(vpn->isConnected());
    processEvents();
    // A page of its own over home, filling the home page's navigator; no dialog.
    bool shown = false;
    // The home page has a navigator of its own inside the root one. The sites page belongs there,
    // so both stacks are searched.
    corvalen::toolkit::Navigator *homeNavigator = corvalen::toolkit::Navigator::of(ui->topPage());
    ASSERT_NE(homeNavigator, nullptr);
    for (auto *route : homeNavigator->routes())
        if (auto *sites = qobject_cast<TopSitesPage *>(route->page())) {
            // If no such page is found this stays false, which is what the switched-off row
            // expects; the checks on the route then do not run.
            shown = sites->openedOnConnect();
            EXPECT_EQ(route->kind(), corvalen::toolkit::RouteKind::Page);
            EXPECT_EQ(sites->geometry(), homeNavigator->rect());
            EXPECT_TRUE(route->isCurrent());
        }
    for (auto *route : ui->root->rootNavigator()->routes())
        EXPECT_EQ(qobject_cast<TopSitesPage *>(route->page()), nullptr)
            << "never a dialog of the root";
    EXPECT_EQ(shown, row.opens);
    // The event has to agree with the page: logged once when it opens and not at all when it is
    // switched off.
    EXPECT_EQ(eventsNamed(QStringLiteral("topSites")).size(), row.opens ? 1u : 0u);
    if (row.opens) {
        processEvents();
        saveScreenshot(&ui->window, QStringLiteral("top_sites_after_connect_") +
                                        QLatin1String(row.name) + QStringLiteral("_ruvo"));
    }
}

// Nothing stored and a stored true both open the page, so only an explicit false keeps it closed.
INSTANTIATE_TEST_SUITE_P(Rows, TopSitesAfterConnect,
                         ::testing::Values(TopSitesRow{"NothingStored", std::nullopt, true},
                                           TopSitesRow{"StoredOn", true, true},
                                           TopSitesRow{"StoredOff", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace connecttoggle_test
