#include <QWidget>

#include <gtest/gtest.h>

#include "toolkit/ui/flowlayout.h"

using namespace corvalen::toolkit;

namespace flowlayout_test {

struct FlowCase {
    const char *label;
    FlowLayout::RunAlignment alignment;
    int width;
    int hSpace;
    int vSpace;
    QList<QSize> items;
    QList<int> spacers; // widths of zero-high spacers after the items
    QList<QPoint> expected;
    int expectedHeight;
};

class FlowPlacement : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowPlacement, PlacesItemsInRowsThatFitTheWidth)
{
    const FlowCase &c = GetParam();
    QWidget host;
    auto *flow = new FlowLayout(&host, c.hSpace, c.vSpace);
    flow->setRunAlignment(c.alignment);
    QList<QWidget *> widgets;
    for (const QSize &s : c.items) {
        auto *w = new QWidget(&host);
        w->setFixedSize(s);
        flow->addWidget(w);
        widgets << w;
    }
    for (int spacer : c.spacers)
        flow->addSpacer(spacer);
    EXPECT_EQ(flow->heightForWidth(c.width), c.expectedHeight);
    flow->setGeometry(QRect(0, 0, c.width, c.expectedHeight));
    ASSERT_EQ(widgets.size(), c.expected.size());
    for (int i = 0; i < widgets.size(); ++i)
        EXPECT_EQ(widgets[i]->geometry().topLeft(), c.expected[i]) << "item " << i;
}

using A = FlowLayout::RunAlignment;

INSTANTIATE_TEST_SUITE_P(
    Table, FlowPlacement,
    ::testing::Values(
        // 100 + 10 + 100 + 10 + 100 = 320 fits 350; the fourth wraps to x 0 under a gap of 5.
        FlowCase{"startWrapsWhatDoesNotFit",
                 A::Start,
                 350,
                 10,
                 5,
                 {{100, 40}, {100, 40}, {100, 40}, {100, 40}},
                 {},
                 {{0, 0}, {110, 0}, {220, 0}, {0, 45}},
                 85},
        // The free 20 of each row is shared in four gaps of 5; the spacer keeps the last row's
        // two tiles under the first two columns, and the other three spacers wrap alone.
        FlowCase{"evenRowsStayInColumns",
                 A::SpaceEvenly,
                 380,
                 0,
                 30,
                 {{120, 100}, {120, 100}, {120, 100}, {120, 100}, {120, 100}},
                 {120, 120, 120, 120},
                 {{5, 0}, {130, 0}, {255, 0}, {5, 130}, {130, 130}},
                 260},
        // Without the spacers the short row spreads out: 380 - 240 = 140 in three gaps.
        FlowCase{"evenShortRowSpreadsWithoutSpacers",
                 A::SpaceEvenly,
                 380,
                 0,
                 30,
                 {{120, 100}, {120, 100}, {120, 100}, {120, 100}, {120, 100}},
                 {},
                 {{5, 0}, {130, 0}, {255, 0}, {47, 130}, {213, 130}},
                 230},
        // Each row keeps its spacing and sits in the middle: 350 - 320 = 30 leaves 15 each
        // side; the lone fourth has 250 free.
        FlowCase{"centerPutsEachRowInTheMiddle",
                 A::Center,
                 350,
                 10,
                 5,
                 {{100, 40}, {100, 40}, {100, 40}, {100, 40}},
                 {},
                 {{15, 0}, {125, 0}, {235, 0}, {125, 45}},
                 85},
        // Items of one row share its top; the tallest sets where the next row starts.
        FlowCase{"mixedHeightsShareTheRowTop",
                 A::Start,
                 100,
                 0,
                 4,
                 {{50, 20}, {50, 60}, {50, 10}},
                 {},
                 {{0, 0}, {50, 0}, {0, 64}},
                 74},
        // An item wider than the whole width gets a row of its own at x 0.
        FlowCase{"tooWideItemTakesItsOwnRow",
                 A::SpaceEvenly,
                 100,
                 0,
                 0,
                 {{40, 10}, {300, 10}},
                 {},
                 {{30, 0}, {0, 10}},
                 20}),
    [](const ::testing::TestParamInfo<FlowCase> &i) { return std::string(i.param.label); });

TEST(FlowLayout, AHiddenWidgetTakesNoPlaceAndWidgetsGetTheirHeightForWidth)
{
    QWidget host;
    auto *flow = new FlowLayout(&host, 0, 0);
    auto *a = new QWidget(&host);
    auto *hidden = new QWidget(&host);
    auto *b = new QWidget(&host);
    for (QWidget *w : {a, hidden, b}) {
        w->setFixedSize(60, 30);
        flow->addWidget(w);
    }
    hidden->hide();
    host.resize(130, flow->heightForWidth(130));
    host.show();
    flow->activate();
    EXPECT_EQ(b->geometry().topLeft(), QPoint(60, 0));
    EXPECT_EQ(flow->heightForWidth(130), 30);
    EXPECT_EQ(flow->heightForWidth(100), 60);
    EXPECT_TRUE(flow->hasHeightForWidth());
    // A widget taken out no longer counts.
    delete flow->takeAt(0);
    EXPECT_EQ(flow->count(), 2);
    EXPECT_EQ(flow->heightForWidth(60), 30);
}

} // namespace flowlayout_test
