// The start-up sequence in process: the real services over platform fakes, the real router
// and splash page, the demo service on 127.0.0.1, dialogs driven with QTest.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/shell/deeplink.h"
#include "app/shell/hostrecheck.h"
#include "app/shell/splashpage.h"
#include "app/shell/splashsequence.h"
#include "app/shell/startuphooks.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/confirmdialog.h"
#include "app/ui/htmlview.h"
#include "platform/plugins/connectivityplugin.h"
#include "platform/plugins/fakelocalnotifications.h"
#include "tests/app/service/api_rawhttp.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/app/shell/startup_fixture.h"
#include "toolkit/ui/progressindicator.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::AppInstallation;
using corvalen::testing::AppRootFixture;
using corvalen::testing::FakeVpnHost;
using corvalen::testing::runTask;
using corvalen::testing::saveScreenshot;
using corvalen::testing::waitUntil;

namespace {

// Takes the start-up from the splash page to home through its different cases: first launch,
// stored and revoked sign-ins, a saved host, routing modes, and failures of the data or the host
// search. Building the app root starts the sequence, so preferences, a stored user and call limits
// are set before it, and those that need the services come after registerServices(). SplashLook
// repeats its tests for two brands, while UserStatusErrors turns the sequence off and hands errors
// straight to the splash state. The last tests cover file deletion without an app. This limit
// bounds the longer waits.
constexpr auto kSequenceLimit = 12s;

class SplashSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With port 0 the system picks a free port, so the address is known, and can go into the
        // settings, only after this call.
        ASSERT_NE(m_demo.listen(0), 0);
        auto &settings = corvalen::platform::Settings::instance();
        settings.setForTesting("api_hosts",
                               nlohmann::ordered_json::array({m_demo.baseUrl().toStdString()}));
        settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
        settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
        setHelperModeForTesting(false);
        resetNotificationsForTesting();
        // The timings are one shared object. Starting from the defaults keeps a change made by an
        // earlier test out of this one; the short hold then keeps failing paths quick.
        splashTimings() = SplashTimings{};
        splashTimings().errorHold = 10ms;
        initialDeepLink() = QStringLiteral("/");
        // On for the tests of this fixture; TearDown() turns it off again before another test in
        // the process builds an app root.
        setSplashSequenceEnabled(true);
        // Answers the app's notification calls with the plugin member below. The handler captures
        // this, so it must not be called once the fixture is gone.
        m_notificationsChannel.setMethodCallHandler(
            [this](const corvalen::toolkit::MethodCall &call,
                   corvalen::toolkit::MethodResultPtr result) {
                m_notifications.handleMethodCall(call, std::move(result));
            });
    }

    void TearDown() override
    {
        // The app is destroyed first, while the services' fakes and the demo service still stand.
        // The event run then lets deferred work of the app finish before the shared timings and
        // the switch go back.
        m_app.reset();
        corvalen::testing::processEvents();
        splashTimings() = SplashTimings{};
        setSplashSequenceEnabled(false);
    }

    // Registers the services, then shows the app root on "/init": the sequence starts.
    void launch(const QString &appKey = QStringLiteral("corvalen"))
    {
        ASSERT_TRUE(runTask(registerServices()));
        // False leaves startupDone() reset but not completed, so waitForHome() can succeed only
        // after something in the app completes it.
        m_app = std::make_unique<AppRootFixture>(appKey, false);
    }

    std::shared_ptr<KeyValueStore> store() const
    {
        return corvalen::toolkit::ServiceLocator::instance().get<KeyValueStore>();
    }

    ConfirmDialog *privacyDialog() const
    {
        auto *route = m_app->root->rootNavigator()->currentRoute();
        // The cast gives null when another kind of page is on top, so null covers both no route
        // and no dialog. m_app must have been built before this is called.
        return route ? qobject_cast<ConfirmDialog *>(route->page()) : nullptr;
    }

    bool waitForPrivacyDialog() const
    {
        return waitUntil([&] { return privacyDialog() != nullptr; }, kSequenceLimit);
    }

    bool waitForHome() const
    {
        return waitUntil(
            [&] {
                // Both are needed: the location alone would not show that the start-up has ended,
                // nor the completion that the router has left "/init".
                return startupDone().isCompleted() &&
                       m_app->router().location() == QLatin1String("/");
            },
            kSequenceLimit);
    }

    int eventCount(const QString &name) const
    {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise, so a name that was never reported
        // gives 0.
        for (const auto &e : m_install.analytics->events)
            n += e.name == name;
        return n;
    }

    // Members are built in this order and destroyed in reverse. The messenger in here is used by
    // m_vpnHost and by the notifications channel, so it has to come before both.
    AppInstallation m_install;
    FakeVpnHost m_vpnHost{&m_install.messenger};
    // The host's notification service, over a recording presenter.
    corvalen::platform::LocalNotificationsPlugin m_notifications{
        std::make_shared<corvalen::platform::FakeNotificationPresenter>(),
        std::make_shared<corvalen::platform::FakeNotificationClock>()};
    // Declared after the plugin it forwards to, so the channel is gone before the plugin is.
    corvalen::toolkit::MethodChannel m_notificationsChannel{
        &m_install.messenger,
        QLatin1String(corvalen::platform::LocalNotificationsPlugin::kChannelName)};
    corvalen::demo::DemoService m_demo;
    // Last, so that it is destroyed before the fakes and the service it talks to, even where
    // TearDown() has not already reset it.
    std::unique_ptr<AppRootFixture> m_app;
};

