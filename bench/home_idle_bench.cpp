// The home page at rest with the tunnel down: how much of one core the process uses and how
// often its event loop wakes. Goal: at most 0.5 % CPU and at most one wake-up a second.
// CORVALEN_IDLE_SECONDS shortens the 60 s window.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/foundation/localization.h"
#include "app/shell/homepage.h"
#include "bench/appwindowbench.h"
#include "bench/idlecpu.h"

#include <sys/resource.h>

using namespace corvalen;

namespace {

void BM_HomeIdleTunnelDown(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS")
                            : 60;
    bench::AppWindowBench app;
    QWidget &window = app.window;
    // Let the first frame, the start-up checks and any change animation end.
    bench::runIdle(2000);

    qint64 wakeups = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     &window, [&wakeups]() { ++wakeups; });
    for (auto _ : state) {
        wakeups = 0;
        const double cpuBefore = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        bench::runIdle(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = bench::processCpuSeconds() - cpuBefore;
        state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
        state.counters["wakeups_per_s"] = double(wakeups) / elapsed;
        state.counters["seconds"] = elapsed;
    }
}
BENCHMARK(BM_HomeIdleTunnelDown)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
