#include "toolkit/async/asynclock.h"

#include <QCoreApplication>
#include <QTimer>

namespace corvalen::toolkit {

AsyncLock::~AsyncLock()
{
    *m_self = nullptr;
    if (m_waiters.empty())
        return;
    // Not here: a waiter resumed inside this destructor would find its owner half destroyed
    // and its QPointer not yet cleared.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QTimer::singleShot(0, app, [waiters = std::move(m_waiters)]() {
            for (Completer<void> waiter : waiters)
                waiter.complete();
        });
    }
    // With no application, or when it drops the posted call, the promises break instead as
    // their last copies go, and lock() answers the same empty guard.
}

namespace {

// The waiting frame must not keep its turn's promise itself: were it the last holder, the
// promise could never break and the frame would stay suspended for good.
QCoro::Task<void> queueTurn(std::deque<Completer<void>> &waiters)
{
    Completer<void> turn;
    waiters.push_back(turn);
    return turn.future();
}

} // namespace

QCoro::Task<AsyncLock::Guard> AsyncLock::lock()
{
    if (!m_locked) {
        m_locked = true;
        co_return Guard(m_self);
    }
    // Held across the wait: the lock may be gone by the time this resumes.
    std::shared_ptr<AsyncLock *> self = m_self;
    QCoro::Task<void> turn = queueTurn(m_waiters);
    try {
        co_await std::move(turn);
    } catch (const BrokenPromise &) {
        co_return Guard();
    }
    if (!*self)
        co_return Guard();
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
