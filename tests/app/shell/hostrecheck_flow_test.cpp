// Host re-checks against API hosts on 127.0.0.1: the reload after a host was found, the
// quiet and overlapping re-checks, the retry timer and the start-up's failure handling.

#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/networkrepair.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "app/foundation/userrecord.h"
#include "app/service/discovery/hostsearch.h"
#include "app/service/hoststatus.h"
#include "tests/app/service/discovery/discovery_servers.h"
#include "tests/app/shell/hostrecheck_fixture.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigatorobserver.h"

using namespace corvalen::app;
using corvalen::testing::HostRecheckFixture;
using corvalen::testing::HttpReplyPlan;
using corvalen::testing::HttpRequestRecord;
using corvalen::testing::processEvents;
using corvalen::testing::RefusingPort;
using corvalen::testing::runTask;
using corvalen::testing::saveScreenshot;
using corvalen::testing::TestHttpServer;
using corvalen::testing::waitUntil;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The service's answers, as far as a reload needs them; every request is recorded.
struct ServicePlan {
    // The server's handler reads these fields anew for each request, so a test can change an
    // answer while the server runs, as the retry test does when it lets pings succeed.
    bool pingAnswers = true;
    bool userFails = false;
    // Holding back the ping's answer keeps a search open long enough for a test to look at a
    // re-check that is still under way.
    std::chrono::milliseconds pingDelay{0};
};

// The handler captures the shared pointer by value, so the plan lives as long as the server and
// stays the same object the test changes. Paths are matched by their beginning because a recorded
// path can carry a query.
std::unique_ptr<TestHttpServer> startService(std::shared_ptr<ServicePlan> plan)
{
    return std::make_unique<TestHttpServer>([plan](const HttpRequestRecord &request) {
        HttpReplyPlan reply;
        if (request.path.startsWith(QLatin1String("/api/v3/user/get"))) {
            if (plan->userFails) {
                reply.status = 500;
                reply.body = R"({"status":"fail","reason":"broken"})";
                return reply;
            }
            // Token, uid and name equal those storeSignedInUser() writes, so a refresh confirms
            // the stored user instead of bringing in another one.
            reply.body =
                R"({"status":"ok","data":{"status":"ok","token":{"token":"tok-1"},"user":{"uid":"42","name":"ann"}}})";
            return reply;
        }
        if (request.path.startsWith(QLatin1String("/api/v3/ping"))) {
            // Set before the answer is chosen, so the delay holds for a refused ping as well as
            // for a good one.
            reply.delay = plan->pingDelay;
            if (!plan->pingAnswers) {
                reply.status = 503;
                reply.body = R"({"status":"fail","reason":"busy"})";
                return reply;
            }
            reply.body = R"({"status":"ok","data":{"mark":"test"}})";
            return reply;
        }
        // Paths without a rule above succeed with empty data, so the configuration, node and
        // device requests need no plan of their own.
        reply.body = R"({"status":"ok","data":{}})";
        return reply;
    });
}

// The paths (without query) in the order the service received them.
QStringList pathsOf(const TestHttpServer &server)
{
    // Section 0 to 0 of a split at '?' is the part before the query: "/a/b?x=1" gives "/a/b", and
    // a path without a query stays whole. Repeated requests stay in the list, so indexOf() finds
    // the first of them.
    QStringList out;
    for (const auto &r : server.requests())
        out.append(r.path.section(u'?', 0, 0));
    return out;
}

// Counts requests, not good answers: a ping answered with 503 counts too, which the retry test
// relies on.
int pings(const TestHttpServer &server)
{
    return int(server.requestsTo(QStringLiteral("/api/v3/ping")).size());
}

class HostRecheck : public HostRecheckFixture {
protected:
    // The server comes before useHosts(), which needs its base URL, and the plan comes before the
    // server, whose handler captures it.
    void SetUp() override
    {
        m_plan = std::make_shared<ServicePlan>();
        m_service = startService(m_plan);
        setUpApp();
        useHosts({m_service->baseUrl()});
    }

    void TearDown() override
    {
        // A search still running would probe a server that is gone.
        waitUntil([]() { return !hostCheckRunning(); }, 10s);
        // The base fixture is taken down while the server still listens; only then is the server
        // freed. If the wait above runs out after 10 s, the teardown goes on all the same.
        HostRecheckFixture::TearDown();
        m_service.reset();
    }

