// Cold start of the Corvalen executable (offscreen) to the "r()e" start-up marker (wall and
// CPU time, with the load at each run), and its resident memory once started and idle. Each
// run gets a fresh home folder. The cold start is measured on two session buses of its own:
// one that can start nothing, and one with the desktop's usual service activation (the
// system's session configuration, where a keyring such as GNOME Keyring can be started).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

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

enum class Bus { CannotStartAnything, DesktopActivation };

// A session bus for the runs of one benchmark, given to them as DBUS_SESSION_BUS_ADDRESS.
// What it starts runs in a home of its own (a keyring keeps its files there) and without a
// display, so that nothing of the caller's session is touched or asked.
class OwnSessionBus {
public:
    explicit OwnSessionBus(Bus kind)
        : m_previous(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")), QFileDevice::ReadOwner |
                                                                         QFileDevice::WriteOwner |
                                                                         QFileDevice::ExeOwner);
        const QString address =
            QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("run/bus"));
        QStringList arguments{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
        if (kind == Bus::DesktopActivation) {
            arguments << QStringLiteral("--session") << QStringLiteral("--address=") + address;
        } else {
            QFile conf(m_dir.filePath(QStringLiteral("bus.conf")));
            if (conf.open(QIODevice::WriteOnly))
                conf.write(
                    QStringLiteral(
                        R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>%1</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>)")
                        .arg(address)
                        .toUtf8());
            conf.close();
            arguments << QStringLiteral("--config-file=") + conf.fileName();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QLatin1String(name));
        const QString home = m_dir.filePath(QStringLiteral("home"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"), arguments);
        if (m_daemon.waitForReadyRead(10000)) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
            m_ready = true;
        }
    }
    ~OwnSessionBus()
    {
        if (m_previous.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_previous);
        // What it started (a keyring) goes with its process group's bus.
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QByteArray m_previous;
    bool m_ready = false;
};

void coldStarts(benchmark::State &state, Bus kind)
{
    OwnSessionBus bus(kind);
    if (!bus.ready()) {
        state.SkipWithError("no session bus of its own (dbus-daemon)");
        return;
    }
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
void BM_ColdStartToRootAttached(benchmark::State &state)
{
    coldStarts(state, Bus::CannotStartAnything);
}
BENCHMARK(BM_ColdStartToRootAttached)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_ColdStartToRootAttachedDesktopBus(benchmark::State &state)
{
    coldStarts(state, Bus::DesktopActivation);
}
BENCHMARK(BM_ColdStartToRootAttachedDesktopBus)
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
