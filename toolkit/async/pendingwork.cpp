/*
 * Keeps one process-wide registry of live waits, so that shutdown can end them and then give them
 * time to unwind. Constructing a PendingWork enters it in the list and destroying it takes it out;
 * the removal that empties the list wakes the coroutines suspended in whenNoPendingWork.
 * cancelPendingWork raises a lasting flag, which makes later sleepFor calls throw, and then runs
 * the callbacks of what is registered, so it belongs before the wait for idleness.
 */
#include "toolkit/async/pendingwork.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

namespace {

struct PendingWorkState {
    std::vector<PendingWork *> works;
    std::vector<Completer<void>> idleWaiters;
    bool cancelled = false;
};

PendingWorkState &pendingWorkState()
{
    static PendingWorkState state;
    return state;
}

void notifyIdle()
{
    // New work may have registered between the posting of this call and its run; the waiters then
    // stay listed until the list empties again.
    if (!pendingWorkState().works.empty())
        return;
    // Moved out first, so that a waiter added during the loop lands in the shared list and not in
    // the vector being iterated.
    auto waiters = std::move(pendingWorkState().idleWaiters);
    pendingWorkState().idleWaiters.clear();
    for (auto &waiter : waiters)
        waiter.complete();
}

} // namespace

PendingWork::PendingWork(std::function<void()> cancel)
    : m_cancel(std::move(cancel))
{
    pendingWorkState().works.push_back(this);
}

PendingWork::~PendingWork()
{
    auto &works = pendingWorkState().works;
    works.erase(std::remove(works.begin(), works.end(), this), works.end());
    // A turn later: what ended is still unwinding here (its reply's deletion, say).
    if (works.empty() && !pendingWorkState().idleWaiters.empty()) {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &notifyIdle, Qt::QueuedConnection);
        else
            notifyIdle();
    }
}

int pendingWorkCount()
{
    return int(pendingWorkState().works.size());
}

void cancelPendingWork()
{
    auto &state = pendingWorkState();
    state.cancelled = true;
    // A cancel may end other work (or its own) at once: walk a copy, skipping what went.
    const auto works = state.works;
    for (PendingWork *work : works) {
        if (std::find(state.works.begin(), state.works.end(), work) == state.works.end())
            continue;
        // Emptied before the call, so a nested cancelPendingWork finds nothing left to run here;
        // the local also keeps the callable alive if it destroys `work`.
        auto cancel = std::exchange(work->m_cancel, nullptr);
        if (cancel)
            cancel();
    }
}

bool pendingWorkCancelled()
{
    return pendingWorkState().cancelled;
}

QCoro::Task<bool> whenNoPendingWork(std::chrono::milliseconds limit)
{
    if (pendingWorkState().works.empty())
        co_return true;
    Completer<void> idle;
    pendingWorkState().idleWaiters.push_back(idle);
    std::unique_ptr<QTimer, void (*)(QTimer *)> timer(new QTimer, [](QTimer *t) {
        t->stop();
        t->deleteLater();
    });
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [idle]() mutable { idle.complete(); });
    timer->start(limit);
    co_await idle;
    // Read afresh, since the timer or notifyIdle may have ended the wait: with one work still
    // listed at the limit, the result is false.
    co_return pendingWorkState().works.empty();
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration)
{
    if (pendingWorkState().cancelled)
        throw BrokenPromise();
    Completer<void> done;
    // The waiter resumes inside the timer's signal: the timer must outlive that call.
    std::unique_ptr<QTimer, void (*)(QTimer *)> timer(new QTimer, [](QTimer *t) {
        t->stop();
        t->deleteLater();
    });
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, [&done]() { done.complete(); });
    // Declared last, so it leaves the registry first, then the timer stops, and only then does
    // `done` go, which both lambdas hold by reference.
    const PendingWork pending(
        [&done]() { done.completeWithError(std::make_exception_ptr(BrokenPromise())); });
    timer->start(duration);
    co_await done;
}

void resetPendingWorkForTesting()
{
    pendingWorkState().cancelled = false;
}

} // namespace corvalen::toolkit
