/*
 * Checks what the shell shows under each brand: the splash logo, the delivered pictures and flags,
 * the page background, and texts that follow a language switch. Tests that need a window build an
 * AppRootFixture, move its router or wait for a page, then read geometry, pixels or label texts
 * from the live widgets. The picture and flag tests need no window and go from an asset key to a
 * file to a decoded image. The language tests change the shared TranslationStore, which is not
 * tied to a fixture, so they set English again before they end.
 */
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPainter>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "app/foundation/assets.h"
#include "app/shell/routepages.h"
#include "app/shell/splashpage.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/pagescaffold.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

// The language goes along with the request instead of being set on the store, so an expected text
// can be fetched without switching the running app.
QString fileText(const QString &language, const char *key)
{
    TranslateOptions o;
    o.language = language;
    return TranslationStore::shared().translate(QString::fromLatin1(key), o);
}

// Goes to a path meant to match no route and lets the page be built before reading the top of the
// stack. The cast gives null when some other page is on top, so callers assert the result before
// using it.
NotFoundPage *showNotFound(AppRootFixture &f)
{
    f.router().go(QStringLiteral("/no/such/place"));
    processEvents();
    return qobject_cast<NotFoundPage *>(f.topPage());
}

class SplashLogo : public ::testing::TestWithParam<const char *> {};

TEST_P(SplashLogo, IsDrawnWholeInsideItsBoxWithItsAspectKept)
{
    AppRootFixture f(QString::fromLatin1(GetParam()), false);
    SplashPage *splash = SplashPage::current();
    ASSERT_NE(splash, nullptr);
    // The image size stays empty until the logo has been loaded. Without the wait, the ratio at
    // the end would be computed from zero heights.
    ASSERT_TRUE(waitUntil([&] { return !splash->logoImageSize().isEmpty(); }));
    processEvents();
    corvalen::testing::saveScreenshot(&f.window,
                                      QStringLiteral("splash_") + QString::fromLatin1(GetParam()));
    const QRect box = splash->logoView()->rect();
    const QRect drawn = splash->logoImageRect();
    const QSize image = splash->logoImageSize();
    EXPECT_EQ(box.height(), 153);
    EXPECT_EQ(box.width(), kWindowWidth - 100) << "the column is 50 in from each side";
    EXPECT_TRUE(box.contains(drawn)) << "nothing of the logo is cut off";
    // With the aspect kept, a logo can fill both sides only if it has the box's own proportions,
    // so touching one side is enough to show it is as large as possible.
    EXPECT_TRUE(drawn.height() == box.height() || drawn.width() == box.width())
        << "as large as the box allows";
    // The tolerance absorbs rounding to whole pixels: for a logo that fills the height of 153, one
    // pixel of width moves the ratio by 1/153, about 0.0065.
    EXPECT_NEAR(double(drawn.width()) / drawn.height(), double(image.width()) / image.height(),
                0.02);
}

INSTANTIATE_TEST_SUITE_P(Brands, SplashLogo, ::testing::Values("corvalen", "ruvo"));

// One picture to look up. The path may hold {{theme}}, {{source}} and {{lang}}, which the last
// three fields fill, so alias/{{source}}/brand.png with source "ruvo" means alias/ruvo/brand.png.
// The name becomes the test's suffix and must be unique and made of letters, digits or
// underscores.
struct ImageCase {
    const char *name;
    const char *path;
    const char *theme;
    const char *source;
    const char *language;
};

class DeliveredImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(DeliveredImage, ExistsUnderItsOwnNameAndIsAPicture)
{
    const ImageCase &c = GetParam();
    const QString key =
        fillAssetPlaceholders(QString::fromLatin1(c.path), QString::fromLatin1(c.theme),
                              QString::fromLatin1(c.source), QString::fromLatin1(c.language));
    const QString file = assetFile(key);
    // An empty path means that the key led to no file. Checking it first tells a missing file
    // apart from one that exists but cannot be decoded, which gives a null image below.
    ASSERT_FALSE(file.isEmpty()) << qPrintable(key);
    const QImage image(file);
    ASSERT_FALSE(image.isNull()) << qPrintable(file);
    // Every second pixel in both directions is sampled, about a quarter of them. The set holds
    // whole ARGB values, so two pixels that differ only in alpha count as two colours, while a
    // block of one colour leaves a set of size 1.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 16) << "a drawn picture, not a flat block";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DeliveredImage,
    ::testing::Values(
        ImageCase{"plainBackground", "assets/images/themes/corvalen/background_plain.jpg",
                  "corvalen", "corvalen", "en"},
        ImageCase{"background", "assets/images/themes/corvalen/background.jpg", "corvalen",
                  "corvalen", "en"},
        ImageCase{"errorHeader", "assets/images/themes/corvalen/error.png", "corvalen", "corvalen",
                  "en"},
        ImageCase{"loadingProduct", "assets/images/themes/{{theme}}/loading.png", "corvalen",
                  "corvalen", "en"},
        ImageCase{"loadingSecond", "assets/images/themes/{{theme}}/loading.png", "ruvo", "ruvo",
                  "en"},
        ImageCase{"logoEnglish", "assets/images/alias/{{source}}/logo{{lang}}.png", "corvalen",
                  "corvalen", "en"},
        ImageCase{"logoChinese", "assets/images/alias/{{source}}/logo{{lang}}.png", "corvalen",
                  "corvalen", "zh_hans"},
        ImageCase{"logoSecond", "assets/images/alias/{{source}}/logo{{lang}}.png", "ruvo", "ruvo",
                  "zh_hans"},
        ImageCase{"brandMark", "assets/images/alias/{{source}}/brand.png", "ruvo", "ruvo", "en"},
        ImageCase{"trayIcon", "assets/images/alias/{{source}}/app_icon_check.png", "corvalen",
                  "corvalen", "en"},
        ImageCase{"vipBadge", "assets/images/themes/{{theme}}/vip_badge.png", "ruvo", "ruvo", "en"},
        ImageCase{"regularBadge", "assets/images/themes/{{theme}}/regular_badge.png", "corvalen",
                  "corvalen", "en"},
        ImageCase{"freeBadge", "assets/images/themes/{{theme}}/free_badge.png", "ruvo", "ruvo",
                  "en"},
        ImageCase{"connection", "assets/images/themes/{{theme}}/connection.png", "corvalen",
                  "corvalen", "en"},
        ImageCase{"connectionGlobal", "assets/images/themes/{{theme}}/connection_global.png",
                  "ruvo", "ruvo", "en"},
        ImageCase{"qrShare", "assets/images/themes/{{theme}}/qr_code_share.png", "corvalen",
                  "corvalen", "en"},
        ImageCase{"referralCopy", "assets/images/themes/{{theme}}/referral_code_copy.png", "ruvo",
                  "ruvo", "en"}),
    [](const auto &info) { return std::string(info.param.name); });

// The colours expected in the three bands, written as 0xAARRGGBB. The alpha byte is not compared.
struct FlagCase {
    const char *code;
    QRgb top;
    QRgb middle;
    QRgb bottom;
};

class CountryFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(CountryFlag, IsTheSystemFlagDrawnThroughQtSvg)
{
    // Empties the cache so that the lookup is done anew and not answered from an earlier test.
    clearAssetCacheForTesting();
    // The code is upper-cased and given a tail, "DE_x" for "de", so the path has to come from the
    // country part alone, whatever its case and whatever follows it.
    const QString path = flagAssetPath(
        QString::fromLatin1(GetParam().code).toUpper() + QStringLiteral("_x"), {}, false);
    const auto ran = runTask(resolveAsset(path));
    ASSERT_TRUE(ran.has_value());
    // There are two levels here: the outer value says that the task finished with a result, the
    // inner one says whether that result is a file.
    const std::optional<QString> found = *ran;
    ASSERT_TRUE(found.has_value()) << qPrintable(path);
    const QString file = assetFile(*found);
    EXPECT_TRUE(file.endsWith(QStringLiteral(".svg"))) << qPrintable(file);
    // Stretching every flag to 60 by 45 makes each of three equal bands 15 rows high: 0 to 14, 15
    // to 29 and 30 to 44. The probes at rows 5, 22 and 40 fall well inside them. A flag that
    // failed to load stays null through the scaling and is caught next.
    const QImage flag = QImage(file).scaled(60, 45);
    ASSERT_FALSE(flag.isNull());
    // Adds up the differences of the three channels and accepts less than 60. 0xDD0000 against
    // 0xD80020 gives 5 + 0 + 32 = 37 and passes; against black it gives 221 and fails.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b)) <
               60;
    };
    EXPECT_TRUE(near(flag.pixel(30, 5), GetParam().top)) << std::hex << flag.pixel(30, 5);
    EXPECT_TRUE(near(flag.pixel(30, 22), GetParam().middle)) << std::hex << flag.pixel(30, 22);
    EXPECT_TRUE(near(flag.pixel(30, 40), GetParam().bottom)) << std::hex << flag.pixel(30, 40);
}