TEST_F(SplashSequence, TheFirstLaunchAsksForThePrivacyPolicyUntilItIsAgreed)
{
    launch();
    ASSERT_TRUE(waitForPrivacyDialog());
    SplashPage *splash = SplashPage::current();
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->stepsDone(), 6) << "every stage has ended before the policy shows";
    EXPECT_FALSE(startupDone().isCompleted());
    EXPECT_EQ(eventCount(QStringLiteral("first_open_custom")), 1);
    EXPECT_TRUE(store()->getString(QStringLiteral("appInstallTime")));
    // A first launch writes the same time under both keys; a later launch must make them differ,
    // as the next test checks.
    EXPECT_EQ(store()->getString(QStringLiteral("appInstallTime")),
              store()->getString(QStringLiteral("appLaunchTime")));

    // Neither the back action nor a tap beside it closes it.
    ConfirmDialog *first = privacyDialog();
    QTest::keyClick(m_app->root->rootNavigator(), Qt::Key_Escape);
    // Gives a dialog that did react to the key the chance to close before the pointers are
    // compared.
    corvalen::testing::processEvents();
    EXPECT_EQ(privacyDialog(), first);

    // The first showing carries no reason; the label found after the decline below is therefore
    // new.
    EXPECT_EQ(first->findChild<QLabel *>(QStringLiteral("privacy_policy_required")), nullptr);
    QTest::mouseClick(first->cancelButton(), Qt::LeftButton);
    // The declined dialog can still be on top right after the click, and for a moment there may be
    // none. The wait passes only for a dialog that is there and is not the first one.
    ASSERT_TRUE(
        waitUntil([&] { return privacyDialog() && privacyDialog() != first; }, kSequenceLimit))
        << "a decline shows the policy again";
    // Saying why: the app is used only once the policy is agreed.
    auto *why = privacyDialog()->findChild<QLabel *>(QStringLiteral("privacy_policy_required"));
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(
        why->text(),
        QStringLiteral("You need to agree to the Privacy Policy before you can use the app."));
    corvalen::testing::processEvents();
    saveScreenshot(&m_app->window, QStringLiteral("privacy_after_decline_corvalen"));
    EXPECT_EQ(m_app->router().location(), QStringLiteral("/init"));
    EXPECT_FALSE(startupDone().isCompleted());
    // The VPN host is asked for access only after the agreement: the same check turns positive
    // once the confirm button below has been clicked.
    EXPECT_FALSE(m_vpnHost.methods().contains(QStringLiteral("access")));

    QTest::mouseClick(privacyDialog()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    EXPECT_EQ(store()->getBool(QStringLiteral("privacyPolicyAgreed")), true);
    EXPECT_TRUE(m_vpnHost.methods().contains(QStringLiteral("access")))
        << "packet-tunnel mode asks for access";
    EXPECT_TRUE(notificationsReady());
    EXPECT_GE(eventCount(QStringLiteral("app_launch_custom")), 1);
}