    // Writes the same list to the setting, the hub hosts and the saved hosts, so a search that
    // draws on any of the three probes only the test's own addresses. A test may call it again to
    // replace the list.
    void useHosts(const QStringList &hosts)
    {
        Json list = Json::array();
        for (const QString &h : hosts)
            list.push_back(h.toStdString());
        corvalen::platform::Settings::instance().setForTesting("api_hosts", list);
        auto api = ApiClient::shared();
        api->hostState().hubHosts = hosts;
        api->hostState().savedHosts = hosts;
        // The 3 s limits lie far above the longest ping delay used here, 400 ms, so a delayed
        // service still counts as answering, while a search without any answer ends within a
        // test's patience.
        HostSearch::shared().setTimingsForTesting(
            {.groupLimit = 3s, .lastGroupLimit = 3s, .readyProbeLimit = 3s, .probeGrace = 1s});
    }

    // A signed-in user in the secure store, as an earlier sign-in left it.
    void storeSignedInUser()
    {
        UserRecord record;
        record.data = Json{{"status", "ok"}};
        record.token = QStringLiteral("tok-1");
        record.uid = QStringLiteral("42");
        record.name = QStringLiteral("ann");
        // Runs the write to its end, so the record is in place when the helper returns. A failed
        // ASSERT leaves only this helper; the calling test is marked as failed but runs on.
        ASSERT_TRUE(runTask(writeSecure(QStringLiteral("user"),
                                        QString::fromStdString(userToJson(record).dump()))));
    }

    // Each port object is kept in m_refusing as long as the fixture, so the address stays backed
    // by it while a search may still probe it. Each call gives a further host.
    QString refusingHost()
    {
        m_refusing.push_back(std::make_unique<RefusingPort>());
        return QStringLiteral("http://127.0.0.1:%1").arg(m_refusing.back()->port());
    }

    std::shared_ptr<ServicePlan> m_plan;
    std::unique_ptr<TestHttpServer> m_service;
    std::vector<std::unique_ptr<RefusingPort>> m_refusing;
};

TEST_F(HostRecheck, AFoundHostReloadsEverythingInOrderAndSaysSo)
{
    storeSignedInUser();
    // A host set by hand is stored first, so the check below can show that a successful re-check
    // removes the preference.
    runTask(prefs()->setString(QStringLiteral("host"), QStringLiteral("http://manual.example")));
    // The task is kept and not yet waited for: recheckHosts() raises the running flag during the
    // call itself, and the busy popup can only be seen while the search is still going.
    auto recheck = recheckHosts();
    EXPECT_TRUE(hostCheckRunning());
    EXPECT_TRUE(waitUntil([this]() { return loadingPopupShown(); }));
    EXPECT_TRUE(runTask(std::move(recheck)));
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    AlertDialogBox *box = shownAlert();
    EXPECT_EQ(box->options().title, QStringLiteral("Connected to the service"));
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("host")));
    EXPECT_TRUE(ApiClient::shared()->hostReady());
    saveScreenshot(&m_root->window, QStringLiteral("host_recheck_success"));

    // Taken once the success dialog is up, so the steps checked here were finished or at least
    // requested before the user was told.
    const QStringList paths = pathsOf(*m_service);
    const std::string seen = paths.join(u' ').toStdString();
    const auto at = [&paths](const char *p) { return paths.indexOf(QLatin1String(p)); };
    // indexOf() gives -1 for a path that was never requested. Once ping is at 0 or later, each
    // "greater than" below proves both that the request was made and that it came after the one
    // before: a missing configuration request would be -1 and fail against ping.
    const int ping = at("/api/v3/ping");
    const int config = at("/api/v3/configurations");
    const int user = at("/api/v3/user/get");
    const int accesses = at("/api/v3/user/access/get");
    ASSERT_GE(ping, 0) << seen;
    ASSERT_GT(config, ping) << seen;
    ASSERT_GT(user, config) << seen;
    ASSERT_GT(accesses, user) << seen;
    // The node list loads once the user is known; it is started, not waited for.
    EXPECT_TRUE(waitUntil(
        [this]() { return pathsOf(*m_service).contains(QStringLiteral("/api/v3/node/get")); }, 8s))
        << pathsOf(*m_service).join(u' ').toStdString();
    // The list is read again because the node request may have arrived after the first copy was
    // taken.
    const QStringList later = pathsOf(*m_service);
    EXPECT_GT(later.indexOf(QStringLiteral("/api/v3/node/get")), user);
    const auto accessRequest = m_service->requestsTo(QStringLiteral("/api/v3/user/access/get"));
    ASSERT_FALSE(accessRequest.isEmpty());
    // The token may travel in the body or in the query; either shows that the accesses were asked
    // for with the user's token.
    EXPECT_TRUE(accessRequest.first().body.contains("tok-1") ||
                accessRequest.first().path.contains(QLatin1String("tok-1")))
        << accessRequest.first().body.toStdString();
    QTest::mouseClick(box->primaryButton(), Qt::LeftButton);
}

