/*
 * Carries method calls over a byte messenger in both directions, translating with StandardCodec.
 * For an incoming call, the bound lambda decodes the message and passes it on with a shared
 * MethodResult, whose first answer is encoded and sent back. For an outgoing one, invokeMethod
 * encodes and sends, and awaitResponse turns the reply bytes into a response. A call or reply that
 * cannot be decoded becomes an error response, whereas arguments that cannot be encoded throw at
 * the caller.
 */
#include "toolkit/channel/methodchannel.h"

#include <QDebug>

#include "toolkit/async/completer.h"

namespace corvalen::toolkit {

MethodResult::MethodResult(BinaryReply reply, QString method)
    : m_reply(std::move(reply))
    , m_method(std::move(method))
{}

MethodResult::~MethodResult()
{
    // Runs when the last shared pointer drops, so no other owner can answer between this check and
    // respond().
    if (!m_answered.load()) {
        qWarning().noquote() << "call" << m_method
                             << "was never answered; answering not implemented";
        respond(MethodResponse::notImplemented());
    }
}

bool MethodResult::respond(const MethodResponse &response)
{
    // Claims the answer before encoding it: of two threads answering at once, one reads false and
    // goes on, the other reads true and returns false.
    if (m_answered.exchange(true)) {
        qWarning().noquote() << "second answer to" << m_method << "ignored";
        return false;
    }
    QByteArray bytes;
    try {
        bytes = StandardCodec::encodeResponse(response);
    } catch (const CodecError &e) {
        // The claim is already taken, so no later answer could replace this one: the caller gets
        // encode_error, and respond() still returns true.
        bytes = StandardCodec::encodeResponse(
            MethodResponse::error(QStringLiteral("encode_error"), QString::fromUtf8(e.what())));
    }
    m_reply(bytes);
    return true;
}

bool MethodResult::success(const QVariant &value)
{
    return respond(MethodResponse::success(value));
}

bool MethodResult::error(const QString &code, const QString &message, const QVariant &details)
{
    return respond(MethodResponse::error(code, message, details));
}

bool MethodResult::notImplemented()
{
    return respond(MethodResponse::notImplemented());
}

MethodChannel::MethodChannel(BinaryMessenger *messenger, QString name)
    : m_messenger(messenger)
    , m_name(std::move(name))
{}

MethodChannel::~MethodChannel() = default;

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    // The lambda owns the handler and a copy of the name and does not touch `this`, so it does not
    // depend on the channel object, whose destructor leaves the binding in place.
    m_messenger->setMessageHandler(m_name, [handler = std::move(handler), name = m_name](
                                               const QByteArray &message, BinaryReply reply) {
        MethodCall call;
        try {
            call = StandardCodec::decodeMethodCall(message);
        } catch (const CodecError &e) {
            qWarning().noquote() << "malformed call on" << name << ":" << e.what();
            reply(StandardCodec::encodeResponse(MethodResponse::error(
                QStringLiteral("malformed_call"), QString::fromUtf8(e.what()))));
            return;
        }
        auto result = std::make_shared<MethodResult>(std::move(reply), call.method);
        handler(call, std::move(result));
    });
}

void MethodChannel::setMethodCallDelegate(MethodCallDelegate *delegate)
{
    if (!delegate) {
        setMethodCallHandler({});
        return;
    }
    setMethodCallHandler([delegate](const MethodCall &call, MethodResultPtr result) {
        delegate->handleMethodCall(call, std::move(result));
    });
}

namespace {

// Awaits the reply's future, not a copy of its completer: when the messenger drops the
// reply callback unanswered, the call ends instead of waiting forever.
QCoro::Task<MethodResponse> awaitResponse(QCoro::Task<QByteArray> reply)
{
    QByteArray bytes;
    try {
        bytes = co_await std::move(reply);
    } catch (const BrokenPromise &) {
        co_return MethodResponse::error(QStringLiteral("channel_closed"),
                                        QStringLiteral("the channel closed before the answer"));
    }
    try {
        co_return StandardCodec::decodeResponse(bytes);
    } catch (const CodecError &e) {
        co_return MethodResponse::error(QStringLiteral("malformed_reply"),
                                        QString::fromUtf8(e.what()));
    }
}

} // namespace

QCoro::Task<MethodResponse> MethodChannel::invokeMethod(const QString &method,
                                                        const QVariant &arguments)
{
    // This function is not a coroutine, so a CodecError here leaves the call itself, before
    // anything is sent, and not through the returned task.
    const QByteArray message = StandardCodec::encodeMethodCall({method, arguments});
    Completer<QByteArray> done;
    m_messenger->send(m_name, message,
                      [done](const QByteArray &reply) mutable { done.complete(reply); });
    // The local completer goes at return, which leaves the callback's copy to keep the promise
    // alive; destroying that copy uncalled is what ends the wait with BrokenPromise.
    return awaitResponse(done.future());
}

} // namespace corvalen::toolkit
