// The FAQ page over 200 questions in 10 categories: from the route to the page's first
// frame must stay within 200 ms (answers are built only when a question opens).
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <benchmark/benchmark.h>

#include "app/content/faqpage.h"
#include "app/content/state/localemodel.h"
#include "bench/appwindowbench.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/router.h"

using namespace corvalen;

namespace {

// Puts 200 made-up questions into the FAQ store of the current language. The benchmark then opens
// the page through the router, runs events until the page reports its first frame, and goes back
// to the "/" route before the next round. The store is filled once, before any clock starts, so
// building the records is not part of the figure. The category is i % 10, so questions 3, 13 and
// on up to 193 share Category 3, twenty to a category.
void fillFaqBench(app::LocaleModel &locale)
{
    std::vector<nlohmann::ordered_json> records;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        records.push_back(
            {{"nid", n},
             {"title", "Question " + n + ": how does the app pick a server for this network?"},
             {"field_category", "Category " + std::to_string(i % 10)},
             {"body",
              "<p>The app measures each server and picks the <b>fastest</b>.</p><ul><li>One</li>"
              "<li>Two</li></ul><div class=\"alert alert-info\">A note.</div>"},
             {"field_links", R"({"uri": "https://corvalen.example/help", "title": "Help"})"}});
    }
    app::FaqCategories &store = locale.faq(locale.currentLanguage());
    store.clear();
    app::fileFaqRecords(store, records);
}

void BM_FaqPageFirstFrame(benchmark::State &state)
{
    bench::AppWindowBench env;
    auto *locale = toolkit::readModel<app::LocaleModel>(env.root);
    fillFaqBench(*locale);
    QCoreApplication::processEvents();
    double worstMs = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        env.root->router()->go(QStringLiteral("/faq"));
        // A QPointer turns null by itself if the page is deleted while events run, so the loops
        // below can test it each time round.
        QPointer<app::FaqPage> page;
        while (!(page && page->firstFrameDone()) && clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            if (!page)
                for (app::FaqPage *candidate : env.root->window()->findChildren<app::FaqPage *>())
                    if (candidate->mounted())
                        page = candidate;
        }
        if (!page) {
            state.SkipWithError("the FAQ page did not open");
            break;
        }
        // SetIterationTime takes seconds: 180,000,000 ns gives 180 ms here and 0.18 below.
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        worstMs = std::max(worstMs, ms);
        state.SetIterationTime(ms / 1000);
        benchmark::DoNotOptimize(page->questions().size());
        env.root->router()->go(QStringLiteral("/"));
        QElapsedTimer closing;
        closing.start();
        // Closing is left out of the measured time but has to end first: a page still mounted
        // could be picked up by the next round's search.
        while (page && page->mounted() && closing.elapsed() < 5000)
            QCoreApplication::processEvents();
    }
    state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_FaqPageFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
