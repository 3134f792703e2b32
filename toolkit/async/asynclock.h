#pragma once

#include <deque>

#include <QCoro/QCoroTask>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

// A first-come-first-served asynchronous mutex for coroutines on the main thread.
// `co_await lock.lock()` yields a guard; the lock passes to the next waiter, in arrival
// order, when the guard is destroyed. Not recursive: a holder that locks again waits for
// itself forever.
class AsyncLock final {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock *lock) : m_lock(lock) {}
        Guard(Guard &&o) noexcept : m_lock(std::exchange(o.m_lock, nullptr)) {}
        Guard &operator=(Guard &&o) noexcept
        {
            if (this != &o) {
                release();
                m_lock = std::exchange(o.m_lock, nullptr);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }

        void release()
        {
            if (auto *l = std::exchange(m_lock, nullptr))
                l->unlock();
        }

    private:
        AsyncLock *m_lock = nullptr;
    };

    AsyncLock() = default;
    Q_DISABLE_COPY_MOVE(AsyncLock)

    QCoro::Task<Guard> lock();
    bool isLocked() const { return m_locked; }
    std::size_t waiting() const { return m_waiters.size(); }

private:
    void unlock();

    bool m_locked = false;
    std::deque<Completer<void>> m_waiters;
};

} // namespace corvalen::toolkit
