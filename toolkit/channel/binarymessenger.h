#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

namespace corvalen::toolkit {

// Answers one message. May be called from any thread, once; a second call is logged and
// ignored. The answer is delivered on the messenger's thread by its event loop.
using BinaryReply = std::function<void(const QByteArray &reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// Named channels between the host and the app. Every message is answered exactly once,
// or, when the messenger goes away first, its reply callback is destroyed uncalled;
// a message to a channel without a handler is answered with the empty reply (the codec's
// "not implemented"). Handlers run and replies arrive on the event loop, never inside
// send(). Main thread only, except for calling a BinaryReply.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const QString &channel, const QByteArray &message, BinaryReply onReply) = 0;
    // An empty handler unbinds the channel.
    virtual void setMessageHandler(const QString &channel, BinaryMessageHandler handler) = 0;
};

// The in-process messenger the view gives to both sides. Destroying it drops, unanswered,
// every message and reply still queued (and any sent while it goes).
class LocalBinaryMessenger final : public QObject, public BinaryMessenger {
    Q_OBJECT
public:
    explicit LocalBinaryMessenger(QObject *parent = nullptr);
    ~LocalBinaryMessenger() override;
    Q_DISABLE_COPY_MOVE(LocalBinaryMessenger)

    void send(const QString &channel, const QByteArray &message, BinaryReply onReply) override;
    void setMessageHandler(const QString &channel, BinaryMessageHandler handler) override;
    bool hasHandler(const QString &channel) const { return m_handlers.contains(channel); }

private:
    void deliver(const QString &channel, const QByteArray &message, BinaryReply onReply);

    QHash<QString, std::shared_ptr<BinaryMessageHandler>> m_handlers;
    bool m_closed = false;
};

// Wraps a reply callback so that it runs at most once, on `context`'s thread, queued.
BinaryReply makeOnceReply(QObject *context, BinaryReply deliver, QString channel);

} // namespace corvalen::toolkit
