/*
 * Exercises the lookup of a timing struct: appTimings gives the default-constructed values while
 * the service locator holds no such struct, and the registered ones otherwise. The locator is
 * state shared by all the tests, so the fixture removes the struct's registration before and after
 * each of them. ScopedTimings changes the values for the length of a C++ scope, and such scopes
 * nest.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "app/foundation/timings.h"
#include "tests/support/app/scopedtimings.h"
#include "toolkit/locator/servicelocator.h"

using namespace std::chrono_literals;
using corvalen::app::appTimings;
using corvalen::testing::ScopedTimings;

namespace {

struct PollTimings {
    std::chrono::milliseconds poll{500};
    std::chrono::milliseconds limit{3000};
};

class AppTimings : public ::testing::Test {
protected:
    void SetUp() override
    {
        corvalen::toolkit::ServiceLocator::instance().unregister<PollTimings>();
    }
    void TearDown() override
    {
        corvalen::toolkit::ServiceLocator::instance().unregister<PollTimings>();
    }
};

TEST_F(AppTimings, AreTheDefaultsWhileNoneIsRegistered)
{
    EXPECT_EQ(appTimings<PollTimings>().poll, 500ms);
    EXPECT_EQ(appTimings<PollTimings>().limit, 3000ms);
}

TEST_F(AppTimings, AreTheRegisteredValue)
{
    corvalen::toolkit::ServiceLocator::instance().registerSingleton(
        std::make_shared<PollTimings>(PollTimings{.poll = 7ms, .limit = 9ms}));
    EXPECT_EQ(appTimings<PollTimings>().poll, 7ms);
    EXPECT_EQ(appTimings<PollTimings>().limit, 9ms);
}

TEST_F(AppTimings, ScopedChangesNestAndEachEndRestoresTheOneBefore)
{
    {
        // Nothing is registered yet, so the change is applied to the defaults: poll goes from 500
        // to 10 ms and limit stays at 3000 ms.
        ScopedTimings<PollTimings> outer([](PollTimings &t) { t.poll = 10ms; });
        EXPECT_EQ(appTimings<PollTimings>().poll, 10ms);
        EXPECT_EQ(appTimings<PollTimings>().limit, 3000ms)
            << "a member the change left was not the default";
        {
            ScopedTimings<PollTimings> inner([](PollTimings &t) { t.limit = 20ms; });
            EXPECT_EQ(appTimings<PollTimings>().poll, 10ms)
                << "the inner change did not start from the outer";
            EXPECT_EQ(appTimings<PollTimings>().limit, 20ms);
        }
        EXPECT_EQ(appTimings<PollTimings>().poll, 10ms);
        EXPECT_EQ(appTimings<PollTimings>().limit, 3000ms);
    }
    // The outer scope began with no registration, so its end has to leave none. Checking the
    // values alone would not tell that from a registered copy of the defaults.
    EXPECT_FALSE(corvalen::toolkit::ServiceLocator::instance().isRegistered<PollTimings>());
    EXPECT_EQ(appTimings<PollTimings>().poll, 500ms);
}

} // namespace
