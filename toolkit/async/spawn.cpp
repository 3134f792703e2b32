#include "toolkit/async/spawn.h"

#include <QDebug>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

namespace {

UncaughtErrorHandler &handler()
{
    static UncaughtErrorHandler h;
    return h;
}

QCoro::Task<void> guarded(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (const BrokenPromise &) {
        // What the task waited for went away (its owner shut down): an end, not a fault.
        qDebug("a spawned task ended: what it awaited was abandoned");
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

} // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler h)
{
    handler() = std::move(h);
}

void reportUncaught(std::exception_ptr error)
{
    if (handler()) {
        handler()(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCritical("uncaught error: %s", e.what());
    } catch (...) {
        qCritical("uncaught non-standard error");
    }
}

void spawn(QCoro::Task<void> task)
{
    // The wrapper is eager and detaches itself when its Task handle is dropped here.
    guarded(std::move(task));
}

} // namespace corvalen::toolkit
