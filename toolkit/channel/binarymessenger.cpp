#include "toolkit/channel/binarymessenger.h"

#include <atomic>

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

namespace corvalen::toolkit {

BinaryReply makeOnceReply(QObject *context, BinaryReply deliver, QString channel)
{
    struct Once {
        std::atomic_bool answered{false};
        QPointer<QObject> context;
        BinaryReply deliver;
        QString channel;
    };
    auto once = std::make_shared<Once>();
    once->context = context;
    once->deliver = std::move(deliver);
    once->channel = std::move(channel);
    return [once](const QByteArray &reply) {
        if (once->answered.exchange(true)) {
            qWarning().noquote() << "second reply on channel" << once->channel << "ignored";
            return;
        }
        if (!once->deliver)
            return;
        QObject *ctx = once->context.data();
        if (!ctx)
            return;
        QMetaObject::invokeMethod(
            ctx, [once, reply]() { once->deliver(reply); }, Qt::QueuedConnection);
    };
}

LocalBinaryMessenger::LocalBinaryMessenger(QObject *parent)
    : QObject(parent)
{}

LocalBinaryMessenger::~LocalBinaryMessenger()
{
    // Dropping the queued messages and replies here, while this is still whole, drops their
    // reply callbacks: callers waiting on them end now, and any call they make in turn
    // finds the messenger closed.
    m_closed = true;
    QCoreApplication::removePostedEvents(this);
    m_handlers.clear();
}

void LocalBinaryMessenger::send(const QString &channel, const QByteArray &message,
                                BinaryReply onReply)
{
    if (m_closed)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, channel, message, onReply = std::move(onReply)]() mutable {
            deliver(channel, message, std::move(onReply));
        },
        Qt::QueuedConnection);
}

void LocalBinaryMessenger::deliver(const QString &channel, const QByteArray &message,
                                   BinaryReply onReply)
{
    BinaryReply reply = makeOnceReply(this, std::move(onReply), channel);
    const auto it = m_handlers.constFind(channel);
    if (it == m_handlers.constEnd()) {
        reply(QByteArray());
        return;
    }
    // Keep the handler alive even if it unbinds its own channel while running.
    std::shared_ptr<BinaryMessageHandler> handler = it.value();
    (*handler)(message, std::move(reply));
}

void LocalBinaryMessenger::setMessageHandler(const QString &channel, BinaryMessageHandler handler)
{
    if (!handler)
        m_handlers.remove(channel);
    else
        m_handlers.insert(channel, std::make_shared<BinaryMessageHandler>(std::move(handler)));
}

} // namespace corvalen::toolkit
