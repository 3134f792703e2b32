// The layout checks against small screens with one planted fault each, and screens laid out
// the way they should be: each planted fault yields exactly its check, a clean screen none.

#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/dialogheaders.h"
#include "tests/screencheck/layoutchecks.h"
#include "toolkit/ui/materialicons.h"

namespace {

using corvalen::testing::screencheck::checkLayout;
using corvalen::testing::screencheck::checkScale;
using corvalen::testing::screencheck::describe;
using corvalen::testing::screencheck::Fault;
using corvalen::testing::screencheck::oneColourFault;
namespace toolkit = corvalen::toolkit;

// The builders give this object name to the one widget whose fault must be found. The test
// compares it with the end of the fault's `widget`, so a check that fires on a neighbour fails
// too.
const QString kPlanted = QStringLiteral("planted");

// The root has no parent, so the caller owns it and deletes every child with it. The size is fixed
// because the rows place their widgets by hand inside 320 x 320.
QWidget *screen(QColor background, QSize size = {320, 320})
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("screen"));
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, background);
    root->setPalette(pal);
    root->setFixedSize(size);
    return root;
}

QLineEdit *field(QWidget *parent, QRect box)
{
    auto *edit = new QLineEdit(parent);
    edit->setGeometry(box);
    return edit;
}

// Hands the pointer back in its own type, so that a row can name a widget and go on to place it in
// one expression.
template <typename W> W *planted(W *w)
{
    w->setObjectName(kPlanted);
    return w;
}

// A one-pixel rule across the widget at y 49, drawn over the right half only when the
// painter draws at more than 1x: what the style's tab base did at 1.5x.
class Rule final : public QWidget {
public:
    Rule(bool lostWhenScaled, QWidget *parent)
        : QWidget(parent)
        , m_lost(lostWhenScaled)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // m11 is the horizontal scale of the painter, the image's device pixel ratio included: 1
        // in a plain grab, 1.5 when the screen is drawn again for the scale check.
        const bool scaled = p.deviceTransform().m11() > 1.2;
        // At 1.5x a rule 320 wide that is to be lost starts at 160, so only its right half is
        // drawn; at 1x it starts at 0 and runs the whole width.
        const int from = m_lost && scaled ? width() / 2 : 0;
        p.fillRect(QRect(from, 49, width() - from, 1), QColor(0x90, 0x90, 0x90));
    }

private:
    bool m_lost;
};

// `build` is a function because the table is filled before main, and a QWidget can be made only
// once a QApplication exists. Each test calls it for a fresh screen.
struct Row {
    const char *name;
    std::function<QWidget *()> build;
    QString expected; // the one check that must fail; empty: none
};

// Each name becomes part of a test's name, so it must be unique and hold letters, digits and
// underscores only.
const Row kRows[] = {
    {"formFieldNarrower",
     []() {
         QWidget *root = screen(Qt::white);
         // The three fields share the left edge 20, but their right edges are 300, 256 and 300:
         // the middle one stands 44 px short.
         field(root, {20, 20, 280, 40});
         // A field that left room for its eye icon beside it.
         planted(field(root, {20, 70, 236, 40}));
         (new QPushButton(QStringLiteral("Show"), root))->setGeometry(260, 70, 40, 40);
         field(root, {20, 120, 280, 40});
         return root;
     },
     QStringLiteral("form")},
    {"formButtonWiderThanTheFields",
     []() {
         QWidget *root = screen(Qt::white);
         field(root, {20, 20, 280, 40});
         field(root, {20, 70, 280, 40});
         // The button runs from 10 to 310 over a column from 20 to 300. Its gaps to the screen are
         // 10 on both sides, so it is still centred and only the form check may speak.
         planted(new QPushButton(QStringLiteral("Create account"), root))
             ->setGeometry(10, 130, 300, 50);
         return root;
     },
     QStringLiteral("form")},
    {"formAlignedWithACheckBoxRow",
     []() {
         QWidget *root = screen(Qt::white);
         field(root, {20, 20, 280, 40});
         field(root, {20, 70, 280, 40});
         // A check box and its wide text button in one row: not the form's submit.
         (new QCheckBox(root))->setGeometry(20, 120, 24, 24);
         (new QPushButton(QStringLiteral("I agree to the terms"), root))
             ->setGeometry(50, 120, 250, 24);
         (new QPushButton(QStringLiteral("Create account"), root))->setGeometry(20, 160, 280, 50);
         return root;
     },
     QString()},
    {"centredBoxOffCentre",
     []() {
         QWidget *root = screen(Qt::white);
         auto *card = planted(new QWidget(root));
         card->setAutoFillBackground(true);
         QPalette pal = card->palette();
         pal.setColor(QPalette::Window, QColor(0xDF, 0xDF, 0xDF));
         card->setPalette(pal);
         // 270 is more than half of 320, so the card has to be centred, but its gaps are 16 on the
         // left and 320 - 286 = 34 on the right.
         card->setGeometry(16, 40, 270, 140);
         return root;
     },
     QStringLiteral("centred")},
    {"centredBoxWithSomethingBeside",
     []() {
         QWidget *root = screen(Qt::white);
         auto *card = new QWidget(root);
         card->setAutoFillBackground(true);
         // The gaps are 16 and 84, as uneven as in the row above, but the label at x 250 stands
         // beside the card within its height, which excuses them.
         card->setGeometry(16, 40, 220, 140);
         new QLabel(QStringLiteral("More"), root);
         root->findChild<QLabel *>()->setGeometry(250, 80, 60, 20);
         auto *centred = new QPushButton(QStringLiteral("Pay"), root);
         centred->setGeometry(20, 200, 280, 50);
         return root;
     },
     QString()},
    {"tintFringeOnAnIcon",
     []() {
         QWidget *root = screen(QColor(0x0B, 0x1E, 0x2A));
         // The icon is named and not the fringe: the fault belongs to the picture whose area shows
         // a third colour.
         planted(new toolkit::IconView(0xE16A, 48, QColor(0xF4, 0x43, 0x36), root))
             ->setGeometry(40, 40, 48, 48);
         // Pixels of a third hue at the icon's edge.
         auto *fringe = new QWidget(root);
         fringe->setAutoFillBackground(true);
         QPalette pal = fringe->palette();
         pal.setColor(QPalette::Window, QColor(0x01, 0x80, 0x70));
         fringe->setPalette(pal);
         // Made after the icon, this sibling is stacked above it, so its 4 x 4 teal pixels replace
         // the icon's own at 44 to 48, inside the icon's 40 to 88.
         fringe->setGeometry(44, 44, 4, 4);
         return root;
     },
     QStringLiteral("tint")},
    {"tintCleanIconOnADarkFill",
     []() {
         QWidget *root = screen(QColor(0x0B, 0x1E, 0x2A));
         (new toolkit::IconView(0xE16A, 48, QColor(0xF4, 0x43, 0x36), root))
             ->setGeometry(40, 40, 48, 48);
         (new toolkit::IconView(0xE5CA, 24, QColor(Qt::white), root))->setGeometry(120, 40, 24, 24);
         return root;
     },
     QString()},
    {"scaleRuleLostAtOneAndAHalf",
     []() {
         QWidget *root = screen(Qt::white);
         planted(new Rule(true, root))->setGeometry(0, 0, 320, 100);
         return root;
     },
     QStringLiteral("scale")},
    {"scaleRuleDrawnAtEveryScale",
     []() {
         QWidget *root = screen(Qt::white);
         new Rule(false, root);
         root->findChild<Rule *>()->setGeometry(0, 0, 320, 100);
         // Text and a field's frame join the rule here, so that glyph strokes redrawn at 1.5x are
         // not taken for lines that come or go.
         auto *text = new QLabel(QStringLiteral("Regular · 1 year   ¥159   395 days"), root);
         text->setGeometry(10, 120, 300, 30);
         field(root, {20, 170, 280, 40});
         return root;
     },
     QString()},
};

