#include "app/service/httpexchange.h"

#include <cmath>
#include <memory>

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>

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
    auto manager = std::make_unique<QNetworkAccessManager>();
    if (request.findProxy)
        manager->setProxyFactory(new CallbackProxyFactory(request.findProxy));

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<QNetworkReply> reply(
            request.body ? manager->sendCustomRequest(networkRequest, request.method, *request.body)
                         : manager->sendCustomRequest(networkRequest, request.method));
        QList<QSslError> sslErrors;
        QNetworkReply *raw = reply.get();
        QObject::connect(raw, &QNetworkReply::sslErrors, raw,
                         [raw, &sslErrors, &request](const QList<QSslError> &errors) {
                             sslErrors = errors;
                             if (request.onBadCertificate && request.onBadCertificate(request.url, errors))
                                 raw->ignoreSslErrors();
                         });
        const bool finished = co_await qCoro(raw).waitForFinished(remaining(deadline));
        if (!finished || (deadline.hasExpired() && !raw->isFinished())) {
            raw->disconnect();
            raw->abort();
            co_return HttpOutcome{.failure = deadlineFailure(request.timeout)};
        }
        const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid())
            co_return HttpOutcome{.failure = classify(*raw, request.url, sslErrors)};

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
        HttpResponse response;
        response.status = status;
        response.reasonPhrase = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        response.body = raw->readAll();
        response.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        response.url = raw->url();
        for (const auto &pair : raw->rawHeaderPairs())
            response.headers.append({pair.first, pair.second});
        co_return HttpOutcome{.response = std::move(response)};
    }
}

} // namespace corvalen::app
