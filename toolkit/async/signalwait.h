#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

// The one timed wait for a signal (a reply's or a job's "finished"). Use it wherever a wait
// has a deadline; QCoro 0.8's own timed waits (`qCoro(reply).waitForFinished(t)`,
// `qCoro(obj, &Sig, t)`) must not be used: their awaiter lives in the waiting frame and is
// reached from a queued call, so after a stall of the loop the timer can resume the waiter,
// the frame goes, and the signal queued meanwhile then runs on what was freed.
//
// Here the signal's connection, the timer and the waiter share one state held by each of
// them; whichever comes second finds the wait over and does nothing. The waiter always
// resumes from the event loop, never inside the sender's emission. A signal emitted before
// the timer fires wins, also when both wait behind a stall. The deadline is kept exactly:
// a timer that wakes early waits out the rest. Main thread only; the sender must live on it.

namespace detail {

// Completes `done` with false when the deadline passes or the sender goes, and stops
// listening once the wait is over; `signalConnection` completes it with true.
QCoro::Task<bool> awaitSignalWait(QPointer<QObject> sender,
                                  QMetaObject::Connection signalConnection, Completer<bool> done,
                                  QDeadlineTimer deadline);

} // namespace detail

// True when `sender` emitted `signal` before `deadline`; false when the deadline passed
// first or the sender was destroyed (or was none). Listens from the call on, so a signal
// that comes before the result is awaited counts. A duration converts to a deadline from now.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender *sender, Signal signal, QDeadlineTimer deadline)
{
    Completer<bool> done;
    QMetaObject::Connection connection;
    if (sender) {
        // Queued, so that the waiter never runs inside the emission; the lambda holds the
        // state itself, never a pointer into a frame.
        connection = QObject::connect(
            sender, signal, sender, [done]() mutable { done.complete(true); },
            Qt::QueuedConnection);
    }
    return detail::awaitSignalWait(QPointer<QObject>(sender), connection, std::move(done),
                                   deadline);
}

// A reply or job with isFinished() and a finished() signal: true at once when it has
// finished, else as waitForSignal on finished, and true as well when it turns out to have
// finished by the time the wait ends.
template <typename Reply> QCoro::Task<bool> waitForFinished(Reply *reply, QDeadlineTimer deadline)
{
    QPointer<Reply> guard(reply);
    if (!reply)
        co_return false;
    if (reply->isFinished())
        co_return true;
    const bool signalled = co_await waitForSignal(reply, &Reply::finished, deadline);
    co_return signalled || (guard && guard->isFinished());
}

} // namespace corvalen::toolkit
