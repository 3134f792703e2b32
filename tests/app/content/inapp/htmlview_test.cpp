// The HTML view as drawn: the style table's boxes, colours and sizes, what the pre-pass
// removes, which resources it reads, and where a tapped link goes.
#include <ctime>
#include <functional>
#include <memory>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/htmlprepass.h"
#include "app/content/state/imageloader.h"
#include "app/content/state/webcontents.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/ui/apptheme.h"
#include "app/ui/htmlview.h"
#include "tests/app/content/pictureserver.h"
#include "tests/app/shell/launcherfixture.h"
#include "tests/support/userrecords.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

using namespace corvalen::app;
using namespace corvalen::testing;

namespace htmlview_test {

// A white page 400 wide holding one view.
struct Page {
    QWidget window;
    // The view is a child of the window, which deletes it, so the pointer is good only as long as
    // the Page lives.
    HtmlView *view;

    explicit Page(const QString &html, HtmlStyleTable overrides = {})
    {
        // The pixel tests compare against a known ground. Without the white fill, the platform's
        // own window colour would lie behind the text and upset the counts.
        window.setAutoFillBackground(true);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, Qt::white);
        window.setPalette(pal);
        auto *layout = new QVBoxLayout(&window);
        // With no margins the view starts at the window's top left corner, so window coordinates
        // in a grab are also the view's coordinates.
        layout->setContentsMargins(0, 0, 0, 0);
        view = new HtmlView(html, std::move(overrides), false, &window);
        layout->addWidget(view);
        layout->addStretch();
        window.resize(400, 600);
        // The window is shown and its events are run before the constructor returns, so a test can
        // grab or measure straight away.
        window.show();
        processEvents();
    }
    // Each call draws the window afresh. A test that waits for a picture has to call this again,
    // because an image taken earlier does not change.
    QImage image() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

// The sum of the three channel differences, from 0 for equal colours to 765 between black and
// white. The tolerances in this file are on that scale: 12 may be 4 on each channel or 12 on one.
int colourDistance(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
}

// The limit is inclusive, and the default of 0 counts exact matches only. That suits flat fills;
// text needs a tolerance because its edges are blended with the background.
int countColour(const QImage &image, QColor colour, int tolerance = 0)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += colourDistance(image.pixelColor(x, y), colour) <= tolerance;
    return n;
}

// The smallest rectangle around the matching pixels, or a null one if there are none, which is why
// callers check isValid(). QRect's right and bottom are inclusive: pixels at (3, 5) and (7, 9)
// give left 3 and right 7, so right() + 1 is the first column outside.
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
    QTextCursor cursor = view->document()->find(text);
    // A function that returns a value cannot use ASSERT, so a missing text is recorded as a
    // failure and the call goes on with a null cursor.
    EXPECT_FALSE(cursor.isNull()) << text.toStdString();
    // charFormat() describes the character before the cursor. One past the start therefore reads
    // the first letter of the text, where the start itself would read whatever precedes it.
    cursor.setPosition(cursor.selectionStart() + 1);
    return cursor.charFormat();
}

// The rows of a grab that hold dark or coloured ink, as [top, bottom] runs.
std::vector<std::pair<int, int>> inkRuns(const QImage &image)
{
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    // The loop goes one row past the image. That extra row has no ink, so a run that touches the
    // bottom edge is closed and recorded too.
    for (int y = 0; y <= image.height(); ++y) {
        bool ink = false;
        for (int x = 0; y < image.height() && x < image.width() && !ink; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Dark pixels count, and so do strong colours that are not too bright. Pure red has a
            // lightness near 127 and is ink; the pale alert fill (255, 243, 205) has a lightness
            // of 230 and a value of 255 and is not.
            ink = c.lightness() < 160 || (c.saturation() > 80 && c.value() < 240);
        }
        if (ink && start < 0)
            start = y;
        if (!ink && start >= 0) {
            // The row that ended the run is blank, so the run's last inked row is the one before
            // it. Both ends are inclusive and a run's height is bottom - top + 1.
            runs.emplace_back(start, y - 1);
            start = -1;
        }
    }
    return runs;
}

// The app's font at `px`, as the view draws text by default.
QFont appFont(int px)
{
    QFont font;
    font.setFamilies(appFontFamilies());
    font.setPixelSize(px);
    return font;
}

// How deep the shown document's tables nest.
int tableNesting(const QTextFrame *frame)
{
    int deepest = 0;
    // A table adds one level and any other frame adds none, and the deepest child wins. Two tables
    // side by side give 1, and a table inside a table's cell gives 2.
    for (const QTextFrame *child : frame->childFrames())
        deepest = std::max(deepest,
                           tableNesting(child) + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
    return deepest;
}

// This clock advances only while the calling thread runs, so time spent waiting or given to other
// processes is left out. Only the difference of two readings has a meaning: 2 s and 500,000,000 ns
// read as 2500 ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class HtmlViewTest : public ::testing::Test {
protected:
    // Tests here change the brand and load pictures, and both outlive a single test. The picture
    // cache is emptied so that a picture fetched by an earlier test cannot stand in for a request
    // that this one expects.
    void SetUp() override
    {
        setAppKey(QStringLiteral("corvalen"));
        resetBrandTheme();
        NetworkImageLoader::shared().clear();
    }
    // Puts the first brand back, so that a test that switched to the other one does not pass it on
    // to suites that lack this fixture.
    void TearDown() override
    {
        setAppKey(QStringLiteral("corvalen"));
        resetBrandTheme();
    }
};

