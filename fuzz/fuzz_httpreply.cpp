// Feeds arbitrary bytes, as a received HTTP reply, to the reply reader, whole and split at
// a point the input chooses: both give the same outcome, the head never passes its
// bounds, and the body is never longer than the bytes given.
#include <cstdint>
#include <cstdlib>

#include "app/service/httpreplyparser.h"

using namespace corvalen::app;

namespace {

struct Outcome {
    HttpReplyParser::State state;
    HttpReplyParser::Problem problem;
    QByteArray body;
    int fields = 0;
};

Outcome read(const QByteArray &bytes, qsizetype split, bool bodyless)
{
    HttpReplyParser parser(bodyless);
    Outcome out{};
    for (const QByteArray &piece : {bytes.left(split), bytes.mid(split)}) {
        QList<QByteArrayView> body;
        parser.feed(piece, body);
        for (const QByteArrayView view : std::as_const(body))
            out.body += view;
    }
    parser.finish();
    out.state = parser.state();
    out.problem = parser.problem();
    if (out.state == HttpReplyParser::State::Complete)
        out.fields = int(parser.head().headers.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool bodyless = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype split = bytes.isEmpty() ? 0 : qsizetype(data[0]) % (bytes.size() + 1);
    const Outcome whole = read(bytes, bytes.size(), bodyless);
    const Outcome pieces = read(bytes, split, bodyless);
    if (whole.state != pieces.state || whole.problem != pieces.problem ||
        whole.body != pieces.body || whole.fields != pieces.fields)
        std::abort();
    if (whole.body.size() > bytes.size() || whole.fields > kMaxReplyHeaderFields)
        std::abort();
    if ((whole.state == HttpReplyParser::State::Failed) !=
        (whole.problem != HttpReplyParser::Problem::None))
        std::abort();
    return 0;
}
