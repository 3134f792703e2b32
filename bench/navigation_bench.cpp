// Pushing and popping a page that shows a 200-row list, laid out and painted each time:
// a navigation must fit in one 16 ms frame.
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

using namespace corvalen::toolkit;

namespace {

// Times separate steps in the life of a page with 200 labels: pushing it, popping it, deleting it
// after the pop, and deleting one that was never in a navigator. Window keeps one ListPage at the
// bottom of a shown Navigator, and frame() does the layout and painting of one turn. Whatever is
// not being measured runs between PauseTiming() and ResumeTiming(), and sending DeferredDelete by
// hand decides when a popped page really goes.
constexpr int kRows = 200;

class ListPage final : public Page {
public:
    ListPage()
    {
        // Has no parent yet; setWidget() below hands it to the scroll area, which then owns it.
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        for (int i = 0; i < kRows; ++i)
            col->addWidget(new QLabel(QStringLiteral("Row %1 of the list").arg(i), content));
        auto *area = new QScrollArea(this);
        area->setWidgetResizable(true);
        area->setWidget(content);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(area);
    }
};

// One frame: what the event loop would do before drawing (pending layouts and queued
// calls), then a paint of the window.
void frame(Navigator &nav)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // repaint() paints at once, so the cost lands in the measured time; update() would only queue
    // it.
    nav.repaint();
}

struct Window {
    Navigator nav;
    Window()
    {
        nav.resize(420, 720);
        nav.show();
        // The bottom page is laid out and painted here, so a later pop has a finished page to
        // return to.
        nav.pushRoute(new ListPage);
        frame(nav);
    }
};

void BM_PushListPage(benchmark::State &state)
{
    Window w;
    for (auto _ : state) {
        w.nav.pushRoute(new ListPage);
        frame(w.nav);
        // Back to one page, with the popped one deleted and the window redrawn, so every push
        // starts from the same state.
        state.PauseTiming();
        w.nav.pop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frame(w.nav);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PushListPage)->Unit(benchmark::kMillisecond);

void BM_PopListPage(benchmark::State &state)
{
    Window w;
    for (auto _ : state) {
        state.PauseTiming();
        w.nav.pushRoute(new ListPage);
        frame(w.nav);
        state.ResumeTiming();
        w.nav.pop();
        frame(w.nav);
        // The deletion stays out of the pop's time; the next benchmark measures it alone.
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PopListPage)->Unit(benchmark::kMillisecond);

// The popped page is deleted after the frame that shows the page below.
void BM_DeletePoppedListPage(benchmark::State &state)
{
    Window w;
    for (auto _ : state) {
        state.PauseTiming();
        w.nav.pushRoute(new ListPage);
        frame(w.nav);
        w.nav.pop();
        frame(w.nav);
        state.ResumeTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_DeletePoppedListPage)->Unit(benchmark::kMillisecond);

void BM_DeleteDetachedListPage(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto *page = new ListPage;
        page->resize(420, 720);
        // Events queued while building the page run now, not during the timed delete. The page is
        // never shown, so this is the cost of tearing down its widgets alone.
        QCoreApplication::processEvents();
        state.ResumeTiming();
        delete page;
    }
}
BENCHMARK(BM_DeleteDetachedListPage)->Unit(benchmark::kMillisecond);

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
