#include "app/service/httpexchange.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include "app/service/discovery/rootcertificate.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/signalwait.h"

namespace corvalen::app {

using Json = nlohmann::ordered_json;

namespace {

class CallbackProxyFactory final : public QNetworkProxyFactory {
public:
    explicit CallbackProxyFactory(std::function<QNetworkProxy(const QUrl &)> find) : m_find(std::move(find)) {}

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override { return {m_find(query.url())}; }

private:
    std::function<QNetworkProxy(const QUrl &)> m_find;
};

// Replies and managers may be left while one of their own signals is being delivered.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

// Cookies of one reply must not ride along with the next request.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QNetworkAccessManager *newManager(QObject *parent = nullptr)
{
    auto *manager = new QNetworkAccessManager(parent);
    manager->setCookieJar(new NoCookieJar(manager));
    return manager;
}

QPointer<QNetworkAccessManager> &sharedManagerSlot()
{
    static QPointer<QNetworkAccessManager> manager;
    return manager;
}

// Deleted with the application (as its child), the manager would go after its network
// thread had stopped, and what that thread still held would never be freed. The
// application's post routines run first, in the app and in every test process alike.
void deleteSharedManager()
{
    delete sharedManagerSlot().data();
}

// A manager costs a thread and most of a millisecond on the main loop; a search that starts
// fifty probes at once would pay it fifty times before the first reply can be read.
QNetworkAccessManager &sharedManager()
{
    QPointer<QNetworkAccessManager> &manager = sharedManagerSlot();
    if (!manager) {
        manager = newManager(QCoreApplication::instance());
        static const bool routineAdded = (qAddPostRoutine(deleteSharedManager), true);
        Q_UNUSED(routineAdded);
    }
    return *manager;
}

QNetworkRequest singleUseRequest(const HttpRequest &request)
{
    QNetworkRequest out(request.url);
    for (const auto &[name, value] : request.headers)
        out.setRawHeader(name, value);
    out.setRawHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    out.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    out.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    // A plain address needs no TLS configuration: reading the default one loads the TLS
    // backend and every system root.
    if (request.url.scheme() != QLatin1String("https"))
        return out;
    prepareTls();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    tls.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
    tls.setSslOption(QSsl::SslOptionDisableSessionPersistence, true);
    out.setSslConfiguration(tls);
    return out;
}

// How much the network thread may hold for a reply before it waits for the main loop.
constexpr qint64 kReadChunkBytes = 256 * 1024;

// The body as it arrives, held to its limit and to the deadline. The reply is aborted
// through the event loop, never from inside one of its own signals.
struct BodyWatch {
    // Pieces as read: appending to one array would copy it as it grows, and the copies would
    // double what a large reply costs just before it is refused.
    QByteArrayList pieces;
    qint64 size = 0;
    qint64 limit = 0;
    QDeadlineTimer deadline;
    QList<QSslError> sslErrors;
    bool tooLarge = false;
    bool timedOut = false;

    void onHead(QNetworkReply &reply)
    {
        bool known = false;
        const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > limit)
            stop(reply, tooLarge);
    }

    void onData(QNetworkReply &reply)
    {
        if (tooLarge || timedOut)
            return;
        // A steady stream of bytes keeps the loop busy; the deadline is checked right here.
        if (deadline.hasExpired()) {
            stop(reply, timedOut);
            return;
        }
        if (!take(reply))
            stop(reply, tooLarge);
    }

    // What the reply took in, read or not: Qt may take in a chunked body past the read
    // buffer's size and hold it without another readyRead (a chunk longer than the buffer,
    // or a POST's reply), so the count of what was read alone would never reach the limit.
    void onProgress(QNetworkReply &reply, qint64 received)
    {
        if (!tooLarge && !timedOut && received > limit)
            stop(reply, tooLarge);
    }

    // Moves what the reply holds into `pieces`; false once that is over the limit.
    bool take(QNetworkReply &reply)
    {
        const qint64 wanted = std::min(reply.bytesAvailable(), limit + 1 - size);
        if (wanted > 0) {
            QByteArray piece = reply.read(wanted);
            size += piece.size();
            pieces.append(std::move(piece));
        }
        if (size <= limit)
            return true;
        pieces.clear();
        size = 0;
        return false;
    }

    QByteArray body()
    {
        if (pieces.size() == 1)
            return std::exchange(pieces.front(), QByteArray());
        QByteArray whole;
        whole.reserve(size);
        for (const QByteArray &piece : std::as_const(pieces))
            whole += piece;
        pieces.clear();
        return whole;
    }

