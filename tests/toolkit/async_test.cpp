/*
 * Exercises the toolkit's coroutine tools: completers, time limits, detached tasks, a queueing
 * lock, joint waits and the count of pending work. Helper coroutines play the waiter, the worker
 * or the lock holder and report through references to a test's locals, so those locals must
 * outlive the frames. Tests of abandoned work count live frames to show that none stays suspended.
 * The uncaught error handler and the cancelled state of pending work outlast a test, so a test
 * that changes one puts it back before it ends.
 */
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/async/asynclock.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/async/waitall.h"

using namespace corvalen::toolkit;
using namespace std::chrono_literals;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value)
{
    co_await QCoro::sleepFor(delay);
    co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    throw std::runtime_error("boom");
}

QCoro::Task<int> awaitCompleter(Completer<int> c)
{
    co_return co_await c;
}

TEST(Completer, WakesEveryWaiterOnceAndIgnoresASecondCompletion)
{
    Completer<int> c;
    // QCoro tasks start running when called, so both are already suspended on the completer when
    // it completes. The copies they take by value share its state; otherwise completing `c` would
    // not wake them.
    auto a = awaitCompleter(c);
    auto b = awaitCompleter(c);
    EXPECT_TRUE(c.complete(7));
    // The first completion wins: 8 is dropped and both waiters still read 7.
    EXPECT_FALSE(c.complete(8));
    EXPECT_EQ(runTask(std::move(a)), 7);
    EXPECT_EQ(runTask(std::move(b)), 7);
    // Awaiting after completion returns at once.
    EXPECT_EQ(runTask(awaitCompleter(c)), 7);
}

TEST(Completer, ErrorReachesWaiters)
{
    Completer<int> c;
    auto a = awaitCompleter(c);
    // The waiter rethrows the stored exception at its co_await, and its task carries it on to
    // runTask.
    c.completeWithError(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_THROW(runTask(std::move(a)), std::runtime_error);
}

// Counts the live frames of the coroutines below: a frame left suspended for good is a leak.
struct LiveFrame {
    explicit LiveFrame(int &alive)
        : m_alive(alive)
    {
        ++m_alive;
    }
    ~LiveFrame() { --m_alive; }
    // A reference, so the test's counter must outlive the frame.
    int &m_alive;
};

// Turns an abandoned wait into -1 and a flag; other exceptions pass through. `frame` is a local of
// the coroutine, so it is counted from the call until the body ends, by either return or by an
// exception.
QCoro::Task<int> awaitTracked(QCoro::Task<int> wait, int &alive, bool &broken)
{
    LiveFrame frame(alive);
    try {
        co_return co_await std::move(wait);
    } catch (const BrokenPromise &) {
        broken = true;
        co_return -1;
    }
}

// Takes the awaiter, not the completer: a completer parameter would be one more copy, kept alive
// by this very frame, and the promise could then never count as abandoned.
QCoro::Task<void> awaitTrackedVoid(Completer<void>::Awaiter wait, int &alive, bool &broken)
{
    LiveFrame frame(alive);
    try {
        co_await wait;
    } catch (const BrokenPromise &) {
        broken = true;
    }
}

TEST(Completer, LastCopyGoneUncompletedFailsTheWaitersAndFreesTheirFrames)
{
    int alive = 0;
    bool broken = false;
    bool brokenVoid = false;
    auto c = std::make_unique<Completer<int>>();
    auto copy = std::make_unique<Completer<int>>(*c);
    auto v = std::make_unique<Completer<void>>();
    // Nobody keeps the tasks: the frames free themselves when they end, or never.
    awaitTracked(c->future(), alive, broken);
    awaitTrackedVoid(v->operator co_await(), alive, brokenVoid);
    // Both calls ran up to their co_await before returning, so two frames live without any turn of
    // the event loop.
    ASSERT_EQ(alive, 2);

    c.reset();
    EXPECT_EQ(alive, 2) << "a copy remains, so the promise can still be kept";
    EXPECT_FALSE(broken);
    copy.reset();
    v.reset();
    // No event loop runs between the resets and this check: dropping the last copy resumes the
    // waiters on the spot.
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(broken);
    EXPECT_TRUE(brokenVoid);
}

TEST(Completer, CompletedOrUnawaitedCopiesGoQuietly)
{
    int alive = 0;
    bool broken = false;
    auto c = std::make_unique<Completer<int>>();
    auto task = awaitTracked(c->future(), alive, broken);
    c->complete(3);
    // Completed before the last copy goes, so the waiter gets 3 and no BrokenPromise.
    c.reset();
    EXPECT_EQ(runTask(std::move(task)), 3);
    EXPECT_FALSE(broken);
    {
        // Neither completed nor awaited: its destruction has nobody to wake.
        Completer<void> unawaited;
    }
    EXPECT_EQ(alive, 0);
}

TEST(Timeout, RelayOfATimedOutTaskEndsWhenItsWorkIsAbandoned)
{
    int alive = 0;
    bool broken = false;
    auto work = std::make_unique<Completer<int>>();
    const auto result = runTask(withTimeout(awaitTracked(work->future(), alive, broken), 10ms));
    // The outer optional is runTask's and says the task ended; the inner one is withTimeout's and
    // is empty when the limit came first.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(alive, 1) << "the work goes on after the waiter gave up";

    work.reset();
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(broken);
}

TEST(Spawn, TaskWhoseAwaitedResultIsAbandonedEndsQuietly)
{
    int reported = 0;
    setUncaughtErrorHandler([&](std::exception_ptr) { ++reported; });
    int alive = 0;
    bool broken = false;
    auto c = std::make_unique<Completer<int>>();
    // Lets BrokenPromise escape the spawned task.
    spawn(withTimeout(c->future(), 5s));
    // Catches BrokenPromise itself and so ends normally; its frame shows that the abandonment
    // reached both kinds of task.
    spawn(awaitTracked(c->future(), alive, broken));
    ASSERT_EQ(alive, 1);
    c.reset();
    EXPECT_EQ(alive, 0);
    // BrokenPromise is the one error here that spawn keeps from the handler; compare
    // EscapedErrorReachesTheHandler, where a runtime_error arrives.
    EXPECT_EQ(reported, 0);
    // The handler refers to `reported`, so it must be gone before that local is.
    setUncaughtErrorHandler({});
}

// The flag is set only when the inner task ends with a value; an exception would leave it false.
QCoro::Task<int> markWhenDone(QCoro::Task<int> task, bool &finished)
{
    const int v = co_await std::move(task);
    finished = true;
    co_return v;
}

TEST(Timeout, StopsWaitingButLetsTheWorkFinish)
{
    // The work is far longer than the limit, so the order of the two ends says which one
    // ended the wait, however loaded the machine is.
    bool finished = false;
    QElapsedTimer clock;
    clock.start();
    const auto result = runTask(withTimeout(markWhenDone(valueAfter(1500ms, 1), finished), 20ms));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
    EXPECT_FALSE(finished) << "the wait ended with the work, not at the limit";
    // Lies between the 20 ms limit and the 1500 ms of work: a wait that lasted as long as the work
    // would fail here.
    EXPECT_LT(clock.elapsed(), 1200);
    // Also keeps `finished` alive until the abandoned work has written to it; returning sooner
    // would leave that coroutine a dangling reference.
    EXPECT_TRUE(waitUntil([&] { return finished; }, 5s));
}

TEST(Timeout, ResultInTimeAndErrorInTime)
{
    const auto ok = runTask(withTimeout(valueAfter(5ms, 4), 1s));
    ASSERT_TRUE(ok && ok->has_value());
    EXPECT_EQ(**ok, 4);
    // An error that comes before the limit is rethrown, not turned into an empty result.
    EXPECT_THROW(runTask(withTimeout(failAfter(5ms), 1s)), std::runtime_error);
}

QCoro::Task<void> throwLater()
{
    // Suspends first, so the exception leaves a coroutine resumed later and not the spawn call
    // itself.
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("escaped");
}

TEST(Spawn, EscapedErrorReachesTheHandler)
{
    QString seen;
    setUncaughtErrorHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            seen = QString::fromUtf8(ex.what());
        }
    });
    spawn(throwLater());
    EXPECT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QStringLiteral("escaped"));
    setUncaughtErrorHandler({});
}

