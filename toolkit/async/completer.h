#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QCoro/QCoroTask>

namespace corvalen::toolkit {

// Thrown to the waiters of a completer whose every copy went away uncompleted: what they
// wait for can no longer happen, and a waiter left suspended would never be freed.
class BrokenPromise : public std::runtime_error {
public:
    BrokenPromise()
        : std::runtime_error("the awaited result was abandoned")
    {}
};

namespace detail {

// Held by the copies of one completer (not by its waiters): the last copy to go fails the
// waiters still suspended.
template <typename State> struct CompleterOwner {
    std::shared_ptr<State> state = std::make_shared<State>();

    CompleterOwner() = default;
    CompleterOwner(const CompleterOwner &) = delete;
    CompleterOwner &operator=(const CompleterOwner &) = delete;
    ~CompleterOwner()
    {
        if (state->done || state->waiters.empty())
            return;
        state->error = std::make_exception_ptr(BrokenPromise());
        State::finish(state);
    }
};

} // namespace detail

// A one-shot promise. Any number of coroutines may await it; they resume, in the order
// they started waiting, inside the call that completes it. A second completion is ignored
// (isCompleted() tells). When the last copy goes away uncompleted, its waiters resume at
// once with BrokenPromise; a waiter that keeps a copy itself keeps the promise alive.
// Main-thread only; copies share one state.
template <typename T = void> class Completer {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;

        static void finish(const std::shared_ptr<State> &state)
        {
            state->done = true;
            auto waiters = std::move(state->waiters);
            state->waiters.clear();
            auto keep = state;
            for (auto h : waiters)
                h.resume();
        }
    };

public:
    Completer()
        : m_owner(std::make_shared<detail::CompleterOwner<State>>())
        , m_state(m_owner->state)
    {}

    bool isCompleted() const { return m_state->done; }

    bool complete(T value)
    {
        if (m_state->done)
            return false;
        m_state->value.emplace(std::move(value));
        finish();
        return true;
    }

    bool completeWithError(std::exception_ptr error)
    {
        if (m_state->done)
            return false;
        m_state->error = std::move(error);
        finish();
        return true;
    }

    // Value once completed; std::nullopt before (or after an error).
    const std::optional<T> &peek() const { return m_state->value; }

    // Holds the state by plain pointer: whoever completes it keeps it alive while the
    // waiters resume, and GCC 12 may destroy a co_await temporary twice when await_resume
    // throws, which a shared_ptr here would turn into a double release.
    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state.get()}; }

    // A task that completes with the completer.
    QCoro::Task<T> future() const { return wait(m_state); }

private:
    static QCoro::Task<T> wait(std::shared_ptr<State> state)
    {
        co_return co_await Awaiter{state.get()};
    }

    void finish() { State::finish(m_state); }

    std::shared_ptr<detail::CompleterOwner<State>> m_owner;
    std::shared_ptr<State> m_state;
};

template <> class Completer<void> {
    struct State {
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;

        static void finish(const std::shared_ptr<State> &state)
        {
            state->done = true;
            auto waiters = std::move(state->waiters);
            state->waiters.clear();
            auto keep = state;
            for (auto h : waiters)
                h.resume();
        }
    };

public:
    Completer()
        : m_owner(std::make_shared<detail::CompleterOwner<State>>())
        , m_state(m_owner->state)
    {}

    bool isCompleted() const { return m_state->done; }

    bool complete()
    {
        if (m_state->done)
            return false;
        finish();
        return true;
    }

    bool completeWithError(std::exception_ptr error)
    {
        if (m_state->done)
            return false;
        m_state->error = std::move(error);
        finish();
        return true;
    }

    // Holds the state by plain pointer: whoever completes it keeps it alive while the
    // waiters resume, and GCC 12 may destroy a co_await temporary twice when await_resume
    // throws, which a shared_ptr here would turn into a double release.
    struct Awaiter {
        State *state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state.get()}; }

    QCoro::Task<void> future() const { return wait(m_state); }

private:
    static QCoro::Task<void> wait(std::shared_ptr<State> state) { co_await Awaiter{state.get()}; }

    void finish() { State::finish(m_state); }

    std::shared_ptr<detail::CompleterOwner<State>> m_owner;
    std::shared_ptr<State> m_state;
};

} // namespace corvalen::toolkit
