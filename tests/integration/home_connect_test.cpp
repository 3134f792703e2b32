// The home page's connect button down to the host's VPN plugin and the tunnel stand-ins:
// a click pushes the token and the node, starts the tunnel, and the page follows it.
#include <QLabel>
#include <QLocalSocket>
#include <QTest>

#include "app/account/state/deviceidentity.h"
#include "app/account/state/usermodel.h"
#include "app/connection/connectbutton.h"
#include "app/connection/connecttoggle.h"
#include "app/connection/state/nodemodel.h"
#include "app/connection/state/vpnservice.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/shell/connectring.h"
#include "app/shell/homepage.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/host/vpn_support.h"
#include "toolkit/locator/servicelocator.h"

namespace corvalen::testing {
namespace {

class HomeConnect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the extension is started, because a child process gets the environment as it
        // is at its launch.
        qputenv("CORVALEN_CORE_RECORD",
                QFile::encodeName(world.path(QStringLiteral("core.jsonl"))));
        app::setHelperModeForTesting(false);
        app::DeviceIdentity device;
        device.deviceName = QStringLiteral("Desk-01");
        device.deviceModel = QStringLiteral("MacBook Pro");
        app::setDeviceIdentityForTesting(device);

        extension = world.startExtension();
        plugin = host::VPNPlugin::create(world.pluginConfig());
        hostEnd = std::make_unique<toolkit::MethodChannel>(&messenger,
                                                           QLatin1String(app::kVpnChannelName));
        // Every call the app sends, in order, before the plugin answers it.
        hostEnd->setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                // The name is noted before the call is handed on, so the list keeps the order of
                // sending even when replies come later.
                methods << call.method;
                plugin->handleMethodCall(call, std::move(result));
            });

        auto &locator = toolkit::ServiceLocator::instance();
        // Earlier registrations are dropped and the cached store is reset before the new one is
        // made, so no state from another test is picked up.
        locator.reset();
        locator.setAllowReassignment(true);
        app::resetKeyValueStoreInstanceForTesting();
        store = app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(
            std::make_shared<platform::FakePreferencesStore::Backing>()));
        locator.registerSingleton<app::KeyValueStore>(store);
        vpn = std::make_shared<app::VpnService>(&messenger);
        // The service gets the same store that the locator hands out, so both sides see the same
        // saved values.
        vpn->setPreferencesForTesting(store);
        vpn->setPollIntervalForTesting(std::chrono::milliseconds(50));
        app::registerVpnService(vpn);
        // The interface is built last, once the store and the VPN service are registered for it to
        // find.
        ui = std::make_unique<AppRootFixture>();
    }

    void TearDown() override
    {
        // The interface goes first because its pages use the service. The handler is cleared while
        // the fixture is still whole, as it captures this and calls the plugin.
        ui.reset();
        toolkit::ServiceLocator::instance().reset();
        vpn.reset();
        hostEnd->setMethodCallHandler({});
        app::resetKeyValueStoreInstanceForTesting();
        app::setHelperModeForTesting(std::nullopt);
        app::setDeviceIdentityForTesting({});
        app::resetBuildValuesForTesting();
        qunsetenv("CORVALEN_CORE_RECORD");
    }

    // Gives null when another page is on top, which is why the tests assert the result before
    // using it.
    app::HomePage *home() const { return qobject_cast<app::HomePage *>(ui->topPage()); }

    TunnelWorld world;
    // Declared before the channel and the service, which hold its address, so that it outlives
    // them.
    toolkit::LocalBinaryMessenger messenger;
    std::unique_ptr<StandIn> extension;
    std::shared_ptr<host::VPNPlugin> plugin;
    std::unique_ptr<toolkit::MethodChannel> hostEnd;
    std::shared_ptr<app::KeyValueStore> store;
    std::shared_ptr<app::VpnService> vpn;
    std::unique_ptr<AppRootFixture> ui;
    QStringList methods;
};

