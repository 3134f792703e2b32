// The network image loader: one request per picture, kept on disk in a private folder, and
// a null image for every failure.
#include <QDirIterator>
#include <QTcpServer>
#include <QTemporaryDir>

#include "app/content/state/imageloader.h"
#include "tests/app/content/pictureserver.h"
#include "tests/support/runtask.h"

#include <sys/stat.h>

using namespace corvalen::app;
using namespace corvalen::testing;

namespace imageloader_test {

// Drives NetworkImageLoader against a local picture server that records every request, with the
// cache in a temporary folder. The tests compare the returned image, the server's request list and
// the files on disk; the request count is what tells a download from a cache hit. A failed load
// still yields a value, holding a null image, so tests assert the result first and look at the
// image afterwards. Loads of one address that overlap share a single download.
class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating the temporary folder can fail; stopping here keeps the cache path from being
        // built on an invalid one.
        ASSERT_TRUE(m_dir.isValid());
        m_server.pictures.insert(QStringLiteral("blue.png"), solidPng(Qt::blue));
    }
    // Only names the folder and does not create it. The loader has to make it with its own
    // permissions, and the symlink test needs the name to be free.
    QString cacheDir() const { return m_dir.filePath(QStringLiteral("images")); }

    QTemporaryDir m_dir;
    PictureServer m_server;
};

TEST_F(ImageLoaderTest, APictureIsFetchedOnceAndKeptOnDisk)
{
    const QUrl url(m_server.url(QStringLiteral("blue.png")));
    {
        // The inner scope destroys this loader before the next one is built, so whatever the
        // second loader knows must come from disk.
        NetworkImageLoader loader(cacheDir());
        EXPECT_FALSE(loader.contains(url));
        const auto image = runTask(loader.load(url));
        ASSERT_TRUE(image);
        // 40 by 30 is the size solidPng draws when none is given.
        EXPECT_EQ(image->size(), QSize(40, 30));
        EXPECT_EQ(image->pixelColor(5, 5), QColor(Qt::blue));
        EXPECT_TRUE(loader.contains(url));
        EXPECT_TRUE(runTask(loader.precache(url)).value_or(false));
        // The load and the precache together cost one request: the precache found the picture
        // already kept and still reported success.
        EXPECT_EQ(m_server.requests.size(), 1);
    }
    // A later run finds it on disk.
    NetworkImageLoader later(cacheDir());
    EXPECT_TRUE(later.contains(url));
    // cached hands the image over directly, without a task to wait for.
    EXPECT_EQ(later.cached(url).size(), QSize(40, 30));
    EXPECT_FALSE(runTask(later.load(url)).value_or(QImage()).isNull());
    EXPECT_EQ(m_server.requests.size(), 1);
}

TEST_F(ImageLoaderTest, TheCacheIsPrivate)
{
    NetworkImageLoader loader(cacheDir());
    ASSERT_TRUE(
        runTask(loader.precache(QUrl(m_server.url(QStringLiteral("blue.png"))))).value_or(false));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(cacheDir()).constData(), &st), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits; 0700 gives
    // the owner full access and everybody else none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    // Hidden files and subfolders are included, so the check does not depend on how the loader
    // names or nests its files.
    QDirIterator it(cacheDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ASSERT_EQ(::stat(QFile::encodeName(it.next()).constData(), &st), 0);
        // 0077 selects the bits of group and others; the owner's bits are left unchecked.
        EXPECT_EQ(st.st_mode & 0077, 0u) << it.filePath().toStdString();
        ++files;
    }
    // Without this count the loop would also pass on an empty folder.
    EXPECT_GE(files, 1);
}

