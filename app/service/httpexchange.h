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

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url{};
    std::optional<QByteArray> body{};
    QList<std::pair<QByteArray, QByteArray>> headers{};
    int retries = 3;
    std::chrono::milliseconds timeout = kDefaultRequestTimeout;
    std::function<bool(const QUrl &url, const QList<QSslError> &errors)> onBadCertificate{};
    std::function<QNetworkProxy(const QUrl &url)> findProxy{};
};

struct HttpOutcome {
    std::optional<HttpResponse> response{};
    std::optional<RequestFailure> failure{};
};

// One HTTP exchange over its own QNetworkAccessManager, destroyed at the end: retried only
// on status 503 (after retryDelay waits), all of it, waits included, within
// `request.timeout`. Transport failures come back classified by Qt's error kinds; an HTTP
// status of any value is a response. The address goes out exactly as encoded.
QCoro::Task<HttpOutcome> httpExchange(HttpRequest request);

} // namespace corvalen::app
