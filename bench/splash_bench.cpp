// Process start of Corvalen (offscreen) to the home page shown ("screen_view" "home" in its
// analytics record), the privacy policy agreed before, against the demo service on
// loopback: /0 with nobody signed in, /1 with the demo's user stored as a sign-in stores it
// (seeded by corvalen-seed-secure before the clock starts); with the CPU time the process took
// to get there and the load at each run. Each run gets a fresh home folder; the demo service
// runs for all of them.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include "app/foundation/userrecord.h"
#include "bench/procstat.h"
#include "corvalen_paths.h"
#include "tools/demo-service/users.h"

namespace {

// Times the real executable as a child process, from launch until its analytics file records the
// home page. main starts the demo service first and reads its address into g_demoUrl, which
// environmentFor then writes into the settings file of a run, so the benchmarks can only run after
// that. A run gets a temporary home, is seeded with a user if asked, and is then launched, polled
// and stopped.
QString g_demoUrl;

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

// Writes the files a run needs under its home and returns the environment pointing to them. A
// signed-in run calls this twice, for the seeder and for the app; the second call rewrites the
// same files with the same contents, so both processes work on the same paths.
QProcessEnvironment environmentFor(const QString &home)
{
    QDir(home).mkpath(QStringLiteral("run"));
    // The XDG base directory rules require a runtime directory that only its owner can access.
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString prefs = home + QStringLiteral("/run/preferences.json");
    writeFile(prefs, R"({"privacyPolicyAgreed": true})");
    const QString settings = home + QStringLiteral("/settings.json");
    // The two-argument arg() fills %1 and %2 in one pass, so a percent sign in the address cannot
    // be taken for the second placeholder.
    writeFile(
        settings,
        QStringLiteral(R"({"api_hosts": ["%1"], "pointer_pages": [], "channel_default_hosts": {},
        "preferences_file": "%2"})")
            .arg(g_demoUrl, prefs)
            .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CORVALEN_SETTINGS"), settings);
    // Keeps the child from being handed the caller's session bus, whose services are not part of
    // the run's fresh home.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}

bool homeShown(const QString &analytics)
{
    QFile f(analytics);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray lines = f.readAll();
    // Both texts must stand on the same line, spelled without spaces after the colons. A file that
    // does not exist yet simply means not shown, and the caller asks again.
    for (const QByteArray &line : lines.split('\n'))
        if (line.contains(R"("name":"screen_view")") && line.contains(R"("screen_name":"home")"))
            return true;
    return false;
}

void stop(QProcess &p)
{
    p.terminate();
    if (!p.waitForFinished(7000)) {
        p.kill();
        // Waits for the killed process to end, so that it is gone before its QProcess and home
        // folder are destroyed.
        p.waitForFinished();
    }
}

// The demo's signed-in user, written into the app's secure store under `env`.
bool seedUser(QProcessEnvironment env)
{
    const QJsonObject reply =
        corvalen::demo::userReplyData(QLatin1String(corvalen::demo::kDemoUserToken));
    const auto data = nlohmann::ordered_json::parse(
        QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString());
    // Passing the reply through userFromJson and userToJson stores the app's own form of the
    // record rather than the service's reply.
    const auto stored = corvalen::app::userToJson(corvalen::app::userFromJson(data));
    QProcess seeder;
    env.insert(QStringLiteral("CORVALEN_BUNDLE_DIR"), QStringLiteral(CORVALEN_BUNDLE_DIR));
    seeder.setProcessEnvironment(env);
    seeder.start(QStringLiteral(CORVALEN_BIN_DIR "/corvalen-seed-secure"),
                 {QStringLiteral("user"), QString::fromStdString(stored.dump())});
    // A seeder that fails to start, runs past 10 seconds, crashes or returns a nonzero code all
    // count as failure.
    return seeder.waitForFinished(10000) && seeder.exitStatus() == QProcess::NormalExit &&
           seeder.exitCode() == 0;
}

void BM_StartToHomeShown(benchmark::State &state)
{
    const bool signedIn = state.range(0) != 0;
    for (auto _ : state) {
        // Declared before the process, so the folder is removed only after the QProcess is
        // destroyed.
        QTemporaryDir home;
        if (signedIn && !seedUser(environmentFor(home.path()))) {
            state.SkipWithError("the user could not be seeded");
            break;
        }
        QProcess p;
        p.setProcessEnvironment(environmentFor(home.path()));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString analytics =
            home.path() + QStringLiteral("/.local/share/Corvalen/analytics.jsonl");
        // Read before the launch, so the figure does not include the start being measured.
        const double load = corvalen::bench::loadAverage();
        QElapsedTimer clock;
        clock.start();
        p.start(QStringLiteral(CORVALEN_BUNDLE_DIR "/Corvalen"), {});
        // Stays negative unless the home page is seen, which is how the check after the loop
        // recognises a failed run.
        double seconds = -1;
        double cpu = 0;
        while (clock.elapsed() < 15000 && p.state() != QProcess::NotRunning) {
            if (homeShown(analytics)) {
                seconds = double(clock.nsecsElapsed()) / 1e9;
                // Taken while the process is still running and right after the clock, so both
                // figures cover nearly the same stretch.
                cpu = corvalen::bench::cpuMs(p.processId());
                break;
            }
            // The pause limits the cost of polling, and the time can come out late by about half a
            // millisecond plus one read of the file.
            QThread::usleep(500);
        }
        stop(p);
        if (seconds < 0) {
            state.SkipWithError("the home page never showed");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_ms"] = cpu;
        state.counters["load"] = load;
    }
}
// One iteration repeated 15 times makes every start a sample of its own, so the minimum and the
// other aggregates are taken over single starts.
BENCHMARK(BM_StartToHomeShown)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("min",
                        [](const std::vector<double> &v) {
                            return *std::min_element(v.begin(), v.end());
                        })
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QProcess demo;
    demo.setProgram(QStringLiteral(CORVALEN_BIN_DIR "/demo-service"));
    demo.setArguments({QStringLiteral("--port"), QStringLiteral("0")});
    demo.start();
    if (!demo.waitForStarted(5000))
        return 1;
    // The demo names its port on its first line.
    static const QRegularExpression listening(
        QStringLiteral("HTTP listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    // Ends once the address is found, after 5 seconds, or when 500 ms pass without new output.
    while (g_demoUrl.isEmpty() && clock.elapsed() < 5000 && demo.waitForReadyRead(500)) {
        output += demo.readAllStandardOutput();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch())
            g_demoUrl = match.captured(1);
    }
    if (g_demoUrl.isEmpty())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    demo.kill();
    demo.waitForFinished();
    return 0;
}
