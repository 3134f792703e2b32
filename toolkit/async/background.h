#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"

namespace corvalen::toolkit {

namespace detail {
// Hands `deliver` to the main thread's event loop; dropped (with what it holds) when the
// application has gone. Callable from any thread.
void postToMainThread(std::function<void()> deliver);
} // namespace detail

// Runs `work` on Qt's global thread pool and completes with its result on the main thread,
// from the event loop. For pure work on values (parsing a reply, say) that would hold the
// loop up: `work` must touch nothing the main thread uses. An exception it throws is
// rethrown to the waiter. Called on the main thread; the result moves, never copied. Pass
// a named closure: GCC 12 may destroy a temporary of a co_await expression twice.
template <typename F> QCoro::Task<std::invoke_result_t<F>> runInBackground(F work)
{
    using Result = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<Result>, "background work gives a value");
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Counted as pending work, so that a quit lets it end; it cannot be cut short, and
    // ends by itself.
    const PendingWork pending([]() {});
    Completer<std::shared_ptr<Outcome>> done;
    // The worker only carries a copy of the completer back: it is completed, and its waiter
    // resumed, on the main thread alone. This frame keeps its own copy meanwhile.
    QThreadPool::globalInstance()->start([work = std::move(work), done]() mutable {
        auto outcome = std::make_shared<Outcome>();
        try {
            outcome->value.emplace(work());
        } catch (...) {
            outcome->error = std::current_exception();
        }
        detail::postToMainThread([done, outcome]() mutable { done.complete(outcome); });
    });
    std::shared_ptr<Outcome> outcome = co_await done;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

} // namespace corvalen::toolkit
