#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// The reading of a reply, apart from any client state: body decoding and parsing, and the
// result or error map the envelope check gives. Pure functions.

struct HttpResponse {
    int status = 0;
    QByteArray reasonPhrase{};
    QByteArray body{};
    QByteArray contentType{};
    QList<std::pair<QByteArray, QByteArray>> headers{};
    QUrl url{};

    // {"status", "reason", "url", "headers"}: the "rawResponse" member of an error map.
    nlohmann::ordered_json toJson() const;
};

// Decodes a reply body by the content type's charset: UTF-8, ASCII or Latin-1 (missing or
// unknown charsets: Latin-1, except JSON, which is UTF-8). nullopt for malformed input.
std::optional<QString> decodeReplyBody(const QByteArray &body, const QByteArray &contentType);

// The body of a decoded reply text: none for an empty text, the object for a text that is
// one object on one line (the service's "^{.*}$": the anchors at the ends of the whole
// text, "." not matching line breaks), else {"data": text}. A text that looks like an
// object but does not parse gives the failure's text instead.
std::variant<std::optional<nlohmann::ordered_json>, QString> parseReplyText(const QString &text);

// Replies longer than this are read on a worker thread: a shorter one reads within a few
// milliseconds, however hostile.
inline constexpr qsizetype kReadInBackgroundBytes = 64 * 1024;

// decodeReplyBody, then parseReplyText: the body (none for an empty text), or the
// FormatException text of a body that could not be read. Thread-safe: large replies are
// read on a worker thread, off the event loop.
struct ReplyBody {
    std::optional<nlohmann::ordered_json> body{};
    std::optional<QString> problem{};
};
ReplyBody readReplyBody(const QByteArray &body, const QByteArray &contentType);

// The result of a reply once the host and stamp checks are done: the body as it is when it
// has "data", else {"data": body} (an empty object for none), when it has no "error" and
// either the status is below 400 or there is no response (custom protocol) and a body;
// otherwise the error map with "rawResponse". `statusMessage` gives the translated
// message for a status and its phrase; it is called only for an error without a body
// "error".
nlohmann::ordered_json
envelopeResult(const HttpResponse *response, std::optional<nlohmann::ordered_json> body,
               const std::function<QString(int status, const QString &phrase)> &statusMessage);

} // namespace corvalen::app
