#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

class ApiClient;

// The secure value the last fetched configuration is kept under.
inline const QString kServerConfigKey = QStringLiteral("serverConfig");

// The configuration request to the current host, or to `host` (a base address) when given:
// the response's "data". A failure falls back on the kept configuration when
// `cachedFallback` says so (none: when no API host has answered yet); otherwise the API
// version goes back to "3" and the failure is raised as ApiException.
QCoro::Task<nlohmann::ordered_json>
fetchConfigurations(ApiClient &client, QString host, std::optional<bool> cachedFallback,
                    QString state, std::optional<std::chrono::milliseconds> timeLimit,
                    QString token);

} // namespace corvalen::app
