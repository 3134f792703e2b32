// The HTML view as drawn: the style table's boxes, colours and sizes, what the pre-pass
// removes, which resources it reads, and where a tapped link goes.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/account/usermodel.h"
#include "app/content/htmlview.h"
#include "app/content/imageloader.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "tests/app/content/pictureserver.h"
#include "tests/app/shell/launcherfixture.h"
#include "tests/support/userrecords.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace htmlview_test {

// A white page 400 wide holding one view.
struct Page {
    // Owns everything the page shows. The view and the layout are its children, so Qt deletes them
    // with it and `view` may stay a raw pointer.
    QWidget window;
    HtmlView *view;

    // Builds the page and shows it at once, so a test can measure as soon as the constructor
    // returns. The trailing stretch takes up the spare height, which leaves the view only as tall
    // as it asks to be, and the final processEvents() runs the layout work that showing the window
    // has queued.
    explicit Page(const QString &html, HtmlStyleTable overrides = {})
    {
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        // Plain white gives the colour searches a known ground. A themed window colour could be
        // mistaken for a box or hide a pale one.
        pal.setColor(QPalette::Window, Qt::white);
        window.setPalette(pal);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new HtmlView(html, std::move(overrides), false, &window);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(400, 600);
        window.show();
        processEvents();
    }
    // Grabs the whole window, so coordinates are the page's and not the view's. RGB32 drops alpha,
    // which lets colours be compared exactly. Tests that expect a fixed pixel count also rely on a
    // device pixel ratio of 1, because a grab grows with that ratio.
    QImage image() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// Sum of the three channel differences, from 0 for equal colours to 765 for black against white;
// alpha is ignored. The warning alert's fill FFF3CD and border FFECB5 are 0 + 7 + 24 = 31 apart,
// so a tolerance of 31 or more would mix them up.
int colourDistance(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// Counts the pixels whose distance from `colour` is at most `tolerance`. The default 0 asks for an
// exact match, which suits flat fills; text needs some slack because antialiasing blends its edges
// with the background.
int countColour(const QImage &image, QColor colour, int tolerance = 0)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += colourDistance(image.pixelColor(x, y), colour) <= tolerance;
    return n;
}

// Grows a rectangle pixel by pixel around every match. It starts out null, and uniting a null
// rectangle with a pixel gives just that pixel; with no match it stays invalid, so callers check
// isValid() before they use its edges.
QRect boundsOf(const QImage &image, QColor colour, int tolerance = 0)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (colourDistance(image.pixelColor(x, y), colour) <= tolerance)
                box |= QRect(x, y, 1, 1);
    return box;
}

// The character format at the first occurrence of `text`.
QTextCharFormat formatAt(HtmlView *view, const QString &text)
{
    // find() ignores case by default and returns a null cursor when the text is absent. The EXPECT
    // records that and carries on, and a null cursor then yields a default format.
    QTextCursor cursor = view->document()->find(text);
    EXPECT_FALSE(cursor.isNull()) << text.toStdString();
    // charFormat() describes the character before the cursor, so the cursor has to stand one past
    // the start of the match to report its first letter. At the start itself it could report the
    // preceding text.
    cursor.setPosition(cursor.selectionStart() + 1);
    return cursor.charFormat();
}

// The app key, the brand theme and the image loader are shared by the whole process. Each test
// therefore starts from the same brand and an empty loader, and TearDown puts the brand back for
// whatever runs next.
class HtmlViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAppKey(QStringLiteral("corvalen"));
        resetBrandTheme();
        // A picture kept from an earlier test would appear without a request and upset the pending
        // and request counts checked below.
        NetworkImageLoader::shared().clear();
    }
    void TearDown() override
    {
        setAppKey(QStringLiteral("corvalen"));
        resetBrandTheme();
    }
};

