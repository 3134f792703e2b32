// The internet check's verdict once the tunnel is up: the node's remembered check address
// answers in 50 ms; measured from the tunnel turning up to the internet state 1.
#include <chrono>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/connection/state/internetcheck.h"
#include "app/connection/state/vpnservice.h"
#include "app/service/apiclient.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen;
using namespace std::chrono_literals;

namespace {

// Runs a small HTTP server in the benchmark's own thread and times how long the VPN service takes
// to reach internet state 1. Each round puts the tunnel down, turns it up, starts a forced check
// and waits in an event loop. That loop also drives the server's sockets and timers, so a blocking
// wait would keep the answer from being sent. The delay is part of the measured time: a round that
// really asks the address cannot take much less than 50 ms.
constexpr auto kAnswerDelay = 50ms;

// A check address that answers every request after kAnswerDelay.
class SlowCheckAddress {
public:
    SlowCheckAddress()
    {
        // Port 0 lets the system choose a free port; address() reads the chosen one back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket]() {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // With the socket as context, the timer is dropped if the socket is deleted
                    // during the delay.
                    QTimer::singleShot(kAnswerDelay, socket, [socket]() {
                        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                });
            }
        });
    }
    QString address() const
    {
        return QStringLiteral("http://127.0.0.1:%1/check").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
};

void BM_VerifiedAfterTunnelUp(benchmark::State &state)
{
    auto &locator = toolkit::ServiceLocator::instance();
    locator.setAllowReassignment(true);
    auto api = std::make_shared<app::ApiClient>();
    locator.registerSingleton<app::ApiClient>(api);
    app::setHelperModeForTesting(true); // the state follows the expected value at once
    auto vpn = std::make_shared<app::VpnService>(nullptr);
    locator.registerSingleton<app::VpnService>(vpn);

    SlowCheckAddress check;
    app::internetCheckConfig() = {
        .enabled = true, .disconnectOnFailure = false, .domains = {check.address()}};
    app::setBestCheckHost(
        *vpn, vpn->tunnelNodeKey(),
        {{QStringLiteral("host"), check.address()}, {QStringLiteral("duration"), 50}});

    qint64 worst = 0;
    for (auto _ : state) {
        toolkit::spawn(vpn->refreshVpnStatus({.expected = false}));
        // Read straight after the spawn, so this counts on the refresh having run to its end. A
        // state left at 1 would end the round at once with a false time.
        if (vpn->isTunnelUp() || vpn->internetState() != 0) {
            state.SkipWithError("the tunnel did not go down");
            break;
        }
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(vpn.get(), &app::VpnService::changed, &loop, [&loop, &vpn]() {
            if (vpn->internetState() == 1)
                loop.quit();
        });
        QElapsedTimer clock;
        clock.start();
        // What a start does once the tunnel shows up: a forced check, not awaited.
        toolkit::spawn(vpn->refreshVpnStatus({.expected = true}));
        toolkit::spawn(app::checkInternet(*vpn, true));
        // The state may already be 1, and then no further change may come. A quit sent before
        // exec() is lost too, so the loop would sit out the whole 2 s.
        if (vpn->internetState() != 1) {
            limit.start(2s);
            loop.exec();
        }
        const qint64 elapsed = clock.nsecsElapsed();
        QObject::disconnect(vpn.get(), &app::VpnService::changed, &loop, nullptr);
        // The loop also ends on the limit, so the state decides here, not the exit.
        if (vpn->internetState() != 1) {
            state.SkipWithError("not verified within 2 s");
            break;
        }
        worst = std::max(worst, elapsed);
        state.SetIterationTime(double(elapsed) / 1e9);
        // Let the check finish before the next round.
        while (vpn->internetChecksRunning() > 0) {
            // Short turns of the event loop let the check move on; a plain spin could keep it from
            // ending.
            QEventLoop settle;
            QTimer::singleShot(5ms, &settle, &QEventLoop::quit);
            settle.exec();
        }
    }
    state.counters["worst_ms"] = double(worst) / 1e6;
    locator.reset();
    app::setHelperModeForTesting(std::nullopt);
}
BENCHMARK(BM_VerifiedAfterTunnelUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
