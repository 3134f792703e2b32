// Feeds arbitrary reply bodies (with a status and a content type taken from the first two
// bytes) through the body decoding, the reply parsing and the envelope: the result is
// always a map with "data" or with "error", and a body that is one object with "data" and
// no "error" comes back as it was.
#include <cstdint>
#include <cstdlib>

#include "app/service/apienvelope.h"

using namespace corvalen::app;
using Json = nlohmann::ordered_json;

namespace {
const QByteArray kContentTypes[] = {
    "application/json",
    "application/json; charset=utf-8",
    "text/plain; charset=us-ascii",
    "text/html; charset=iso-8859-1",
    "",
    "application/json; charset=\"UTF-8\"",
};
const int kStatuses[] = {200, 201, 204, 301, 400, 404, 500, 503};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    HttpResponse response{
        .status = kStatuses[data[0] % std::size(kStatuses)],
        .reasonPhrase = "Phrase",
        .body = QByteArray(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2)),
        .contentType = kContentTypes[data[1] % std::size(kContentTypes)],
    };
    const bool custom = data[1] & 0x80;
    const std::optional<QString> text = decodeReplyBody(response.body, response.contentType);
    if (!text)
        return 0;
    auto parsed = parseReplyText(*text);
    if (std::holds_alternative<QString>(parsed))
        return 0;
    std::optional<Json> body = std::get<std::optional<Json>>(std::move(parsed));
    if (body && !body->is_object())
        std::abort();
    const std::optional<Json> original = body;
    const Json result = envelopeResult(custom ? nullptr : &response, std::move(body),
                                       [](int, const QString &phrase) { return phrase; });
    if (!result.is_object() || (!result.contains("data") && !result.contains("error")))
        std::abort();
    if (original && original->contains("data") && !original->contains("error") &&
        (custom || response.status < 400) && result != *original)
        std::abort();
    return 0;
}
