#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/async/signalwait.h"

using namespace corvalen::toolkit;
using namespace std::chrono_literals;
using corvalen::testing::runTask;

namespace {

// Stands for a reply or a job.
class Sender final : public QObject {
    Q_OBJECT
public:
    void finish() { Q_EMIT finished(); }
Q_SIGNALS:
    void finished();
};

constexpr auto kSignal = &Sender::finished;

void emitSignal(Sender &sender)
{
    sender.finish();
}

// Runs `work` from a posted event: what it emits is queued behind the event loop's current
// round, while the timers that expired meanwhile still run in this one.
template <typename F> void postToLoop(QObject &context, F work)
{
    QMetaObject::invokeMethod(&context, std::move(work), Qt::QueuedConnection);
}

TEST(SignalWait, TheSignalInTimeEndsTheWaitWithTrue)
{
    Sender sender;
    QElapsedTimer clock;
    clock.start();
    postToLoop(sender, [&sender]() { emitSignal(sender); });
    EXPECT_EQ(runTask(waitForSignal(&sender, kSignal, 5s)), true);
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(SignalWait, NoSignalEndsWithFalseNotBeforeTheDeadline)
{
    Sender sender;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(waitForSignal(&sender, kSignal, 120ms)), false);
    EXPECT_GE(clock.elapsed(), 120);
}

TEST(SignalWait, ASenderDestroyedEndsTheWaitAtOnce)
{
    auto *sender = new Sender;
    QElapsedTimer clock;
    clock.start();
    QObject context;
    postToLoop(context, [sender]() { delete sender; });
    EXPECT_EQ(runTask(waitForSignal(sender, kSignal, 10s)), false);
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(SignalWait, NoSenderIsNoSignal)
{
    EXPECT_EQ(runTask(waitForSignal(static_cast<Sender *>(nullptr), kSignal, 10s)), false);
}

// The stall-past-deadline race: the loop is blocked beyond the wait's deadline while the
// signal is emitted, so that its queued call and the expired timer are due together. Which
// of them an event loop takes first depends on its dispatcher (the GLib one checks its
// timers before the stall, the plain Unix one after it), hence the rows for each order and
// the second run of this file without GLib. An awaiter freed by the timer would then be
// reached from the queued call.
enum class Emit {
    BeforeTheStall,     // emits, then blocks past the deadline
    AtTheEndOfTheStall, // blocks past the deadline, then emits
    RightAfterTheStall, // blocks past the deadline; the next event emits
};

struct StallCase {
    const char *name;
    Emit emit;
    bool senderFreedAfterItsSignal;
    // None: either outcome is right, by whether the signal came before the timer ran.
    std::optional<bool> expected;
};

class SignalWaitStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(SignalWaitStall, AStallPastTheDeadlineNeverRunsOnAFreedWait)
{
    const StallCase &c = GetParam();
    // The stall ends this far past the deadline: enough for the timer to be due, whatever
    // its length (a longer one only makes the hundred runs slower).
    constexpr auto kDeadline = 5ms;
    constexpr auto kStall = 5ms;
    for (int run = 0; run < 100; ++run) {
        auto *sender = new Sender;
        QObject context;
        const auto emitNow = [sender, &c]() {
            emitSignal(*sender);
            if (c.senderFreedAfterItsSignal)
                delete sender;
        };
        postToLoop(context, [&context, &c, emitNow, kStall, kDeadline]() {
            switch (c.emit) {
            case Emit::BeforeTheStall:
                emitNow();
                std::this_thread::sleep_for(kStall + kDeadline);
                break;
            case Emit::AtTheEndOfTheStall:
                std::this_thread::sleep_for(kStall + kDeadline);
                emitNow();
                break;
            case Emit::RightAfterTheStall:
                std::this_thread::sleep_for(kStall + kDeadline);
                postToLoop(context, emitNow);
                break;
            }
        });
        const std::optional<bool> result = runTask(waitForSignal(sender, kSignal, kDeadline), 5s);
        ASSERT_TRUE(result.has_value()) << "run " << run;
        if (c.expected) {
            ASSERT_EQ(*result, *c.expected) << "run " << run;
        }
        // Whatever the stall left queued runs now, with the wait long over.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!c.senderFreedAfterItsSignal)
            delete sender;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignalWaitStall,
    ::testing::Values(
        // Sent before the timer could run: the signal wins.
        StallCase{"EmittedThenLoopBlockedPastTheDeadline", Emit::BeforeTheStall, false, true},
        StallCase{"EmittedAtTheEndOfAStallPastTheDeadline", Emit::AtTheEndOfTheStall, false, true},
        StallCase{"EmittedJustAfterAStallPastTheDeadline", Emit::RightAfterTheStall, false,
                  std::nullopt},
        // The queued call goes with its sender; the wait ends on the destruction.
        StallCase{"SenderFreedRightAfterItsSignalAtTheEndOfAStall", Emit::AtTheEndOfTheStall, true,
                  false},
        StallCase{"SenderFreedRightAfterItsSignalJustAfterAStall", Emit::RightAfterTheStall, true,
                  false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

#include "signalwait_test.moc"
