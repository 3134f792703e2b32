#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include "app/foundation/adunitfailures.h"

namespace corvalen::app {

// The content loaders the configuration apply starts. A test may put others in their
// place; an empty entry means the built-in one (for the tours, setBuiltInTourLoader's).
// Main thread only.
struct ContentLoaders {
    std::function<QCoro::Task<bool>(QString language,
                                    std::optional<std::chrono::milliseconds> timeLimit)>
        loadAds{};
    std::function<QCoro::Task<void>(QString language,
                                    std::optional<std::chrono::milliseconds> timeLimit)>
        loadTours{};
};
void setContentLoaders(ContentLoaders loaders);

// The built-in tours loader: the page tours' own (loadPageTours), installed with the
// screens at start-up. Without one loadTours loads nothing.
using TourLoader = QCoro::Task<bool> (*)(QString language,
                                         std::optional<std::chrono::milliseconds> timeLimit);
void setBuiltInTourLoader(TourLoader load);

// Fetches the "ads" records of `language` (empty: the current one) and files them per
// region, when due: never while an "ads" fetch runs; when the server stamps "ads", exactly
// when the last fetch is older than the stamp; else when it is older than kAdsMaxAge.
// A language other than the current one is followed by a load of the current one. True
// when the current language's ads were loaded; false when nothing was due or the fetch
// failed (the stored ads then stay as they were).
QCoro::Task<bool> loadAds(QString language,
                          std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);
QCoro::Task<void> loadTours(QString language,
                            std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

inline constexpr std::chrono::hours kAdsMaxAge{6};

} // namespace corvalen::app
