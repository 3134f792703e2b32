// The shared dialog with an HTML message: drawn by HtmlView in the brand's colours, and
// a text whose only tag is an opening one stays plain.
#include <QDir>
#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>

#include "app/ui/alertdialogbox.h"
#include "app/ui/htmlview.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/buildpaths.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace htmldialog_test {

const char kHtmlMessage[] =
    "<h3>Before you connect</h3>"
    "<p>Your plan allows <b>2 devices</b>. Read <a href=\"https://corvalen.example/help\">the "
    "device rules</a>.</p>"
    "<div class=\"alert alert-warning\">Signing in here signs the oldest device out.</div>"
    "<ul><li>Keep this device</li><li>Or remove one on the devices page</li></ul>";

struct DialogBrandRow {
    const char *name;
    const char *appKey;
    QRgb accent;
};

// Each row runs the body once. The accent is only the expected value: the test passes the app key
// to the fixture and then looks for the accent in the pixels.
class HtmlDialog : public ::testing::TestWithParam<DialogBrandRow> {};

TEST_P(HtmlDialog, ShowsTheMessageWholeInTheBrandsColours)
{
    AppRootFixture app{QString::fromLatin1(GetParam().appKey)};
    AlertDialogOptions options;
    options.title = QStringLiteral("Two devices");
    options.message = QString::fromUtf8(kHtmlMessage);
    // The returned task stays pending while the dialog is up, so it is kept here and run to its
    // end only after the route is closed on the last lines.
    auto shown = showAlertDialog(navigatorKey().currentContext(), options);
    processEvents();
    auto *box = qobject_cast<AlertDialogBox *>(app.root->rootNavigator()->currentRoute()->page());
    ASSERT_NE(box, nullptr);
    auto *view = box->findChild<HtmlView *>(QStringLiteral("html_paragraph"));
    ASSERT_NE(view, nullptr);
    // The dialog holds either the HTML view or the plain label. Finding the label as well would
    // mean that the message was shown twice.
    EXPECT_EQ(box->findChild<QLabel *>(QStringLiteral("text_paragraph")), nullptr);
    processEvents();
    // Nothing clipped: the view is as tall as its text at its width, and inside the window.
    EXPECT_EQ(view->viewport()->geometry(), view->rect());
    // The document's height is fractional, so it is rounded up: a text 200.3 high needs 201 rows,
    // or its last line loses a sliver.
    EXPECT_GE(view->viewport()->height(), qCeil(view->document()->size().height()));
    EXPECT_EQ(view->viewport()->width(), qRound(view->document()->textWidth()));
    EXPECT_GT(view->height(), 150);
    const QRect onWindow(view->mapTo(&app.window, QPoint(0, 0)), view->size());
    EXPECT_TRUE(QRect(QPoint(0, 0), app.window.size()).contains(onWindow));

    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor accent = QColor::fromRgb(GetParam().accent);
    int linkPixels = 0;
    int warningPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1. With the accent (14, 186, 108), a pixel (16, 183, 110)
            // differs by 2 + 3 + 2 = 7 and counts, while one that differs by 12 does not. The
            // slack admits slightly blended glyph pixels.
            linkPixels += qAbs(c.red() - accent.red()) + qAbs(c.green() - accent.green()) +
                              qAbs(c.blue() - accent.blue()) <
                          12;
            // The box's fill is flat, so this match is exact, unlike the link's.
            warningPixels += c == QColor(0xFF, 0xF3, 0xCD);
        }
    EXPECT_GT(linkPixels, 5);
    // The list's bullets show, left of their items, in the text's colour.
    QTextCursor item = view->document()->find(QStringLiteral("Keep this device"));
    ASSERT_FALSE(item.isNull());
    // Moving the cursor to the selection's start drops the selection and puts the cursor just
    // before the item's first letter, so the rectangle below marks where the text begins.
    item.setPosition(item.selectionStart());
    // This rectangle is in viewport coordinates. It can index the grab directly because the
    // viewport was checked above to fill the view.
    const QRect line = view->cursorRect(item);
    int bulletPixels = 0;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = 0; x < line.left() - 1; ++x)
            bulletPixels += qGray(image.pixel(x, y)) < 80;
    EXPECT_GT(bulletPixels, 4);
    EXPECT_GT(warningPixels, 1000);

    // The picture is kept for people to look at. The results of making the directory and saving
    // are not checked, so a failed write does not fail the test.
    const QString dir = corvalen::testing::artefactsDir(QStringLiteral("content"));
    QDir().mkpath(dir);
    app.window.grab().save(dir + QStringLiteral("/html_dialog_") +
                           QString::fromLatin1(GetParam().appKey) + QStringLiteral(".png"));
    box->closeRoute(QVariant());
    runTask(std::move(shown));
}

INSTANTIATE_TEST_SUITE_P(Brands, HtmlDialog,
                         ::testing::Values(DialogBrandRow{"Product", "corvalen", 0x0EBA6C},
                                           DialogBrandRow{"SecondBrand", "ruvo", 0xF8B500}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HtmlDialogPlain, AnOpeningTagAloneIsPlainText)
{
    AppRootFixture app;
    AlertDialogOptions options;
    options.message = QStringLiteral("First line<br>second line");
    auto shown = showAlertDialog(navigatorKey().currentContext(), options);
    processEvents();
    auto *box = qobject_cast<AlertDialogBox *>(app.root->rootNavigator()->currentRoute()->page());
    ASSERT_NE(box, nullptr);
    // The search names no object, so an HTML view under any name would fail here.
    EXPECT_EQ(box->findChild<HtmlView *>(), nullptr);
    auto *label = box->findChild<QLabel *>(QStringLiteral("text_paragraph"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("First line<br>second line"));
    // The format matters as much as the text: with QLabel's automatic format the tag could be
    // taken for rich text and drawn as a line break.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    box->closeRoute(QVariant());
    runTask(std::move(shown));
}

} // namespace htmldialog_test
