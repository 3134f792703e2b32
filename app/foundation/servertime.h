#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// An ISO 8601 date ("2025-03-01", "20250301"), optionally followed by "T" or a blank and a
// time (hours, optional minutes, seconds and fraction), optionally "Z" or an offset. Without a
// zone the result is local time, with one UTC. None when the text is not in that form.
std::optional<QDateTime> tryParseDate(const QString &text);

// A server time: none for null or a missing value; a time without a zone is UTC. The result
// is local time.
std::optional<QDateTime> parseServerTime(const nlohmann::ordered_json &value);

// The stored form of a time: UTC, "2025-03-01 08:30:00.000Z".
QString storedTimeText(const QDateTime &time);

// The local form of a time: the stored form in local time, without the zone,
// "2025-03-01 09:30:00.000". tryParseDate reads it back as local time.
QString localTimeText(const QDateTime &time);

} // namespace corvalen::app
