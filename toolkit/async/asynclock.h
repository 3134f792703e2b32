#pragma once

#include <deque>
#include <memory>
#include <utility>

#include <QCoro/QCoroTask>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

// A first-come-first-served asynchronous mutex for coroutines on the main thread.
// `co_await lock.lock()` yields a guard; the lock passes to the next waiter, in arrival
// order, when the guard is destroyed. Not recursive: a holder that locks again waits for
// itself forever.
//
// Waiters of a lock that is destroyed resume on a later turn of the event loop (or, with
// no application left to post to, as the lock goes) with a guard that holds nothing: the
// lock's owner is gone by then, so a member coroutine's check of its QPointer after the
// wait returns, and no frame stays suspended for good.
class AsyncLock final {
public:
    // Releases the lock when destroyed. A guard may outlive its lock (a call resuming after
    // its owner was destroyed): it then releases nothing.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard &&o) noexcept
            : m_lock(std::exchange(o.m_lock, nullptr))
        {}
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
            if (const auto lock = std::exchange(m_lock, nullptr); lock && *lock)
                (*lock)->unlock();
        }

    private:
        friend class AsyncLock;
        explicit Guard(std::shared_ptr<AsyncLock *> lock)
            : m_lock(std::move(lock))
        {}

        std::shared_ptr<AsyncLock *> m_lock;
    };

    AsyncLock() = default;
    ~AsyncLock();
    Q_DISABLE_COPY_MOVE(AsyncLock)

    QCoro::Task<Guard> lock();
    bool isLocked() const { return m_locked; }
    std::size_t waiting() const { return m_waiters.size(); }

private:
    void unlock();

    bool m_locked = false;
    std::deque<Completer<void>> m_waiters;
    // What guards hold: cleared when the lock goes.
    std::shared_ptr<AsyncLock *> m_self = std::make_shared<AsyncLock *>(this);
};

} // namespace corvalen::toolkit