    static void stop(QNetworkReply &reply, bool &flag)
    {
        flag = true;
        QMetaObject::invokeMethod(&reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

bool isTlsError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

// Errors that come from the connection itself (a socket failure underneath the client).
bool isSocketError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// An error of the transfer itself, as opposed to one the reply's own status gives (4xx and
// 5xx keep their body whole): after it, what arrived is not the reply.
bool isTransferError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    const bool ofTheStatus = (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
                             || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
    return error != QNetworkReply::NoError && !ofTheStatus;
}

QString addressText(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
}

RequestFailure classify(QNetworkReply &reply, const QUrl &url, const QList<QSslError> &sslErrors)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (isTlsError(error)) {
        QString text = QStringLiteral("HandshakeException: ") + reply.errorString();
        if (!sslErrors.isEmpty()) {
            QStringList reasons;
            for (const QSslError &e : sslErrors)
                reasons.append(e.errorString());
            text = QStringLiteral("HandshakeException: Handshake error in client (CERTIFICATE_VERIFY_FAILED: ")
                   + reasons.join(QStringLiteral("; ")) + QLatin1Char(')');
        }
        return RequestFailure::tls(QStringLiteral("HandshakeException"), text);
    }
    if (isSocketError(error)) {
        return RequestFailure::client(QStringLiteral("ClientException with SocketException: ") + reply.errorString()
                                      + QStringLiteral(", uri=") + addressText(url));
    }
    return RequestFailure::client(QStringLiteral("ClientException: ") + reply.errorString()
                                  + QStringLiteral(", uri=") + addressText(url));
}

RequestFailure sizeFailure(qint64 limit)
{
    return RequestFailure::other(QStringLiteral("ReplySizeException"),
                                 QStringLiteral("ReplySizeException: the reply is larger than %1 bytes").arg(limit));
}

RequestFailure cancelledFailure()
{
    return RequestFailure::other(QStringLiteral("CancelledException"),
                                 QStringLiteral("CancelledException: the app is quitting"));
}

RequestFailure deadlineFailure(std::chrono::milliseconds limit)
{
    return RequestFailure::timeout(QStringLiteral("TimeoutException after %1 ms: the request did not complete")
                                       .arg(limit.count()));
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
    return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

std::chrono::milliseconds retryDelay(int retry)
{
    return std::chrono::milliseconds(
        static_cast<qint64>(std::llround(double(kRetryBaseDelay.count()) * std::pow(1.5, retry))));
}

QCoro::Task<HttpOutcome> httpExchange(HttpRequest request)
{
    const QDeadlineTimer deadline(request.timeout);
    // A proxy callback belongs to the manager, so such a request cannot share one.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> ownManager;
    if (request.findProxy) {
        ownManager.reset(newManager());
        ownManager->setProxyFactory(new CallbackProxyFactory(request.findProxy));
    }
    QNetworkAccessManager *manager = ownManager ? ownManager.get() : &sharedManager();
    const QNetworkRequest networkRequest = singleUseRequest(request);

    for (int attempt = 0;; ++attempt) {
        if (toolkit::pendingWorkCancelled())
            co_return HttpOutcome{.failure = cancelledFailure()};
        std::unique_ptr<QNetworkReply, DeleteLater> reply(
            request.body ? manager->sendCustomRequest(networkRequest, request.method, *request.body)
                         : manager->sendCustomRequest(networkRequest, request.method));
        QNetworkReply *raw = reply.get();
        raw->setReadBufferSize(kReadChunkBytes);
        const toolkit::PendingWork pending([raw]() { raw->abort(); });
        BodyWatch watch;
        watch.limit = request.maxReplyBytes;
        watch.deadline = deadline;
        QObject::connect(raw, &QNetworkReply::sslErrors, raw,
                         [raw, &watch, &request](const QList<QSslError> &errors) {
                             watch.sslErrors = errors;
                             if (request.onBadCertificate && request.onBadCertificate(request.url, errors))
                                 raw->ignoreSslErrors();
                         });
        // Emitted before the redirect is followed: a plain address sent on to HTTPS.
        QObject::connect(raw, &QNetworkReply::redirected, raw, []() { prepareTls(); });
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, &watch]() { watch.onHead(*raw); });
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &watch]() { watch.onData(*raw); });
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                         [raw, &watch](qint64 received, qint64) { watch.onProgress(*raw, received); });

        const bool finished = co_await toolkit::waitForFinished(raw, deadline);
        // Nothing of this frame may be reached from the reply once it is left behind.
        QObject::disconnect(raw, nullptr, nullptr, nullptr);
        if (!raw->isFinished())
            raw->abort();
        if (watch.tooLarge)
            co_return HttpOutcome{.failure = sizeFailure(request.maxReplyBytes)};
        if (!finished || watch.timedOut)
            co_return HttpOutcome{.failure = deadlineFailure(request.timeout)};
        // A quit aborts replies whose head may already be in: an empty 200 is not an answer.
        if (toolkit::pendingWorkCancelled())
            co_return HttpOutcome{.failure = cancelledFailure()};
        const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid() || isTransferError(raw->error()))
            co_return HttpOutcome{.failure = classify(*raw, request.url, watch.sslErrors)};

        const int status = statusAttribute.toInt();
        if (status == 503 && attempt < request.retries) {
            const auto wait = retryDelay(attempt);
            if (remaining(deadline) <= wait) {
                co_await preciseSleep(remaining(deadline));
                co_return HttpOutcome{.failure = deadlineFailure(request.timeout)};
            }
            co_await preciseSleep(wait);
            continue;
        }
        if (!watch.take(*raw))
            co_return HttpOutcome{.failure = sizeFailure(request.maxReplyBytes)};
        HttpResponse response;
        response.status = status;
        response.reasonPhrase = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        response.body = watch.body();
        response.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        response.url = raw->url();
        for (const auto &pair : raw->rawHeaderPairs())
            response.headers.append({pair.first, pair.second});
        co_return HttpOutcome{.response = std::move(response)};
    }
}

} // namespace corvalen::app
