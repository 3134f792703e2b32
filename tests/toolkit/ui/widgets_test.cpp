/*
 * Checks the toolkit's widgets by what they draw and how they measure themselves. Icon and hint
 * tests grab a widget into an image and examine its pixels, while label and caption tests compare
 * the toolkit's answers with Qt's own font metrics. Theme tests apply a theme to a root widget and
 * read the result back from the controls below it. Several results depend on the machine: the icon
 * font must be installed, and one test reads Linux's /proc.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/drawnpixels.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/styledbutton.h"
#include "toolkit/ui/textlabel.h"
#include "toolkit/ui/theme.h"

using namespace corvalen::toolkit;
using corvalen::testing::readText;

namespace {

TEST(MaterialIcons, EveryTableRowHasAGlyphInTheInstalledFont)
{
    // A code point has to be both in the table and in the font. The lookup is asserted first
    // because the failure message of the next check dereferences its result.
    for (char32_t cp : {0xE159u, 0xE15Fu, 0xE16Au, 0xE51Bu, 0xE5B5u, 0xEF5Au, 0xF052Fu, 0xF0532u}) {
        ASSERT_NE(findMaterialIcon(cp), nullptr) << std::hex << quint32(cp);
        EXPECT_TRUE(materialIconAvailable(cp)) << findMaterialIcon(cp)->name;
    }
    // A code point outside the table gives a null row and counts as unavailable.
    EXPECT_EQ(findMaterialIcon(0x1), nullptr);
    EXPECT_FALSE(materialIconAvailable(0x1));
}

TEST(MaterialIcons, AnIconIsDrawnInItsColour)
{
    IconView icon(0xE16A, 44, QColor::fromRgba(0xFFF44336));
    const QImage img = icon.grab().toImage();
    int red = 0;
    // QColor::rgb() reports alpha as 0xFF whatever the pixel holds, so the constant needs its
    // leading FF to match. Edge pixels blended into another shade do not count.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            red += img.pixelColor(x, y).rgb() == 0xFFF44336 ? 1 : 0;
    EXPECT_GT(red, 20);
}

// The font files mapped into this process whose names contain `part`.
QStringList mappedFiles(const QString &part)
{
    // Linux lists the process's mapped regions here, one to a line with the file's path last. If
    // it cannot be opened the list is empty, and a caller expecting a file fails.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    // A file is usually mapped in several segments and so appears on several lines; it is listed
    // once. Regions without a file may have no slash, in which case indexOf() gives -1 and the
    // contains('/') test discards the line.
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && path.contains(part) && !files.contains(path))
            files << path;
    }
    return files;
}

TEST(MaterialIcons, AThemedWindowDrawsIconsFromTheUncompressedFont)
{
    QWidget root;
    AppTheme::apply(&root, AppTheme());
    // The icon has no parent, so it inherits nothing from the root through the widget tree. It is
    // drawn before the mappings are read and stays alive while they are.
    IconView icon(0xE092, 37, QColor::fromRgba(0xFFF44336));
    const QImage img = icon.grab().toImage();
    // The compressed copy is unpacked into memory and its file let go; the plain file stays
    // mapped while its face is in use.
    EXPECT_EQ(mappedFiles(QStringLiteral("materialdesignicons")),
              QStringList{QStringLiteral("/usr/share/fonts/truetype/materialdesignicons-webfont/"
                                         "materialdesignicons-webfont.ttf")});
    int lit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            lit += img.pixelColor(x, y).rgb() == 0xFFF44336 ? 1 : 0;
    EXPECT_GT(lit, 20) << "the icon is drawn";
}

TEST(Theme, OnePaletteAndSheetReachEveryControlBelowTheRoot)
{
    QWidget root;
    // Both controls exist before the theme is applied, so it has to reach widgets already in the
    // tree.
    auto *edit = new QLineEdit(&root);
    auto *box = new QCheckBox(&root);
    AppTheme t;
    t.textColor = Qt::white;
    t.surface = QColor::fromRgba(0xFF122439);
    t.inputFill = QColor::fromRgba(0xFF1F3044);
    t.accent = QColor::fromRgba(0xFF0EBA6C);
    AppTheme::apply(&root, t);
    // Qt picks the colour group by whether the window is active; checking both keeps a field from
    // changing colours when its window loses activation.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QPalette pal = edit->palette();
        EXPECT_EQ(pal.color(group, QPalette::Text), t.textColor);
        EXPECT_EQ(pal.color(group, QPalette::Base), t.inputFill)
            << "a field is not white under white text";
        EXPECT_EQ(pal.color(group, QPalette::Window), t.surface);
        EXPECT_EQ(pal.color(group, QPalette::Highlight), t.accent);
    }
    EXPECT_EQ(box->palette().color(QPalette::Disabled, QPalette::WindowText), t.disabledText);
    EXPECT_TRUE(root.styleSheet().contains(QStringLiteral("QLineEdit")));
    // Applying the same theme again must leave the sheet as it was, not append a second copy.
    const QString sheet = root.styleSheet();
    AppTheme::apply(&root, t);
    EXPECT_EQ(root.styleSheet(), sheet);
}

// A field's hint as drawn: in its own colours (theme or the field's own sheet), over its
// own fill or a box behind a see-through field.
struct HintRow {
    const char *name;
    QRgb text;
    QRgb fill;
    // Empty leaves the field to the theme. It must not be null, since the test reads its first
    // character.
    const char *fieldSheet;
    // 0 leaves the box unfilled. Opaque black would still count as a colour, because its alpha
    // byte makes the value non-zero.
    QRgb box;
};

class FieldHint : public ::testing::TestWithParam<HintRow> {};

// The surface gets the same colour as the field's fill, so the hint has one expected background
// whichever of the two shows behind it.
AppTheme hintTheme(QRgb text, QRgb fill)
{
    AppTheme t;
    t.textColor = QColor::fromRgba(text);
    t.inputFill = QColor::fromRgba(fill);
    t.surface = QColor::fromRgba(fill);
    return t;
}

// Measures the hint's contrast from a grab of the window, then types the same words into the field
// and measures again. With equal glyphs and an equal background, the two ratios differ by the
// ink's colour alone.
TEST_P(FieldHint, ReadsAtFourAndAHalfToOneAndStaysFainterThanTheText)
{
    const HintRow row = GetParam();
    QWidget root;
    root.resize(320, 60);
    auto *box = new QWidget(&root);
    box->setGeometry(0, 0, 320, 60);
    if (row.box) {
        box->setAutoFillBackground(true);
        QPalette pal = box->palette();
        pal.setColor(QPalette::Window, QColor::fromRgba(row.box));
        box->setPalette(pal);
    }
    auto *edit = new QLineEdit(box);
    edit->setGeometry(10, 10, 300, 40);
    // No text cursor among the ink.
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setPlaceholderText(QStringLiteral("Search or type a web address"));
    if (*row.fieldSheet)
        edit->setStyleSheet(QString::fromLatin1(row.fieldSheet));
    // The other brand first: the hint follows a switch of theme too.
    AppTheme::apply(&root, hintTheme(row.fill, row.text));
    // The window is shown and its events run under the swapped colours first, so the second
    // apply() has to replace a theme already in use.
    root.show();
    QCoreApplication::processEvents();
    AppTheme::apply(&root, hintTheme(row.text, row.fill));
    QCoreApplication::processEvents();
    // The inset keeps the field's frame out of the reading: 300 by 40 at (10, 10) becomes 292 by
    // 32 at (14, 14). The box sits at the root's origin, so the field's geometry also holds in the
    // root's image.
    const QRect area = edit->geometry().adjusted(4, 4, -4, -4);
    const auto hint = readText(root.grab().toImage(), area);
    // With hardly any ink the ratio below would mean nothing, so a hint that was not drawn fails
    // here.
    ASSERT_GE(hint.inkPixels, 12);
    EXPECT_GE(hint.ratio(), 4.5) << hint.ink.name().toStdString() << " on "
                                 << hint.background.name().toStdString();
    edit->setText(QStringLiteral("Search or type a web address"));
    QCoreApplication::processEvents();
    const auto typed = readText(root.grab().toImage(), area);
    EXPECT_EQ(typed.background, hint.background);
    EXPECT_LT(hint.ratio(), typed.ratio()) << "a hint as strong as typed text";
}

// In the last two rows the theme's text is white while the field shows dark text on white, so a
// hint coloured from the theme alone would all but vanish.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldHint,
    ::testing::Values(HintRow{"theme_black_on_white", 0xFF000000, 0xFFFFFFFF, "", 0},
                      HintRow{"theme_white_on_navy", 0xFFFFFFFF, 0xFF1F3044, "", 0},
                      HintRow{"own_sheet_dark_on_white", 0xFFFFFFFF, 0xFF1F3044,
                              "QLineEdit { background: #FFFFFF; color: #212121; border: none; }",
                              0},
                      HintRow{"see_through_in_a_white_box", 0xFFFFFFFF, 0xFF1F3044,
                              "QLineEdit { background: transparent; color: black; border: none; }",
                              0xFFFFFFFF}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Theme, ContrastRatioFollowsTheDefinition)
{
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 0.001);
    EXPECT_NEAR(contrastRatio(Qt::white, QColor::fromRgba(0xFF0EBA6C)), 2.55, 0.02);
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::red, Qt::blue), contrastRatio(Qt::blue, Qt::red));
}

struct LabelCase {
    const char *name;
    const char *label;
    int pixelSize;
};

class StyledButtonLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(StyledButtonLabel, IsDrawnWholeWhenItFitsAndElidedOnlyWhenItDoesNot)
{
    StyledButton b(QString::fromUtf8(GetParam().label));
    ButtonStyle s;
    s.padding = QMargins(20, 0, 20, 0);
    b.setButtonStyle(s);
    QFont f(QStringLiteral("URW Gothic"));
    b.setFont(f);
    b.setLabelFont(GetParam().pixelSize);
    // Read after the label font is set, so it measures the pixel size under test. The advance is
    // fractional and the hints are whole pixels, so they have to round up: 25.3 plus the padding
    // of 40 needs 66, not 65.
    const qreal exact = QFontMetricsF(b.font()).horizontalAdvance(b.text());
    EXPECT_GE(b.sizeHint().width(), 40 + exact);
    EXPECT_GE(b.minimumSizeHint().width(), exact) << "a layout may take the padding, not the label";
    for (int width : {b.sizeHint().width(), b.minimumSizeHint().width()}) {
        b.resize(width, b.sizeHint().height());
        EXPECT_EQ(b.shownText(), b.text()) << "at width " << width;
    }
    // resize() does not heed minimumSizeHint(), so the button can be made narrower here than a
    // layout would normally make it.
    b.resize(int(exact / 2), b.sizeHint().height());
    EXPECT_NE(b.shownText(), b.text()) << "a label that does not fit is elided";
}

INSTANTIATE_TEST_SUITE_P(Labels, StyledButtonLabel,
                         ::testing::Values(LabelCase{"ok14", "OK", 14}, LabelCase{"ok20", "OK", 20},
                                           LabelCase{"dismiss16", "popup_dismiss", 16},
                                           LabelCase{"backHome16", "Back to home", 16},
                                           LabelCase{"connect20", "Connect", 20},
                                           LabelCase{"chinese20", "返回首页", 20},
                                           LabelCase{"oddSize17", "Illumination", 17}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StyledButtonLabel, ALayoutGivesALabelThatFitsItsWholeWidth)
{
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *ok = new StyledButton(QStringLiteral("OK"));
    ButtonStyle s;
    s.padding = QMargins(20, 0, 20, 0);
    ok->setButtonStyle(s);
    ok->setLabelFont(20);
    layout->addWidget(ok);
    layout->addWidget(new StyledButton(QStringLiteral("Cancel")));
    // Only 60 pixels are asked for beyond the first button's minimum, and they have to cover the
    // spacing and the second button. A layout that squeezed "OK" below its minimum would elide it.
    row.resize(ok->minimumSizeHint().width() + 60, 60);
    row.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(ok->shownText(), QStringLiteral("OK"));
}

struct WrapCase {
    const char *name;
    const char *text;
    int width;
    int maxLines;
    std::vector<const char *> lines; // "" where the line is elided
};

class WrappedLines : public ::testing::TestWithParam<WrapCase> {};

// Captions painted under tiles: broken between words, never cut inside a glyph.
TEST_P(WrappedLines, BreakBetweenWordsAndElideWhatDoesNotFit)
{
    const WrapCase &c = GetParam();
    QFont font;
    font.setPixelSize(10);
    const QFontMetrics metrics(font);
    const QStringList lines = wrappedLines(QString::fromUtf8(c.text), font, c.width, c.maxLines);
    // Asserted before the loop, which uses the same index for both lists.
    ASSERT_EQ(lines.size(), qsizetype(c.lines.size()))
        << lines.join(QLatin1Char('|')).toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_LE(metrics.horizontalAdvance(lines[i]), c.width) << lines[i].toStdString();
        // Where an elided line is cut depends on the font, so only its closing ellipsis is
        // checked; the width limit above still holds for it.
        if (*c.lines[size_t(i)])
            EXPECT_EQ(lines[i], QString::fromUtf8(c.lines[size_t(i)]));
        else
            EXPECT_TRUE(lines[i].endsWith(QChar(0x2026))) << lines[i].toStdString();
    }
}

// The last allowed line takes all the remaining text: "Wiki Media" fills the first, and "Commons
// Project" is elided on the second. Chinese text has no spaces to break at; at about 10 pixels a
// character, four fit in 45 and a fifth does not. Empty text gives no lines rather than one empty
// line.
INSTANTIATE_TEST_SUITE_P(
    Captions, WrappedLines,
    ::testing::Values(
        WrapCase{"OneWordFits", "Debian", 53, 2, {"Debian"}},
        WrapCase{"TwoWordsOnTwoLines", "Internet Archive", 53, 2, {"Internet", "Archive"}},
        WrapCase{"AWordWiderThanTheTileIsElided", "OpenStreetMap", 53, 2, {""}},
        WrapCase{"TheLastLineTakesTheRestElided",
                 "Wiki Media Commons Project",
                 60,
                 2,
                 {"Wiki Media", ""}},
        WrapCase{"OneLineAllowed", "Internet Archive", 53, 1, {""}},
        WrapCase{
            "ChineseBreaksBetweenCharacters", "开放街道地图项目", 45, 2, {"开放街道", "地图项目"}},
        WrapCase{"Empty", "", 53, 2, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(StyledButton, ResolvesItsStyleByState)
{
    StyledButton b(QStringLiteral("Go"));
    ButtonStyle s;
    // The fill is a function of the button's state; the new button has no focus, so it resolves to
    // green.
    s.fill = [](ButtonStates st) {
        return st.testFlag(ButtonState::Focused) ? QColor(Qt::white) : QColor(Qt::green);
    };
    // A width of 0 asks for no minimum, while the 50 decides the hint's height because the label
    // needs less.
    s.minimumSize = {0, 50};
    s.fullWidth = true;
    b.setButtonStyle(s);
    EXPECT_EQ(b.currentFill(), QColor(Qt::green));
    EXPECT_EQ(b.sizeHint().height(), 50);
    EXPECT_EQ(b.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    b.setEnabled(false);
    EXPECT_TRUE(b.states().testFlag(ButtonState::Disabled));
}

TEST(BackgroundPaint, GradientsAndColoursFillTheBox)
{
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    Background::ofGradient({{0, QColor(Qt::red)}, {1, QColor(Qt::blue)}})
        .paint(p, QRect(0, 0, 10, 10));
    // Painting has to end before the image is read.
    p.end();
    // The gradient runs from top to bottom. The centre of the first of ten rows lies 5% along it,
    // so red is about 242 rather than 255, and the last row mirrors that in blue.
    EXPECT_GT(img.pixelColor(5, 0).red(), 200);
    EXPECT_GT(img.pixelColor(5, 9).blue(), 200);
}

} // namespace
