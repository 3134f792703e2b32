/*
 * Checks a Navigator from the outside: its route stack, the values that pushes complete with, the
 * barrier and Escape key, snack bars, and overlay entries that lie above the routes. Fixture
 * starts its tests with one route named home, so depth 1 is the floor and the first route a test
 * pushes makes it 2. Journal turns the navigator's notifications into short strings to compare. A
 * result outlives its route, so a test takes hold of the task or completer before closing the
 * route and reads the value afterwards.
 */
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/navigatorobserver.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/routeobserver.h"

using namespace corvalen::toolkit;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

// refuse is the page's answer to allowPop. It can be changed while the page is open, as it is read
// at each question.
class Plain final : public Page {
public:
    explicit Plain(QString tag = {})
        : tag(std::move(tag))
    {
        // Gives a page without content some height, so that it covers an area when laid out.
        setMinimumHeight(100);
    }
    QString tag;
    bool refuse = false;
    bool allowPop() override { return !refuse; }
};

// Writes one line for each notification: the verb, the route concerned, a slash and the other
// route. Pushing a over home gives "push a/home"; with no other route the part after the slash is
// empty.
class Journal final : public NavigatorObserver {
public:
    QStringList lines;
    void didPush(Route *r, Route *p) override
    {
        lines << QStringLiteral("push ") + r->name() + QLatin1Char('/') +
                     (p ? p->name() : QString());
    }
    void didPop(Route *r, Route *p) override
    {
        lines << QStringLiteral("pop ") + r->name() + QLatin1Char('/') +
                     (p ? p->name() : QString());
    }
    void didRemove(Route *r, Route *p) override
    {
        lines << QStringLiteral("remove ") + r->name() + QLatin1Char('/') +
                     (p ? p->name() : QString());
    }
    void didReplace(Route *n, Route *o) override
    {
        // The new route comes first: putting b in the place of a gives "replace b/a".
        lines << QStringLiteral("replace ") + n->name() + QLatin1Char('/') + o->name();
    }
};

RouteOptions named(const QString &name, RouteKind kind = RouteKind::Page)
{
    RouteOptions o;
    o.name = name;
    o.kind = kind;
    return o;
}

struct Fixture : ::testing::Test {
    Navigator nav;
    Journal journal;
    Fixture()
    {
        nav.resize(420, 720);
        nav.addObserver(&journal);
        nav.pushRoute(new Plain, named(QStringLiteral("home")));
        // Drops the line for home, so that a test compares only what it did itself.
        journal.lines.clear();
    }
};

// The task starts running at the call, so the page is pushed before this returns. nav is not used
// after the wait begins, which lets a test destroy the navigator while the task is pending.
QCoro::Task<QVariant> pushAndWait(Navigator &nav, Page *page, RouteOptions o)
{
    co_return co_await nav.push(page, std::move(o));
}

using NavigatorTest = Fixture;

TEST_F(NavigatorTest, PushCompletesWithTheValueItIsPoppedWith)
{
    auto task = nav.push(new Plain, named(QStringLiteral("a")));
    EXPECT_EQ(nav.depth(), 2);
    // The zero timer puts the pop into the event loop that runTask runs, so the route closes while
    // the task is being waited for.
    QTimer::singleShot(0, &nav, [this]() { nav.pop(QStringLiteral("done")); });
    auto value = runTask(std::move(task));
    // There are two layers: the outer one tells whether the task gave a result at all, the inner
    // QVariant is the value passed to pop.
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, QVariant(QStringLiteral("done")));
    EXPECT_EQ(nav.depth(), 1);
    EXPECT_EQ(journal.lines,
              (QStringList{QStringLiteral("push a/home"), QStringLiteral("pop a/home")}));
}

TEST_F(NavigatorTest, TheLastRouteIsNeverPopped)
{
    EXPECT_FALSE(nav.canPop());
    // With home alone, both ways of popping report false and leave it in place.
    EXPECT_FALSE(nav.pop());
    EXPECT_FALSE(nav.maybePop());
    EXPECT_EQ(nav.depth(), 1);
}

TEST_F(NavigatorTest, MaybePopAsksThePage)
{
    auto *page = new Plain;
    page->refuse = true;
    nav.pushRoute(page, named(QStringLiteral("guarded")));
    // maybePop gets false from allowPop, so the stack stays at 2.
    EXPECT_FALSE(nav.maybePop());
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_TRUE(nav.pop()) << "pop itself does not ask";
}

