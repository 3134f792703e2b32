// How ad views are drawn, judged from grabs: a text popup as wide as its text asks (within
// the window's insets) with its close control and tag beside the text, not over it; the
// text footer's padding; a full-screen picture shown whole on a large screen. Grabs of both
// brands and both languages go to test-artefacts/content.
#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/content/adpopup.h"
#include "app/content/adview.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/largescreen.h"
#include "app/foundation/localization.h"
#include "app/shell/languagepage.h"
#include "app/shell/routes.h"
#include "app/ui/htmlview.h"
#include "tests/app/shell/homefixture.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace adlook_test {

// The demo's own texts: the guest ad and a short one.
constexpr const char *kGuestEn =
    "<p>Thanks for trying Corvalen. Pick a location and press <b>Connect</b>.</p>";
constexpr const char *kGuestZh = "<p>感谢试用 Corvalen。选择位置后点按<b>连接</b>。</p>";
// Narrow enough that the popup should shrink around it; the guest texts are the opposite case.
constexpr const char *kShort = "<p>Go fast</p>";

// Builds one ad record. `region` is the name the tests later ask for, and a caller wanting another
// kind of ad overwrites keys on the result, as the full-screen test does. Every record has the
// same nid, so the English and Chinese texts of the switch test are one ad in two languages.
Json textAd(const char *region, const char *body)
{
    return Json{{"nid", "t"},
                {"title", "Text"},
                {"field_type", "text"},
                {"body", body},
                {"field_region", region},
                {"field_target", "anonymous|guest|new|free|free_purchased"},
                {"field_display_time", 3},
                {"field_auto_dismiss_time", 8}};
}

// Where `widget` drew anything that is not its white background, in `in`'s coordinates;
// empty when it drew nothing.
QRect inkBox(QWidget *widget, QWidget *in)
{
    // Grabbing the widget renders it and its children alone. A close control or tag lying over it
    // from elsewhere in the window is therefore not taken for text, which is what makes the
    // overlap checks meaningful.
    const QImage image = widget->grab().toImage();
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 200)
                box |= QRect(x, y, 1, 1);
    // Pixels greyer than 200 count as ink, so faint antialiasing is skipped but coloured letters
    // are not: 0EBA6C has a grey of 114. The box is then moved from the widget's coordinates to
    // those of `in`.
    return box.isEmpty() ? box : box.translated(widget->mapTo(in, QPoint(0, 0)));
}

// The widget's full rectangle, blank padding included, in the same coordinates as inkBox(), so the
// two can be compared. mapTo() requires `in` to be an ancestor of `widget`.
QRect boxIn(QWidget *widget, QWidget *in)
{
    return QRect(widget->mapTo(in, QPoint(0, 0)), widget->size());
}

// The ads, the image loader, the ad timings, the large-screen flag and the translations are shared
// by the process. TearDown returns each of them to its starting state so that one case cannot
// colour the next.
class AdLook : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetAdsForTesting();
        NetworkImageLoader::shared().clear();
        // adTimings() hands out a reference to the shared values, so this change lasts until
        // TearDown assigns a default AdTimings.
        adTimings().second = 1s;
    }
    void TearDown() override
    {
        // The window and its widgets go first, so that no popup is still alive while the state it
        // draws from is being reset.
        env.reset();
        resetAdsForTesting();
        NetworkImageLoader::shared().clear();
        adTimings() = AdTimings{};
        setLargeScreen(false);
        TranslationStore::shared().resetForTesting();
    }
    // Builds the home window for one brand and then changes the language if it is not English.
    // Tests that file ads under currentLanguage() must do so after this call, or the records would
    // land under the previous language.
    void start(const QString &appKey, const QString &language = QStringLiteral("en"))
    {
        env = std::make_unique<HomeEnv>(appKey);
        if (language != QLatin1String("en"))
            TranslationStore::shared().setLanguage(language);
        processEvents();
    }
    // Looks only at the topmost overlay. The result is null when there is none or when it is
    // something other than an ad popup, so callers assert on it before use.
    AdPopup *popup() const
    {
        const auto entries = navigatorKey().navigator()->overlays();
        return entries.isEmpty() ? nullptr : qobject_cast<AdPopup *>(entries.last()->widget());
    }
    // Saves the window for people to look at; nothing compares the file. A repeated name
    // overwrites the earlier picture, so each case builds its own from its parameter.
    void shot(const QString &name)
    {
        const QString dir = artefactsDir(QStringLiteral("content"));
        QDir().mkpath(dir);
        env->ui->window.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Null until start() has run, so popup() and shot() are of use only after it.
    std::unique_ptr<HomeEnv> env;
};

