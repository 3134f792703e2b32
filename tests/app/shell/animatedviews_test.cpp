// Every animated view runs its timer only while it is on screen: its page covered (an
// ancestor hidden), its window hidden or minimised, nothing of it wakes or paints; shown
// again, it moves on. And the busy indicator repaints only the two ends of its arc.
#include <functional>
#include <memory>

#include <QAbstractAnimation>
#include <QEventLoop>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/shell/connectring.h"
#include "tests/support/runtask.h"
#include "toolkit/ui/progressindicator.h"

using namespace corvalen::app;
using corvalen::testing::waitUntil;

namespace {

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    int paints = 0;
    // The pixels of every paint event's region, summed.
    qint64 paintedArea = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect &r : static_cast<QPaintEvent *>(event)->region())
                paintedArea += qint64(r.width()) * r.height();
        }
        return false;
    }
};

// Whether anything of the view keeps the event loop waking: a running timer or animation.
bool anythingTicking(QWidget *view)
{
    for (const QTimer *t : view->findChildren<QTimer *>())
        if (t->isActive())
            return true;
    for (const QAbstractAnimation *a : view->findChildren<QAbstractAnimation *>())
        if (a->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

struct ViewRow {
    const char *name;
    std::function<QWidget *(QWidget *parent)> make;
};

enum class Away { PageCovered, WindowHidden, WindowMinimised };

struct AwayRow {
    ViewRow view;
    Away away;
    const char *name;
};

const ViewRow kViews[] = {
    {"BusyIndicator",
     [](QWidget *parent) { return new corvalen::toolkit::CircularProgress(4, Qt::blue, parent); }},
    {"ConnectRing",
     [](QWidget *parent) {
         return new ConnectRing(Qt::green, 100, 4, nullptr, {}, 12, true, false, parent);
     }},
};

class AnimatedViewAway : public ::testing::TestWithParam<AwayRow> {};

TEST_P(AnimatedViewAway, NoWakeUpsWhileAwayAndMovingAgainAfter)
{
    QWidget window;
    window.resize(300, 300);
    auto *page = new QWidget(&window);
    page->resize(300, 300);
    auto *layout = new QVBoxLayout(page);
    QWidget *view = GetParam().view.make(page);
    layout->addWidget(view);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && anythingTicking(view); }));
    PaintCounter counter(view);
    ASSERT_TRUE(waitUntil([&] { return counter.paints >= 2; })) << "it animates while shown";

    switch (GetParam().away) {
    case Away::PageCovered:
        page->hide();
        break;
    case Away::WindowHidden:
        window.hide();
        break;
    case Away::WindowMinimised:
        window.showMinimized();
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return !anythingTicking(view); })) << "its timer stops";
    // A frame its last tick asked for before the view went away is drawn now, not when the
    // window's update comes round (later on a busy machine): what is counted is its own.
    view->repaint();
    counter.paints = 0;
    // Nothing of it while the event loop runs for a quarter of a second (several frames).
    QEventLoop loop;
    QTimer::singleShot(250, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(anythingTicking(view));
    EXPECT_EQ(counter.paints, 0);

    switch (GetParam().away) {
    case Away::PageCovered:
        page->show();
        break;
    case Away::WindowHidden:
        window.show();
        break;
    case Away::WindowMinimised:
        window.showNormal();
        break;
    }
    ASSERT_TRUE(waitUntil([&] { return anythingTicking(view) && counter.paints >= 2; }))
        << "it moves on";
}

std::vector<AwayRow> awayRows()
{
    std::vector<AwayRow> rows;
    for (const ViewRow &v : kViews) {
        rows.push_back({v, Away::PageCovered, "PageCovered"});
        rows.push_back({v, Away::WindowHidden, "WindowHidden"});
        rows.push_back({v, Away::WindowMinimised, "WindowMinimised"});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Views, AnimatedViewAway, ::testing::ValuesIn(awayRows()),
                         [](const auto &info) {
                             return std::string(info.param.view.name) + "_" + info.param.name;
                         });

TEST(ConnectRingView, NeverShownItDoesNotTurn)
{
    ConnectRing ring(Qt::green, 100, 4, nullptr, {}, 12, true, false);
    EXPECT_TRUE(ring.isAnimating());
    EXPECT_FALSE(ring.isTurning());
    ring.show();
    ASSERT_TRUE(waitUntil([&] { return ring.isTurning(); }));
    const qreal before = ring.angle();
    ASSERT_TRUE(waitUntil([&] { return ring.angle() != before; }));
}

// The arc as drawn whole, for comparison with what the window shows after partial repaints.
QImage wholeArc(QSize size, qreal stroke, QColor color, int angle)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(size.width(), size.height()) - stroke;
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side),
              -angle * 16, 270 * 16);
    return image;
}

