#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QSslError>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "app/service/apiclient.h"
#include "app/service/apienvelope.h"
#include "app/service/requestfailure.h"

namespace corvalen::app {

// Waits before retry n (0-based) on status 503: base × 1.5^n, so 500, 750 and 1125 ms.
inline constexpr std::chrono::milliseconds kRetryBaseDelay{500};
std::chrono::milliseconds retryDelay(int retry);

// The largest reply body an exchange accepts; a longer one fails at once (code "9500").
inline constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url{};
    std::optional<QByteArray> body{};
    QList<std::pair<QByteArray, QByteArray>> headers{};
    int retries = 3;
    std::chrono::milliseconds timeout = kDefaultRequestTimeout;
    qint64 maxReplyBytes = kMaxReplyBytes;
    std::function<bool(const QUrl &url, const QList<QSslError> &errors)> onBadCertificate{};
    std::function<QNetworkProxy(const QUrl &url)> findProxy{};
};

struct HttpOutcome {
    std::optional<HttpResponse> response{};
    std::optional<RequestFailure> failure{};
};

// One HTTP exchange: retried only on status 503 (after retryDelay waits), all of it, waits
// included, within `request.timeout`, also while body bytes keep arriving. A body over
// `request.maxReplyBytes` (announced or received) ends the exchange at once with a
// failure of kind Other. Transport failures come back classified by Qt's error kinds; an
// HTTP status of any value is a response. The address goes out exactly as encoded.
//
// Exchanges share one QNetworkAccessManager of the main thread, but nothing of one
// exchange serves another: every request asks "Connection: close", HTTP/2 is off, a
// connection leaves the cache as soon as it is done, TLS sessions are neither shared nor
// resumed, and no cookie is kept. A request with a proxy callback gets a manager of its
// own. Main thread only.
QCoro::Task<HttpOutcome> httpExchange(HttpRequest request);

} // namespace corvalen::app
