/*
 * Reads image files as the format their suffix names, falling back to Qt's own guess, and keeps
 * results in Qt's pixmap cache, a table of shared images and a table of opacity answers. A preload
 * stores a Decoding that a pool thread and sharedImage() compete for; the winner decodes, and
 * sharedImage() waits on the future. The two tables have no lock and belong to the main thread.
 */
#include "toolkit/image/imagefile.h"

#include <atomic>
#include <future>

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPixelFormat>
#include <QPixmapCache>
#include <QThreadPool>

namespace corvalen::toolkit {

namespace {

using SharedImage = std::shared_ptr<const QImage>;

// One decoding of a file, run by whichever thread gets to it first: a worker, or the main
// thread that needs the image before any worker was free.
struct Decoding {
    explicit Decoding(QString file)
        : path(std::move(file))
        , result(promise.get_future().share())
    {}
    // The flag lets one caller through, as a second set_value() would throw. The other returns at
    // once, perhaps before the image is ready, so whoever needs it must wait on result.
    void runUnlessTaken()
    {
        if (!taken.test_and_set())
            promise.set_value(std::make_shared<const QImage>(readImageFile(path)));
    }

    const QString path;
    std::atomic_flag taken = ATOMIC_FLAG_INIT;
    // Must stay declared before result, whose initialiser takes its future from here.
    std::promise<SharedImage> promise;
    std::shared_future<SharedImage> result;
};

struct Entry {
    std::weak_ptr<const QImage> image;
    std::shared_ptr<Decoding> preload; // until the first caller takes it
};

QHash<QString, Entry> &entries()
{
    static QHash<QString, Entry> cache;
    return cache;
}

} // namespace

void useFormatOfSuffix(QImageReader &reader)
{
    const QByteArray suffix = QFileInfo(reader.fileName()).suffix().toLower().toLatin1();
    if (suffix.isEmpty())
        return;
    reader.setFormat(suffix);
    reader.setAutoDetectImageFormat(false);
}

QImage readImageFile(const QString &path)
{
    QImageReader reader(path);
    useFormatOfSuffix(reader);
    QImage image = reader.read();
    // Detection still on means that no suffix was set and Qt has already guessed, so a second read
    // would gain nothing.
    if (!image.isNull() || reader.autoDetectImageFormat())
        return image;
    // The suffix named another format than the file holds.
    return QImage(path);
}

QPixmap readPixmapFile(const QString &path)
{
    const QString key = QStringLiteral("corvalen_file:") + path;
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap::fromImage(readImageFile(path));
    // A failed read is not cached, so the next call tries the file again.
    if (!pixmap.isNull())
        QPixmapCache::insert(key, pixmap);
    return pixmap;
}

SharedImage sharedImage(const QString &path)
{
    Entry &entry = entries()[path];
    if (SharedImage held = entry.image.lock())
        return held;
    SharedImage image;
    if (entry.preload) {
        // Moving the pointer out ends the table's hold on the decoded image, leaving it only a
        // weak reference.
        const std::shared_ptr<Decoding> preload = std::move(entry.preload);
        preload->runUnlessTaken();
        image = preload->result.get();
    } else {
        image = std::make_shared<const QImage>(readImageFile(path));
    }
    entries()[path].image = image;
    return image;
}

void preloadImage(const QString &path)
{
    if (path.isEmpty())
        return;
    Entry &entry = entries()[path];
    if (entry.preload || !entry.image.expired())
        return;
    entry.preload = std::make_shared<Decoding>(path);
    // The task owns a reference to the Decoding, so it may run after sharedImage() took the
    // entry's, and then finds the flag set.
    QThreadPool::globalInstance()->start(
        [decoding = entry.preload]() { decoding->runUnlessTaken(); });
}

bool imageFileIsOpaque(const QString &path)
{
    static QHash<QString, bool> known;
    if (const auto it = known.constFind(path); it != known.constEnd())
        return *it;
    QImageReader reader(path);
    useFormatOfSuffix(reader);
    const QImage::Format format = reader.imageFormat();
    // A colour table may hold transparent entries: only direct colours without alpha count.
    const bool indexed = format == QImage::Format_Invalid || format == QImage::Format_Mono ||
                         format == QImage::Format_MonoLSB || format == QImage::Format_Indexed8;
    // Format_RGB32 gives true, Format_ARGB32 false.
    const bool opaque =
        !indexed && QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::IgnoresAlpha;
    known.insert(path, opaque);
    return opaque;
}

} // namespace corvalen::toolkit
