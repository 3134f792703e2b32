// The share sheet's tiles, the saved and shared QR files, the backup card.
#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/qrcodeview.h"
#include "platform/settings/settings.h"
#include "tests/app/content/qrdecode.h"
#include "tests/app/content/sharefixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/navigator.h"

#include <sys/stat.h>

namespace sharesheet_test {

using namespace corvalen;
using namespace corvalen::app;
using namespace corvalen::testing;

class ShareSheetFiles : public ShareFixture {
protected:
    // Opens the sheet from the page and waits for it on the root navigator. The result of the wait
    // is dropped because a null return says the same, so callers must check the pointer before
    // using it.
    ShareSheet *openSheet(SharePage *page)
    {
        page->openShareSheet();
        ShareSheet *sheet = nullptr;
        waitUntil([&]() { return (sheet = rootTop<ShareSheet>()) != nullptr; });
        processEvents();
        return sheet;
    }
    // Tiles are found by object name: "link" looks for "share_tile_link". The result is null when
    // the sheet has no such tile.
    QAbstractButton *tile(ShareSheet *sheet, const char *method)
    {
        return sheet->findChild<QAbstractButton *>(QStringLiteral("share_tile_") +
                                                   QLatin1String(method));
    }
    void shot(const QString &name)
    {
        const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
        // Saving a pixmap does not create missing folders, so the folder is made first.
        QDir().mkpath(dir);
        navigatorKey().navigator()->window()->grab().save(dir + QLatin1Char('/') + name +
                                                          QStringLiteral(".png"));
    }
    // Gives the permission bits alone, or -1 when the path can't be read. lstat looks at the path
    // itself and not at what a link points to: on Linux a link reports 0777, so it can't pass for
    // a file with mode 0600.
    static int modeOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    }
};

TEST_F(ShareSheetFiles, SaveWritesTheWholeCardToDownloads)
{
    SharePage *page = openShare("123", Json{{"referral_link", "https://r.test/a?x=1"}});
    ASSERT_NE(page, nullptr);
    ShareSheet *sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(tile(sheet, "qrcode_save"), nullptr);
    QTest::mouseClick(tile(sheet, "qrcode_save"), Qt::LeftButton);

    const QString file = downloads(kQrCodeFileName);
    // The click may return before the picture is written, so the file is awaited before it is
    // opened.
    ASSERT_TRUE(waitUntil([&]() { return QFileInfo::exists(file); }));
    const QImage image(file);
    // The picture is the whole card, not only the code, at one pixel per widget unit. Saving at
    // another scale would break this size check even if the code stayed readable.
    EXPECT_EQ(image.size(), page->qrCard()->size());
    EXPECT_EQ(decodeQrImage(image), QStringLiteral("https://r.test/a?x=1&u=123"));
    // The file is readable by its owner only, even though it lies in the ordinary downloads
    // folder.
    EXPECT_EQ(modeOf(file), 0600);
    ASSERT_EQ(events("share").size(), 1u);
    EXPECT_EQ(events("share")[0],
              (QVariantMap{{QStringLiteral("method"), QStringLiteral("qrcode_save")}}));
    // After a successful save the sheet closes by itself, and the message that follows names the
    // file.
    ASSERT_TRUE(waitUntil([&]() { return rootTop<ShareSheet>() == nullptr; }));
    TranslateOptions o;
    o.params = {{QStringLiteral("file"), kQrCodeFileName}};
    EXPECT_EQ(navigatorKey().navigator()->snackBars()->currentText(),
              translate(QStringLiteral("qr_code_saved"), o));
}

