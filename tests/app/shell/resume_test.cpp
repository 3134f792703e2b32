// What a return to the front does on the home page.
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/content/state/actioncontentseams.h"
#include "app/content/state/configrefresh.h"
#include "app/shell/applifecycle.h"
#include "app/shell/homehooks.h"
#include "app/shell/homenotice.h"
#include "app/ui/gotoroute.h"
#include "platform/appframework/fakeapplifecycle.h"
#include "tests/app/service/api_env.h"
#include "tests/app/shell/homefixture.h"
#include "tests/support/userrecords.h"

namespace resume_test {

using namespace corvalen::app;
using namespace corvalen::testing;
using corvalen::platform::AppLifecycleState;

// Stands in for the home page's startup checks, so that they add nothing to what a test counts.
void resumeTestNoChecks(const QWidget *) {}

// The host search that finds a host at once (and reloads nothing).
QCoro::Task<void> resumeTestHostFound()
{
    corvalen::toolkit::ServiceLocator::instance().get<ApiClient>()->hostState().hostReady = true;
    co_return;
}

// Builds the app root on a local server, a fake tunnel host and a fake lifecycle, so that a test
// can return the app to the front and read what that did. Requests to the two routes and tunnel
// calls go into the one list m_host.calls, which lets a test count them and compare their order.
class Resume : public ApiEnv {
protected:
    void SetUp() override
    {
        ApiEnv::SetUp();
        setHelperModeForTesting(false);
        // The replacements are put in place before the root is built below, as the home page comes
        // up with it.
        setHomeStartupChecks(&resumeTestNoChecks);
        resetHomeNoticeForTesting();
        clearActionContentCallsForTesting();
        resumeTimings() =
            ResumeTimings{std::chrono::milliseconds(300), std::chrono::milliseconds(10)};
        setResumeHostSearchForTesting(&resumeTestHostFound);
        for (const char *path : {"/api/v3/user/get", "/api/v3/configurations"}) {
            // Keeps what follows the third slash: "/api/v3/user/get" becomes "user/get" and
            // "/api/v3/configurations" becomes "configurations".
            const QString name = QString::fromLatin1(path).section(QLatin1Char('/'), 3);
            m_server.route(QString::fromLatin1(path), [this, name](const QHttpServerRequest &) {
                m_host.calls << name;
                // Built for each request, so a test may change m_planOver or m_serverConfig after
                // SetUp and the next answer follows.
                Json data = userData();
                if (name == QLatin1String("configurations"))
                    data = Json{{"status", "ok"}, {"config", m_serverConfig}};
                return QHttpServerResponse("application/json",
                                           QByteArray::fromStdString(Json{{"data", data}}.dump()));
            });
        }
        // Port 0 lets the system pick a free one, so runs side by side do not clash; the port
        // returned is 0 when listening failed.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
        ASSERT_NE(m_port, 0);
        useHost(localBase(m_port));
        m_vpn = std::make_shared<VpnService>(&m_messenger);
        m_vpn->setPreferencesForTesting(m_store);
        registerVpnService(m_vpn);
        m_ui = std::make_unique<AppRootFixture>();
        processEvents();
        ASSERT_NE(home(), nullptr);
    }
    void TearDown() override
    {
        // The root goes first, while the tunnel service, the server and the replaced hooks are
        // still in place for its page; the globals are put back afterwards so that they do not
        // reach the next test.
        m_ui.reset();
        m_vpn.reset();
        setResumeHostSearchForTesting(nullptr);
        resumeTimings() = ResumeTimings{};
        setHomeStartupChecks({});
        resetHomeNoticeForTesting();
        clearActionContentCallsForTesting();
        setHelperModeForTesting(std::nullopt);
        ApiEnv::TearDown();
    }

    // Null when another page is on top, so handler() may be called only while the home page is
    // there.
    HomePage *home() const { return qobject_cast<HomePage *>(m_ui->topPage()); }
    HomeResume *handler() const { return home()->resumeHandler(); }
    UserModel *users() const { return m_ui->root->models()->lookup<UserModel>(); }