// Finds the box by its exact fill colour and measures everything else from that rectangle, so the
// test does not depend on where the page places the alert.
TEST_F(HtmlViewTest, AWarningAlertIsAPaddedBorderedBox)
{
    Page page(QStringLiteral(R"(<div class="alert alert-warning">Mind the gap</div><p>After</p>)"));
    const QImage image = page.image();
    const QRect background = boundsOf(image, QColor(0xFF, 0xF3, 0xCD));
    ASSERT_TRUE(background.isValid());
    // On a page 400 wide this shows that the box fills the line instead of shrinking to its few
    // words.
    EXPECT_GT(background.width(), 300);
    // The border: one pixel of its own colour just outside the background, on every side.
    const int midY = background.center().y();
    const int midX = background.center().x();
    const QColor border(0xFF, 0xEC, 0xB5);
    EXPECT_EQ(image.pixelColor(background.left() - 1, midY), border);
    EXPECT_EQ(image.pixelColor(background.right() + 1, midY), border);
    EXPECT_EQ(image.pixelColor(midX, background.top() - 1), border);
    EXPECT_EQ(image.pixelColor(midX, background.bottom() + 1), border);
    // Two pixels out the border colour must be gone, so the border is exactly one pixel thick
    // here.
    EXPECT_NE(image.pixelColor(background.left() - 2, midY), border);

    const QColor ink(0x66, 0x4D, 0x03);
    // The wide tolerance takes in the blended edges of the letters, so the rectangle covers the
    // glyphs. The count below uses a tighter one to prove that the ink itself has the right
    // colour.
    const QRect text = boundsOf(image, ink, 30);
    ASSERT_TRUE(text.isValid());
    EXPECT_GT(countColour(image, ink, 10), 5);
    EXPECT_TRUE(background.contains(text));
    // 16 of padding, plus the glyphs' own bearing and the line's leading.
    EXPECT_GE(text.left() - background.left(), 16);
    EXPECT_LE(text.left() - background.left(), 20);
    EXPECT_GE(text.top() - background.top(), 16);
    EXPECT_GE(background.bottom() - text.bottom(), 16);
    // 16 below the box before the next block's text.
    const QRect after = boundsOf(image.copy(0, background.bottom() + 2, image.width(), 200), Qt::black, 60);
    // `after` is measured in the copied strip, whose row 0 is the first row below the border
    // (bottom() is the fill's last row, bottom() + 1 the border). Its top is therefore the number
    // of clear rows. The strip has to lie inside the grab, because copy() fills anything beyond it
    // with black, which would count as text.
    ASSERT_TRUE(after.isValid());
    EXPECT_GE(after.top(), 16);
}

struct BrandRow {
    const char *name;
    const char *appKey;
    // Written as RRGGBB with no alpha byte. QColor::fromRgb() ignores alpha and returns an opaque
    // colour, so the rows can stay short.
    QRgb accent;
};

class HtmlViewBrands : public HtmlViewTest, public ::testing::WithParamInterface<BrandRow> {};

