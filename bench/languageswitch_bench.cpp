// A language switch: the window title and the tray's labels must be in the new language
// within 50 ms of the tap. Timed from the switch to the title call reaching the host and
// the tray refresh having run, alternating between the two languages.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/content/state/localemodel.h"
#include "app/foundation/keyvaluestore.h"
#include "app/foundation/localization.h"
#include "app/shell/homehooks.h"
#include "app/shell/languagepage.h"
#include "app/shell/registry.h"
#include "app/shell/startup.h"
#include "app/shell/tray.h"
#include "platform/preferences/fakepreferencesstore.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen;

namespace {

// Times a language switch until it has reached both the window manager channel and the tray text.
// SwitchWorld plays the host on an in-process messenger: its channel handler stores the title it
// is sent, and its tray hook recomputes the label from the shared translations. Each iteration
// clears both strings, calls switchLanguage() and pumps the event loop until both are filled
// again. The language to switch to is read from the model, so a later run carries on from wherever
// the last one stopped.
struct SwitchWorld {
    toolkit::LocalBinaryMessenger messenger;
    toolkit::MethodChannel window{&messenger, QLatin1String(app::kWindowManagerChannel)};
    QString title;
    QString trayLabel;
    std::unique_ptr<app::LocaleModel> model;

    SwitchWorld()
    {
        auto &locator = toolkit::ServiceLocator::instance();
        // The locator is shared by the whole process, and the library may call the benchmark
        // function several times, each time building a new world that registers its store again.
        locator.setAllowReassignment(true);
        locator.registerSingleton<app::KeyValueStore>(
            app::keyValueStoreInstance(std::make_shared<platform::FakePreferencesStore>(
                std::make_shared<platform::FakePreferencesStore::Backing>())));
        window.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                if (call.method == QLatin1String("setTitle"))
                    title = call.arguments.toMap().value(QStringLiteral("title")).toString();
                // Every method gets a success reply, not just setTitle, so a caller waiting for an
                // answer can go on.
                result->success();
            });
        app::setAppMessenger(&messenger);
        app::setTrayHooks({}, [this]() {
            trayLabel = app::trayStatusText(app::TranslationStore::shared(), {}, QString());
        });
        model = std::make_unique<app::LocaleModel>();
        app::TranslationStore::shared().loadAssetTranslations(app::kLanguageEnglish);
        app::TranslationStore::shared().loadAssetTranslations(app::kLanguageChinese);
        QCoreApplication::processEvents();
    }
    // The messenger is a member and is about to be destroyed, so the app's pointer to it is
    // cleared first.
    ~SwitchWorld() { app::setAppMessenger(nullptr); }
};

void BM_LanguageSwitchTitleAndTray(benchmark::State &state)
{
    SwitchWorld w;
    const QString chineseTitle = QStringLiteral("科瓦伦");
    for (auto _ : state) {
        // The other language each time (the store outlives one run of the benchmark).
        const bool chinese = w.model->currentLanguage() != app::kLanguageChinese;
        const QString code = chinese ? app::kLanguageChinese : app::kLanguageEnglish;
        const QString wantedTray =
            app::translate(QStringLiteral("tray_status_disconnected"), {.language = code});
        // Without clearing, the values left by the previous iteration could end the wait below too
        // early.
        w.title.clear();
        w.trayLabel.clear();
        app::switchLanguage(*w.model, code, nullptr, {});
        QElapsedTimer guard;
        guard.start();
        while ((w.title.isEmpty() || w.trayLabel != wantedTray) && guard.elapsed() < 1000)
            QCoreApplication::processEvents();
        // Both sides must agree: a switch to Chinese that leaves another title gives false != true
        // and stops the run with an error.
        if ((w.title == chineseTitle) != chinese) {
            state.SkipWithError(("the title is not in the new language: " + w.title.toStdString() +
                                 " / " + w.trayLabel.toStdString())
                                    .c_str());
            break;
        }
    }
}
BENCHMARK(BM_LanguageSwitchTitleAndTray)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built before benchmark::Initialize(), so Qt takes its own options out of argc and argv
    // first.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
