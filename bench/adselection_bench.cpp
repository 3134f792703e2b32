// One pick of a region's ad among 200 targeted candidates: what every banner build and
// every action popup pays before anything is drawn.

#include <QApplication>

#include <benchmark/benchmark.h>

#include "app/content/state/adselection.h"
#include "app/foundation/buildvalues.h"

using namespace corvalen;

namespace {

void BM_PickAdAmong200(benchmark::State &state)
{
    app::resetAdsForTesting();
    std::vector<nlohmann::ordered_json> records;
    // All 200 records name the same regions, targets and behavior. The frequency runs through 1,
    // 2, 3, 4 and starts again, so record 3 has 4, record 4 has 1, and each value occurs 50 times.
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        records.push_back({{"nid", n},
                           {"title", "Ad " + n},
                           {"field_type", "text"},
                           {"body", "<p>Body " + n + "</p>"},
                           {"field_region", "home_footer|connect"},
                           {"field_target", "guest|free|vip"},
                           {"field_behavior", "anchor"},
                           {"field_frequency", std::to_string(1 + i % 4)},
                           {"field_display_time", "3"},
                           {"field_auto_dismiss_time", "0"},
                           {"field_extra_config", "{}"}});
    }
    // Filed once under the current language, outside the timed loop, so filing is not part of the
    // measured pick.
    app::fileAdRecords(app::currentLanguage(), records);
    const QString region = QStringLiteral("home_footer");
    for (auto _ : state) {
        // Each round moves the rotation, as a shown banner would.
        const auto pick = app::pickAdForRegion(region);
        // SkipWithError() only marks the run as failed and does not leave the loop; the break
        // keeps the empty pick from being dereferenced below.
        if (!pick) {
            state.SkipWithError("no pick");
            break;
        }
        // Both calls are inside the timed loop, so the reported figure is a pick plus one begun
        // and ended show.
        app::beginRegionShow(region);
        app::endRegionShow(region);
        benchmark::DoNotOptimize(pick->record.get());
    }
    app::resetAdsForTesting();
}
BENCHMARK(BM_PickAdAmong200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Replaces any platform set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
