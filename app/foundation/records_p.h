#pragma once

#include <optional>

#include <QDateTime>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

// The reading rules the record readers share: members go through their text form, and a
// reader's guarded block ends at the first StopReading.
namespace corvalen::app::detail {

using Json = nlohmann::ordered_json;

// Ends the guarded block a reader is in; the fields read so far stay.
struct StopReading {};

// The member `key` of `parent`; null when `parent` or the member is missing or JSON null.
// Throws StopReading when `parent` is a value that is not an object.
const Json *member(const Json *parent, const char *key);

// The ordinary text form: a text as it is, anything else as compact JSON (125, 1.5, true).
QString textOf(const Json &value);
// Absent for a missing or null value, else its text form.
std::optional<QString> optionalText(const Json *value);
QString textOr(const Json *value, const QString &fallback);

// A text read as a real number (decimal and exponent syntax, "Infinity", "NaN", white space
// around allowed); none when it is not one.
std::optional<double> realFromText(const QString &text);
// A finite real number, or none (missing, not a number, infinite or NaN).
std::optional<double> finiteRealOf(const Json *value);
// `real` truncated toward zero; throws StopReading when it has no 64-bit integer (infinite,
// NaN, out of range).
qint64 truncatedInteger(double real);
// An integer member: a real number truncated toward zero, 0 when missing or not a number.
// Throws StopReading for an infinite, NaN or out-of-range value.
qint64 integerOf(const Json *value);
// The text of `value` as a whole decimal integer; none when it is not one.
std::optional<qint64> wholeIntegerOf(const Json *value);

// A member that must be a text holding a JSON object. Absent when missing; throws
// StopReading for an object sent as such, a text that is not JSON, or JSON that is not an
// object.
std::optional<Json> jsonTextObject(const Json *value);
// A name by the localised-name rule (current language, else "cn", else empty). Throws
// StopReading for an object or a "{" text that is not valid JSON.
QString localizedName(const Json *value);

// Lower-cased, split at ",", each part trimmed; empty parts dropped.
QSet<QString> rolesFromText(const QString &text);

// Absent for a missing or null value; otherwise the local time of parseServerTime.
std::optional<QDateTime> serverTimeOf(const Json *value);

// A time or text for the JSON forms: null when absent.
Json timeJson(const std::optional<QDateTime> &time);
Json textJson(const std::optional<QString> &text);
QString compactText(const Json &value);

} // namespace corvalen::app::detail
