// Pushing the store page over 40 plans (20 regular, 20 VIP) in the model until its first
// frame is drawn: goal at most 100 ms. The window is the app's own root at "/"; every
// iteration pushes "/store", lets the page build and lay out, paints the window, then pops
// it untimed.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/plans/state/storemodel.h"
#include "app/plans/storepage.h"
#include "bench/appwindowbench.h"
#include "toolkit/async/spawn.h"
#include "toolkit/model/model.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen;

namespace {

// Times how long the store page takes from the push to its first painted frame, inside the app's
// own window. The model is filled with generated plans and the home page is given some frames to
// settle before timing starts. An iteration then pushes the route, runs events until the page on
// top has refreshed at least once, and paints. Popping and deleting the page happen after the
// clock is read.
QList<app::PlanPrice> storeBenchPlans(const QString &type, int count)
{
    QList<app::PlanPrice> plans;
    for (int i = 0; i < count; ++i) {
        app::PlanPrice p;
        p.id = type + QString::number(i);
        // Regular plans get 100 to 119 and VIP plans 500 to 519, so the two lists share no pid.
        p.pid = QString::number((type == QLatin1String("vip") ? 500 : 100) + i);
        p.type = type;
        p.method = QStringLiteral("buy");
        p.name = QStringLiteral("%1 · %2 days").arg(type).arg(30 + i);
        p.price = nlohmann::ordered_json{{"rmb", 1990 + i * 100}, {"rmb_display", 2990 + i * 100}};
        p.rmb = 1990 + i * 100;
        p.rmb_display = 2990 + i * 100;
        // Times are in minutes, 1440 to a day. For i = 3 this is 47520, or 33 days, which equals
        // the 43200 shown plus the 4320 of bonus.
        p.time = (30 + i) * 1440;
        p.time_display = 30 * 1440;
        p.bonusTime = i * 1440;
        // The LL suffix is needed because 100 shifted by 30 does not fit in a 32-bit int.
        p.flow = 100LL << 30;
        p.link = 1 + i % 3;
        p.show_discount_rate = p.show_unit_price = true;
        p.recommended = i == 3;
        p.popular = i % 7 == 0;
        plans.append(p);
    }
    return plans;
}

void storeBenchFrame(QWidget &window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    window.repaint();
}

app::StorePage *storeBenchTopPage(app::AppRoot &root)
{
    toolkit::Navigator *shell = root.router()->shellNavigator();
    toolkit::Route *route = shell ? shell->currentRoute() : nullptr;
    // Null while another page is on top, which is what the push loop tests for.
    return route ? qobject_cast<app::StorePage *>(route->page()) : nullptr;
}

void BM_PushStorePage(benchmark::State &state)
{
    bench::AppWindowBench app;
    QWidget &window = app.window;
    app::AppRoot *root = app.root;
    app::StoreModel *store = root->models()->lookup<app::StoreModel>();
    store->setPlans(storeBenchPlans(QStringLiteral("regular"), 20),
                    storeBenchPlans(QStringLiteral("vip"), 20), {});
    for (int i = 0; i < 20; ++i)
        storeBenchFrame(window);

    qint64 worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        toolkit::spawn(root->router()->push(QStringLiteral("/store")));
        app::StorePage *page = storeBenchTopPage(*root);
        // The push may finish over several turns of the event loop, so the page is looked up again
        // after each one.
        while (!page || page->refreshCount() == 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            page = storeBenchTopPage(*root);
        }
        storeBenchFrame(window);
        const qint64 ns = timer.nsecsElapsed();
        // Kept apart from the mean, which would hide a single slow push.
        worst = std::max(worst, ns);
        state.SetIterationTime(double(ns) / 1e9);

        root->router()->pop();
        // Deletes what the pop left for later, so old pages do not weigh on the next iteration.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        storeBenchFrame(window);
    }
    state.counters["worst_ms"] = double(worst) / 1e6;
}
BENCHMARK(BM_PushStorePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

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
