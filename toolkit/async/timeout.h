#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDebug>
#include <QTimer>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

// Waits for a started task at most `limit`. The task is not cancelled when the time runs
// out: it goes on and its late result (or error) is dropped. An error the task throws in
// time is rethrown to the waiter. Main thread only.

namespace detail {

template <typename T>
QCoro::Task<void> relayResult(QCoro::Task<T> task, Completer<std::optional<T>> done)
{
    try {
        T value = co_await std::move(task);
        done.complete(std::optional<T>(std::move(value)));
    } catch (...) {
        if (!done.completeWithError(std::current_exception()))
            qDebug("a task failed after its waiter had given up");
    }
}

QCoro::Task<void> relayVoid(QCoro::Task<void> task, Completer<bool> done);
QTimer *startTimeoutTimer(std::chrono::milliseconds limit, std::function<void()> onTimeout);

} // namespace detail

// std::nullopt when the time ran out.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    Completer<std::optional<T>> done;
    QTimer *timer =
        detail::startTimeoutTimer(limit, [done]() mutable { done.complete(std::nullopt); });
    detail::relayResult(std::move(task), done);
    std::optional<T> result;
    try {
        result = co_await done;
    } catch (...) {
        timer->stop();
        timer->deleteLater();
        throw;
    }
    timer->stop();
    timer->deleteLater();
    co_return result;
}

// True when the task finished in time.
QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds limit);

} // namespace corvalen::toolkit