TEST_F(HostRecheck, AnOverlappingRecheckDoesNothing)
{
    // With the first ping held for 400 ms, the second call surely falls into the running search.
    m_plan->pingDelay = 400ms;
    auto first = recheckHosts({.quiet = true});
    ASSERT_TRUE(hostCheckRunning());
    auto second = recheckHosts();
    // The second task is finished on return, with true, so a caller cannot tell from the result
    // that its re-check was skipped.
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(runTask(std::move(second)));
    // The second call was not quiet and would have put up the popup had it gone ahead; the single
    // ping at the end shows it did not search either.
    EXPECT_FALSE(loadingPopupShown());
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
    EXPECT_EQ(pings(*m_service), 1);
}

TEST_F(HostRecheck, AQuietFailureShowsNothingAndTheRetryTimerSearchesAgain)
{
    m_plan->pingAnswers = false;
    useHosts({m_service->baseUrl()});
    // The result is true although no host answered: it says that the re-check ran to its end, not
    // that it found a host. hostReady() tells that.
    EXPECT_TRUE(runTask(recheckHosts({.quiet = true})));
    EXPECT_FALSE(hostCheckRunning());
    processEvents();
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_FALSE(loadingPopupShown());
    // The count so far is the baseline; only a number above it proves that the timer has searched
    // again.
    const int first = pings(*m_service);
    ASSERT_GE(first, 1);

    // The timers become children of this object, which lets the test find them and ends them with
    // the test.
    QObject owner;
    startHostRetryTimer(&owner);
    startHostRetryTimer(&owner);
    processEvents();
    // A second start replaces the first timer.
    int running = 0;
    // Only active timers are counted, since a replaced one may remain a child for a while after it
    // was stopped.
    for (auto *timer : owner.findChildren<QTimer *>())
        running += timer->isActive() ? 1 : 0;
    EXPECT_EQ(running, 1);
    EXPECT_TRUE(waitUntil([&]() { return pings(*m_service) > first; }, 8s));
    EXPECT_EQ(shownAlert(), nullptr);

    // Once a host answers the timer ends itself.
    m_plan->pingAnswers = true;
    EXPECT_TRUE(waitUntil([]() { return ApiClient::shared()->hostReady(); }, 8s));
    // Looks for the timer by its object name and waits until it is gone from the owner, which is
    // more than being stopped.
    EXPECT_TRUE(waitUntil(
        [&]() { return owner.findChildren<QTimer *>(QStringLiteral("hostRetryTimer")).isEmpty(); },
        5s));
}

TEST_F(HostRecheck, ASearchThatMakesAHostReadyWithoutChoosingEndsTheRecheck)
{
    // Under the custom-protocol preference a web answer makes a host ready, and the search
    // waits for the last host of the list before it chooses; that one refuses.
    auto api = ApiClient::shared();
    useHosts({m_service->baseUrl(), refusingHost()});
    api->hostState().preferCustomProtocol = true;
    // Serves as the connection's context: when it is destroyed the connection ends, so the lambda
    // with its references to locals is not called after the test.
    QObject watch;
    bool becameReady = false;
    // The flag is latched with |=, so it records that the host was ready at some moment even if a
    // later change takes that back.
    QObject::connect(api.get(), &ApiClient::hostStateChanged, &watch,
                     [&]() { becameReady |= api->hostReady(); });
    EXPECT_TRUE(runTask(recheckHosts()));
    EXPECT_TRUE(becameReady);
    EXPECT_FALSE(hostCheckRunning());
    EXPECT_TRUE(waitUntil([this]() { return !loadingPopupShown(); }));
    // Gives a dialog that was only queued the chance to appear before its absence is checked.
    processEvents();
    EXPECT_EQ(shownAlert(), nullptr);
}

