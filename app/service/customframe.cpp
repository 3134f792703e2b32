#include "app/service/customframe.h"

#include <bit>
#include <chrono>
#include <cstring>

#include <QStringDecoder>

#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

QByteArray encodeCustomMessage(const CustomMessage &message, qint64 timestamp)
{
    Json wire = Json::object();
    wire["path"] = message.path.toStdString();
    wire["domain"] = message.domain.toStdString();
    wire["data"] = message.data;
    wire["timestamp"] = timestamp;
    return QByteArray::fromStdString(wire.dump(-1, ' ', false, Json::error_handler_t::strict));
}

QByteArray encodeCustomMessage(const CustomMessage &message)
{
    using namespace std::chrono;
    return encodeCustomMessage(
        message, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void scrambleFrame(QByteArray &frame)
{
    const auto k = static_cast<char>(frame.size() % 256);
    if (k == 0)
        return;
    for (char &c : frame)
        c ^= k;
}

void scrambleReplyFrame(QByteArray &frame)
{
    const auto k = static_cast<unsigned char>(frame.size() % 256);
    unsigned char previous = 0;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        const auto plain = static_cast<unsigned char>(frame[i]);
        if (i > 0)
            frame[i] = static_cast<char>(plain ^ k ^ previous);
        previous = plain;
    }
}

void unscrambleFrame(char *data, qsizetype size)
{
    if (size <= 1)
        return;
    // plain i is the running XOR of received 0..i with k folded into every byte after the
    // first, so the chain is a prefix XOR that can run a word at a time.
    const auto k = static_cast<unsigned char>(size % 256);
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    const quint64 kWord = kOnes * k;
    auto *bytes = reinterpret_cast<unsigned char *>(data);
    qsizetype i = 0;
    quint64 carry = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= size; i += 8) {
            quint64 w;
            std::memcpy(&w, bytes + i, 8);
            w ^= (i == 0) ? (kWord & ~quint64(0xff)) : kWord;
            w ^= w << 8;
            w ^= w << 16;
            w ^= w << 32;
            w ^= carry * kOnes;
            std::memcpy(bytes + i, &w, 8);
            carry = w >> 56;
        }
    }
    auto previous = static_cast<unsigned char>(carry);
    if (i == 0) {
        previous = bytes[0];
        i = 1;
    }
    for (; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(bytes[i] ^ k ^ previous);
        previous = bytes[i];
    }
}

void unscrambleFrame(QByteArray &frame)
{
    unscrambleFrame(frame.data(), frame.size());
}

CustomReply customErrorReply(const QString &code, const QString &message, const QString &type)
{
    CustomReply reply;
    reply.error = Json{{"message", message.toStdString()},
                       {"code", code.toStdString()},
                       {"type", type.toStdString()}};
    return reply;
}

namespace {

// How much of a reply the UTF-8 check decodes at a time.
constexpr qsizetype kUtf8CheckPieceBytes = 64 * 1024;

// The length of the longest prefix of `bytes` (at most `limit` long) that does not end
// inside a multi-byte sequence; whatever the sequence, its lead byte then starts the rest.
qsizetype wholeSequencesPrefix(QByteArrayView bytes, qsizetype limit)
{
    if (bytes.size() <= limit)
        return bytes.size();
    qsizetype end = limit;
    // A sequence is at most four bytes: at most three continuation bytes to step back over.
    for (int back = 0;
         back < 3 && end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80; ++back)
        --end;
    return end > 0 ? end : limit;
}

// Strict UTF-8, checked a piece at a time: decoding the whole reply at once would build a
// UTF-16 copy of twice its size only to throw it away.
bool isStrictUtf8(QByteArrayView bytes)
{
    QString piece;
    while (!bytes.isEmpty()) {
        const qsizetype length = wholeSequencesPrefix(bytes, kUtf8CheckPieceBytes);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        piece = decoder.decode(bytes.first(length));
        if (decoder.hasError())
            return false;
        bytes = bytes.sliced(length);
    }
    return true;
}

// The failure text quotes the reply; a hostile reply must not make every error map, log
// line and analytics record that carries it megabytes long. `plain` is valid UTF-8.
QString quotedReplyText(QByteArrayView plain)
{
    // Each character takes at most four bytes: this many give more than can be quoted.
    const qsizetype enough = wholeSequencesPrefix(plain, 4 * (kMaxQuotedReplyChars + 1));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(plain.first(enough));
    if (enough == plain.size() && text.size() <= kMaxQuotedReplyChars)
        return text;
    return text.left(kMaxQuotedReplyChars) + QStringLiteral("...");
}

} // namespace

CustomReply decodeCustomReply(const QByteArray &plain)
{
    if (!isStrictUtf8(plain))
        return customErrorReply(QStringLiteral("6006"),
                                QStringLiteral("Invalid UTF-8 in the reply"),
                                QStringLiteral("FormatException"));
    // Strict UTF-8 decoding has already checked the bytes: parse them as they came.
    auto parsed =
        toolkit::parseBoundedJson(std::string_view(plain.constData(), std::size_t(plain.size())));
    if (!parsed) {
        QString why;
        switch (parsed.refusal) {
        case toolkit::JsonRefusal::Malformed:
            why = QStringLiteral("Invalid JSON");
            break;
        case toolkit::JsonRefusal::TooDeep:
            why = QStringLiteral("Nested deeper than %1 levels").arg(toolkit::kMaxJsonDepth);
            break;
        default:
            why = QStringLiteral("Refused: ") +
                  QString::fromStdString(toolkit::describeJsonRefusal(parsed.refusal));
            break;
        }
        return customErrorReply(QStringLiteral("6007"),
                                quotedReplyText(plain) + QStringLiteral(" - ") + why,
                                QStringLiteral("FormatException"));
    }
    if (!parsed.value->is_object())
        return customErrorReply(QStringLiteral("6007"),
                                quotedReplyText(plain) + QStringLiteral(" - ") +
                                    QStringLiteral("The reply is not a JSON object"),
                                QStringLiteral("FormatException"));
    CustomReply reply;
    reply.data = std::move(*parsed.value);
    return reply;
}

Json customReplyToMap(const CustomReply &reply)
{
    Json out = Json::object();
    out["data"] = reply.data ? *reply.data : Json();
    if (reply.error)
        out["error"] = *reply.error;
    return out;
}

} // namespace corvalen::app
