#pragma once

#include <exception>
#include <functional>

#include <QCoro/QCoroTask>

namespace corvalen::toolkit {

// The process-wide handler for exceptions that escape a spawned task or, through
// GuardedApplication, a slot or event handler. The app installs it once (its guarded
// zone); until then escaped errors are written with qCritical.
// Main thread only.
using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaught(std::exception_ptr error);

// Runs a started task to its end without anyone awaiting it; an exception it throws goes
// to the uncaught-error handler instead of vanishing, except BrokenPromise (what it awaited
// was abandoned), which ends it quietly. Returns at once.
void spawn(QCoro::Task<void> task);

namespace detail {
template <typename T> QCoro::Task<void> discardResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace detail

template <typename T> void spawn(QCoro::Task<T> task)
{
    spawn(detail::discardResult(std::move(task)));
}

} // namespace corvalen::toolkit
