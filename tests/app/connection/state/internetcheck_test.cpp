// The internet check against real local servers: closed ports (a bound socket that does
// not listen refuses at once), a QHttpServer check address, a hanging listener and a
// recorder on the tunnel's proxy port.
#include <QElapsedTimer>
#include <QHttpServer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "app/connection/state/internetcheck.h"
#include "tests/app/connection/connection_env.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace internetcheck_test {

using namespace std::chrono_literals;

// A port nothing listens on, held for the test so that no one else takes it.
class ClosedPort {
public:
    // Port 0 makes the system pick a free port, which localPort() reports once the bind is done.
    // Leaving out the listen is what makes connections to it fail.
    ClosedPort() { m_socket.bind(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_socket.localPort(); }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/check").arg(port()); }

private:
    // The port stays reserved as long as this socket lives, so the object has to outlast the check
    // that uses its address.
    QTcpSocket m_socket;
};

// A check address that answers; notes when each request came.
class CheckServer {
public:
    // Arrival times are counted from construction or from the last restartClock(). The answer is
    // 204, a success without a body.
    CheckServer()
    {
        m_clock.start();
        m_http.route(QStringLiteral("/check"), [this]() {
            arrivals.push_back(m_clock.elapsed());
            return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent);
        });
        m_port = m_http.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_port; }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/check").arg(m_port); }
    // Moves only the zero point. Earlier entries in `arrivals` stay, measured from the older
    // start, so a test that compares counts over two checks still sees all of them.
    void restartClock() { m_clock.restart(); }

    // Its size tells how often the address was asked, its entries when, in milliseconds.
    std::vector<qint64> arrivals;

private:
    QHttpServer m_http;
    QElapsedTimer m_clock;
    quint16 m_port = 0;
};

// A check address that answers each request `delay` after it came.
class SlowCheckServer {
public:
    // Works on a plain TCP server so that the answer can be held back by a timer for each
    // connection.
    explicit SlowCheckServer(std::chrono::milliseconds delay)
        : m_delay(delay)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            // One newConnection signal can stand for several waiting connections, hence the loop
            // until none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket]() { onData(socket); });
            }
        });
    }
    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1/check").arg(m_server.serverPort());
    }

private:
    // A request may arrive in pieces. The bytes are gathered per socket until the empty line that
    // ends the headers, and only then is the answer scheduled.
    void onData(QTcpSocket *socket)
    {
        m_buffer[socket] += socket->readAll();
        if (!m_buffer[socket].contains("\r\n\r\n"))
            return;
        // Dropping the entry before the timer starts means that one complete request schedules one
        // answer, even if more bytes follow.
        m_buffer.remove(socket);
        // The socket is the timer's context object, so if it is deleted before the delay is over,
        // the callback does not run on a dead pointer.
        QTimer::singleShot(m_delay, socket, [socket]() {
            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
            // Closes only after the pending bytes are written, so the answer is not cut off.
            socket->disconnectFromHost();
        });
    }

    std::chrono::milliseconds m_delay;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffer;
};

// Accepts connections and never answers.
class SilentServer {
public:
    // The connection itself succeeds, and then nothing comes back. Unlike a closed port, which
    // fails at once, this makes the caller wait until its own time limit ends the request.
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                socket->setParent(&m_server);
        });
    }
    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1/check").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