// Logs its id on taking the lock and the negated id before giving it up, so an overlap would show
// as 1, 2, -1. The guard is a local and frees the lock when the coroutine ends.
QCoro::Task<void> holdLock(AsyncLock &lock, std::vector<int> &order, int id,
                           std::chrono::milliseconds hold)
{
    auto guard = co_await lock.lock();
    order.push_back(id);
    co_await QCoro::sleepFor(hold);
    order.push_back(-id);
}

TEST(AsyncLock, FirstComeFirstServedWithoutOverlap)
{
    AsyncLock lock;
    std::vector<int> order;
    std::vector<QCoro::Task<void>> tasks;
    tasks.push_back(holdLock(lock, order, 1, 20ms));
    // These two hold for 1 ms against the first one's 20 ms: without the lock they would finish
    // before it.
    tasks.push_back(holdLock(lock, order, 2, 1ms));
    tasks.push_back(holdLock(lock, order, 3, 1ms));
    EXPECT_TRUE(lock.isLocked());
    // The holder is not counted among the waiters.
    EXPECT_EQ(lock.waiting(), 2u);
    ASSERT_TRUE(runTask(waitAll(std::move(tasks))));
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(lock.isLocked());
}

// Takes the lock and holds it until `release` completes.
QCoro::Task<void> holdUntil(AsyncLock *lock, Completer<void> release, bool &held)
{
    auto guard = co_await lock->lock();
    held = true;
    co_await release;
}

TEST(AsyncLock, AGuardOutlivingItsLockTouchesNothingOfIt)
{
    // An owner destroyed while one of its calls holds the lock: the call resumes later and
    // drops its guard, which must not reach the freed lock (the address sanitizer run sees
    // it if it does).
    auto lock = std::make_unique<AsyncLock>();
    Completer<void> release;
    bool held = false;
    QCoro::Task<void> holding = holdUntil(lock.get(), release, held);
    // A free lock is granted without suspending, so `held` is true as soon as the call returns.
    ASSERT_TRUE(held);
    ASSERT_TRUE(lock->isLocked());
    lock.reset();
    release.complete();
    EXPECT_TRUE(runTask(std::move(holding)));
}