TEST_F(ImageLoaderTest, ASymlinkedFolderKeepsPicturesInMemoryOnly)
{
    QDir().mkpath(m_dir.filePath(QStringLiteral("elsewhere")));
    // The second argument is the link to be made, so the cache path itself points at "elsewhere".
    // It has to exist before the loader starts to use that path.
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("elsewhere")), cacheDir()));
    NetworkImageLoader loader(cacheDir());
    EXPECT_FALSE(runTask(loader.load(QUrl(m_server.url(QStringLiteral("blue.png")))))
                     .value_or(QImage())
                     .isNull());
    // The picture was delivered, yet nothing may have been written through the link into its
    // target.
    EXPECT_TRUE(QDir(m_dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
}

struct FailureRow {
    const char *name;
    const char *url; // "%1" is the server's base
    // Separates failures found by asking the server, which leave one request, from addresses
    // refused beforehand, which leave none.
    bool reachesServer;
};

class ImageLoaderFailures : public ImageLoaderTest,
                            public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ImageLoaderFailures, GiveANullImage)
{
    // The server delivers this entry like any picture, but its bytes do not decode as an image.
    m_server.pictures.insert(QStringLiteral("junk.png"),
                             QByteArrayLiteral("<html>not a picture</html>"));
    NetworkImageLoader loader(cacheDir());
    // Rows without "%1" pass through arg unchanged, though Qt prints a warning for them.
    const QUrl url(QString::fromLatin1(GetParam().url).arg(m_server.port()));
    const auto image = runTask(loader.load(url));
    // A missing value would mean that the task gave no result at all, which is not the same as a
    // null image.
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isNull());
    EXPECT_FALSE(loader.contains(url));
    EXPECT_EQ(m_server.requests.size(), GetParam().reachesServer ? 1 : 0);
}

// The last four rows must be refused from the address alone: two have a scheme other than http,
// one has no scheme and one has no host.
INSTANTIATE_TEST_SUITE_P(
    Urls, ImageLoaderFailures,
    ::testing::Values(FailureRow{"NotFound", "http://127.0.0.1:%1/pic/none.png", true},
                      FailureRow{"NotAPicture", "http://127.0.0.1:%1/pic/junk.png", true},
                      FailureRow{"LocalFile", "file:///etc/hostname", false},
                      FailureRow{"Resource", "qrc:/images/x.png", false},
                      FailureRow{"Relative", "pic/blue.png", false},
                      FailureRow{"NoHost", "http:///pic/blue.png", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageLoaderTest, ASilentServerRunsOutOfTime)
{
    // The system completes the connection for a listening socket, but nothing here reads or
    // answers, so the load can end only by its time limit.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    NetworkImageLoader loader(cacheDir());
    loader.setTimeoutForTesting(std::chrono::milliseconds(300));
    QElapsedTimer clock;
    clock.start();
    const auto image = runTask(
        loader.load(QUrl(QStringLiteral("http://127.0.0.1:%1/p.png").arg(silent.serverPort()))));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isNull());
    // The limit is 300 ms; the wide margin up to 5000 ms is for slow machines.
    EXPECT_LT(clock.elapsed(), 5000);
}

// A picture carries no secret: a reply that sends it to another host is followed there.
TEST_F(ImageLoaderTest, APictureSentToAnotherHostIsFetchedThere)
{
    QHttpServer moved;
    QStringList asked;
    // The handler notes the name before it redirects, so the test can tell that this server was
    // asked first.
    moved.route(QStringLiteral("/moved/<arg>"), [this, &asked](const QString &name) {
        asked << name;
        QHttpServerResponse response(QHttpServerResponder::StatusCode::Found);
        // The target is the same picture name on m_server, which differs from this server in its
        // port.
        response.setHeader(QByteArrayLiteral("Location"), m_server.url(name).toUtf8());
        return response;
    });
    const quint16 port = moved.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    NetworkImageLoader loader(cacheDir());
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/moved/blue.png").arg(port));
    const auto image = runTask(loader.load(url));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(asked, QStringList{QStringLiteral("blue.png")});
    // One entry in each list traces the way: a single request to the redirecting server, then a
    // single one to the server that has the picture.
    EXPECT_EQ(m_server.requests, QStringList{QStringLiteral("blue.png")});
    // The picture is filed under the address that was asked for, even though the bytes came from
    // another one.
    EXPECT_TRUE(loader.contains(url));
}

TEST_F(ImageLoaderTest, ProgressReportsTheTotal)
{
    const QByteArray png = solidPng(Qt::green, 200, 200);
    m_server.pictures.insert(QStringLiteral("green.png"), png);
    NetworkImageLoader loader(cacheDir());
    QList<std::pair<qint64, qint64>> seen;
    const auto image = runTask(loader.load(QUrl(m_server.url(QStringLiteral("green.png"))),
                                           [&seen](qint64 received, qint64 total) {
                                               seen.append({received, total});
                                           }));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->isNull());
    ASSERT_FALSE(seen.isEmpty());
    // The final report has to give the full size twice, as received and as total, counted in bytes
    // of the PNG and not in pixels.
    EXPECT_EQ(seen.last(), std::make_pair(qint64(png.size()), qint64(png.size())));
}