TEST_F(SplashSequence, AnAgreedPolicyGoesStraightHomeAndKeepsTheInstallTime)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    // A fixed time in the past, so the new launch time cannot be equal to it by chance.
    m_install.prefs->values["appInstallTime"] = "2024-01-31 08:05:09.123Z";
    launch();
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    EXPECT_EQ(store()->getString(QStringLiteral("appInstallTime")),
              QStringLiteral("2024-01-31 08:05:09.123Z"));
    EXPECT_NE(store()->getString(QStringLiteral("appLaunchTime")),
              store()->getString(QStringLiteral("appInstallTime")));
    // The stored install time marks this as a later launch, so the first-open event stays out.
    EXPECT_EQ(eventCount(QStringLiteral("first_open_custom")), 0);
}

TEST_F(SplashSequence, AFailedDataLoadingShowsItsTextThenGoesOnHome)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    // The fixture's 10 ms could pass between two polls with the text never seen; 300 ms leaves the
    // wait below time to catch it.
    splashTimings().errorHold = 300ms;
    setStartupDataFailureForTesting(QStringLiteral("the start-up data went wrong"));
    // The failure is kept outside the fixture, and a failed ASSERT returns from the test early.
    // The guard clears it on that path too, so that later tests load their data normally.
    const auto restore = qScopeGuard([]() { setStartupDataFailureForTesting(std::nullopt); });
    launch();
    // Readable on the splash for the hold, then home as after a failed host search.
    ASSERT_TRUE(waitUntil(
        [&] {
            SplashPage *splash = SplashPage::current();
            // The splash may be gone between polls, hence the null check before its status is
            // read.
            return splash && splash->status() == QStringLiteral("the start-up data went wrong");
        },
        kSequenceLimit));
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    EXPECT_TRUE(startupDone().isCompleted());
}

// The demo's signed-in user as the app stores it after a sign-in.
QCoro::Task<void> storeDemoUser()
{
    // In nlohmann/json a braced list of pairs that start with a string becomes an object, so this
    // reads {"data": {"status": "ok", ...}}, not nested arrays.
    nlohmann::ordered_json user = {
        {"data",
         {{"status", "ok"},
          {"uid", corvalen::demo::kDemoUserUid},
          {"name", corvalen::demo::kDemoUserName},
          {"token", corvalen::demo::kDemoUserToken},
          {"type", "vip"},
          {"end_time", "2099-01-01 00:00:00"}}},
    };
    UserRecord record = userFromStoredJson(user);
    // Set again by hand, so these three do not depend on what the parser took from the JSON above.
    record.token = QString::fromLatin1(corvalen::demo::kDemoUserToken);
    record.uid = QString::fromLatin1(corvalen::demo::kDemoUserUid);
    record.name = QString::fromLatin1(corvalen::demo::kDemoUserName);
    // Stored as JSON text under "user". The tests run this after registerServices() and before the
    // app root is built, so the user is there when the root starts up.
    co_await writeSecure(QStringLiteral("user"), QString::fromStdString(userToJson(record).dump()));
}

TEST_F(SplashSequence, ARelaunchSendsTheStoredTokenAndKeepsTheUser)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    // The steps of launch() are written out here because the user has to be stored between
    // registering the services and building the app root.
    ASSERT_TRUE(runTask(registerServices()));
    ASSERT_TRUE(runTask(storeDemoUser()));
    m_app = std::make_unique<AppRootFixture>(QStringLiteral("corvalen"), false);
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    auto &accounts = corvalen::demo::DemoAccounts::of(m_demo);
    const auto userGets = accounts.requestsTo(QStringLiteral("/api/v3/user/get"));
    // Must stop the test when the list is empty, since first() below needs an entry.
    ASSERT_FALSE(userGets.isEmpty());
    // The first request is the one that counts: a token sent only from a second request on would
    // fail here.
    EXPECT_EQ(userGets.first().value(QStringLiteral("token")).toString(),
              QString::fromLatin1(corvalen::demo::kDemoUserToken));
    // This request may come after home is shown, so it is waited for instead of checked at once.
    ASSERT_TRUE(waitUntil(
        [&] { return !accounts.requestsTo(QStringLiteral("/api/v3/user/access/get")).isEmpty(); }));
    auto *users = corvalen::toolkit::readModel<UserModel>(m_app->root);
    ASSERT_NE(users, nullptr);
    EXPECT_TRUE(isSignedIn(*users));
}

