// The region choice over 200 farm nodes probed at once: 150 answer after 10-300 ms, 30
// refuse, 20 accept and stay silent. Reported: when the last answering probe ended, when
// a node was applied after the tap, and the longest gap of a 10 ms timer (an event-loop
// stall) meanwhile, with the event loop's own CPU time in that gap.
#include <chrono>
#include <ctime>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/connection/regionselection.h"
#include "app/connection/state/nodemodel.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/securestore.h"
#include "app/service/apiclient.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "platform/securekeystore/fakesecurekeystore.h"
#include "platform/settings/settings.h"
#include "toolkit/async/spawn.h"
#include "toolkit/locator/servicelocator.h"
#include "tools/node-farm/nodefarm.h"

using namespace corvalen;
using namespace std::chrono_literals;
using nodefarm::FarmNode;

namespace {

// Two benchmarks share BenchEnv, which registers the services, starts the farm on its own thread
// and turns the farm's nodes into app records. One probes every record directly and times the last
// answer; the other runs the whole region selection and times the first moment the model has a
// selected node. In each round a StallMeter ticks on the main thread while waitFor spins the event
// loop until the callbacks have reported or a limit has passed. The worst values over the rounds
// become the counters.
QList<FarmNode> benchPlan()
{
    QList<FarmNode> plan;
    for (int i = 0; i < 200; ++i) {
        FarmNode node;
        node.name = QStringLiteral("n%1.test").arg(i);
        node.ip = QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 8));
        if (i < 150) {
            node.behaviour = FarmNode::Answer;
            // Spreads the delays evenly in whole milliseconds: node 0 waits 10, node 75 waits 10 +
            // 145 = 155 and node 149 waits 300.
            node.delay = std::chrono::milliseconds(10 + (i * 290) / 149);
        } else {
            // Nodes 150 to 179 refuse and 180 to 199 stay silent.
            node.behaviour = i < 180 ? FarmNode::Refuse : FarmNode::Silent;
        }
        plan.append(node);
    }
    return plan;
}

QList<app::NodeRecord> benchRecords(const QList<FarmNode> &nodes)
{
    QList<app::NodeRecord> out;
    for (const FarmNode &node : nodes) {
        app::NodeRecord record;
        // All records get the same type and region, the pair the region benchmark asks for, so
        // every node is a candidate.
        record.type = QStringLiteral("free");
        record.region = QStringLiteral("jp");
        record.id = node.name;
        record.name = node.name;
        record.host = node.name;
        record.ip = node.ip.toString();
        record.status_ip = record.ip;
        record.port = QString::number(node.port);
        out.append(record);
    }
    return out;
}

