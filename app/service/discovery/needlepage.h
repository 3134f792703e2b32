#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "app/service/discovery/needletext.h"

namespace corvalen::app {

class ApiClient;

// The longest a page may take when no limit is asked for, or once a host is ready.
inline constexpr std::chrono::milliseconds kNeedlePageTimeout{60'000};

// Fetches a page (GET, absolute, no common parameters, unsigned, 3 retries on 503) and
// returns its hosts; empty when it cannot be fetched or holds none. Never raises for a
// network or format failure.
QCoro::Task<QStringList> readNeedlePage(ApiClient &api, QString pageUrl,
                                        std::chrono::milliseconds timeout);

// readNeedlePage with the page limit: `timeout` (kNeedlePageTimeout when none), and
// kNeedlePageTimeout whenever a host is already ready. Any failure gives an empty list.
QCoro::Task<QStringList>
fetchNeedleHosts(ApiClient &api, QString pageUrl,
                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);

} // namespace corvalen::app
