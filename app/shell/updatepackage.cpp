/*
 * Takes an update from a web link to the host's installer in steps the caller chains: find a path
 * in the private folder, stream the package there while hashing it, check the detached signature
 * against that digest, and pass the path over a method channel. DownloadedPackage carries path and
 * digest from the download to the check. installUpdatePackage() takes a bare path and looks at no
 * signature, so verifyUpdatePackage() has to succeed first. Failures come back as texts in the
 * returned values, and the limits are read from shared statics while a step runs.
 */
#include "app/shell/updatepackage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/service/httpexchange.h"
#include "app/shell/registry.h"
#include "app/shell/updatesignature.h"
#include "platform/privileged/downloadfolder.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"

namespace corvalen::app {

namespace {

const QString kUpdateInstallerChannel = QStringLiteral("com.corvalen.app/inAppUpdate");

// What a failed download tells the log.
QString downloadFailureText(const RequestFailure &failure)
{
    // The size overrun is told apart by its type name, not by its kind; a failure that is neither
    // this nor a timeout keeps its own text.
    if (failure.typeName == QLatin1String("ReplySizeException"))
        return QStringLiteral("the package is too large");
    if (failure.kind == RequestFailure::Kind::Timeout)
        return QStringLiteral("no data came for too long");
    return failure.text;
}

} // namespace

UpdatePackageTimings &updatePackageTimings()
{
    // One mutable instance for the process: a value written through the reference applies to
    // requests and waits set up afterwards, not to those already running.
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
    // A value here is the reason for a failure; an empty optional means the folder is ready.
    if (auto why = platform::ensureAppDownloadFolder(folder))
        return {std::nullopt, *why};
    return {folder + QLatin1Char('/') + QLatin1String(kUpdatePackageFileName), {}};
}

// Link, path and callback are taken by value because the coroutine goes on after the caller's full
// expression has ended.
QCoro::Task<UpdateStep<DownloadedPackage>>
downloadUpdatePackage(QUrl link, QString path,
                      std::function<void(qint64 received, qint64 total)> progress,
                      const QObject *owner)
{
    const QString prefix = QStringLiteral("Failed to download installer: ");
    const auto failed = [&prefix](const QString &why) {
        return UpdateStep<DownloadedPackage>{std::nullopt, prefix + why};
    };
    // QUrl keeps schemes in lower case, so a link typed with HTTPS passes as well.
    if (!link.isValid() ||
        (link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http")))
        co_return failed(QStringLiteral("the link is no web address"));
    // A link planted in the private folder would send the bytes elsewhere.
    if (QFile::exists(path) || QFileInfo(path).isSymLink())
        QFile::remove(path);
    // QFile::exists() follows links and answers false for a dangling one, hence the separate
    // isSymLink() test above. QSaveFile writes to a temporary file and moves it to `path` only in
    // commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        co_return failed(QStringLiteral("the package file cannot be created: ") +
                         file.errorString());
    // Set before the first byte is written, so the content is never readable by others while it
    // arrives.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        co_return failed(QStringLiteral("the package file cannot be made private"));
    }

    // The bytes go to the file and the digest as they arrive, so memory stays flat
    // whatever the package's size.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::optional<QString> writeError;
    HttpRequest request;
    request.url = link;
    request.retries = 0;
    // Only silence ends the transfer, not its length: 2 GiB at 1 MiB/s takes 2048 s, about 34
    // minutes, and is still a healthy download.
    request.timeout = kNoTimeLimit;
    request.idleTimeout = updatePackageTimings().idle;
    request.maxReplyBytes = updatePackageMaxBytes();
    // Carries no secret: it may be served from wherever the link sends it.
    request.redirects = RedirectRule::AnyWebAddress;
    request.owner = owner;
    request.onProgress = std::move(progress);
    // The captured locals live in the coroutine's frame, which stays in place while it is
    // suspended below. A short write counts as a failure just like -1, since the file would no
    // longer match the digest.
    request.onBody = [&file, &hash, &writeError](QByteArrayView bytes) {
        hash.addData(bytes);
        if (file.write(bytes.data(), bytes.size()) == bytes.size())
            return true;
        writeError = QStringLiteral("the package cannot be written: ") + file.errorString();
        return false;
    };
    const HttpOutcome outcome = co_await httpExchange(std::move(request));
    std::optional<QString> error;
    // The write error comes first: once onBody has refused a chunk, a failure reported by the
    // exchange is only the consequence and would hide the disk's reason. The response is read only
    // after a failure is ruled out; 204 would pass, 304 would not.
    if (writeError)
        error = writeError;
    else if (outcome.failure)
        error = downloadFailureText(*outcome.failure);
    else if (outcome.response->status < 200 || outcome.response->status > 299)
        error = QStringLiteral("the server answered %1").arg(outcome.response->status);
    if (error) {
        // Discards the temporary file, so a partial package is never moved to `path`.
        file.cancelWriting();
        co_return failed(*error);
    }
    if (!file.commit())
        co_return failed(QStringLiteral("the package cannot be saved: ") + file.errorString());
    co_return UpdateStep<DownloadedPackage>{DownloadedPackage{path, hash.result()}, {}};
}

QUrl updateSignatureUrl(const QUrl &link)
{
    // Only the path changes, the query stays: "/get/app.pkg?v=2" becomes "/get/app.pkg.sig?v=2".
    // Reading decoded and writing in DecodedMode keeps a literal percent sign intact: "100%25.pkg"
    // is read as "100%.pkg" and encoded again when set.
    QUrl url = link;
    url.setPath(link.path(QUrl::FullyDecoded) + QStringLiteral(".sig"), QUrl::DecodedMode);
    return url;
}

QCoro::Task<std::optional<QString>> verifyUpdatePackage(QUrl link, DownloadedPackage package)
{
    std::optional<QString> error;
    const QByteArray key = updatePublicKey();
    // updatePublicKey() also returns empty for a malformed setting, so that case ends here too,
    // before any request is made.
    if (key.isEmpty()) {
        error = QStringLiteral("no update key is configured");
    } else {
        HttpRequest request;
        request.url = updateSignatureUrl(link);
        request.retries = 0;
        // A limit on the whole exchange, unlike the download's idle limit.
        request.timeout = updatePackageTimings().signature;
        request.maxReplyBytes = kUpdateSignatureMaxBytes;
        // Carries no secret: it may be served from wherever the package is.
        request.redirects = RedirectRule::AnyWebAddress;
        const HttpOutcome outcome = co_await httpExchange(std::move(request));
        if (!outcome.response)
            error = QStringLiteral("the signature cannot be fetched: ") +
                    (outcome.failure ? outcome.failure->text : QString());
        else if (outcome.response->status != 200)
            error = QStringLiteral("the signature cannot be fetched: status %1")
                        .arg(outcome.response->status);
        else if (!verifyUpdateSignature(package.sha256, outcome.response->body, key))
            error = QStringLiteral("the package's signature does not verify");
    }
    // The branches above only set `error`, so this one place removes the package for each of them;
    // nullopt means the signature verified.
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
    // An empty result means the time ran out. A reply that did come is sorted below into error,
    // success or, being neither, not implemented.
    const auto response =
        co_await toolkit::withTimeout(std::move(call), updatePackageTimings().installer);
    if (!response)
        co_return QStringLiteral("Failed to install application timed out");
    // Both values go into one arg() call, so a "%2" inside the code is not taken for a
    // placeholder.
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