// Three horizontal bands each, read at their middles.
INSTANTIATE_TEST_SUITE_P(Codes, CountryFlag,
                         ::testing::Values(FlagCase{"de", 0xFF000000, 0xFFDD0000, 0xFFFFCE00},
                                           FlagCase{"nl", 0xFFAE1C28, 0xFFFFFFFF, 0xFF21468B}),
                         [](const auto &info) { return std::string(info.param.code); });

// The parameterised cases run as Codes/CountryFlag, so this plain test can carry the same suite
// name without a clash.
TEST(CountryFlag, ACodeWithoutAFlagResolvesToNothing)
{
    clearAssetCacheForTesting();
    const auto ran = runTask(resolveAsset(flagAssetPath(QStringLiteral("qq"), {}, false)));
    // The task must still finish: an unknown flag is an empty result, not a failed lookup.
    ASSERT_TRUE(ran.has_value());
    EXPECT_FALSE(ran->has_value()) << qPrintable(ran->value_or(QString()));
    // The two ".." steps climb out of the images directory to assets/x.png, and such a key must
    // give no file.
    EXPECT_TRUE(assetFile(QStringLiteral("assets/images/flag/../../x.png")).isEmpty());
}

class PageBody : public ::testing::TestWithParam<const char *> {};

TEST_P(PageBody, LetsTheBrandBackgroundShowThrough)
{
    AppRootFixture f(QString::fromLatin1(GetParam()));
    NotFoundPage *page = showNotFound(f);
    ASSERT_NE(page, nullptr);
    const auto areas = page->findChildren<QScrollArea *>();
    ASSERT_FALSE(areas.isEmpty());
    for (QScrollArea *area : areas) {
        EXPECT_FALSE(area->viewport()->autoFillBackground());
        ASSERT_NE(area->widget(), nullptr);
        // QScrollArea::setWidget() turns this property on for the widget it is given, so the page
        // has to turn it off afterwards or the content would cover the brand background.
        EXPECT_FALSE(area->widget()->autoFillBackground());
    }
    // A point of the body away from any text shows what the frame paints there.
    const QImage shot = f.window.grab().toImage();
    // The expected picture is the brand background painted alone at the scaffold's size. The size
    // has to match, since what the background shows at a point can depend on the rectangle it
    // fills.
    QImage frame(page->scaffold()->size(), QImage::Format_ARGB32);
    QPainter p(&frame);
    pageBackgroundOf(*brandTheme()).paint(p, frame.rect());
    p.end();
    // The point lies 6 pixels in from the body's corner. It is used unchanged in the expected
    // picture, which starts at the scaffold's corner, and mapped to the window for the screenshot.
    const QPoint probe = page->scaffold()->body()->geometry().topLeft() + QPoint(6, 6);
    EXPECT_EQ(shot.pixel(page->scaffold()->mapTo(&f.window, probe)), frame.pixel(probe));
}

INSTANTIATE_TEST_SUITE_P(Brands, PageBody, ::testing::Values("corvalen", "ruvo"));

// Counts the language-change events a widget receives.
struct LanguageEvents : QObject {
    int count = 0;
    // Returning false passes the event on, so the widget still gets it and translates itself; the
    // filter only counts.
    bool eventFilter(QObject *, QEvent *e) override
    {
        count += e->type() == QEvent::LanguageChange ? 1 : 0;
        return false;
    }
};

