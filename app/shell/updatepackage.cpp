#include "app/shell/updatepackage.h"

#include <memory>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include "app/service/discovery/rootcertificate.h"
#include "app/service/httpexchange.h"
#include "app/shell/registry.h"
#include "app/shell/updatesignature.h"
#include "platform/privileged/downloadfolder.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"

namespace corvalen::app {

namespace {

const QString kUpdateInstallerChannel = QStringLiteral("com.corvalen.app/inAppUpdate");
// Reading as fast as the socket delivers, so the reply never holds more than this.
constexpr qint64 kUpdateReadBufferBytes = 256 * 1024;
constexpr qint64 kUpdateChunkBytes = 256 * 1024;

// One package download: the reply's bytes go to the file and the digest as they arrive,
// so memory stays flat whatever the package's size.
//
// The reply's signals can be on their way (posted by the network thread) when the download
// ends: on release the reply is disconnected from everything, and the manager, which would
// take its replies with it, goes only after the reply itself. The waiter hears the outcome
// from the event loop, never inside one of the reply's signals, so that ending the download
// cannot free the stream under the signal that ended it.
class UpdatePackageStream final : public QObject {
public:
    UpdatePackageStream(QString path, std::function<void(qint64, qint64)> progress)
        : m_progress(std::move(progress))
        , m_manager(new QNetworkAccessManager)
        , m_file(path)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(updatePackageTimings().idle);
        connect(&m_idle, &QTimer::timeout, this, [this]() { fail(QStringLiteral("no data came for too long")); });
    }
    Q_DISABLE_COPY_MOVE(UpdatePackageStream)

    ~UpdatePackageStream() override
    {
        release();
        QNetworkAccessManager *manager = m_manager;
        if (m_released)
            QObject::connect(m_released, &QObject::destroyed, manager, &QObject::deleteLater);
        else
            manager->deleteLater();
    }

    std::optional<QString> start(const QUrl &link)
    {
        if (!link.isValid() || (link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http")))
            return QStringLiteral("the link is no web address");
        // A link planted in the private folder would send the bytes elsewhere.
        if (QFile::exists(m_file.fileName()) || QFileInfo(m_file.fileName()).isSymLink())
            QFile::remove(m_file.fileName());
        if (!m_file.open(QIODevice::WriteOnly))
            return QStringLiteral("the package file cannot be created: ") + m_file.errorString();
        if (!m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            m_file.cancelWriting();
            return QStringLiteral("the package file cannot be made private");
        }
        QNetworkRequest request(link);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        prepareTls();
        m_reply = m_manager->get(request);
        m_reply->setReadBufferSize(kUpdateReadBufferBytes);
        connect(m_reply, &QIODevice::readyRead, this, &UpdatePackageStream::drain);
        connect(m_reply, &QNetworkReply::finished, this, &UpdatePackageStream::finish);
        // Bytes Qt takes in past the read buffer without another readyRead still count.
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
            if (received > updatePackageMaxBytes())
                fail(QStringLiteral("the package is too large"));
        });
        m_idle.start();
        return std::nullopt;
    }

    void cancel() { fail(QStringLiteral("cancelled")); }

    toolkit::Completer<std::optional<QString>> done;
    QByteArray digest() const { return m_digest; }

private:
    bool statusAcceptable()
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return true; // not known before the headers; finish() looks again
        const int code = status.toInt();
        if (code >= 200 && code < 300) {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            m_total = length.isValid() ? length.toLongLong() : -1;
            if (m_total > updatePackageMaxBytes()) {
                fail(QStringLiteral("the package is too large"));
                return false;
            }
            return true;
        }
        fail(QStringLiteral("the server answered %1").arg(code));
        return false;
    }

    void drain()
    {
        if (!m_reply || m_ended || !statusAcceptable())
            return;
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(kUpdateChunkBytes);
            if (chunk.isEmpty())
                break;
            m_received += chunk.size();
            if (m_received > updatePackageMaxBytes()) {
                fail(QStringLiteral("the package is too large"));
                return;
            }
            m_hash.addData(chunk);
            if (m_file.write(chunk) != chunk.size()) {
                fail(QStringLiteral("the package cannot be written: ") + m_file.errorString());
                return;
            }
        }
        m_idle.start();
        // Counted here rather than from the reply's progress signal, which skips reports
        // that come quickly after one another.
        if (m_progress)
            m_progress(m_received, m_total);
    }

    void finish()
    {
        if (!m_reply || m_ended)
            return;
        drain();
        if (m_ended)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            fail(m_reply->errorString());
            return;
        }
        if (!m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            fail(QStringLiteral("no HTTP answer"));
            return;
        }
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != m_received) {
            fail(QStringLiteral("the package was cut short"));
            return;
        }
        m_idle.stop();
        if (!m_file.commit()) {
            fail(QStringLiteral("the package cannot be saved: ") + m_file.errorString());
            return;
        }
        m_digest = m_hash.result();
        m_ended = true;
        release();
        settle(std::nullopt);
    }

    void fail(const QString &why)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_idle.stop();
        release();
        m_file.cancelWriting();
        settle(why);
    }

    // The waiter may free this stream as it resumes: the call runs on the application,
    // not on the stream.
    void settle(std::optional<QString> outcome)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = done, outcome]() mutable { done.complete(outcome); },
            Qt::QueuedConnection);
    }

    void release()
    {
        if (!m_reply)
            return;
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        // Whatever the network thread has already posted for it finds nobody listening.
        reply->disconnect();
        if (!reply->isFinished())
            reply->abort();
        m_released = reply;
        reply->deleteLater();
    }

    std::function<void(qint64, qint64)> m_progress;
    // Ours; goes from the event loop after the last reply it made (see the destructor).
    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
    QPointer<QNetworkReply> m_released;
    QSaveFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    QByteArray m_digest;
    QTimer m_idle;
    qint64 m_received = 0;
    qint64 m_total = -1;
    bool m_ended = false;
};