// At start-up, with the network there, the failure is not shown: a quiet search runs
// instead, then the device registration, whatever the search found.
struct StartUpRow {
    const char *name;
    bool hostAnswers;
};

// HostRecheck's set-up runs for both rows, so the service listens even in the row without a host;
// there it is left out of the search and only takes the device registration.
class StartUpFailure : public HostRecheck, public ::testing::WithParamInterface<StartUpRow> {};

TEST_P(StartUpFailure, WithTheNetworkThereTheRecheckIsQuietAndNothingShows)
{
    if (GetParam().hostAnswers)
        useHosts({m_service->baseUrl()});
    else
        useHosts({refusingHost(), refusingHost()});
    // The device registration goes to the current host.
    ApiClient::shared()->setCurrentHost(m_service->baseUrl());
    // Every overlay the re-check puts up, however briefly.
    struct Overlays final : corvalen::toolkit::NavigatorObserver {
        int pushed = 0;
        void didPush(corvalen::toolkit::Route *, corvalen::toolkit::Route *) override { ++pushed; }
    } overlays;
    nav()->addObserver(&overlays);
    // Locals are destroyed in reverse order, so the guard removes the observer before the observer
    // itself goes, also when an ASSERT leaves the test early.
    const auto detach = qScopeGuard([&]() { nav()->removeObserver(&overlays); });
    const std::vector<Json> failures{
        Json{{"host", "x"}, {"error", {{"message", "refused (7400)"}, {"error_code", "7400"}}}}};
    // The second argument selects the start-up handling. The repair test below passes the same
    // failure without it and gets a dialog.
    auto shown = showHostFailure(failures, true);
    EXPECT_EQ(shownAlert(), nullptr) << "nothing is shown while the network is checked";
    ASSERT_TRUE(runTask(std::move(shown), 20s));
    processEvents();
    EXPECT_EQ(overlays.pushed, 0) << "no dialog and no busy popup";
    EXPECT_EQ(m_connectivity->checks, 1);
    // The heartbeat time is set in both rows, so it marks that a search ran and not that it
    // succeeded; hostReady() below tells the two apart.
    EXPECT_TRUE(ApiClient::shared()->hostState().lastHeartbeatAt.has_value());
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
    EXPECT_EQ(ApiClient::shared()->hostReady(), GetParam().hostAnswers);
    // Exactly one registration in either row: a search that finds nothing must not prevent it, and
    // one that finds a host must not double it.
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/api/v3/device/register")).size(), 1);
}