struct TextPopupCase {
    // Serves both as the gtest case suffix and as part of the picture's file name, so it keeps to
    // letters, digits and underscores.
    const char *name;
    const char *appKey;
    const char *language;
    const char *body;
    bool longText; // wider than the 256 a text view asks for of itself
};

// gtest finds this through the argument's namespace and prints the case's name in failures instead
// of the struct's raw bytes.
void PrintTo(const TextPopupCase &c, std::ostream *os)
{
    *os << c.name;
}

class TextPopupLook : public AdLook, public ::testing::WithParamInterface<TextPopupCase> {};

// Shows one ad and compares four rectangles in window coordinates: the white box, the ink of the
// text, the close control and the tag. The first gives the width, the others show that nothing
// overlaps or sticks out.
TEST_P(TextPopupLook, IsAsWideAsItsTextWithTheControlsBesideIt)
{
    const TextPopupCase &c = GetParam();
    start(QString::fromLatin1(c.appKey), QString::fromLatin1(c.language));
    fileAdRecords(currentLanguage(), {textAd("guest", c.body)});
    ASSERT_TRUE(runTask(showActionContentTask(QStringLiteral("guest"))));
    AdPopup *shown = popup();
    ASSERT_NE(shown, nullptr);
    processEvents();
    // A second round handles whatever the first one queued, so the popup is measured after its
    // layout has settled.
    processEvents();
    QWidget *window = &env->ui->window;
    const QRect box = boxIn(shown->view(), window);
    // The widest a popup may be: the window less the dialog inset on both sides.
    const int available = window->width() - 2 * corvalen::toolkit::kDialogHorizontalInset;
    EXPECT_LE(box.width(), available);
    if (c.longText) {
        // The limit lies well above 256, so a popup stuck at the text view's own width fails.
        EXPECT_GT(box.width(), 300) << "a long text is not wrapped at 256";
    } else {
        EXPECT_LT(box.width(), 220) << "a short text gets a box of its size";
    }

    auto *text = shown->view()->findChild<HtmlView *>(QStringLiteral("ad_text"));
    ASSERT_NE(text, nullptr);
    const QRect ink = inkBox(text, window);
    ASSERT_FALSE(ink.isEmpty()) << "the text is drawn";
    const QRect close = boxIn(shown->view()->closeButton(), window);
    const QRect tag = boxIn(shown->view()->tag(), window);
    // The ink is one rectangle around all the words, so this also rejects a control placed in the
    // blank end of a short last line.
    EXPECT_FALSE(ink.intersects(close)) << "the close control is beside the text, not over it";
    EXPECT_FALSE(ink.intersects(tag)) << "the tag is beside the text, not over it";
    EXPECT_TRUE(box.contains(close));
    EXPECT_TRUE(box.contains(tag));
    // The text keeps its padding inside the white box, and no word is cut at the right.
    EXPECT_GE(ink.left() - box.left(), 12);
    // Ink touching the right edge would mean a clipped word, so the gap is measured there as well
    // as on the left.
    EXPECT_GE(box.right() - ink.right(), 12);
    EXPECT_GE(box.bottom() - ink.bottom(), 8);
    // The box is no wider than its text (and its padding) asks, or than the strip of its
    // controls, unless the text wraps.
    if (box.width() < available) {
        // The larger of two needs sets the limit: the text with 16 of padding on each side and 24
        // of slack, or the tag and close control with three gaps of 8. With ink 60 wide, a tag of
        // 30 and a control of 70, say, that is max(116, 124) = 124. A box at the full available
        // width is exempt because its text may have wrapped.
        EXPECT_LE(box.width(),
                  std::max(ink.width() + 2 * 16 + 24, tag.width() + close.width() + 3 * 8));
    }
    const QImage grab = window->grab().toImage();
    // Four pixels in is still inside the padding checked above, so no letter can be hit and the
    // box's own white must show.
    EXPECT_EQ(grab.pixelColor(box.left() + 4, box.center().y()), QColor(Qt::white));
    shot(QStringLiteral("ad_text_popup_") + QLatin1String(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextPopupLook,
    ::testing::Values(TextPopupCase{"guest_en_corvalen", "corvalen", "en", kGuestEn, true},
                      TextPopupCase{"guest_en_ruvo", "ruvo", "en", kGuestEn, true},
                      TextPopupCase{"guest_zh_corvalen", "corvalen", "zh_hans", kGuestZh, true},
                      TextPopupCase{"guest_zh_ruvo", "ruvo", "zh_hans", kGuestZh, true},
                      TextPopupCase{"short_en_corvalen", "corvalen", "en", kShort, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A text popup shown before a live language switch: its body and its badge are drawn in the
// new language (the new language's ads may come after the switch), and back again.
class TextPopupSwitch : public AdLook, public ::testing::WithParamInterface<const char *> {};

TEST_P(TextPopupSwitch, RedrawsItsBodyAndBadgeInTheNewLanguageAndBack)
{
    start(QString::fromLatin1(GetParam()));
    fileAdRecords(QStringLiteral("en"), {textAd("guest", kGuestEn)});
    ASSERT_TRUE(runTask(showActionContentTask(QStringLiteral("guest"))));
    AdPopup *shown = popup();
    ASSERT_NE(shown, nullptr);
    processEvents();
    processEvents();
    // The text view shown (a replaced one lingers hidden until it is deleted).
    auto textView = [&]() -> HtmlView * {
        // Looks the view up again on every call, because a language switch can replace it; a
        // pointer kept from before could refer to a hidden or deleted view.
        for (auto *text : shown->view()->findChildren<HtmlView *>(QStringLiteral("ad_text")))
            if (text->isVisible())
                return text;
        return nullptr;
    };
    // Takes the body and the badge as images, in that order. A missing text view is reported and
    // gives an empty image, so the test goes on without dereferencing null.
    auto drawn = [&]() {
        HtmlView *text = textView();
        EXPECT_NE(text, nullptr);
        return std::make_pair(text ? text->grab().toImage() : QImage(),
                              shown->view()->tag()->grab().toImage());
    };
    auto bodyText = [&]() { return textView() ? textView()->toPlainText() : QString(); };
    // The reference for both later comparisons, so it has to be taken before the language changes.
    const auto english = drawn();
    EXPECT_EQ(shown->view()->tag()->text(), QStringLiteral("Ad"));
    EXPECT_TRUE(bodyText().contains(QStringLiteral("Thanks for trying")));
    auto *locale = corvalen::toolkit::readModel<LocaleModel>(shown);
    ASSERT_NE(locale, nullptr);

    switchLanguage(*locale, QStringLiteral("zh_hans"), shown, {});
    processEvents();
    // Filed only after the switch and one round of events, so the open popup has to pick up the
    // new text by itself when the records arrive.
    fileAdRecords(QStringLiteral("zh_hans"), {textAd("guest", kGuestZh)});
    processEvents();
    processEvents();
    // The same object must still be on top; closing the popup and opening another would not do.
    ASSERT_EQ(popup(), shown) << "the popup stays up";
    const auto chinese = drawn();
    shot(QStringLiteral("ad_text_popup_switched_") + QLatin1String(GetParam()));
    EXPECT_EQ(shown->view()->tag()->text(), QStringLiteral("广告"));
    // Compares pixels as well as the text property, since a label could hold the new word and
    // still show the old drawing.
    EXPECT_NE(chinese.second, english.second) << "the badge is drawn as before";
    EXPECT_TRUE(bodyText().contains(QStringLiteral("感谢试用"))) << bodyText().toStdString();
    EXPECT_NE(chinese.first, english.first) << "the body is drawn as before";
    // The new body is drawn whole: the box grew with it, no line is cut.
    ASSERT_NE(textView(), nullptr);
    // The laid-out text must fit in the visible part of the view; a taller document would have
    // lines cut off or scrolled away.
    EXPECT_LE(int(textView()->document()->size().height()), textView()->viewport()->height());
    QAccessibleInterface *close =
        QAccessible::queryAccessibleInterface(shown->view()->closeButton());
    ASSERT_NE(close, nullptr);
    const QString closeLook = close->text(QAccessible::Name);
    // One character from the range 4E00 to 9FFF is enough, so the check proves that the name
    // became Chinese without fixing its wording.
    EXPECT_TRUE(std::any_of(closeLook.begin(), closeLook.end(),
                            [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }))
        << "the close control left as it was: " << closeLook.toStdString();

    // No records are filed this time: the English ones from the start of the test must still be
    // there to be drawn.
    switchLanguage(*locale, QStringLiteral("en"), shown, {});
    processEvents();
    processEvents();
    const auto back = drawn();
    EXPECT_EQ(shown->view()->tag()->text(), QStringLiteral("Ad"));
    // Going back must restore the badge pixel for pixel, and the body below likewise, so nothing
    // of the Chinese layout may remain.
    EXPECT_EQ(back.second, english.second);
    EXPECT_TRUE(bodyText().contains(QStringLiteral("Thanks for trying")));
    EXPECT_EQ(back.first, english.first);
}

INSTANTIATE_TEST_SUITE_P(Brands, TextPopupSwitch, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

class TextFooterLook : public AdLook, public ::testing::WithParamInterface<const char *> {};

// The same checks for an ad that sits in the home page instead of a popup. The padding asked for
// here is at least 8, less than the popup's 12 at the sides.
TEST_P(TextFooterLook, KeepsItsPaddingAndItsTagOffTheText)
{
    start(QString::fromLatin1(GetParam()));
    fileAdRecords(
        currentLanguage(),
        {textAd("home_footer", "<p>Connect once a day to earn <b>check-in</b> points.</p>")});
    // The home page was already built by start(), before this ad was filed, so it has to be told
    // to refresh before it can show the footer.
    env->home()->markNeedsRefresh();
    processEvents();
    QWidget *footer = env->home()->footer();
    ASSERT_NE(footer, nullptr);
    // The footer may be the ad view itself or a widget that holds one; both are accepted.
    auto *view = qobject_cast<AdView *>(footer);
    if (!view)
        view = footer->findChild<AdView *>();
    ASSERT_NE(view, nullptr);
    processEvents();
    QWidget *window = &env->ui->window;
    auto *text = view->findChild<HtmlView *>(QStringLiteral("ad_text"));
    ASSERT_NE(text, nullptr);
    const QRect box = boxIn(view, window);
    const QRect ink = inkBox(text, window);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left() - box.left(), 8);
    EXPECT_GE(ink.top() - box.top(), 8);
    EXPECT_FALSE(ink.intersects(boxIn(view->tag(), window)));
    EXPECT_TRUE(box.contains(boxIn(view->tag(), window)));
    shot(QStringLiteral("ad_text_footer_") + QLatin1String(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Brands, TextFooterLook, ::testing::Values("corvalen", "ruvo"));

QByteArray widePicture()
{
    // Red at the left edge, blue at the right, green between: a crop loses an edge.
    QImage image(600, 300, QImage::Format_RGB32);
    image.fill(QColor(0x0E, 0xBA, 0x6C));
    QPainter p(&image);
    p.fillRect(0, 0, 40, 300, Qt::red);
    p.fillRect(560, 0, 40, 300, Qt::blue);
    // Painting has to end before the image is saved, so that the painter has let go of it.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes straight into `png`, which is returned with the encoded file.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class FullScreenLook : public AdLook, public ::testing::WithParamInterface<const char *> {};

TEST_P(FullScreenLook, OnALargeScreenShowsThePictureWhole)
{
    const QByteArray png = widePicture();
    QHttpServer server;
    // The handler captures `png` by reference. It is declared before the server, so it outlives
    // every request the server can answer.
    server.route(QStringLiteral("/wide.png"), [&png](const QHttpServerRequest &) {
        return QHttpServerResponse(QByteArray("image/png"), png);
    });
    // Port 0 lets the system choose a free one; a result of 0 means that listening failed.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    ASSERT_NE(port, 0);
    const QString picture = QStringLiteral("http://127.0.0.1:%1/wide.png").arg(port);
    // Loads the picture before any ad refers to it, so the popup can draw it without a wait. An
    // empty result counts as failure through value_or(false).
    ASSERT_TRUE(runTask(NetworkImageLoader::shared().precache(QUrl(picture))).value_or(false));

    // Set before start(), so the window is built with the flag already on.
    setLargeScreen(true);
    start(QString::fromLatin1(GetParam()));
    // Starts from a text record and overwrites the keys that make it a picture ad. The behaviour
    // names "cover", yet on a large screen the picture is expected to be fitted whole.
    Json ad = textAd("wakeup", "");
    ad["field_type"] = "image_media";
    ad["field_remote_media"] = picture.toStdString();
    ad["field_behavior"] = "dialog_fullscreen|cover";
    fileAdRecords(currentLanguage(), {ad});
    ASSERT_TRUE(runTask(showActionContentTask(QStringLiteral("wakeup"))));
    ASSERT_NE(popup(), nullptr);
    processEvents();
    const QImage grab = env->ui->window.grab().toImage();
    const int middle = grab.height() / 2;
    // 600 x 300 contained in 420 x 720: 420 x 210, both edges on screen, black above.
    EXPECT_EQ(grab.pixelColor(4, middle), QColor(Qt::red)) << "the left edge is not cropped";
    EXPECT_EQ(grab.pixelColor(grab.width() - 5, middle), QColor(Qt::blue)) << "nor the right one";
    // The fitted picture is 210 high and reaches 105 rows above the middle, so 120 rows up lies 15
    // rows clear of it, in the black surround.
    EXPECT_EQ(grab.pixelColor(grab.width() / 2, middle - 120), QColor(Qt::black));
    EXPECT_EQ(grab.pixelColor(grab.width() / 2, middle), QColor(0x0E, 0xBA, 0x6C));
    shot(QStringLiteral("ad_fullscreen_large_") + QLatin1String(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Brands, FullScreenLook, ::testing::Values("corvalen", "ruvo"));

} // namespace adlook_test
