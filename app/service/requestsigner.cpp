/*
 * Signs requests with an MD5 digest over text that includes the time stamp, in two forms. The map
 * form stamps the JSON body, writes it compactly with its top-level members sorted and digests
 * that with the salt appended. The query form digests the path text after character substitutions
 * and returns a suffix to append. Salt and substitutions come from settings read at first use and
 * kept until reloadSigningSettings.
 */
#include "app/service/requestsigner.h"

#include <algorithm>
#include <chrono>

#include <QCryptographicHash>

#include "platform/settings/settings.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

// Built-in values; the service holds the same ones. Deployments override them in settings.
constexpr char kDefaultSigningSalt[] = "6f1c2a9e4b7d03f58e2c91a6d4b8f07e3a5c9d21";
constexpr std::pair<char, char> kDefaultSubstitutions[] = {
    {'a', '4'}, {'e', '3'}, {'i', '1'}, {'o', '0'}, {'s', '5'}, {'t', '7'},
    {'=', '~'}, {'&', '!'}, {'/', '|'}, {'?', '^'}, {'_', '-'},
};

struct SigningSettings {
    QString salt;
    std::vector<std::pair<QChar, QChar>> substitutions;
};

SigningSettings readSettings()
{
    SigningSettings out;
    out.salt = platform::Settings::instance().string("signing_salt",
                                                     QString::fromLatin1(kDefaultSigningSalt));
    const auto table = platform::Settings::instance().value("query_substitutions");
    // The setting must have exactly as many pairs as the built-in table; a shorter or longer list
    // is refused before its pairs are looked at.
    bool ok = table && table->is_array() && table->size() == std::size(kDefaultSubstitutions);
    if (ok) {
        for (const auto &pair : *table) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                !pair[1].is_string()) {
                ok = false;
                break;
            }
            const QString from = QString::fromStdString(pair[0].get<std::string>());
            const QString to = QString::fromStdString(pair[1].get<std::string>());
            if (from.size() != 1 || to.size() != 1 || from.at(0).unicode() > 0x7f ||
                to.at(0).unicode() > 0x7f) {
                ok = false;
                break;
            }
            out.substitutions.emplace_back(from.at(0), to.at(0));
        }
    }
    if (!ok) {
        // Pairs taken before a bad one was met are dropped too, so the two tables are never mixed.
        out.substitutions.clear();
        for (const auto &[from, to] : kDefaultSubstitutions)
            out.substitutions.emplace_back(QLatin1Char(from), QLatin1Char(to));
    }
    return out;
}

SigningSettings &settings()
{
    // Reloading assigns into this same object, so a reference from querySubstitutions stays bound
    // while its elements are replaced; do not reload while iterating over it.
    static SigningSettings s = readSettings();
    return s;
}

} // namespace

QString signingSalt()
{
    return settings().salt;
}

const std::vector<std::pair<QChar, QChar>> &querySubstitutions()
{
    return settings().substitutions;
}

void reloadSigningSettings()
{
    settings() = readSettings();
}

QString md5Hex(const QByteArray &utf8)
{
    // Qt's own digest: OpenSSL's would load and configure its providers (its configuration
    // file, every algorithm's table) in the start-up, where the device id is hashed.
    return QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Md5).toHex());
}

QString md5Hex(const QString &text)
{
    // Only a null text gives an empty result; an empty text that is not null is digested like any
    // other.
    if (text.isNull())
        return {};
    return md5Hex(text.toUtf8());
}

qint64 signingTimestamp()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

bool compareEntryKeys(const std::string &a, const std::string &b)
{
    // UTF-8 byte order equals code point order, which differs from UTF-16 order only
    // above the surrogate range; compare as UTF-16 when a key leaves ASCII.
    const bool ascii = std::all_of(a.begin(), a.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
                       std::all_of(b.begin(), b.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return a < b;
    // U+1F600 begins with the surrogate 0xD83D and so sorts before U+FF01 here, although its UTF-8
    // bytes (F0 against EF) would sort after.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseSensitive) < 0;
}

std::string signedBodyText(const Json &body)
{
    // Iterators are sorted rather than members, so values are copied once, into `sorted`. Nested
    // objects keep the order they had.
    std::vector<Json::const_iterator> entries;
    entries.reserve(body.size());
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        entries.push_back(it);
    std::stable_sort(entries.begin(), entries.end(), [](const auto &x, const auto &y) {
        return compareEntryKeys(x.key(), y.key());
    });
    Json sorted = Json::object();
    for (const auto &it : entries)
        sorted[it.key()] = it.value();
    // Compact, with non-ASCII characters left as UTF-8; invalid UTF-8 becomes U+FFFD, where the
    // default handler would throw.
    return sorted.dump(-1, ' ', false, Json::error_handler_t::replace);
}

QString signRequest(Json &body, qint64 timestamp, const QString &salt)
{
    if (!body.is_object())
        return {};
    // Set before the text is made, so the digest covers it and the caller's body carries the same
    // value.
    body["timestamp"] = timestamp;
    QByteArray text = QByteArray::fromStdString(signedBodyText(body));
    text += salt.toUtf8();
    return md5Hex(text);
}

QString signRequest(Json &body)
{
    return signRequest(body, signingTimestamp(), signingSalt());
}

QString substitutedQueryText(const QString &encodedPathText, qint64 timestamp)
{
    const QString separator =
        encodedPathText.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    QString text =
        encodedPathText + separator + QStringLiteral("timestamp=") + QString::number(timestamp);
    // The pairs run in order over the whole text, so a later one also sees what an earlier one
    // wrote. With the built-in table, "/a?b=1" at time stamp 5 becomes "|4^b~1!71m3574mp~5".
    for (const auto &[from, to] : querySubstitutions())
        text.replace(from, to);
    return text;
}

QString signRequest(const QString &encodedPathText, qint64 timestamp)
{
    const QString separator =
        encodedPathText.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
    const QString suffix = separator + QStringLiteral("timestamp=") + QString::number(timestamp);
    // The service digests the query form without the salt.
    const QString digest = md5Hex(substitutedQueryText(encodedPathText, timestamp));
    // The suffix is returned unsubstituted. Its separator is chosen by the same test as in
    // substitutedQueryText; the two must agree, or the digest would cover a different text.
    return suffix + QStringLiteral("&sign=") + digest;
}

QString signRequest(const QString &encodedPathText)
{
    return signRequest(encodedPathText, signingTimestamp());
}

} // namespace corvalen::app
