/*
 * Reads one HTTP/1.x reply from bytes that may be cut anywhere. feed takes the head line by line;
 * at the empty line that ends it, headEnded picks how the body is delimited (a length, chunks or
 * the close of the connection), and later bytes go to takeBody. Body bytes are not copied: the
 * caller gets views into the bytes it passed in and must use them while those live. finish stands
 * for the close of the connection and decides whether the reply was whole. A failure is final, and
 * bytes after the reply's end are ignored.
 */
#include "app/service/httpreplyparser.h"

#include <algorithm>

namespace corvalen::app {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A run of decimal digits, as a length no larger than any body this side could take.
std::optional<qint64> decimalLength(QByteArrayView text)
{
    // At most 15 digits, up to 999,999,999,999,999, so the sum below cannot overflow. Signs and
    // inner blanks are refused.
    if (text.isEmpty() || text.size() > 15 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

std::optional<qint64> hexLength(QByteArrayView text)
{
    // 15 hex digits reach 2^60 - 1, still within qint64. "1A" gives 1 × 16 + 10 = 26.
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        int digit = 0;
        if (isDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

QByteArray HttpReplyHead::header(QByteArrayView name) const
{
    for (const auto &[field, value] : headers) {
        if (QByteArrayView(field).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString HttpReplyParser::problemText() const
{
    switch (m_problem) {
    case Problem::None:
        return {};
    case Problem::HeadTooLarge:
        return QStringLiteral("the reply head is larger than %1 bytes").arg(kMaxReplyHeadBytes);
    case Problem::TooManyFields:
        return QStringLiteral("the reply head has more than %1 header fields")
            .arg(kMaxReplyHeaderFields);
    case Problem::MalformedHead:
        return QStringLiteral("the reply head is malformed");
    case Problem::MalformedBody:
        return QStringLiteral("the reply's chunked body is malformed");
    case Problem::Truncated:
        return m_started ? QStringLiteral("the connection closed before the reply was complete")
                         : QStringLiteral("the connection closed without a reply");
    }
    return {};
}

HttpReplyParser::State HttpReplyParser::feed(QByteArrayView bytes, QList<QByteArrayView> &body)
{
    if (!bytes.isEmpty())
        m_started = true;
    // Each pass takes at least one byte or ends in Complete or Failed, so the loop cannot spin.
    // That needs m_remaining to be above zero whenever sized data is expected.
    while (!bytes.isEmpty() && (m_state == State::Head || m_state == State::Body)) {
        if (m_state == State::Head)
            takeHead(bytes);
        else
            takeBody(bytes, body);
    }
    return m_state;
}

HttpReplyParser::State HttpReplyParser::finish()
{
    // Only a body with neither length nor chunks is ended by the close. A reply that announced 10
    // bytes and brought 7 is truncated.
    if (m_state == State::Body && m_framing == Framing::UntilClose)
        m_state = State::Complete;
    else if (m_state == State::Head || m_state == State::Body)
        fail(Problem::Truncated);
    return m_state;
}

// Gathers one line in m_line, across calls if need be, and returns true once it is whole, without
// its line ending. False means that more bytes are needed or that the limit was passed; callers
// return in both cases. After a whole line the caller must empty m_line, or the next line would be
// added to it.
bool HttpReplyParser::takeLine(QByteArrayView &bytes, qsizetype &counted, qsizetype limit,
                               Problem overLimit)
{
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype taken = end < 0 ? bytes.size() : end + 1;
    if (counted + taken > limit) {
        fail(overLimit);
        return false;
    }
    counted += taken;
    m_line.append(bytes.first(end < 0 ? taken : end));
    bytes = bytes.sliced(taken);
    if (end < 0)
        return false;
    // Looked for in the joined line because the CR and LF may come in different reads; a bare LF
    // ends a line too.
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    return true;
}

void HttpReplyParser::takeHead(QByteArrayView &bytes)
{
    if (!takeLine(bytes, m_headBytes, kMaxReplyHeadBytes, Problem::HeadTooLarge))
        return;
    const QByteArray line = std::exchange(m_line, QByteArray());
    if (line.isEmpty() && m_statusSeen)
        headEnded();
    else if (!line.isEmpty() || m_statusSeen)
        headLine(line);
    // Empty lines before the status line are skipped, within the head's bound.
}

void HttpReplyParser::headLine(QByteArrayView line)
{
    if (!m_statusSeen) {
        // "HTTP/1.x 200 Reason", the reason possibly empty.
        if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) ||
            line[8] != ' ' || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
            (line.size() > 12 && line[12] != ' ')) {
            fail(Problem::MalformedHead);
            return;
        }
        m_head.status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
        // The reason starts at index 13, after "HTTP/1.1 200 "; the min keeps a line of just 12
        // characters within bounds and gives an empty reason.
        m_head.reasonPhrase =
            trimmed(line.sliced(std::min<qsizetype>(line.size(), 13))).toByteArray();
        m_statusSeen = true;
        return;
    }
    if (isBlank(line.front())) {
        // An old-style continuation of the field before it.
        if (m_head.headers.isEmpty()) {
            fail(Problem::MalformedHead);
            return;
        }
        QByteArray &value = m_head.headers.back().second;
        value += ' ';
        value += trimmed(line);
        return;
    }
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = colon > 0 ? line.first(colon) : QByteArrayView();
    // Refuses a line without a colon, one that starts with it, and a blank inside or after the
    // name, as in "Length : 5".
    if (name.isEmpty() || std::any_of(name.begin(), name.end(), isBlank)) {
        fail(Problem::MalformedHead);
        return;
    }
    if (m_head.headers.size() >= kMaxReplyHeaderFields) {
        fail(Problem::TooManyFields);
        return;
    }
    m_head.headers.append({name.toByteArray(), trimmed(line.sliced(colon + 1)).toByteArray()});
}

void HttpReplyParser::headEnded()
{
    const int status = m_head.status;
    if (status == 101) {
        // Nothing here asks to switch protocols.
        fail(Problem::MalformedHead);
        return;
    }
    // An interim reply is dropped and the next head is read from its status line. m_headBytes is
    // not reset, so all these heads share a single limit and endless interim replies end in a
    // failure.
    if (status >= 100 && status < 200) {
        m_head = HttpReplyHead();
        m_statusSeen = false;
        return;
    }
    if (m_bodyless || status == 204 || status == 304) {
        m_state = State::Complete;
        return;
    }
    const QByteArray coding = m_head.header("transfer-encoding");
    if (!coding.isEmpty()) {
        // The length is ignored then; only "chunked" as the last coding frames the body.
        const qsizetype comma = coding.lastIndexOf(',');
        // For "gzip, chunked" the part after the comma counts; without a comma lastIndexOf gives
        // -1 and the whole value is taken.
        const QByteArrayView last = trimmed(QByteArrayView(coding).sliced(comma + 1));
        m_framing = last.compare("chunked", Qt::CaseInsensitive) == 0 ? Framing::Chunked
                                                                      : Framing::UntilClose;
        m_state = State::Body;
        return;
    }
    // Repeated fields, or a list in one, must all say the same.
    std::optional<qint64> length;
    for (const auto &[field, value] : std::as_const(m_head.headers)) {
        if (QByteArrayView(field).compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        // "5, 5" gives 5; "5, 6" and an empty value fail the head, since a doubtful length would
        // leave the body's end unknown.
        for (const QByteArray &item : value.split(',')) {
            const std::optional<qint64> parsed = decimalLength(trimmed(item));
            if (!parsed || (length && *length != *parsed)) {
                fail(Problem::MalformedHead);
                return;
            }
            length = parsed;
        }
    }
    if (!length) {
        m_framing = Framing::UntilClose;
        m_state = State::Body;
        return;
    }
    m_head.contentLength = length;
    m_framing = Framing::Length;
    m_remaining = *length;
    // A length of zero completes here, because Length framing expects at least one byte still to
    // come.
    m_state = *length == 0 ? State::Complete : State::Body;
}

void HttpReplyParser::takeBody(QByteArrayView &bytes, QList<QByteArrayView> &body)
{
    switch (m_framing) {
    case Framing::UntilClose:
        body.append(bytes);
        bytes = {};
        return;
    case Framing::Length: {
        const qsizetype taken = qsizetype(std::min<qint64>(m_remaining, bytes.size()));
        body.append(bytes.first(taken));
        bytes = bytes.sliced(taken);
        m_remaining -= taken;
        if (m_remaining == 0)
            m_state = State::Complete;
        return;
    }
    case Framing::Chunked:
        takeChunked(bytes, body);
        return;
    }
}

// Takes one step for each call. The lines "3", "abc", "0" and an empty one run through Size, Data,
// DataEnd, Size and Trailer to Complete. The step and m_line outlast the call, so a read may end
// anywhere.
void HttpReplyParser::takeChunked(QByteArrayView &bytes, QList<QByteArrayView> &body)
{
    switch (m_chunkStep) {
    case ChunkStep::Size: {
        if (!takeLine(bytes, m_chunkLineBytes, kMaxChunkLineBytes, Problem::MalformedBody))
            return;
        const QByteArray line = std::exchange(m_line, QByteArray());
        m_chunkLineBytes = 0;
        // "1a;x=y" is read as 1a, 26 bytes; what follows the semicolon is ignored.
        const qsizetype extensions = line.indexOf(';');
        const std::optional<qint64> size = hexLength(
            trimmed(QByteArrayView(line).first(extensions < 0 ? line.size() : extensions)));
        if (!size) {
            fail(Problem::MalformedBody);
            return;
        }
        m_remaining = *size;
        m_chunkStep = *size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        return;
    }
    case ChunkStep::Data: {
        const qsizetype taken = qsizetype(std::min<qint64>(m_remaining, bytes.size()));
        body.append(bytes.first(taken));
        bytes = bytes.sliced(taken);
        m_remaining -= taken;
        if (m_remaining == 0)
            m_chunkStep = ChunkStep::DataEnd;
        return;
    }
    case ChunkStep::DataEnd: {
        if (!takeLine(bytes, m_chunkLineBytes, kMaxChunkLineBytes, Problem::MalformedBody))
            return;
        m_chunkLineBytes = 0;
        // Only the line end may follow the data. A chunk of size 3 that brings "abcd" leaves "d"
        // here and fails.
        if (!std::exchange(m_line, QByteArray()).isEmpty()) {
            fail(Problem::MalformedBody);
            return;
        }
        m_chunkStep = ChunkStep::Size;
        return;
    }
    case ChunkStep::Trailer: {
        // m_trailerBytes runs on over all trailer lines, so the limit is for the whole trailer,
        // apart from the head's own count.
        if (!takeLine(bytes, m_trailerBytes, kMaxReplyHeadBytes, Problem::HeadTooLarge))
            return;
        // Trailer fields are read past, not kept.
        if (std::exchange(m_line, QByteArray()).isEmpty())
            m_state = State::Complete;
        else if (++m_trailerFields > kMaxReplyHeaderFields)
            fail(Problem::TooManyFields);
        return;
    }
    }
}

void HttpReplyParser::fail(Problem problem)
{
    // feed stops on this state and finish leaves it as it is, so the first problem is the one
    // reported.
    m_state = State::Failed;
    m_problem = problem;
    m_line.clear();
}

} // namespace corvalen::app
