/*
 * Turns JSON messages into length-prefixed frames and a received byte stream back into messages.
 * The reader collects bytes in whatever pieces they arrive and gives out one body per call to
 * next(); the decode functions then check the shape of that body.
 */
#include "platform/privileged/helperframe.h"

#include <QtEndian>

#include "toolkit/json/boundedjson.h"

namespace corvalen::platform {

QByteArray encodeHelperFrame(const nlohmann::json &message)
{
    const std::string body = message.dump();
    QByteArray frame(4, Qt::Uninitialized);
    // The prefix counts the body only: {"id":7} is 8 bytes, so the frame is 00 00 00 08 and the
    // text, 12 bytes in all.
    qToBigEndian<quint32>(quint32(body.size()), frame.data());
    frame.append(body.data(), qsizetype(body.size()));
    return frame;
}

HelperFrameReader::Next HelperFrameReader::next(QByteArray *body)
{
    if (m_bytes.size() < 4)
        return Next::NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_bytes.constData());
    // Tested as soon as the prefix is in, so an oversized frame is refused without collecting its
    // body. A length of exactly kPrivilegedMaxFrame still passes.
    if (length > kPrivilegedMaxFrame) {
        m_bytes.clear();
        return Next::TooLarge;
    }
    // Nothing is consumed until the body is complete: with a length of 5 and 7 bytes held, 3 are
    // there and the next call starts from the same prefix.
    if (quint32(m_bytes.size() - 4) < length)
        return Next::NeedMore;
    *body = m_bytes.mid(4, length);
    m_bytes.remove(0, 4 + qsizetype(length));
    return Next::Frame;
}

std::optional<nlohmann::json> decodeHelperMessage(QByteArrayView body, QString *why)
{
    const auto parsed =
        toolkit::parseBoundedPlainJson(std::string_view(body.data(), size_t(body.size())));
    if (!parsed || !parsed.value->is_object()) {
        if (why)
            *why = parsed.refusal == toolkit::JsonRefusal::TooDeep && !parsed
                       ? QStringLiteral("a frame nested too deep")
                       : QStringLiteral("a frame that is not a JSON object");
        return std::nullopt;
    }
    return std::move(*parsed.value);
}

std::optional<HelperReplyFrame> decodeHelperReply(QByteArrayView body, QString *why)
{
    auto message = decodeHelperMessage(body, why);
    if (!message)
        return std::nullopt;
    const auto id = message->find("id");
    // The id must be a JSON integer; "7" as text or 7.0 is refused, since it could not be matched
    // to a request.
    if (id == message->end() || !id->is_number_integer()) {
        if (why)
            *why = QStringLiteral("a frame without an id");
        return std::nullopt;
    }
    HelperReplyFrame out;
    out.id = id->get<qint64>();
    const auto reply = message->find("reply");
    out.reply =
        reply != message->end() && reply->is_array() ? std::move(*reply) : nlohmann::json::array();
    return out;
}

} // namespace corvalen::platform