// Runs once per brand. Links, primary text and the plain alert's border must follow the accent,
// while the alert's fill and ink are the same fixed colours for both brands.
TEST_P(HtmlViewBrands, TakeTheirAccentForLinksPrimaryTextAndThePlainAlertBorder)
{
    // Replaces the key set by the fixture. The theme is reset after the key and before the first
    // Page, so that the page is drawn with this brand's colours.
    setAppKey(QString::fromLatin1(GetParam().appKey));
    resetBrandTheme();
    const QColor accent = QColor::fromRgb(GetParam().accent);
    {
        Page page(QStringLiteral(R"(<p><a href="https://x.test/">A link to somewhere</a></p>)"));
        EXPECT_GT(countColour(page.image(), accent, 12), 5);
    }
    {
        Page page(QStringLiteral(R"(<p class="text-primary">Primary words here</p>)"));
        EXPECT_GT(countColour(page.image(), accent, 12), 5);
    }
    Page page(QStringLiteral(R"(<div class="alert">Plain alert</div>)"));
    const QImage image = page.image();
    const QRect background = boundsOf(image, QColor(0xBB, 0xDE, 0xFB));
    ASSERT_TRUE(background.isValid());
    EXPECT_EQ(image.pixelColor(background.left() - 1, background.center().y()), accent);
    EXPECT_GT(countColour(image, QColor(0x19, 0x76, 0xD2), 12), 5);
}

INSTANTIATE_TEST_SUITE_P(Brands, HtmlViewBrands,
                         ::testing::Values(BrandRow{"Product", "corvalen", 0x0EBA6C}, BrandRow{"SecondBrand", "ruvo", 0xF8B500}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HtmlViewTest, HiddenBlocksAndScriptsNeverShow)
{
    // Each piece tries a different route: a hidden class listed after another class, a picture
    // inside the hidden block, script, frame and form content, event handler attributes, and a
    // script link with a leading space and mixed case.
    Page page(QStringLiteral(R"x(<p>Shown</p><div class="x d-none">Hidden <b>inside</b><img src="http://127.0.0.1:9/x.png"></div>)x"
                             R"x(<script>document.write("Evil")</script><iframe src="https://x.test/">Framed</iframe>)x"
                             R"x(<form action="https://x.test/"><p>Formed</p></form><p onclick="run()" onmouseover="run()">Tail</p>)x"
                             R"x(<a href=" JavaScript:run()">Js</a>)x"));
    const QString text = page.view->toPlainText();
    // The two texts that must survive are checked first; without them an empty document would pass
    // every check for absence.
    EXPECT_TRUE(text.contains(QStringLiteral("Shown")));
    EXPECT_TRUE(text.contains(QStringLiteral("Tail")));
    for (const char *gone : {"Hidden", "inside", "Evil", "document", "Framed", "Formed"})
        EXPECT_FALSE(text.contains(QLatin1String(gone))) << gone;
    const QString html = page.view->toHtml();
    EXPECT_FALSE(html.contains(QLatin1String("run()"), Qt::CaseInsensitive));
    // The picture in the hidden block must not be waiting to load, so the block has to be gone
    // before pictures are requested.
    EXPECT_EQ(page.view->pendingImageCount(), 0);
    // The link's words may stay. Either there is no anchor at all or its target is empty.
    EXPECT_FALSE(formatAt(page.view, QStringLiteral("Js")).isAnchor() && !formatAt(page.view, QStringLiteral("Js")).anchorHref().isEmpty());
}

TEST_F(HtmlViewTest, DeepMarkupNeitherHangsNorHidesWhatCameBefore)
{
    // Each repeat opens two elements, so "deep words" sits 10000 levels down. Only the paragraph
    // in front of the nesting is required to appear.
    const QString html = QStringLiteral("<p>before words</p>") + QStringLiteral("<div><span>").repeated(5000) + QStringLiteral("deep words") +
                         QStringLiteral("</span></div>").repeated(5000);
    QElapsedTimer clock;
    clock.start();
    // Parsing, layout and showing all happen in the constructor, so the clock has to start before
    // it.
    Page page(html);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_GT(page.view->heightForWidth(400), 0);
    EXPECT_TRUE(page.view->toPlainText().contains(QStringLiteral("before words")));
}

struct SizeRow {
    const char *name;
    const char *html;
    // Looked up through formatAt(), which takes the first match, so it must not occur earlier in
    // the row's text.
    const char *word;
    int px;
};

class HtmlViewSizes : public HtmlViewTest, public ::testing::WithParamInterface<SizeRow> {};

// Sizes multiply down the tree. An h1 is 22 pixels in the 16 pixel body, but the same class inside
// an h2 gives 29, because it scales the h2's size and not the body's.
TEST_P(HtmlViewSizes, AreEmsOfTheParent)
{
    Page page(QString::fromUtf8(GetParam().html));
    EXPECT_EQ(formatAt(page.view, QString::fromLatin1(GetParam().word)).font().pixelSize(), GetParam().px);
}

INSTANTIATE_TEST_SUITE_P(
    Headings, HtmlViewSizes,
    ::testing::Values(SizeRow{"Body", "<p>Plain</p>", "Plain", 16}, SizeRow{"H1Element", "<h1>Head</h1>", "Head", 22},
                      SizeRow{"H1Class", R"(<p class="h1">Head</p>)", "Head", 22},
                      SizeRow{"H3Element", "<h3>Head</h3>", "Head", 21},
                      SizeRow{"H6StaysAtTheParent", "<h6>Head</h6>", "Head", 16},
                      SizeRow{"Nested", R"(<div class="h2">Outer <span class="h1">Inner</span></div>)", "Inner", 29}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks the default body entry first, then passes an override that sets a colour only. If the two
// were merged, the zero margin and the 138 percent line height would survive the override.
TEST_F(HtmlViewTest, ABodyOverrideReplacesTheWholeEntry)
{
    const QString html = QStringLiteral("<p>Some body text</p>");
    {
        Page page(html);
        EXPECT_EQ(page.view->document()->documentMargin(), 0);
        EXPECT_GT(countColour(page.image(), Qt::black), 5);
        const QTextBlockFormat block = page.view->document()->begin().blockFormat();
        EXPECT_EQ(block.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        EXPECT_EQ(block.lineHeight(), 138);
    }
    HtmlStyle red;
    red.color = QColor(0xFF, 0x00, 0x00);
    Page page(html, {{QStringLiteral("body"), red}});
    EXPECT_GT(countColour(page.image(), QColor(0xFF, 0x00, 0x00)), 5);
    // No pure black may be left, so the override's colour reached the whole text.
    EXPECT_EQ(countColour(page.image(), Qt::black), 0);
    // With the entry replaced, the margin is no longer forced to 0, and the block loses its
    // proportional line height as well.
    EXPECT_GT(page.view->document()->documentMargin(), 0);
    EXPECT_NE(page.view->document()->begin().blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
}

// Everything reachable on disk is red and the picture on the server is blue, so a single red pixel
// on the page shows that a local file was read.
class HtmlViewResources : public HtmlViewTest {
protected:
    void SetUp() override
    {
        HtmlViewTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_server.pictures.insert(QStringLiteral("blue.png"), solidPng(Qt::blue));
        QFile png(m_dir.filePath(QStringLiteral("red.png")));
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
        png.write(solidPng(Qt::red));
        // Closing flushes the data, so the file is complete before a page could read it.
        png.close();
        QFile css(m_dir.filePath(QStringLiteral("red.css")));
        ASSERT_TRUE(css.open(QIODevice::WriteOnly));
        // Paints both text and background, so the sheet could not take effect unnoticed.
        css.write("p { color: #FF0000; background-color: #FF0000 }");
        m_oldDir = QDir::currentPath();
        // Makes the bare names "red.png" and "red.css" resolve to real files. TearDown moves back
        // out before m_dir, a member, is destroyed and removes the directory.
        QDir::setCurrent(m_dir.path());
    }
    void TearDown() override
    {
        QDir::setCurrent(m_oldDir);
        HtmlViewTest::TearDown();
    }

    QTemporaryDir m_dir;
    QString m_oldDir;
    PictureServer m_server;
};

TEST_F(HtmlViewResources, OnlyNetworkPicturesAreLoadedAndEachOnlyOnce)
{
    const QString local = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("red.png"))).toString();
    const QString sheet = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("red.css"))).toString();
    // The two-argument arg() fills %1 and %2 in one pass, so percent signs in the first path
    // cannot be taken for markers; the port and the full address then fill %3 and %4.
    const QString html = QStringLiteral(R"(<link rel="stylesheet" href="red.css"><style>@import url("%1");</style>)"
                                        R"(<p>Text <img src="%2"> <img src="red.png"> <img src="qrc:/red.png">)"
                                        R"( <img src="//127.0.0.1:%3/pic/blue.png"> <img src="%4"> <img src=""> <img></p>)")
                             .arg(sheet, local)
                             .arg(m_server.port())
                             .arg(m_server.url(QStringLiteral("blue.png")));
    {
        Page page(html);
        // A second way to the local files, besides the current directory; neither may be used.
        page.view->setSearchPaths({m_dir.path()});
        // The picture may already have arrived while the Page constructor ran events. A spy made
        // after the signal would then wait in vain, so it is used only while something is pending.
        if (page.view->pendingImageCount() > 0) {
            QSignalSpy arrived(page.view, &HtmlView::imagesChanged);
            ASSERT_TRUE(arrived.wait(10000));
        }
        processEvents();
        const QImage image = page.image();
        EXPECT_EQ(countColour(image, Qt::red), 0);
        // 1200 pixels is one picture of 40 by 30, although two tags name it: the address without a
        // scheme draws nothing.
        EXPECT_EQ(countColour(image, Qt::blue), 40 * 30);
        EXPECT_EQ(m_server.requests, QStringList{QStringLiteral("blue.png")});
    }
    // Shown again: from the cache, at once.
    Page again(html);
    // Read straight after construction, with no wait, so the picture must have come from the
    // loader's memory. The request count below confirms that the server was not asked again.
    EXPECT_EQ(again.view->pendingImageCount(), 0);
    EXPECT_EQ(countColour(again.image(), Qt::blue), 40 * 30);
    EXPECT_EQ(m_server.requests.size(), 1);
}

// The server has no picture of this name. The view must still emit imagesChanged and bring its
// pending count down to zero, or the wait would time out.
TEST_F(HtmlViewResources, AFailedPictureLeavesNothing)
{
    Page page(QStringLiteral(R"(<p>Before <img src="%1"> after</p>)").arg(m_server.url(QStringLiteral("missing.png"))));
    ASSERT_EQ(page.view->pendingImageCount(), 1);
    QSignalSpy arrived(page.view, &HtmlView::imagesChanged);
    ASSERT_TRUE(arrived.wait(10000));
    EXPECT_EQ(page.view->pendingImageCount(), 0);
    const QImage image = page.image();
    // Only the text is drawn: black ink on white, nothing else.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Black text blended into white stays grey, so neighbouring channels are nearly equal,
            // while a coloured placeholder would break this. ASSERT stops at the first bad pixel
            // instead of reporting up to 240000 of them.
            ASSERT_TRUE(qAbs(c.red() - c.green()) < 8 && qAbs(c.green() - c.blue()) < 8) << x << "," << y;
        }
}

class HtmlViewLinks : public LauncherFixture {};

TEST_F(HtmlViewLinks, ATapOpensTheFilledLinkOutsideAndLogsIt)
{
    UserModel users;
    ASSERT_TRUE(runTask(users.whenReady()));
    // The third value is the token that fills {{token}} in the link. The user is set once the
    // model is ready and before the page is built.
    users.setUser(userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("tok-123"), {{"status", "ok"}}));
    Page page(QStringLiteral(R"(<p><a name="here">Anchor only</a></p><p><a href="https://corvalen.example/me?t={{token}}">Open account</a></p>)"));
    // Clicks the text as a user would. cursorRect() is in viewport coordinates, so the click goes
    // to the viewport and not to the view. Two characters in, the point lies inside the word and
    // not on its edge.
    auto tap = [&page](const QString &text) {
        QTextCursor cursor = page.view->document()->find(text);
        ASSERT_FALSE(cursor.isNull());
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint at = page.view->cursorRect(cursor).center();
        QTest::mouseClick(page.view->viewport(), Qt::LeftButton, {}, at);
    };
    // This anchor has a name but no target. It is tapped first so that anything it opened would
    // appear in the list compared below.
    tap(QStringLiteral("Anchor only"));
    tap(QStringLiteral("Open account"));
    ASSERT_TRUE(waitUntil([this]() { return !launched().isEmpty(); }));
    // Gives a second, unwanted launch the chance to arrive before the list is compared.
    processEvents();
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://corvalen.example/me?t=tok-123")});
    const auto events = eventsNamed(QStringLiteral("launch_url"));
    ASSERT_EQ(events.size(), 1u);
    // The log gets the address without its query, so the token that was filled in is opened but
    // not recorded.
    EXPECT_EQ(events[0].parameters.value(QStringLiteral("url")).toString(), QStringLiteral("https://corvalen.example/me"));
}

} // namespace htmlview_test
