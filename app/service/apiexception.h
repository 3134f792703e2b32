#pragma once

#include <exception>
#include <optional>
#include <string>

#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// Raised by endpoint wrappers with the value of a result's "error" member. The message is
// the map's "message", else the translation of "error_503"; the reason the map's "reason"
// when it is a text. what() gives the text form:
// "ApiException: " [reason " -> "] message.
class ApiException : public std::exception {
public:
    explicit ApiException(std::optional<nlohmann::ordered_json> errorMap = std::nullopt);

    const std::optional<nlohmann::ordered_json> &errorMap() const { return m_errorMap; }
    const QString &message() const { return m_message; }
    const std::optional<QString> &reason() const { return m_reason; }
    QString toString() const;
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    std::optional<nlohmann::ordered_json> m_errorMap;
    QString m_message;
    std::optional<QString> m_reason;
    std::string m_text;
};

// Raised by the custom TCP transport from a failure record ({"message", "code", "type"}).
// The message is the record's "message", else "error_503_with_code" translated with the
// code (or "N/A"). what() gives "CRVException: " followed by the message.
class CRVException : public std::exception {
public:
    explicit CRVException(std::optional<nlohmann::ordered_json> data = std::nullopt);

    const std::optional<nlohmann::ordered_json> &data() const { return m_data; }
    const std::optional<QString> &code() const { return m_code; }
    const std::optional<QString> &type() const { return m_type; }
    const QString &message() const { return m_message; }
    QString toString() const;
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    std::optional<nlohmann::ordered_json> m_data;
    std::optional<QString> m_code;
    std::optional<QString> m_type;
    QString m_message;
    std::string m_text;
};

} // namespace corvalen::app
