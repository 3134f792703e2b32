/*
 * Exercises how a ModelScope builds and shares models, and how a Page follows them from setUp to
 * deletion. Root hangs a scope and a navigator on one host widget, so that pages pushed on the
 * navigator find the scope's models. Recorder logs its life-cycle callbacks, and the tests compare
 * that log, or a count such as refreshCount, around an event. First frames, merged refreshes and
 * deletions come from the event loop, so where a test calls processEvents or waitUntil is part of
 * what it checks.
 */
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/model/model.h"
#include "toolkit/ui/modelscope.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"
#include "toolkit/ui/routeobserver.h"

using namespace corvalen::toolkit;
using corvalen::testing::processEvents;
using corvalen::testing::waitUntil;

namespace {

int g_counterBuilt = 0;

// bump raises value before it notifies, so a listener that reads value during the call already
// sees the new number.
class Counter final : public Model {
public:
    using Model::Model;
    int value = 0;
    void bump()
    {
        ++value;
        notifyListeners();
    }
};

class Other final : public Model {
public:
    using Model::Model;
};

// watchCounter and observer are inputs that must be set before the push, because setUp and
// dependenciesChanged read them while pushRoute runs. seen and timer are filled in by those
// callbacks for the test to inspect.
class Recorder final : public Page {
public:
    QStringList events;
    bool watchCounter = true;
    // Borrowed from the scope, which owns the model; it stays valid after this page is gone.
    Counter *seen = nullptr;
    QTimer *timer = nullptr;
    RouteObserver *observer = nullptr;
    bool refusePop = false;

    bool allowPop() override { return !refusePop; }

protected:
    void setUp() override
    {
        events << QStringLiteral("setUp");
        timer = ownTimer();
        // Nothing is connected to the timer; a test only looks at whether it is still running once
        // the page is removed.
        timer->start(1000);
        if (observer)
            subscribeRoute(*observer);
    }
    void dependenciesChanged() override
    {
        events << QStringLiteral("dependencies");
        // Both calls leave the Counter in seen, so a test can bump it either way; only watch makes
        // the page refresh on it.
        seen = watchCounter ? watch<Counter>() : read<Counter>();
    }
    void refresh() override { events << QStringLiteral("refresh"); }
    void afterFirstFrame() override { events << QStringLiteral("firstFrame"); }
    void removed() override { events << QStringLiteral("removed"); }
    void didPush() override { events << QStringLiteral("didPush"); }
    void didPushNext() override { events << QStringLiteral("didPushNext"); }
    void didPopNext() override { events << QStringLiteral("didPopNext"); }
};

struct Root {
    // Comes first because members are initialized in order and the next two take its address as
    // their parent.
    QWidget host;
    ModelScope *scope = new ModelScope(&host);
    Navigator *nav = new Navigator(&host);
    QStringList created;