    Json userData() const
    {
        Json data{{"status", "ok"}, {"uid", "u1"}, {"name", "Ann"}, {"token", "tok"}};
        if (m_planOver)
            data["end"] =
                QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate).toStdString();
        return data;
    }

    void signIn(bool planOver)
    {
        // The server's answer has to agree with the local record: a refresh during the resume
        // would otherwise bring back a different end of the plan.
        m_planOver = planOver;
        UserRecord user = userRecord(QStringLiteral("u1"), QStringLiteral("Ann"),
                                     QStringLiteral("tok"), Json{{"status", "ok"}});
        user.endTime = QDateTime::currentDateTime().addDays(planOver ? -1 : 30);
        user.flow = 5e9; // data left: only the time decides
        users()->setUser(user);
        processEvents();
    }

    void setTunnel(bool up)
    {
        m_host.up = up;
        VpnService::StatusOptions o;
        o.notify = true;
        runTask(m_vpn->refreshVpnStatus(o));
        processEvents();
        // Drops what the status refresh itself recorded, so counts start from zero here; calls
        // recorded earlier in the test are lost too.
        m_host.calls.clear();
    }

    // One return to the front, waited for until its steps have run.
    // The home page's handler is held: what the resume shows (the notice) can cover the page.
    void resumeOnce()
    {
        const QPointer<HomeResume> resume = handler();
        // Read before the return, as the steps may begin inside leaveAndReturn(). The wait is for
        // growth over this number and also ends if the handler goes. A failed assertion here
        // leaves only this helper, not the calling test.
        const int before = resume->resumesDone();
        m_lifecycle.leaveAndReturn();
        ASSERT_TRUE(waitUntil([&]() { return !resume || resume->resumesDone() > before; }));
        ASSERT_TRUE(resume) << "the home page went during the resume";
        processEvents();
    }

    int count(const char *call) const { return m_host.calls.count(QString::fromLatin1(call)); }

    corvalen::platform::FakeAppLifecycle m_lifecycle{AppLifecycleState::Resumed};
    corvalen::toolkit::LocalBinaryMessenger m_messenger;
    // Declared after m_messenger, to which it is bound when constructed.
    FakeTunnelHost m_host{m_messenger};
    std::shared_ptr<VpnService> m_vpn;
    std::unique_ptr<AppRootFixture> m_ui;
    QHttpServer m_server;
    quint16 m_port = 0;
    bool m_planOver = false;
    Json m_serverConfig = Json::object();
};

TEST_F(Resume, OnlyTheResumedStateActs)
{
    for (AppLifecycleState state : {AppLifecycleState::Inactive, AppLifecycleState::Hidden,
                                    AppLifecycleState::Paused, AppLifecycleState::Detached})
        m_lifecycle.moveTo(state);
    processEvents();
    EXPECT_EQ(handler()->resumes(), 0);
    m_lifecycle.moveTo(AppLifecycleState::Resumed);
    m_lifecycle.noteReopen();
    // One for the move to Resumed and one for the reopen, which counts although the app is already
    // in that state.
    EXPECT_EQ(handler()->resumes(), 2);
}

TEST_F(Resume, WithoutAHostBeforeItTheUserIsNotRefreshedButTheOpenIsLogged)
{
    signIn(false);
    m_client->hostState().hostReady = false;
    resumeOnce();
    EXPECT_TRUE(m_client->hostReady()); // the search found one during this resume
    // A host found midway does not bring the refresh into this resume: the state at its start
    // decides.
    EXPECT_EQ(count("user/get"), 0);
    EXPECT_EQ(count("configurations"), 0);
    EXPECT_EQ(eventsNamed(QStringLiteral("app_open")).size(), 1u);
    // The next resume has a host from the start.
    resumeOnce();
    EXPECT_EQ(count("user/get"), 1);
    EXPECT_EQ(count("configurations"), 1);
}

