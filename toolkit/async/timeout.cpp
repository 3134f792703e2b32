/*
 * Races a void task against a single-shot timer: relayVoid and the timer's callback each hold a
 * copy of one Completer, and whichever completes it first decides what withTimeout returns or
 * throws.
 */
#include "toolkit/async/timeout.h"

namespace corvalen::toolkit {

namespace detail {

QCoro::Task<void> relayVoid(QCoro::Task<void> task, Completer<bool> done)
{
    try {
        co_await std::move(task);
        done.complete(true);
    } catch (...) {
        if (!done.completeWithError(std::current_exception()))
            qDebug("a task failed after its waiter had given up");
    }
}

QTimer *startTimeoutTimer(std::chrono::milliseconds limit, std::function<void()> onTimeout)
{
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(onTimeout));
    timer->start(limit);
    return timer;
}

} // namespace detail

QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds limit)
{
    Completer<bool> done;
    QTimer *timer = detail::startTimeoutTimer(limit, [done]() mutable { done.complete(false); });
    // The timer fires only from the event loop, so a task that has already finished wins even with
    // a limit of 0.
    detail::relayVoid(std::move(task), done);
    bool inTime = false;
    try {
        inTime = co_await done;
    } catch (...) {
        timer->stop();
        // Deleted later, because this code may be running inside the timer's own timeout signal.
        timer->deleteLater();
        throw;
    }
    timer->stop();
    timer->deleteLater();
    co_return inTime;
}

} // namespace corvalen::toolkit