// The row's name becomes part of the test's name, so it must be unique within the suite and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Searches, StartUpFailure,
                         ::testing::Values(StartUpRow{"HostFound", true},
                                           StartUpRow{"NoHost", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostRecheck, AFailedRecheckExplainsWhy)
{
    // The only host in the list refuses, so the search fails; as the call is not quiet, the
    // failure ends in a dialog instead of silence.
    useHosts({refusingHost()});
    EXPECT_TRUE(runTask(recheckHosts()));
    EXPECT_FALSE(hostCheckRunning());
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    AlertDialogBox *box = shownAlert();
    EXPECT_EQ(box->options().title, QStringLiteral("No connection to the service"));
    EXPECT_NE(box->closeButton(), nullptr);
    QTest::mouseClick(box->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([this]() { return shownAlert() == nullptr; }));
}

TEST_F(HostRecheck, TheRepairButtonRepairsTheNetworkThenRechecks)
{
    // Two attempts 50 ms apart keep the repair short enough for the 15 s allowed below.
    setRepairTimingsForTesting({.attempts = 2, .interval = 50ms});
    ApiClient::shared()->setCurrentHost(m_service->baseUrl());
    const std::vector<Json> failures{
        Json{{"host", "x"}, {"error", {{"message", "refused (7400)"}, {"error_code", "7400"}}}}};
    // The task is held and not waited for at once, so the test can reach the dialog and press its
    // button first.
    auto shown = showHostFailure(failures);
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    QTest::mouseClick(shownAlert()->primaryButton(), Qt::LeftButton);
    EXPECT_TRUE(runTask(std::move(shown), 15s));
    // The dialog is fetched anew on each turn and told by its title, because the failure dialog
    // may still be up when the wait begins.
    ASSERT_TRUE(waitUntil([this]() {
        auto *box = shownAlert();
        return box && box->options().title == QStringLiteral("Connected to the service");
    }));
    EXPECT_GE(pings(*m_service), 1);
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
    // These timings are not part of the fixture, so the defaults are put back here for the tests
    // that follow.
    setRepairTimingsForTesting({});
}

TEST_F(HostRecheck, WithoutAWindowNothingStarts)
{
    // Destroying the root takes the window away. The re-check must then end at once with true,
    // leave the running flag down and send no ping.
    m_root.reset();
    EXPECT_TRUE(runTask(recheckHosts()));
    EXPECT_FALSE(hostCheckRunning());
    EXPECT_EQ(pings(*m_service), 0);
}

TEST_F(HostRecheck, ThePageFramesActionsRunTheRecheck)
{
    m_plan->pingDelay = 300ms;
    // With an empty handler set, HostStatus falls back to the app's own re-check, as the ping
    // shows. The call hands back no task, so the test follows it through the running flag; the 300
    // ms delay keeps that flag up for the first check.
    HostStatus::shared().setRecheck({});
    HostStatus::shared().recheckHosts(false);
    EXPECT_TRUE(hostCheckRunning());
    EXPECT_TRUE(waitUntil([this]() { return pings(*m_service) == 1; }));
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
}

TEST_F(HostRecheck, AUserWhoHasNotAgreedSeesThePrivacyDialogEvenAfterAQuietRecheck)
{
    runTask(prefs()->remove(QStringLiteral("privacyPolicyAgreed")));
    EXPECT_TRUE(runTask(recheckHosts({.quiet = true})));
    ASSERT_TRUE(waitUntil([this]() { return topDialog<ConfirmDialog>() != nullptr; }));
    // The task has ended, yet the flag stays up until the dialog is answered, so a further
    // re-check would do nothing while the user is deciding.
    EXPECT_TRUE(hostCheckRunning());
    auto *dialog = topDialog<ConfirmDialog>();
    saveScreenshot(&m_root->window, QStringLiteral("host_recheck_privacy"));
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
    EXPECT_TRUE(isPrivacyPolicyAgreed());
}

TEST_F(HostRecheck, AFailedUserRefreshAfterTheHostChangeSignsOutLocally)
{
    storeSignedInUser();
    m_plan->userFails = true;
    // Read through the navigator's context, so this is the model the pages see. It is checked
    // beside currentUser() because both must lose the user.
    auto *users = corvalen::toolkit::readModel<UserModel>(navigatorKey().currentContext());
    ASSERT_NE(users, nullptr);
    EXPECT_TRUE(runTask(recheckHosts({.quiet = true})));
    ASSERT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
    processEvents();
    EXPECT_FALSE(isSignedIn(*users));
    EXPECT_FALSE(currentUser().has_value());
    const QStringList paths = pathsOf(*m_service);
    EXPECT_TRUE(paths.contains(QStringLiteral("/api/v3/user/get")))
        << paths.join(u' ').toStdString();
    // Locally only: the service is not asked to delete the token, and no accesses load.
    EXPECT_FALSE(paths.contains(QStringLiteral("/api/v3/user/token/delete")));
    EXPECT_FALSE(paths.contains(QStringLiteral("/api/v3/user/access/get")));
    EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(HostRecheck, AFailedSearchLeavesTheUserAlone)
{
    storeSignedInUser();
    useHosts({refusingHost()});
    EXPECT_TRUE(runTask(recheckHosts({.quiet = true})));
    // The user is refreshed only in the reload after a found host. No such request means the
    // reload never began, so a lost connection cannot sign anyone out.
    EXPECT_FALSE(pathsOf(*m_service).contains(QStringLiteral("/api/v3/user/get")));
}

class BrainReset : public HostRecheck {
protected:
    // Replaces HostRecheck's set-up instead of extending it, because the app key has to be given
    // to setUpApp(). Starting as "ruvo" makes the return to "corvalen" a visible change. The
    // teardown is inherited.
    void SetUp() override
    {
        m_plan = std::make_shared<ServicePlan>();
        m_service = startService(m_plan);
        setUpApp(QStringLiteral("ruvo"));
        useHosts({m_service->baseUrl()});
    }
};

TEST_F(BrainReset, ReturnsToTheProductsKeyStopsTheTunnelAndGoesHome)
{
    setHelperModeForTesting(true);
    auto vpn = corvalen::toolkit::ServiceLocator::instance().get<VpnService>();
    // Puts the tunnel up in the service's state first; without it the checks for a stopped tunnel
    // would prove nothing.
    runTask(vpn->refreshVpnStatus({.expected = true}));
    ASSERT_TRUE(vpn->isTunnelUp());
    runTask(prefs()->setString(QStringLiteral("app"), QStringLiteral("ruvo")));
    runTask(prefs()->setBool(QStringLiteral("hideRouteModeTip"), true));
    runTask(prefs()->setBool(QStringLiteral("hideDNSModeTip"), true));
    const auto storeBefore = corvalen::toolkit::ServiceLocator::instance().get<SecureKeyStore>();
    const auto about = namedLocation(QStringLiteral("about"));
    ASSERT_TRUE(about);
    // Moves away from the home page, and the check after it makes sure of that, so ending at home
    // must come from the reset.
    m_root->router().go(*about);
    processEvents();
    ASSERT_NE(m_root->router().location(), *namedLocation(QStringLiteral("home")));

    EXPECT_TRUE(runTask(recheckHosts({.brainReset = true})));
    ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
    EXPECT_EQ(shownAlert()->options().title, QStringLiteral("Reset complete"));
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));

    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    EXPECT_FALSE(brandTheme()->isSecondBrand());
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("app")));
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("hideRouteModeTip")));
    EXPECT_FALSE(prefs()->containsKey(QStringLiteral("hideDNSModeTip")));
    const auto storeAfter = corvalen::toolkit::ServiceLocator::instance().get<SecureKeyStore>();
    // Compares the objects themselves: the reset has to register another store, not carry on with
    // the one made for the other app key.
    EXPECT_NE(storeAfter, storeBefore);
    EXPECT_EQ(storeAfter->options().account, QStringLiteral("corvalen_app_config_service"));
    // Looks for the "off" call as well as the state, so the tunnel was really told to stop and not
    // merely marked as down.
    EXPECT_TRUE(m_vpn->methods().contains(QStringLiteral("off")))
        << m_vpn->methods().join(u' ').toStdString();
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_EQ(m_root->router().location(), *namedLocation(QStringLiteral("home")));
    EXPECT_TRUE(pathsOf(*m_service).contains(QStringLiteral("/api/v3/configurations")));
    // Takes back the override set at the start, so later tests see the mode as it is without one.
    setHelperModeForTesting(std::nullopt);
}

