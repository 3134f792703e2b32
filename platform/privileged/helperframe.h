#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::platform {

// The largest frame body either side accepts: an installer path, a rules text and the
// device texts fit many times over. A larger length ends the connection.
inline constexpr quint32 kPrivilegedMaxFrame = 1u << 20;

// A 4-byte big-endian length, then the compact JSON text.
QByteArray encodeHelperFrame(const nlohmann::json &message);

// Cuts a stream into frame bodies. Plain value; no event loop, no thread of its own.
class HelperFrameReader {
public:
    enum class Next { Frame, NeedMore, TooLarge };

    void append(QByteArrayView bytes) { m_bytes.append(bytes); }
    // Frame: `body` holds the next body. TooLarge: the stream cannot be trusted any
    // further (the buffer is emptied).
    Next next(QByteArray *body);
    void clear() { m_bytes.clear(); }

private:
    QByteArray m_bytes;
};

// A frame body read as bounded JSON: an object, or nothing and `why`.
std::optional<nlohmann::json> decodeHelperMessage(QByteArrayView body, QString *why = nullptr);

// The helper's answer {"id":n,"reply":[...]}: its id and reply (an empty list when the
// reply is missing or not a list). Nothing for a body that is no answer.
struct HelperReplyFrame {
    qint64 id = 0;
    nlohmann::json reply;
};
std::optional<HelperReplyFrame> decodeHelperReply(QByteArrayView body, QString *why = nullptr);

} // namespace corvalen::platform