// A fresh cache asked for one picture by four views at once, and for another beside it.
QCoro::Task<QList<QImage>> loadAtOnce(NetworkImageLoader &loader, QList<QUrl> urls,
                                      NetworkImageLoader::Progress progress)
{
    // The loader is held by reference and has to outlive this coroutine, while the address list is
    // taken by value, so a temporary list from the caller stays valid across the waits.
    std::vector<QCoro::Task<QImage>> loads;
    // QCoro tasks start running when they are called, so all loads are under way before the first
    // wait. Awaiting inside this loop would run them one after another, and no download would be
    // shared.
    for (const QUrl &url : urls)
        loads.push_back(loader.load(url, progress));
    QList<QImage> images;
    // Waiting in list order keeps images[i] paired with urls[i], whichever download finishes
    // first.
    for (auto &load : loads)
        images.append(co_await std::move(load));
    co_return images;
}

TEST_F(ImageLoaderTest, OneDownloadPerAddressIsSharedByEveryoneWaiting)
{
    m_server.pictures.insert(QStringLiteral("green.png"), solidPng(Qt::green, 200, 200));
    NetworkImageLoader loader(cacheDir());
    const QUrl blue(m_server.url(QStringLiteral("blue.png")));
    const QUrl green(m_server.url(QStringLiteral("green.png")));
    int heard = 0;
    // Blue sits at positions 0, 2, 3 and 5 and green at 1 and 4, so the waiters of the two
    // downloads are mixed.
    const auto images = runTask(loadAtOnce(loader, {blue, green, blue, blue, green, blue},
                                           [&heard](qint64, qint64) { ++heard; }));
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 6);
    for (int i : {0, 2, 3, 5})
        EXPECT_EQ((*images)[i].pixelColor(1, 1), QColor(Qt::blue));
    for (int i : {1, 4})
        EXPECT_EQ((*images)[i].pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(m_server.requests.count(QStringLiteral("blue.png")), 1);
    EXPECT_EQ(m_server.requests.count(QStringLiteral("green.png")), 1);
    // Six loads with at least one report each make six; if only the load that began a download
    // were told, two downloads could stay below that.
    EXPECT_GE(heard, 6) << "every waiter hears the progress of the one download";
    // A finished download must not stay in the list of running ones, or a later load could wait on
    // it.
    EXPECT_EQ(loader.downloadsRunning(), 0);
}

TEST_F(ImageLoaderTest, AFailedSharedDownloadFailsEveryWaiterAndTheNextLoadTriesAgain)
{
    NetworkImageLoader loader(cacheDir());
    const QUrl missing(m_server.url(QStringLiteral("later.png")));
    // The picture is not on the server yet, and the empty progress callback shows that a load
    // works without one.
    const auto images = runTask(loadAtOnce(loader, {missing, missing, missing}, {}));
    ASSERT_TRUE(images);
    for (const QImage &image : *images)
        EXPECT_TRUE(image.isNull());
    EXPECT_EQ(m_server.requests.count(QStringLiteral("later.png")), 1);
    m_server.pictures.insert(QStringLiteral("later.png"), solidPng(Qt::red));
    // The second request proves that the failure was not remembered: the same loader asks again
    // and now gets the picture.
    EXPECT_FALSE(runTask(loader.load(missing)).value_or(QImage()).isNull());
    EXPECT_EQ(m_server.requests.count(QStringLiteral("later.png")), 2);
}

} // namespace imageloader_test