// An empty dialogTitle means that no dialog may appear, and not that its title is left unchecked.
struct ReloadFailureCase {
    const char *name;
    bool brainReset;
    std::optional<QString> dialogTitle;
};

class ReloadFailure : public HostRecheck,
                      public ::testing::WithParamInterface<ReloadFailureCase> {};

TEST_P(ReloadFailure, EndsTheRecheckAndTellsOnlyWhenItMatters)
{
    // The secure store hangs, so restoring the user runs out of time after the host was found.
    hostRecheckTimings().reloadLimit = 300ms;
    m_install->secure->holdOperations = true;
    EXPECT_TRUE(runTask(recheckHosts({.brainReset = GetParam().brainReset})));
    EXPECT_TRUE(waitUntil([]() { return !hostCheckRunning(); }));
    // The host stays ready: the search had succeeded, and a reload that runs out of time does not
    // undo it.
    EXPECT_TRUE(ApiClient::shared()->hostReady());
    EXPECT_TRUE(waitUntil([this]() { return !loadingPopupShown(); }));
    processEvents();
    if (GetParam().dialogTitle) {
        ASSERT_TRUE(waitUntil([this]() { return shownAlert() != nullptr; }));
        EXPECT_EQ(shownAlert()->options().title, *GetParam().dialogTitle);
        EXPECT_EQ(shownAlert()->options().titleColor, QColor::fromRgba(0xFFF44336));
        saveScreenshot(&m_root->window,
                       QStringLiteral("host_recheck_%1").arg(QLatin1String(GetParam().name)));
    } else {
        EXPECT_EQ(shownAlert(), nullptr);
    }
    // The accesses are loaded after the user, so a reload stuck at restoring the user must not
    // have asked for them.
    EXPECT_FALSE(pathsOf(*m_service).contains(QStringLiteral("/api/v3/user/access/get")));
    // New operations must pass again before the held ones are let go. The loop then releases these
    // one by one until none is left, so no task stays suspended in the store.
    m_install->secure->holdOperations = false;
    while (m_install->secure->releaseOldest()) {
    }
}

