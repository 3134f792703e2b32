// The one order of a navigator's overlays: every pair of kinds in both orders of arrival,
// driven through a real navigator and judged by what lies on top at the centre; then the
// waiting rules (its moment passing, the turn limit, one turn at a time) and the level of
// notices on the snack-bar strip.
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/overlayorder.h"
#include "toolkit/ui/page.h"

using namespace corvalen::toolkit;
using namespace std::chrono_literals;
using corvalen::testing::processEvents;
using corvalen::testing::waitUntil;

namespace {

class Card final : public Page {
public:
    explicit Card(QString tag)
        : tag(std::move(tag))
    {
        setMinimumHeight(120);
        setObjectName(this->tag);
    }
    QSize sizeHint() const override { return {300, 120}; }
    QString tag;
};

// One overlay of a kind, shown the way the app shows that kind: a dialog at once as a
// popup route; a notice as a popup route once its turn comes; an ad or a tour as an
// overlay entry once its turn comes.
struct Arrival {
    enum class State { Waiting, Shown, Dropped };
    Arrival(OverlayKind kind, QString tag)
        : kind(kind)
        , tag(std::move(tag))
    {}
    OverlayKind kind;
    QString tag;
    State state = State::Waiting;
    QPointer<QWidget> widget;
    QPointer<Route> route;
    QPointer<OverlayEntry> entry;

    void close()
    {
        if (route)
            route->navigator()->removeRoute(route);
        if (entry)
            entry->remove();
    }
};

void showNow(Navigator &nav, Arrival &a)
{
    if (a.kind == OverlayKind::Dialog || a.kind == OverlayKind::Notice) {
        RouteOptions o;
        o.name = a.tag;
        o.kind = RouteKind::Dialog;
        o.overlayKind = a.kind;
        auto *card = new Card(a.tag);
        a.route = nav.pushRoute(card, o);
        a.widget = card;
    } else {
        auto *w = new QWidget;
        w->setObjectName(a.tag);
        a.entry = nav.insertOverlay(w, a.kind);
        a.widget = w;
    }
    a.state = Arrival::State::Shown;
}

QCoro::Task<void> arrive(QPointer<Navigator> nav, Arrival *a, std::function<bool()> stillDue = {})
{
    if (a->kind != OverlayKind::Dialog) {
        QCoro::Task<bool> waiting = nav->waitForOverlayTurn(a->kind, std::move(stillDue));
        const bool turn = co_await std::move(waiting);
        if (!turn || !nav) {
            a->state = Arrival::State::Dropped;
            co_return;
        }
    }
    showNow(*nav, *a);
}

// What the second arrival does while the first is open, as the order requires it.
enum class Then {
    OnTop,      // shown at once, over the first
    AfterFirst, // waits, and is shown once the first has closed
    Dropped,    // never shown
};

struct PairRow {
    const char *name;
    OverlayKind first;
    OverlayKind second;
    Then then;
};

void PrintTo(const PairRow &row, std::ostream *os)
{
    *os << row.name;
}

class OverlayOrder : public ::testing::TestWithParam<PairRow> {
protected:
    OverlayOrder()
    {
        nav.resize(420, 720);
        nav.pushRoute(new Card(QStringLiteral("home")), RouteOptions{});
        nav.show();
    }

    // The widget of an arrival (or the home page) drawn at the centre of the navigator.
    QString onTop() const
    {
        for (QWidget *w = nav.childAt(nav.rect().center()); w; w = w->parentWidget())
            if (!w->objectName().isEmpty())
                return w->objectName();
        return {};
    }

