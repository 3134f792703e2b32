/*
 * Builds widgets, drives them by hand and reads their state back: page frames against host status
 * and scrolling, a submit button against an animation controller, button styles against focus and
 * disabling, a connect ring against its flags. The host status source and the app key with its
 * brand theme are shared by the whole process, so tests that depend on them set them first.
 * Screenshots are saved along the way, but no check depends on them.
 */
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/service/hoststatus.h"
#include "app/shell/connectring.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/pagescaffold.h"
#include "app/ui/submitbutton.h"
#include "tests/app/shell/shellfixture.h"
#include "tests/support/drawnpixels.h"
#include "toolkit/ui/animationcontroller.h"

using namespace corvalen::app;
using corvalen::testing::processEvents;
using corvalen::testing::waitUntil;

namespace {

// A resizable widget is stretched to the viewport but not below its minimum height, so 3000
// scrolls in a 720 high frame and 10 does not. The area owns the content and is itself returned
// without a parent.
QScrollArea *tallBody(int height)
{
    auto *area = new QScrollArea;
    auto *content = new QWidget;
    content->setMinimumHeight(height);
    area->setWidget(content);
    area->setWidgetResizable(true);
    return area;
}

PageScaffoldOptions titled()
{
    PageScaffoldOptions o;
    o.title = QStringLiteral("T");
    return o;
}

PageScaffoldOptions withBar(QWidget *bar)
{
    PageScaffoldOptions o;
    o.appBar = bar;
    return o;
}

struct HostCase {
    const char *name;
    HostStatusSnapshot state;
    bool notReadyShown;
    bool hubShown;
};

class HostActions : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostActions, FollowTheHostStateAsItChanges)
{
    HostStatusSnapshot current{true, QStringLiteral("https://a"), true};
    // The lambda refers to current, so assigning to it later changes what the next poll reads
    // without installing a new source. The starting state shows neither action.
    HostStatus::shared().setSourceForTesting([&current]() { return current; });
    PageScaffold frame(tallBody(10), titled());
    frame.resize(420, 720);
    frame.show();
    EXPECT_EQ(frame.hostNotReadyAction(), nullptr);
    EXPECT_EQ(frame.hubAction(), nullptr);
    current = GetParam().state;
    // No events are run between this call and the checks, so the frame must have changed its
    // actions by the time poll returns.
    HostStatus::shared().poll();
    EXPECT_EQ(frame.hostNotReadyAction() != nullptr, GetParam().notReadyShown);
    EXPECT_EQ(frame.hubAction() != nullptr, GetParam().hubShown);
    if (frame.hubAction()) {
        EXPECT_EQ(frame.hubAction()->objectName(), QStringLiteral("test_hub_sign"));
    }
    corvalen::testing::saveScreenshot(&frame, QStringLiteral("host_actions_") +
                                                  QString::fromLatin1(GetParam().name));
    // The source refers to a local of this test, so it has to go before the test returns. The
    // checks above are EXPECTs, which carry on after a failure and still reach this line.
    HostStatus::shared().setSourceForTesting(nullptr);
}

