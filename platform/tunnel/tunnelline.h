#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace corvalen::platform {

// No message of the extension comes near this; a longer line ends the connection.
inline constexpr qsizetype kMaxTunnelLine = 1 << 20;

// Cuts the extension's byte stream into lines. Plain value; no event loop, no thread of
// its own.
class TunnelLineBuffer {
public:
    // False when a line passes kMaxTunnelLine: the buffer is then emptied and the stream
    // cannot be trusted any further (overflowed() stays true until clear()).
    bool append(QByteArrayView bytes);
    // The next complete line without its newline, or nothing (always after an overflow).
    std::optional<QByteArray> takeLine();
    bool overflowed() const { return m_overflowed; }
    void clear()
    {
        m_bytes.clear();
        m_scanned = 0;
        m_overflowed = false;
    }

private:
    void overflow()
    {
        m_bytes.clear();
        m_scanned = 0;
        m_overflowed = true;
    }

    QByteArray m_bytes;
    qsizetype m_scanned = 0; // bytes known to hold no newline
    bool m_overflowed = false;
};

// One message of the extension.
struct TunnelMessage {
    enum class Kind { Status, Response };
    Kind kind = Kind::Status;
    int status = 0;  // Status: a TunnelStatus value
    QString profile; // Status: may be empty
    qint64 id = 0;   // Response
    QByteArray data; // Response: UTF-8
};

// Reads one line (bounded JSON). Nothing, and `why` when given, for a line that is not a
// well-formed message of the extension. Thread-safe.
std::optional<TunnelMessage> decodeTunnelLine(QByteArrayView line, QString *why = nullptr);

} // namespace corvalen::platform
