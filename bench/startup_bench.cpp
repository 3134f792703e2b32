// Cold start of the Corvalen executable (offscreen) to the "r()e" start-up marker, and its
// resident memory once started and idle. Each run gets a fresh home folder.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include "corvalen_paths.h"

namespace {

QProcessEnvironment freshEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Nothing outside this machine: one closed local port as the only API host.
    const QString settings = home + QStringLiteral("/settings.json");
    QFile f(settings);
    if (f.open(QIODevice::WriteOnly))
        f.write(R"({"api_hosts": ["http://127.0.0.1:9"], "pointer_pages": [], "channel_default_hosts": {}})");
    env.insert(QStringLiteral("CORVALEN_SETTINGS"), settings);
    return env;
}

bool logHasMarker(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("r()e");
}

qint64 residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts Corvalen and waits for the marker; returns the seconds it took, or a negative value.
double startOnce(QProcess &p, const QTemporaryDir &home)
{
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString log = home.path() + QStringLiteral("/.local/share/Corvalen/logs.txt");
    p.setProcessEnvironment(freshEnvironment(home.path()));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(CORVALEN_BUNDLE_DIR "/Corvalen"), {});
    while (clock.elapsed() < 10000 && p.state() != QProcess::NotRunning) {
        if (logHasMarker(log))
            return double(clock.nsecsElapsed()) / 1e9;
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
        const double seconds = startOnce(p, home);
        stop(p);
        if (seconds < 0) {
            state.SkipWithError("the start-up marker never appeared");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_ColdStartToRootAttached)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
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
        state.counters["idle_rss_MiB"] = double(residentKiB(p.processId())) / 1024.0;
        stop(p);
    }
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
