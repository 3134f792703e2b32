#pragma once

#include <chrono>
#include <optional>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/qtprinters.h"

namespace corvalen::testing {

namespace detail {
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T> &out, std::exception_ptr &error,
                        bool &done, QEventLoop &loop)
{
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::exception_ptr &error, bool &done,
                                   QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs a task on an event loop until it ends; fails the test (and returns nullopt) when
// the watchdog fires first. An exception of the task is rethrown.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task,
                         std::chrono::milliseconds watchdog = std::chrono::seconds(20))
{
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    detail::drive(std::move(task), out, error, done, loop);
    if (!done) {
        QTimer::singleShot(watchdog, &loop, [&loop]() { loop.exit(1); });
        loop.exec();
    }
    if (!done) {
        ADD_FAILURE() << "task did not finish within " << watchdog.count() << " ms";
        return std::nullopt;
    }
    if (error)
        std::rethrow_exception(error);
    return out;
}

// For a void task: true when it finished in time.
inline bool runTask(QCoro::Task<void> task,
                    std::chrono::milliseconds watchdog = std::chrono::seconds(20))
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    detail::driveVoid(std::move(task), error, done, loop);
    if (!done) {
        QTimer::singleShot(watchdog, &loop, [&loop]() { loop.exit(1); });
        loop.exec();
    }
    if (!done) {
        ADD_FAILURE() << "task did not finish within " << watchdog.count() << " ms";
        return false;
    }
    if (error)
        std::rethrow_exception(error);
    return true;
}

// Spins the event loop until `pred` holds or the time runs out; returns pred().
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (pred())
            loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&]() { loop.quit(); });
    if (pred())
        return true;
    poll.start(1);
    deadline.start(limit);
    loop.exec();
    return pred();
}

// Runs pending events once (queued calls, zero timers).
inline void processEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace corvalen::testing