TEST_F(ShareSheetFiles, ShareHandsAPrivateFileToTheStandInWithoutFollowingALink)
{
    SharePage *page = openShare("123", Json{{"referral_link", "https://r.test/a?x=1"}});
    ASSERT_NE(page, nullptr);
    // The folder is asked for before anything is shared, so that a link can be placed in it.
    // Sharing must then use the same folder, because the recorded path is compared with this one.
    const std::optional<QString> folder = privateShareFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->startsWith(runtimePath()));
    // The folder is closed to other users, on top of the file's own 0600.
    EXPECT_EQ(modeOf(*folder), 0700);
    const QString victim = homePath() + QStringLiteral("/victim.txt");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const QString path = *folder + QLatin1Char('/') + kQrCodeFileName;
    // A link now sits where the picture will go. Opening that path for writing in the usual way
    // would follow it and overwrite victim.txt.
    ASSERT_TRUE(QFile::link(victim, path));

    ShareSheet *sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(tile(sheet, "qrcode"), Qt::LeftButton);
    // The event serves as the sign that sharing has finished; the record and the file are read
    // only after it.
    ASSERT_TRUE(waitUntil([&]() { return !events("share").empty(); }));

    const QList<QJsonObject> records = shareRecords();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value(QStringLiteral("method")).toString(), QStringLiteral("shareFiles"));
    EXPECT_EQ(records[0].value(QStringLiteral("paths")).toArray().first().toString(), path);
    EXPECT_EQ(records[0].value(QStringLiteral("mimeTypes")).toArray().first().toString(),
              QStringLiteral("image/png"));
    EXPECT_EQ(events("share")[0],
              (QVariantMap{{QStringLiteral("method"), QStringLiteral("qrcode")}}));

    // Three things together show that the link was replaced and not followed: the target still
    // says "keep", the path is no longer a link, and the file there has mode 0600 and holds the
    // picture.
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(decodeQrImage(QImage(path)), QStringLiteral("https://r.test/a?x=1&u=123"));
}

TEST_F(ShareSheetFiles, LinkShareRecordsTheTextAndClosesTheSheet)
{
    SharePage *page = openShare("123", Json{{"referral_link", "https://r.test/a"}});
    ASSERT_NE(page, nullptr);
    ShareSheet *sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(tile(sheet, "link"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !shareRecords().isEmpty(); }));
    // The text handed over is the finished link with the uid, not the configured one.
    EXPECT_EQ(shareRecords()[0].value(QStringLiteral("text")).toString(),
              QStringLiteral("https://r.test/a?u=123"));
    EXPECT_EQ(rootTop<ShareSheet>(), nullptr);
    EXPECT_EQ(events("share")[0],
              (QVariantMap{{QStringLiteral("method"), QStringLiteral("link")}}));
    // This desktop has no share sheet: the text is on the clipboard, and the user is told.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://r.test/a?u=123"));
    EXPECT_EQ(navigatorKey().navigator()->snackBars()->currentText(),
              QStringLiteral("This computer has no share menu, so the link was copied: paste it "
                             "where you want to share it."));
    processEvents();
    shot(QStringLiteral("share_link_copied"));
}

// Sharing the QR code leaves the picture in Downloads and says so.
TEST_F(ShareSheetFiles, QrShareSavesThePictureAndSaysWhere)
{
    SharePage *page = openShare("123", Json{{"referral_link", "https://r.test/a?x=1"}});
    ASSERT_NE(page, nullptr);
    ShareSheet *sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(tile(sheet, "qrcode"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&]() { return !events("share").empty(); }));
    const QString file = downloads(kQrCodeFileName);
    // There is no wait for the file: once the share event is logged, the picture must already be
    // in the downloads folder.
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(decodeQrImage(QImage(file)), QStringLiteral("https://r.test/a?x=1&u=123"));
    EXPECT_EQ(modeOf(file), 0600);
    // The file name is spelled out in this text while the file itself is looked up through
    // kQrCodeFileName, so a new name has to be changed in both places.
    EXPECT_EQ(navigatorKey().navigator()->snackBars()->currentText(),
              QStringLiteral("This computer has no share menu, so the QR code was saved as "
                             "corvalen_qr_code.png in your "
                             "Downloads folder."));
    processEvents();
    shot(QStringLiteral("share_qr_saved"));
}

