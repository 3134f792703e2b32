// The one-shot answer shared by a back end's completion and a timeout.
#include <atomic>
#include <barrier>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "host/vpn/pendingreply.h"

namespace corvalen::host {
namespace {

using toolkit::MethodResponse;

// Checks that a PendingReply delivers one answer however many are offered, and that only the
// caller whose answer was taken has its side effect run. The first test offers two answers in turn
// on one thread. The second has two threads offer different values to the same reply, round after
// round, while the main thread sets up and judges each round between a start and a finish barrier.
TEST(PendingReply, OnlyTheFirstAnswerAndItsEffectHappen)
{
    std::vector<QVariant> delivered;
    PendingReply reply(
        [&](const MethodResponse &response) { delivered.push_back(response.value); });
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
    struct Round {
        // Made anew for each round, because a reply that has been answered takes no further
        // answer.
        std::unique_ptr<PendingReply> reply;
        std::atomic_int deliveries{0};
        // -1 is neither racer's value (1 from the reply, 0 from the timeout), so a round without a
        // delivery cannot pass for a timeout's win.
        std::atomic_int deliveredValue{-1};
        std::atomic_int replyEffects{0}, timeoutEffects{0};
        std::atomic_bool replyWon{false}, timeoutWon{false};
    };
    Round round;
    // Two long-lived racers, released together each round and met again at its end.
    std::barrier start(3), finish(3);
    std::atomic_bool stop{false};
    const auto racer = [&](int value, std::atomic_int &effects, std::atomic_bool &won) {
        for (;;) {
            start.arrive_and_wait();
            // Read only after the start barrier. The main thread sets the flag and then arrives
            // there once more, so both racers wake, see it and leave without waiting at finish,
            // where nobody would join them.
            if (stop)
                return;
            won = round.reply->answer(MethodResponse::success(value), [&]() { ++effects; });
            finish.arrive_and_wait();
        }
    };
    std::thread replier(racer, 1, std::ref(round.replyEffects), std::ref(round.replyWon));
    std::thread timer(racer, 0, std::ref(round.timeoutEffects), std::ref(round.timeoutWon));
    for (int i = 0; i < kRounds && !::testing::Test::HasFatalFailure(); ++i) {
        round.deliveries = 0;
        round.deliveredValue = -1;
        round.replyEffects = 0;
        round.timeoutEffects = 0;
        // The plain pointer may be replaced here because both racers are held at the start
        // barrier, which also makes the new reply visible to them.
        round.reply = std::make_unique<PendingReply>([&](const MethodResponse &response) {
            ++round.deliveries;
            round.deliveredValue = response.value.toInt();
        });
        start.arrive_and_wait();
        finish.arrive_and_wait();
        const bool replyWon = round.replyWon;
        EXPECT_EQ(round.deliveries.load(), 1) << "round " << i;
        EXPECT_NE(replyWon, round.timeoutWon.load()) << "round " << i;
        EXPECT_EQ(round.replyEffects.load(), replyWon ? 1 : 0) << "round " << i;
        EXPECT_EQ(round.timeoutEffects.load(), replyWon ? 0 : 1) << "round " << i;
        EXPECT_EQ(round.deliveredValue.load(), replyWon ? 1 : 0) << "round " << i;
        // Leaves the loop but not the test: the racers must still be released and joined below,
        // since destroying a joinable std::thread ends the process.
        if (round.deliveries != 1)
            break;
    }
    stop = true;
    start.arrive_and_wait();
    replier.join();
    timer.join();
}

} // namespace
} // namespace corvalen::host