// Waits for the lock and reports, once it has the guard, whether the lock still stood.
QCoro::Task<void> waitForLock(AsyncLock *lock, const bool &lockGone, bool &resumed,
                              bool &goneWhenResumed)
{
    // The lock may be gone once this resumes, so nothing below uses the pointer.
    auto guard = co_await lock->lock();
    resumed = true;
    goneWhenResumed = lockGone;
}

TEST(AsyncLock, WaitersOfADestroyedLockResumeAfterItWithAGuardThatHoldsNothing)
{
    auto lock = std::make_unique<AsyncLock>();
    Completer<void> release;
    bool held = false;
    QCoro::Task<void> holding = holdUntil(lock.get(), release, held);
    ASSERT_TRUE(held);
    bool lockGone = false;
    bool resumed[2] = {false, false};
    bool goneWhenResumed[2] = {false, false};
    QCoro::Task<void> first = waitForLock(lock.get(), lockGone, resumed[0], goneWhenResumed[0]);
    QCoro::Task<void> second = waitForLock(lock.get(), lockGone, resumed[1], goneWhenResumed[1]);
    ASSERT_EQ(lock->waiting(), 2u);

    lock.reset();
    // Set only after reset() has returned: a waiter resumed inside the destructor would have
    // recorded false in goneWhenResumed.
    lockGone = true;
    EXPECT_FALSE(resumed[0]) << "resumed inside the destructor, where its owner is half gone";
    // Both frames end (none stays suspended), and their guards and the holder's release
    // nothing of the freed lock.
    EXPECT_TRUE(runTask(std::move(first)));
    EXPECT_TRUE(runTask(std::move(second)));
    EXPECT_TRUE(resumed[0] && resumed[1]);
    EXPECT_TRUE(goneWhenResumed[0] && goneWhenResumed[1]);
    release.complete();
    EXPECT_TRUE(runTask(std::move(holding)));
}

QCoro::Task<int> completeAfter(Completer<int> c, std::chrono::milliseconds delay, int value)
{
    co_await QCoro::sleepFor(delay);
    c.complete(value);
    co_return value;
}

TEST(WaitAll, RunsSideBySideAndKeepsOrder)
{
    // The first task can only end once the last has run: one at a time would never end.
    Completer<int> released;
    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(awaitCompleter(released));
    tasks.push_back(valueAfter(1ms, 2));
    tasks.push_back(completeAfter(released, 1ms, 3));
    const auto results = runTask(waitAll(std::move(tasks)), 10s);
    ASSERT_TRUE(results);
    // Results follow the order of the tasks, not of their ends. The first 3 came through the
    // completer, the last is the completing task's own return value.
    EXPECT_EQ(*results, (std::vector<int>{3, 2, 3}));
}

// A sleep that records how it ended: 1 on time, 2 cut short by the cancellation.
QCoro::Task<void> trackedSleep(std::chrono::milliseconds duration, int &ended)
{
    try {
        // The toolkit's own sleep, which counts as pending work and throws BrokenPromise when
        // cancelled.
        co_await corvalen::toolkit::sleepFor(duration);
        ended = 1;
    } catch (const BrokenPromise &) {
        ended = 2;
    }
}

TEST(PendingWork, CancellingEndsWaitsAtOnceAndRefusesNewOnes)
{
    int onTime = 0;
    int cut = 0;
    int late = 0;
    trackedSleep(10ms, onTime);
    trackedSleep(1h, cut);
    bool workCancelled = false;
    auto work = std::make_unique<PendingWork>([&workCancelled]() { workCancelled = true; });
    // Two sleeps and the explicit handle.
    EXPECT_EQ(pendingWorkCount(), 3);
    ASSERT_TRUE(waitUntil([&]() { return onTime != 0; }, 5s));
    EXPECT_EQ(onTime, 1);
    EXPECT_EQ(pendingWorkCount(), 2) << "an ended sleep is no longer pending";

    cancelPendingWork();
    EXPECT_EQ(cut, 2) << "the hour-long sleep ends inside the cancellation";
    EXPECT_TRUE(workCancelled);
    trackedSleep(1h, late);
    EXPECT_EQ(late, 2) << "a wait that starts after the cancellation ends at once";
    // The cancelled state lasts until this call; without it later waits in the same process would
    // be cut short too.
    resetPendingWorkForTesting();

    QElapsedTimer clock;
    clock.start();
    work.reset();
    EXPECT_EQ(runTask(whenNoPendingWork(5s)), std::optional<bool>(true));
    // Far below the 5 s limit, so the wait ended because nothing was pending.
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST(PendingWork, TheIdleWaitGivesUpAtItsLimit)
{
    // Its callback ends nothing and the handle outlives the wait, so the count cannot reach zero
    // within the limit.
    PendingWork stuck([]() {});
    EXPECT_EQ(runTask(whenNoPendingWork(20ms)), std::optional<bool>(false));
}

} // namespace