TEST_F(Resume, TwoResumesWithinASecondSendOneAccess)
{
    setTunnel(false);
    resumeOnce();
    resumeOnce();
    // Two returns close together share one access step. Once accessStepRunning() is false, a
    // further return starts another, which makes the count 2.
    EXPECT_EQ(count("access"), 1);
    ASSERT_TRUE(waitUntil([&]() { return !handler()->accessStepRunning(); }));
    resumeOnce();
    EXPECT_EQ(count("access"), 2);
}

TEST_F(Resume, HelperModeSendsNoAccess)
{
    setHelperModeForTesting(true);
    setTunnel(false);
    resumeOnce();
    EXPECT_EQ(count("access"), 0);
}

TEST_F(Resume, TunnelUpAndPlanOverStopsTheTunnelThenRefreshesTheUser)
{
    setTunnel(true);
    signIn(true);
    resumeOnce();
    // Both calls must be present before they are compared, since a missing "off" would give -1 and
    // pass as the earlier one.
    const qsizetype off = m_host.calls.indexOf(QStringLiteral("off"));
    const qsizetype userGet = m_host.calls.indexOf(QStringLiteral("user/get"));
    ASSERT_GE(off, 0) << m_host.calls.join(QLatin1Char(',')).toStdString();
    ASSERT_GE(userGet, 0) << m_host.calls.join(QLatin1Char(',')).toStdString();
    EXPECT_LT(off, userGet);
    EXPECT_FALSE(m_vpn->isTunnelUp());
}

TEST_F(Resume, TimeLeftKeepsTheTunnelAndRefreshesTheUser)
{
    setTunnel(true);
    signIn(false);
    resumeOnce();
    EXPECT_EQ(count("off"), 0);
    EXPECT_EQ(count("user/get"), 1);
    EXPECT_TRUE(m_vpn->isTunnelUp());
}

TEST_F(Resume, NoWakeupOnceAfterAnInterstitial)
{
    runTask(m_store->setBool(QStringLiteral("lastInterstitialAdOpened"), true));
    resumeOnce();
    EXPECT_FALSE(actionContentCalls().contains(QStringLiteral("wakeup")));
    // The flag serves for one resume: the first skips "wakeup" and clears it, so the second sends
    // it and the total is 1.
    EXPECT_EQ(m_store->getBool(QStringLiteral("lastInterstitialAdOpened")), false);
    resumeOnce();
    EXPECT_EQ(actionContentCalls().count(QStringLiteral("wakeup")), 1);
    EXPECT_TRUE(m_store->getString(QStringLiteral("appLaunchTime")).has_value());
}

TEST_F(Resume, TheNoticeShowsOnTopAndNotUnderAnotherPage)
{
    // The resume fetches the configuration again; the server keeps the notice in it.
    m_serverConfig = Json{{"home_popup", "Hello"}};
    runTask(applyRemoteConfig(Json{{"status", "ok"}, {"config", m_serverConfig}},
                              QStringLiteral("en")));
    // Taken while the home page is on top, since home() is null under the store; for the same
    // reason resumeOnce() has to wait until the store is popped.
    HomeResume *resume = handler();
    goToRoute(home(), QStringLiteral("store"));
    processEvents();
    ASSERT_EQ(home(), nullptr); // the store is on top
    const int before = resume->resumesDone();
    m_lifecycle.leaveAndReturn();
    ASSERT_TRUE(waitUntil([&]() { return resume->resumesDone() > before; }));
    processEvents();
    EXPECT_FALSE(noticePopupShowing());

    m_ui->router().shellNavigator()->maybePop();
    // The pop may take more than one turn of the loop on a slow machine.
    ASSERT_TRUE(waitUntil([&]() { return home() != nullptr; }));
    processEvents();
    resumeOnce();
    EXPECT_TRUE(waitUntil([&]() { return noticePopupShowing(); }));
}

} // namespace resume_test
