/*
 * Tests the ServiceLocator, which keeps services by their C++ type and tracks when each one is
 * ready. Services are registered as finished instances, as coroutines, as factories that wait for
 * other types, or as lazy factories that run at the first lookup. Small empty types stand for the
 * services, and the factories write to a shared event list, from which the order of creation and
 * readiness is checked. The locator is one instance for the whole process, so the fixture resets
 * it around each test.
 */
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/async/completer.h"
#include "toolkit/locator/servicelocator.h"

using namespace corvalen::toolkit;
using namespace std::chrono_literals;
using corvalen::testing::runTask;
using corvalen::testing::waitUntil;

namespace {

struct Store {
    int id = 0;
};
struct Info {};
struct Analytics {};
struct Secure {
    QString account;
};
struct Log {};
struct Plain {};

// Written by the factories and by noteReady in the order things happen; the fixture empties it
// before each test.
std::vector<QString> g_events;

// Has no suspension point, so the store exists as soon as the coroutine is started, well before it
// may count as ready.
QCoro::Task<std::shared_ptr<Store>> makeStore()
{
    g_events.push_back(QStringLiteral("store created"));
    co_return std::make_shared<Store>();
}

QCoro::Task<std::shared_ptr<Info>> makeInfo()
{
    // Gives control back to the event loop, so that this service is still pending while the test
    // registers the others.
    co_await QCoro::sleepFor(20ms);
    g_events.push_back(QStringLiteral("info created"));
    co_return std::make_shared<Info>();
}

QCoro::Task<std::shared_ptr<Analytics>> makeAnalytics()
{
    g_events.push_back(QStringLiteral("analytics created"));
    co_return std::make_shared<Analytics>();
}

QCoro::Task<std::shared_ptr<Log>> makeLog()
{
    g_events.push_back(QStringLiteral("log created"));
    co_return std::make_shared<Log>();
}

// Takes the name and the task by value, so they live in the coroutine's frame while it is
// suspended; references to the caller's temporaries would dangle by then.
QCoro::Task<void> noteReady(ServiceLocator &l, QString name, QCoro::Task<void> ready)
{
    co_await std::move(ready);
    (void)l;
    g_events.push_back(QStringLiteral("ready ") + name);
}

class Locator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLocator::instance().reset();
        g_events.clear();
    }
    void TearDown() override { ServiceLocator::instance().reset(); }
    ServiceLocator &l = ServiceLocator::instance();
};

TEST_F(Locator, ReadinessFollowsDependenciesAndSelfSignalling)
{
    l.setAllowReassignment(true);
    // With signalsReady the end of the factory does not make the service ready; only signalReady
    // does. That lets the test choose the moment.
    l.registerSingletonAsync<Store>(&makeStore, {}, /*signalsReady=*/true);
    l.registerSingletonAsync<Info>(&makeInfo);
    l.registerSingleton(std::make_shared<Plain>());
    l.registerSingletonAsync<Analytics>(&makeAnalytics, {typeid(Info)});
    // An ordinary function rather than a coroutine, held back until the store is ready. The log
    // below waits for this one, which makes a chain of three.
    l.registerSingletonWithDependencies<Secure>(
        [] {
            g_events.push_back(QStringLiteral("secure created"));
            return std::make_shared<Secure>();
        },
        {typeid(Store)});
    l.registerSingletonAsync<Log>(&makeLog, {typeid(Secure)});

    // These tasks are dropped at once but go on running, each suspended until its service is
    // ready.
    noteReady(l, QStringLiteral("store"), l.isReady<Store>());
    noteReady(l, QStringLiteral("info"), l.isReady<Info>());
    noteReady(l, QStringLiteral("analytics"), l.isReady<Analytics>());
    noteReady(l, QStringLiteral("secure"), l.isReady<Secure>());
    noteReady(l, QStringLiteral("log"), l.isReady<Log>());

    // The store was created at once but is not ready until it says so; nothing waiting on
    // it may start before.
    EXPECT_TRUE(l.maybeGet<Store>());
    EXPECT_FALSE(l.isReadySync<Store>());
    EXPECT_FALSE(l.maybeGet<Secure>());
    // Lets the loop run until the info service is done. It does not depend on the store, so it
    // moves ahead while the store's chain stands still.
    EXPECT_TRUE(waitUntil([] { return g_events.size() >= 3; }));
    EXPECT_FALSE(l.maybeGet<Secure>());
    EXPECT_FALSE(l.allReadySync());

    // The single step that frees the chain: store, then secure, then log.
    l.signalReady<Store>();
    ASSERT_TRUE(runTask(l.allReady()));
    // The order is part of what is tested: those waiting for a service are told before its
    // dependants are created, so "ready store" comes before "secure created".
    EXPECT_EQ(g_events, (std::vector<QString>{
                            QStringLiteral("store created"), QStringLiteral("info created"),
                            QStringLiteral("ready info"), QStringLiteral("analytics created"),
                            QStringLiteral("ready analytics"), QStringLiteral("ready store"),
                            QStringLiteral("secure created"), QStringLiteral("ready secure"),
                            QStringLiteral("log created"), QStringLiteral("ready log")}));
}

