// The home page at rest with the tunnel down: how much of one core the process uses and how
// often its event loop wakes. Goal: at most 0.5 % CPU and at most one wake-up a second.
// CORVALEN_IDLE_SECONDS shortens the 60 s window.
#include <sys/resource.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/foundation/localization.h"
#include "app/shell/homepage.h"
#include "bench/appwindowbench.h"

using namespace corvalen;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` without adding wake-ups of its own but the one that ends it.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_HomeIdleTunnelDown(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS")
                            : 60;
    bench::AppWindowBench app;
    QWidget &window = app.window;
    // Let the first frame, the start-up checks and any change animation end.
    idle(2000);

    qint64 wakeups = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &window,
                     [&wakeups]() { ++wakeups; });
    for (auto _ : state) {
        wakeups = 0;
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        idle(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = cpuSeconds() - cpuBefore;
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
