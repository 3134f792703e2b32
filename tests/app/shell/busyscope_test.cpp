// The always-completing busy scope: every way an operation can end releases the popup and
// the busy flag, and only onDone counts as success.
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/ui/busyscope.h"
#include "app/ui/loadingpopup.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/async/completer.h"
#include "toolkit/async/spawn.h"
#include "toolkit/ui/navigator.h"

using namespace corvalen::app;
using corvalen::testing::AppRootFixture;
using corvalen::testing::processEvents;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace busyscope_test {

// DoneThenWaits is the case where the outcome is known before the operation's own task has ended.
enum class Ending { Done, Error, Neither, Throws, DoneThenWaits };

// When expectThrow is set the scope yields no result, so expectSuccess is not read.
struct EndingCase {
    const char *name;
    Ending ending;
    bool expectSuccess;
    bool expectThrow;
};

// An operation as the models write them: callbacks first, then maybe more work.
QCoro::Task<void> scriptedOperation(Ending ending, std::function<void()> onDone,
                                    std::function<void()> onError,
                                    corvalen::toolkit::Completer<> release,
                                    corvalen::toolkit::Completer<> more, int *finished)
{
    // Holds back every ending until the test has seen the busy state.
    co_await release;
    switch (ending) {
    case Ending::Done:
        onDone();
        break;
    case Ending::Error:
        onError();
        onDone(); // a second callback must not flip the outcome
        break;
    case Ending::Neither:
        break;
    // The exception leaves before the count at the end, so this ending never counts as finished.
    case Ending::Throws:
        throw std::runtime_error("dropped");
    case Ending::DoneThenWaits:
        onDone();
        co_await more;
        break;
    }
    // Written through a pointer into the test, so the test's variable must outlive the operation,
    // which can go on after the scope has ended.
    ++*finished;
}

} // namespace busyscope_test

using namespace busyscope_test;

class BusyScopeEndings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(BusyScopeEndings, ReleasesPopupAndFlagWhicheverWayTheOperationEnds)
{
    const auto &c = GetParam();
    AppRootFixture app;
    auto *nav = app.root->rootNavigator();
    // The popup is recognised by the navigator growing one level above this depth and later
    // returning to it.
    const int depth = nav->depth();
    LoadingPopup popup;
    corvalen::toolkit::spawn(showLoadingPopup(popup, navigatorKey().currentContext()));
    // Without waiting for the popup to appear, the final depth check could pass with nothing ever
    // closed.
    ASSERT_TRUE(waitUntil([&]() { return nav->depth() == depth + 1; }));

    // The test raises the flag itself, so finding it lowered afterwards is the scope's doing.
    bool busy = true;
    QObject owner;
    // The operation takes its completers by value, yet completing these releases it, so copies
    // share one state.
    corvalen::toolkit::Completer<> release;
    corvalen::toolkit::Completer<> more;
    int finished = 0;
    // The lambda refers to the test's locals, but the coroutine gets its own copies of all but the
    // counter, so it does not depend on the lambda once started.
    CallbackOperation op = [&](std::function<void()> onDone, std::function<void()> onError) {
        return scriptedOperation(c.ending, std::move(onDone), std::move(onError), release, more,
                                 &finished);
    };
    QCoro::Task<bool> scope = runAlwaysCompleting(op, &popup, &busy, &owner);
    // Gives the scope a chance to end too early; neither the flag nor the popup may change before
    // the release.
    processEvents();
    EXPECT_TRUE(busy);
    EXPECT_FALSE(popup.done());

    release.complete();
    if (c.expectThrow) {
        // The exception reaches the caller, and the checks below still demand that the flag and
        // popup were released on the way out.
        EXPECT_THROW(runTask(std::move(scope)), std::runtime_error);
    } else {
        const auto success = runTask(std::move(scope));
        // Checks that the task delivered a result at all; whether that result means success is the
        // next check.
        ASSERT_TRUE(success);
        EXPECT_EQ(*success, c.expectSuccess);
    }
    EXPECT_FALSE(busy);
    EXPECT_TRUE(popup.done());
    EXPECT_TRUE(waitUntil([&]() { return nav->depth() == depth; }));
    if (c.ending == Ending::DoneThenWaits) {
        // The scope ended at the callback; the operation's own task goes on to its end.
        EXPECT_EQ(finished, 0);
        // Lets the waiting operation run to its end before the locals it points to go away. The
        // count is read straight after, so it has to resume at once.
        more.complete();
    }
    // Only the throwing case stays at 0. The error case counts too, since its break also reaches
    // the increment.
    EXPECT_EQ(finished, c.expectThrow ? 0 : 1);
}

// The last argument turns each case name into part of the test name, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Endings, BusyScopeEndings,
                         ::testing::Values(EndingCase{"Done", Ending::Done, true, false},
                                           EndingCase{"Error", Ending::Error, false, false},
                                           EndingCase{"Neither", Ending::Neither, false, false},
                                           EndingCase{"Throws", Ending::Throws, false, true},
                                           EndingCase{"DoneThenWaits", Ending::DoneThenWaits, true,
                                                      false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BusyScopeOwner, LeavesTheFlagOfAnOwnerThatIsGone)
{
    auto owner = std::make_unique<QObject>();
    bool busy = true;
    corvalen::toolkit::Completer<> release;
    corvalen::toolkit::Completer<> more;
    int finished = 0;
    CallbackOperation op = [&](std::function<void()> onDone, std::function<void()> onError) {
        return scriptedOperation(Ending::Done, std::move(onDone), std::move(onError), release, more,
                                 &finished);
    };
    // A null popup is accepted: the scope then has only the flag to look after.
    QCoro::Task<bool> scope = runAlwaysCompleting(op, nullptr, &busy, owner.get());
    // The owner has to go while the operation is still held; after the release the scope could
    // already have cleared the flag.
    owner.reset();
    release.complete();
    // The success still reaches the caller; only the flag depends on the owner.
    EXPECT_EQ(runTask(std::move(scope)), std::optional<bool>(true));
    // A flag that is a member of its owner would be freed memory by now. This one outlives the
    // owner, so the test can see that nothing wrote to it.
    EXPECT_TRUE(busy);
}
