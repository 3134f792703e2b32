// The home notice bar: how much of one core its scrolling takes, and that it does not wake
// the event loop while the home page is covered or the window hidden. Goal: at most 3 % of
// one core while scrolling; no wake-ups of its own otherwise. CORVALEN_IDLE_SECONDS
// shortens the 20 s windows.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/foundation/remoteconfig.h"
#include "app/shell/homehooks.h"
#include "app/shell/homenotice.h"
#include "app/shell/homepage.h"
#include "app/ui/gotoroute.h"
#include "bench/appwindowbench.h"
#include "bench/idlecpu.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/router.h"

#include <sys/resource.h>

using namespace corvalen;

namespace {

// Each benchmark runs one scene: a notice is put into the remote configuration, the window is
// built, the scene is brought about, and the event loop then idles for a fixed time. CPU time and
// wake-ups are both taken over that idle window and divided by its measured length. The home
// page's startup checks are swapped for this empty function before the window exists, and the
// setting is emptied again at the end of the scene.
void noStartupChecks(const QWidget *) {}

enum class BarScene { Scrolling, Covered, Hidden };

void runScene(benchmark::State &state, BarScene scene)
{
    // An unset, non-numeric, zero or negative value falls back to 20; a value of 5 gives a 5 s
    // window.
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS")
                            : 20;
    app::setHomeStartupChecks(&noStartupChecks);
    nlohmann::ordered_json config{
        {"config",
         {{"home_notice_bar",
           "New servers in Osaka and Singapore are now available for every plan"}}}};
    app::RemoteConfig::shared().setRemoteConfig(config, QStringLiteral("en"));
    bench::AppWindowBench app;
    bench::runIdle(1500);
    if (scene == BarScene::Covered)
        app::goToRoute(app.window.findChild<app::HomePage *>(), QStringLiteral("store"));
    if (scene == BarScene::Hidden)
        app.window.hide();
    // Idles again so that the work of changing page or hiding the window is over before the
    // counting starts.
    bench::runIdle(1500);

    qint64 wakeups = 0;
    // The dispatcher emits awake each time it returns from waiting, so this counts wake-ups of the
    // whole thread, not just the bar's.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     &app.window, [&wakeups]() { ++wakeups; });
    for (auto _ : state) {
        wakeups = 0;
        const double cpuBefore = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        bench::runIdle(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        // 0.6 s of CPU over a 20 s window gives 3, the limit of the goal.
        state.counters["cpu_percent"] = 100.0 * (bench::processCpuSeconds() - cpuBefore) / elapsed;
        state.counters["wakeups_per_s"] = double(wakeups) / elapsed;
        state.counters["seconds"] = elapsed;
    }
    // Tells whether the figures belong to the intended scene: a low CPU figure while scrolling
    // means little if this is 0. A bar that isn't found also gives 0.
    const auto *bar = app.window.findChild<app::NoticeBar *>();
    state.counters["bar_scrolling"] = bar && bar->isScrolling() ? 1 : 0;
    app::setHomeStartupChecks({});
}

void BM_NoticeBarScrolling(benchmark::State &state)
{
    runScene(state, BarScene::Scrolling);
}
void BM_NoticeBarHomeCovered(benchmark::State &state)
{
    runScene(state, BarScene::Covered);
}
void BM_NoticeBarWindowHidden(benchmark::State &state)
{
    runScene(state, BarScene::Hidden);
}
BENCHMARK(BM_NoticeBarScrolling)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NoticeBarHomeCovered)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NoticeBarWindowHidden)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which loads its platform plugin while being constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