// An HTTP proxy stand-in: records each request line; drops requests whose line holds
// "drop", answers the others with 200.
class ProxyRecorder {
public:
    // Takes the place of the tunnel's proxy. It never contacts the address asked for, so an
    // address counts as answered here without its server seeing any request.
    ProxyRecorder()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket]() { onData(socket); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    QStringList requestLines;

private:
    void onData(QTcpSocket *socket)
    {
        // A reference into the hash, so the appended bytes and the later clear() act on the stored
        // buffer and not on a copy.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QString line = QString::fromLatin1(buffer.left(buffer.indexOf("\r\n")));
        // Emptied so that a second request on the same connection would not be read together with
        // the first.
        buffer.clear();
        // Recorded before the decision to drop, so dropped requests appear in the list as well.
        requestLines.append(line);
        if (line.contains(QLatin1String("drop"))) {
            // abort() closes at once without sending anything, so the client sees the connection
            // break off with no status at all.
            socket->abort();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

class InternetCheckTest : public ConnectionEnv {
protected:
    // Configuration and timings are reached through free functions and outlive a single fixture.
    // They are put back to their defaults before and after every test, so a shortened spacing or a
    // list of addresses cannot leak into the next one.
    void SetUp() override
    {
        ConnectionEnv::SetUp();
        internetCheckConfig() = {};
        internetCheckTimings() = {};
        vpn->setDisconnectOnCheckFailure(false);
    }

    void TearDown() override
    {
        // Done before the base class tears down, mirroring the order of SetUp().
        internetCheckConfig() = {};
        internetCheckTimings() = {};
        ConnectionEnv::TearDown();
    }

    // Applies "internet_test_status" as a configuration would.
    void configure(const std::optional<std::string> &status)
    {
        // The status is a text that itself holds JSON, placed as one value inside the
        // configuration. With nullopt the key is left out entirely, which is a different case from
        // an empty object.
        Json config = Json::object();
        if (status)
            config["internet_test_status"] = *status;
        // The new configuration must be in place before applyInternetTestConfig() runs, since that
        // call is what carries it into internetCheckConfig() and the VPN service.
        RemoteConfig::shared().setRemoteConfig(Json{{"config", config}}, QStringLiteral("en"));
        applyInternetTestConfig();
    }

    // The order of `addresses` matters: it is the order in which a check starts them. `failAction`
    // is "none" unless a test wants the tunnel stopped on failure.
    void configureChecks(const QStringList &addresses, const char *failAction = "none")
    {
        Json domains = Json::array();
        for (const QString &a : addresses)
            domains.push_back(a.toStdString());
        configure(
            Json{{"domains", domains}, {"status", "on"}, {"on_fail_action", failAction}}.dump());
        // Guards against a test that passes for the wrong reason: with the check switched off, the
        // tunnel counts as verified without any request being sent.
        ASSERT_TRUE(internetCheckConfig().enabled);
    }

    // Up and verified as a refresh assumes it, without the forced check a start runs.
    void bringUp()
    {
        host->up = true;
        ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = true})));
        ASSERT_TRUE(vpn->isTunnelUp());
        // The tests use three states: 1 for verified, 0 for not yet decided and -1 for failed.
        vpn->setInternetState(1);
        // Forgets the calls made while starting, so a later count, such as that of "off", covers
        // only the check under test.
        host->calls.clear();
    }

    // Up, with the internet not yet verified.
    void bringUpUnverified()
    {
        bringUp();
        vpn->setInternetState(0);
    }

    // The remembered address is kept per tunnel node, with its "host" and its "duration" in
    // milliseconds. If none is remembered for this node, the map is empty.
    QVariantMap bestForNode() { return bestCheckHosts(*vpn).value(vpn->tunnelNodeKey()).toMap(); }
};

// `disconnect` is compared both with the parsed configuration and with the VPN service, which has
// to receive the same setting.
struct ConfigRow {
    const char *name;
    std::optional<std::string> status; // nullopt: the key is absent
    bool enabled;
    bool disconnect;
    int domains;
};

void PrintTo(const ConfigRow &row, std::ostream *os)
{
    *os << row.name;
}

class InternetCheckConfigTest : public InternetCheckTest,
                                public ::testing::WithParamInterface<ConfigRow> {};

TEST_P(InternetCheckConfigTest, ReadsTheStatusText)
{
    const ConfigRow &row = GetParam();
    configure(row.status);
    EXPECT_EQ(internetCheckConfig().enabled, row.enabled);
    EXPECT_EQ(internetCheckConfig().disconnectOnFailure, row.disconnect);
    EXPECT_EQ(vpn->disconnectOnCheckFailure(), row.disconnect);
    EXPECT_EQ(internetCheckConfig().domains.size(), row.domains);
}

