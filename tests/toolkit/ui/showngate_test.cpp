// The gate that runs a widget's animation while it is on screen, and its end with the
// widget: no callback reaches the widget's own class once that part of it is gone.
#include <memory>

#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/ui/showngate.h"

using namespace corvalen::toolkit;
using corvalen::testing::processEvents;
using corvalen::testing::waitUntil;

namespace showngate_test {

// What the callbacks saw: each call, and whether the widget was still a Gated then.
struct Calls {
    int starts = 0;
    int stops = 0;
    int halfGone = 0;
};

class Gated final : public QWidget {
    Q_OBJECT
public:
    Gated(Calls *calls, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_calls(calls)
        , m_gate(
              this, [this]() { note(true); }, [this]() { note(false); })
    {
        m_gate.setWanted(true);
    }
    Q_DISABLE_COPY_MOVE(Gated)

    bool running() const { return m_gate.running(); }

private:
    void note(bool start)
    {
        (start ? m_calls->starts : m_calls->stops) += 1;
        // Called from inside QWidget's destructor, this object is a QWidget no more a Gated.
        if (!qobject_cast<Gated *>(static_cast<QObject *>(this)))
            ++m_calls->halfGone;
    }

    Calls *m_calls;
    ShownGate m_gate;
};

TEST(ShownGate, RunsWhileShownAndStopsWhenHidden)
{
    Calls calls;
    Gated widget(&calls);
    EXPECT_EQ(calls.starts, 0);
    widget.show();
    ASSERT_TRUE(waitUntil([&]() { return widget.running(); }));
    EXPECT_EQ(calls.starts, 1);
    widget.hide();
    EXPECT_FALSE(widget.running());
    EXPECT_EQ(calls.stops, 1);
    EXPECT_EQ(calls.halfGone, 0);
}

struct GoneRow {
    const char *name;
    // The gated widget is a window of its own (QWidget's destructor hides a shown window).
    bool window;
};

class ShownGateEnd : public ::testing::TestWithParam<GoneRow> {};

TEST_P(ShownGateEnd, NoCallbackReachesTheWidgetOnceItsOwnPartIsGone)
{
    Calls calls;
    auto holder = std::make_unique<QWidget>();
    QPointer<Gated> widget = new Gated(&calls, GetParam().window ? nullptr : holder.get());
    (GetParam().window ? static_cast<QWidget *>(widget.data()) : holder.get())->show();
    ASSERT_TRUE(waitUntil([&]() { return widget->running(); }));
    if (GetParam().window)
        delete widget.data();
    else
        holder.reset();
    processEvents();
    EXPECT_TRUE(widget.isNull());
    EXPECT_EQ(calls.halfGone, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, ShownGateEnd,
                         ::testing::Values(GoneRow{"AShownWindow", true},
                                           GoneRow{"InsideAShownWindow", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace showngate_test

#include "showngate_test.moc"
