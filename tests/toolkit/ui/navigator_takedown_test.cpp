// A navigator tree going away: whatever a page's task waits for ends it while every
// navigator, route and page of the tree is still whole, before the tree's deletion returns.
#include <memory>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/async/completer.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

using namespace corvalen::toolkit;
using corvalen::testing::processEvents;
using corvalen::testing::waitUntil;

namespace navigator_takedown_test {

class Plain final : public Page {
public:
    Plain() { setMinimumHeight(100); }
};

RouteOptions kindOf(RouteKind kind)
{
    RouteOptions o;
    o.kind = kind;
    return o;
}

// A root navigator in a host widget; its page holds a navigator of its own (as a shell
// route's frame does) with one page. A dialog lies over the root, so that an overlay of
// the root waits for its turn.
struct Tree {
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    QPointer<Navigator> root;
    QPointer<Navigator> inner;
    QPointer<Page> frame;
    QPointer<Page> page;
    QPointer<Page> rootDialog;
    bool hostGone = false;

    Tree()
    {
        host->resize(420, 720);
        root = new Navigator(host.get());
        root->resize(420, 720);
        frame = new Plain;
        inner = new Navigator(frame);
        inner->resize(420, 720);
        root->pushRoute(frame);
        page = new Plain;
        inner->pushRoute(page);
        rootDialog = new Plain;
        root->pushRoute(rootDialog, kindOf(RouteKind::Dialog));
        host->show();
        processEvents();
    }

    // Every part is still what it was built as (not a QWidget or QObject half destroyed).
    bool whole() const
    {
        return qobject_cast<Navigator *>(static_cast<QObject *>(root.data())) &&
               qobject_cast<Navigator *>(static_cast<QObject *>(inner.data())) &&
               qobject_cast<Page *>(static_cast<QObject *>(frame.data())) &&
               qobject_cast<Page *>(static_cast<QObject *>(page.data()));
    }

