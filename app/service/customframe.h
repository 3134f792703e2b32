#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// The service's own protocol on plain TCP: one scrambled JSON message each way, the reply
// ending when the server closes the connection.

// One outgoing request.
struct CustomMessage {
    QString path{};   // percent-encoded as in the address, without the query
    QString domain{}; // host name only
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
};

// The UTF-8 JSON text {"path", "domain", "data", "timestamp"}, not yet scrambled. Throws
// nlohmann::json::type_error for a text that is not valid UTF-8.
QByteArray encodeCustomMessage(const CustomMessage &message, qint64 timestamp);
QByteArray encodeCustomMessage(const CustomMessage &message);

// Request direction (either side): every byte XOR (size mod 256). Its own inverse.
void scrambleFrame(QByteArray &frame);
// Reply direction. The server sends byte 0 as it is and byte i as plain i ^ k ^ plain i-1;
// scrambleReplyFrame does that, unscrambleFrame undoes it.
void scrambleReplyFrame(QByteArray &frame);
void unscrambleFrame(QByteArray &frame);
void unscrambleFrame(char *data, qsizetype size);

// The longest reply an exchange takes in; a longer one fails with "6003" as soon as it
// passes this size.
inline constexpr qsizetype kMaxCustomReplyBytes = 16 * 1024 * 1024;
// How much of a reply text a "6007" failure message quotes.
inline constexpr qsizetype kMaxQuotedReplyChars = 1024;

// The outcome of one exchange: the reply object, or a failure record
// {"message", "code", "type"} with a code "6001" to "6007".
struct CustomReply {
    std::optional<nlohmann::ordered_json> data{};
    std::optional<nlohmann::ordered_json> error{};
};

CustomReply customErrorReply(const QString &code, const QString &message, const QString &type);
// Strict UTF-8 ("6006") holding one JSON object within the bounded parse's limits ("6007", the
// message quoting at most kMaxQuotedReplyChars of the text).
CustomReply decodeCustomReply(const QByteArray &plain);
// {"data": ...} and, when present, "error".
nlohmann::ordered_json customReplyToMap(const CustomReply &reply);

} // namespace corvalen::app
