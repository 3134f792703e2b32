#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkDiskCache;

namespace corvalen::app {

// How long one picture may take to arrive, and how large it may be.
inline constexpr std::chrono::milliseconds kImageLoadTimeout{30'000};
inline constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;

// The one loader of network pictures (http and https only), kept in a disk cache in the
// app's cache folder ("images", 0700). A picture in the cache is answered from it without
// a request. Main thread only.
class NetworkImageLoader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkImageLoader)

public:
    using Progress = std::function<void(qint64 received, qint64 total)>;

    // The process-wide loader, created on first use.
    static NetworkImageLoader &shared();

    // `cacheDir` empty: the app's cache folder + "/images".
    explicit NetworkImageLoader(QString cacheDir = {}, QObject *parent = nullptr);
    ~NetworkImageLoader() override;

    // The picture, or a null image on any failure (scheme, transport, status, size, time,
    // undecodable data). Redirects are followed to any http or https address, never from
    // https down to http. `progress` hears bytes received and the total (-1 while unknown).
    // One download per address: loads of an address that is being downloaded wait for
    // that download and get its picture.
    QCoro::Task<QImage> load(QUrl url, Progress progress = {});
    // Loads the picture into the cache; true when it is there afterwards.
    QCoro::Task<bool> precache(QUrl url);
    // Whether the picture is in the cache (memory or disk).
    bool contains(const QUrl &url) const;
    // The cached picture, or a null image; never makes a request.
    QImage cached(const QUrl &url) const;

    QString cacheDirectory() const { return m_cacheDir; }
    void setTimeoutForTesting(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // Forgets every picture, on disk too.
    void clear();

    // Downloads running now.
    int downloadsRunning() const { return int(m_downloads.size()); }

private:
    struct Download;
    QCoro::Task<QImage> fetch(QUrl url, Progress progress);

    QString m_cacheDir;
    std::chrono::milliseconds m_timeout = kImageLoadTimeout;
    QNetworkDiskCache *m_cache = nullptr;
    // Decoded pictures, cost in KiB.
    mutable QCache<QUrl, QImage> m_decoded{32 * 1024};
    QHash<QUrl, std::shared_ptr<Download>> m_downloads;
};

// The picture in `bytes`, or a null image: empty, over kMaxImageBytes, undecodable, or
// more than 4096 x 4096 pixels (refused before decoding when the header says so).
QImage decodeNetworkImage(const QByteArray &bytes);

// Whether the loader takes the address at all (http or https with a host).
bool isNetworkImageUrl(const QUrl &url);

} // namespace corvalen::app
