// The country picker with every country: opening it, the catalogue read included, must
// take under 100 ms; each search keystroke must filter within one 16 ms frame.
#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"
#include "app/shell/countrypage.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen;

namespace {

// The navigator is itself the top-level window here, so repainting it draws the page and the sheet
// on it.
void countryFrame(toolkit::Navigator &nav)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    nav.repaint();
}

// A shown navigator that has already drawn one frame, so that the first show of the window falls
// outside the timed loops. English texts are loaded for both languages; the country names follow
// the language given to the sheet.
struct PickerWorld {
    toolkit::Navigator nav;
    PickerWorld()
    {
        app::TranslationStore::shared().loadAssetTranslations(QStringLiteral("en"));
        nav.resize(420, 720);
        nav.show();
        countryFrame(nav);
    }
};

toolkit::RouteOptions sheetRoute()
{
    toolkit::RouteOptions options;
    options.kind = toolkit::RouteKind::BottomSheet;
    return options;
}

void BM_CountryPickerOpen(benchmark::State &state)
{
    const QString language = state.range(0) ? app::kLanguageChinese : app::kLanguageEnglish;
    PickerWorld w;
    for (auto _ : state) {
        // Done inside the timed part before each opening, so that every iteration pays for the
        // catalogue read and not just the first.
        app::resetCountryNamesForTesting();
        w.nav.pushRoute(new app::CountryPickerSheet(language), sheetRoute());
        countryFrame(w.nav);
        // Closing, deleting and redrawing are not timed. The deferred deletions are delivered by
        // hand because no event loop of exec() runs to do it.
        state.PauseTiming();
        w.nav.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        countryFrame(w.nav);
        state.ResumeTiming();
    }
}
// The argument picks the language: 0 is English, 1 is Chinese.
BENCHMARK(BM_CountryPickerOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CountryPickerKeystroke(benchmark::State &state)
{
    const QString language = state.range(0) ? app::kLanguageChinese : app::kLanguageEnglish;
    const QStringList typed =
        state.range(0) ? QStringList{QStringLiteral("国"), QStringLiteral("国"), QString()}
                       : QStringList{QStringLiteral("l"), QStringLiteral("la"),
                                     QStringLiteral("lan"), QString()};
    PickerWorld w;
    auto *sheet = new app::CountryPickerSheet(language);
    w.nav.pushRoute(sheet, sheetRoute());
    countryFrame(w.nav);
    qsizetype n = 0;
    for (auto _ : state) {
        // The sheet stays open and the texts come round in turn. In English, rounds 0 to 3 set
        // "l", "la", "lan" and the empty text, and round 4 starts at "l" again, so both narrowing
        // the list and bringing it back in full are measured.
        sheet->searchField()->setText(typed[n++ % typed.size()]);
        countryFrame(w.nav);
    }
}
BENCHMARK(BM_CountryPickerKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