// The main thread's CPU time so far, in milliseconds.
double mainThreadCpuMs()
{
    timespec t{};
    // This clock counts the calling thread only, so it must be read on the main thread; the farm's
    // work isn't in it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The longest gap between two ticks of a 10 ms timer while it runs, and how much of it the
// event loop spent working (the rest it waited for a core: on a loaded machine, the others').
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(10);
        // A coarse timer may fire a little early or late, which would blur the gaps being
        // measured.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this]() {
            const qint64 now = m_clock.elapsed();
            const double cpu = mainThreadCpuMs();
            // Ticks at 100 and 145 ms are 45 ms apart, so the stall is 45 - 10 = 35 ms. The CPU
            // figure kept with it covers the whole 45 ms and can therefore be larger than the
            // stall.
            if (now - m_last - 10 > m_worst) {
                m_worst = now - m_last - 10;
                m_worstBusy = cpu - m_lastCpu;
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        // The clock and the first CPU reading come before the timer starts, so that the first tick
        // has a baseline to compare with.
        m_clock.start();
        m_lastCpu = mainThreadCpuMs();
        m_timer.start();
    }
    // A gap is recorded only when the next tick arrives; one still open when this is read isn't
    // included.
    qint64 worstMs() const { return m_worst; }
    double worstBusyMs() const { return m_worstBusy; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    double m_lastCpu = 0;
    double m_worstBusy = 0;
};

// Checks the condition about every 5 ms and returns without a word when the limit passes, so
// callers have to look at their own flags to tell success from a timeout. A condition that already
// holds returns without running the loop.
void waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count()) {
        QEventLoop loop;
        QTimer::singleShot(5ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

struct BenchEnv {
    BenchEnv()
    {
        auto &locator = toolkit::ServiceLocator::instance();
        locator.setAllowReassignment(true);
        api = std::make_shared<app::ApiClient>();
        locator.registerSingleton<app::ApiClient>(api);
        api->hostState().hostReady = true;
        auto prefs = std::make_shared<platform::FakePreferencesStore::Backing>();
        locator.registerSingleton<app::KeyValueStore>(
            app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(prefs)));
        auto secure = std::make_shared<platform::FakeSecureKeyStore::Backing>();
        locator.registerSingleton<app::SecureKeyStore>(
            std::make_shared<platform::FakeSecureKeyStore>(
                secure, app::appSecureStoreOptions(QStringLiteral("corvalen"))));
        // The farm answers from a thread of its own: the stall figure is the app's.
        farmThread.start();
        // Functions invoked on the anchor now run on the farm's thread, so the farm and what it
        // creates belong to that thread. The blocking calls rely on this: made on an object of the
        // calling thread, they would deadlock.
        farmAnchor.moveToThread(&farmThread);
        QString caFile;
        QList<FarmNode> nodes;
        QMetaObject::invokeMethod(
            &farmAnchor,
            [&]() {
                farm = std::make_unique<nodefarm::NodeFarm>();
                // The references to locals are valid here because the caller waits until this
                // function has returned, which also means that the results can be read right after
                // it.
                ok = farm->start(benchPlan());
                caFile = farm->caFile();
                nodes = farm->nodes();
            },
            Qt::BlockingQueuedConnection);
        // Set before the first probe, which is the warm-up below.
        platform::Settings::instance().setForTesting("node_probe_ca_file", caFile.toStdString());
        records = benchRecords(nodes);
        // One probe first: the system roots are read once per process, not per run.
        bool warm = false;
        // The flag is set however the probe turns out; only its having ended matters.
        QCoro::connect(app::probeNode(records.front(), {}), qApp, [&warm](bool) { warm = true; });
        waitFor([&warm] { return warm; }, 5s);
    }
    ~BenchEnv()
    {
        // The farm is destroyed on the thread that made it, and before quit: once that event loop
        // has ended, the blocking call would never return.
        QMetaObject::invokeMethod(
            &farmAnchor, [this]() { farm.reset(); }, Qt::BlockingQueuedConnection);
        farmThread.quit();
        // A QThread must not be destroyed while it is still running.
        farmThread.wait();
        toolkit::ServiceLocator::instance().reset();
    }

    std::shared_ptr<app::ApiClient> api;
    QThread farmThread;
    QObject farmAnchor;
    std::unique_ptr<nodefarm::NodeFarm> farm;
    QList<app::NodeRecord> records;
    bool ok = false;
};

void BM_ProbeAll200(benchmark::State &state)
{
    BenchEnv env;
    if (!env.ok) {
        state.SkipWithError("the farm did not start");
        return;
    }
    qint64 worstAnswer = 0;
    qint64 worstStall = 0;
    double worstStallBusy = 0;
    for (auto _ : state) {
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        // answered counts results, while ended counts finished probes of every kind, the refused
        // and silent ones included.
        int answered = 0;
        int ended = 0;
        qint64 lastAnswer = 0;
        for (const app::NodeRecord &record : std::as_const(env.records)) {
            std::function<void(const app::NodeRecord &, std::chrono::milliseconds)> onResult =
                [&](const app::NodeRecord &, std::chrono::milliseconds) {
                    ++answered;
                    lastAnswer = clock.elapsed();
                };
            // The probes are started without waiting for one another, so all 200 are under way
            // together.
            QCoro::connect(app::probeNode(record, onResult), qApp, [&ended](bool) { ++ended; });
        }
        // This also waits for the silent nodes, which is why the iteration time below is the last
        // answer and not the time when the wait ends.
        waitFor([&] { return ended == int(env.records.size()); }, 10s);
        if (answered != 150) {
            state.SkipWithError("not every answering node answered");
            break;
        }
        worstAnswer = std::max(worstAnswer, lastAnswer);
        // The stall and its CPU share are replaced together, so that both figures describe the
        // same gap.
        if (stalls.worstMs() > worstStall) {
            worstStall = stalls.worstMs();
            worstStallBusy = stalls.worstBusyMs();
        }
        state.SetIterationTime(double(lastAnswer) / 1e3);
    }
    state.counters["last_answer_ms"] = double(worstAnswer);
    state.counters["worst_stall_ms"] = double(worstStall);
    state.counters["stall_busy_ms"] = worstStallBusy;
}
BENCHMARK(BM_ProbeAll200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RegionChoice200(benchmark::State &state)
{
    BenchEnv env;
    if (!env.ok) {
        state.SkipWithError("the farm did not start");
        return;
    }
    // A process-wide setting, put back to its defaults at the end, also after a failed round.
    app::regionSelectionTimings().probeLimit = 3s;
    qint64 worstApplied = 0;
    qint64 worstStall = 0;
    double worstStallBusy = 0;
    for (auto _ : state) {
        // Each round has its own model. It is registered before the selection starts and
        // unregistered before it goes out of scope, so no pointer to it is left behind.
        app::NodeModel model;
        app::setRegionSelectionModelForTesting(&model);
        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        bool ended = false;
        qint64 applied = -1;
        QObject::connect(&model, &app::NodeModel::changed, &model, [&]() {
            // Only the first change with a selected node counts; -1 marks "not yet", since 0 would
            // be a possible time.
            if (applied < 0 && model.selectedNode())
                applied = clock.elapsed();
        });
        QCoro::connect(app::selectRegion(QStringLiteral("free"), QStringLiteral("jp"), env.records,
                                         nullptr, true),
                       qApp, [&ended]() { ended = true; });
        waitFor([&] { return ended; }, 15s);
        // The next round starts without a stored selection (a quiet run yields to one).
        bool cleared = false;
        QCoro::connect(model.clearNodeSelection(), qApp, [&cleared]() { cleared = true; });
        waitFor([&] { return cleared; }, 5s);
        app::setRegionSelectionModelForTesting(nullptr);
        // Checked after the clean-up above, so leaving the loop here skips none of it.
        if (applied < 0) {
            state.SkipWithError("no node was applied");
            break;
        }
        worstApplied = std::max(worstApplied, applied);
        if (stalls.worstMs() > worstStall) {
            worstStall = stalls.worstMs();
            worstStallBusy = stalls.worstBusyMs();
        }
        // The time until a node was applied, not until the selection ended, converted from
        // milliseconds to seconds.
        state.SetIterationTime(double(applied) / 1e3);
    }
    state.counters["applied_ms"] = double(worstApplied);
    state.counters["worst_stall_ms"] = double(worstStall);
    state.counters["stall_busy_ms"] = worstStallBusy;
    app::regionSelectionTimings() = {};
}
BENCHMARK(BM_RegionChoice200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // No widgets are used, so the core application is enough and no display platform has to be
    // chosen.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
