#pragma once

#include <optional>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace corvalen::app {

// The most a reply head may take (status line, header lines and the blank line, interim
// 1xx heads before it included), and the most header fields it may have; the same bounds
// hold for a chunked body's trailer. Nothing a service sends comes near them; past either
// the reply is refused at once.
inline constexpr qsizetype kMaxReplyHeadBytes = 64 * 1024;
inline constexpr int kMaxReplyHeaderFields = 100;
// The longest chunk-size line of a chunked body, extensions included.
inline constexpr qsizetype kMaxChunkLineBytes = 1024;

struct HttpReplyHead {
    int status = 0;
    QByteArray reasonPhrase{};
    // As received: names as the server wrote them, in order.
    QList<std::pair<QByteArray, QByteArray>> headers{};
    // The announced body length, when the body is framed by one.
    std::optional<qint64> contentLength{};

    // The value of the first field named `name` (compared without case); empty if none.
    QByteArray header(QByteArrayView name) const;
};

// Reads one HTTP/1.x response as its bytes arrive, in time linear in their number and
// holding no more of its head than kMaxReplyHeadBytes. Interim 1xx heads are skipped; the
// body is framed by its length, by chunks (the framing removed) or by the end of the
// connection. A plain value without I/O; any thread.
class HttpReplyParser {
public:
    enum class State { Head, Body, Complete, Failed };
    enum class Problem {
        None,
        HeadTooLarge,
        TooManyFields,
        MalformedHead,
        MalformedBody,
        Truncated
    };

    // `bodyless`: the reply of a HEAD request, which has no body whatever its head says.
    explicit HttpReplyParser(bool bodyless = false)
        : m_bodyless(bodyless)
    {}

    // Takes in the next received bytes. Body bytes among them are appended to `body` as
    // views into `bytes`. Bytes after the end of the reply are ignored.
    State feed(QByteArrayView bytes, QList<QByteArrayView> &body);
    // The peer closed the connection: a body that runs to the close is then complete, any
    // other reply not yet complete fails as Truncated.
    State finish();

    State state() const { return m_state; }
    Problem problem() const { return m_problem; }
    // What went wrong, in words ("the reply head is larger than 65536 bytes").
    QString problemText() const;
    // Whether any byte of the reply has arrived.
    bool started() const { return m_started; }
    // Valid from State::Body on.
    const HttpReplyHead &head() const { return m_head; }

private:
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    void takeHead(QByteArrayView &bytes);
    void takeBody(QByteArrayView &bytes, QList<QByteArrayView> &body);
    void takeChunked(QByteArrayView &bytes, QList<QByteArrayView> &body);
    // Cuts the next line out of `bytes` into m_line; true when it is whole.
    bool takeLine(QByteArrayView &bytes, qsizetype &counted, qsizetype limit, Problem overLimit);
    void headLine(QByteArrayView line);
    void headEnded();
    void fail(Problem problem);

    bool m_bodyless = false;
    bool m_started = false;
    State m_state = State::Head;
    Problem m_problem = Problem::None;
    HttpReplyHead m_head;
    bool m_statusSeen = false;
    QByteArray m_line;
    qsizetype m_headBytes = 0;
    Framing m_framing = Framing::UntilClose;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_remaining = 0;
    qsizetype m_chunkLineBytes = 0;
    qsizetype m_trailerBytes = 0;
    int m_trailerFields = 0;
};

} // namespace corvalen::app