// The check is enabled only if the status is on and at least one address is listed. The text "on",
// the number 1 and the text "true" all count as on. The fail action is read independently: the row
// without addresses is disabled yet still asks to disconnect. A switched-off status keeps its one
// address, and a "domains" value that is no list gives none.
INSTANTIATE_TEST_SUITE_P(
    Rows, InternetCheckConfigTest,
    ::testing::Values(
        ConfigRow{"Absent", std::nullopt, false, false, 0},
        ConfigRow{"EmptyObject", "{}", false, false, 0},
        ConfigRow{"OnWithAddresses", R"({"domains":["http://a/","http://b/"],"status":"on"})", true,
                  false, 2},
        ConfigRow{"OneCountsAsOn",
                  R"({"domains":["http://a/"],"status":1,"on_fail_action":"disconnect"})", true,
                  true, 1},
        ConfigRow{"OnWithoutAddresses",
                  R"({"domains":[],"status":"on","on_fail_action":"disconnect"})", false, true, 0},
        ConfigRow{"Off", R"({"domains":["http://a/"],"status":"off"})", false, false, 1},
        ConfigRow{"OtherActionDoesNotDisconnect",
                  R"({"domains":["http://a/"],"status":"true","on_fail_action":"notify"})", true,
                  false, 1},
        ConfigRow{"DomainsNotAList", R"({"domains":"http://a/","status":"on"})", false, false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// The first text sets all three values away from their defaults. After the broken one they must
// still stand, so a text that cannot be parsed neither disables the check nor clears the list.
TEST_F(InternetCheckTest, AnUnreadableTextKeepsTheEarlierValues)
{
    configure(R"({"domains":["http://a/"],"status":"on","on_fail_action":"disconnect"})");
    configure("{not json");
    EXPECT_TRUE(internetCheckConfig().enabled);
    EXPECT_TRUE(vpn->disconnectOnCheckFailure());
    EXPECT_EQ(internetCheckConfig().domains, QStringList{QStringLiteral("http://a/")});
}

// With the status absent there is nothing to ask, so even a forced check only moves the state from
// 0 to 1 and reports that once.
TEST_F(InternetCheckTest, SwitchedOffTheTunnelCountsAsVerified)
{
    configure(std::nullopt);
    bringUpUnverified();
    QSignalSpy changed(vpn.get(), &VpnService::changed);
    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));
    EXPECT_EQ(vpn->internetState(), 1);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(InternetCheckTest, TheThirdAddressAnswersAndIsTriedFirstNextTime)
{
    ClosedPort a;
    ClosedPort b;
    CheckServer c;
    ASSERT_NE(c.port(), 0);
    // The two refusing addresses stand before the answering one, so the arrival time at `c` shows
    // how far apart the starts are.
    configureChecks({a.address(), b.address(), c.address()});
    bringUpUnverified();
    QSignalSpy changed(vpn.get(), &VpnService::changed);

    // Restarted right before the check, so the time noted at `c` is counted from the start of the
    // check and not from the setup.
    c.restartClock();
    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));
    // Fatal, because the next lines read the first entry.
    ASSERT_EQ(c.arrivals.size(), 1u);
    // The addresses start one second apart: the third about two seconds in.
    EXPECT_GE(c.arrivals[0], 1800);
    // The third start is due at about 2000 ms. The window from 1800 to 4000 ms allows for timer
    // inaccuracy below and a slow machine above.
    EXPECT_LE(c.arrivals[0], 4000);
    EXPECT_EQ(vpn->internetState(), 1);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(bestForNode().value(QStringLiteral("host")), c.address());
    // The count of running checks must be back at zero, or the unforced check below would leave
    // the work to one that no longer exists.
    EXPECT_EQ(vpn->internetChecksRunning(), 0);

    // Next time the remembered address goes first: verified long before the list's 2 s.
    vpn->setInternetState(0);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(runTask(checkInternet(*vpn)));
    // Between the two possible outcomes: asking the remembered address at once takes far less than
    // 1500 ms, while going through the list again would reach `c` only after about 2000 ms.
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(c.arrivals.size(), 2u);
    EXPECT_EQ(vpn->internetState(), 1);
}

// The same failure under two fail actions. `stopped` decides the expected "off" call, the tunnel
// and the final state together.
struct DeadRow {
    const char *name;
    const char *failAction;
    bool stopped; // "off" sent, the tunnel down
};

void PrintTo(const DeadRow &row, std::ostream *os)
{
    *os << row.name;
}

class AllDeadTest : public InternetCheckTest, public ::testing::WithParamInterface<DeadRow> {};

TEST_P(AllDeadTest, NoAnswerFailsTheCheck)
{
    const DeadRow &row = GetParam();
    // Shortens the second between two starts, so both refusals are over soon.
    internetCheckTimings().probeSpacing = 100ms;
    ClosedPort a;
    ClosedPort b;
    configureChecks({a.address(), b.address()}, row.failAction);
    bringUpUnverified();
    QSignalSpy changed(vpn.get(), &VpnService::changed);

    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));

    EXPECT_EQ(host->count(QStringLiteral("off")), row.stopped ? 1 : 0);
    EXPECT_EQ(vpn->isTunnelUp(), !row.stopped);
    // A stopped tunnel ends at 0, because nothing is left to judge. Only a tunnel that stays up
    // carries the failed state -1.
    EXPECT_EQ(vpn->internetState(), row.stopped ? 0 : -1);
    // Exactly one signal in both cases: stopping the tunnel must not add a second one for the
    // failed check.
    EXPECT_EQ(changed.count(), 1);
    // Without an answer no address is remembered for the node.
    EXPECT_TRUE(bestForNode().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, AllDeadTest,
                         ::testing::Values(DeadRow{"DisconnectStopsTheTunnel", "disconnect", true},
                                           DeadRow{"OtherwiseFailedAndToldOnce", "none", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(InternetCheckTest, TheProxyTransportCarriesEveryCheck)
{
    internetCheckTimings().probeSpacing = 100ms;
    ProxyRecorder proxy;
    ASSERT_NE(proxy.port(), 0);
    // Points the checks at the recorder. It takes effect only when the service really uses the
    // proxy, which the assertion on useProxy() makes sure of.
    corvalen::platform::Settings::instance().setForTesting("tunnel_proxy_port", int(proxy.port()));
    CheckServer direct;
    setHelperModeForTesting(true);
    vpn->setProxyPreferred(true);
    ASSERT_TRUE(vpn->useProxy());
    // Names under ".invalid" are reserved and never resolve, so this request can be seen only if
    // it is handed to the proxy unresolved. The word "drop" makes the recorder break off the
    // connection.
    const QString dropped = QStringLiteral("http://check.invalid/drop");
    configureChecks({dropped, direct.address()});
    bringUpUnverified();

    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));

    // Each address once: a dropped connection is not asked again.
    const QStringList asked = proxy.requestLines;
    ASSERT_EQ(asked.size(), 2) << asked.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("GET ") + dropped)) << asked[0].toStdString();
    EXPECT_TRUE(asked[1].startsWith(QStringLiteral("GET ") + direct.address()))
        << asked[1].toStdString();
    // The address of this server was asked, but the recorder answered in its place. A request that
    // reached the server would have bypassed the proxy.
    EXPECT_TRUE(direct.arrivals.empty()) << "nothing went around the proxy";
    EXPECT_EQ(vpn->internetState(), 1);
    EXPECT_EQ(bestForNode().value(QStringLiteral("host")), direct.address());
}