TEST_F(Locator, ReadinessOfAPlainSingletonIsAnError)
{
    l.registerSingleton(std::make_shared<Plain>());
    // A finished instance has no pending readiness to wait for, so asking is an error and not an
    // immediate success. The next line finds the same for a type that was not registered.
    EXPECT_THROW(runTask(l.isReady<Plain>()), ServiceLocatorError);
    EXPECT_THROW(runTask(l.isReady<Log>()), ServiceLocatorError);
}

TEST_F(Locator, ReassignmentReplacesAndIsRefusedWhenNotAllowed)
{
    l.registerSingleton(std::make_shared<Secure>(Secure{QStringLiteral("a")}));
    EXPECT_THROW(l.registerSingleton(std::make_shared<Secure>(Secure{QStringLiteral("b")})),
                 ServiceLocatorError);
    l.setAllowReassignment(true);
    l.registerSingleton(std::make_shared<Secure>(Secure{QStringLiteral("b")}));
    EXPECT_EQ(l.get<Secure>()->account, QStringLiteral("b"));

    l.registerSingletonAsync<Store>(&makeStore, {}, true);
    // The store is already ready when secure is registered on it, so a dependency met beforehand
    // must not leave the dependant waiting.
    l.signalReady<Store>();
    l.registerSingletonWithDependencies<Secure>(
        [] { return std::make_shared<Secure>(Secure{QStringLiteral("c")}); }, {typeid(Store)});
    ASSERT_TRUE(runTask(l.isReady<Secure>()));
    EXPECT_EQ(l.get<Secure>()->account, QStringLiteral("c"));
}

// Counts the live frames of the waiters: a wait left suspended for good keeps its frame.
QCoro::Task<void> waitAndNote(QCoro::Task<void> ready, int &alive, int &abandoned)
{
    // Its constructor and destructor follow the coroutine's life, so the counter shows how many
    // waits are still open.
    struct LiveFrame {
        int &n;
        explicit LiveFrame(int &n)
            : n(n)
        {
            ++n;
        }
        ~LiveFrame() { --n; }
    } frame(alive);
    try {
        co_await std::move(ready);
    } catch (const BrokenPromise &) {
        ++abandoned;
    }
}

TEST_F(Locator, PendingWaitsEndWhenTheirServiceGoesOrTheLocatorIsReset)
{
    int alive = 0;
    int abandoned = 0;
    // Neither service is told to signal in this test, so all three waits below stay pending until
    // something ends them.
    l.registerSingletonAsync<Store>(&makeStore, {}, true);
    l.registerSingletonAsync<Log>(&makeLog, {}, true);
    waitAndNote(l.isReady<Store>(), alive, abandoned);
    waitAndNote(l.isReady<Log>(), alive, abandoned);
    waitAndNote(l.allReady(), alive, abandoned);
    ASSERT_EQ(alive, 3);

    l.unregister<Store>();
    // Only the store's own wait ends, 3 to 2; allReady goes on because the log is still pending.
    // No event loop runs in between, so the wait must end inside unregister.
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(abandoned, 1);
    EXPECT_FALSE(l.isRegistered<Store>());

    l.reset();
    EXPECT_EQ(alive, 0);
    // The waits for the log and for allReady are broken too, so each of the three ended with
    // BrokenPromise and none as a success.
    EXPECT_EQ(abandoned, 3);
}

// A lazy entry's factory, counting its runs.
struct LazyCount {
    int made = 0;
    std::function<std::shared_ptr<Secure>()> factory(QString account)
    {
        // Captures this, so the LazyCount must still exist whenever a lookup may run the factory.
        return [this, account]() {
            ++made;
            return std::make_shared<Secure>(Secure{account});
        };
    }
};

TEST_F(Locator, ALazyEntryIsMadeAtItsFirstLookupAndOnlyThen)
{
    LazyCount count;
    l.registerLazySingleton<Secure>(count.factory(QStringLiteral("a")));
    EXPECT_TRUE(l.isRegistered<Secure>());
    EXPECT_FALSE(l.isCreated<Secure>());
    // Ready at once: nothing that depends on it waits, and it holds up no one's allReady.
    EXPECT_TRUE(l.isReadySync<Secure>());
    EXPECT_TRUE(l.allReadySync());
    // The entry counts as ready, but there is no pending wait to hand out, just as for a plain
    // instance.
    EXPECT_THROW(runTask(l.isReady<Secure>()), ServiceLocatorError);
    // None of the questions above may run the factory; only a lookup does.
    EXPECT_EQ(count.made, 0);

    const auto first = l.maybeGet<Secure>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->account, QStringLiteral("a"));
    EXPECT_TRUE(l.isCreated<Secure>());
    EXPECT_EQ(l.get<Secure>(), first);
    EXPECT_EQ(l.maybeGet<Secure>(), first);
    EXPECT_EQ(count.made, 1);
}

