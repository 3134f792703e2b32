#include "toolkit/async/signalwait.h"

#include <QTimer>

namespace corvalen::toolkit::detail {

namespace {

void startForTheRest(QTimer &timer, const QDeadlineTimer &deadline)
{
    timer.start(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
}

} // namespace

QCoro::Task<bool> awaitSignalWait(QPointer<QObject> sender,
                                  QMetaObject::Connection signalConnection, Completer<bool> done,
                                  QDeadlineTimer deadline)
{
    if (!sender)
        co_return false;
    // Not a member of this frame: a timeout still on its way when the frame has gone must
    // find its timer alive. Deleted from the event loop below.
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, done]() mutable {
        if (!deadline.hasExpired()) {
            startForTheRest(*timer, deadline);
            return;
        }
        // Posted behind whatever the stall left queued, the sender's signal among it: a
        // signal sent in time is taken before the deadline is.
        QMetaObject::invokeMethod(
            timer, [done]() mutable { done.complete(false); }, Qt::QueuedConnection);
    });
    const QMetaObject::Connection gone = QObject::connect(
        sender.data(), &QObject::destroyed, timer, [done]() mutable { done.complete(false); },
        Qt::QueuedConnection);
    if (!deadline.isForever())
        startForTheRest(*timer, deadline);

    // This frame holds a copy of the promise: it cannot break while awaited.
    const bool signalled = co_await done;
    QObject::disconnect(signalConnection);
    QObject::disconnect(gone);
    timer->stop();
    timer->deleteLater();
    co_return signalled;
}

} // namespace corvalen::toolkit::detail