TEST_F(SplashSequence, ARevokedTokenSignsOutLocallyAndStillGoesHome)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    // Revoked on the service while the app still stores the token, so the app can learn of it only
    // from the service's answer.
    corvalen::demo::DemoAccounts::of(m_demo).revoke(
        QString::fromLatin1(corvalen::demo::kDemoUserToken));
    ASSERT_TRUE(runTask(registerServices()));
    ASSERT_TRUE(runTask(storeDemoUser()));
    m_app = std::make_unique<AppRootFixture>(QStringLiteral("corvalen"), false);
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    auto *users = corvalen::toolkit::readModel<UserModel>(m_app->root);
    ASSERT_NE(users, nullptr);
    EXPECT_FALSE(isSignedIn(*users));
    auto &accounts = corvalen::demo::DemoAccounts::of(m_demo);
    // The app forgets the user without asking the service to delete a token it has already
    // refused.
    EXPECT_TRUE(accounts.requestsTo(QStringLiteral("/api/v3/user/token/delete")).isEmpty())
        << "signed out locally only";
    EXPECT_TRUE(accounts.requestsTo(QStringLiteral("/api/v3/user/access/get")).isEmpty());
}

TEST_F(SplashSequence, ASavedHostOfAUserWhoIsNoAdministratorIsForgotten)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    m_install.prefs->values["host"] = "http://127.0.0.1:9";
    m_install.prefs->values["app"] = "ruvo";
    // Starts under "ruvo", so the "corvalen" expected at the end proves that the key was changed
    // back during the start-up.
    launch(QStringLiteral("ruvo"));
    ASSERT_TRUE(waitForHome());
    EXPECT_FALSE(store()->containsKey(QStringLiteral("host")));
    EXPECT_FALSE(store()->containsKey(QStringLiteral("app")));
    EXPECT_EQ(appKey(), QStringLiteral("corvalen"));
    // The saved address is not the demo's, so this shows that the client took its host from the
    // search and not from the store.
    EXPECT_EQ(corvalen::toolkit::ServiceLocator::instance().get<ApiClient>()->currentHost(),
              m_demo.baseUrl());
}

TEST_F(SplashSequence, TheSplitDefaultRoutingModeIsStoredWhenNoneIs)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    launch();
    ASSERT_TRUE(waitForHome());
    auto vpn = corvalen::toolkit::ServiceLocator::instance().get<VpnService>();
    EXPECT_FALSE(vpn->globalMode()) << "the demo's default is Split";
    // getBool() gives an optional: has_value() tells a stored false from nothing stored. The value
    // may be written after home is shown, hence the wait.
    ASSERT_TRUE(
        waitUntil([&] { return store()->getBool(QStringLiteral("globalMode")).has_value(); }));
    EXPECT_EQ(store()->getBool(QStringLiteral("globalMode")), std::optional<bool>(false));
    // No filter is chosen yet: the key names the plain split scope, and no rules go out.
    EXPECT_EQ(vpn->splitModeFilter(), QString());
    EXPECT_EQ(vpn->routingModeKey(), QStringLiteral("split_net_ext"));
    // Runs queue in order: this one ends after the start-up's.
    ASSERT_TRUE(runTask(vpn->applyRoutingState()));
    // Exactly one call, although a second run was asked for just above.
    EXPECT_EQ(m_vpnHost.methods().filter(QStringLiteral("set_force_routing")).size(), 1)
        << m_vpnHost.methods().join(u' ').toStdString();
    EXPECT_FALSE(m_vpnHost.methods().contains(QStringLiteral("set_rules")))
        << m_vpnHost.methods().join(u' ').toStdString();
}

