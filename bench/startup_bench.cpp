// Cold start of the Corvalen executable (offscreen) to the "r()e" start-up marker (wall and
// CPU time, with the load at each run), and its resident memory once started and idle. Each
// run gets a fresh home folder.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include "bench/freshhome.h"
#include "bench/procstat.h"
#include "corvalen_paths.h"

namespace {

using namespace corvalen::bench;

bool logHasMarker(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("r()e");
}

// Starts Corvalen and waits for the marker; returns the seconds it took, or a negative value.
// `cpu` gets the process's CPU time at the marker, in ms.
double startOnce(QProcess &p, const QTemporaryDir &home, double *cpu = nullptr)
{
    const QString log = home.path() + QStringLiteral("/.local/share/Corvalen/logs.txt");
    p.setProcessEnvironment(freshEnvironment(home.path()));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(CORVALEN_BUNDLE_DIR "/Corvalen"), {});
    while (clock.elapsed() < 10000 && p.state() != QProcess::NotRunning) {
        if (logHasMarker(log)) {
            const double seconds = double(clock.nsecsElapsed()) / 1e9;
            if (cpu)
                *cpu = cpuMs(p.processId());
            return seconds;
        }
        QThread::usleep(500);
    }
    return -1;
}

void stop(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(7000)) {
        p.kill();
        p.waitForFinished();
    }
}

void BM_ColdStartToRootAttached(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess p;
        const double load = loadAverage();
        double cpu = 0;
        const double seconds = startOnce(p, home, &cpu);
        stop(p);
        if (seconds < 0) {
            state.SkipWithError("the start-up marker never appeared");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_ms"] = cpu;
        state.counters["load"] = load;
    }
}
BENCHMARK(BM_ColdStartToRootAttached)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_IdleResidentMemory(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir home;
        QProcess p;
        if (startOnce(p, home) < 0) {
            state.SkipWithError("the start-up marker never appeared");
            stop(p);
            break;
        }
        QThread::msleep(2000); // let start-up's background work settle
        const QString rollup = QStringLiteral("/proc/%1/smaps_rollup").arg(p.processId());
        const qint64 rss = procKiB(rollup, "Rss");
        const qint64 anonymous = procKiB(rollup, "Anonymous");
        state.counters["idle_rss_MiB"] = double(rss) / 1024.0;
        // Where it goes: the heap and other private memory, and the mapped files (libraries,
        // font caches), most of them shared with other processes.
        state.counters["anon_MiB"] = double(anonymous) / 1024.0;
        state.counters["file_MiB"] = double(rss - anonymous) / 1024.0;
        state.counters["pss_MiB"] = double(procKiB(rollup, "Pss")) / 1024.0;
        state.counters["load"] = loadAverage();
        stop(p);
    }
}
BENCHMARK(BM_IdleResidentMemory)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