void cancelUpdateStream(const QPointer<UpdatePackageStream> &stream)
{
    if (stream)
        stream->cancel();
}

} // namespace

UpdatePackageTimings &updatePackageTimings()
{
    static UpdatePackageTimings timings;
    return timings;
}

qint64 &updatePackageMaxBytes()
{
    static qint64 limit = kUpdatePackageMaxBytes;
    return limit;
}

UpdateStep<QString> updatePackagePath()
{
    const QString folder = platform::appDownloadFolder();
    if (auto why = platform::ensureAppDownloadFolder(folder))
        return {std::nullopt, *why};
    return {folder + QLatin1Char('/') + QLatin1String(kUpdatePackageFileName), {}};
}

QCoro::Task<UpdateStep<DownloadedPackage>> downloadUpdatePackage(
    QUrl link, QString path, std::function<void(qint64 received, qint64 total)> progress, const QObject *owner)
{
    const QString prefix = QStringLiteral("Failed to download installer: ");
    auto stream = std::make_unique<UpdatePackageStream>(path, std::move(progress));
    if (auto error = stream->start(link))
        co_return UpdateStep<DownloadedPackage>{std::nullopt, prefix + *error};
    const QPointer<UpdatePackageStream> guard(stream.get());
    if (owner)
        QObject::connect(owner, &QObject::destroyed, stream.get(), [guard]() { cancelUpdateStream(guard); });
    toolkit::PendingWork pending([guard]() { cancelUpdateStream(guard); });
    const toolkit::Completer<std::optional<QString>> done = stream->done;
    const std::optional<QString> error = co_await done;
    if (error)
        co_return UpdateStep<DownloadedPackage>{std::nullopt, prefix + *error};
    co_return UpdateStep<DownloadedPackage>{DownloadedPackage{path, stream->digest()}, {}};
}

QUrl updateSignatureUrl(const QUrl &link)
{
    QUrl url = link;
    url.setPath(link.path(QUrl::FullyDecoded) + QStringLiteral(".sig"), QUrl::DecodedMode);
    return url;
}

QCoro::Task<std::optional<QString>> verifyUpdatePackage(QUrl link, DownloadedPackage package)
{
    std::optional<QString> error;
    const QByteArray key = updatePublicKey();
    if (key.isEmpty()) {
        error = QStringLiteral("no update key is configured");
    } else {
        HttpRequest request;
        request.url = updateSignatureUrl(link);
        request.retries = 0;
        request.timeout = updatePackageTimings().signature;
        request.maxReplyBytes = kUpdateSignatureMaxBytes;
        // Carries no secret: it may be served from wherever the package is.
        request.redirects = RedirectRule::AnyWebAddress;
        const HttpOutcome outcome = co_await httpExchange(std::move(request));
        if (!outcome.response)
            error = QStringLiteral("the signature cannot be fetched: ")
                    + (outcome.failure ? outcome.failure->text : QString());
        else if (outcome.response->status != 200)
            error = QStringLiteral("the signature cannot be fetched: status %1").arg(outcome.response->status);
        else if (!verifyUpdateSignature(package.sha256, outcome.response->body, key))
            error = QStringLiteral("the package's signature does not verify");
    }
    if (error)
        QFile::remove(package.path);
    co_return error;
}

QCoro::Task<std::optional<QString>> invokeInstaller(QString path)
{
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        co_return QStringLiteral("Failed to install application no host");
    toolkit::MethodChannel channel(messenger, kUpdateInstallerChannel);
    const QVariantMap arguments{{QStringLiteral("installerPath"), path}};
    auto call = channel.invokeMethod(QStringLiteral("inAppUpdate"), arguments);
    const auto response = co_await toolkit::withTimeout(std::move(call), updatePackageTimings().installer);
    if (!response)
        co_return QStringLiteral("Failed to install application timed out");
    if (response->isError())
        co_return QStringLiteral("Error: %1, Message: %2").arg(response->code, response->message);
    if (!response->isSuccess())
        co_return QStringLiteral("Failed to install application not implemented");
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> installUpdatePackage(QString path)
{
    const std::optional<QString> error = co_await invokeInstaller(path);
    if (error)
        co_return QStringLiteral("Failed to install application: ") + *error;
    co_return std::nullopt;
}

} // namespace corvalen::app
