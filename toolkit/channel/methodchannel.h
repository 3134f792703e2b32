#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include "toolkit/channel/binarymessenger.h"
#include "toolkit/codec/standardcodec.h"

namespace corvalen::toolkit {

// The answer side of one incoming call. Thread-safe: any thread may answer, and only the
// first answer goes out (a later one is logged and dropped). Shared by whoever may answer
// (a back end's completion and a timeout, say).
class MethodResult final {
public:
    explicit MethodResult(BinaryReply reply, QString method);
    ~MethodResult();
    Q_DISABLE_COPY_MOVE(MethodResult)

    // Each returns false when an answer had already gone out.
    bool success(const QVariant &value = {});
    bool error(const QString &code, const QString &message = {}, const QVariant &details = {});
    bool notImplemented();
    bool respond(const MethodResponse &response);

    bool isAnswered() const { return m_answered.load(); }
    const QString &method() const { return m_method; }

private:
    std::atomic_bool m_answered{false};
    BinaryReply m_reply;
    QString m_method;
};

using MethodResultPtr = std::shared_ptr<MethodResult>;
using MethodCallHandler = std::function<void(const MethodCall &call, MethodResultPtr result)>;

// An object that answers the calls of one channel.
class MethodCallDelegate {
public:
    virtual ~MethodCallDelegate() = default;
    virtual void handleMethodCall(const MethodCall &call, MethodResultPtr result) = 0;
};

// A named method channel over a messenger with the standard codec. The messenger must
// outlive the channel. Main thread only (results excepted, see MethodResult).
class MethodChannel final {
public:
    MethodChannel(BinaryMessenger *messenger, QString name);
    ~MethodChannel();
    Q_DISABLE_COPY_MOVE(MethodChannel)

    const QString &name() const { return m_name; }

    // Binds the channel; an empty handler unbinds it. A result left unanswered when the
    // handler's last reference drops is answered "not implemented" so that no caller waits
    // forever.
    void setMethodCallHandler(MethodCallHandler handler);
    // The delegate must outlive the binding.
    void setMethodCallDelegate(MethodCallDelegate *delegate);

    // Sends a call and completes with its answer. Throws CodecError at once when the
    // arguments cannot be encoded; an answer that cannot be decoded becomes the error
    // "malformed_reply", and a call the messenger drops unanswered (it went away) the
    // error "channel_closed".
    QCoro::Task<MethodResponse> invokeMethod(const QString &method, const QVariant &arguments = {});

private:
    BinaryMessenger *m_messenger;
    QString m_name;
};

} // namespace corvalen::toolkit