    Root()
    {
        host.resize(420, 720);
        nav->resize(420, 720);
        // The factories run at the first lookup of their type, not here, so created holds the
        // order of building rather than of registration.
        scope->provide<Counter>([this](QObject *owner) {
            created << QStringLiteral("Counter");
            ++g_counterBuilt;
            return new Counter(owner);
        });
        scope->provide<Other>([this](QObject *owner) {
            created << QStringLiteral("Other");
            return new Other(owner);
        });
    }
};

TEST(ModelScope, CreatesEachModelAtItsFirstLookupAndKeepsIt)
{
    Root root;
    EXPECT_EQ(root.scope->createdCount(), 0);
    auto *child = new QWidget(&root.host);
    auto *grandChild = new QWidget(child);
    // The lookup starts two levels below the host and still reaches its scope.
    Other *other = readModel<Other>(grandChild);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(root.created, QStringList{QStringLiteral("Other")});
    EXPECT_FALSE(root.scope->isCreated<Counter>());
    EXPECT_EQ(readModel<Other>(child), other);
    EXPECT_EQ(root.created.size(), 1);
    // order() follows registration: Counter is in front although only Other has been built.
    EXPECT_EQ(root.scope->order().front(), std::type_index(typeid(Counter)));
}

TEST(ModelScope, WidgetsOutsideAnyScopeFindNothing)
{
    QWidget lonely;
    EXPECT_EQ(readModel<Counter>(&lonely), nullptr);
    EXPECT_EQ(readModel<Counter>(nullptr), nullptr);
}

TEST(ModelScope, DeletesTheModelsItOwnsAndLeavesOthersToTheirOwner)
{
    auto elsewhere = std::make_shared<Other>();
    QPointer<Counter> owned;
    {
        QWidget host;
        auto *scope = new ModelScope(&host);
        scope->provide<Counter>([](QObject *owner) { return new Counter(owner); });
        // This factory ignores the owner it is handed, so the model keeps no parent and stays with
        // the shared_ptr.
        scope->provide<Other>([&elsewhere](QObject *) { return elsewhere.get(); });
        owned = scope->lookup<Counter>();
        EXPECT_EQ(scope->lookup<Other>(), elsewhere.get());
        ASSERT_TRUE(owned);
    }
    EXPECT_FALSE(owned) << "the scope's own model outlived it";
    // Still whole: the scope did not delete what it was only lent (a second delete would
    // also fail here under the sanitizers).
    EXPECT_EQ(elsewhere->parent(), nullptr);
    elsewhere->notifyListeners();
}

TEST(ModelScope, ProvidingATypeTwiceIsRefused)
{
    Root root;
    // Root has already registered Counter; the throw comes from provide itself, without any
    // lookup.
    EXPECT_THROW(root.scope->provide<Counter>([](QObject *o) { return new Counter(o); }),
                 std::logic_error);
}

TEST(Page, RunsItsLifeCycleInOrder)
{
    Root root;
    auto *page = new Recorder;
    root.nav->pushRoute(page);
    EXPECT_TRUE(page->mounted());
    // These three run inside pushRoute, before the event loop turns; firstFrame is still to come.
    EXPECT_EQ(page->events, (QStringList{QStringLiteral("setUp"), QStringLiteral("dependencies"),
                                         QStringLiteral("refresh")}));
    ASSERT_TRUE(waitUntil([&] { return page->firstFrameDone(); }));
    EXPECT_EQ(page->events.last(), QStringLiteral("firstFrame"));
}

TEST(Page, WatchRefreshesOncePerTurnHoweverOftenTheModelNotifies)
{
    Root root;
    auto *page = new Recorder;
    root.nav->pushRoute(page);
    // Lets the work left over from the push finish, so that it is counted in before and not as an
    // effect of the bumps.
    processEvents();
    ASSERT_NE(page->seen, nullptr);
    const int before = page->refreshCount();
    page->events.clear();
    // Five bumps raise value by 5 but refreshCount by 1: the page gathers the notifications and
    // answers them with one dependencies and refresh pair.
    for (int i = 0; i < 5; ++i)
        page->seen->bump();
    EXPECT_EQ(page->refreshCount(), before) << "refresh waits for the next turn";
    processEvents();
    EXPECT_EQ(page->refreshCount(), before + 1);
    EXPECT_EQ(page->events,
              (QStringList{QStringLiteral("dependencies"), QStringLiteral("refresh")}));
}

TEST(Page, ReadDoesNotSubscribe)
{
    Root root;
    auto *page = new Recorder;
    page->watchCounter = false;
    root.nav->pushRoute(page);
    processEvents();
    const int before = page->refreshCount();
    page->seen->bump();
    processEvents();
    EXPECT_EQ(page->refreshCount(), before);
    EXPECT_FALSE(page->isWatching(page->seen));
}

TEST(Page, RemovalReleasesTimersSubscriptionsAndRouteObserverEntries)
{
    Root root;
    RouteObserver observer;
    root.nav->addObserver(&observer);
    // A page below gives pop something to return to. It has no observer, so the subscription count
    // can fall to 0 when the upper page goes.
    root.nav->pushRoute(new Recorder);
    auto *page = new Recorder;
    page->observer = &observer;
    root.nav->pushRoute(page);
    processEvents();
    EXPECT_TRUE(observer.isSubscribed(page));
    EXPECT_TRUE(page->events.contains(QStringLiteral("didPush")));
    QPointer<QTimer> timer = page->timer;
    ASSERT_TRUE(timer->isActive());
    Counter *counter = page->seen;

    ASSERT_TRUE(root.nav->pop());
    EXPECT_FALSE(page->mounted());
    EXPECT_TRUE(page->events.contains(QStringLiteral("removed")));
    EXPECT_FALSE(observer.isSubscribed(page));
    EXPECT_EQ(observer.subscriptionCount(), 0);
    EXPECT_TRUE(!timer || !timer->isActive());
    // The page can still be read above because pop defers its deletion; from here on the loop may
    // delete it, so a guarded pointer takes over.
    QPointer<Recorder> gone(page);
    const int refreshes = page->refreshCount();
    counter->bump();
    processEvents();
    EXPECT_TRUE(!gone || gone->refreshCount() == refreshes);
    // processEvents alone need not carry out deferred deletes, so they are sent explicitly before
    // checking that the page is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST(Page, PagesInADialogFindTheSameModels)
{
    Root root;
    auto *page = new Recorder;
    root.nav->pushRoute(page);
    auto *dialog = new Recorder;
    RouteOptions o;
    o.kind = RouteKind::Dialog;
    root.nav->pushRoute(dialog, o);
    // The dialog is a route of the same navigator and so reaches the same scope; the factory ran
    // once for both pages.
    EXPECT_EQ(dialog->seen, page->seen);
    EXPECT_EQ(root.created.count(QStringLiteral("Counter")), 1);
}

} // namespace