class LanguageSwitch : public ::testing::TestWithParam<const char *> {};

// Switches from English to Chinese and back while holding on to the same widget pointers. Texts
// must therefore change in place: a page that rebuilt its labels would leave these pointers
// dangling.
TEST_P(LanguageSwitch, EveryShownTextFollowsWithoutARestart)
{
    AppRootFixture f(QString::fromLatin1(GetParam()));
    NotFoundPage *page = showNotFound(f);
    ASSERT_NE(page, nullptr);
    AlertDialogOptions options;
    options.title = QStringLiteral("t");
    // Only a title is given, so the primary button carries its default label, which has to follow
    // the switch as well.
    auto *dialog = new AlertDialogBox(std::move(options), &f.window);
    auto *primary = static_cast<corvalen::toolkit::StyledButton *>(dialog->primaryButton());
    LanguageEvents events;
    page->installEventFilter(&events);
    // This is the first label Qt finds below the scaffold. The checks need it to be the page
    // title, so a label placed ahead of it would break them.
    auto *title = page->scaffold()->findChild<QLabel *>();
    auto *home = static_cast<corvalen::toolkit::StyledButton *>(page->homeButton());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(page->bodyLabel()->text(), fileText(kLanguageEnglish, "error_404_body"));
    EXPECT_EQ(primary->text(), QStringLiteral("OK"));

    TranslationStore::shared().setLanguage(kLanguageChinese);
    processEvents();
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("not_found_zh_") +
                                                     QString::fromLatin1(GetParam()));
    EXPECT_EQ(page->bodyLabel()->text(), QString::fromUtf8("您要查找的页面不存在或已被移动。"));
    EXPECT_EQ(title->text(), QString::fromUtf8("页面未找到"));
    EXPECT_EQ(home->text(), QString::fromUtf8("返回首页"));
    EXPECT_EQ(home->shownText(), home->text());
    EXPECT_EQ(primary->text(), QString::fromUtf8("好的"));
    // A default-constructed QLocale reflects the application's default locale, so this shows that
    // the switch changes number and date formats too.
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);
    EXPECT_EQ(QLocale().script(), QLocale::SimplifiedHanScript);
    // Qt's own texts can change only where the installation ships its Chinese catalogue. The event
    // count depends on it as well, because Qt sends LanguageChange to widgets when a translator
    // with content is installed or removed.
    const bool qtTexts = QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                                       QStringLiteral("/qtbase_zh_CN.qm"));
    if (qtTexts) {
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                  QString::fromUtf8("取消"));
        EXPECT_GE(events.count, 1);
    }

    TranslationStore::shared().setLanguage(kLanguageEnglish);
    processEvents();
    EXPECT_EQ(page->bodyLabel()->text(), fileText(kLanguageEnglish, "error_404_body"));
    EXPECT_EQ(title->text(), fileText(kLanguageEnglish, "error_404"));
    EXPECT_EQ(primary->text(), QStringLiteral("OK"));
    EXPECT_EQ(QLocale().language(), QLocale::English);
    // No catalogue is needed for this check: English is the source text, which translate() returns
    // when no translator knows it.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

INSTANTIATE_TEST_SUITE_P(Brands, LanguageSwitch, ::testing::Values("corvalen", "ruvo"));

TEST(RouteTitles, AreTranslatedAndFollowTheLanguage)
{
    AppRootFixture f;
    f.router().go(QStringLiteral("/setting"));
    processEvents();
    auto *page = f.topPage();
    ASSERT_NE(page, nullptr);
    auto *scaffold = page->findChild<PageScaffold *>();
    ASSERT_NE(scaffold, nullptr);
    // Searched in the app bar and not in the whole page, so that a label from the settings
    // themselves cannot be picked up.
    auto *title = scaffold->appBar()->findChild<QLabel *>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Settings"));
    TranslationStore::shared().setLanguage(kLanguageChinese);
    processEvents();
    EXPECT_EQ(title->text(), QString::fromUtf8("设置"));
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("route_setting_zh"));
    TranslationStore::shared().setLanguage(kLanguageEnglish);
    processEvents();
}

} // namespace