TEST_F(InternetCheckTest, ARememberedAddressThatFallsSilentShowsFailureWhileTheListRuns)
{
    // The remembered duration of 200 ms plus this grace puts the start of the list at about 500
    // ms.
    internetCheckTimings().bestGrace = 300ms;
    internetCheckTimings().probeSpacing = 1200ms; // the check outlasts the silent request
    internetCheckTimings().failureNotice = 500ms;
    internetCheckTimings().requestLimit = 1500ms;
    SilentServer silent;
    CheckServer c;
    // The answering address comes first in the list, so its arrival time is also the moment at
    // which the list started.
    configureChecks({c.address(), silent.address()});
    bringUp(); // verified, as a refresh assumes
    // Plants the silent address as the remembered one, as if it had once answered in 200 ms. The
    // check therefore begins with it and has to give up on it.
    setBestCheckHost(
        *vpn, vpn->tunnelNodeKey(),
        {{QStringLiteral("host"), silent.address()}, {QStringLiteral("duration"), 200}});

    c.restartClock();
    ASSERT_TRUE(runTask(checkInternet(*vpn)));
    ASSERT_FALSE(c.arrivals.empty());
    // The remembered time (200 ms) plus the grace before the list starts.
    EXPECT_GE(c.arrivals[0], 450);
    // The lower bound of 450 ms proves that the list waited for the remembered address. The upper
    // one stays below the 1500 ms limit, so the list did not wait for that request to run out.
    EXPECT_LE(c.arrivals[0], 1400);
    EXPECT_EQ(vpn->internetState(), 1);
    EXPECT_EQ(bestForNode().value(QStringLiteral("host")), c.address())
        << "the faster address replaces it";
}

