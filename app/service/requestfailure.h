#pragma once

#include <optional>

#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// What went wrong with a request after it was built, as a value.
struct RequestFailure {
    enum class Kind {
        Client,  // the HTTP client failed (refused, reset, name lookup, client time-out, ...)
        Timeout, // the request's own time limit elapsed
        Tls,     // handshake or certificate failure
        Custom,  // a custom-protocol failure (CRVException)
        Other,   // anything else: unreadable or malformed reply, "Host changed", ...
    };

    Kind kind = Kind::Other;
    QString typeName{};                  // reported as the failure's type
    QString text{};                      // the failure's full text
    std::optional<QString> customCode{}; // Custom: the record's code
    bool isException = true;             // false for a programming error

    // {"type": typeName, "text": text}: the "raw" member of an error map.
    nlohmann::ordered_json toJson() const;

    static RequestFailure client(const QString &text);
    static RequestFailure timeout(const QString &text);
    static RequestFailure tls(const QString &typeName, const QString &text);
    static RequestFailure custom(const std::optional<QString> &code, const QString &text);
    static RequestFailure other(const QString &typeName, const QString &text);
};

} // namespace corvalen::app
