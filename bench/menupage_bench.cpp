// Pushing the menu page with the default menu until its first frame is drawn: goal at most
// 16 ms (one frame). The window is the app's own root at "/"; every iteration pushes
// "/menu", lets the page build and lay out, paints the window, then pops it untimed.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/shell/menupages.h"
#include "bench/appwindowbench.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen;

namespace {

// What the event loop does before drawing (pending layouts and queued calls), then a paint.
void menuBenchFrame(QWidget &window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    window.repaint();
}

app::MenuPage *menuBenchTopPage(app::AppRoot &root)
{
    toolkit::Navigator *shell = root.router()->shellNavigator();
    toolkit::Route *route = shell ? shell->currentRoute() : nullptr;
    return route ? qobject_cast<app::MenuPage *>(route->page()) : nullptr;
}

void BM_PushMenuPage(benchmark::State &state)
{
    bench::AppWindowBench app;
    QWidget &window = app.window;
    app::AppRoot *root = app.root;
    for (int i = 0; i < 20; ++i)
        menuBenchFrame(window);

    qint64 worst = 0;
    qint64 built = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        toolkit::spawn(root->router()->push(QStringLiteral("/menu")));
        app::MenuPage *page = menuBenchTopPage(*root);
        while (!page || page->refreshCount() == 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            page = menuBenchTopPage(*root);
        }
        built += timer.nsecsElapsed();
        menuBenchFrame(window);
        const qint64 ns = timer.nsecsElapsed();
        worst = std::max(worst, ns);
        state.SetIterationTime(double(ns) / 1e9);

        root->router()->pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        menuBenchFrame(window);
    }
    state.counters["worst_ms"] = double(worst) / 1e6;
    // The share of the time spent before the paint (page built and refreshed).
    state.counters["build_ms"] =
        double(built) / 1e6 / double(std::max<qint64>(1, state.iterations()));
}
BENCHMARK(BM_PushMenuPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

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
