// The register page while its resend countdown runs (one tick a second, each redrawing the
// resend button): how much of one core the process uses and how often its event loop
// wakes. Goal: under 1 % CPU. CORVALEN_IDLE_SECONDS shortens the 30 s window (the
// countdown lasts 60 s).
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/account/registerpage.h"
#include "app/service/apiclient.h"
#include "app/ui/gotoroute.h"
#include "bench/appwindowbench.h"
#include "bench/idlecpu.h"
#include "tools/demo-service/demoservice.h"

using namespace corvalen;

namespace {

// Opens the register page, asks for the code again to start the countdown, and then idles while it
// runs. If the service, the page or the countdown is missing, the run stops with an error instead
// of reporting the figures of a page at rest. CPU time, wake-ups and the fall of the countdown are
// all taken over the same window, so the last of these shows how much ticking the other two cover.
void BM_RegisterCountdown(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS")
                            : 30;
    demo::DemoService service;
    if (service.listen(0) == 0) {
        state.SkipWithError("the demo service did not listen");
        return;
    }
    bench::AppWindowBench app;
    auto api = std::make_shared<app::ApiClient>();
    toolkit::ServiceLocator::instance().registerSingleton<app::ApiClient>(api);
    // The client is pointed at the local service before the page is opened.
    api->hostState().hubHosts = {service.baseUrl()};
    api->setCurrentHost(service.baseUrl());
    api->hostState().hostReady = true;

    app::goToRoute(app::navigatorKey().currentContext(), QStringLiteral("register"),
                   {{QStringLiteral("name"), QStringLiteral("bench-user@example.com")}});
    bench::runIdle(1500);
    auto *page = app.window.findChild<app::RegisterPage *>();
    if (!page) {
        state.SkipWithError("no register page");
        return;
    }
    // Called directly instead of through a click; the idle time after it lets the request finish
    // and the countdown begin.
    page->resendCode();
    bench::runIdle(1500);
    if (page->resendSeconds() == 0) {
        state.SkipWithError("the countdown did not start");
        return;
    }

    qint64 wakeups = 0;
    // Connected after the setup, and the count is reset once more at the start of the window.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     &app.window, [&wakeups]() { ++wakeups; });
    for (auto _ : state) {
        wakeups = 0;
        const int before = page->resendSeconds();
        const double cpuBefore = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        bench::runIdle(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = bench::processCpuSeconds() - cpuBefore;
        // 0.3 s of CPU over 30 s gives 1 %.
        state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
        state.counters["wakeups_per_s"] = double(wakeups) / elapsed;
        // A countdown going from 58 to 28 gives 30 ticks. A window longer than the seconds left
        // would run on past the end of the countdown and thin out the CPU and wake-up figures with
        // idle time.
        state.counters["ticks"] = before - page->resendSeconds();
        state.counters["seconds"] = elapsed;
    }
}
BENCHMARK(BM_RegisterCountdown)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Falls back to drawing offscreen only when the caller has named no platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