// The first address answers slowly, after the second started and answered: both answers
// count, and the faster one is remembered, whatever their order.
TEST_F(InternetCheckTest, OfTwoAnswersTheFasterIsRemembered)
{
    // The slow address starts at 0 and answers at about 900 ms. The quick one starts at about 100
    // ms and answers almost at once, so it is in first although it stands second.
    internetCheckTimings().probeSpacing = 100ms;
    SlowCheckServer slow(900ms);
    CheckServer quick;
    configureChecks({slow.address(), quick.address()});
    bringUpUnverified();
    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));
    EXPECT_EQ(vpn->internetState(), 1);
    ASSERT_EQ(quick.arrivals.size(), 1u);
    const QVariantMap best = bestForNode();
    EXPECT_EQ(best.value(QStringLiteral("host")), quick.address());
    // The slow answer takes at least 900 ms, so a duration under 800 can only belong to the quick
    // address. The later answer must not overwrite it.
    EXPECT_LT(best.value(QStringLiteral("duration")).toLongLong(), 800);
}

TEST_F(InternetCheckTest, ARememberedAddressNoLongerConfiguredIsNotTriedFirst)
{
    internetCheckTimings().probeSpacing = 100ms;
    CheckServer old;
    CheckServer c;
    configureChecks({c.address()});
    bringUpUnverified();
    // With a duration of 5 ms this address would clearly go first if it were still allowed. It is
    // missing from the configured list, so it must not be asked at all.
    setBestCheckHost(*vpn, vpn->tunnelNodeKey(),
                     {{QStringLiteral("host"), old.address()}, {QStringLiteral("duration"), 5}});

    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));
    EXPECT_TRUE(old.arrivals.empty());
    EXPECT_EQ(c.arrivals.size(), 1u);
    EXPECT_EQ(vpn->internetState(), 1);
}

// A refresh that runs a check takes the tunnel as working only while no check is deciding.
TEST_F(InternetCheckTest, ARefreshAssumesVerifiedOnlyWhileNoCheckRuns)
{
    internetCheckTimings().probeSpacing = 100ms;
    ClosedPort a;
    configureChecks({a.address()});
    bringUpUnverified();
    // Pretends that another check is under way by raising the count by hand, without running one.
    vpn->setInternetChecksRunning(1);
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = std::nullopt, .runCheck = true})));
    EXPECT_EQ(vpn->internetState(), 0) << "the running check decides";

    // With none running it is assumed, and the check it starts decides: no answer.
    vpn->setInternetChecksRunning(0);
    ASSERT_TRUE(runTask(vpn->refreshVpnStatus({.expected = std::nullopt, .runCheck = true})));
    // The refresh returns before its check is over, so the result has to be waited for. Both
    // conditions are needed: the state must be -1 and no check may still be running.
    EXPECT_TRUE(waitUntil(
        [&]() { return vpn->internetChecksRunning() == 0 && vpn->internetState() == -1; }));
}

