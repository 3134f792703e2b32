#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

namespace corvalen::app {

// The content feature's entry points that the configuration apply calls. The content
// feature installs its loaders; until it does, nothing is loaded and `loadAds` answers
// false. Main thread only.
struct ContentLoaders {
    std::function<QCoro::Task<bool>(QString language, std::optional<std::chrono::milliseconds> timeLimit)> loadAds{};
    std::function<QCoro::Task<void>(QString language, std::optional<std::chrono::milliseconds> timeLimit)> loadTours{};
};
void setContentLoaders(ContentLoaders loaders);

// True when new ads were loaded for the language. Not started while an "ads" fetch is
// running or the last one is younger than kAdsMaxAge.
QCoro::Task<bool> loadAds(QString language, std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
QCoro::Task<void> loadTours(QString language, std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

inline constexpr std::chrono::hours kAdsMaxAge{6};

// Advertising unit id -> {"timestamp": milliseconds since the epoch of its last failed
// load}. Emptied by every configuration apply.
QVariantMap &failedAdUnits();

} // namespace corvalen::app