    void destroy()
    {
        host.reset();
        hostGone = true;
    }
};

// What the task found when it woke.
struct Wake {
    bool woke = false;
    bool treeWhole = false;
    bool pageMounted = true;
    bool beforeTheTreeWent = false;
};

void note(const Tree &tree, Wake &wake)
{
    wake.woke = true;
    wake.treeWhole = tree.whole();
    wake.pageMounted = tree.page && tree.page->mounted();
    wake.beforeTheTreeWent = !tree.hostGone;
}

void completeOnRemoval(Page *page, Completer<void> gone)
{
    QObject::connect(page, &Page::removedFromTree, page, [gone]() mutable { gone.complete(); });
}

// Waits until the page it belongs to leaves the tree (as a page tour waits for the tours).
QCoro::Task<void> awaitRemovalOfItsPage(Tree *tree, Wake *wake)
{
    Completer<void> gone;
    completeOnRemoval(tree->page, gone);
    co_await gone;
    note(*tree, *wake);
}

QCoro::Task<void> awaitDialog(Navigator *navigator, Tree *tree, Wake *wake)
{
    QCoro::Task<QVariant> closed = navigator->push(new Plain, kindOf(RouteKind::Dialog));
    const QVariant value = co_await std::move(closed);
    note(*tree, *wake);
    EXPECT_FALSE(value.isValid());
}

QCoro::Task<void> awaitDialogOfInner(Tree *tree, Wake *wake)
{
    co_await awaitDialog(tree->inner, tree, wake);
}

QCoro::Task<void> awaitDialogOfRoot(Tree *tree, Wake *wake)
{
    co_await awaitDialog(tree->root, tree, wake);
}

// The dialog over the root keeps a tour waiting.
QCoro::Task<void> awaitOverlayTurn(Tree *tree, Wake *wake)
{
    QCoro::Task<bool> turn = tree->root->waitForOverlayTurn(OverlayKind::Tour);
    const bool granted = co_await std::move(turn);
    note(*tree, *wake);
    EXPECT_FALSE(granted);
}

QCoro::Task<void> awaitOverlayEntry(Tree *tree, Wake *wake)
{
    OverlayEntry *entry = tree->root->insertOverlay(new QWidget, OverlayKind::Ad);
    Completer<void> gone;
    QObject::connect(entry, &OverlayEntry::removed, entry, [gone]() mutable { gone.complete(); });
    co_await gone;
    note(*tree, *wake);
}

struct WaitRow {
    const char *name;
    QCoro::Task<void> (*start)(Tree *, Wake *);
};

void PrintTo(const WaitRow &row, std::ostream *os)
{
    *os << row.name;
}

const WaitRow kWaits[] = {
    {"RemovalOfItsPage", &awaitRemovalOfItsPage}, {"DialogOfItsNavigator", &awaitDialogOfInner},
    {"DialogOfTheRoot", &awaitDialogOfRoot},      {"OverlayTurn", &awaitOverlayTurn},
    {"OverlayEntry", &awaitOverlayEntry},
};

class TakeDown : public ::testing::TestWithParam<WaitRow> {};

TEST_P(TakeDown, ThePagesTaskEndsWhileTheTreeIsWhole)
{
    Tree tree;
    Wake wake;
    QCoro::Task<void> task = GetParam().start(&tree, &wake);
    processEvents();
    ASSERT_FALSE(wake.woke);
    ASSERT_FALSE(task.isReady());

    tree.destroy();

    EXPECT_TRUE(wake.woke);
    EXPECT_TRUE(wake.beforeTheTreeWent);
    EXPECT_TRUE(wake.treeWhole);
    EXPECT_FALSE(wake.pageMounted);
    EXPECT_TRUE(task.isReady());
}

INSTANTIATE_TEST_SUITE_P(Waits, TakeDown, ::testing::ValuesIn(kWaits),
                         [](const auto &info) { return std::string(info.param.name); });

// What a woken task asks of the tree next.
struct Asked {
    QPointer<Page> rootDialog;
    QPointer<Page> innerPage;
    bool askedWhileWhole = false;
    bool pageShown = true;
    bool routeHasNavigator = true;
    bool entryInserted = true;
    bool answeredAfterTheTreeWent = false;
    QVariant dialogValue = true;
    bool granted = true;
    bool done = false;
};

QCoro::Task<void> askAgainOnWaking(Tree *tree, Asked *asked)
{
    Completer<void> gone;
    completeOnRemoval(tree->page, gone);
    co_await gone;
    // Woken by the take-down: everything is still there to be asked.
    asked->askedWhileWhole = tree->whole();
    auto *dialog = new Plain;
    asked->rootDialog = dialog;
    QCoro::Task<QVariant> closed = tree->root->push(dialog, kindOf(RouteKind::Dialog));
    auto *next = new Plain;
    asked->innerPage = next;
    Route *route = tree->inner->pushRoute(next);
    asked->pageShown = next->mounted() || route->isActive() || next->isVisible();
    asked->routeHasNavigator = route->navigator() != nullptr;
    QCoro::Task<bool> turn = tree->root->waitForOverlayTurn(OverlayKind::Tour);
    asked->entryInserted = tree->root->insertOverlay(new QWidget, OverlayKind::Ad)->isInserted();
    asked->dialogValue = co_await std::move(closed);
    asked->answeredAfterTheTreeWent = tree->hostGone;
    asked->granted = co_await std::move(turn);
    asked->done = true;
}

TEST(TakeDownRefusals, WhatATaskAsksOfATreeBeingTakenDownIsRefusedOnceTheTreeIsGone)
{
    Tree tree;
    Asked asked;
    QCoro::Task<void> task = askAgainOnWaking(&tree, &asked);
    processEvents();

    tree.destroy();

    EXPECT_TRUE(asked.askedWhileWhole);
    EXPECT_FALSE(asked.pageShown);
    EXPECT_FALSE(asked.routeHasNavigator);
    EXPECT_FALSE(asked.entryInserted);
    EXPECT_FALSE(asked.done);
    ASSERT_TRUE(waitUntil([&]() { return asked.done; }));
    EXPECT_TRUE(asked.answeredAfterTheTreeWent);
    EXPECT_FALSE(asked.dialogValue.isValid());
    EXPECT_FALSE(asked.granted);
    EXPECT_TRUE(task.isReady());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(asked.rootDialog.isNull());
    EXPECT_TRUE(asked.innerPage.isNull());
}

// A task that asks again whenever its dialog closes with no value, for as long as its page
// is there (as a page that insists on an answer does).
QCoro::Task<void> askUntilAnswered(QPointer<Page> page, QPointer<Navigator> navigator, int *asks,
                                   bool *ended)
{
    while (page && navigator) {
        ++*asks;
        QCoro::Task<QVariant> answer = navigator->push(new Plain, kindOf(RouteKind::Dialog));
        const QVariant value = co_await std::move(answer);
        if (value.isValid())
            break;
    }
    *ended = true;
}

TEST(TakeDownRefusals, ATaskThatAsksAgainOnNoValueEndsOnceItsPageIsGone)
{
    Tree tree;
    int asks = 0;
    bool ended = false;
    QCoro::Task<void> task = askUntilAnswered(tree.page, tree.root, &asks, &ended);
    processEvents();
    ASSERT_EQ(asks, 1);

    tree.destroy();

    ASSERT_TRUE(waitUntil([&]() { return ended; }));
    EXPECT_EQ(asks, 2);
    EXPECT_TRUE(task.isReady());
}

// A navigator's page closed in a move: the navigator inside it goes down once the move is
// done, while the closed page is still there (it is deleted later).
TEST(TakeDownOfAClosedRoute, EndsTheTasksOfTheNavigatorInsideIt)
{
    Tree tree;
    auto *other = new Plain;
    Wake wake;
    QCoro::Task<void> task = awaitRemovalOfItsPage(&tree, &wake);
    processEvents();
    tree.root->resetStack(0, {{other, RouteOptions()}});

    EXPECT_TRUE(wake.woke);
    EXPECT_TRUE(wake.treeWhole);
    EXPECT_FALSE(wake.pageMounted);
    EXPECT_TRUE(task.isReady());
    EXPECT_TRUE(tree.inner->isClosing());
    EXPECT_FALSE(tree.root->isClosing());
    EXPECT_EQ(tree.root->currentRoute()->page(), other);
}

} // namespace navigator_takedown_test
