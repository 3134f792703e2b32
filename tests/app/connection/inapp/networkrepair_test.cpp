// Network repair on a real app root: a host that answers gives one probe, the tunnel back
// and the success dialog; a silent one gives every probe, then the host search, whose find
// runs one more attempt; a host that never gets as far as the service repairs nothing.
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/connection/networkrepair.h"
#include "app/connection/state/nodemodel.h"
#include "app/service/discovery/hostsearch.h"
#include "app/shell/routes.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/connection/connection_env.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace networkrepair_test {

// A host that takes connections and fails every request in its own way; counts them.
class BrokenHost : public QObject {
public:
    // Silent accepts the connection and keeps it open without a byte, so the client has to run
    // into its own time limit. PlainTextToTls answers a TLS handshake with readable HTTP, which
    // breaks the handshake.
    enum Mode { CloseAtOnce, Silent, PlainTextToTls };

    explicit BrokenHost(Mode mode)
        : m_mode(mode)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this]() { onConnection(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString address() const
    {
        // The https scheme makes the client start a TLS handshake; with http the plain reply would
        // be a valid 200 answer and the host would not be broken.
        const QString scheme =
            m_mode == PlainTextToTls ? QStringLiteral("https") : QStringLiteral("http");
        return scheme + QStringLiteral("://127.0.0.1:") + QString::number(m_server.serverPort());
    }
    // Counts accepted TCP connections, whether or not a request arrives on them.
    int connections = 0;

private:
    void onConnection()
    {
        // One signal can cover several waiting connections, so all are taken. The sockets belong
        // to the server, which keeps the silent ones open until this object is destroyed.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++connections;
            if (m_mode == CloseAtOnce)
                socket->abort();
            else if (m_mode == PlainTextToTls)
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    }

    Mode m_mode;
    QTcpServer m_server;
};

} // namespace networkrepair_test

namespace {

using networkrepair_test::BrokenHost;

class NetworkRepairTest : public ConnectionEnv {
protected:
    // The order matters: the base environment comes first, then the host lists are emptied so that
    // a search can find only what a test adds, and the app root is built last, on top of those
    // settings.
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        auto &settings = corvalen::platform::Settings::instance();
        settings.setForTesting("api_hosts", nlohmann::ordered_json::array());
        settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
        settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
        // Port 0 asks for a free port; a returned 0 means that the service could not listen.
        ASSERT_NE(m_demo.listen(0), 0);
        m_app = std::make_unique<AppRootFixture>();
        setRepairTimingsForTesting({.attempts = 3, .interval = std::chrono::milliseconds(200)});
    }

    // The repair and search timings are shared by the process and go back to their defaults. The
    // app root is destroyed while the base environment still stands.
    void TearDown() override
    {
        setRepairTimingsForTesting({});
        HostSearch::shared().setTimingsForTesting({});
        m_app.reset();
        ConnectionEnv::TearDown();
    }

    QWidget *context() const { return navigatorKey().currentContext(); }

    // Gives null when no route is open, when the page is something else, or when it is the busy
    // popup. The popup is itself an AlertDialogBox, so without the second cast a wait for the
    // result dialog would end while the repair is still running.
    AlertDialogBox *topDialog() const
    {
        auto *route = m_app->root->rootNavigator()->currentRoute();
        auto *box = route ? qobject_cast<AlertDialogBox *>(route->page()) : nullptr;
        return qobject_cast<LoadingPopupView *>(box) ? nullptr : box;
    }

    corvalen::demo::DemoService m_demo;
    std::unique_ptr<AppRootFixture> m_app;
};

TEST_F(NetworkRepairTest, AnAnsweringHostBringsTheTunnelBack)
{
    useHost(m_demo.baseUrl());
    bringUp();
    ASSERT_TRUE(runTask(repairNetwork(context())));

    EXPECT_TRUE(vpn->isTunnelUp());
    const QStringList tunnel = host->tunnelMethods();
    ASSERT_FALSE(tunnel.isEmpty());
    // The first and last calls pin the order: the tunnel goes off before anything else and comes
    // on only after the token and hive have been set.
    EXPECT_EQ(tunnel.first(), QStringLiteral("off"));
    EXPECT_EQ(tunnel.last(), QStringLiteral("on"));
    EXPECT_TRUE(tunnel.contains(QStringLiteral("set_token")));
    EXPECT_TRUE(tunnel.contains(QStringLiteral("set_hive")));
    EXPECT_EQ(vpn->internetState(), 1);
    // The dialog may open after the repair task has finished, so the test waits for it instead of
    // checking once.
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(topDialog()->options().title, QStringLiteral("Network repaired"));
}

