// Signature checking: route groups call rejectUnsigned() first.
#include "tools/demo-service/signature.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace corvalen::demo {

namespace {

using Json = nlohmann::ordered_json;

// Verifies that a request carries a matching signature and reads parameters out of it.
// signatureProblem() picks the rule by HTTP method: GET goes to queryProblem(), other methods to
// bodyProblem(), and both give nullopt or a sentence saying what failed, which rejectUnsigned()
// wraps in a 403 reply. Both rules draw on signingValues(), loaded once per process.
// requestParameter() checks no signature, so a route has to call rejectUnsigned() before acting on
// what it returns.
struct SigningValues {
    QByteArray salt = "6f1c2a9e4b7d03f58e2c91a6d4b8f07e3a5c9d21";
    std::vector<std::pair<char, char>> substitutions = {
        {'a', '4'}, {'e', '3'}, {'i', '1'}, {'o', '0'}, {'s', '5'}, {'t', '7'},
        {'=', '~'}, {'&', '!'}, {'/', '|'}, {'?', '^'}, {'_', '-'},
    };
};

// The static local runs its loader on the first call and keeps the result, so later changes to the
// environment or the settings file have no effect until a restart. An early return hands back what
// was read so far on top of the built-in values.
const SigningValues &signingValues()
{
    static const SigningValues values = []() {
        SigningValues v;
        QFile file(qEnvironmentVariable("CORVALEN_SETTINGS"));
        if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
            return v;
        // With exceptions turned off, malformed text gives a discarded value, which is_object()
        // then turns down.
        const Json settings = Json::parse(file.readAll().toStdString(), nullptr, false);
        if (!settings.is_object())
            return v;
        if (settings.contains("signing_salt") && settings["signing_salt"].is_string())
            v.salt = QByteArray::fromStdString(settings["signing_salt"].get<std::string>());
        const auto table = settings.find("query_substitutions");
        // The table is replaced whole or not at all: it needs 11 pairs, as many as the built-in
        // one. A single bad pair returns with the built-in substitutions, though a salt read above
        // stays. Sizes count bytes, so a non-ASCII character, two or more bytes in UTF-8, is
        // refused.
        if (table != settings.end() && table->is_array() && table->size() == 11) {
            std::vector<std::pair<char, char>> pairs;
            for (const auto &pair : *table) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                    !pair[1].is_string() || pair[0].get<std::string>().size() != 1 ||
                    pair[1].get<std::string>().size() != 1)
                    return v;
                pairs.emplace_back(pair[0].get<std::string>()[0], pair[1].get<std::string>()[0]);
            }
            v.substitutions = std::move(pairs);
        }
        return v;
    }();
    return values;
}

QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// QString compares UTF-16 code units while std::string compares bytes, and the two orders part
// beyond U+FFFF: U+1F600 starts with the unit D83D and sorts before U+FF5E here, but after it in
// UTF-8.
bool utf16Less(const std::string &a, const std::string &b)
{
    return QString::fromStdString(a) < QString::fromStdString(b);
}

std::optional<QString> bodyProblem(const QByteArray &bodyBytes)
{
    const Json body = Json::parse(bodyBytes.toStdString(), nullptr, false);
    if (!body.is_object())
        return QStringLiteral("the body is not a JSON object");
    const auto sign = body.find("sign");
    if (sign == body.end() || !sign->is_string())
        return QStringLiteral("the body carries no sign");
    if (!body.contains("timestamp"))
        return QStringLiteral("the body carries no timestamp");
    std::vector<std::string> keys;
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "sign")
            keys.push_back(it.key());
    std::sort(keys.begin(), keys.end(), utf16Less);
    // ordered_json writes members in insertion order, so filling it in key order sorts the output.
    // Nested objects keep the order in which they were sent.
    Json sorted = Json::object();
    for (const auto &key : keys)
        sorted[key] = body.at(key);
    QByteArray text =
        QByteArray::fromStdString(sorted.dump(-1, ' ', false, Json::error_handler_t::replace));
    // For a body {"timestamp":5,"sign":"x","a":2} the hashed text is {"a":2,"timestamp":5}
    // followed directly by the salt.
    text += signingValues().salt;
    if (md5(text) != QString::fromStdString(sign->get<std::string>()))
        return QStringLiteral("the sign does not match the body");
    return std::nullopt;
}

std::optional<QString> queryProblem(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    // What follows the last "&sign=" is taken as the signature, so sign must be the final
    // parameter and cannot be the first one.
    const qsizetype at = target.lastIndexOf("&sign=");
    if (at < 0 || !target.left(at).contains("timestamp="))
        return QStringLiteral("the query carries no timestamp and sign");
    QByteArray signedText = target.left(at);
    // Pairs run in table order, each over the result of the one before: with a to e and then e to
    // 3, an "a" ends as "3". The built-in table turns "/a?timestamp=1" into "|4^71m3574mp~1".
    for (const auto &[from, to] : signingValues().substitutions)
        signedText.replace(from, to);
    // 6 is the length of "&sign="; the digest is lowercase hex, so an uppercase sign does not
    // match.
    if (md5(signedText) != QString::fromLatin1(target.mid(at + 6)))
        return QStringLiteral("the sign does not match the query");
    return std::nullopt;
}

} // namespace

std::optional<QString> signatureProblem(const QHttpServerRequest &request)
{
    if (request.method() == QHttpServerRequest::Method::Get)
        return queryProblem(request.url());
    return bodyProblem(request.body());
}

std::optional<QHttpServerResponse> rejectUnsigned(const QHttpServerRequest &request)
{
    const auto problem = signatureProblem(request);
    if (!problem)
        return std::nullopt;
    return QHttpServerResponse(
        QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 403},
                                                          {QStringLiteral("reason"), *problem},
                                                          {QStringLiteral("message"),
                                                           QStringLiteral("Invalid signature")}}}},
        QHttpServerResponse::StatusCode::Forbidden);
}

} // namespace corvalen::demo

namespace corvalen::demo {

// The body wins over the query. A member that is not a string comes back as its JSON text, 5 as
// "5" and null as "null"; a name found in neither place gives an empty string, so callers can't
// tell missing from empty.
QString requestParameter(const QHttpServerRequest &request, const char *name)
{
    const nlohmann::ordered_json body =
        nlohmann::ordered_json::parse(request.body().toStdString(), nullptr, false);
    if (body.is_object() && body.contains(name)) {
        const auto &value = body[name];
        return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
    }
    return QUrlQuery(request.url()).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

} // namespace corvalen::demo