TEST_F(HtmlViewTest, AWarningAlertIsAPaddedBorderedBox)
{
    Page page(QStringLiteral(R"(<div class="alert alert-warning">Mind the gap</div><p>After</p>)"));
    const QImage image = page.image();
    const QRect background = boundsOf(image, QColor(0xFF, 0xF3, 0xCD));
    ASSERT_TRUE(background.isValid());
    EXPECT_GT(background.width(), 300);
    // The border: one pixel of its own colour just outside the background, on every side.
    const int midY = background.center().y();
    const int midX = background.center().x();
    const QColor border(0xFF, 0xEC, 0xB5);
    // The background's edges are inclusive, so one pixel beyond each of them is the border's only
    // row or column.
    EXPECT_EQ(image.pixelColor(background.left() - 1, midY), border);
    EXPECT_EQ(image.pixelColor(background.right() + 1, midY), border);
    EXPECT_EQ(image.pixelColor(midX, background.top() - 1), border);
    EXPECT_EQ(image.pixelColor(midX, background.bottom() + 1), border);
    // Two pixels out must already be something else, which pins the border's width to one pixel.
    EXPECT_NE(image.pixelColor(background.left() - 2, midY), border);

    const QColor ink(0x66, 0x4D, 0x03);
    // The tolerance of 30 takes in blended glyph edges, so the rectangle covers nearly the whole
    // of the letters. The count below uses 10 to ask for some pixels close to the true ink.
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
    const QRect after =
        boundsOf(image.copy(0, background.bottom() + 2, image.width(), 200), Qt::black, 60);
    // The copy starts two rows below the background's last row, so it skips the one-pixel border.
    // Its row 0 is the first row under the box, and top() is the gap itself.
    ASSERT_TRUE(after.isValid());
    EXPECT_GE(after.top(), 16);
}

struct BrandRow {
    const char *name;
    const char *appKey;
    QRgb accent;
};

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class HtmlViewBrands : public HtmlViewTest, public ::testing::WithParamInterface<BrandRow> {};