// With an address set, a false first flag brings the not-ready action and a false last flag the
// hub action, independently: {false, a, true} gives only the former, {true, a, false} only the
// latter.
INSTANTIATE_TEST_SUITE_P(
    States, HostActions,
    ::testing::Values(HostCase{"bothShow", {false, QStringLiteral("https://a"), false}, true, true},
                      HostCase{
                          "notReadyOnly", {false, QStringLiteral("https://a"), true}, true, false},
                      HostCase{"noHostYet", {false, QString(), true}, false, false},
                      HostCase{"hubOnly", {true, QStringLiteral("https://a"), false}, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PageFrame, AnAppBarOfTheCallerHasNoHostActions)
{
    // Both flags are false and an address is set, which shows both actions on a titled frame, so
    // the nulls below are due to the caller's bar.
    HostStatus::shared().setSourceForTesting([]() {
        return HostStatusSnapshot{false, QStringLiteral("h"), false};
    });
    auto *bar = new QWidget;
    PageScaffold frame(tallBody(10), withBar(bar));
    EXPECT_EQ(frame.appBar(), bar);
    EXPECT_EQ(frame.hostNotReadyAction(), nullptr);
    EXPECT_EQ(frame.hubAction(), nullptr);
    HostStatus::shared().setSourceForTesting(nullptr);
}

TEST(PageFrame, TheHairlineShowsOnlyOnceTheBodyHasScrolled)
{
    auto *body = tallBody(3000);
    PageScaffold frame(body, titled());
    frame.resize(420, 720);
    frame.show();
    // setValue clamps to the scroll bar's range, which depends on the laid out body; with an empty
    // range the 40 below would end up as 0.
    processEvents();
    EXPECT_FALSE(frame.scrolled());
    EXPECT_EQ(frame.hairlineColor().alpha(), 0);
    body->horizontalScrollBar()->setValue(5);
    EXPECT_FALSE(frame.scrolled()) << "sideways scrolling changes nothing";
    body->verticalScrollBar()->setValue(40);
    EXPECT_TRUE(frame.scrolled());
    // The flag must flip at once, while the colour is given time to arrive.
    ASSERT_TRUE(waitUntil([&] { return frame.hairlineColor().rgba() == kScrolledHairline; }));
    corvalen::testing::saveScreenshot(&frame, QStringLiteral("hairline_scrolled"));
    body->verticalScrollBar()->setValue(0);
    EXPECT_FALSE(frame.scrolled());
    ASSERT_TRUE(waitUntil([&] { return frame.hairlineColor().alpha() == 0; }));

    PageScaffold still(tallBody(10));
    still.resize(420, 720);
    still.show();
    processEvents();
    EXPECT_FALSE(still.scrolled());
}

struct WidthCase {
    const char *name;
    double value;
    double width;
    bool label;
};

class SubmitWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(SubmitWidths, ShrinkWithTheController)
{
    // Declared before the button, like presses, because locals are destroyed in reverse order and
    // the button holds a pointer to one and a callback using the other. The value is set by hand,
    // so no timing is involved.
    corvalen::toolkit::AnimationController controller(std::chrono::milliseconds(1000));
    int presses = 0;
    SubmitButton button(
        QStringLiteral("Submit"), [&presses]() { ++presses; }, &controller);
    controller.setValue(GetParam().value);
    EXPECT_DOUBLE_EQ(button.currentWidth(), GetParam().width);
    EXPECT_EQ(button.width(), int(GetParam().width + 0.5));
    EXPECT_EQ(button.showsLabel(), GetParam().label);
    EXPECT_EQ(button.showsSpinner(), !GetParam().label);
    button.click();
    EXPECT_EQ(presses, 1) << "a press is passed on, busy or not";
    corvalen::testing::saveScreenshot(&button, QStringLiteral("submit_") +
                                                   QString::fromLatin1(GetParam().name));
}

// The widths lie on a line from 400 at 0 to 50 at 0.15, so 0.075 gives 400 - 350 / 2 = 225. From
// 0.15 on the width stays at 50 and the spinner replaces the label.
INSTANTIATE_TEST_SUITE_P(Values, SubmitWidths,
                         ::testing::Values(WidthCase{"rest", 0.0, 400, true},
                                           WidthCase{"half", 0.075, 225, true},
                                           WidthCase{"busy", 0.15, 50, false},
                                           WidthCase{"beyond", 0.6, 50, false}),
                         [](const auto &info) { return std::string(info.param.name); });

class SubmitLabelContrast : public ::testing::TestWithParam<const char *> {};

// The label at rest, bold 20 px on the accent fill: large text, 3:1 at least, in each brand.
TEST_P(SubmitLabelContrast, TheLabelReadsOnTheAccent)
{
    setAppKey(QString::fromLatin1(GetParam()));
    const auto brand = resetBrandTheme();
    ASSERT_EQ(brand->isSecondBrand(), GetParam() == std::string("ruvo"));
    corvalen::toolkit::AnimationController controller(std::chrono::milliseconds(1000));
    SubmitButton button(QStringLiteral("Sign in"), nullptr, &controller);
    button.resize(400, 50);
    const QImage shot = button.grab().toImage();
    // The grabbed image no longer depends on the theme, so the shared brand can be put back before
    // the checks.
    setAppKey(QStringLiteral("corvalen"));
    resetBrandTheme();
    // The rectangle is centred in the 400 by 50 button, leaving 120 at each side and 10 above and
    // below, which keeps the button's edges out of the count.
    const corvalen::testing::TextReading r =
        corvalen::testing::readText(shot, QRect(120, 10, 160, 30));
    EXPECT_GE(r.inkPixels, corvalen::testing::kMinInkPixels);
    EXPECT_GE(r.ratio(), 3.0) << r.ink.name().toStdString() << " on "
                              << r.background.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Brands, SubmitLabelContrast, ::testing::Values("corvalen", "ruvo"),
                         [](const auto &info) { return std::string(info.param); });

TEST(ButtonStyles, DangerShowsNoOutlineEvenWhileFocused)
{
    corvalen::app::setAppKey(QStringLiteral("corvalen"));
    const auto brand = corvalen::app::resetBrandTheme();
    const auto danger = dangerButtonStyle(*brand);
    using corvalen::toolkit::ButtonState;
    const auto focused = corvalen::toolkit::ButtonStates(ButtonState::Focused);
    EXPECT_FALSE(danger.side(focused).color.alpha());
    EXPECT_EQ(danger.fill(focused), QColor(Qt::white));
    EXPECT_EQ(danger.foreground(focused), QColor(Qt::black));
    EXPECT_EQ(danger.fill({}), QColor::fromRgba(0xFFF76525));
    const auto primary = primaryButtonStyle(*brand);
    EXPECT_EQ(primary.side({}).color, QColor::fromRgba(0xFF0EBA6C));
    EXPECT_EQ(primary.side(corvalen::toolkit::ButtonStates(ButtonState::Disabled)).color,
              QColor::fromRgba(0xFF9E9E9E));
    EXPECT_DOUBLE_EQ(primary.side(focused).width, 1.7);
}

TEST(ConnectRingView, StandsStillWhenNotAnimatingAndTurnsBackWhenReversed)
{
    ConnectRing ring(Qt::green, 100, 4, nullptr, {}, 12, true, false);
    // It turns only while on screen.
    ring.show();
    ASSERT_TRUE(waitUntil([&] { return ring.angle() > -3.14; }));
    ring.update(Qt::green, 12, false, false);
    const double stopped = ring.angle();
    processEvents();
    EXPECT_DOUBLE_EQ(ring.angle(), stopped);
    // The last two arguments are the animating and reversed flags, as the two checks below show.
    ring.update(Qt::green, 30, true, true);
    EXPECT_TRUE(ring.isAnimating());
    EXPECT_TRUE(ring.isReversed());
    // Painting a ring of size zero only has to return. The image just gives the painter a device,
    // and must be declared first so that the painter ends before it is destroyed.
    QImage zero(1, 1, QImage::Format_ARGB32);
    QPainter p(&zero);
    paintProgressRing(p, QSizeF(0, 0), Qt::red, 2, 0, 12);
}

} // namespace