// A tunnel call that is not answered (no tunnel profile yet, a busy host) does not hold the
// start-up screen: the routing state only queues.
TEST_F(SplashSequence, AnUnansweredRoutingCallDoesNotHoldTheStartUp)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    // The fake keeps its answer to this method back and collects the pending result in heldResults
    // until releaseHeld().
    m_vpnHost.held = {QStringLiteral("set_force_routing")};
    // Registered apart from launch(), because the call limit has to be set on the VPN service
    // before the app root starts the sequence.
    ASSERT_TRUE(runTask(registerServices()));
    // Long past the sequence's limit: only a start-up that does not wait gets home.
    corvalen::toolkit::ServiceLocator::instance().get<VpnService>()->setCallLimit(10min);
    m_app = std::make_unique<AppRootFixture>(QStringLiteral("corvalen"), false);
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    // The routing run may reach the host only after home; it stays unanswered all the same.
    ASSERT_TRUE(waitUntil([&] { return m_vpnHost.heldResults.size() == 1u; }));
    EXPECT_TRUE(startupDone().isCompleted());
    // Must come before the next run is waited for, as that one is queued behind the held call and
    // could not end.
    m_vpnHost.releaseHeld();
    // Runs queue in order: this one ends only once the held one went on.
    EXPECT_TRUE(runTask(
        corvalen::toolkit::ServiceLocator::instance().get<VpnService>()->applyRoutingState()))
        << "the queued routing run goes on once answered";
}

TEST_F(SplashSequence, AStoredRoutingModeIsKept)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    // The opposite of the demo's default, which is Split, so a start-up that stored the default
    // over it would be noticed.
    m_install.prefs->values["globalMode"] = true;
    launch();
    ASSERT_TRUE(waitForHome());
    auto vpn = corvalen::toolkit::ServiceLocator::instance().get<VpnService>();
    EXPECT_TRUE(vpn->globalMode());
    EXPECT_EQ(store()->getBool(QStringLiteral("globalMode")), std::optional<bool>(true));
}

// The name goes into screenshot names and into the test names, where GoogleTest takes ASCII
// letters and digits; appKey selects the brand.
struct BrandShot {
    const char *name;
    const char *appKey;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from SplashSequence.
class SplashLook : public SplashSequence, public ::testing::WithParamInterface<BrandShot> {};

TEST_P(SplashLook, TheSplashAndThePrivacyPolicy)
{
    m_install.prefs->values["app"] = GetParam().appKey;
    launch(QString::fromLatin1(GetParam().appKey));
    ASSERT_TRUE(waitForPrivacyDialog());
    corvalen::testing::processEvents();
    saveScreenshot(&m_app->window, QStringLiteral("privacy_") + QLatin1String(GetParam().name));
    auto *text = privacyDialog()->findChild<HtmlView *>(QStringLiteral("privacy_policy_text"));
    ASSERT_NE(text, nullptr) << "the policy's HTML is rendered with the HTML view";
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("Before you start")));
    // A tag left in the plain text would mean that the HTML was shown as written and not parsed.
    EXPECT_FALSE(text->toPlainText().contains(QLatin1Char('<')));
    // Drawn inside the dialog, dark on its white: not cut and not white on white.
    const QImage drawn = m_app->window.grab().toImage();
    // The label's place in window coordinates, used below directly as pixel positions in the
    // grabbed image; that holds at a device pixel ratio of 1.
    const QRect box(text->mapTo(&m_app->window, QPoint(0, 0)), text->size());
    int dark = 0;
    int light = 0;
    // QRect::bottom() is top + height - 1, so the last row is included with <=: a top of 100 and a
    // height of 50 give rows 100 to 149.
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const int gray = qGray(drawn.pixel(x, y));
            // Grays from 100 to 240 count as neither, which leaves the smoothed edges of the
            // letters out of both sums.
            dark += gray < 100;
            light += gray > 240;
        }
    EXPECT_GT(dark, 500) << "the text is drawn";
    // With 600 dark pixels more than 2400 light ones are needed. White text on white fails the
    // check before this one, a dark background fails here.
    EXPECT_GT(light, dark * 4) << "on the dialog's white";
    // The height the text needs at its present width, with one pixel allowed for rounding.
    EXPECT_GE(text->height(), text->heightForWidth(text->width()) - 1) << "the whole text fits";
    EXPECT_EQ(privacyDialog()->findChild<QLabel *>(QStringLiteral("privacy_policy_required")),
              nullptr);
    SplashPage *splash = SplashPage::current();
    ASSERT_NE(splash, nullptr);
    // The sequence is waiting at the dialog, so the text set here stays for the screenshot.
    splash->setStatus(QStringLiteral("Loading the start-up data"));
    saveScreenshot(splash, QStringLiteral("splash_") + QLatin1String(GetParam().name));
    EXPECT_EQ(splash->progressBar()->text(), QStringLiteral("100%"));
}