    Navigator nav;
};

TEST_P(OverlayOrder, TheSecondArrivalFollowsTheOrder)
{
    const PairRow row = GetParam();
    Arrival first{row.first, QStringLiteral("first")};
    Arrival second{row.second, QStringLiteral("second")};
    spawn(arrive(&nav, &first));
    ASSERT_TRUE(waitUntil([&] { return first.state != Arrival::State::Waiting; }));
    ASSERT_EQ(first.state, Arrival::State::Shown) << "nothing is open before the first";
    processEvents();
    EXPECT_EQ(onTop(), QStringLiteral("first"));

    spawn(arrive(&nav, &second));
    // Nothing but a dialog is answered inside the call.
    if (row.second != OverlayKind::Dialog) {
        EXPECT_EQ(second.state, Arrival::State::Waiting);
    }
    switch (row.then) {
    case Then::OnTop:
        ASSERT_EQ(second.state, Arrival::State::Shown);
        processEvents();
        EXPECT_EQ(onTop(), QStringLiteral("second"));
        first.close();
        processEvents();
        EXPECT_EQ(onTop(), QStringLiteral("second"));
        break;
    case Then::AfterFirst:
        // Given many turns to come, it still waits while the first is open.
        for (int i = 0; i < 5; ++i)
            processEvents();
        EXPECT_EQ(second.state, Arrival::State::Waiting);
        EXPECT_EQ(onTop(), QStringLiteral("first"));
        first.close();
        ASSERT_TRUE(waitUntil([&] { return second.state != Arrival::State::Waiting; }));
        EXPECT_EQ(second.state, Arrival::State::Shown);
        processEvents();
        EXPECT_EQ(onTop(), QStringLiteral("second"));
        break;
    case Then::Dropped:
        ASSERT_TRUE(waitUntil([&] { return second.state != Arrival::State::Waiting; }));
        EXPECT_EQ(second.state, Arrival::State::Dropped);
        EXPECT_EQ(onTop(), QStringLiteral("first"));
        break;
    }
    EXPECT_EQ(nav.waitingOverlays(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPair, OverlayOrder,
    ::testing::Values(
        PairRow{"DialogThenDialog", OverlayKind::Dialog, OverlayKind::Dialog, Then::OnTop},
        PairRow{"DialogThenNotice", OverlayKind::Dialog, OverlayKind::Notice, Then::AfterFirst},
        PairRow{"DialogThenAd", OverlayKind::Dialog, OverlayKind::Ad, Then::AfterFirst},
        PairRow{"DialogThenTour", OverlayKind::Dialog, OverlayKind::Tour, Then::AfterFirst},
        PairRow{"NoticeThenDialog", OverlayKind::Notice, OverlayKind::Dialog, Then::OnTop},
        PairRow{"NoticeThenNotice", OverlayKind::Notice, OverlayKind::Notice, Then::AfterFirst},
        PairRow{"NoticeThenAd", OverlayKind::Notice, OverlayKind::Ad, Then::AfterFirst},
        PairRow{"NoticeThenTour", OverlayKind::Notice, OverlayKind::Tour, Then::AfterFirst},
        PairRow{"AdThenDialog", OverlayKind::Ad, OverlayKind::Dialog, Then::OnTop},
        PairRow{"AdThenNotice", OverlayKind::Ad, OverlayKind::Notice, Then::AfterFirst},
        PairRow{"AdThenAd", OverlayKind::Ad, OverlayKind::Ad, Then::AfterFirst},
        PairRow{"AdThenTour", OverlayKind::Ad, OverlayKind::Tour, Then::AfterFirst},
        PairRow{"TourThenDialog", OverlayKind::Tour, OverlayKind::Dialog, Then::OnTop},
        PairRow{"TourThenNotice", OverlayKind::Tour, OverlayKind::Notice, Then::AfterFirst},
        PairRow{"TourThenAd", OverlayKind::Tour, OverlayKind::Ad, Then::AfterFirst},
        PairRow{"TourThenTour", OverlayKind::Tour, OverlayKind::Tour, Then::Dropped}),
    [](const ::testing::TestParamInfo<PairRow> &info) { return std::string(info.param.name); });

using OverlayWaits = OverlayOrder;

TEST_F(OverlayWaits, AnArrivalWhoseMomentPassedWhileItWaitedIsDropped)
{
    Arrival dialog{OverlayKind::Dialog, QStringLiteral("dialog")};
    showNow(nav, dialog);
    bool due = true;
    Arrival ad{OverlayKind::Ad, QStringLiteral("ad")};
    spawn(arrive(&nav, &ad, [&due] { return due; }));
    processEvents();
    due = false;
    dialog.close();
    ASSERT_TRUE(waitUntil([&] { return ad.state != Arrival::State::Waiting; }));
    EXPECT_EQ(ad.state, Arrival::State::Dropped);
    EXPECT_TRUE(nav.overlays().isEmpty());
}

TEST_F(OverlayWaits, NoArrivalWaitsLongerThanTheTurnLimit)
{
    nav.setOverlayTurnLimit(80ms);
    Arrival dialog{OverlayKind::Dialog, QStringLiteral("dialog")};
    showNow(nav, dialog);
    Arrival tour{OverlayKind::Tour, QStringLiteral("tour")};
    QElapsedTimer clock;
    clock.start();
    spawn(arrive(&nav, &tour));
    ASSERT_TRUE(waitUntil([&] { return tour.state != Arrival::State::Waiting; }, 5s));
    EXPECT_EQ(tour.state, Arrival::State::Dropped);
    EXPECT_GE(clock.elapsed(), 80);
    EXPECT_EQ(onTop(), QStringLiteral("dialog"));
}

TEST_F(OverlayWaits, WaitingArrivalsTakeTheirTurnsInTheOrderTheyCame)
{
    Arrival dialog{OverlayKind::Dialog, QStringLiteral("dialog")};
    showNow(nav, dialog);
    Arrival ad{OverlayKind::Ad, QStringLiteral("ad")};
    Arrival tour{OverlayKind::Tour, QStringLiteral("tour")};
    spawn(arrive(&nav, &ad));
    spawn(arrive(&nav, &tour));
    processEvents();
    dialog.close();
    ASSERT_TRUE(waitUntil([&] { return ad.state == Arrival::State::Shown; }));
    for (int i = 0; i < 5; ++i)
        processEvents();
    EXPECT_EQ(tour.state, Arrival::State::Waiting) << "the tour never starts under the ad";
    ad.close();
    ASSERT_TRUE(waitUntil([&] { return tour.state == Arrival::State::Shown; }));
    processEvents();
    EXPECT_EQ(onTop(), QStringLiteral("tour"));
}

TEST_F(OverlayWaits, ANavigatorThatGoesDropsWhatWaits)
{
    auto inner = std::make_unique<Navigator>();
    inner->pushRoute(new Card(QStringLiteral("home")), RouteOptions{});
    Arrival dialog{OverlayKind::Dialog, QStringLiteral("dialog")};
    showNow(*inner, dialog);
    Arrival ad{OverlayKind::Ad, QStringLiteral("ad")};
    spawn(arrive(inner.get(), &ad));
    processEvents();
    inner.reset();
    ASSERT_TRUE(waitUntil([&] { return ad.state != Arrival::State::Waiting; }));
    EXPECT_EQ(ad.state, Arrival::State::Dropped);
}

TEST_F(OverlayWaits, APopupOfAnInnerNavigatorHoldsTheOuterOnesTurns)
{
    auto *shell = new Page;
    auto *innerNav = new Navigator(shell);
    nav.pushRoute(shell, RouteOptions{});
    innerNav->resize(420, 720);
    innerNav->pushRoute(new Card(QStringLiteral("inner home")), RouteOptions{});
    RouteOptions sheet;
    sheet.kind = RouteKind::BottomSheet;
    Route *inner = innerNav->pushRoute(new Card(QStringLiteral("sheet")), sheet);
    EXPECT_EQ(nav.openOverlayKinds(), QList<OverlayKind>{OverlayKind::Dialog});
    Arrival tour{OverlayKind::Tour, QStringLiteral("tour")};
    spawn(arrive(&nav, &tour));
    for (int i = 0; i < 5; ++i)
        processEvents();
    EXPECT_EQ(tour.state, Arrival::State::Waiting);
    innerNav->removeRoute(inner);
    ASSERT_TRUE(waitUntil([&] { return tour.state != Arrival::State::Waiting; }));
    EXPECT_EQ(tour.state, Arrival::State::Shown);
}

// The navigator's child drawn uppermost at the middle of the snack-bar strip's place (by
// stacking order: the strip lets clicks through, so childAt() would look past it).
QWidget *atSnackBar(Navigator &nav)
{
    const QPoint at(nav.width() / 2, nav.height() - 30);
    const QObjectList children = nav.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto *w = qobject_cast<QWidget *>(*it);
        if (w && w->isVisible() && w->geometry().contains(at))
            return w;
    }
    return nullptr;
}

bool within(QWidget *w, QWidget *ancestor)
{
    return w && (w == ancestor || ancestor->isAncestorOf(w));
}

TEST_F(OverlayWaits, ANoticeLiesOnItsPageUnderASheetAndAMessageAboveIt)
{
    Page *home = nav.currentRoute()->page();
    showNotice(home, QStringLiteral("notice"), 5s);
    processEvents();
    EXPECT_TRUE(within(atSnackBar(nav), nav.snackBars())) << "on its page, the notice shows";

    RouteOptions sheet;
    sheet.kind = RouteKind::BottomSheet;
    auto *card = new Card(QStringLiteral("sheet"));
    Route *route = nav.pushRoute(card, sheet);
    processEvents();
    EXPECT_EQ(atSnackBar(nav), route->container())
        << "the sheet the user works in covers the notice";
    EXPECT_EQ(nav.snackBars()->currentText(), QStringLiteral("notice"));

    // A message about what the user just did in the sheet lies above it.
    showSnackBar(card, QStringLiteral("copied"), 5s);
    processEvents();
    EXPECT_TRUE(within(atSnackBar(nav), nav.snackBars()));
    nav.removeRoute(route);
    nav.snackBars()->hideMessage();

    // A page over the notice's page hides it; back on its page it shows again.
    showNotice(home, QStringLiteral("notice"), 5s);
    Route *page = nav.pushRoute(new Card(QStringLiteral("store")), RouteOptions{});
    processEvents();
    EXPECT_FALSE(nav.snackBars()->isVisible());
    nav.removeRoute(page);
    processEvents();
    EXPECT_TRUE(nav.snackBars()->isVisible());
    EXPECT_TRUE(within(atSnackBar(nav), nav.snackBars()));
}

} // namespace