TEST_F(NetworkRepairTest, ATunnelThatWasDownStaysDown)
{
    useHost(m_demo.baseUrl());
    ASSERT_TRUE(runTask(repairNetwork(context())));
    EXPECT_FALSE(vpn->isTunnelUp());
    // Without bringUp() the repair must not touch the tunnel at all, so even an "off" call would
    // fail here.
    EXPECT_TRUE(host->tunnelMethods().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
}

TEST_F(NetworkRepairTest, ASilentHostIsProbedEveryTimeThenSearchedFor)
{
    // Nothing is expected to listen on port 1, so each connection is refused quickly and the time
    // measured below comes from the pauses.
    const QString silent = QStringLiteral("http://127.0.0.1:1");
    useHost(silent);
    // The demo service is listed only as a search candidate, so ending up on it proves that the
    // search ran.
    corvalen::platform::Settings::instance().setForTesting("api_hosts",
                                                           {m_demo.baseUrl().toStdString()});
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(runTask(repairNetwork(context())));

    // Coarse timers may fire up to 5 % early.
    EXPECT_GE(took.elapsed(), 2 * 190) << "three probes, two pauses between them";
    EXPECT_EQ(m_client->currentHost(), m_demo.baseUrl()) << "the search found the demo";
    // The attempt after the find shows the success dialog.
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(topDialog()->options().title, QStringLiteral("Network repaired"));
}

TEST_F(NetworkRepairTest, OnlyAConfirmedDialogRepairs)
{
    useHost(m_demo.baseUrl());
    // An invalid QVariant is what a dialog closed without a choice hands over. It must count as a
    // refusal, just like false.
    onRepairNetworkConfirmed(QVariant(), context());
    onRepairNetworkConfirmed(QVariant(false), context());
    EXPECT_TRUE(eventsNamed(QStringLiteral("repair_network")).empty());
    onRepairNetworkConfirmed(QVariant(true), context());
    // Checked with no event loop in between, so the event has to be recorded before the handler
    // returns.
    EXPECT_EQ(eventsNamed(QStringLiteral("repair_network")).size(), 1u);
    // The handler leaves the repair running, so the test waits for its result before TearDown
    // takes the app root away.
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
}

// Each probe of a host that never answers runs out of time: not an answer, so all ten run,
// apart, before the search.
TEST_F(NetworkRepairTest, AHostThatNeverAnswersIsPingedTenTimesApartThenSearchedFor)
{
    HostSearchTimings limits;
    limits.readyProbeLimit = std::chrono::milliseconds(100);
    limits.probeGrace = std::chrono::milliseconds(100);
    HostSearch::shared().setTimingsForTesting(limits);
    // Uses the real number of attempts with a short pause, so the count is tested without the
    // usual wait.
    setRepairTimingsForTesting(
        {.attempts = kRepairAttempts, .interval = std::chrono::milliseconds(50)});
    BrokenHost silent(BrokenHost::Silent);
    useHost(silent.address());
    corvalen::platform::Settings::instance().setForTesting("api_hosts",
                                                           {m_demo.baseUrl().toStdString()});
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(runTask(repairNetwork(context())));

    // The nominal time is 10 × 100 + 9 × 50 = 1450 ms. With 5 % off each timer the bound is 10 ×
    // 95 + 9 × 47 = 1373, which nine probes could not reach on time limits and pauses alone: 900 +
    // 400 = 1300.
    EXPECT_GE(took.elapsed(), kRepairAttempts * 95 + (kRepairAttempts - 1) * 47)
        << "ten limits, nine pauses";
    EXPECT_EQ(m_client->currentHost(), m_demo.baseUrl()) << "the search ran and found the demo";
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(topDialog()->options().title, QStringLiteral("Network repaired"));
}

// The flag is written when the repair ends, so the caller must keep it alive until then.
QCoro::Task<void> repairAndNote(const QWidget *context, bool *done)
{
    co_await repairNetwork(context);
    *done = true;
}

class RepairScreenshotTest : public NetworkRepairTest,
                             public ::testing::WithParamInterface<const char *> {};

// For a person to look at: the busy popup while the host stays silent, then the success
// dialog, in each brand.
TEST_P(RepairScreenshotTest, BusyThenRepaired)
{
    // Replaces the app root from SetUp with one for this brand. The new root is built before the
    // old one is destroyed, so context() must be read after this line.
    m_app = std::make_unique<AppRootFixture>(QString::fromLatin1(GetParam()));
    TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
    HostSearchTimings limits;
    // With the three attempts and 200 ms pauses from SetUp, the silent host keeps the popup busy
    // for about 3 × 300 + 2 × 200 = 1300 ms, long enough to catch it.
    limits.readyProbeLimit = std::chrono::milliseconds(300);
    limits.probeGrace = std::chrono::milliseconds(100);
    HostSearch::shared().setTimingsForTesting(limits);
    BrokenHost silent(BrokenHost::Silent);
    useHost(silent.address());
    corvalen::platform::Settings::instance().setForTesting("api_hosts",
                                                           {m_demo.baseUrl().toStdString()});
    bool done = false;
    // Starts the repair without waiting for it, so the test can take a picture halfway. runTask
    // would return only after the popup's work was over.
    corvalen::toolkit::spawn(repairAndNote(context(), &done));
    const auto busy = [&] {
        // Looks through the whole tree and asks for visibility, since a popup object may exist
        // without being on screen.
        for (auto *view : m_app->root->findChildren<LoadingPopupView *>())
            if (view->isVisible())
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(busy));
    processEvents();
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("connection"));
    QDir().mkpath(dir);
    m_app->window.grab().save(dir + QStringLiteral("/repair_busy_") +
                              QString::fromLatin1(GetParam()) + QStringLiteral(".png"));
    // The repair must end before this function returns, because it still uses the flag and the
    // silent host, which are locals here.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    processEvents();
    m_app->window.grab().save(dir + QStringLiteral("/repair_success_") +
                              QString::fromLatin1(GetParam()) + QStringLiteral(".png"));
    EXPECT_EQ(topDialog()->options().title, QStringLiteral("Network repaired"));
}