// Parameters are applied when the tests are registered at run time, so the SplashLook test further
// down is run for both brands as well.
INSTANTIATE_TEST_SUITE_P(Brands, SplashLook,
                         ::testing::Values(BrandShot{"product", "corvalen"},
                                           BrandShot{"secondBrand", "ruvo"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A search that finds no host: home comes at once, and with no network after all the
// checks the failure dialog follows over it (with the network there, a quiet search runs
// instead and nothing is shown: the host re-check's tests).
TEST_P(SplashLook, AFailedHostSearchWithoutANetworkGoesHomeThenTellsTheFailure)
{
    auto &settings = corvalen::platform::Settings::instance();
    // Replaces the demo address from SetUp(), and has to do so before launch() starts the host
    // search.
    settings.setForTesting("api_hosts", nlohmann::ordered_json::array({"http://127.0.0.1:9"}));
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    m_install.prefs->values["app"] = GetParam().appKey;
    // Two checks 20 ms apart bring the dialog quickly; the count is compared with this number
    // below.
    hostRecheckTimings().internetChecks = 2;
    hostRecheckTimings().internetCheckPause = 20ms;
    int connectivityChecks = 0;
    corvalen::toolkit::MethodChannel connectivity(
        &m_install.messenger, QLatin1String(corvalen::platform::ConnectivityPlugin::kChannelName));
    connectivity.setMethodCallHandler(
        [&](const corvalen::toolkit::MethodCall &, corvalen::toolkit::MethodResultPtr result) {
            ++connectivityChecks;
            // Reports that there is no network, the case in which the dialog is shown instead of a
            // quiet search.
            result->success(QStringList{QStringLiteral("none")});
        });
    launch(QLatin1String(GetParam().appKey));
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    const auto shownBox = [&]() -> AlertDialogBox * {
        auto *route = m_app->root->rootNavigator()->currentRoute();
        auto *box = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
        // A box that is on top but not yet visible does not count as shown.
        return box && box->isVisible() ? box : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return shownBox() != nullptr; }));
    EXPECT_EQ(connectivityChecks, 2) << "the dialog comes once the network checks have all failed";
    EXPECT_EQ(shownBox()->options().title, QStringLiteral("No connection to the service"));
    corvalen::testing::processEvents();
    saveScreenshot(
        &m_app->window,
        QStringLiteral("splash_host_failure_home_%1").arg(QLatin1String(GetParam().name)));
    // These timings are shared too and TearDown() does not reset them, so the test puts the
    // defaults back itself.
    hostRecheckTimings() = {};
}

// The error is a function and not a ready exception because parameters are created before a test
// runs, while the redirect case needs the registered ApiClient and live servers.
struct StatusErrorCase {
    const char *name;
    std::function<std::exception_ptr()> error;
    bool signsOut;
};

// The failure of a real user request whose host answers with a redirect to another origin,
// where an empty refusal waits: followed, that refusal would read as the service's own.
// Refused, the other host is never asked.
std::exception_ptr refusedRedirectError()
{
    // Built first because its port goes into the Location header of the other server.
    corvalen::testing::RawHttpServer elsewhere;
    elsewhere.reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    corvalen::testing::RawHttpServer host;
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would hand the token to the other server.
    host.reply = "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:" +
                 QByteArray::number(elsewhere.port()) +
                 "/api/v3/user/get\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ApiRequestOptions options;
    options.params = nlohmann::ordered_json{{"token", corvalen::demo::kDemoUserToken}};
    options.absoluteUrl = true;
    options.mode = QStringLiteral("post");
    options.timeout = 5s;
    auto client = corvalen::toolkit::ServiceLocator::instance().get<ApiClient>();
    const auto result = runTask(
        client->apiRequest(QStringLiteral("http://127.0.0.1:%1/api/v3/user/get").arg(host.port()),
                           std::move(options)));
    // An EXPECT lets the function go on, so it still returns an exception when the request gave no
    // result.
    EXPECT_TRUE(result && result->contains("error"));
    EXPECT_TRUE(elsewhere.heads.empty());
    return std::make_exception_ptr(
        ApiException(result ? std::optional((*result)["error"]) : std::nullopt));
}

class UserStatusErrors : public SplashSequence,
                         public ::testing::WithParamInterface<StatusErrorCase> {};

TEST_P(UserStatusErrors, OnlyTheServicesRefusalEndsTheSignIn)
{
    ASSERT_TRUE(runTask(registerServices()));
    ASSERT_TRUE(runTask(storeDemoUser()));
    // SetUp() turned the sequence on. Off again before the root is built, the error handed over
    // below is the one that decides the outcome, with no user request of the sequence in between.
    setSplashSequenceEnabled(false);
    m_app = std::make_unique<AppRootFixture>(QStringLiteral("corvalen"), false);
    auto *users = corvalen::toolkit::readModel<UserModel>(m_app->root);
    // The model loads the stored user on its own time; before that, the signed-in check below
    // would have nothing to go by.
    ASSERT_TRUE(runTask(users->whenReady()));
    ASSERT_TRUE(isSignedIn(*users));
    corvalen::toolkit::ServiceLocator::instance().get<ApiClient>()->setHostReady(true);
    SplashPage *splash = SplashPage::current();
    ASSERT_NE(splash, nullptr);
    // The parameter is called here, with the services registered, so the redirect case makes its
    // real request at this point.
    splash->state()->onUserStatusError(GetParam().error());
    corvalen::testing::processEvents();
    // The user was signed in above, so being signed out now is the effect of this one error.
    EXPECT_EQ(!isSignedIn(*users), GetParam().signsOut);
}

// Errors from the connection, such as a time limit or a refused socket, keep the user, and so do
// an unrelated message and a refused redirect. A reply that came from the host, here with status
// 500, and the messages "invalid token" and "invalid user" sign the user out.
INSTANTIATE_TEST_SUITE_P(
    Errors, UserStatusErrors,
    ::testing::Values(
        StatusErrorCase{"TimeLimit",
                        [] {
                            return std::make_exception_ptr(ApiException(
                                nlohmann::ordered_json{{"error_code", "9408"},
                                                       {"message", "timed out"},
                                                       {"raw", {{"type", "TimeoutException"}}}}));
                        },
                        false},
        StatusErrorCase{"ConnectionRefused",
                        [] {
                            return std::make_exception_ptr(ApiException(
                                nlohmann::ordered_json{{"error_code", "9500"},
                                                       {"message", "refused"},
                                                       {"raw", {{"type", "SocketException"}}}}));
                        },
                        false},
        StatusErrorCase{"ServerErrorReply",
                        [] {
                            return std::make_exception_ptr(ApiException(
                                nlohmann::ordered_json{{"code", 500},
                                                       {"message", "server error"},
                                                       {"rawResponse", {{"status", 500}}}}));
                        },
                        true},
        StatusErrorCase{"InvalidTokenMessage",
                        [] { return std::make_exception_ptr(std::runtime_error("invalid token")); },
                        true},
        StatusErrorCase{"InvalidUserMessage",
                        [] { return std::make_exception_ptr(std::runtime_error("invalid user")); },
                        true},
        StatusErrorCase{"OtherFailure",
                        [] { return std::make_exception_ptr(std::runtime_error("disk full")); },
                        false},
        StatusErrorCase{"RedirectToAnotherHostRefused", refusedRedirectError, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeleteFileWithRetries, DeletesTheFileAndIgnoresWhatIsNotThere)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("corvalen.json"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Closed before the deletion, as Windows does not normally delete a file that is still open.
    f.close();
    ASSERT_TRUE(runTask(deleteFileWithRetries(file)));
    EXPECT_FALSE(QFile::exists(file));
    // The file is gone by now, so this run covers a path that does not exist.
    EXPECT_TRUE(runTask(deleteFileWithRetries(file)));
}

TEST(DeleteFileWithRetries, AFolderInItsPlaceEndsAtOnce)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("corvalen.json"));
    // A folder with something in it cannot be removed as a file, which gives a lasting failure.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    // One retry would wait 5 s and so break the 2000 ms limit below.
    splashTimings().deleteRetryDelay = 5s;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(runTask(deleteFileWithRetries(folder)));
    EXPECT_LT(clock.elapsed(), 2000) << "no retry for a failure other than a refusal";
    // The folder is still there, so the true result above means that the task ended, not that
    // something was deleted.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A plain TEST has no TearDown() of the fixture to put the shared timings back.
    splashTimings() = SplashTimings{};
}

} // namespace