TEST_F(Locator, ADependantOfALazyEntryStartsAtOnceAndMayMakeIt)
{
    LazyCount count;
    l.registerLazySingleton<Secure>(count.factory(QStringLiteral("a")));
    // Looks the lazy service up from inside another factory, which is what makes it. The account
    // "a" has one character, so the store's id becomes 1.
    l.registerSingletonWithDependencies<Store>(
        [this] { return std::make_shared<Store>(Store{int(l.get<Secure>()->account.size())}); },
        {typeid(Secure)});
    ASSERT_TRUE(runTask(l.isReady<Store>()));
    EXPECT_EQ(l.get<Store>()->id, 1);
    EXPECT_EQ(count.made, 1);
}

TEST_F(Locator, AFailingLazyFactoryLeavesTheEntryToTryAgain)
{
    int runs = 0;
    l.registerLazySingleton<Secure>([&runs]() -> std::shared_ptr<Secure> {
        // Fails on the first run only, so the second lookup can show that the entry was kept and
        // its factory is run again.
        if (++runs == 1)
            throw std::runtime_error("not yet");
        return std::make_shared<Secure>(Secure{QStringLiteral("second")});
    });
    EXPECT_THROW(l.get<Secure>(), std::runtime_error);
    EXPECT_FALSE(l.isCreated<Secure>());
    EXPECT_EQ(l.get<Secure>()->account, QStringLiteral("second"));
    EXPECT_EQ(runs, 2);
}

TEST_F(Locator, ALazyFactoryThatLooksItselfUpIsRefused)
{
    l.registerLazySingleton<Secure>([this]() {
        // Without a check this would call the factory again and again until the stack ran out. The
        // exception leaves through this factory and reaches the outer lookup.
        l.get<Secure>();
        return std::make_shared<Secure>();
    });
    EXPECT_THROW(l.get<Secure>(), ServiceLocatorError);
    EXPECT_FALSE(l.isCreated<Secure>());
}

// What ends a lazy entry: the instance it made is no longer the locator's, and what the
// locator gives afterwards.
struct LazyEndCase {
    const char *name;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the
    // locator and the counter as arguments.
    void (*end)(ServiceLocator &, LazyCount &);
    bool registeredAfter;
    const char *accountAfter; // nullptr: none
};

// Adds parameters to the existing fixture, whose reset before and after each test still applies.
class LazyEnd : public Locator, public ::testing::WithParamInterface<LazyEndCase> {};

TEST_P(LazyEnd, DropsTheMadeInstance)
{
    LazyCount count;
    l.registerLazySingleton<Secure>(count.factory(QStringLiteral("old")));
    // A weak pointer keeps nothing alive, and the shared one returned by get is gone at the end of
    // the statement. From here on only the locator holds the instance.
    std::weak_ptr<Secure> made = l.get<Secure>();
    ASSERT_FALSE(made.expired());

    GetParam().end(l, count);

    EXPECT_TRUE(made.expired()) << "the locator still holds the instance it made";
    EXPECT_EQ(l.isRegistered<Secure>(), GetParam().registeredAfter);
    // Looked up after the expiry check. In the row with a new lazy entry this call is what runs
    // the new factory and gives the account "new".
    const auto now = l.maybeGet<Secure>();
    if (GetParam().accountAfter)
        EXPECT_EQ(now ? now->account : QString(), QString::fromLatin1(GetParam().accountAfter));
    else
        EXPECT_FALSE(now);
}

INSTANTIATE_TEST_SUITE_P(
    Lazy, LazyEnd,
    ::testing::Values(
        LazyEndCase{"Reset", [](ServiceLocator &l, LazyCount &) { l.reset(); }, false, nullptr},
        LazyEndCase{"Unregistered", [](ServiceLocator &l, LazyCount &) { l.unregister<Secure>(); },
                    false, nullptr},
        LazyEndCase{"ReplacedByALazyOne",
                    [](ServiceLocator &l, LazyCount &c) {
                        l.setAllowReassignment(true);
                        l.registerLazySingleton<Secure>(c.factory(QStringLiteral("new")));
                    },
                    true, "new"},
        LazyEndCase{"ReplacedByAnInstance",
                    [](ServiceLocator &l, LazyCount &) {
                        l.setAllowReassignment(true);
                        l.registerSingleton(
                            std::make_shared<Secure>(Secure{QStringLiteral("given")}));
                    },
                    true, "given"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Locator, ALazyEntryIsNotReplacedWhenReassignmentIsRefused)
{
    LazyCount count;
    l.registerLazySingleton<Secure>(count.factory(QStringLiteral("a")));
    EXPECT_THROW(l.registerLazySingleton<Secure>(count.factory(QStringLiteral("b"))),
                 ServiceLocatorError);
    // The refused registration leaves the first entry intact and still able to make its instance.
    // Both factories share one counter, so a count of 1 also shows the second did not run.
    EXPECT_EQ(l.get<Secure>()->account, QStringLiteral("a"));
    EXPECT_EQ(count.made, 1);
}

TEST_F(Locator, GetOfAnUnknownServiceThrows)
{
    EXPECT_THROW(l.get<Plain>(), ServiceLocatorError);
    // The gentler lookup answers with null where get throws, so callers can treat a service as
    // optional.
    EXPECT_EQ(l.maybeGet<Plain>(), nullptr);
}

} // namespace