class LayoutCheckSelfTest : public ::testing::TestWithParam<Row> {};

// Both checks run on every row, so a row planted for one of them also proves that the other kinds
// stay silent on it.
TEST_P(LayoutCheckSelfTest, FindsExactlyThePlantedFault)
{
    const Row &row = GetParam();
    std::unique_ptr<QWidget> root(row.build());
    root->show();
    // The pending show and layout events have to be handled first, or the grab could be taken
    // before the widgets are in their final state.
    QApplication::processEvents();
    const QImage grab = root->grab().toImage();
    const QList<Fault> faults = checkLayout(root.get(), grab) + checkScale(root.get(), grab);
    std::string all;
    for (const Fault &f : faults)
        all += describe(f).toStdString() + "\n";
    if (row.expected.isEmpty()) {
        EXPECT_TRUE(faults.isEmpty()) << all;
        return;
    }
    // An assertion that ends the test, because the lines below read faults[0], which an empty list
    // does not have.
    ASSERT_EQ(faults.size(), 1) << all;
    EXPECT_EQ(faults[0].check, row.expected) << all;
    EXPECT_TRUE(faults[0].widget.endsWith(kPlanted)) << all;
    EXPECT_FALSE(faults[0].detail.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, LayoutCheckSelfTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// The error badge's picture, tinted red, drawn on a dialog's dark fill at each scale the
// desktop uses: red and its blends with the fill only.
class TintedBadge : public ::testing::TestWithParam<qreal> {};

TEST_P(TintedBadge, ShowsOnlyItsColourAtItsEdges)
{
    std::unique_ptr<QWidget> root(screen(QColor(0x0B, 0x1E, 0x2A), {120, 120}));
    auto *badge =
        qobject_cast<corvalen::app::FutureAssetImage *>(corvalen::app::themedErrorImage());
    ASSERT_NE(badge, nullptr);
    // Parented before show(), so the badge is shown together with the root and deleted with it.
    badge->setParent(root.get());
    badge->move(30, 30);
    root->show();
    // The badge gets its picture while events are handled. The loop gives up after 200 turns, and
    // the assertions below then tell a picture that never came from one that failed.
    for (int i = 0; i < 200 && !badge->resolved(); ++i)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(badge->resolved());
    ASSERT_TRUE(badge->showsImage());
    const qreal scale = GetParam();
    QImage drawn(root->size() * scale, QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, so it is cleared before the root paints on it.
    drawn.fill(Qt::transparent);
    root->render(&drawn);
    // The check reads device pixels: at 1.5 the badge's corner (30, 30) lies at (45, 45), and its
    // size grows by the same factor.
    const QRect area(QPoint(int(30 * scale), int(30 * scale)), badge->size() * scale);
    const std::optional<Fault> fault = oneColourFault(drawn, area, QStringLiteral("error badge"));
    EXPECT_FALSE(fault) << (fault ? describe(*fault).toStdString() : std::string());
}

INSTANTIATE_TEST_SUITE_P(Scales, TintedBadge, ::testing::Values(1.0, 1.5, 2.0),
                         [](const auto &info) {
                             // A test name may not hold a dot, so 1.5 becomes "x15".
                             return "x" + std::to_string(int(info.param * 10));
                         });

} // namespace