// Neither row asks for a quiet re-check, so the silence of the second is the app's own choice:
// with a host ready, a failed reload is not reported, while a failed reset is.
INSTANTIATE_TEST_SUITE_P(
    Actions, ReloadFailure,
    ::testing::Values(ReloadFailureCase{"brainResetFailed", true, QStringLiteral("Reset failed")},
                      ReloadFailureCase{"hostGetWithAHostReady", false, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// expectedPings of 0 also selects the short end of the test, where nothing more than the missing
// search is checked.
struct ScheduleCase {
    const char *name;
    bool manualIsCurrent;
    std::optional<QString> period;
    bool recentSearch;
    int expectedPings;
};

class ScheduledHostCheck : public HostRecheck,
                           public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ScheduledHostCheck, KeepsTheAdministratorsHostAndHonoursThePeriod)
{
    const auto &c = GetParam();
    // This server is the only host the search knows, while m_service is the current one, so the
    // current host at the end shows whether the found host took over.
    auto other = startService(std::make_shared<ServicePlan>());
    auto api = ApiClient::shared();
    useHosts({other->baseUrl()});
    api->setCurrentHost(m_service->baseUrl());
    if (c.manualIsCurrent)
        runTask(prefs()->setString(QStringLiteral("host"), m_service->baseUrl()));
    Json config = Json::object();
    if (c.period)
        config["domain_check_period"] = c.period->toStdString();
    RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
    // A missing period counts as 2 minutes, so a search made just now is not due again. The other
    // rows set 1 minute and a last search 3600 s ago, which is 60 minutes and long overdue.
    if (c.recentSearch)
        api->hostState().lastHeartbeatAt = QDateTime::currentDateTime();
    else
        api->hostState().lastHeartbeatAt = QDateTime::currentDateTime().addSecs(-3600);

    scheduleHostCheck();
    if (c.expectedPings == 0) {
        processEvents();
        EXPECT_EQ(pings(*other), 0);
        return;
    }
    ASSERT_TRUE(waitUntil([&]() { return pings(*other) >= c.expectedPings && api->hostReady(); }));
    // The manual host stays current even though the search ran and the other server was pinged;
    // without the preference the found host replaces it.
    EXPECT_EQ(api->currentHost(), c.manualIsCurrent ? m_service->baseUrl() : other->baseUrl());
    // The search's hub report must end before its server goes.
    const QString report = QStringLiteral("/api/v3/hub/report");
    // The report may go to either server, so either will do. The wait's result is not checked, as
    // it is here only to keep the local server alive long enough.
    waitUntil(
        [&]() {
            return !other->requestsTo(report).isEmpty() || !m_service->requestsTo(report).isEmpty();
        },
        5s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduledHostCheck,
    ::testing::Values(ScheduleCase{"manualHostStays", true, QStringLiteral("1"), false, 1},
                      ScheduleCase{"otherwiseTheFoundHostWins", false, QStringLiteral("1"), false,
                                   1},
                      ScheduleCase{"notBeforeThePeriod", false, std::nullopt, true, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct PeriodCase {
    const char *name;
    std::optional<QString> value;
    int minutes;
};

// Builds on the base fixture directly, since reading the period needs no service and no host list.
class HostCheckPeriod : public HostRecheckFixture,
                        public ::testing::WithParamInterface<PeriodCase> {
protected:
    void SetUp() override { setUpApp(); }
};

TEST_P(HostCheckPeriod, ComesFromTheConfiguration)
{
    Json config = Json::object();
    if (GetParam().value)
        config["domain_check_period"] = GetParam().value->toStdString();
    RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
    // Without the key, and for "soon" or "-3", the period is 2 minutes; "5" is taken as it stands.
    // The value arrives as text, so both unreadable and negative input have to end at the default.
    EXPECT_EQ(hostCheckPeriod().count(), GetParam().minutes);
}

INSTANTIATE_TEST_SUITE_P(Values, HostCheckPeriod,
                         ::testing::Values(PeriodCase{"missing", std::nullopt, 2},
                                           PeriodCase{"five", QStringLiteral("5"), 5},
                                           PeriodCase{"unreadable", QStringLiteral("soon"), 2},
                                           PeriodCase{"negative", QStringLiteral("-3"), 2}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
