/*
 * Builds failure values, one factory for each kind. Client, timeout and custom failures get a
 * fixed type name, while TLS and other failures take the caller's.
 */
#include "app/service/requestfailure.h"

namespace corvalen::app {

nlohmann::ordered_json RequestFailure::toJson() const
{
    // Each inner pair starts with a string, so the JSON library reads the list as an object, its
    // members kept in this order.
    return {{"type", typeName.toStdString()}, {"text", text.toStdString()}};
}

RequestFailure RequestFailure::client(const QString &text)
{
    return {.kind = Kind::Client, .typeName = QStringLiteral("ClientException"), .text = text};
}

RequestFailure RequestFailure::timeout(const QString &text)
{
    return {.kind = Kind::Timeout, .typeName = QStringLiteral("TimeoutException"), .text = text};
}

RequestFailure RequestFailure::tls(const QString &typeName, const QString &text)
{
    return {.kind = Kind::Tls, .typeName = typeName, .text = text};
}

// A missing code stays missing, distinct from an empty one.
RequestFailure RequestFailure::custom(const std::optional<QString> &code, const QString &text)
{
    return {.kind = Kind::Custom,
            .typeName = QStringLiteral("CRVException"),
            .text = text,
            .customCode = code};
}

RequestFailure RequestFailure::other(const QString &typeName, const QString &text)
{
    return {.kind = Kind::Other, .typeName = typeName, .text = text};
}

} // namespace corvalen::app