TEST_F(NavigatorTest, PopUntilClosesEverythingAboveTheNamedRoute)
{
    nav.pushRoute(new Plain, named(QStringLiteral("a")));
    nav.pushRoute(new Plain, named(QStringLiteral("b")));
    nav.pushRoute(new Plain, named(QStringLiteral("c")));
    // The stack is home, a, b, c: c and b are closed, which makes 2, and a itself stays. With an
    // unknown name the next call closes a and is left with home, which makes 1.
    EXPECT_EQ(nav.popUntil(QStringLiteral("a")), 2);
    EXPECT_EQ(nav.currentRoute()->name(), QStringLiteral("a"));
    EXPECT_EQ(nav.popUntil(QStringLiteral("missing")), 1) << "stops at the first route";
    EXPECT_EQ(nav.depth(), 1);
}

TEST_F(NavigatorTest, ReplacementCompletesTheOldRouteAndTakesItsPlace)
{
    Route *old = nav.pushRoute(new Plain, named(QStringLiteral("a")));
    // A copy of the completer shares its state with the route's own. It is taken first so that the
    // outcome can be read without touching the old route after the replacement.
    Completer<QVariant> oldResult = old->result();
    nav.replaceTop(new Plain, named(QStringLiteral("b")), QStringLiteral("replaced"));
    ASSERT_TRUE(oldResult.isCompleted());
    EXPECT_EQ(*oldResult.peek(), QVariant(QStringLiteral("replaced")));
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.currentRoute()->name(), QStringLiteral("b"));
    EXPECT_TRUE(journal.lines.contains(QStringLiteral("replace b/a")));
}

TEST_F(NavigatorTest, ARouteCanBeRemovedFromUnderAnother)
{
    Route *lower = nav.pushRoute(new Plain, named(QStringLiteral("loading"), RouteKind::Dialog));
    Completer<QVariant> lowerResult = lower->result();
    nav.pushRoute(new Plain, named(QStringLiteral("alert"), RouteKind::Dialog));
    EXPECT_TRUE(nav.removeRoute(lower));
    EXPECT_TRUE(lowerResult.isCompleted());
    // An invalid QVariant is how a route closed without an answer completes.
    EXPECT_FALSE(lowerResult.peek()->isValid());
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.currentRoute()->name(), QStringLiteral("alert"));
    // The second name is the route below the removed one, home, and not the alert above it.
    EXPECT_EQ(journal.lines.last(), QStringLiteral("remove loading/home"));
    // A route that has already left the stack gives false and is not removed a second time.
    EXPECT_FALSE(nav.removeRoute(lower));
}

TEST_F(NavigatorTest, APageHidesThePagesBelowButADialogDoesNot)
{
    // isVisible is false for children of a hidden window, so the navigator must be shown for these
    // checks to mean anything.
    nav.show();
    auto *home = nav.currentRoute()->page();
    nav.pushRoute(new Plain, named(QStringLiteral("dialog"), RouteKind::Dialog));
    EXPECT_TRUE(home->isVisible());
    nav.pushRoute(new Plain, named(QStringLiteral("page")));
    EXPECT_FALSE(home->isVisible());
    nav.pop();
    // The dialog is on top again, and home shows beneath it as before.
    EXPECT_TRUE(home->isVisible());
}

TEST_F(NavigatorTest, DialogsAreCentredInsideTheWindowWithinTheirInsets)
{
    RouteOptions o = named(QStringLiteral("dialog"), RouteKind::Dialog);
    o.maxWidth = 300;
    auto *page = new Plain;
    nav.pushRoute(page, o);
    // Relative to the parent container, which fills the navigator as checked below, so the numbers
    // can be compared with the 420 pixel width: (420 - 300) / 2 leaves 60 on the left.
    const QRect g = page->geometry();
    EXPECT_EQ(g.width(), 300);
    EXPECT_EQ(g.left(), (420 - 300) / 2);
    EXPECT_GE(g.top(), kDialogVerticalInset);
    EXPECT_EQ(page->parentWidget()->geometry(), nav.rect());
}

