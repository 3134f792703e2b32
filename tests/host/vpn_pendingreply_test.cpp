// The one-shot answer shared by a back end's completion and a timeout.
#include <atomic>
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "host/vpn/pendingreply.h"

namespace corvalen::host {
namespace {

using toolkit::MethodResponse;

TEST(PendingReply, OnlyTheFirstAnswerAndItsEffectHappen)
{
    std::vector<QVariant> delivered;
    PendingReply reply([&](const MethodResponse &response) { delivered.push_back(response.value); });
    int effects = 0;
    EXPECT_TRUE(reply.answer(MethodResponse::success(1), [&]() { ++effects; }));
    EXPECT_FALSE(reply.answer(MethodResponse::success(2), [&]() { ++effects; }));
    EXPECT_TRUE(reply.isAnswered());
    EXPECT_EQ(effects, 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], QVariant(1));
}

TEST(PendingReply, TwoThreadsRacingGiveOneAnswerAndOnlyTheWinnersEffect)
{
    constexpr int kRounds = 10000;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic_int deliveries{0};
        std::atomic<int> deliveredValue{-1};
        std::atomic_int replyEffects{0}, timeoutEffects{0};
        PendingReply reply([&](const MethodResponse &response) {
            ++deliveries;
            deliveredValue = response.value.toInt();
        });
        std::barrier start(2);
        std::atomic_bool replyWon{false}, timeoutWon{false};
        std::thread replier([&]() {
            start.arrive_and_wait();
            replyWon = reply.answer(MethodResponse::success(1), [&]() { ++replyEffects; });
        });
        std::thread timer([&]() {
            start.arrive_and_wait();
            timeoutWon = reply.answer(MethodResponse::success(0), [&]() { ++timeoutEffects; });
        });
        replier.join();
        timer.join();
        ASSERT_EQ(deliveries.load(), 1) << "round " << round;
        ASSERT_NE(replyWon.load(), timeoutWon.load()) << "round " << round;
        ASSERT_EQ(replyEffects.load(), replyWon ? 1 : 0);
        ASSERT_EQ(timeoutEffects.load(), timeoutWon ? 1 : 0);
        ASSERT_EQ(deliveredValue.load(), replyWon ? 1 : 0);
    }
}

} // namespace
} // namespace corvalen::host
