/*
 * Turns the extension's raw bytes into checked messages in two steps: append() collects bytes and
 * takeLine() cuts off one line per call, then decodeTunnelLine() parses that line without touching
 * the buffer. Either buffer method can come upon an overlong line, so when takeLine() gives
 * nothing, overflowed() tells a broken stream from a line still incomplete.
 */
#include "platform/tunnel/tunnelline.h"

#include "toolkit/json/boundedjson.h"

namespace corvalen::platform {

bool TunnelLineBuffer::append(QByteArrayView bytes)
{
    if (m_overflowed)
        return false;
    m_bytes.append(bytes);
    // Resuming at m_scanned spares a long line that arrives in small pieces a new search from its
    // start each time. Only the first line is measured here.
    const qsizetype newline = m_bytes.indexOf('\n', m_scanned);
    const qsizetype open = newline < 0 ? m_bytes.size() : newline;
    // The newline is not counted: a line of exactly kMaxTunnelLine bytes passes.
    if (open > kMaxTunnelLine) {
        overflow();
        return false;
    }
    // With a newline waiting, m_scanned must stay before it; otherwise the next append() would
    // miss it and measure several lines as one.
    m_scanned = newline < 0 ? m_bytes.size() : m_scanned;
    return true;
}

std::optional<QByteArray> TunnelLineBuffer::takeLine()
{
    if (m_overflowed)
        return std::nullopt;
    const qsizetype end = m_bytes.indexOf('\n');
    if (end < 0) {
        m_scanned = m_bytes.size();
        return std::nullopt;
    }
    QByteArray line = m_bytes.left(end);
    m_bytes.remove(0, end + 1);
    m_scanned = 0;
    // Lines after this one were only checked together with it. The tail of an overlong
    // line must never be read as a line of its own.
    const qsizetype next = m_bytes.indexOf('\n');
    if ((next < 0 ? m_bytes.size() : next) > kMaxTunnelLine)
        overflow();
    // Handed out even if the check above has just emptied the buffer; the next call then gives
    // nothing.
    return line;
}

namespace {

void say(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

QString textOf(const nlohmann::ordered_json &message, const char *key)
{
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::optional<TunnelMessage> decodeTunnelLine(QByteArrayView line, QString *why)
{
    if (line.size() > kMaxTunnelLine) {
        say(why, QStringLiteral("a line of %1 bytes").arg(line.size()));
        return std::nullopt;
    }
    const auto parsed =
        toolkit::parseBoundedJson(std::string_view(line.data(), size_t(line.size())));
    if (!parsed) {
        say(why, parsed.refusal == toolkit::JsonRefusal::TooDeep
                     ? QStringLiteral("a line nested too deep")
                     : QStringLiteral("a line that is not JSON"));
        return std::nullopt;
    }
    const nlohmann::ordered_json &message = *parsed.value;
    if (!message.is_object()) {
        say(why, QStringLiteral("a line that is not an object"));
        return std::nullopt;
    }
    const QString type = textOf(message, "type");
    TunnelMessage out;
    if (type == QLatin1String("status")) {
        const auto status = message.find("status");
        // A status of 3 passes; 3.0 is a float to the parser and 6 has no TunnelStatus, so both
        // are refused.
        if (status == message.end() || !status->is_number_integer() || status->get<qint64>() < 0 ||
            status->get<qint64>() > 5) {
            say(why, QStringLiteral("a status line without a known status"));
            return std::nullopt;
        }
        out.kind = TunnelMessage::Kind::Status;
        out.status = int(status->get<qint64>());
        out.profile = textOf(message, "profile");
        return out;
    }
    if (type == QLatin1String("response")) {
        const auto id = message.find("id");
        if (id == message.end() || !id->is_number_integer()) {
            say(why, QStringLiteral("a response line without an id"));
            return std::nullopt;
        }
        out.kind = TunnelMessage::Kind::Response;
        out.id = id->get<qint64>();
        // Missing or non-string data gives an empty answer, not a refusal: the id alone makes the
        // response valid.
        out.data = textOf(message, "data").toUtf8();
        return out;
    }
    say(why, QStringLiteral("a line of unknown type"));
    return std::nullopt;
}

} // namespace corvalen::platform