TEST_F(NavigatorTest, TheBarrierClosesADismissibleDialogWithNoValue)
{
    nav.show();
    auto task = nav.push(new Plain, named(QStringLiteral("dialog"), RouteKind::Dialog));
    // The container fills the navigator and serves as the barrier around the dialog.
    QWidget *barrier = nav.currentRoute()->container();
    // A point in the corner lies clear of the centred dialog, so the click lands on the barrier
    // and not on the page.
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    auto value = runTask(std::move(task));
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->isValid());
    EXPECT_EQ(nav.depth(), 1);
}

TEST_F(NavigatorTest, AFixedBarrierAndTheEscapeKeyRespectThePage)
{
    nav.show();
    RouteOptions o = named(QStringLiteral("busy"), RouteKind::Dialog);
    o.barrierDismissible = false;
    auto *page = new Plain;
    page->refuse = true;
    nav.pushRoute(page, o);
    // With a fixed barrier and a refusing page, neither this click nor the first Escape changes
    // the depth of 2.
    QTest::mouseClick(nav.currentRoute()->container(), Qt::LeftButton, {}, QPoint(5, 5));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&nav, &esc);
    EXPECT_EQ(nav.depth(), 2);
    // Only the page's answer changes, and the same key now closes the dialog.
    page->refuse = false;
    QCoreApplication::sendEvent(&nav, &esc);
    EXPECT_EQ(nav.depth(), 1);
}

TEST(Navigator, RoutesStillOpenWhenTheNavigatorGoesCompleteWithNoValue)
{
    // Held by pointer rather than taken from Fixture, so that it can be destroyed in the middle of
    // the test.
    auto nav = std::make_unique<Navigator>();
    nav->pushRoute(new Plain);
    auto task = pushAndWait(*nav, new Plain, {});
    // The second route is still open here; destroying the navigator completes it, and the task can
    // finish afterwards.
    nav.reset();
    auto value = runTask(std::move(task));
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->isValid());
}

TEST(RouteObserverTest, TellsSubscribersOfPushPopAndPopNext)
{
    struct Aware final : RouteAware {
        QStringList calls;
        void didPush() override { calls << QStringLiteral("push"); }
        void didPop() override { calls << QStringLiteral("pop"); }
        void didPushNext() override { calls << QStringLiteral("pushNext"); }
        void didPopNext() override { calls << QStringLiteral("popNext"); }
    };
    Navigator nav;
    RouteObserver observer;
    nav.addObserver(&observer);
    Aware lower, upper;
    Route *first = nav.pushRoute(new Plain);
    // The route is already on the stack, so the "push" that lower records comes from subscribing
    // and not from the push itself.
    observer.subscribe(&lower, first);
    Route *second = nav.pushRoute(new Plain);
    observer.subscribe(&upper, second);
    // Upper hears "pop" and lower "popNext". The popped route's subscription goes with it, which
    // leaves the count at 1 without a call to unsubscribe.
    nav.pop();
    EXPECT_EQ(lower.calls, (QStringList{QStringLiteral("push"), QStringLiteral("pushNext"),
                                        QStringLiteral("popNext")}));
    EXPECT_EQ(upper.calls, (QStringList{QStringLiteral("push"), QStringLiteral("pop")}));
    EXPECT_EQ(observer.subscriptionCount(), 1);
    observer.unsubscribe(&lower);
    EXPECT_EQ(observer.subscriptionCount(), 0);
}

TEST(SnackBars, ShowOneMessageAtATimeAndHideAfterTheirDuration)
{
    Navigator nav;
    nav.resize(420, 720);
    nav.show();
    nav.pushRoute(new Plain);
    showSnackBar(nav.currentRoute()->page(), QStringLiteral("first"),
                 std::chrono::milliseconds(50));
    showSnackBar(nav.currentRoute()->page(), QStringLiteral("second"),
                 std::chrono::milliseconds(50));
    // The second message takes over at once, without waiting for the first one's 50 ms to pass.
    EXPECT_EQ(nav.snackBars()->currentText(), QStringLiteral("second"));
    EXPECT_LE(nav.snackBars()->geometry().bottom(), 720);
    ASSERT_TRUE(waitUntil([&] { return nav.snackBars()->currentText().isEmpty(); }));
}

} // namespace