TEST_F(ShareSheetFiles, SaveWithoutABoundaryWritesNothingButLogs)
{
    storeDemoUser(demo::kDemoUserToken, "123");
    users = openApp();
    // The null last argument leaves the sheet without a widget to take the picture from. The sheet
    // is built by hand because one opened from the share page would get the card.
    auto *sheet =
        new ShareSheet(QStringLiteral("123"), QStringLiteral("l"), QStringLiteral("q"), nullptr);
    toolkit::openDialog(navigatorKey().currentContext(), sheet);
    processEvents();
    QTest::mouseClick(tile(sheet, "qrcode_save"), Qt::LeftButton);
    processEvents();
    // The event counts the tap and not the result: it is logged once although no file is written.
    EXPECT_EQ(events("share").size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(downloads(kQrCodeFileName)));
    // The sheet stays open here, unlike after a successful save, where it closes.
    EXPECT_EQ(rootTop<ShareSheet>(), sheet);
}

TEST_F(ShareSheetFiles, BackupCardFallsBackToTheBuiltInAddress)
{
    storeDemoUser(demo::kDemoUserToken, "123");
    users = openApp();
    // With an empty config there is no backup_domain, so the view has to use its built-in address.
    applyConfig(Json::object());
    goToRoute(navigatorKey().currentContext(), QStringLiteral("backupDomain"));
    BackupDomainView *view = nullptr;
    ASSERT_TRUE(waitUntil(
        [&]() { return (view = ui->window.findChild<BackupDomainView *>()) != nullptr; }));
    processEvents();
    EXPECT_EQ(view->address(), QStringLiteral("https://www.corvalen.com"));
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    const QString file = downloads(kBackupQrCodeFileName);
    ASSERT_TRUE(waitUntil([&]() { return QFileInfo::exists(file); }));
    // The saved code must hold the same address as the view shows, so a scan leads to what the
    // user read.
    EXPECT_EQ(decodeQrImage(QImage(file)), QStringLiteral("https://www.corvalen.com"));
    EXPECT_EQ(events("save_backup_domain").size(), 1u);
}

TEST_F(ShareSheetFiles, BackupCardShowsTheConfiguredAddress)
{
    storeDemoUser(demo::kDemoUserToken, "123");
    users = openApp();
    applyConfig(Json{{"backup_domain", "https://b.test"}});
    // The view is created without a route or dialog, so the address must be settled in its
    // constructor from the config applied just before.
    BackupDomainView view;
    EXPECT_EQ(view.address(), QStringLiteral("https://b.test"));
}

// One row of inputs and the tiles they should give. A missing code is an unset optional, while a
// missing link or QR text is an empty string.
struct TileCase {
    const char *label;
    std::optional<const char *> code;
    const char *link;
    const char *qrText;
    std::vector<const char *> expected;
};

class ShareSheetTiles : public ShareFixture, public ::testing::WithParamInterface<TileCase> {};

TEST_P(ShareSheetTiles, FollowTheValuesGiven)
{
    storeDemoUser(demo::kDemoUserToken, "123");
    users = openApp();
    const TileCase &c = GetParam();
    const std::optional<QString> code =
        c.code ? std::optional<QString>(QString::fromLatin1(*c.code)) : std::nullopt;
    // The sheet is never opened and has no widget to photograph, so the tiles must follow from the
    // three values alone.
    ShareSheet sheet(code, QString::fromLatin1(c.link), QString::fromLatin1(c.qrText), nullptr);
    QStringList names;
    // Cutting off the common prefix leaves the method name: "share_tile_code_copy" becomes
    // "code_copy".
    for (QAbstractButton *t : sheet.tiles())
        names << t->objectName().mid(QStringLiteral("share_tile_").size());
    QStringList expected;
    for (const char *name : c.expected)
        expected << QString::fromLatin1(name);
    // Comparing whole lists checks the order of the tiles too, so moving one in the sheet means
    // changing the rows.
    EXPECT_EQ(names, expected);
}

// Each value brings its own tiles: the QR text gives qrcode and qrcode_save, the link gives link
// and link_copy, the code gives code_copy. With only "l" set, two tiles remain; with nothing set,
// the sheet has none.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShareSheetTiles,
    ::testing::Values(
        TileCase{
            "all", "123", "l", "q", {"qrcode", "qrcode_save", "link", "link_copy", "code_copy"}},
        TileCase{"noLinkNoText", "123", "", "", {"code_copy"}},
        TileCase{"nothing", std::nullopt, "", "", {}},
        TileCase{"linkOnly", std::nullopt, "l", "", {"link", "link_copy"}}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace sharesheet_test
