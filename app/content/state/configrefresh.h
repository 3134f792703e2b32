#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

struct RefreshConfigOptions {
    std::optional<std::chrono::milliseconds> maxAge{};
    bool useServerStamp = false;
    QString host{};                       // base address instead of the current host
    std::optional<bool> cachedFallback{}; // none: when no API host has answered yet
    bool reapplyWhenNotDue = false;
    QString state{};
    std::optional<std::chrono::milliseconds> timeLimit{};
    bool waitForNotifications = false;
};

// Fetches the configuration when due (RemoteConfig keeps the values) and applies it; a
// language changed meanwhile is fetched again. Errors are returned, not raised: nullopt on
// success or when nothing was due.
QCoro::Task<std::optional<QString>> refreshRemoteConfig(RefreshConfigOptions options = {});
// Takes `response` as the configuration of `language` (empty: the current one): the values,
// the update map and the derived values, then every feature's part (the hooks, the log
// service, the API stamps, the translations, ads, regions and tours while a screen tree and
// a host exist, the host lists, the session time-out, the next refresh and the configured
// notifications, awaited with `waitForNotifications`). `changed` fires before the
// notifications are awaited.
QCoro::Task<void>
applyRemoteConfig(nlohmann::ordered_json response, QString language = {},
                  bool waitForNotifications = false,
                  std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
// Takes the refresh interval from "config_update_interval" (default 15 minutes), restarts
// the refresh timer when it changed and stores the next refresh time as "nextConfig".
void scheduleConfigRefresh();
void startConfigRefreshTimer();

} // namespace corvalen::app
