// An administrator who signed out, at the next start: the app's own start-up over platform
// fakes and the demo service. Nobody is signed in, the roles are remembered and the saved
// API host is kept; no demo token reaches the log file or the analytics file.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "app/account/state/usermodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/shell/deeplink.h"
#include "app/shell/registry.h"
#include "app/shell/splashsequence.h"
#include "app/shell/startuphooks.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/app/shell/startup_fixture.h"
#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/users.h"

using namespace corvalen::app;
using namespace std::chrono_literals;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;
namespace demo = corvalen::demo;

namespace adminrestore_test {

// Runs the app's start-up on a stored user record that holds roles but no uid or token, and checks
// what is restored from it. The fixture first starts the demo service and points the built-in host
// at an address without an answer. The test then writes the saved host, registers the services,
// stores the record and only after that builds the app. Once the start-up is done it checks the
// user model, the key-value store and the API client, then destroys the app and searches its files
// for demo tokens.
QCoro::Task<void> storeSignedOutAdmin()
{
    UserRecord kept;
    kept.data = nlohmann::ordered_json::object();
    kept.roles = {QStringLiteral("admin")};
    co_await writeSecure(QStringLiteral("user"), QString::fromStdString(userToJson(kept).dump()));
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace adminrestore_test

using namespace adminrestore_test;

class AdminRestore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the service's address is known only after
        // this call.
        ASSERT_NE(m_demo.listen(0), 0);
        auto &settings = corvalen::platform::Settings::instance();
        settings.setForTesting("api_hosts", nlohmann::ordered_json::array({"http://127.0.0.1:9"}));
        settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
        settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
        setHelperModeForTesting(false);
        resetNotificationsForTesting();
        splashTimings() = SplashTimings{};
        // The timings go back to their defaults first; then only this hold is cut to 10 ms, so an
        // error step does not slow the test.
        splashTimings().errorHold = 10ms;
        initialDeepLink() = QStringLiteral("/");
        setSplashSequenceEnabled(true);
    }
    void TearDown() override
    {
        // The app goes before the shared timings are restored. The test has already reset it when
        // it ran to its end, and a second reset does nothing.
        m_app.reset();
        corvalen::testing::processEvents();
        splashTimings() = SplashTimings{};
        setSplashSequenceEnabled(false);
    }

    // Must stay above m_vpnHost, which takes the address of its messenger. Members are destroyed
    // in reverse order, so the messenger also outlives the host.
    corvalen::testing::AppInstallation m_install;
    corvalen::testing::FakeVpnHost m_vpnHost{&m_install.messenger};
    demo::DemoService m_demo;
    std::unique_ptr<corvalen::testing::AppRootFixture> m_app;
};

TEST_F(AdminRestore, RemembersTheRolesAndKeepsTheSavedHost)
{
    m_install.prefs->values["privacyPolicyAgreed"] = true;
    // The administrator's own host; the built-in one does not answer.
    m_install.prefs->values["host"] = m_demo.baseUrl().toStdString();
    ASSERT_TRUE(runTask(registerServices()));
    ASSERT_TRUE(runTask(storeSignedOutAdmin()));
    m_app = std::make_unique<corvalen::testing::AppRootFixture>(QStringLiteral("corvalen"), false);
    // Waits for both the end of the start-up and the arrival at the main route, since one alone
    // would not show that the app has settled.
    ASSERT_TRUE(waitUntil(
        [&] {
            return startupDone().isCompleted() && m_app->router().location() == QLatin1String("/");
        },
        12s));

    auto *users = corvalen::toolkit::readModel<UserModel>(m_app->root);
    ASSERT_NE(users, nullptr);
    EXPECT_FALSE(users->user());
    EXPECT_FALSE(isSignedIn(*users));
    // The role is remembered but grants nothing: the role check fails while rememberedRoles still
    // lists it.
    EXPECT_FALSE(userHasRole(*users, QStringLiteral("admin")));
    EXPECT_TRUE(users->rememberedRoles().contains(QStringLiteral("admin")));
    const auto store = corvalen::toolkit::ServiceLocator::instance().get<KeyValueStore>();
    EXPECT_EQ(store->getString(QStringLiteral("host")), std::optional<QString>(m_demo.baseUrl()));
    // The store could keep the host while the client uses another one, so the client in use is
    // checked as well.
    EXPECT_EQ(corvalen::toolkit::ServiceLocator::instance().get<ApiClient>()->currentHost(),
              m_demo.baseUrl());
    EXPECT_TRUE(
        demo::DemoAccounts::of(m_demo).requestsTo(QStringLiteral("/api/v3/user/get")).isEmpty())
        << "nobody to refresh";

    m_app.reset();
    corvalen::testing::processEvents();
    const QDir support = QFileInfo(m_install.logPath()).dir();
    // Read only after the app is gone, so that anything written while it shuts down is searched
    // too. Joining the two texts lets one search cover both files.
    const QByteArray logged = fileText(m_install.logPath()) +
                              fileText(support.filePath(QStringLiteral("analytics.jsonl")));
    EXPECT_FALSE(logged.isEmpty()) << "the start-up writes both files";
    for (const char *token : {demo::kDemoUserToken, demo::kDemoExpiredToken, demo::kDemoNoFlowToken,
                              demo::kDemoAdminToken})
        EXPECT_FALSE(logged.contains(token)) << token;
}
