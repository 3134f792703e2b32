// The reply reader on its own: framing by length, chunks or the end of the connection,
// interim heads, and every malformed or oversized head refused, whatever the pieces the
// bytes arrive in.
#include <gtest/gtest.h>

#include "app/service/httpreplyparser.h"

using namespace corvalen::app;

namespace httpreplyparser_test {

using State = HttpReplyParser::State;
using Problem = HttpReplyParser::Problem;

// What the parser reported after the last byte. Status and head keep their defaults unless the
// parser ended in Body or Complete, which is why refused rows list status 0.
struct Parsed {
    State state = State::Head;
    Problem problem = Problem::None;
    int status = 0;
    QByteArray body;
    HttpReplyHead head;
};

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0), then, when `closed`, the
// end of the connection.
Parsed parse(const QByteArray &bytes, qsizetype piece, bool closed, bool bodyless = false)
{
    // True stands for a reply to a HEAD request, whose Content-Length announces a body that does
    // not follow.
    HttpReplyParser parser(bodyless);
    Parsed out;
    // Piece 0 becomes the full size. The lower bound of 1 keeps the step positive for empty input,
    // where the loop does not run at all.
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(1, bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        // A copy of its own, gone after the call: the views must be taken at once.
        const QByteArray chunk = bytes.mid(at, step);
        QList<QByteArrayView> body;
        parser.feed(chunk, body);
        // The views may point into chunk, so they are copied into out.body before it goes out of
        // scope.
        for (const QByteArrayView view : std::as_const(body))
            out.body += view;
    }
    // Without this call the parser cannot tell a pause from the end, so the same cut-off body
    // stays in Body when open and fails as Truncated when closed.
    if (closed)
        parser.finish();
    out.state = parser.state();
    out.problem = parser.problem();
    if (parser.state() == State::Body || parser.state() == State::Complete) {
        out.head = parser.head();
        out.status = out.head.status;
    }
    return out;
}

// One reply and its expected outcome. Status and body are compared just for rows that expect
// Complete; elsewhere they are placeholders.
struct Row {
    const char *name;
    QByteArray bytes;
    bool closed; // the connection ends after the bytes
    State state;
    Problem problem;
    int status;
    QByteArray body;
    bool bodyless = false;
};
// Makes GoogleTest print the row's name in a failure instead of its raw bytes.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class ReplyParser : public ::testing::TestWithParam<Row> {};

TEST_P(ReplyParser, ReadsTheSameInAnyPieces)
{
    const Row row = GetParam();
    // Whole, byte by byte, and in sevens: single bytes split every line end and chunk size across
    // calls, and sevens put the cuts at other places.
    for (const qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(7)}) {
        const Parsed parsed = parse(row.bytes, piece, row.closed, row.bodyless);
        EXPECT_EQ(parsed.state, row.state) << "pieces of " << piece;
        EXPECT_EQ(parsed.problem, row.problem) << "pieces of " << piece;
        if (row.state == State::Complete) {
            EXPECT_EQ(parsed.status, row.status) << "pieces of " << piece;
            EXPECT_EQ(parsed.body, row.body) << "pieces of " << piece;
        }
    }
}

// The status line alone, without the blank line, so each row adds its fields and ends the head
// itself.
const QByteArray kOk = "HTTP/1.1 200 OK\r\n";

