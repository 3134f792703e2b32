#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

namespace corvalen::toolkit {

// A one-shot promise. Any number of coroutines may await it; they resume, in the order
// they started waiting, inside the call that completes it. A second completion is ignored
// (isCompleted() tells). Main-thread only; copies share one state.
template<typename T = void>
class Completer {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completer() : m_state(std::make_shared<State>()) {}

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

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

    // A task that completes with the completer.
    QCoro::Task<T> future() const { return wait(m_state); }

private:
    static QCoro::Task<T> wait(std::shared_ptr<State> state) { co_return co_await Awaiter{state}; }

    void finish()
    {
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        auto keep = m_state;
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> m_state;
};

template<>
class Completer<void> {
    struct State {
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completer() : m_state(std::make_shared<State>()) {}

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

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
        }
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

    QCoro::Task<void> future() const { return wait(m_state); }

private:
    static QCoro::Task<void> wait(std::shared_ptr<State> state) { co_await Awaiter{state}; }

    void finish()
    {
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        auto keep = m_state;
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace corvalen::toolkit