int differingPixels(const QImage &a, const QImage &b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 40 || std::abs(qGreen(p) - qGreen(q)) > 40 ||
                std::abs(qBlue(p) - qBlue(q)) > 40)
                ++n;
        }
    return n;
}

TEST(BusyIndicator, RepaintsOnlyTheEndsOfItsArcAndShowsTheWholeArc)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.resize(60, 60);
    auto *indicator = new corvalen::toolkit::CircularProgress(4, Qt::blue, &window);
    indicator->setGeometry(0, 0, 60, 60);
    window.show();
    PaintCounter counter(indicator);
    ASSERT_TRUE(waitUntil([&] { return counter.paints >= 1; }));
    counter.paints = 0;
    counter.paintedArea = 0;
    ASSERT_TRUE(waitUntil([&] { return counter.paints >= 6; }));
    // Each frame changes two sectors of the ring; together well under half of its box.
    const qint64 perFrame = counter.paintedArea / counter.paints;
    EXPECT_LT(perFrame, 60 * 60 / 2) << "repaints its whole area";
    EXPECT_GT(perFrame, 0);

    // What the window holds after the partial repaints is the whole arc at one of its
    // angles: no end left behind, none missing.
    const QImage shown = window.screen()
                             ->grabWindow(window.winId())
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .copy(0, 0, 60, 60);
    int best = 60 * 60;
    for (int angle = 0; angle < 360; angle += 6)
        best = std::min(best, differingPixels(shown, wholeArc({60, 60}, 4, Qt::blue, angle)));
    EXPECT_LT(best, 12) << "the window's arc matches no whole arc";
}

} // namespace

namespace {

// Whether each tick of a view's timer had its frame painted before the tick's handlers
// were done: a frame then costs the event loop one turn, not a tick's and an update's.
class FramesInTick final : public QObject {
public:
    FramesInTick(QTimer *timer, const PaintCounter *paints)
        : m_paints(paints)
    {
        timer->installEventFilter(this);
        // After the view's own handler.
        connect(timer, &QTimer::timeout, this, [this]() {
            ++ticks;
            if (m_paints->paints > m_atTick)
                ++painted;
        });
    }
    int ticks = 0;
    int painted = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            m_atTick = m_paints->paints;
        return false;
    }

private:
    const PaintCounter *m_paints;
    int m_atTick = 0;
};

} // namespace

TEST(BusyIndicator, OnAFlatBackdropItsFramesRepaintNothingBeneath)
{
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    window.resize(60, 60);
    auto *indicator = new corvalen::toolkit::CircularProgress(4, Qt::blue, &window);
    indicator->setBackdrop(Qt::white);
    indicator->setGeometry(0, 0, 60, 60);
    window.show();
    PaintCounter own(indicator);
    PaintCounter beneath(&window);
    auto *timer = indicator->findChild<QTimer *>();
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(waitUntil([&] { return own.paints >= 1 && timer->isActive(); }));
    own.paints = 0;
    beneath.paints = 0;
    FramesInTick frames(timer, &own);
    ASSERT_TRUE(waitUntil([&] { return frames.ticks >= 6; }));
    EXPECT_EQ(beneath.paints, 0) << "the window repainted under a frame";
    EXPECT_EQ(frames.painted, frames.ticks) << "a frame waited for another turn of the event loop";

    // It still shows the whole arc on the white it paints.
    const QImage shown = window.screen()
                             ->grabWindow(window.winId())
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                             .copy(0, 0, 60, 60);
    int best = 60 * 60;
    for (int angle = 0; angle < 360; angle += 6)
        best = std::min(best, differingPixels(shown, wholeArc({60, 60}, 4, Qt::blue, angle)));
    EXPECT_LT(best, 12) << "the window's arc matches no whole arc";
}
