// The start-up sequence in process: the real services over platform fakes, the real router
// and splash page, the demo service on 127.0.0.1, dialogs driven with QTest.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/usermodel.h"
#include "app/connection/vpnservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/startuphooks.h"
#include "app/service/apiclient.h"
#include "app/service/apiexception.h"
#include "app/service/hostrecheck.h"
#include "app/shell/confirmdialog.h"
#include "app/shell/deeplink.h"
#include "app/shell/splashpage.h"
#include "app/shell/splashsequence.h"
#include "tests/app/foundation/startup_fixture.h"
#include "tests/app/shell/shellfixture.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::AppInstallation;
using corvalen::testing::AppRootFixture;
using corvalen::testing::FakeVpnHost;
using corvalen::testing::runTask;
using corvalen::testing::saveScreenshot;
using corvalen::testing::waitUntil;

namespace {

// Takes the start-up from the splash page to home against the demo service and the fakes, and
// checks what it stores, reports and asks of the VPN host on the way. The fixture points the
// settings at the demo service; a test then writes any stored preferences into m_install and calls
// launch(), which registers the services and builds the app root that starts the sequence. From
// there the tests poll for the privacy dialog or for home, with this limit on each wait, and read
// the outcome from the store, the router and the records of the fakes.
constexpr auto kSequenceLimit = 12s;

class SplashSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so baseUrl() is read after this call.
        ASSERT_NE(m_demo.listen(0), 0);
        auto &settings = corvalen::platform::Settings::instance();
        settings.setForTesting("api_hosts", nlohmann::ordered_json::array({m_demo.baseUrl().toStdString()}));
        settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
        settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
        setHelperModeForTesting(false);
        resetNotificationsForTesting();
        // The timings are shared by the whole process: defaults come first, then the one change
        // these tests need.
        splashTimings() = SplashTimings{};
        splashTimings().errorHold = 10ms;
        initialDeepLink() = QStringLiteral("/");
        setSplashSequenceEnabled(true);
    }

    void TearDown() override
    {
        // The app goes while the fakes and the demo service still exist, and the event run lets
        // work it left behind finish before the timings change back.
        m_app.reset();
        corvalen::testing::processEvents();
        splashTimings() = SplashTimings{};
        setSplashSequenceEnabled(false);
    }

    // Registers the services, then shows the app root on "/init": the sequence starts.
    void launch(const QString &appKey = QStringLiteral("corvalen"))
    {
        ASSERT_TRUE(runTask(registerServices()));
        // False leaves startupDone() reset but not completed, so a later completion is the
        // sequence's own.
        m_app = std::make_unique<AppRootFixture>(appKey, false);
    }

    std::shared_ptr<KeyValueStore> store() const
    {
        return corvalen::toolkit::ServiceLocator::instance().get<KeyValueStore>();
    }

    ConfirmDialog *privacyDialog() const
    {
        auto *route = m_app->root->rootNavigator()->currentRoute();
        // Null also when another page is on top, which lets the waits below poll this.
        return route ? qobject_cast<ConfirmDialog *>(route->page()) : nullptr;
    }

    bool waitForPrivacyDialog() const
    {
        return waitUntil([&] { return privacyDialog() != nullptr; }, kSequenceLimit);
    }

    bool waitForHome() const
    {
        return waitUntil([&] { return startupDone().isCompleted() && m_app->router().location() == QLatin1String("/"); },
                         kSequenceLimit);
    }

    int eventCount(const QString &name) const
    {
        int n = 0;
        for (const auto &e : m_install.analytics->events)
            n += e.name == name;
        return n;
    }

    // Order matters: m_vpnHost takes the messenger of m_install, and m_app, declared last, is
    // destroyed first.
    AppInstallation m_install;
    FakeVpnHost m_vpnHost{&m_install.messenger};
    corvalen::demo::DemoService m_demo;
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
    // On a first launch both keys hold one and the same time.
    EXPECT_EQ(store()->getString(QStringLiteral("appInstallTime")), store()->getString(QStringLiteral("appLaunchTime")));

    // Neither the back action nor a tap beside it closes it.
    ConfirmDialog *first = privacyDialog();
    QTest::keyClick(m_app->root->rootNavigator(), Qt::Key_Escape);
    corvalen::testing::processEvents();
    EXPECT_EQ(privacyDialog(), first);

    QTest::mouseClick(first->cancelButton(), Qt::LeftButton);
    // The closed dialog may still be on top just after the click, so the wait is for a different
    // one.
    ASSERT_TRUE(waitUntil([&] { return privacyDialog() && privacyDialog() != first; }, kSequenceLimit))
        << "a decline shows the policy again";
    EXPECT_EQ(m_app->router().location(), QStringLiteral("/init"));
    EXPECT_FALSE(startupDone().isCompleted());
    // No access is asked for while the policy is open.
    EXPECT_FALSE(m_vpnHost.methods().contains(QStringLiteral("access")));

    QTest::mouseClick(privacyDialog()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    EXPECT_EQ(store()->getBool(QStringLiteral("privacyPolicyAgreed")), true);
    EXPECT_TRUE(m_vpnHost.methods().contains(QStringLiteral("access"))) << "packet-tunnel mode asks for access";
    EXPECT_TRUE(notificationsReady());
    EXPECT_GE(eventCount(QStringLiteral("app_launch_custom")), 1);
}

TEST_F(SplashSequence, AnAgreedPolicyGoesStraightHomeAndKeepsTheInstallTime)
{
    // Preferences have to be in place before launch(), which starts the sequence that reads them.
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    m_install.prefs->values["appInstallTime"] = "2024-01-31 08:05:09.123Z";
    launch();
    ASSERT_TRUE(waitForHome()) << m_app->router().location().toStdString();
    EXPECT_EQ(store()->getString(QStringLiteral("appInstallTime")), QStringLiteral("2024-01-31 08:05:09.123Z"));
    // A kept install time still gets a new launch time beside it.
    EXPECT_NE(store()->getString(QStringLiteral("appLaunchTime")), store()->getString(QStringLiteral("appInstallTime")));
    EXPECT_EQ(eventCount(QStringLiteral("first_open_custom")), 0);
}

} // namespace
