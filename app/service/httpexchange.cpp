/*
 * Carries one HTTP request to its outcome through nested loops: the outer one sends it again after
 * a 503, the inner one follows redirects, and each hop runs on a new HttpConnection. One deadline,
 * set at the start, is handed to each hop and also cuts short the waits between attempts. An
 * OwnerWatch lets the end of the request's owner cancel the hop under way, or stop the exchange at
 * its next check when no hop is running. redirectStep judges each redirect and gives either the
 * next hop or the failure to return.
 */
#include "app/service/httpexchange.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include "app/foundation/applog.h"
#include "toolkit/async/pendingwork.h"

namespace corvalen::app {

namespace {

RequestFailure cancelledFailure()
{
    return RequestFailure::other(QStringLiteral("CancelledException"),
                                 QStringLiteral("CancelledException: the app is quitting"));
}

RequestFailure deadlineFailure(std::chrono::milliseconds limit)
{
    return RequestFailure::timeout(
        QStringLiteral("TimeoutException after %1 ms: the request did not complete")
            .arg(limit.count()));
}

RequestFailure redirectFailure(const QString &why, const QUrl &url)
{
    return RequestFailure::other(QStringLiteral("RedirectException"),
                                 QStringLiteral("RedirectException: ") + why +
                                     QStringLiteral(", uri=") + QString::fromUtf8(url.toEncoded()));
}

// The retry schedule is part of the protocol; a coarse timer may fire 5 % early.
QCoro::Task<void> preciseSleep(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await qCoro(timer).waitForTimeout();
}

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    // remainingTime() is -1 for a deadline of never, which the clamp below would turn into 0, a
    // deadline already passed. The largest value instead keeps the retry wait shorter than the
    // time left.
    if (deadline.isForever())
        return std::chrono::milliseconds::max();
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

RequestFailure ownerGoneFailure()
{
    return RequestFailure::other(QStringLiteral("CancelledException"),
                                 QStringLiteral("CancelledException: the request's owner is gone"));
}

// The hop under way, for the owner's end to reach.
struct OwnerWatch {
    QPointer<HttpConnection> hop;
    // Stays true once set: during a retry wait there is no hop to cancel, and httpExchange learns
    // of the owner's end by reading this.
    bool ownerGone = false;
};

QString originText(const QUrl &url)
{
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                  QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect sends the hop, or why it is not followed.
struct RedirectStep {
    std::optional<HttpHop> next{};
    std::optional<RequestFailure> refusal{};
};

RedirectStep redirectStep(const HttpRequest &request, const HttpHop &hop, const HttpReplyHead &head,
                          int followed)
{
    // A relative location is resolved against the hop that gave it, not the first request: "c"
    // from /a/b becomes /a/c.
    const QUrl target = hop.url.resolved(QUrl::fromEncoded(head.header("location")));
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {.refusal = redirectFailure(
                    QStringLiteral("the reply sends the request on to no web address"), hop.url)};
    // Comparing with the current hop is enough: each hop followed under this rule had the origin
    // of the one before, so the chain never leaves the request's own.
    if (request.redirects == RedirectRule::SameOrigin && !isSameOrigin(hop.url, target)) {
        prodLog(
            QStringLiteral(
                "A reply from %1 sent a request on to %2: not followed, the request carries the "
                "account's or the device's secrets")
                .arg(originText(hop.url), originText(target)));
        return {.refusal = redirectFailure(
                    QStringLiteral("the reply sends the request on to another origin (%1)")
                        .arg(originText(target)),
                    hop.url)};
    }
    if (hop.url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
        return {.refusal = redirectFailure(
                    QStringLiteral("the reply sends the request from HTTPS on to plain HTTP"),
                    hop.url)};
    // `followed` counts the redirects taken before this one, so with a limit of 5 the values 0 to
    // 4 pass and the sixth redirect is refused.
    if (followed >= kMaxRedirects)
        return {.refusal = redirectFailure(
                    QStringLiteral("more than %1 redirects").arg(kMaxRedirects), hop.url)};
    HttpHop next = hop;
    next.url = target;
    // As browsers do: a 303, and a 301 or 302 of a POST, go on as a GET without the body.
    const bool toGet = (head.status == 303 && hop.method != "HEAD") ||
                       ((head.status == 301 || head.status == 302) && hop.method == "POST");
    // A 307 or 308 skips this and repeats method and body unchanged; so does a 301 or 302 of a
    // PUT.
    if (toGet) {
        next.method = "GET";
        next.body.reset();
        next.headers.removeIf([](const std::pair<QByteArray, QByteArray> &field) {
            return field.first.compare("content-type", Qt::CaseInsensitive) == 0;
        });
    }
    return {.next = std::move(next)};
}

HttpHopOptions hopOptions(const HttpRequest &request, const QDeadlineTimer &deadline,
                          const QUrl &url)
{
    HttpHopOptions options;
    options.deadline = deadline;
    options.timeout = request.timeout;
    options.headTimeout = request.headTimeout;
    options.maxBodyBytes = request.maxReplyBytes;
    options.onBadCertificate = request.onBadCertificate;
    // Asked anew for each hop, because a redirect may lead to an address that needs another proxy.
    if (request.findProxy)
        options.proxy = request.findProxy(url);
    options.idleTimeout = request.idleTimeout;
    options.onBody = request.onBody;
    options.onProgress = request.onProgress;
    return options;
}

// One hop on a connection of its own, as pending work: a quit ends it.
QCoro::Task<std::shared_ptr<HttpHopReply>> runHop(HttpHop hop, HttpHopOptions options,
                                                  std::shared_ptr<OwnerWatch> watch)
{
    // Deleted from the event loop: the last of its signals may still be on the way.
    std::unique_ptr<HttpConnection, void (*)(HttpConnection *)> connection(
        new HttpConnection(std::move(hop), std::move(options)),
        [](HttpConnection *c) { c->deleteLater(); });
    // A QPointer, so that neither the quit handler nor the owner's watch can reach the connection
    // once its deferred deletion has run.
    const QPointer<HttpConnection> guard(connection.get());
    watch->hop = guard;
    const toolkit::PendingWork pending([guard]() {
        if (guard)
            guard->cancel(cancelledFailure());
    });
    // Awaited here rather than handed on as a task: the connection and its pending-work entry are
    // locals of this coroutine and must live until the reply is in.
    co_return co_await connection->exchange();
}

} // namespace

bool isSameOrigin(const QUrl &a, const QUrl &b)
{
    // With the default port filled in, an https address without a port equals the same host with
    // port 443. For other schemes -1 stands for no port, so two such addresses can still match.
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort) == b.port(defaultPort);
}

std::chrono::milliseconds retryDelay(int retry)
{
    // Rounded to whole milliseconds: retry 3 gives 500 × 3.375 = 1687.5, so 1688.
    return std::chrono::milliseconds(
        static_cast<qint64>(std::llround(double(kRetryBaseDelay.count()) * std::pow(1.5, retry))));
}

QCoro::Task<HttpOutcome> httpExchange(HttpRequest request)
{
    // kNoTimeLimit makes it a deadline of never.
    const QDeadlineTimer deadline(request.timeout, Qt::PreciseTimer);
    const auto watch = std::make_shared<OwnerWatch>();
    QMetaObject::Connection ownerLink;
    if (request.owner) {
        ownerLink = QObject::connect(request.owner, &QObject::destroyed, [watch]() {
            watch->ownerGone = true;
            if (watch->hop)
                watch->hop->cancel(ownerGoneFailure());
        });
    }
    // Runs on every way out, so an owner that outlives the exchange keeps no handler for it.
    const auto unlink = qScopeGuard([&ownerLink]() { QObject::disconnect(ownerLink); });
    for (int attempt = 0;; ++attempt) {
        // Each attempt starts from the request's own address, method and body, even if the last
        // one was redirected or turned into a GET.
        HttpHop hop{.method = request.method,
                    .url = request.url,
                    .body = request.body,
                    .headers = request.headers};
        std::shared_ptr<HttpHopReply> reply;
        for (int followed = 0;; ++followed) {
            // Read before each hop, since a quit or the owner's end may have come while no hop was
            // there to cancel, as during a retry wait.
            if (toolkit::pendingWorkCancelled())
                co_return HttpOutcome{.failure = cancelledFailure()};
            if (watch->ownerGone)
                co_return HttpOutcome{.failure = ownerGoneFailure()};
            HttpHopOptions options = hopOptions(request, deadline, hop.url);
            reply = co_await runHop(hop, std::move(options), watch);
            if (reply->failure || !isRedirectStatus(reply->head.status) ||
                reply->head.header("location").isEmpty())
                break;
            RedirectStep step = redirectStep(request, hop, reply->head, followed);
            if (step.refusal)
                co_return HttpOutcome{.failure = std::move(step.refusal)};
            hop = std::move(*step.next);
        }
        if (reply->failure)
            co_return HttpOutcome{.failure = std::move(reply->failure)};

        const int status = reply->head.status;
        // With 3 retries, attempts 0 to 2 wait 500, 750 and 1125 ms; a 503 on attempt 3 falls
        // through and is returned as a response.
        if (status == 503 && attempt < request.retries) {
            // Lets go of the body and its budget lease before the wait instead of holding them
            // through it.
            reply.reset();
            const auto wait = retryDelay(attempt);
            // No further attempt could start in time: with 600 ms left and a wait of 750, it
            // sleeps the 600 and reports the timeout when it is really due.
            if (remaining(deadline) <= wait) {
                co_await preciseSleep(remaining(deadline));
                co_return HttpOutcome{.failure = deadlineFailure(request.timeout)};
            }
            co_await preciseSleep(wait);
            if (watch->ownerGone)
                co_return HttpOutcome{.failure = ownerGoneFailure()};
            continue;
        }
        HttpResponse response;
        response.status = status;
        response.reasonPhrase = reply->head.reasonPhrase;
        response.body = std::move(reply->body);
        // Looked up before the fields are moved out below; afterwards the head has none to search.
        response.contentType = reply->head.header("content-type");
        response.url = hop.url;
        response.headers = std::move(reply->head.headers);
        auto share = std::make_shared<ReplyLease>(std::move(reply->lease));
        co_return HttpOutcome{.response = std::move(response), .budgetShare = std::move(share)};
    }
}

} // namespace corvalen::app
