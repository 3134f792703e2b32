#include "toolkit/async/asynclock.h"

namespace corvalen::toolkit {

QCoro::Task<AsyncLock::Guard> AsyncLock::lock()
{
    if (!m_locked) {
        m_locked = true;
        co_return Guard(m_self);
    }
    // Held across the wait: the lock may be gone by the time this resumes.
    std::shared_ptr<AsyncLock *> self = m_self;
    Completer<void> turn;
    m_waiters.push_back(turn);
    co_await turn;
    // The lock was handed over without being released in between.
    co_return Guard(std::move(self));
}

void AsyncLock::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    Completer<void> next = m_waiters.front();
    m_waiters.pop_front();
    next.complete();
}

} // namespace corvalen::toolkit
