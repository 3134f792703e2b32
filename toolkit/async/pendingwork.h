#pragma once

#include <chrono>
#include <functional>

#include <QCoro/QCoroTask>
#include <QtGlobal>

namespace corvalen::toolkit {

// Marks, for its lifetime, work that waits on the outside world (a reply, a peer). Before
// the process ends, such work is cancelled and given a moment to unwind: a coroutine left
// waiting for a reply that never comes is never freed, and neither is what it holds.
// Main thread only.
class PendingWork {
public:
    // `cancel` ends the wait soon (aborting the reply, say); it is called at most once.
    explicit PendingWork(std::function<void()> cancel);
    ~PendingWork();
    Q_DISABLE_COPY_MOVE(PendingWork)

private:
    friend void cancelPendingWork();
    std::function<void()> m_cancel;
};

// Work registered now.
int pendingWorkCount();
// Cancels every pending work; work that starts afterwards should fail at once (see
// pendingWorkCancelled). For the process's last moments.
void cancelPendingWork();
bool pendingWorkCancelled();
// Completes once no work is pending, or after `limit`; true when none is left.
QCoro::Task<bool> whenNoPendingWork(std::chrono::milliseconds limit);

// Waits `duration`, as pending work: once pending work is cancelled it ends at once with
// BrokenPromise (the wait's purpose is gone), which a spawned task takes as a quiet end.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);

void resetPendingWorkForTesting();

} // namespace corvalen::toolkit
