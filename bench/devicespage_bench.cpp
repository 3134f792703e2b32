// Opening the devices page with 100 devices until its first frame is drawn: goal at most
// 80 ms. The page is opened the way the login page does (the devices handed over), so the
// measure is the page's own build, layout and paint; every iteration pops it untimed.
#include <algorithm>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/account/devicespage.h"
#include "app/ui/gotoroute.h"
#include "bench/appwindowbench.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen;

namespace {

// The order matters: layout requests first, then the remaining events, then a synchronous repaint,
// so that the timer stops only after the page has been painted with its final geometry.
void devicesBenchFrame(QWidget &window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    window.repaint();
}

// Returns null until the page is on the current route of the shell's or the root navigator; the
// caller keeps asking while it runs the event loop.
app::DevicesPage *devicesBenchTopPage(app::AppRoot &root)
{
    for (toolkit::Navigator *navigator : {root.router()->shellNavigator(), root.rootNavigator()}) {
        toolkit::Route *route = navigator ? navigator->currentRoute() : nullptr;
        if (auto *page = route ? qobject_cast<app::DevicesPage *>(route->page()) : nullptr)
            return page;
    }
    return nullptr;
}

// Stands in for the login page's callback: a coroutine that ends at once and does nothing with its
// argument.
QCoro::Task<void> devicesBenchLogin(std::optional<QString>)
{
    co_return;
}

// Builds the arguments the route is opened with: 100 devices with ids 1000 to 1099, alike except
// for id, device and name, and the login callback.
QVariantMap devicesBenchArgs()
{
    QVariantList tokens;
    for (int i = 0; i < 100; ++i) {
        tokens.append(
            QVariantMap{{QStringLiteral("id"), 1000 + i},
                        {QStringLiteral("device"), QStringLiteral("device-%1").arg(i)},
                        {QStringLiteral("device_name"), QStringLiteral("Laptop %1").arg(i)},
                        {QStringLiteral("device_model"), QStringLiteral("MacBookPro18,3")},
                        {QStringLiteral("platform"), QStringLiteral("macos")},
                        {QStringLiteral("device_os_version"), QStringLiteral("14.5")},
                        {QStringLiteral("last_used"), QStringLiteral("2026-11-02 08:15:00")}});
    }
    // Converted to the callback type first, because QVariant::fromValue() stores exactly the type
    // it is given. A bare function pointer would be stored as a different type from the one named
    // here.
    app::DeviceLoginCallback login = &devicesBenchLogin;
    return {{QStringLiteral("tokens"), tokens},
            {QStringLiteral("login"), QVariant::fromValue(login)}};
}

void BM_OpenDevicesPage(benchmark::State &state)
{
    bench::AppWindowBench app;
    QWidget &window = app.window;
    app::AppRoot *root = app.root;
    for (int i = 0; i < 20; ++i)
        devicesBenchFrame(window);
    // Built once before the loop, so the timed part does not include making the list.
    const QVariantMap args = devicesBenchArgs();

    std::vector<qint64> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        app::goToRoute(app::navigatorKey().currentContext(), QStringLiteral("unbind"), args);
        app::DevicesPage *page = devicesBenchTopPage(*root);
        // The timer keeps running through this wait, so the sample includes the time until the
        // page has counted its first refresh.
        while (!page || page->refreshCount() == 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            page = devicesBenchTopPage(*root);
        }
        devicesBenchFrame(window);
        times.push_back(timer.nsecsElapsed());
        // Nanoseconds to the seconds the library expects: 60,000,000 ns becomes 0.06. What follows
        // in the loop is outside the sample.
        state.SetIterationTime(double(times.back()) / 1e9);

        page->closeRoute();
        // Deletes what was handed to deleteLater() now, so that the next opening does not carry
        // the cost of the last page's removal.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        devicesBenchFrame(window);
    }
    // Sorted only after the loop. For the 30 samples the median is index 15 and the worst is index
    // 29.
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = double(times[times.size() / 2]) / 1e6;
        state.counters["worst_ms"] = double(times.back()) / 1e6;
    }
}
BENCHMARK(BM_OpenDevicesPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

int main(int argc, char **argv)
{
    // Sets the offscreen platform only when none is given, so a run on a real display can be asked
    // for through the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