TEST_P(HtmlViewBrands, TakeTheirAccentForLinksPrimaryTextAndThePlainAlertBorder)
{
    // This runs after SetUp() has chosen the first brand, and before any page is made, so each
    // view below is built under the row's brand. TearDown() undoes it.
    setAppKey(QString::fromLatin1(GetParam().appKey));
    resetBrandTheme();
    const QColor accent = QColor::fromRgb(GetParam().accent);
    {
        // The inner scope destroys this page before the next one is made.
        Page page(QStringLiteral(R"(<p><a href="https://x.test/">A link to somewhere</a></p>)"));
        EXPECT_GT(countColour(page.image(), accent, 12), 5);
    }
    {
        Page page(QStringLiteral(R"(<p class="text-primary">Primary words here</p>)"));
        EXPECT_GT(countColour(page.image(), accent, 12), 5);
    }
    Page page(QStringLiteral(R"(<div class="alert">Plain alert</div>)"));
    const QImage image = page.image();
    // The plain alert's fill and text colours are the same for both brands. Only its border
    // follows the accent, so the fill can be used to find the box in either row.
    const QRect background = boundsOf(image, QColor(0xBB, 0xDE, 0xFB));
    ASSERT_TRUE(background.isValid());
    EXPECT_EQ(image.pixelColor(background.left() - 1, background.center().y()), accent);
    EXPECT_GT(countColour(image, QColor(0x19, 0x76, 0xD2), 12), 5);
}

INSTANTIATE_TEST_SUITE_P(Brands, HtmlViewBrands,
                         ::testing::Values(BrandRow{"Product", "corvalen", 0x0EBA6C},
                                           BrandRow{"SecondBrand", "ruvo", 0xF8B500}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HtmlViewTest, HiddenBlocksAndScriptsNeverShow)
{
    // The raw strings need the x delimiter because the markup itself contains a closing
    // parenthesis followed by a quote, as in run()", which would end an undelimited one.
    Page page(QStringLiteral(
        R"x(<p>Shown</p><div class="x d-none">Hidden <b>inside</b><img src="http://127.0.0.1:9/x.png"></div>)x"
        R"x(<script>document.write("Evil")</script><iframe src="https://x.test/">Framed</iframe>)x"
        R"x(<form action="https://x.test/"><p>Formed</p></form><p onclick="run()" onmouseover="run()">Tail</p>)x"
        R"x(<a href=" JavaScript:run()">Js</a>)x"));
    const QString text = page.view->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Shown")));
    EXPECT_TRUE(text.contains(QStringLiteral("Tail")));
    for (const char *gone : {"Hidden", "inside", "Evil", "document", "Framed", "Formed"})
        EXPECT_FALSE(text.contains(QLatin1String(gone))) << gone;
    // Plain text cannot show attributes, so the document is also written back as HTML to see
    // whether a handler or a script address came through in any case.
    const QString html = page.view->toHtml();
    EXPECT_FALSE(html.contains(QLatin1String("run()"), Qt::CaseInsensitive));
    // The picture inside the hidden block must not even be requested: a count of 1 would mean that
    // hiding happened after the resources were read.
    EXPECT_EQ(page.view->pendingImageCount(), 0);
    // The words of the link may stay. What must not stay is an anchor with an address, even though
    // the scheme is written here with a leading space and mixed case.
    EXPECT_FALSE(formatAt(page.view, QStringLiteral("Js")).isAnchor() &&
                 !formatAt(page.view, QStringLiteral("Js")).anchorHref().isEmpty());
}

TEST_F(HtmlViewTest, DeepMarkupNeitherHangsNorHidesWhatCameBefore)
{
    // 5000 pairs make 10,000 elements inside one another. The test asks that the words before them
    // survive; it makes no demand on the words at the bottom.
    const QString html =
        QStringLiteral("<p>before words</p>") + QStringLiteral("<div><span>").repeated(5000) +
        QStringLiteral("deep words") + QStringLiteral("</span></div>").repeated(5000);
    // This measures elapsed time, including showing the window, so the limit is wide. It is there
    // to catch a hang, not to measure speed.
    QElapsedTimer clock;
    clock.start();
    Page page(html);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_GT(page.view->heightForWidth(400), 0);
    EXPECT_TRUE(page.view->toPlainText().contains(QStringLiteral("before words")));
}

struct SizeRow {
    const char *name;
    const char *html;
    const char *word;
    int px;
};

class HtmlViewSizes : public HtmlViewTest, public ::testing::WithParamInterface<SizeRow> {};

// The first words of each row are checked through their character format, not their pixels. In
// Nested the inner h1 comes to 29, not the 22 of an h1 in the body, because its factor applies to
// the enlarged size of the h2 around it.
TEST_P(HtmlViewSizes, AreEmsOfTheParent)
{
    Page page(QString::fromUtf8(GetParam().html));
    EXPECT_EQ(formatAt(page.view, QString::fromLatin1(GetParam().word)).font().pixelSize(),
              GetParam().px);
}

INSTANTIATE_TEST_SUITE_P(
    Headings, HtmlViewSizes,
    ::testing::Values(SizeRow{"Body", "<p>Plain</p>", "Plain", 16},
                      SizeRow{"H1Element", "<h1>Head</h1>", "Head", 22},
                      SizeRow{"H1Class", R"(<p class="h1">Head</p>)", "Head", 22},
                      SizeRow{"H3Element", "<h3>Head</h3>", "Head", 21},
                      SizeRow{"H6StaysAtTheParent", "<h6>Head</h6>", "Head", 16},
                      SizeRow{"Nested",
                              R"(<div class="h2">Outer <span class="h1">Inner</span></div>)",
                              "Inner", 29}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HtmlViewTest, ABodyOverrideReplacesTheWholeEntry)
{
    const QString html = QStringLiteral("<p>HHHH HHHH<br>HHHH HHHH</p>");
    {
        // The built-in body: no margin, black, lines 1.38 of the 16 px text apart.
        Page page(html);
        const QImage image = page.image();
        EXPECT_GT(countColour(image, Qt::black, 60), 5);
        EXPECT_LE(boundsOf(image, Qt::black, 200).left(), 3);
        const auto runs = inkRuns(image);
        ASSERT_EQ(runs.size(), 2u);
        // 1.38 * 16 is 22.08, so with a tolerance of 1 the tops of the two lines may be 22 or 23
        // rows apart. The letters are all H, which has no descender and no gap between rows, so
        // each line is exactly one run.
        EXPECT_NEAR(runs[1].first - runs[0].first, 1.38 * 16, 1.0);
    }
    // Only the colour is set. The built-in entry's zero margin and its line height must not show
    // through, because an override takes the entry's place and is not merged into it field by
    // field.
    HtmlStyle red;
    red.color = QColor(0xFF, 0x00, 0x00);
    Page page(html, {{QStringLiteral("body"), red}});
    const QImage image = page.image();
    EXPECT_GT(countColour(image, QColor(0xFF, 0x00, 0x00)), 5);
    // No black at all may remain, which shows that the text took the override's colour throughout.
    EXPECT_EQ(countColour(image, Qt::black), 0);
    // A browser's 8 px margin, and the font's own line spacing.
    const QRect ink = boundsOf(image, QColor(0xFF, 0x00, 0x00), 200);
    EXPECT_GE(ink.left(), 8);
    EXPECT_GE(ink.top(), 8);
    const auto runs = inkRuns(image);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NEAR(runs[1].first - runs[0].first, QFontMetrics(appFont(16)).lineSpacing(), 1.0);
}

// The callers' body overrides as their screens give them: the size of the text drawn (its
// capital height) and the distance between its lines.
struct BodyRow {
    const char *name;
    std::optional<double> px; // none: the view's 16 px
    // A multiple of the drawn size, not a distance in pixels. None means the font's own line
    // spacing.
    std::optional<double> lineHeight;
    // The expected size is written out because px may be absent, as in the Plain row, where the
    // view's default of 16 applies.
    int drawnPx;
};

// GoogleTest finds this overload by the argument's type and uses it in its messages. Without it a
// failing row would be printed as raw bytes.
void PrintTo(const BodyRow &row, std::ostream *out)
{
    *out << row.name;
}

class HtmlViewBodies : public HtmlViewTest, public ::testing::WithParamInterface<BodyRow> {};

TEST_P(HtmlViewBodies, DrawTheirSizeAndLineHeight)
{
    HtmlStyle body;
    // The margin has to be set to zero explicitly: an override that leaves it out gets the
    // browser's 8 px, as the test above shows.
    body.margin = HtmlBox{0, 0, 0, 0};
    body.fontSizePx = GetParam().px;
    body.lineHeight = GetParam().lineHeight;
    Page page(QStringLiteral("<p>HHHH<br>HHHH<br>HHHH</p>"), {{QStringLiteral("body"), body}});
    const QImage image = page.image();
    const auto runs = inkRuns(image);
    ASSERT_EQ(runs.size(), 3u);
    const QFontMetricsF metrics(appFont(GetParam().drawnPx));
    // An H is as tall as the font's capitals, so the height of its run measures the size that was
    // really drawn. The 1 is added because both ends of a run are inclusive.
    EXPECT_NEAR(runs[0].second - runs[0].first + 1, metrics.capHeight(), 1.5);
    // For Large24 this is 1.38 * 24 = 33.12. For FaqCategory20, which gives no line height, it is
    // the line spacing of the app's font at 20 px.
    const double pitch = GetParam().lineHeight
                             ? *GetParam().lineHeight * GetParam().drawnPx
                             : QFontMetrics(appFont(GetParam().drawnPx)).lineSpacing();
    EXPECT_NEAR(runs[1].first - runs[0].first, pitch, 1.0);
    // The second distance is checked as well, so that extra space around just the first or the
    // last line cannot pass for the line height.
    EXPECT_NEAR(runs[2].first - runs[1].first, pitch, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Screens, HtmlViewBodies,
                         ::testing::Values(BodyRow{"Plain", std::nullopt, 1.38, 16},
                                           BodyRow{"FaqCategory20", 20.0, std::nullopt, 20},
                                           BodyRow{"FaqAnswer16", 16.0, 1.38, 16},
                                           BodyRow{"TopSiteCard10", 10.0, std::nullopt, 10},
                                           BodyRow{"PendingHeadnote16", 16.0, 1.38, 16},
                                           BodyRow{"Large24", 24.0, 1.38, 24}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HtmlViewTest, TheFaqAnswersPaddingIsDrawnAboveAndBelow)
{
    HtmlStyle body;
    body.margin = HtmlBox{0, 0, 0, 0};
    body.padding.top = 25;
    body.padding.bottom = 25;
    body.fontSizePx = 16;
    body.lineHeight = 1.38;
    Page page(QStringLiteral("<p>HHHH first</p><p>HHHH last</p>"),
              {{QStringLiteral("body"), body}});
    const auto runs = inkRuns(page.image());
    // One run per paragraph, since neither text has a letter that breaks into two rows of ink. The
    // front and back runs are therefore the first and last lines.
    ASSERT_EQ(runs.size(), 2u);
    // 25 above the first line's box, whose capitals start a few pixels down.
    EXPECT_GE(runs.front().first, 25);
    EXPECT_LE(runs.front().first, 25 + 8);
    // The view starts at the window's top, so its height minus the last inked row is the space
    // beneath the text. Up to 10 px more than the padding is allowed for the part of the line
    // under the letters.
    EXPECT_GE(page.view->height() - runs.back().second, 25);
    EXPECT_LE(page.view->height() - runs.back().second, 25 + 10);
}

TEST_F(HtmlViewTest, WhatFollowsAnEmptyElementIsDrawn)
{
    // These elements have no closing tag. If one were taken for an open container, the paragraphs
    // after it would become its content and vanish with it. The wbr must also leave the two halves
    // of its word joined.
    Page page(QStringLiteral(
        R"(<p>HHHH before</p><embed src="https://x.test/a.swf"><p>HHHH after embed</p>)"
        R"(<p>HHHH wo<wbr>rd</p><video><source src="https://x.test/v.mp4"><track src="t.vtt"></video><p>HHHH end</p>)"));
    const QString text = page.view->toPlainText();
    for (const char *shown : {"after embed", "word", "end"})
        EXPECT_TRUE(text.contains(QLatin1String(shown))) << shown;
    // One run for each of the four paragraphs, so the embed and the video draw no ink of their
    // own.
    EXPECT_EQ(inkRuns(page.image()).size(), 4u);
}

// Server HTML shaped to stall Qt's layout. The view is made for a 30 kB answer in 20 ms
// and no reply may hold the event loop over 50 ms: on this machine, whatever its speed and
// load, each shape is built and laid out within two and a half times the 30 kB answer,
// shows its words, and nests its boxes about 8 to 10 deep at most.
struct HostileRow {
    const char *name;
    // A function and not a string, so that the large inputs are built only when their row runs.
    // Lambdas without captures convert to this type, which lets a row pass an argument.
    QString (*html)();
    int boxes; // boxes the markup asks for
    const char *lastWords;
};

// The words after the boxes check that flattening the deep part does not lose what follows it.
QString hostileNest(int depth)
{
    return QStringLiteral("<p>before</p>") +
           QStringLiteral(R"(<div class="alert alert-info">)").repeated(depth) +
           QStringLiteral("deep words") + QStringLiteral("</div>").repeated(depth) +
           QStringLiteral("<p>after the boxes</p>");
}

QString hostileAttributes()
{
    // The names all differ, a0 to a39999, so a parser cannot discard them as duplicates. The class
    // comes first, and the test of the crowded element relies on that.
    QString attributes;
    for (int i = 0; i < 40000; ++i)
        attributes += QStringLiteral(" a%1=\"x\"").arg(i);
    return QStringLiteral(R"(<p class="text-danger")") + attributes +
           QStringLiteral(">many attributes</p>");
}

QString hostileTables()
{
    return QStringLiteral("<table><tr><td>").repeated(16) + QStringLiteral("deep words") +
           QStringLiteral("</td></tr></table>").repeated(16);
}

QString hostileSpan()
{
    // Taken literally, the two spans ask for a grid of 100,000 by 100,000, or ten thousand million
    // cells, from one line of markup.
    return QStringLiteral(
        R"(<table><tr><td colspan="100000" rowspan="100000">spanned</td></tr><tr><td>deep words</td></tr></table>)");
}

// Whole blocks are added until the size is reached, so the result may exceed it by part of a
// block. The text is ASCII, so characters and bytes are the same number. Both %1 marks in a block
// get the same index.
QString hostileAnswer(qsizetype bytes)
{
    QString html;
    for (int i = 0; html.size() < bytes; ++i)
        html +=
            QStringLiteral(
                R"(<h2>Question %1</h2><p>The app picks the <b>fastest</b> server; see <a href="https://x.test/%1">help</a>.</p>)"
                R"(<div class="alert alert-warning">Some networks block VPN traffic.</div>)")
                .arg(i);
    return html;
}

QString hostileTextInBoxes()
{
    // 4 kB of text, laid out twice more by each of eight boxes around it.
    const QString paragraph = QStringLiteral(
        "<p>The app measures each server and picks the fastest one that your plan allows.</p>");
    return QStringLiteral(R"(<div class="alert">)").repeated(8) + paragraph.repeated(50) +
           QStringLiteral("<p>deep words</p>") + QStringLiteral("</div>").repeated(8);
}

QString hostileSiblingBoxes()
{
    // A thousand boxes side by side: each is a table of Qt's.
    return QStringLiteral(R"(<div class="alert alert-info">Box</div>)").repeated(1000) +
           QStringLiteral("<p>deep words</p>");
}

QString hostileCells()
{
    // 40 kB of tiny cells: Qt spends the most per block.
    QString rows;
    // Each row adds two cells of a few characters, so the text is small compared with the number
    // of blocks it makes.
    for (int i = 0; rows.size() < 40 * 1024; ++i)
        rows += QStringLiteral("<tr><td>%1</td><td>b</td></tr>").arg(i);
    return QStringLiteral("<table>") + rows +
           QStringLiteral("<tr><td>deep words</td></tr></table>");
}

void PrintTo(const HostileRow &row, std::ostream *out)
{
    *out << row.name;
}

class HtmlViewHostile : public HtmlViewTest, public ::testing::WithParamInterface<HostileRow> {};

// The processor time of building `html` into a view and laying it out at the window's
// width, the best of `runs` (the machine is shared).
double viewCpuMs(const QString &html, int runs = 3)
{
    // Starts above any real time, so the first run replaces it.
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const double start = threadCpuMs();
        HtmlView view(html);
        // Asking for the height forces the layout, which would otherwise not be part of the
        // measured time, as this view is not shown. The time is read before the view is destroyed.
        view.heightForWidth(380);
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

// The 30 kB answer of the benchmark: questions, a list, an alert, a centred row.
QString benchmarkAnswer()
{
    QString html;
    for (int i = 0; html.size() < 30 * 1024; ++i)
        html +=
            QStringLiteral(
                "<h2>Question %1: how does the connection pick a server?</h2>"
                "<p>The app measures each server and picks the <b>fastest</b> one that your plan "
                "allows. See <a href=\"https://corvalen.example/help/%1\">the help page</a> for "
                "more.</p>"
                "<ul><li>Open the server list</li><li>Pick a country</li><li>Tap connect</li></ul>"
                "<div class=\"alert alert-warning\">Some networks block VPN traffic; try another "
                "mode.</div>"
                "<div class=\"row\"><div class=\"text-align-center h5\">Still stuck? Write to "
                "us.</div></div>")
                .arg(i);
    return html;
}

TEST_P(HtmlViewHostile, IsLaidOutInBoundedTimeAndShowsItsWords)
{
    const QString html = GetParam().html();
    // Static, so that the yardstick is built once and every row is compared with the same text.
    static const QString yardstick = benchmarkAnswer();
    // In turns, so that both see the machine as it is.
    double took = 1e9;
    double answer = 1e9;
    // Taking the smallest of four rounds for each side discards the rounds that something else
    // slowed down. Alternating the two keeps a slow spell from falling on one side only.
    for (int round = 0; round < 4; ++round) {
        took = std::min(took, viewCpuMs(html, 1));
        answer = std::min(answer, viewCpuMs(yardstick, 1));
    }
    EXPECT_LT(took, 2.5 * answer) << took << " ms of processor time; the 30 kB answer took "
                                  << answer;
    // The page for the content checks is made after the timing, so showing a window does not count
    // against the limit.
    Page page(html);
    EXPECT_TRUE(page.view->toPlainText().contains(QLatin1String(GetParam().lastWords)));
    const int nesting = tableNesting(page.view->document()->rootFrame());
    EXPECT_LE(nesting, 10);
    // The lower bound keeps the limit from being met by dropping boxes altogether. A row asking
    // for 90 boxes must still nest at least min(90, 8) = 8, and one asking for 1 must nest at
    // least 1.
    EXPECT_GE(nesting, std::min(GetParam().boxes, 8));
}

// A row's box number is only a floor for the nesting, so shapes whose point is something else give
// 0 or 1. The megabyte answer looks for words near its beginning, so it does not require the whole
// text to be shown.
INSTANTIATE_TEST_SUITE_P(
    Shapes, HtmlViewHostile,
    ::testing::Values(HostileRow{"Boxes10", [] { return hostileNest(10); }, 10, "after the boxes"},
                      HostileRow{"Boxes16", [] { return hostileNest(16); }, 16, "after the boxes"},
                      HostileRow{"Boxes90", [] { return hostileNest(90); }, 90, "after the boxes"},
                      HostileRow{"Attributes40000", hostileAttributes, 0, "many attributes"},
                      HostileRow{"Tables16", hostileTables, 16, "deep words"},
                      HostileRow{"Span100000", hostileSpan, 0, "deep words"},
                      HostileRow{"Cells40k", hostileCells, 0, "deep words"},
                      HostileRow{"SiblingBoxes1000", hostileSiblingBoxes, 1, "deep words"},
                      HostileRow{"TextInEightBoxes", hostileTextInBoxes, 1, "deep words"},
                      HostileRow{"Answer1M", [] { return hostileAnswer(1024 * 1024); }, 1,
                                 "Question 1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HtmlViewTest, BoxesBeyondTheirDepthAreDrawnFlatInTheirColours)
{
    Page page(hostileNest(16));
    const QImage image = page.image();
    // The innermost words in the info colour; boxes around them, but not sixteen.
    const QColor ink(0x05, 0x51, 0x60);
    // The words lie inside all sixteen elements, so finding this ink shows that a flattened box
    // still passes its text colour on.
    EXPECT_GT(countColour(image, ink, 30), 5);
    const QRect background = boundsOf(image, QColor(0xCF, 0xF4, 0xFC));
    ASSERT_TRUE(background.isValid());
    // Eight boxes of 16 px padding and a 1 px border on each side leave the words room.
    const QRect words = boundsOf(image, ink, 30);
    EXPECT_GE(words.left(), 8 * 17);
    // Eight boxes take 8 * 17 = 136 px on each side, which leaves 128 of the window's 400. Sixteen
    // would take 272 on each side and leave nothing.
    EXPECT_GE(words.width(), 60);
}

// The class stands before the 40,000 other attributes. The danger colour in the pixels proves that
// it was read, however many of the rest were dropped.
TEST_F(HtmlViewTest, TheFirstAttributesOfACrowdedElementCount)
{
    Page page(hostileAttributes());
    EXPECT_GT(countColour(page.image(), QColor(0xDC, 0x35, 0x45), 30), 5);
}

TEST_F(HtmlViewTest, TheTextOfACrowdedElementIsReadAtOnce)
{
    // Titles and categories go through the same reader; a fuzzed input may take 1 s at most.
    const double start = threadCpuMs();
    EXPECT_EQ(htmlToPlainText(hostileAttributes()), QStringLiteral("many attributes"));
    EXPECT_LT(threadCpuMs() - start, 1000.0);
}

// The event attributes the pre-pass drops, whatever their case or company.
struct EventRow {
    const char *name;
    const char *html;
};

void PrintTo(const EventRow &row, std::ostream *out)
{
    *out << row.name;
}

// No view is made here, so the plain parameter fixture is enough: the pre-pass gets its accent as
// an argument and not from the current brand.
class HtmlPrepassEvents : public ::testing::TestWithParam<EventRow> {};

TEST_P(HtmlPrepassEvents, NeverReachTheRenderer)
{
    const QString out =
        prepareHtmlForView(QString::fromUtf8(GetParam().html),
                           mergedHtmlStyles(HtmlThemeColors{QColor(0x0E, 0xBA, 0x6C)}));
    // Read back as the renderer would: no attribute whose name starts with "on".
    const QByteArray utf8 = out.toUtf8();
    // The document belongs to libxml2 and must be released with xmlFreeDoc. The smart pointer does
    // that on each way out, including a failed ASSERT.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING),
        &xmlFreeDoc);
    ASSERT_TRUE(doc);
    int events = 0;
    int kept = 0;
    // A std::function, so that the lambda can call itself. It loops over siblings and recurses
    // only into children, so the depth of the calls is that of the markup and not its length.
    std::function<void(xmlNode *)> walk = [&](xmlNode *node) {
        for (; node; node = node->next) {
            for (xmlAttr *attr = node->properties; attr; attr = attr->next) {
                // Lower-cased before the comparison, so a handler that kept its capitals would
                // still be counted.
                const QString name =
                    QString::fromUtf8(reinterpret_cast<const char *>(attr->name)).toLower();
                events += name.startsWith(QLatin1String("on"));
                kept += name == QLatin1String("title");
            }
            walk(node->children);
        }
    };
    walk(xmlDocGetRootElement(doc.get()));
    EXPECT_EQ(events, 0) << out.toStdString();
    // This looks at the whole output, so a handler's code that ended up in the text instead of an
    // attribute is caught too.
    EXPECT_FALSE(out.contains(QLatin1String("run(")));
    // The element's other attributes stay.
    EXPECT_EQ(kept, 1) << out.toStdString();
}

// The rows vary what could make a handler slip by: its case, a slash in place of a space, missing
// quotes, several on one element, and an element that follows one without a closing tag.
INSTANTIATE_TEST_SUITE_P(
    Attributes, HtmlPrepassEvents,
    ::testing::Values(
        EventRow{"Click", R"x(<p title="t" onclick="run(1)">x</p>)x"},
        EventRow{"UpperCase", R"x(<p title="t" ONMOUSEOVER="run(1)">x</p>)x"},
        EventRow{"MixedCase", R"x(<a title="t" href="https://x.test/" OnFocus="run(1)">x</a>)x"},
        EventRow{"ImageError", R"x(<img title="t" src="https://x.test/a.png" onerror="run(1)">)x"},
        EventRow{"SlashSeparated", R"x(<p title="t"/onclick="run(1)">x</p>)x"},
        EventRow{"Unquoted", R"x(<p title=t onload=run(1)>x</p>)x"},
        EventRow{
            "SeveralOnOne",
            R"x(<div title="t" onclick="run(1)" onkeydown="run(2)" onwheel="run(3)">x</div>)x"},
        EventRow{"InsideABox",
                 R"x(<div class="alert"><span title="t" onpointerdown="run(1)">x</span></div>)x"},
        EventRow{"AfterAnEmptyElement",
                 R"x(<p>a<embed src="x"><span title="t" onclick="run(1)">x</span></p>)x"}),
    [](const auto &info) { return std::string(info.param.name); });

class HtmlViewResources : public HtmlViewTest {
protected:
    void SetUp() override
    {
        // The base comes first: it empties the picture cache, on which the request counts below
        // depend.
        HtmlViewTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        m_server.pictures.insert(QStringLiteral("blue.png"), solidPng(Qt::blue));
        // The local files are red and the server's picture is blue, so any red pixel in a grab
        // shows that something was read from the disk.
        QFile png(m_dir.filePath(QStringLiteral("red.png")));
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
        png.write(solidPng(Qt::red));
        png.close();
        QFile css(m_dir.filePath(QStringLiteral("red.css")));
        ASSERT_TRUE(css.open(QIODevice::WriteOnly));
        // Sets the text and its background to red, so that even a short paragraph would turn
        // visibly red if the sheet were applied. The file is written out when the QFile is
        // destroyed at the end of this method.
        css.write("p { color: #FF0000; background-color: #FF0000 }");
        m_oldDir = QDir::currentPath();
        // Relative names such as red.png now lead to a file that exists. Without this they would
        // fail to load for lack of a file, and the tests would prove nothing.
        QDir::setCurrent(m_dir.path());
    }
    void TearDown() override
    {
        // The working directory is left before the temporary one is removed, which happens when
        // the members are destroyed after this method.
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
    // Each way to name a resource appears once: a linked and an imported sheet, file, relative,
    // qrc and scheme-less addresses, a full address, an empty one and none at all.
    const QString html =
        QStringLiteral(
            R"(<link rel="stylesheet" href="red.css"><style>@import url("%1");</style>)"
            R"(<p>Text <img src="%2"> <img src="red.png"> <img src="qrc:/red.png">)"
            R"( <img src="//127.0.0.1:%3/pic/blue.png"> <img src="%4"> <img src=""> <img></p>)")
            .arg(sheet, local)
            .arg(m_server.port())
            .arg(m_server.url(QStringLiteral("blue.png")));
    {
        Page page(html);
        // Gives the view one more way to find red.png by its bare name, which it must not use.
        page.view->setSearchPaths({m_dir.path()});
        // The picture may already have arrived while the Page was being made. Its signal would
        // then be past, and waiting for it would run into the timeout.
        if (page.view->pendingImageCount() > 0) {
            QSignalSpy arrived(page.view, &HtmlView::imagesChanged);
            ASSERT_TRUE(arrived.wait(10000));
        }
        processEvents();
        const QImage image = page.image();
        EXPECT_EQ(countColour(image, Qt::red), 0);
        // Exactly 1200 blue pixels, so a picture drawn too often, scaled or cut off fails here.
        EXPECT_EQ(countColour(image, Qt::blue), 40 * 30);
        EXPECT_EQ(m_server.requests, QStringList{QStringLiteral("blue.png")});
    }
    // Shown again: from the cache, at once.
    Page again(html);
    // The first page is gone by now, so the picture comes from the shared cache and not from the
    // old view. The server's count of requests stays at 1.
    EXPECT_EQ(again.view->pendingImageCount(), 0);
    EXPECT_EQ(countColour(again.image(), Qt::blue), 40 * 30);
    EXPECT_EQ(m_server.requests.size(), 1);
}

TEST_F(HtmlViewResources, AFailedPictureLeavesNothing)
{
    Page page(QStringLiteral(R"(<p>Before <img src="%1"> after</p>)")
                  .arg(m_server.url(QStringLiteral("missing.png"))));
    ASSERT_EQ(page.view->pendingImageCount(), 1);
    QSignalSpy arrived(page.view, &HtmlView::imagesChanged);
    // The signal also reports a picture that failed, and the pending count drops to 0 just as it
    // does for one that arrived.
    ASSERT_TRUE(arrived.wait(10000));
    EXPECT_EQ(page.view->pendingImageCount(), 0);
    const QImage image = page.image();
    // Only the text is drawn: black ink on white, nothing else.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Grey pixels have nearly equal channels, so a coloured placeholder or error mark
            // breaks this. ASSERT stops at the first such pixel instead of reporting each one.
            ASSERT_TRUE(qAbs(c.red() - c.green()) < 8 && qAbs(c.green() - c.blue()) < 8)
                << x << "," << y;
        }
}

TEST_F(HtmlViewResources, BackgroundPicturesFollowThePicturesRules)
{
    // A host that takes the request and never answers: its picture stays loading.
    QTcpServer stalled;
    // Port 0 lets the system choose a free port, which is then put into the markup below.
    ASSERT_TRUE(stalled.listen(QHostAddress::LocalHost, 0));
    const QString local = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("red.png"))).toString();
    // The five blocks are a picture that loads, one that stalls, a relative one, two local ones on
    // a table and its cell, and one the server does not have.
    const QString html =
        QStringLiteral(
            R"x(<div style="background-image: url(%1)">HHHH from the picture host<br>and a second line</div>)x"
            R"x(<div style="background-image: url('http://127.0.0.1:%2/slow.png')">HHHH from a host that stalls</div>)x"
            R"x(<div style="background: url(red.png)">HHHH relative</div>)x"
            R"x(<table background="%3"><tr><td style="background-image: url(qrc:/red.png)">HHHH local</td></tr></table>)x"
            R"x(<p style="background-image: url(%4)">HHHH missing</p>)x")
            .arg(m_server.url(QStringLiteral("blue.png")))
            .arg(stalled.serverPort())
            .arg(local, m_server.url(QStringLiteral("missing.png")));
    Page page(html);
    const QColor arc = QColor::fromRgb(brandTheme()->accent());
    // Nothing stands in for a background while it loads.
    EXPECT_EQ(countColour(page.image(), arc, 60), 0);
    QSignalSpy arrived(page.view, &HtmlView::imagesChanged);
    // Each try grabs the window again, since the picture appears only after its reply has been
    // handled. The stalled one keeps loading, so the test cannot wait for everything to finish.
    ASSERT_TRUE(waitUntil([&] { return countColour(page.image(), Qt::blue) > 0; }));
    ASSERT_TRUE(waitUntil([&] { return m_server.requests.size() == 2; }));
    processEvents();
    const QImage image = page.image();
    // The picture fills its block, tiled.
    const QRect blue = boundsOf(image, Qt::blue);
    // The picture is far narrower than this, so a width over 300 shows that it is repeated across
    // the block.
    EXPECT_GT(blue.width(), 300);
    EXPECT_GT(blue.height(), 30);
    EXPECT_EQ(countColour(image, arc, 60), 0);
    EXPECT_EQ(countColour(image, Qt::red), 0);
    // Only the two pictures on this server are listed, in the order of the markup. The local,
    // relative and qrc addresses left no request, and the stalled one went to another port.
    EXPECT_EQ(m_server.requests,
              (QStringList{QStringLiteral("blue.png"), QStringLiteral("missing.png")}));
    EXPECT_TRUE(page.view->toPlainText().contains(QStringLiteral("from a host that stalls")));
}

class HtmlViewLinks : public LauncherFixture {};

TEST_F(HtmlViewLinks, ATapOpensTheFilledLinkOutsideAndLogsIt)
{
    UserModel users;
    // The user is set only once the model reports that it is ready.
    ASSERT_TRUE(runTask(users.whenReady()));
    users.setUser(userRecord(QStringLiteral("7"), QStringLiteral("ann"), QStringLiteral("tok-123"),
                             {{"status", "ok"}}));
    Page page(QStringLiteral(
        R"(<p><a name="here">Anchor only</a></p><p><a href="https://corvalen.example/me?t={{token}}">Open account</a></p>)"));
    // An ASSERT inside a lambda leaves only the lambda, so a text that is not found fails the test
    // without ending it at once.
    auto tap = [&page](const QString &text) {
        QTextCursor cursor = page.view->document()->find(text);
        ASSERT_FALSE(cursor.isNull());
        // Two letters in, so the point lies within the words and not on the link's edge. The
        // cursor's rectangle is in viewport coordinates, and so the click goes to the viewport.
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint at = page.view->cursorRect(cursor).center();
        QTest::mouseClick(page.view->viewport(), Qt::LeftButton, {}, at);
    };
    // This anchor has a name but no address, so tapping it must open nothing. It is tapped first,
    // and the exact list checked below would contain anything it had launched.
    tap(QStringLiteral("Anchor only"));
    tap(QStringLiteral("Open account"));
    ASSERT_TRUE(waitUntil([this]() { return !launched().isEmpty(); }));
    processEvents();
    // The placeholder in the address was filled with the current user's token before the launch.
    EXPECT_EQ(launched(), QStringList{QStringLiteral("https://corvalen.example/me?t=tok-123")});
    const auto events = eventsNamed(QStringLiteral("launch_url"));
    ASSERT_EQ(events.size(), 1u);
    // The logged address has lost its query, so the token that was filled in does not reach the
    // event log.
    EXPECT_EQ(events[0].parameters.value(QStringLiteral("url")).toString(),
              QStringLiteral("https://corvalen.example/me"));
}

} // namespace htmlview_test
