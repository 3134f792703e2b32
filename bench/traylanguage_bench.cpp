// A language switch until the window's title and the tray's labels are in the new language:
// goal at most 50 ms. The app's own root over host ends of the tray and window-manager
// channels that answer at once (the window manager sets the title as the host's does);
// after one untimed round (the files are read at a language's first use), every iteration
// switches between English and Chinese and runs the event loop until both the title and a
// menu with the new "Show" label have arrived.
#include <algorithm>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/shell/registry.h"
#include "app/shell/startup.h"
#include "app/shell/tray.h"
#include "bench/appwindowbench.h"
#include "toolkit/async/spawn.h"

using namespace corvalen;

namespace {

struct TrayLanguageDesktop {
    explicit TrayLanguageDesktop(bench::AppWindowBench &app)
        : tray(&app.messenger, QLatin1String(app::kTrayChannel))
        , windowManager(&app.messenger, QLatin1String(app::kWindowManagerChannel))
    {
        tray.setMethodCallHandler(
            [this](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                if (call.method == QLatin1String("setContextMenu")) {
                    const QVariantList items =
                        call.arguments.toMap().value(QStringLiteral("items")).toList();
                    // The Show item is the third of a refreshed menu.
                    if (items.size() >= 3)
                        showLabel = items.at(2).toMap().value(QStringLiteral("label")).toString();
                }
                result->success();
            });
        QWidget *window = &app.window;
        windowManager.setMethodCallHandler(
            [window](const toolkit::MethodCall &call, toolkit::MethodResultPtr result) {
                if (call.method == QLatin1String("setTitle"))
                    window->setWindowTitle(
                        call.arguments.toMap().value(QStringLiteral("title")).toString());
                result->success(call.method == QLatin1String("isVisible") ? QVariant(true)
                                                                          : QVariant());
            });
    }

    toolkit::MethodChannel tray;
    toolkit::MethodChannel windowManager;
    QString showLabel;
};

void BM_LanguageSwitchReachesTitleAndTray(benchmark::State &state)
{
    bench::AppWindowBench app;
    TrayLanguageDesktop desktop(app);
    app::setAppMessenger(&app.messenger);
    toolkit::spawn(app::initTray(&app.window));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    const QString titles[] = {QStringLiteral("Corvalen"), QString::fromUtf8("科瓦伦")};
    const QString shows[] = {QStringLiteral("Show"), QString::fromUtf8("显示")};
    const QString languages[] = {app::kLanguageEnglish, app::kLanguageChinese};
    // Untimed: the first switch to each language reads its translation file.
    for (int warm : {1, 0}) {
        app::TranslationStore::shared().setLanguage(languages[warm]);
        while (app.window.windowTitle() != titles[warm] || desktop.showLabel != shows[warm])
            QCoreApplication::processEvents();
    }
    qint64 worst = 0;
    std::vector<qint64> times;
    int turn = 1;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        app::TranslationStore::shared().setLanguage(languages[turn]);
        while (app.window.windowTitle() != titles[turn] || desktop.showLabel != shows[turn])
            QCoreApplication::processEvents();
        const qint64 ns = timer.nsecsElapsed();
        worst = std::max(worst, ns);
        times.push_back(ns);
        state.SetIterationTime(double(ns) / 1e9);
        turn = 1 - turn;
    }
    state.counters["worst_ms"] = double(worst) / 1e6;
    std::sort(times.begin(), times.end());
    if (!times.empty())
        state.counters["p95_ms"] = double(times[times.size() * 95 / 100]) / 1e6;
    app::tray::resetTrayForTesting();
    app::setAppMessenger(nullptr);
}
BENCHMARK(BM_LanguageSwitchReachesTitleAndTray)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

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