INSTANTIATE_TEST_SUITE_P(Brands, RepairScreenshotTest, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

struct UnreachedRow {
    const char *name;
    BrokenHost::Mode mode;
};

class RepairUnreachedHostTest : public NetworkRepairTest,
                                public ::testing::WithParamInterface<UnreachedRow> {};

// A probe that ran out of time or failed its handshake never reached the service: no
// attempt counts as a repair, the tunnel stays down and the search finds nothing.
TEST_P(RepairUnreachedHostTest, RepairsNothing)
{
    HostSearchTimings limits;
    limits.readyProbeLimit = std::chrono::milliseconds(300);
    limits.probeGrace = std::chrono::milliseconds(200);
    // The search fails for every candidate in this test, so its group limits are what bounds the
    // time it takes.
    limits.groupLimit = std::chrono::milliseconds(300);
    limits.lastGroupLimit = std::chrono::milliseconds(300);
    HostSearch::shared().setTimingsForTesting(limits);
    setRepairTimingsForTesting({.attempts = 3, .interval = std::chrono::milliseconds(50)});
    BrokenHost broken(GetParam().mode);
    useHost(broken.address());
    // The tunnel starts up, so its being down at the end shows that the repair switched it off and
    // did not bring it back.
    bringUp();
    ASSERT_TRUE(runTask(repairNetwork(context())));

    // Three attempts give at least three connections; the bound stays open upwards because the
    // search may connect as well.
    EXPECT_GE(broken.connections, 3);
    EXPECT_FALSE(vpn->isTunnelUp());
    EXPECT_FALSE(host->tunnelMethods().contains(QStringLiteral("on")));
    // Gives a dialog that was about to open the chance to appear, so that the loop below cannot
    // pass merely by looking too early.
    processEvents();
    // Searches the whole tree and not just the top route, so a success dialog hidden under another
    // one is found too.
    for (const AlertDialogBox *box : m_app->root->findChildren<AlertDialogBox *>())
        EXPECT_NE(box->options().title, QStringLiteral("Network repaired"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, RepairUnreachedHostTest,
                         ::testing::Values(UnreachedRow{"silent", BrokenHost::Silent},
                                           UnreachedRow{"tls_failure", BrokenHost::PlainTextToTls}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