TEST_F(InternetCheckTest, AnUnforcedCheckWaitsForTheRunningOne)
{
    internetCheckTimings().probeSpacing = 100ms;
    ClosedPort a;
    configureChecks({a.address()});
    bringUpUnverified();
    vpn->setInternetChecksRunning(1);
    // The task completes without doing anything: the state stays at 0, and the count is not
    // touched.
    ASSERT_TRUE(runTask(checkInternet(*vpn)));
    EXPECT_EQ(vpn->internetState(), 0) << "nothing ran";
    EXPECT_EQ(vpn->internetChecksRunning(), 1);

    // A forced one runs beside it, but the running one decides the failure.
    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));
    EXPECT_EQ(vpn->internetState(), 0);
    // The forced check counts itself in and out again, which leaves the one set by hand. Because
    // that count is not zero at its end, it does not write -1.
    EXPECT_EQ(vpn->internetChecksRunning(), 1);
    // No real check belongs to the value set by hand, so nothing else would bring it back to zero.
    vpn->setInternetChecksRunning(0);
}

// bringUp() is left out on purpose. Even a forced check then sends no request, keeps the state at
// 0 and emits nothing.
TEST_F(InternetCheckTest, NoCheckWhileTheTunnelIsDown)
{
    CheckServer c;
    configureChecks({c.address()});
    QSignalSpy changed(vpn.get(), &VpnService::changed);
    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));
    EXPECT_TRUE(c.arrivals.empty());
    EXPECT_EQ(vpn->internetState(), 0);
    EXPECT_EQ(changed.count(), 0);
}

// Any HTTP status shows that the address can be reached, so 404 comes back as a normal reply. Only
// a connection that yields no reply, such as the refused one at the end, throws.
TEST_F(InternetCheckTest, AnErrorStatusStillProvesTheAddressAnswers)
{
    QHttpServer server;
    server.route(QStringLiteral("/gone"),
                 []() { return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound); });
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    const auto reply = runTask(
        requestCheckHost(*m_client, QStringLiteral("http://127.0.0.1:%1/gone").arg(port), false));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["status"], 404);

    ClosedPort closed;
    EXPECT_THROW(runTask(requestCheckHost(*m_client, closed.address(), false)), ApiException);
}

// The demo service's own "/check" has to satisfy a full check, not just a single request.
TEST_F(InternetCheckTest, TheDemoServiceHasACheckAddress)
{
    corvalen::demo::DemoService demo;
    ASSERT_NE(demo.listen(0), 0);
    configureChecks({demo.baseUrl() + QStringLiteral("/check")});
    bringUpUnverified();
    ASSERT_TRUE(runTask(checkInternet(*vpn, true)));
    EXPECT_EQ(vpn->internetState(), 1);
}

TEST_F(InternetCheckTest, ADoubtedVerdictShowsAsFailedWhileTheCheckDragsOn)
{
    // The remembered 100 ms plus this grace let the list start at about 200 ms, and the notice is
    // due at 300 ms. The silent address holds its request until the limit of 1000 ms, so the
    // notice falls while the check is still undecided.
    internetCheckTimings().bestGrace = 100ms;
    internetCheckTimings().probeSpacing = 100ms;
    internetCheckTimings().failureNotice = 300ms;
    internetCheckTimings().requestLimit = 1000ms;
    SilentServer silent;
    configureChecks({silent.address()});
    // Starts at 1, so the notice has a verdict to withdraw. The first -1 in `seen` is that
    // withdrawal.
    bringUp(); // verified, as a refresh assumes
    setBestCheckHost(
        *vpn, vpn->tunnelNodeKey(),
        {{QStringLiteral("host"), silent.address()}, {QStringLiteral("duration"), 100}});
    std::vector<int> seen;
    // Notes the state at the moment of every signal, which a plain signal count would not show.
    QObject::connect(vpn.get(), &VpnService::changed, vpn.get(),
                     [this, &seen]() { seen.push_back(vpn->internetState()); });

    ASSERT_TRUE(runTask(checkInternet(*vpn)));
    // The callback holds a reference to the local `seen`, so it is disconnected before that vector
    // goes out of scope.
    QObject::disconnect(vpn.get(), &VpnService::changed, vpn.get(), nullptr);
    // Once by the notice while the list still waits, once at the end.
    EXPECT_EQ(seen, (std::vector<int>{-1, -1}));
    EXPECT_EQ(vpn->internetState(), -1);
}

} // namespace internetcheck_test
