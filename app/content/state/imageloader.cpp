/*
 * Answers network pictures from decoded pictures in memory, then from the disk cache, and only
 * then by a download. load() tries both caches, joins a running download of the same address if
 * there is one, and otherwise runs fetch(), which checks and decodes the body before storing it in
 * both caches. A picture found on disk is also put into memory. The entry in m_downloads lasts
 * until its fetch ends, with or without a picture. The loader may be destroyed while a download
 * waits, so members are used after a wait only behind a QPointer test.
 */
#include "app/content/state/imageloader.h"

#include <memory>
#include <vector>

#include <QDir>
#include <QNetworkDiskCache>
#include <QPointer>
#include <QStandardPaths>

#include "app/service/httpexchange.h"
#include "platform/appframework/privatedir.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/pendingwork.h"

namespace corvalen::app {

namespace {

constexpr qint64 kImageLoaderDiskBytes = 64LL * 1024 * 1024;

// The cost is in KiB to match the limit of m_decoded, and at least 1 so that tiny pictures count
// too. A 1000 x 1000 picture at 4 bytes a pixel costs 4,000,000 / 1024 = 3906.
int imageLoaderCost(const QImage &image)
{
    return int(qMax<qint64>(1, image.sizeInBytes() / 1024));
}

} // namespace

bool isNetworkImageUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

NetworkImageLoader &NetworkImageLoader::shared()
{
    // Lives until the process ends; its downloads end with the pending work.
    static NetworkImageLoader *loader = new NetworkImageLoader();
    return *loader;
}

NetworkImageLoader::NetworkImageLoader(QString cacheDir, QObject *parent)
    : QObject(parent)
    , m_cacheDir(std::move(cacheDir))
{
    if (m_cacheDir.isEmpty()) {
        const QString root = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // An empty answer from ensurePrivateDir lets the setup go on. If the root fails,
        // m_cacheDir stays empty and m_cache stays null, which is why every use of m_cache tests
        // it first.
        if (!root.isEmpty() && platform::detail::ensurePrivateDir(root).isEmpty())
            m_cacheDir = root + QStringLiteral("/images");
    }
    // Without a private folder pictures are kept in memory only.
    if (!m_cacheDir.isEmpty() && platform::detail::ensurePrivateDir(m_cacheDir).isEmpty()) {
        m_cache = new QNetworkDiskCache(this);
        m_cache->setCacheDirectory(m_cacheDir);
        m_cache->setMaximumCacheSize(kImageLoaderDiskBytes);
    }
}

NetworkImageLoader::~NetworkImageLoader() = default;

QImage NetworkImageLoader::cached(const QUrl &url) const
{
    if (const QImage *hit = m_decoded.object(url))
        return *hit;
    if (!m_cache || !isNetworkImageUrl(url))
        return {};
    std::unique_ptr<QIODevice> device(m_cache->data(url));
    if (!device)
        return {};
    // Reads one byte more than allowed, so that an oversized file is refused by its length instead
    // of being decoded from a cut-off copy.
    const QImage image = decodeNetworkImage(device->read(kMaxImageBytes + 1));
    // QCache owns the new QImage, which shares its pixels with the returned one. It deletes at
    // once what costs more than its whole limit: 4096 x 4096 at 4 bytes is 65,536 KiB against
    // 32,768, so such a picture is decoded from disk on each call.
    if (!image.isNull())
        m_decoded.insert(url, new QImage(image), imageLoaderCost(image));
    return image;
}

bool NetworkImageLoader::contains(const QUrl &url) const
{
    if (m_decoded.contains(url))
        return true;
    // Looks up the stored metadata only; the file is neither read nor decoded here.
    return m_cache && isNetworkImageUrl(url) && m_cache->metaData(url).isValid();
}

QCoro::Task<bool> NetworkImageLoader::precache(QUrl url)
{
    const QImage image = co_await load(std::move(url));
    co_return !image.isNull();
}

// One download and everyone waiting for it.
struct NetworkImageLoader::Download {
    toolkit::Completer<QImage> done;
    std::vector<Progress> listeners;
};

QCoro::Task<QImage> NetworkImageLoader::load(QUrl url, Progress progress)
{
    if (!isNetworkImageUrl(url))
        co_return QImage();
    if (QImage hit = cached(url); !hit.isNull())
        co_return hit;
    if (const auto running = m_downloads.value(url)) {
        // A listener that joins late hears only the progress reported from now on.
        if (progress)
            running->listeners.push_back(std::move(progress));
        const toolkit::Completer<QImage> done = running->done;
        co_return co_await done;
    }
    QPointer self(this);
    auto download = std::make_shared<Download>();
    if (progress)
        download->listeners.push_back(std::move(progress));
    // Registered before the fetch starts, so that a second load of the address finds it and waits.
    m_downloads.insert(url, download);
    // Named, not a temporary of the co_await: GCC 12 may destroy such a temporary twice.
    Progress forward = [download](qint64 received, qint64 total) {
        for (const Progress &listener : download->listeners)
            listener(received, total);
    };
    QCoro::Task<QImage> fetching = fetch(url, std::move(forward));
    const QImage image = co_await std::move(fetching);
    // Taken out before the waiters are answered, so that a waiter that loads the address again
    // after a failure starts a new download instead of joining the finished one.
    if (self && m_downloads.value(url) == download)
        m_downloads.remove(url);
    // Reached even when the loader is gone, because the Download is held by this coroutine and its
    // waiters still need an answer.
    download->done.complete(image);
    co_return image;
}

QCoro::Task<QImage> NetworkImageLoader::fetch(QUrl url, Progress progress)
{
    if (toolkit::pendingWorkCancelled())
        co_return QImage();

    QPointer self(this);
    HttpRequest request;
    request.url = url;
    request.retries = 0;
    request.timeout = m_timeout;
    request.maxReplyBytes = kMaxImageBytes;
    // A picture carries no secret: it may come from wherever its address sends it.
    request.redirects = RedirectRule::AnyWebAddress;
    request.onProgress = std::move(progress);
    const HttpOutcome outcome = co_await httpExchange(std::move(request));
    // The loader is tested first because the lines below store into its members; without it the
    // picture is dropped.
    if (!self || !outcome.response || outcome.response->status != 200)
        co_return QImage();
    const QByteArray &body = outcome.response->body;
    QImage image = decodeNetworkImage(body);
    if (image.isNull())
        co_return image;

    m_decoded.insert(url, new QImage(image), imageLoaderCost(image));
    if (m_cache) {
        // The bytes are stored as received, so a later read from disk passes the same size and
        // pixel checks. A device from prepare() has to be handed back through insert(), which
        // takes it over.
        QNetworkCacheMetaData meta;
        meta.setUrl(url);
        meta.setSaveToDisk(true);
        meta.setLastModified(QDateTime::currentDateTimeUtc());
        if (QIODevice *device = m_cache->prepare(meta)) {
            device->write(body);
            m_cache->insert(device);
        }
    }
    co_return image;
}

void NetworkImageLoader::clear()
{
    // Downloads under way still answer their waiters; their pictures land in the cleared
    // cache.
    m_decoded.clear();
    if (m_cache)
        m_cache->clear();
}

} // namespace corvalen::app
