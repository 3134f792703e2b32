#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

namespace corvalen::app {

// The steps between an accepted update and the host's installer: stream the package into
// the app's own download folder (0700; the host takes packages from nowhere else) while
// hashing it, check its signature, and hand its path over the installer channel. Errors
// come back as texts for the log; the user sees only the view's error keys. Main thread.

inline constexpr auto kUpdatePackageFileName = "corvalen_mac.pkg";
// No byte for this long ends the download.
inline constexpr std::chrono::milliseconds kUpdateIdleTimeout{30000};
// The signature is a few bytes: one short exchange.
inline constexpr std::chrono::milliseconds kUpdateSignatureTimeout{30000};
// The host answers within its own 40 s; a little more covers the hop.
inline constexpr std::chrono::milliseconds kUpdateInstallerTimeout{45000};
// Anything larger is no installer of ours.
inline constexpr qint64 kUpdatePackageMaxBytes = qint64(2) * 1024 * 1024 * 1024;
// The limit in force: kUpdatePackageMaxBytes, lowered by tests.
qint64 &updatePackageMaxBytes();

struct UpdatePackageTimings {
    std::chrono::milliseconds idle = kUpdateIdleTimeout;
    std::chrono::milliseconds signature = kUpdateSignatureTimeout;
    std::chrono::milliseconds installer = kUpdateInstallerTimeout;
};
UpdatePackageTimings &updatePackageTimings();

struct DownloadedPackage {
    QString path;
    QByteArray sha256;
};

template <typename T> struct UpdateStep {
    std::optional<T> value;
    QString error; // set when value is none
};

// The folder's package path after making sure the folder is private; an error otherwise.
UpdateStep<QString> updatePackagePath();

// Streams `link` into `path` (replacing whatever was there, written atomically, 0600),
// hashing as it goes. `progress` hears (received, total) with total -1 when unknown. A
// status other than 2xx, a cut, a stall of updatePackageTimings().idle or more than
// updatePackageMaxBytes() (announced or received) fails and leaves no file, as does the end of
// `owner` (when given).
QCoro::Task<UpdateStep<DownloadedPackage>>
downloadUpdatePackage(QUrl link, QString path,
                      std::function<void(qint64 received, qint64 total)> progress = {},
                      const QObject *owner = nullptr);

// The signature file's address: the link with ".sig" after its path.
QUrl updateSignatureUrl(const QUrl &link);

// Fetches the signature and checks it against the package's digest with the configured
// key. On any failure (no key, no signature, a bad one) the package file is deleted.
QCoro::Task<std::optional<QString>> verifyUpdatePackage(QUrl link, DownloadedPackage package);

// The installer channel call; "Failed to install application: ..." on failure.
QCoro::Task<std::optional<QString>> installUpdatePackage(QString path);
// The bare call: "Error: <code>, Message: <message>" for a channel error.
QCoro::Task<std::optional<QString>> invokeInstaller(QString path);

} // namespace corvalen::app
