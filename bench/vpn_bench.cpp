// A VPN channel call from the app's end through the host to the packet-tunnel stand-in and
// back: "set_rules" while connected (profile lookup, provider message, the extension's
// response, the answer).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "corvalen_paths.h"
#include "host/vpn/corelibrary.h"
#include "host/vpn/vpnmanager.h"
#include "host/vpn/vpnplugin.h"
#include "platform/tunnel/filetunnelpreferences.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"

#include <sys/prctl.h>

namespace {

using namespace corvalen;

// Starts the extension process, joins an app-side and a host-side channel through one in-process
// messenger, brings the tunnel up and then times repeated calls. This coroutine sends one call and
// stores the outcome in its caller's variables, while a blocking wrapper spins a local event loop
// until it finishes. The method and arguments are copied into the coroutine's frame; the channel,
// loop and flags are references that must outlive it. Configuration calls come first, then "on",
// and timing starts once the plugin reports a connection.
QCoro::Task<void> callOnce(toolkit::MethodChannel &channel, QString method, QVariantMap arguments,
                           QEventLoop &loop, bool &ok, bool &done)
{
    const toolkit::MethodResponse response = co_await channel.invokeMethod(method, arguments);
    ok = response.isSuccess();
    done = true;
    loop.quit();
}

// One call, waited for on a local event loop (at most 10 s).
bool call(toolkit::MethodChannel &channel, const QString &method, const QVariantMap &arguments = {})
{
    QEventLoop loop;
    bool ok = false;
    bool done = false;
    auto task = callOnce(channel, method, arguments, loop, ok, done);
    // The coroutine runs at once up to its first suspension, so the answer may already be here.
    // Its quit() would then have hit a loop not yet running, and exec() would sit out the full 10
    // s.
    if (!done) {
        QTimer::singleShot(10000, &loop, [&]() { loop.quit(); });
        loop.exec();
    }
    // A timeout leaves done false, so it reads as a failed call.
    return done && ok;
}

// Values stay strings, even numeric ones such as the port "443"; if a key appears twice, the later
// value wins.
QVariantMap texts(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    QVariantMap map;
    for (const auto &[key, value] : pairs)
        map.insert(QLatin1String(key), QString::fromUtf8(value));
    return map;
}

void BM_ChannelToPacketTunnel(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("extension.sock"));
    QProcess extension;
    extension.setProgram(QStringLiteral(CORVALEN_BIN_DIR "/packettunnel-standin"));
    extension.setArguments({QStringLiteral("--socket"), socket});
    extension.setChildProcessModifier([]() { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    extension.start();
    extension.waitForStarted();
    // Waits up to 2 s (200 × 10 ms) for the extension's socket file to appear.
    for (int i = 0; i < 200 && !QFile::exists(socket); ++i)
        QThread::msleep(10);

    host::VPNPluginConfig config;
    config.hasPacketTunnel = true;
    config.dylib = QStringLiteral(CORVALEN_BUNDLE_DIR "/Frameworks/libcore.so");
    config.vpn = std::make_shared<host::VPNManager>(
        std::make_shared<platform::FileTunnelPreferences>(
            dir.filePath(QStringLiteral("profiles.json")), socket),
        std::make_shared<host::CoreLibrary>(config.dylib), QStringLiteral("com.corvalen.mac"));
    auto plugin = host::VPNPlugin::create(config);

    toolkit::LocalBinaryMessenger messenger;
    toolkit::MethodChannel hostEnd(&messenger, QStringLiteral("com.corvalen.app/vpn"));
    // Same name and messenger as the host end, so calls made here reach the plugin set as that
    // end's delegate.
    toolkit::MethodChannel appEnd(&messenger, QStringLiteral("com.corvalen.app/vpn"));
    hostEnd.setMethodCallDelegate(plugin.get());

    // The && chain stops at the first failed step, so "on" is sent only after access, token, hive
    // and routing have been accepted.
    bool ready =
        call(appEnd, QStringLiteral("access")) &&
        call(
            appEnd, QStringLiteral("set_token"),
            texts(
                {{"app", "a"}, {"uid", "1"}, {"token", "t"}, {"device", "d"}, {"version", "1"}})) &&
        call(appEnd, QStringLiteral("set_hive"),
             texts({{"ip", "10.0.0.1"}, {"port", "443"}, {"hive", "h"}})) &&
        call(appEnd, QStringLiteral("set_force_routing"), texts({{"state", "on"}})) &&
        call(appEnd, QStringLiteral("on"));
    QElapsedTimer wait;
    wait.start();
    // A successful answer to "on" is not taken as proof of a connection; events are processed
    // until the plugin reports one or the 5 s limit is found to have passed.
    while (ready && !plugin->vpn().connected() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!ready || !plugin->vpn().connected()) {
        state.SkipWithError("the packet-tunnel stand-in did not connect");
        return;
    }

    const QVariantMap rules = texts({{"rules", "(^|\\.)example\\.com$"}});
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call(appEnd, QStringLiteral("set_rules"), rules);
        const auto end = std::chrono::steady_clock::now();
        // SkipWithError does not leave the loop by itself. Breaking here also keeps the failed
        // call out of the samples.
        if (!ok) {
            state.SkipWithError("a call failed");
            break;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    if (!samples.empty()) {
        // The percentiles are read by index from the sorted times: with 2000 samples, the median
        // is element 1000 and the p95 element 1900. Seconds times 1000 give milliseconds.
        std::sort(samples.begin(), samples.end());
        state.counters["median_ms"] = samples[samples.size() / 2] * 1000.0;
        state.counters["p95_ms"] = samples[samples.size() * 95 / 100] * 1000.0;
    }
    // The channel holds a raw pointer to the plugin, so it is detached before the extension is
    // stopped and the locals are destroyed.
    hostEnd.setMethodCallDelegate(nullptr);
    extension.terminate();
    extension.waitForFinished(2000);
}
// Manual time makes the benchmark report the durations passed to SetIterationTime, which leave out
// the bookkeeping around each call.
BENCHMARK(BM_ChannelToPacketTunnel)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

} // namespace

int main(int argc, char **argv)
{
    // Must exist before the benchmarks run, since their event loops, timers and process handling
    // depend on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
