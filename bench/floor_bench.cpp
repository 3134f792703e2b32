// The product against the floor: the Corvalen executable (a fresh home each run, its only API
// host a closed local port) and corvalen-floor (a bare Qt Widgets window linking the same Qt
// modules), started one after the other on the same cores, in rounds. Per run: the CPU time
// and the wall time from process start to the first painted frame (the first frame each
// program reports: the product's window is first painted with its app root), and the
// resident and private (anonymous: heap, stacks, relocated data) memory 10 s after start.
// /0 offscreen; /1 on Xvfb with a session bus whose accessibility bus is on, with a screen
// reader announced (as when one runs), so that Qt's accessibility bridge works as on such a
// desktop. Counters: the medians of each program and the product / floor ratios.
//   CORVALEN_FLOOR_ROUNDS=N  runs per program and platform (default 5)
#include <algorithm>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include "bench/freshhome.h"
#include "bench/procstat.h"
#include "corvalen_paths.h"

#include <time.h>

namespace {

using namespace corvalen::bench;

constexpr int kStartLimitMs = 30000;
// Memory is read this long after the start: start-up's own work is over by then.
constexpr double kMemoryAtMs = 10000;

double monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Run {
    double cpuMs = 0;
    double wallMs = 0;
    double rssMiB = 0;
    double privateMiB = 0;
};

struct Figures {
    std::vector<Run> runs;
    double median(double Run::*field) const
    {
        std::vector<double> v;
        for (const Run &r : runs)
            v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        if (v.empty())
            return 0;
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
};

// What the graphical runs share: an X server, a session bus and its accessibility bus.
class Desktop {
public:
    ~Desktop()
    {
        for (QProcess *p : {&m_a11y, &m_bus, &m_x}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Empty on success, else what failed.
    QString start()
    {
        m_x.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
        const QString display = firstLine(m_x);
        if (display.isEmpty())
            return QStringLiteral("Xvfb did not start");
        m_display = u':' + display;
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        m_busAddress = firstLine(m_bus);
        if (m_busAddress.isEmpty())
            return QStringLiteral("dbus-daemon did not start");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        m_a11y.setProcessEnvironment(env);
        m_a11y.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                     {QStringLiteral("--launch-immediately")});
        QDBusConnection bus =
            QDBusConnection::connectToBus(m_busAddress, QStringLiteral("floor_bench"));
        QElapsedTimer clock;
        clock.start();
        while (!bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")) &&
               clock.elapsed() < 10000)
            QThread::msleep(20);
        if (!bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")))
            return QStringLiteral("the accessibility bus did not start");
        // What a screen reader announces when it starts.
        for (const char *property : {"IsEnabled", "ScreenReaderEnabled"}) {
            QDBusMessage set = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
            set << QStringLiteral("org.a11y.Status") << QLatin1String(property)
                << QVariant::fromValue(QDBusVariant(true));
            const QDBusMessage reply = bus.call(set, QDBus::Block, 5000);
            if (reply.type() == QDBusMessage::ErrorMessage)
                return QStringLiteral("cannot turn accessibility on: ") + reply.errorMessage();
        }
        return QString();
    }

    void applyTo(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    }

private:
    static QString firstLine(QProcess &p)
    {
        QByteArray out;
        while (!out.contains('\n') && p.waitForReadyRead(10000))
            out += p.readAllStandardOutput();
        return QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    }

    QProcess m_x;
    QProcess m_bus;
    QProcess m_a11y;
    QString m_display;
    QString m_busAddress;
};

void stop(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(7000)) {
        p.kill();
        p.waitForFinished();
    }
}

// One run of `program`: nullopt when it reported no first frame in time.
std::optional<Run> runOnce(const QString &program, const QProcessEnvironment &env)
{
    static const QRegularExpression firstFrame(QStringLiteral(
        R"(first frame painted after ([0-9.]+) ms of CPU time \(monotonic clock ([0-9.]+) ms\))"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const double started = monotonicMs();
    p.start(program, {});
    QByteArray output;
    std::optional<Run> run;
    while (!run && p.waitForReadyRead(kStartLimitMs)) {
        output += p.readAll();
        const auto match = firstFrame.match(QString::fromUtf8(output));
        if (match.hasMatch())
            run = Run{match.captured(1).toDouble(), match.captured(2).toDouble() - started, 0, 0};
    }
    if (!run) {
        std::fprintf(stderr, "%s: no first frame; its output:\n%s\n", qPrintable(program),
                     output.constData());
        stop(p);
        return std::nullopt;
    }
    // The output is drained meanwhile: a full pipe would hold the program up.
    while (monotonicMs() - started < kMemoryAtMs && p.state() == QProcess::Running) {
        p.waitForReadyRead(int(std::max(1.0, kMemoryAtMs - (monotonicMs() - started))));
        p.readAll();
    }
    const QString rollup = QStringLiteral("/proc/%1/smaps_rollup").arg(p.processId());
    run->rssMiB = double(procKiB(rollup, "Rss")) / 1024.0;
    run->privateMiB = double(procKiB(rollup, "Anonymous")) / 1024.0;
    stop(p);
    return run;
}

void BM_AgainstTheFloor(benchmark::State &state)
{
    const bool desktop = state.range(0) != 0;
    const int rounds = qEnvironmentVariableIsSet("CORVALEN_FLOOR_ROUNDS")
                           ? std::max(1, qEnvironmentVariableIntValue("CORVALEN_FLOOR_ROUNDS"))
                           : 5;
    for (auto _ : state) {
        Desktop x;
        if (desktop) {
            if (const QString error = x.start(); !error.isEmpty()) {
                const std::string why = error.toStdString();
                state.SkipWithError(why.c_str());
                break;
            }
        }
        const double load = loadAverage();
        Figures product;
        Figures floor;
        bool failed = false;
        for (int round = 0; round < rounds && !failed; ++round) {
            // Each program in turn, so that the load hits both alike.
            QTemporaryDir home;
            QProcessEnvironment productEnv = freshEnvironment(home.path());
            QTemporaryDir floorHome;
            QProcessEnvironment floorEnv = freshEnvironment(floorHome.path());
            if (desktop) {
                x.applyTo(productEnv);
                x.applyTo(floorEnv);
            }
            const auto f = runOnce(QStringLiteral(CORVALEN_BIN_DIR "/corvalen-floor"), floorEnv);
            const auto p = runOnce(QStringLiteral(CORVALEN_BUNDLE_DIR "/Corvalen"), productEnv);
            if (!f || !p) {
                failed = true;
                break;
            }
            floor.runs.push_back(*f);
            product.runs.push_back(*p);
        }
        if (failed) {
            state.SkipWithError("a program reported no first frame");
            break;
        }
        state.SetIterationTime(product.median(&Run::wallMs) / 1e3);
        const std::pair<const char *, double Run::*> figures[] = {{"cpu", &Run::cpuMs},
                                                                  {"wall", &Run::wallMs},
                                                                  {"rss", &Run::rssMiB},
                                                                  {"private", &Run::privateMiB}};
        for (const auto &[name, field] : figures) {
            const double ours = product.median(field);
            const double base = floor.median(field);
            state.counters[std::string("product_") + name] = ours;
            state.counters[std::string("floor_") + name] = base;
            state.counters[std::string(name) + "_ratio"] = base > 0 ? ours / base : 0;
        }
        state.counters["load"] = (load + loadAverage()) / 2;
    }
}
BENCHMARK(BM_AgainstTheFloor)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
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
