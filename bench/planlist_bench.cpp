// A plan list of 60 plans: built and its first frame drawn, offscreen. Goal: at most 60 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

#include "app/plans/planlist.h"
#include "app/plans/state/storemodel.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen;

namespace {

// Fills a store with generated plans once, then has each timed iteration build a list, attach the
// store, size it, show it and grab it into an image. The grab renders synchronously, so layout and
// painting are both timed, as is the list's destruction at the end of the iteration. The store is
// declared outside the loop and outlives every list that points to it.
QList<app::PlanPrice> planListBenchPlans(int count)
{
    QList<app::PlanPrice> plans;
    for (int i = 0; i < count; ++i) {
        app::PlanPrice p;
        p.id = QString::number(i);
        p.pid = QString::number(100 + i);
        p.type = QStringLiteral("regular");
        p.name = QStringLiteral("Regular · %1 days").arg(30 + i);
        p.price = nlohmann::ordered_json{{"rmb", 1990 + i * 100}, {"rmb_display", 2990 + i * 100}};
        p.rmb = 1990 + i * 100;
        p.rmb_display = 2990 + i * 100;
        // Plan 5 is named 35 days and gets 35 * 1440 = 50400, which equals its time_display of
        // 43200 plus its bonusTime of 7200.
        p.time = (30 + i) * 1440;
        p.time_display = 30 * 1440;
        p.bonusTime = i * 1440;
        // The LL suffix is needed: 100 << 30 doesn't fit in a 32-bit int.
        p.flow = 100LL << 30;
        p.link = 1 + i % 3;
        p.show_discount_rate = p.show_unit_price = true;
        p.recommended = i == 5;
        // Indexes 0, 7, up to 56 are popular, 9 of 60 plans.
        p.popular = i % 7 == 0;
        plans.append(p);
    }
    return plans;
}

void BM_PlanListFirstFrame(benchmark::State &state)
{
    app::StoreModel store;
    store.setPlans(planListBenchPlans(60), {}, {});
    for (auto _ : state) {
        app::PlanListOptions o;
        o.type = QStringLiteral("regular");
        app::PlanList list(o);
        list.setStoreModel(&store);
        list.resize(420, 720);
        list.show();
        // The first frame, drawn now rather than on the next turn.
        const QImage frame = list.grab().toImage();
        // Keeps the compiler from treating the image as unused.
        benchmark::DoNotOptimize(frame.constBits());
        list.hide();
    }
}
BENCHMARK(BM_PlanListFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    toolkit::ServiceLocator::instance().setAllowReassignment(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