namespace navigator_overlay_test {

// The base constructor has already pushed home, so these tests start at depth 2 with the dialog on
// top. The journal is cleared again to drop the dialog's push.
struct OverlayFixture : Fixture {
    Route *dialog = nullptr;
    OverlayFixture()
    {
        nav.show();
        dialog = nav.pushRoute(new Plain, named(QStringLiteral("dialog"), RouteKind::Dialog));
        journal.lines.clear();
    }
};

// The widget is returned without a parent; insertOverlay makes it a child of the navigator.
QWidget *focusableOverlay()
{
    auto *w = new QWidget;
    w->setFocusPolicy(Qt::StrongFocus);
    return w;
}

} // namespace navigator_overlay_test

using NavigatorOverlay = navigator_overlay_test::OverlayFixture;

TEST_F(NavigatorOverlay, AnEntryLiesAboveEveryRouteWithoutBecomingOne)
{
    QWidget *widget = navigator_overlay_test::focusableOverlay();
    OverlayEntry *entry = nav.insertOverlay(widget, OverlayKind::Ad);
    EXPECT_EQ(widget->parentWidget(), &nav);
    EXPECT_EQ(widget->geometry(), nav.rect());
    // The entry leaves depth, current route and journal untouched: it is listed in overlays()
    // only.
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.currentRoute(), dialog);
    EXPECT_TRUE(journal.lines.isEmpty());
    EXPECT_EQ(nav.overlays(), QList<OverlayEntry *>{entry});

    // A page pushed afterwards still lies below it.
    nav.pushRoute(new Plain, named(QStringLiteral("later")));
    // childAt answers with the topmost visible child at that point, so getting the widget shows
    // that the later page went in beneath it.
    EXPECT_EQ(nav.childAt(nav.rect().center()), widget);
    nav.resize(300, 500);
    EXPECT_EQ(widget->geometry(), nav.rect());
}

TEST_F(NavigatorOverlay, EscapeInAnEntryLeavesTheDialogBelowOpen)
{
    QWidget *widget = navigator_overlay_test::focusableOverlay();
    auto *child = new QWidget(widget);
    nav.insertOverlay(widget, OverlayKind::Ad);
    // A key event that a widget ignores travels on to its parents, so an Escape from this child
    // would reach the navigator and close the dialog if the entry did not stop it.
    QTest::keyClick(child, Qt::Key_Escape);
    QTest::keyClick(widget, Qt::Key_Back);
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_EQ(nav.currentRoute(), dialog);
    // Without the entry the same key closes the dialog.
    nav.overlays().first()->remove();
    QTest::keyClick(&nav, Qt::Key_Escape);
    EXPECT_EQ(nav.depth(), 1);
}

TEST_F(NavigatorOverlay, RemovalTellsOnceAndDeletesTheWidgetLater)
{
    QPointer<QWidget> widget = new QWidget;
    OverlayEntry *entry = nav.insertOverlay(widget, OverlayKind::Ad);
    // Guarded pointers follow both the entry and its widget, as each is deleted only later.
    QPointer<OverlayEntry> guard(entry);
    int removed = 0;
    QObject::connect(entry, &OverlayEntry::removed, &nav, [&removed]() { ++removed; });
    EXPECT_TRUE(entry->isInserted());
    // The entry leaves the list, hides its widget and emits removed within this call. Both objects
    // are still alive, so entry can be passed to removeOverlay below, which returns false and
    // emits nothing more.
    entry->remove();
    EXPECT_FALSE(entry->isInserted());
    EXPECT_FALSE(widget->isVisible());
    EXPECT_FALSE(nav.removeOverlay(entry));
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(nav.overlays().isEmpty());
    EXPECT_EQ(nav.depth(), 2);
    EXPECT_TRUE(journal.lines.isEmpty());
    // The deletions need the event loop, which runs during this wait.
    ASSERT_TRUE(waitUntil([&]() { return widget.isNull() && guard.isNull(); }));
}

TEST(NavigatorOverlayLifetime, EntriesAreToldWhenTheNavigatorGoes)
{
    auto nav = std::make_unique<Navigator>();
    nav->pushRoute(new Plain, named(QStringLiteral("home")));
    OverlayEntry *entry = nav->insertOverlay(new QWidget, OverlayKind::Ad);
    int removed = 0;
    QObject::connect(entry, &OverlayEntry::removed, entry, [&removed]() { ++removed; });
    nav.reset();
    // No event loop runs between the reset and this check, so the signal has to be emitted during
    // the destruction itself.
    EXPECT_EQ(removed, 1);
}
