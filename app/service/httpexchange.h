#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkProxy>
#include <QSslError>
#include <QUrl>

#include "app/service/apiclient.h"
#include "app/service/apienvelope.h"
#include "app/service/httpconnection.h"
#include "app/service/replybudget.h"
#include "app/service/requestfailure.h"

namespace corvalen::app {

// Waits before retry n (0-based) on status 503: base × 1.5^n, so 500, 750 and 1125 ms.
inline constexpr std::chrono::milliseconds kRetryBaseDelay{500};
std::chrono::milliseconds retryDelay(int retry);

// The largest reply body an exchange accepts; a longer one fails at once (code "9500").
inline constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
// The most redirects one exchange follows.
inline constexpr int kMaxRedirects = 5;
// A request's `timeout` for an exchange of no time limit (a download watched by its
// `idleTimeout` instead).
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

// Which redirects an exchange follows.
enum class RedirectRule {
    // Only within the request's own origin (scheme, host and port): for every request that
    // carries the user's token, a signature or the device's identity. A reply that sends it
    // elsewhere is a failure ("RedirectException", code "9500"), told once in the log.
    SameOrigin,
    // To any http or https address, never from https down to http: for downloads that
    // carry no secret.
    AnyWebAddress,
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url{};
    std::optional<QByteArray> body{};
    QList<std::pair<QByteArray, QByteArray>> headers{};
    int retries = 3;
    std::chrono::milliseconds timeout = kDefaultRequestTimeout;
    qint64 maxReplyBytes = kMaxReplyBytes;
    // How long a reply head may take once its first byte is in.
    std::chrono::milliseconds headTimeout = kReplyHeadTimeout;
    // No byte for this long fails the exchange (none: only `timeout` holds).
    std::optional<std::chrono::milliseconds> idleTimeout{};
    // When given, its end ends the exchange ("CancelledException"); it must be alive when
    // the exchange starts.
    const QObject *owner = nullptr;
    RedirectRule redirects = RedirectRule::SameOrigin;
    std::function<bool(const QUrl &url, const QList<QSslError> &errors)> onBadCertificate{};
    std::function<QNetworkProxy(const QUrl &url)> findProxy{};
    // Body bytes received and the announced total (-1 while unknown), as they arrive.
    std::function<void(qint64 received, qint64 total)> onProgress{};
    // When set, the body goes here as it arrives instead of into the response (whose body
    // stays empty), for downloads larger than any reply kept in memory; false ends the
    // exchange with a failure. Only a 2xx reply's body comes here; any other reply's is
    // not read.
    std::function<bool(QByteArrayView bytes)> onBody{};
};

struct HttpOutcome {
    std::optional<HttpResponse> response{};
    std::optional<RequestFailure> failure{};
    // What the response's body holds of the reply budget, given back when the last copy
    // of the outcome goes.
    std::shared_ptr<ReplyLease> budgetShare{};
};

// One HTTP exchange: retried only on status 503 (after retryDelay waits), all of it, waits
// and redirects included, within `request.timeout`, also while body bytes keep arriving.
// A body over `request.maxReplyBytes` (announced or received), a head over its bounds
// (kMaxReplyHeadBytes, kMaxReplyHeaderFields, kReplyHeadTimeout) or a reply that would
// pass the reply budget shared by all requests ends the exchange at once with a failure of
// kind Other. Transport failures come back classified as Qt's socket errors are; an HTTP
// status of any value is a response. The address goes out exactly as encoded.
//
// Each attempt and each redirect is an HttpConnection of its own: nothing of one exchange
// serves another (no connection kept, no TLS session resumed, no cookie, no HTTP/2).
// Main thread only.
QCoro::Task<HttpOutcome> httpExchange(HttpRequest request);

// Whether two addresses share scheme, host and port (the port their scheme implies when
// they give none).
bool isSameOrigin(const QUrl &a, const QUrl &b);

} // namespace corvalen::app
