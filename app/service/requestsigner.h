#pragma once

#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// The salt shared with the service: the setting "signing_salt" (40 lower-case hexadecimal
// characters), else the built-in one.
QString signingSalt();
// The 11 ordered one-character substitutions applied to a GET text before digesting: the
// setting "query_substitutions" ([[from, to], ...]), else the built-in table. A malformed
// setting falls back to the built-in table as a whole.
const std::vector<std::pair<QChar, QChar>> &querySubstitutions();
// Tests: read the settings again.
void reloadSigningSettings();

// MD5 over the UTF-8 bytes, 32 lower-case hexadecimal characters; empty for a null text.
QString md5Hex(const QString &text);
QString md5Hex(const QByteArray &utf8);

// Milliseconds since the epoch, as sent in "timestamp".
qint64 signingTimestamp();

// Key order of the signed body: UTF-16 code units, ascending.
bool compareEntryKeys(const std::string &a, const std::string &b);

// Map form: sets "timestamp" in `body` (an existing one keeps its place) and returns the
// digest to send as "sign". A body that is not an object gives the empty text.
QString signRequest(nlohmann::ordered_json &body);
// Same with a given time stamp and salt (tests and benchmarks).
QString signRequest(nlohmann::ordered_json &body, qint64 timestamp, const QString &salt);
// The compact JSON text that is digested (sorted members, salt not included).
std::string signedBodyText(const nlohmann::ordered_json &body);

// Query form: the suffix to append to the encoded path text: separator, "timestamp=",
// the time stamp, "&sign=" and the digest of the substituted text.
QString signRequest(const QString &encodedPathText);
QString signRequest(const QString &encodedPathText, qint64 timestamp);
// The text that is digested for the query form: the substitutions applied to the encoded
// path text followed by the separator and "timestamp=<ts>" (no salt in this form).
QString substitutedQueryText(const QString &encodedPathText, qint64 timestamp);

} // namespace corvalen::app
