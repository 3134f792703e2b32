// The home page with the plan status card counting down by the second: the process's share
// of one core, and whether anything outside the card repaints. Goal: at most 1 % CPU over
// 60 s and no repaint outside the card. CORVALEN_IDLE_SECONDS shortens the window, which
// starts once the expiry notice the plan brings has gone.
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>

#include <benchmark/benchmark.h>

#include "app/account/state/usermodel.h"
#include "app/plans/plancards.h"
#include "bench/appwindowbench.h"
#include "bench/idlecpu.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen;

namespace {

// Counts paint events, telling apart those that reach outside the card's rectangle.
class StatusCardPaintCounter final : public QObject {
public:
    explicit StatusCardPaintCounter(const QWidget *card)
        : m_card(card)
    {}
    int inside = 0;
    int outside = 0;
    int own = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto *w = static_cast<QWidget *>(watched);
            const QRect painted(w->mapToGlobal(static_cast<QPaintEvent *>(event)->rect().topLeft()),
                                static_cast<QPaintEvent *>(event)->rect().size());
            const QRect card(m_card->mapToGlobal(QPoint(0, 0)), m_card->size());
            (card.contains(painted) ? inside : outside)++;
            if (w == m_card || m_card->isAncestorOf(w))
                ++own;
        }
        return false;
    }

private:
    const QWidget *m_card;
};

void BM_StatusCardCountdown(benchmark::State &state)
{
    const int seconds = qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("CORVALEN_IDLE_SECONDS")
                            : 60;
    bench::AppWindowBench app;
    auto *users = app.root->models()->lookup<app::UserModel>();
    app::UserRecord user;
    user.uid = QStringLiteral("1");
    user.name = QStringLiteral("bench");
    user.token = QStringLiteral("t");
    user.data = {{"status", "ok"}};
    user.type = QStringLiteral("vip");
    user.oid = QStringLiteral("o");
    user.endTime = QDateTime::currentDateTime().addSecs(20 * 3600);
    // Data left, so that the card shows the time and not the used-up data view.
    user.flow = qint64(5) << 30;
    users->setUser(user);
    bench::runIdle(2000);
    auto *card = app.window.findChild<app::PlanStatusCard *>();
    if (!card || !card->countdownActive()) {
        state.SkipWithError("no counting status card on the home page");
        return;
    }
    // A plan this close to its end also brings the expiry notice over the page's foot for
    // 10 s; its going repaints that strip, which is not the countdown's doing.
    if (auto *navigator = toolkit::Navigator::of(card)) {
        QElapsedTimer waited;
        waited.start();
        while (!navigator->snackBars()->currentText().isEmpty() && waited.elapsed() < 15000)
            bench::runIdle(100);
        bench::runIdle(200);
    }
    StatusCardPaintCounter counter(card);
    qApp->installEventFilter(&counter);
    for (auto _ : state) {
        const double cpuBefore = bench::processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        bench::runIdle(seconds * 1000);
        const double elapsed = double(wall.elapsed()) / 1000.0;
        const double cpu = bench::processCpuSeconds() - cpuBefore;
        state.counters["cpu_percent"] = 100.0 * cpu / elapsed;
        state.counters["card_paints"] = counter.inside;
        state.counters["paints_outside_card"] = counter.outside;
        state.counters["seconds"] = elapsed;
        state.counters["card_visible"] = card->isVisible() ? 1 : 0;
        state.counters["own_paints"] = counter.own;
    }
    qApp->removeEventFilter(&counter);
}
BENCHMARK(BM_StatusCardCountdown)->Iterations(1)->Unit(benchmark::kSecond);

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