// In Chunked, size 5 gives "hello", size 6 gives " world" with its extension ignored, and size 0
// ends the data; the trailer field X-T is read but stays out of the 11-byte body. In
// ChunkedUpperCaseSizeAndLengthIgnored, A is hexadecimal for 10, and the Content-Length of 3 must
// not cut the body to "012". UntilTheClose has neither framing, so its body is complete only
// because the row closes the connection. The 2000 zeros of EndlessChunkSizeLine have no line end
// and must be refused without waiting for one.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyParser,
    ::testing::Values(
        Row{"ByLength", kOk + "Content-Length: 5\r\n\r\nhello", false, State::Complete,
            Problem::None, 200, "hello"},
        Row{"ByLengthBytesAfterTheEndIgnored", kOk + "Content-Length: 2\r\n\r\nokjunk", false,
            State::Complete, Problem::None, 200, "ok"},
        Row{"RepeatedEqualLengths", kOk + "Content-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok",
            false, State::Complete, Problem::None, 200, "ok"},
        Row{"Chunked",
            kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;name=value\r\n "
                  "world\r\n0\r\nX-T: 1\r\n\r\n",
            false, State::Complete, Problem::None, 200, "hello world"},
        Row{"ChunkedUpperCaseSizeAndLengthIgnored",
            kOk + "Content-Length: 3\r\nTransfer-Encoding: gzip, "
                  "Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
            false, State::Complete, Problem::None, 200, "0123456789"},
        Row{"UntilTheClose", kOk + "\r\nall of it", true, State::Complete, Problem::None, 200,
            "all of it"},
        Row{"OtherCodingRunsToTheClose", kOk + "Transfer-Encoding: gzip\r\n\r\nzz", true,
            State::Complete, Problem::None, 200, "zz"},
        Row{"BareLineFeeds", "HTTP/1.0 404 Not Found\nContent-Length: 1\n\nx", false,
            State::Complete, Problem::None, 404, "x"},
        Row{"EmptyLinesBeforeTheStatus", "\r\n\r\n" + kOk + "Content-Length: 0\r\n\r\n", false,
            State::Complete, Problem::None, 200, ""},
        Row{"StatusWithoutReason", "HTTP/1.1 204\r\n\r\n", false, State::Complete, Problem::None,
            204, ""},
        Row{"InterimHeadsSkipped",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n" + kOk +
                "Content-Length: 2\r\n\r\nok",
            false, State::Complete, Problem::None, 200, "ok"},
        Row{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", false,
            State::Complete, Problem::None, 204, ""},
        Row{"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\n\r\n", false, State::Complete,
            Problem::None, 304, ""},
        Row{"AHeadRequestHasNoBody", kOk + "Content-Length: 10\r\n\r\n", false, State::Complete,
            Problem::None, 200, "", true},
        Row{"FoldedField", kOk + "X-A: one\r\n  two\r\nContent-Length: 0\r\n\r\n", false,
            State::Complete, Problem::None, 200, ""},
        Row{"BodyStillComing", kOk + "Content-Length: 5\r\n\r\nhel", false, State::Body,
            Problem::None, 200, ""},
        // Refused.
        Row{"NotHttp", "FTP/1.0 200 OK\r\n\r\n", false, State::Failed, Problem::MalformedHead, 0,
            ""},
        Row{"HttpTwoStatusLine", "HTTP/2 200\r\n\r\n", false, State::Failed, Problem::MalformedHead,
            0, ""},
        Row{"StatusNotThreeDigits", "HTTP/1.1 20 OK\r\n\r\n", false, State::Failed,
            Problem::MalformedHead, 0, ""},
        Row{"SwitchingProtocols", "HTTP/1.1 101 Switching\r\n\r\n", false, State::Failed,
            Problem::MalformedHead, 0, ""},
        Row{"ConflictingLengths", kOk + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
            false, State::Failed, Problem::MalformedHead, 0, ""},
        Row{"NegativeLength", kOk + "Content-Length: -1\r\n\r\n", false, State::Failed,
            Problem::MalformedHead, 0, ""},
        Row{"HugeLength", kOk + "Content-Length: 99999999999999999999\r\n\r\n", false,
            State::Failed, Problem::MalformedHead, 0, ""},
        Row{"LineWithoutColon", kOk + "no colon here\r\n\r\n", false, State::Failed,
            Problem::MalformedHead, 0, ""},
        Row{"BlankBeforeTheColon", kOk + "Content-Length : 0\r\n\r\n", false, State::Failed,
            Problem::MalformedHead, 0, ""},
        Row{"FoldWithoutAField", kOk + " folded\r\n\r\n", false, State::Failed,
            Problem::MalformedHead, 0, ""},
        Row{"BadChunkSize", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::Failed,
            Problem::MalformedBody, 0, ""},
        Row{"ChunkWithoutItsLineEnd",
            kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nokXX\r\n0\r\n\r\n", false, State::Failed,
            Problem::MalformedBody, 0, ""},
        Row{"EndlessChunkSizeLine",
            kOk + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray(2000, '0'), false,
            State::Failed, Problem::MalformedBody, 0, ""},
        Row{"CutShortInTheBody", kOk + "Content-Length: 5\r\n\r\nhel", true, State::Failed,
            Problem::Truncated, 0, ""},
        Row{"CutShortInTheChunks", kOk + "Transfer-Encoding: chunked\r\n\r\n5\r\nhe", true,
            State::Failed, Problem::Truncated, 0, ""},
        Row{"CutShortInTheHead", kOk + "Content-Le", true, State::Failed, Problem::Truncated, 0,
            ""},
        Row{"NothingAtAll", "", true, State::Failed, Problem::Truncated, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A head of exactly the limit, and of one field or one byte more.
QByteArray headOf(int fields, qsizetype totalBytes)
{
    QByteArray head = kOk;
    // One field fewer than asked, because X-Last below is the last one and takes up the remaining
    // size.
    for (int i = 0; i < fields - 1; ++i)
        head += "X-" + QByteArray::number(i) + ": a\r\n";
    const QByteArray last = "X-Last: ";
    // The 4 is the closing "\r\n\r\n". For one field and 100 bytes: 100 - 17 for kOk - 8 for
    // "X-Last: " - 4 leaves 71 bytes of padding. The total must have room for the short fields, or
    // the head comes out longer than asked.
    const qsizetype padding = totalBytes - head.size() - last.size() - 4;
    return head + last + QByteArray(padding, 'p') + "\r\n\r\n";
}

TEST(ReplyParserBounds, TheHeadMayTakeItsLimitAndNotOneByteMore)
{
    const QByteArray atTheLimit = headOf(kMaxReplyHeaderFields, kMaxReplyHeadBytes);
    // Guards the helper: if headOf() missed the size, the checks below would not test the
    // boundary.
    ASSERT_EQ(atTheLimit.size(), kMaxReplyHeadBytes);
    // The head has no Content-Length, so the reply needs the closed connection to become Complete
    // with an empty body.
    const Parsed whole = parse(atTheLimit, 1000, true);
    EXPECT_EQ(whole.state, State::Complete);
    EXPECT_EQ(whole.head.headers.size(), kMaxReplyHeaderFields);

    // One byte more with the same number of fields, so the size alone decides.
    EXPECT_EQ(parse(headOf(kMaxReplyHeaderFields, kMaxReplyHeadBytes + 1), 1000, true).problem,
              Problem::HeadTooLarge);
    EXPECT_EQ(parse(headOf(kMaxReplyHeaderFields + 1, 4000), 1000, true).problem,
              Problem::TooManyFields);
}

TEST(ReplyParserBounds, InterimHeadsCountAgainstTheSameLimit)
{
    QByteArray heads;
    // Each interim head is 25 bytes, far too small to be refused alone. Together they reach the
    // limit, so the final head no longer fits; a count restarted at each head would let a server
    // send them endlessly.
    while (heads.size() < kMaxReplyHeadBytes)
        heads += "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(parse(heads + kOk + "Content-Length: 0\r\n\r\n", 0, false).problem,
              Problem::HeadTooLarge);
}

TEST(ReplyParserBounds, ATrailerIsBoundedToo)
{
    QByteArray trailer;
    // The <= makes one field more than the limit. The head itself has one field, so the excess
    // comes from the trailer.
    for (int i = 0; i <= kMaxReplyHeaderFields; ++i)
        trailer += "X-" + QByteArray::number(i) + ": t\r\n";
    const QByteArray reply = kOk + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + trailer + "\r\n";
    EXPECT_EQ(parse(reply, 0, false).problem, Problem::TooManyFields);
    // A single trailer field without a line end. Its value alone is as long as the limit and "X: "
    // takes it over, so the parser must refuse it while the line is still open.
    const QByteArray long_ =
        kOk + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: " + QByteArray(kMaxReplyHeadBytes, 't');
    EXPECT_EQ(parse(long_, 0, false).problem, Problem::HeadTooLarge);
}

TEST(ReplyParserHead, KeepsFieldsAsSentAndFindsThemWithoutCase)
{
    const Parsed parsed =
        parse(kOk + "Content-Type: text/plain\r\nX-A: one\r\n  two\r\nX-a: three\r\n"
                    "Content-Length: 0\r\n\r\n",
              0, false);
    // The head is copied in Body or Complete only, so the checks below need this to hold first.
    ASSERT_EQ(parsed.state, State::Complete);
    EXPECT_EQ(parsed.head.reasonPhrase, QByteArray("OK"));
    // Four and not five: the indented line continues X-A, while X-a stays a field of its own
    // despite the equal name.
    ASSERT_EQ(parsed.head.headers.size(), 4);
    // The line end and the two blanks of the fold become one space.
    EXPECT_EQ(parsed.head.headers[1], std::make_pair(QByteArray("X-A"), QByteArray("one two")));
    // Both X-A and X-a match here; the first one sent wins, so "three" is not returned.
    EXPECT_EQ(parsed.head.header("x-a"), QByteArray("one two"));
    EXPECT_EQ(parsed.head.header("CONTENT-TYPE"), QByteArray("text/plain"));
    EXPECT_EQ(parsed.head.contentLength, 0);
}

} // namespace httpreplyparser_test
