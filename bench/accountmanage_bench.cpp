// The account-management page: opening it until its first frame is drawn (goal at most
// 80 ms), entering the e-mail card's edit mode until the next frame (goal at most 16 ms),
// and a card counting down: the process's CPU share (goal under 1 % of a core) and the
// paints of the countdown button per second (goal one) over five real 1 s ticks.
#include <algorithm>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include "app/account/accountmanagepage.h"
#include "app/account/editsection.h"
#include "app/account/emailsection.h"
#include "app/ui/gotoroute.h"
#include "bench/appwindowbench.h"
#include "bench/idlecpu.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen;

namespace {

// Brings the window to one finished frame. Posted layout requests go first so that the geometry is
// settled, then the other pending events except user input, and last repaint(), which paints
// before it returns where update() would leave the painting to a later event.
void accountManageBenchFrame(QWidget &window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    window.repaint();
}

// Asks the shell's navigator first and the root one second, and takes the page only when it is on
// a navigator's current route. A missing navigator or route is passed over, and null means that
// the page is on top of neither.
app::AccountManagePage *accountManageBenchPage(app::AppRoot &root)
{
    for (toolkit::Navigator *navigator : {root.router()->shellNavigator(), root.rootNavigator()}) {
        toolkit::Route *route = navigator ? navigator->currentRoute() : nullptr;
        if (auto *page = route ? qobject_cast<app::AccountManagePage *>(route->page()) : nullptr)
            return page;
    }
    return nullptr;
}

// Shared by all three benchmarks. The new route may come up only after events have run, so the
// page is looked up again after each pass of the event loop. The wait ends once the page exists
// and has counted at least one refresh, so a measured opening includes that refresh as well as the
// drawing.
app::AccountManagePage *accountManageBenchOpen(app::AppRoot &root, QWidget &window)
{
    app::goToRoute(app::navigatorKey().currentContext(), QStringLiteral("accountManage"));
    app::AccountManagePage *page = accountManageBenchPage(root);
    while (!page || page->refreshCount() == 0) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        page = accountManageBenchPage(root);
    }
    accountManageBenchFrame(window);
    return page;
}

// The page pointer must not be used after this call.
void accountManageBenchClose(app::AccountManagePage *page, QWidget &window)
{
    page->closeRoute();
    // This program never enters QApplication::exec(), so objects given to deleteLater() are
    // deleted by delivering these events by hand; otherwise closed pages could pile up from one
    // iteration to the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    accountManageBenchFrame(window);
}

// Takes its own copy of the nanosecond samples because it sorts them. With 30 samples the median
// is index 15, the 16th smallest, so an even count gives the upper of the two middle values and no
// average.
void accountManageBenchReport(benchmark::State &state, std::vector<qint64> times)
{
    std::sort(times.begin(), times.end());
    // Both back() and the median's index need at least one sample.
    if (!times.empty()) {
        state.counters["median_ms"] = double(times[times.size() / 2]) / 1e6;
        state.counters["worst_ms"] = double(times.back()) / 1e6;
    }
}

// Counts the paint events delivered to the widget it is installed on. Child widgets get paint
// events of their own, so the card's count does not include those of its button.
class AccountManagePaintCounter final : public QObject {
public:
    using QObject::QObject;
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // The base class returns false, so the event goes on to the widget and the counting does
        // not stop the painting.
        return QObject::eventFilter(watched, event);
    }
};

void BM_OpenAccountManagePage(benchmark::State &state)
{
    bench::AppWindowBench app;
    // Twenty frames before the first sample keep work left over from building the window out of
    // the measured openings.
    for (int i = 0; i < 20; ++i)
        accountManageBenchFrame(app.window);
    std::vector<qint64> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        app::AccountManagePage *page = accountManageBenchOpen(*app.root, app.window);
        times.push_back(timer.nsecsElapsed());
        // The library expects seconds, so 45,000,000 ns is handed over as 0.045. The closing below
        // comes after the time is taken and is not part of it.
        state.SetIterationTime(double(times.back()) / 1e9);
        accountManageBenchClose(page, app.window);
    }
    accountManageBenchReport(state, std::move(times));
}
// Without UseManualTime() the library would time the whole loop body, closing included.
BENCHMARK(BM_OpenAccountManagePage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_EnterEditMode(benchmark::State &state)
{
    bench::AppWindowBench app;
    app::AccountManagePage *page = accountManageBenchOpen(*app.root, app.window);
    app::EmailEditSection *card = page->emailSection();
    std::vector<qint64> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        card->toggleEditing();
        accountManageBenchFrame(app.window);
        times.push_back(timer.nsecsElapsed());
        state.SetIterationTime(double(times.back()) / 1e9);
        // Switches back untimed, so that each iteration starts outside the edit mode and the timed
        // call is the one that enters it.
        card->toggleEditing();
        accountManageBenchFrame(app.window);
    }
    accountManageBenchReport(state, std::move(times));
    accountManageBenchClose(page, app.window);
}
BENCHMARK(BM_EnterEditMode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_CountdownIdle(benchmark::State &state)
{
    bench::AppWindowBench app;
    app::AccountManagePage *page = accountManageBenchOpen(*app.root, app.window);
    app::EmailEditSection *card = page->emailSection();
    card->toggleEditing();
    // As after a sent code: the code row with the countdown button shows.
    card->startCodeCountdown();
    card->handleCodeSent();
    // These frames draw the changes made above before the counters are installed, so that only
    // paints of the idle period are counted.
    for (int i = 0; i < 5; ++i)
        accountManageBenchFrame(app.window);
    AccountManagePaintCounter buttonPaints;
    AccountManagePaintCounter cardPaints;
    card->resendButton()->installEventFilter(&buttonPaints);
    card->installEventFilter(&cardPaints);
    constexpr int kIdleMs = 5000;
    for (auto _ : state) {
        const double cpuBefore = bench::processCpuSeconds();
        bench::runIdle(kIdleMs);
        const double cpu = bench::processCpuSeconds() - cpuBefore;
        // CPU seconds over elapsed seconds: 0.05 s of CPU time in the 5 s period gives 1 %.
        state.counters["cpu_percent"] = 100.0 * cpu / (kIdleMs / 1000.0);
    }
    // Five paints in 5 s give 1.0. The division is by one idle period, so it holds only while the
    // benchmark runs a single iteration, as registered below.
    state.counters["button_paints_per_s"] = buttonPaints.paints / (kIdleMs / 1000.0);
    state.counters["card_paints_per_s"] = cardPaints.paints / (kIdleMs / 1000.0);
    state.counters["countdown_left"] = card->countdown();
    card->resendButton()->removeEventFilter(&buttonPaints);
    card->removeEventFilter(&cardPaints);
    accountManageBenchClose(page, app.window);
}
BENCHMARK(BM_CountdownIdle)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // A platform already chosen in the environment is kept. This has to come before QApplication,
    // whose constructor loads the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
