// The phone input's country picker with every country and its flags: opening it (the
// catalogue and the dial codes read, the first screen of flags drawn) must take under
// 100 ms; each search keystroke must filter and redraw within one 16 ms frame.
#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include "app/account/phonepicker.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"
#include "app/shell/countrypage.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen;

namespace {

// Both benchmarks change something in a navigator and then call this helper, which delivers
// pending layout requests, runs the waiting events and repaints at once, so the drawing cost falls
// inside the timed iteration instead of on a later turn. Opening is timed from reset country names
// and flags, with closing the sheet left out of the timing. Keystrokes are timed on one sheet that
// stays open throughout. The benchmark argument picks the language for each run.
void phonePickerFrame(toolkit::Navigator &nav)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    nav.repaint();
}

struct PhonePickerWorld {
    toolkit::Navigator nav;
    explicit PhonePickerWorld(const QString &language)
    {
        // The language is loaded and set before anything is shown, so the first frame already uses
        // it.
        app::TranslationStore::shared().loadAssetTranslations(language);
        app::TranslationStore::shared().setLanguage(language);
        // A fixed size keeps the area drawn per frame the same from run to run.
        nav.resize(420, 720);
        nav.show();
        // Draws the navigator without a sheet here, so that its first frame isn't charged to the
        // first iteration.
        phonePickerFrame(nav);
    }
};

toolkit::RouteOptions phonePickerRoute()
{
    toolkit::RouteOptions options;
    options.kind = toolkit::RouteKind::BottomSheet;
    return options;
}

QString phonePickerLanguage(const benchmark::State &state)
{
    // Argument 0 is English, 1 is Chinese.
    return state.range(0) ? app::kLanguageChinese : app::kLanguageEnglish;
}

// Every country of the table: what a configuration listing them all gives.
QStringList phonePickerAllCodes(const QString &language)
{
    QStringList codes;
    for (const app::CountryName &c : app::countryNames(language))
        codes << c.code;
    return codes;
}

void BM_PhonePickerOpen(benchmark::State &state)
{
    const QString language = phonePickerLanguage(state);
    PhonePickerWorld w(language);
    const QStringList codes = phonePickerAllCodes(language);
    for (auto _ : state) {
        // Reset in each iteration, since building the code list above has already asked for the
        // names, and every later opening would otherwise find them read.
        app::resetCountryNamesForTesting();
        app::resetPhoneFlagsForTesting();
        w.nav.pushRoute(app::createPhonePicker(codes, language), phonePickerRoute());
        phonePickerFrame(w.nav);
        state.PauseTiming();
        w.nav.pop();
        // No event loop is running here, and processEvents alone doesn't deliver deferred
        // deletions then. Sending them by hand keeps widgets passed to deleteLater from piling up
        // over the iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        phonePickerFrame(w.nav);
        state.ResumeTiming();
    }
    state.counters["countries"] = double(codes.size());
}
BENCHMARK(BM_PhonePickerOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PhonePickerKeystroke(benchmark::State &state)
{
    const QString language = phonePickerLanguage(state);
    // Each step one keystroke: typing a name, then a dial code, then clearing.
    const QStringList typed = state.range(0)
                                  ? QStringList{QStringLiteral("中"),
                                                QStringLiteral("中国"),
                                                QString(),
                                                QStringLiteral("+"),
                                                QStringLiteral("+8"),
                                                QStringLiteral("+86"),
                                                QString()}
                                  : QStringList{QStringLiteral("u"),   QStringLiteral("un"),
                                                QStringLiteral("uni"), QString(),
                                                QStringLiteral("+"),   QStringLiteral("+4"),
                                                QStringLiteral("+44"), QString()};
    PhonePickerWorld w(language);
    auto *sheet = app::createPhonePicker(phonePickerAllCodes(language), language);
    w.nav.pushRoute(sheet, phonePickerRoute());
    phonePickerFrame(w.nav);
    qsizetype n = 0;
    for (auto _ : state) {
        // The index runs on across iterations and wraps: the English list has 8 steps, so the
        // ninth types "u" again. Neighbouring steps differ, also across the wrap, which matters
        // because setText with an unchanged text signals no change and would time an empty step.
        sheet->searchField()->setText(typed[n++ % typed.size()]);
        phonePickerFrame(w.nav);
    }
}
BENCHMARK(BM_PhonePickerKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before the QApplication below, which reads it on construction.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
