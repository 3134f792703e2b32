// The pull-down refresh: which gestures ask for a refresh, and how the header ends.
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/ui/pulldownrefresh.h"

using corvalen::testing::processEvents;
using corvalen::toolkit::PullDownRefresh;

namespace pulldownrefresh_test {

enum class Gesture { Drag, Wheel };

// One row of the gesture table. The name becomes the suffix of the test's name, and distance is
// signed: a positive value pulls the content down, a negative one is a wheel turn towards further
// content.
struct PullCase {
    const char *name;
    Gesture gesture;
    int distance;
    bool scrolledDown;
    bool expectRefresh;
};

// A content taller than the area, so that it can scroll.
QWidget *tallContent()
{
    // At 2000 high in an area of 400, the content leaves a scroll range well beyond the 200 that
    // the scrolled rows set; with a shorter one setValue() would be clamped and those rows would
    // still start at the top.
    auto *w = new QWidget;
    w->setMinimumHeight(2000);
    return w;
}

// Plays one whole gesture on the viewport, where a scroll area receives its pointer input.
// Delivery is synchronous, so the caller can check state and signals as soon as this returns.
void pull(PullDownRefresh &area, Gesture gesture, int distance)
{
    QWidget *viewport = area.scrollArea()->viewport();
    const QPoint start(50, 10);
    if (gesture == Gesture::Drag) {
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        // A move during a drag changes no button but reports the left one as held, hence NoButton
        // followed by LeftButton.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, distance)),
                         viewport->mapToGlobal(QPointF(start + QPoint(0, distance))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + QPoint(0, distance));
    } else {
        // A single event without scroll phases is the whole gesture. A distance of 80 gives a
        // pixel delta of 80 and an angle delta of 320, and the sign carries the direction.
        QWheelEvent wheel(QPointF(start), viewport->mapToGlobal(QPointF(start)),
                          QPoint(0, distance), QPoint(0, distance * 4), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
    }
}

} // namespace pulldownrefresh_test

using namespace pulldownrefresh_test;

class PullDownGestures : public ::testing::TestWithParam<PullCase> {};

TEST_P(PullDownGestures, AsksForARefreshOnlyForAFullPullAtTheTop)
{
    const auto &c = GetParam();
    PullDownRefresh area(tallContent());
    area.resize(300, 400);
    area.show();
    processEvents();
    if (c.scrolledDown)
        area.scrollArea()->verticalScrollBar()->setValue(200);
    QSignalSpy asked(&area, &PullDownRefresh::refreshRequested);
    pull(area, c.gesture, c.distance);
    // The drag rows expect 70 to be enough and 30 not to be; the scrolled row drags 120, so only
    // its scroll position can hold the refresh back.
    EXPECT_EQ(asked.count(), c.expectRefresh ? 1 : 0);
    EXPECT_EQ(area.state(),
              c.expectRefresh ? PullDownRefresh::State::Refreshing : PullDownRefresh::State::Idle);
    EXPECT_EQ(area.header()->isVisible(), c.expectRefresh);
    // A second pull while one runs asks nothing more.
    pull(area, c.gesture, c.distance);
    EXPECT_EQ(asked.count(), c.expectRefresh ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, PullDownGestures,
    ::testing::Values(PullCase{"DragPastThreshold", Gesture::Drag, 70, false, true},
                      PullCase{"ShortDrag", Gesture::Drag, 30, false, false},
                      PullCase{"DragWhileScrolled", Gesture::Drag, 120, true, false},
                      PullCase{"WheelPastThreshold", Gesture::Wheel, 80, false, true},
                      PullCase{"WheelDown", Gesture::Wheel, -80, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct OutcomeCase {
    const char *name;
    bool success;
};

class PullDownOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(PullDownOutcomes, ShowsTheOutcomeForItsDurationThenHides)
{
    const auto &c = GetParam();
    PullDownRefresh area(tallContent());
    area.resize(300, 400);
    area.show();
    area.setResultDuration(std::chrono::milliseconds(100));
    // Both outcomes get their own text, so a mix-up of success and failure shows in resultText().
    area.setResult(true, 0xE159, Qt::green, QStringLiteral("done"));
    area.setResult(false, 0xE237, Qt::gray, QStringLiteral("failed"));
    area.finish(true); // nothing runs yet: ignored
    EXPECT_EQ(area.state(), PullDownRefresh::State::Idle);
    ASSERT_TRUE(area.beginRefresh());
    area.finish(c.success);
    EXPECT_EQ(area.state(),
              c.success ? PullDownRefresh::State::Completed : PullDownRefresh::State::Failed);
    EXPECT_EQ(area.resultText(), c.success ? QStringLiteral("done") : QStringLiteral("failed"));
    EXPECT_TRUE(area.header()->isVisible());
    // Spied only after finish(), so the change awaited is the return to Idle. The wait runs the
    // event loop and allows 3000 ms for a result shown for 100 ms.
    QSignalSpy changes(&area, &PullDownRefresh::stateChanged);
    ASSERT_TRUE(changes.wait(3000));
    EXPECT_EQ(area.state(), PullDownRefresh::State::Idle);
    EXPECT_FALSE(area.header()->isVisible());
    // Once the header has hidden, a new refresh must be accepted again.
    EXPECT_TRUE(area.beginRefresh());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PullDownOutcomes,
                         ::testing::Values(OutcomeCase{"Completed", true},
                                           OutcomeCase{"Failed", false}),
                         [](const auto &info) { return std::string(info.param.name); });