TEST_F(HomeConnect, AClickPushesTokenAndNodeThenStartsAndTheLabelTurnsConnected)
{
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    auto *nodes = ui->root->models()->lookup<app::NodeModel>();
    app::NodeRecord node;
    node.type = QStringLiteral("free");
    node.name = QStringLiteral("Tokyo 1");
    node.ip = QStringLiteral("10.0.0.1");
    node.port = QStringLiteral("443");
    node.host = QStringLiteral("h1");
    nodes->setNodeSelection(app::NodeSelection{QStringLiteral("free"), QStringLiteral("jp"), node});
    // A guest with time and data left may connect.
    app::UserRecord guest;
    guest.uid = QStringLiteral("30001");
    guest.token = QStringLiteral("guest-token");
    guest.endTime = QDateTime::currentDateTime().addDays(1);
    guest.flow = 1e9;
    ui->root->models()->lookup<app::UserModel>()->setUser(guest);

    app::HomePage *page = home();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->toggle(), nullptr);
    // With no debounce the click is acted on at once.
    page->toggle()->setDebounce(std::chrono::milliseconds(0));
    EXPECT_EQ(page->statusLabel()->text(), app::translate(QStringLiteral("disconnected")));
    // Drops the calls made while setting up, so the positions and the count below belong to the
    // click alone.
    methods.clear();

    // Aims at the middle of the drawn circle, which need not be the middle of the widget.
    QTest::mouseClick(page->connectButton(), Qt::LeftButton, {},
                      page->connectButton()->circleRect().center());
    EXPECT_EQ(page->statusKey(), QStringLiteral("connecting"));
    ASSERT_TRUE(waitUntil([&]() { return page->statusKey() == QLatin1String("connected"); }, 10s))
        << methods.join(QLatin1Char(' ')).toStdString();
    // Pending events run before the label, the timer and the ring are read, so that they have
    // caught up with the status.
    processEvents();
    EXPECT_EQ(page->statusLabel()->text(), app::translate(QStringLiteral("connected")));
    EXPECT_TRUE(page->refreshTimerActive());
    EXPECT_FALSE(page->ring()->isAnimating());

    const qsizetype token = methods.indexOf(QStringLiteral("set_token"));
    const qsizetype hive = methods.indexOf(QStringLiteral("set_hive"));
    const qsizetype on = methods.indexOf(QStringLiteral("on"));
    // indexOf gives -1 for a missing name, and -1 would pass the order checks below: without
    // set_token, -1 is less than any position of "on". Presence is therefore asserted first.
    ASSERT_GE(token, 0) << methods.join(QLatin1Char(' ')).toStdString();
    ASSERT_GE(hive, 0) << methods.join(QLatin1Char(' ')).toStdString();
    ASSERT_GE(on, 0) << methods.join(QLatin1Char(' ')).toStdString();
    EXPECT_LT(token, on);
    EXPECT_LT(hive, on);
    EXPECT_EQ(methods.count(QStringLiteral("on")), 1);
    // The plugin being asked is not enough; the start must also arrive at the tunnel's side, once.
    ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }, 10s));
}

// A tunnel left up by an earlier run, started from a profile the list no longer holds (the
// file was made anew): the home page shows it up, and a visitor's tap stops it for good.
class EarlierTunnel : public HomeConnect, public ::testing::WithParamInterface<const char *> {};

TEST_P(EarlierTunnel, IsShownUpAndAVisitorsTapStopsIt)
{
    QDir().mkpath(QFileInfo(world.profiles()).absolutePath());
    QFile profiles(world.profiles());
    ASSERT_TRUE(profiles.open(QIODevice::WriteOnly));
    profiles.write(R"([{"identifier":"current","localizedDescription":"Corvalen","enabled":true,)"
                   R"("protocol":{"serverAddress":"Corvalen","disconnectOnSleep":false}}])");
    // Closing flushes the text to disk, so the list is complete before anything reads it.
    profiles.close();
    {
        QLocalSocket earlier;
        earlier.connectToServer(world.socket());
        ASSERT_TRUE(earlier.waitForConnected(5000));
        // Speaks to the extension directly, without the app, and names the profile "earlier",
        // while the list written above holds just "current".
        earlier.write(R"({"type":"start","profile":"earlier","options":{}})"
                      "\n");
        ASSERT_TRUE(earlier.waitForBytesWritten(5000));
        // Waits inside the block, so the socket stays open until the start has been received.
        ASSERT_TRUE(waitUntil([&]() { return world.received("start").size() == 1; }, 5s));
    }

    // Replaces the interface made in SetUp with one for the brand under test. The new one is built
    // before the old one is destroyed.
    ui = std::make_unique<AppRootFixture>(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(runTask(vpn->requestVpnAccess()));
    // The service has sent no start of its own, so its view has to come from this refresh; notify
    // passes the result on to the page.
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = vpn->isTunnelUp(), .notify = true})));
    ASSERT_TRUE(vpn->isTunnelUp()) << "the tunnel's real state is read";
    app::HomePage *page = home();
    ASSERT_NE(page, nullptr);
    page->toggle()->setDebounce(std::chrono::milliseconds(0));
    ASSERT_TRUE(waitUntil([&]() { return page->statusKey() == QLatin1String("connected"); }, 5s));
    processEvents();
    const QString dir = artefactsDir(QStringLiteral("integration"));
    QDir().mkpath(dir);
    // The brand is part of the file name, so the two runs don't overwrite each other's pictures.
    ui->window.grab().save(
        dir + QStringLiteral("/earlier_tunnel_up_%1.png").arg(QLatin1String(GetParam())));

    QTest::mouseClick(page->connectButton(), Qt::LeftButton, {},
                      page->connectButton()->circleRect().center());
    EXPECT_EQ(page->statusKey(), QStringLiteral("disconnecting"))
        << "a visitor's tap stops, it asks for no account";
    ASSERT_TRUE(waitUntil([&]() { return world.received("stop").size() == 1; }, 5s));
    // The stop arriving at the extension is not the end of the toggle, so the final status is read
    // after toggling has finished.
    ASSERT_TRUE(waitUntil([&]() { return !page->toggle()->toggling(); }, 20s));
    EXPECT_EQ(page->statusKey(), QStringLiteral("disconnected"));
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_FALSE(plugin->vpn().connected())
        << "the earlier profile's status reached the current one";
    EXPECT_EQ(ui->topPage(), page) << "no account prompt over the page";
    processEvents();
    ui->window.grab().save(
        dir + QStringLiteral("/earlier_tunnel_stopped_%1.png").arg(QLatin1String(GetParam())));
}

// No name function is given, so the tests are numbered: /0 runs "corvalen" and /1 runs "ruvo".
INSTANTIATE_TEST_SUITE_P(Brands, EarlierTunnel, ::testing::Values("corvalen", "ruvo"));

} // namespace
} // namespace corvalen::testing
