/*
 * Turns the raw bytes of an HTTP reply into the JSON map that callers work with. readReplyBody
 * decodes the bytes to text and parses the text, and reports failures as a message in the returned
 * struct. envelopeResult then joins that body with the response and gives either a map with "data"
 * or one with "error" and "rawResponse". The functions share no state; each works on its arguments
 * alone.
 */
#include "app/service/apienvelope.h"

#include <QStringDecoder>

#include "toolkit/json/boundedjson.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// The whole text is one object on one line: the service's "^{.*}$" with "." not
// matching line breaks and the anchors at the ends of the text only.
bool looksLikeOneObject(const QString &text)
{
    // The size test comes first because front() and back() must not be called on an empty string.
    if (text.size() < 2 || text.front() != QLatin1Char('{') || text.back() != QLatin1Char('}'))
        return false;
    // An object printed over several lines fails here, and parseReplyText then hands it on as
    // plain text under "data".
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029)
            return false;
    }
    return true;
}

} // namespace

Json HttpResponse::toJson() const
{
    Json headerMap = Json::object();
    // Lower-cased names let a reader look up "content-type" however the server wrote it. Names
    // that meet after lower-casing share one key, and the last value stays.
    for (const auto &[name, value] : headers)
        headerMap[name.toLower().toStdString()] = value.toStdString();
    return Json{{"status", status},
                {"reason", reasonPhrase.toStdString()},
                {"url", url.toEncoded().toStdString()},
                {"headers", std::move(headerMap)}};
}

std::optional<QString> decodeReplyBody(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray charset;
    QByteArray mediaType;
    const QList<QByteArray> parts = contentType.split(';');
    if (!parts.isEmpty())
        mediaType = parts.first().trimmed().toLower();
    // Part 0 is the media type, so parameters start at 1. For example, Application/JSON;
    // Charset="UTF-8" gives "application/json" and, with the quotes taken off, "utf-8". If charset
    // is given twice, the last one counts.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        if (part.toLower().startsWith("charset=")) {
            charset = part.mid(8).trimmed().toLower();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    // This matters only without a charset: JSON that names another charset, such as iso-8859-1, is
    // still read as Latin-1.
    const bool json = mediaType == "application/json" || mediaType.endsWith("+json");
    if (charset == "utf-8" || charset == "utf8" || (charset.isEmpty() && json)) {
        // Stateless makes a sequence cut off at the end of the body an error instead of keeping it
        // for a next call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs when the result is stored as a QString. With "auto" it would not
        // have run yet, and hasError() below would see nothing.
        QString text = decoder.decode(body);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    if (charset == "us-ascii" || charset == "ascii") {
        for (char c : body)
            if (static_cast<unsigned char>(c) > 0x7f)
                return std::nullopt;
        return QString::fromLatin1(body);
    }
    // Latin-1 gives every byte a character, so this branch cannot fail.
    return QString::fromLatin1(body);
}

std::variant<std::optional<Json>, QString> parseReplyText(const QString &text)
{
    if (text.isEmpty())
        return std::optional<Json>();
    // An array such as [1,2] also ends up here, and stays unparsed text under "data".
    if (!looksLikeOneObject(text))
        return std::optional<Json>(Json{{"data", text.toStdString()}});
    // The view passed to the parser points into this array, which must therefore live until
    // parsing is done.
    const QByteArray utf8 = text.toUtf8();
    auto parsed =
        toolkit::parseBoundedJson(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!parsed) {
        switch (parsed.refusal) {
        case toolkit::JsonRefusal::Malformed:
            return QStringLiteral("FormatException: Unexpected character in the reply");
        case toolkit::JsonRefusal::TooDeep:
            return QStringLiteral("FormatException: The reply nests deeper than %1 levels")
                .arg(toolkit::kMaxJsonDepth);
        default:
            return QStringLiteral("FormatException: The reply is refused: ") +
                   QString::fromStdString(toolkit::describeJsonRefusal(parsed.refusal));
        }
    }
    if (!parsed.value->is_object())
        return QStringLiteral("FormatException: The reply is not a JSON object");
    return std::optional<Json>(std::move(*parsed.value));
}

// At most one of the two members is set; when neither is, the reply was empty.
ReplyBody readReplyBody(const QByteArray &body, const QByteArray &contentType)
{
    const std::optional<QString> text = decodeReplyBody(body, contentType);
    if (!text)
        return ReplyBody{.problem =
                             QStringLiteral("FormatException: Unexpected byte in the reply body")};
    auto parsed = parseReplyText(*text);
    // The failure text is looked for first, since std::get below throws if the variant holds the
    // text.
    if (QString *problem = std::get_if<QString>(&parsed))
        return ReplyBody{.problem = std::move(*problem)};
    return ReplyBody{.body = std::get<std::optional<Json>>(std::move(parsed))};
}

Json envelopeResult(const HttpResponse *response, std::optional<Json> body,
                    const std::function<QString(int status, const QString &phrase)> &statusMessage)
{
    // Only the presence of "error" counts, so a 200 reply with "error": null is still an error.
    const bool hasError = body && body->is_object() && body->contains("error");
    if (!hasError && ((response && response->status < 400) || (!response && body))) {
        if (!body)
            return Json{{"data", Json::object()}};
        // Other members beside "data" stay. A body {"items": [1]} has none and becomes {"data":
        // {"items": [1]}}.
        if (body->is_object() && body->contains("data"))
            return std::move(*body);
        return Json{{"data", std::move(*body)}};
    }

    Json out;
    if (hasError) {
        out = std::move(*body);
    } else {
        // Without a response there is no status to report, so the error gets 500.
        const int status = response && response->status > 0 ? response->status : 500;
        const QString phrase = response ? QString::fromUtf8(response->reasonPhrase) : QString();
        Json error = Json::object();
        error["code"] = status;
        error["reason"] = phrase.isEmpty() ? std::string("Unknown error") : phrase.toStdString();
        error["message"] =
            statusMessage ? statusMessage(status, phrase).toStdString() : std::string();
        // The body's own members win over the built ones: a 404 with {"message": "Gone", "id": 7}
        // keeps code 404, takes "Gone" as its message and gains "id".
        if (body && body->is_object()) {
            // A body's members are distinct: only the three built ones can be met again, and
            // the others go on the end without the search that operator[] makes each time.
            for (auto it = body->begin(); it != body->end(); ++it) {
                const std::string &name = it.key();
                if (name == "code" || name == "reason" || name == "message")
                    error[name] = std::move(it.value());
                else
                    toolkit::appendMember(error, name, std::move(it.value()));
            }
        }
        out = Json{{"error", std::move(error)}};
    }
    // Set for both kinds of error; it is null without a response and replaces a "rawResponse" that
    // the body brought along.
    out["rawResponse"] = response ? response->toJson() : Json();
    return out;
}

} // namespace corvalen::app
