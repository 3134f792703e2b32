/*
 * Measures whether text can be read from the pixels really drawn, not from the theme's declared
 * colours. A test builds a themed window, grabs it, finds the rectangle of one piece of text in
 * window coordinates and passes both to readText, whose result must have enough ink and enough
 * contrast. This is done in both brands for a page of controls, the not-found page and a dialog
 * shown as a route. The last test checks the choice of a readable shade on bare colours. The app
 * key and translations are shared by the process, so ControlsPage sets them before it builds any
 * widget.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/shell/routepages.h"
#include "app/shell/routes.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/pagescaffold.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;
using corvalen::toolkit::contrastRatio;

namespace {

constexpr qreal kReadable = 4.5;
// Fewer ink pixels than this and nothing legible was drawn.
constexpr int kMinInkPixels = 12;

// When no second colour is found, ink stays an invalid QColor and inkPixels stays 0. The ratio
// then says nothing about any text, so check inkPixels as well.
struct Reading {
    QColor ink;
    QColor background;
    int inkPixels = 0;
    qreal ratio() const { return contrastRatio(ink, background); }
};

// Reads the text in `area` of a grab: the background is the area's most common colour,
// the ink the colour farthest from it in contrast, counted with the pixels that reach
// nearly the same contrast (the cores of the glyphs; their anti-aliased edges do not).
Reading readText(const QImage &image, const QRect &area)
{
    // Alpha is forced to opaque below, so pixels that differ only in alpha count as one colour.
    QHash<QRgb, int> counts;
    // Clipping keeps pixel() inside the image. Since right() and bottom() are the last column and
    // row, the loops include them: y 10 with height 30 covers rows 10 to 39. An empty area leaves
    // counts empty.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    Reading out;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), out.background = QColor::fromRgb(it.key());
    // 1 is the contrast of a colour with itself, so an area of a single colour never raises best
    // and is returned below without ink.
    qreal best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qreal c = contrastRatio(QColor::fromRgb(it.key()), out.background);
        if (c > best)
            best = c, out.ink = QColor::fromRgb(it.key());
    }
    if (best <= 1)
        return out;
    // With a best contrast of 10, pixels at 8.5 or more count as ink, while a glyph edge blended
    // to 6 is left out.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrastRatio(QColor::fromRgb(it.key()), out.background) >= 0.85 * best)
            out.inkPixels += it.value();
    return out;
}

// The widget must lie inside the window, as mapTo needs an ancestor. Only the position is
// translated; the size is kept.
QRect areaIn(QWidget *window, QWidget *w, QRect local)
{
    return QRect(w->mapTo(window, local.topLeft()), local.size());
}

QRect areaIn(QWidget *window, QWidget *w)
{
    return areaIn(window, w, w->rect());
}

// A page of every kind of control, in a themed window, as the app root themes its tree.
struct ControlsPage {
    // The pointers below refer to widgets placed in this window's tree. They are not deleted here
    // and must not be used once the page is gone.
    QWidget window;
    QLabel *label = nullptr;
    QLineEdit *edit = nullptr;
    QListWidget *list = nullptr;
    QCheckBox *check = nullptr;
    QCheckBox *toggle = nullptr;
    QTabBar *tabs = nullptr;
    corvalen::toolkit::StyledButton *button = nullptr;
    AlertDialogBox *dialog = nullptr;

    explicit ControlsPage(const QString &appKey)
    {
        // The key has to be set before the theme is reset, because the brand returned here feeds
        // both the window's theme and the button's style.
        setAppKey(appKey);
        const auto brand = resetBrandTheme();
        TranslationStore::shared().resetForTesting();
        TranslationStore::shared().setLanguage(kLanguageEnglish);
        window.resize(kWindowWidth, kWindowHeight);
        corvalen::toolkit::AppTheme::apply(&window, buildAppTheme(*brand));
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(20, 20, 20, 20);
        col->setSpacing(14);
        label = new QLabel(QStringLiteral("Servers near you"));
        edit = new QLineEdit(QStringLiteral("name@example.com"));
        list = new QListWidget;
        list->addItems({QStringLiteral("Singapore"), QStringLiteral("Tokyo")});
        list->setFixedHeight(90);
        check = new QCheckBox(QStringLiteral("Remember me"));
        toggle = new QCheckBox(QStringLiteral("Connect on start"));
        corvalen::toolkit::makeSwitch(toggle);
        toggle->setChecked(true);
        tabs = new QTabBar;
        tabs->addTab(QStringLiteral("Regular"));
        tabs->addTab(QStringLiteral("Premium"));
        button = new corvalen::toolkit::StyledButton(QStringLiteral("Connect"));
        button->setButtonStyle(filledButtonStyle(*brand, true));
        button->setLabelFont(20);
        for (QWidget *w :
             std::initializer_list<QWidget *>{label, edit, list, check, toggle, tabs, button})
            col->addWidget(w);
        AlertDialogOptions o;
        o.title = QStringLiteral("Heads up");
        o.message = QStringLiteral("Your plan ends tomorrow");
        dialog = new AlertDialogBox(std::move(o));
        dialog->setFixedHeight(230);
        col->addWidget(dialog);
        // The stretch takes the spare height, so the controls above are not pulled apart.
        col->addStretch();
        auto *area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(content);
        PageScaffoldOptions po;
        po.title = QStringLiteral("Readability");
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new PageScaffold(area, po));
        window.show();
        // Lets pending layout work finish, since the area functions read the widgets' final
        // geometry.
        processEvents();
    }

    QImage grab() { return window.grab().toImage(); }
};

using Area = std::function<QRect(ControlsPage &)>;

// The area is a function rather than a rectangle because the table exists before any page does,
// and positions are known only once a page is laid out.
struct KindCase {
    const char *name;
    Area area;
};

// Asks the style for the contents part only, so the pixels of the box or switch beside the text
// are not mistaken for ink. It serves both, as the switch is still a QCheckBox.
QRect checkText(QCheckBox *box)
{
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
}

// The insets cut off frames and rounded corners, whose colours could otherwise pass for ink or
// background. The lambdas take no captures and find their widgets through the page they are given.
const KindCase kKinds[] = {
    {"labelOnPage", [](ControlsPage &p) { return areaIn(&p.window, p.label); }},
    {"lineEdit",
     [](ControlsPage &p) {
         return areaIn(&p.window, p.edit, p.edit->rect().adjusted(4, 4, -4, -4));
     }},
    {"list",
     [](ControlsPage &p) {
         // visualItemRect answers in viewport coordinates, so the viewport, not the list, is
         // mapped to the window.
         const QRect item = p.list->visualItemRect(p.list->item(1));
         return areaIn(&p.window, p.list->viewport(), item.adjusted(1, 1, -1, -1));
     }},
    {"checkBox", [](ControlsPage &p) { return areaIn(&p.window, p.check, checkText(p.check)); }},
    {"switch", [](ControlsPage &p) { return areaIn(&p.window, p.toggle, checkText(p.toggle)); }},
    {"selectedTab",
     [](ControlsPage &p) {
         // Tab 0 is the selected one because QTabBar makes the first tab added current.
         return areaIn(&p.window, p.tabs, p.tabs->tabRect(0).adjusted(2, 2, -2, -8));
     }},
    {"otherTab",
     [](ControlsPage &p) {
         return areaIn(&p.window, p.tabs, p.tabs->tabRect(1).adjusted(2, 2, -2, -8));
     }},
    {"button",
     [](ControlsPage &p) {
         return areaIn(&p.window, p.button, p.button->rect().adjusted(24, 6, -24, -6));
     }},
    {"dialogTitle",
     [](ControlsPage &p) {
         auto *t = p.dialog->findChild<QLabel *>(QStringLiteral("dialog_title"));
         // A missing label gives an empty rectangle, which the test reports through its check on
         // isEmpty.
         return t ? areaIn(&p.window, t) : QRect();
     }},
    {"dialogText",
     [](ControlsPage &p) {
         auto *t = p.dialog->findChild<QLabel *>(QStringLiteral("text_paragraph"));
         return t ? areaIn(&p.window, t) : QRect();
     }},
    {"dialogButton",
     [](ControlsPage &p) {
         QWidget *b = p.dialog->primaryButton();
         return areaIn(&p.window, b, b->rect().adjusted(22, 6, -22, -6));
     }},
};

struct Case {
    std::string name;
    QString appKey;
    KindCase kind;
};

// Crosses 2 brands with 11 kinds into 22 cases, named like corvalen_lineEdit, so a failure names
// both the brand and the control.
std::vector<Case> cases()
{
    std::vector<Case> out;
    for (const char *key : {"corvalen", "ruvo"})
        for (const KindCase &k : kKinds)
            out.push_back({std::string(key) + "_" + k.name, QString::fromLatin1(key), k});
    return out;
}

class Readability : public ::testing::TestWithParam<Case> {};

TEST_P(Readability, TextReachesFourAndAHalfToOneOnWhatIsBehindIt)
{
    ControlsPage page(GetParam().appKey);
    const QImage shot = page.grab();
    // The name holds only the brand, so the kinds of one brand share a screenshot name; the page
    // they show is built the same way.
    corvalen::testing::saveScreenshot(&page.window,
                                      QStringLiteral("readability_") + GetParam().appKey);
    const QRect area = GetParam().kind.area(page);
    ASSERT_FALSE(area.isEmpty());
    const Reading r = readText(shot, area);
    EXPECT_GE(r.inkPixels, kMinInkPixels) << "no text drawn in " << area.x() << "," << area.y()
                                          << " " << area.width() << "x" << area.height();
    EXPECT_GE(r.ratio(), kReadable)
        << qPrintable(r.ink.name()) << " on " << qPrintable(r.background.name());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Readability, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

struct NotFoundCase {
    const char *name;
    QString appKey;
    std::function<QWidget *(NotFoundPage &)> part;
    int inset;
};

class NotFoundReadability : public ::testing::TestWithParam<NotFoundCase> {};

TEST_P(NotFoundReadability, ShowsReadableTextOverTheBrandBackground)
{
    AppRootFixture f(GetParam().appKey);
    f.router().go(QStringLiteral("/no/such/place"));
    processEvents();
    auto *page = qobject_cast<NotFoundPage *>(f.topPage());
    ASSERT_NE(page, nullptr);
    corvalen::testing::saveScreenshot(&f.window, QStringLiteral("not_found_") + GetParam().appKey);
    QWidget *w = GetParam().part(*page);
    const int in = GetParam().inset;
    // The inset is applied in full at the sides and by a quarter above and below: 24 cuts 24 and
    // 6, as for the button on the controls page, and 0 keeps the whole widget.
    const QRect area = areaIn(&f.window, w, w->rect().adjusted(in, in / 4, -in, -in / 4));
    const Reading r = readText(f.window.grab().toImage(), area);
    EXPECT_GE(r.inkPixels, kMinInkPixels);
    EXPECT_GE(r.ratio(), kReadable)
        << qPrintable(r.ink.name()) << " on " << qPrintable(r.background.name());
}

// Takes the first label in the bar that has text, skipping empty ones that would yield no ink.
// Without such a label the whole bar is measured.
QWidget *titleOf(NotFoundPage &p)
{
    for (auto *l : p.scaffold()->appBar()->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            return l;
    return p.scaffold()->appBar();
}

INSTANTIATE_TEST_SUITE_P(
    Parts, NotFoundReadability,
    ::testing::Values(NotFoundCase{"corvalen_body", QStringLiteral("corvalen"),
                                   [](NotFoundPage &p) { return p.bodyLabel(); }, 0},
                      NotFoundCase{"ruvo_body", QStringLiteral("ruvo"),
                                   [](NotFoundPage &p) { return p.bodyLabel(); }, 0},
                      NotFoundCase{"corvalen_title", QStringLiteral("corvalen"), titleOf, 0},
                      NotFoundCase{"ruvo_title", QStringLiteral("ruvo"), titleOf, 0},
                      NotFoundCase{"corvalen_button", QStringLiteral("corvalen"),
                                   [](NotFoundPage &p) { return p.homeButton(); }, 24},
                      NotFoundCase{"ruvo_button", QStringLiteral("ruvo"),
                                   [](NotFoundPage &p) { return p.homeButton(); }, 24}),
    [](const auto &info) { return std::string(info.param.name); });

class ShownDialog : public ::testing::TestWithParam<const char *> {};

TEST_P(ShownDialog, DrawsItsTextOnItsOwnWhiteBox)
{
    AppRootFixture f(QString::fromLatin1(GetParam()));
    AlertDialogOptions o;
    o.title = QStringLiteral("Heads up");
    o.message = QStringLiteral("Your plan ends tomorrow");
    auto shown = showAlertDialog(navigatorKey().currentContext(), o);
    processEvents();
    // The dialog is the page of the root navigator's current route; the cast gives null if
    // something else is on top.
    auto *box = qobject_cast<AlertDialogBox *>(f.root->rootNavigator()->currentRoute()->page());
    ASSERT_NE(box, nullptr);
    corvalen::testing::saveScreenshot(&f.window,
                                      QStringLiteral("dialog_") + QString::fromLatin1(GetParam()));
    auto *text = box->findChild<QLabel *>(QStringLiteral("text_paragraph"));
    ASSERT_NE(text, nullptr);
    const Reading r = readText(f.window.grab().toImage(), areaIn(&f.window, text));
    // An exact match shows that the text lies on the dialog's own box and not on the page behind
    // it.
    EXPECT_EQ(r.background, QColor(Qt::white));
    EXPECT_GE(r.inkPixels, kMinInkPixels);
    EXPECT_GE(r.ratio(), kReadable)
        << qPrintable(r.ink.name()) << " on " << qPrintable(r.background.name());
    // Events are run once more so that work queued by the closing is handled while the fixture
    // still exists.
    box->closeRoute(QVariant());
    processEvents();
}

INSTANTIATE_TEST_SUITE_P(Brands, ShownDialog, ::testing::Values("corvalen", "ruvo"));

TEST(ReadableColours, AShadeIsFoundForAnAccentThatDoesNotRead)
{
    const QColor amber = QColor::fromRgba(0xFFF8B500);
    const QColor page = QColor::fromRgba(0xFFF2F2F7);
    // If amber already read on this page, the checks below would pass without any shade being
    // searched for.
    ASSERT_LT(contrastRatio(amber, page), kReadable);
    const QColor shade = readableOn(amber, page);
    EXPECT_GE(contrastRatio(shade, page), kReadable);
    // Hue runs from 0 to 1, so 0.02 allows about 7 degrees. Amber sits near 0.12, and a grey,
    // whose hue is -1, would fail.
    EXPECT_NEAR(shade.hslHueF(), amber.hslHueF(), 0.02) << "still the brand's hue";
    const QColor green = QColor::fromRgba(0xFF0EBA6C);
    EXPECT_EQ(readableOn(green, QColor::fromRgba(0xFF122439)), green)
        << "a colour that reads is kept";
}

} // namespace
