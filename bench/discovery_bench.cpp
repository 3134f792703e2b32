// Time for the host search to choose a host among live hosts answering after 50 to 400 ms
// and dead hosts that accept the connection and never answer, for 5, 15 and 50 dead hosts.
// The reported time is from the start of the search to the moment the 50 ms host becomes
// current; it must come within a few milliseconds of that host's 50 ms and must not grow
// with the number of dead hosts. Two more figures split that time: when the 50 ms host had
// the whole request (the client's sending) and how long after it wrote its reply the choice
// came (the client's reading and choosing).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "app/service/discovery/hostsearch.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/settings/settings.h"
#include "toolkit/locator/servicelocator.h"

using namespace std::chrono_literals;

namespace {

qint64 steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When a host had a request in full and when it wrote its reply (steady clock, ns).
struct HostTimes {
    std::atomic<qint64> received{0};
    std::atomic<qint64> written{0};
};

// An API host on 127.0.0.1 that answers every request after `delay`, or never.
class BenchHost final : public QObject {
public:
    explicit BenchHost(std::optional<std::chrono::milliseconds> delay, HostTimes *times = nullptr)
        : m_delay(delay)
        , m_times(times)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s]() { onData(s); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void onData(QTcpSocket *s)
    {
        QByteArray buffer = s->property("b").toByteArray() + s->readAll();
        s->setProperty("b", buffer);
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (!m_delay || end < 0 || s->property("done").toBool())
            return;
        const qsizetype at = buffer.toLower().indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0
                   : buffer.mid(at + 15, buffer.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        s->setProperty("done", true);
        const bool ping = buffer.contains("/api/v3/ping");
        const QByteArray body = ping ? QByteArray(R"({"status":"ok","data":{"mark":"bench"}})")
                                     : QByteArray(R"({"status":"ok","data":{"status":"ok"}})");
        const QByteArray reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // Only the first request of a run counts; later searches may ping the host again.
        if (ping && m_times && m_times->received == 0)
            m_times->received = steadyNanos();
        // A coarse timer may answer up to 5 % late, which would count against the client.
        HostTimes *times = ping ? m_times : nullptr;
        QTimer::singleShot(ping ? *m_delay : 0ms, Qt::PreciseTimer, s, [s, reply, times]() {
            if (times && times->written == 0)
                times->written = steadyNanos();
            s->write(reply);
            s->disconnectFromHost();
        });
    }

    QTcpServer m_server;
    std::optional<std::chrono::milliseconds> m_delay;
    HostTimes *m_times;
};

QCoro::Task<void> searchAndQuit(corvalen::app::HostSearch &hostSearch,
                                corvalen::app::HostChosenCallback onChosen, bool &done,
                                QEventLoop &loop)
{
    co_await hostSearch.runHostHeartbeat(std::move(onChosen));
    done = true;
    loop.quit();
}

void BM_TimeToChoose(benchmark::State &state)
{
    const int dead = int(state.range(0));
    const std::vector<int> liveDelays{50, 137, 225, 312, 400};
    // The hosts run on a thread of their own, as remote hosts would not share the app's loop.
    QThread serverThread;
    serverThread.start();
    QObject serverContext;
    serverContext.moveToThread(&serverThread);
    std::vector<std::unique_ptr<BenchHost>> hosts;
    QStringList urls;
    QString fastest;
    HostTimes fastestTimes;
    QMetaObject::invokeMethod(
        &serverContext,
        [&]() {
            for (int d : liveDelays) {
                const bool first = d == liveDelays.front();
                hosts.push_back(std::make_unique<BenchHost>(std::chrono::milliseconds(d),
                                                            first ? &fastestTimes : nullptr));
                if (first)
                    fastest = hosts.back()->url();
            }
            for (int i = 0; i < dead; ++i)
                hosts.push_back(std::make_unique<BenchHost>(std::nullopt));
            for (const auto &h : hosts)
                urls.append(h->url());
        },
        Qt::BlockingQueuedConnection);
    // Live hosts anywhere in the list, the same places every run.
    std::mt19937 shuffle(7);
    std::shuffle(urls.begin(), urls.end(), shuffle);

    double worst = 0;
    double total = 0;
    double startTotal = 0;
    double requestTotal = 0;
    double afterWriteTotal = 0;
    int runs = 0;
    for (auto _ : state) {
        corvalen::app::ApiClient api;
        corvalen::app::HostSearch hostSearch(api);
        // Dead hosts hold the group until its limit; the limit does not touch the choice.
        hostSearch.setTimingsForTesting(
            {.groupLimit = 1s, .lastGroupLimit = 1s, .readyProbeLimit = 1s, .probeGrace = 500ms});
        api.hostState().savedHosts = urls;

        QEventLoop loop;
        QElapsedTimer clock;
        double chosenAfter = -1;
        qint64 chosenAt = 0;
        QString chosen;
        fastestTimes.received = 0;
        fastestTimes.written = 0;
        const qint64 startedAt = steadyNanos();
        clock.start();
        bool finished = false;
        auto running = searchAndQuit(
            hostSearch,
            [&]() {
                chosenAfter = double(clock.nsecsElapsed()) / 1e6;
                chosenAt = steadyNanos();
                chosen = api.currentHost();
            },
            finished, loop);
        const double startedAfter = double(clock.nsecsElapsed()) / 1e6;
        if (!finished)
            loop.exec();
        if (chosen != fastest || chosenAfter < 0) {
            state.SkipWithError("the 50 ms host was not chosen");
            break;
        }
        state.SetIterationTime(chosenAfter / 1000.0);
        worst = std::max(worst, chosenAfter);
        startTotal += startedAfter;
        requestTotal += double(fastestTimes.received - startedAt) / 1e6;
        afterWriteTotal += double(chosenAt - fastestTimes.written) / 1e6;
        total += chosenAfter;
        ++runs;
    }
    QMetaObject::invokeMethod(
        &serverContext, [&]() { hosts.clear(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    state.counters["dead_hosts"] = dead;
    state.counters["choose_ms_mean"] = runs ? total / runs : 0;
    // How long after the fastest host's own delay the choice came.
    state.counters["after_reply_ms_mean"] = runs ? total / runs - liveDelays.front() : 0;
    state.counters["choose_ms_worst"] = worst;
    state.counters["start_ms_mean"] = runs ? startTotal / runs : 0;
    // From the start until the 50 ms host had the whole request.
    state.counters["request_ms_mean"] = runs ? requestTotal / runs : 0;
    // From the 50 ms host's writing its reply until the choice.
    state.counters["after_write_ms_mean"] = runs ? afterWriteTotal / runs : 0;
}
BENCHMARK(BM_TimeToChoose)
    ->Arg(5)
    ->Arg(15)
    ->Arg(50)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto &settings = corvalen::platform::Settings::instance();
    settings.setForTesting("api_hosts", nlohmann::ordered_json::array());
    settings.setForTesting("pointer_pages", nlohmann::ordered_json::array());
    settings.setForTesting("channel_default_hosts", nlohmann::ordered_json::object());
    corvalen::toolkit::ServiceLocator::instance().registerSingleton<corvalen::app::SecureKeyStore>(
        std::make_shared<corvalen::platform::FakeSecureKeyStore>(
            std::make_shared<corvalen::platform::FakeSecureKeyStore::Backing>(),
            corvalen::app::appSecureStoreOptions()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
