/*
 * Calls the assembly hook with known register and stack values and checks that the simulated game
 * code behind it receives them unchanged. This is done for the call that starts the runtime, for a
 * ticking call and for one made while the busy byte is taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "quarn-rt/engine.hpp"
#include "quarn/core/entry.hpp"
#include "sim/host/hook_probe.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::sim;

namespace {

class InputHookTest : public testing::Test {
protected:
    void SetUp() override {
        quarn::reset_entry_for_tests();
        // The hook ends by jumping to this address, so it must be set before a test makes its
        // first call.
        host_.link().continuation = reinterpret_cast<std::uintptr_t>(&sim_hook_continuation);
    }
    void TearDown() override { quarn::reset_entry_for_tests(); }

    // Calls the hook the way the game does and checks what the game's code received.
    void expect_game_code_gets_its_arguments(std::uint64_t seed) {
        const HookArgs args = sample_hook_args(seed);
        // Cleared first, so values left by an earlier call cannot pass the checks.
        sim_hook_seen = HookArgs{};
        const std::uint64_t result =
            sim_call_hook(&args, reinterpret_cast<void*>(&quarn_input_hook));
        EXPECT_EQ(result & 0xFFFFFFFF, k_sim_hook_result) << "the game's result reaches its caller";
        EXPECT_EQ(sim_hook_seen.rcx, args.rcx);
        EXPECT_EQ(sim_hook_seen.rdx, args.rdx);
        EXPECT_EQ(sim_hook_seen.r8, args.r8);
        EXPECT_EQ(sim_hook_seen.r9, args.r9);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sim_hook_seen.xmm[i][0], args.xmm[i][0]);
            EXPECT_EQ(sim_hook_seen.xmm[i][1], args.xmm[i][1]);
        }
        // The fifth and sixth arguments lie on the stack at fixed distances from the return
        // address; they are found there because the hook jumps and does not push a second one.
        EXPECT_EQ(sim_hook_seen.stack5, args.stack5);
        EXPECT_EQ(sim_hook_seen.stack6, args.stack6);
    }

    SimHost host_;
};

} // namespace

TEST_F(InputHookTest, GameCodeGetsItsArgumentsOnTheStartingAndTheTickingCall) {
    {
        SCOPED_TRACE("first call: starts the runtime");
        expect_game_code_gets_its_arguments(0x0123456789ABCDEFu);
        ASSERT_NE(quarn::current_runtime(), nullptr);
        EXPECT_EQ(quarn::current_runtime()->tick_count, 0u);
    }
    {
        SCOPED_TRACE("second call: ticks");
        expect_game_code_gets_its_arguments(0xFEDCBA9876543210u);
        EXPECT_EQ(quarn::current_runtime()->tick_count, 1u);
    }
}

// `step` orders the two threads: 1 means the byte is taken, 2 lets the holder release it. The hook
// call in between must neither wait nor start anything.
TEST_F(InputHookTest, CallWhileAnotherThreadHoldsTheBusyByteOnlyRunsTheGameCode) {
    std::atomic<int> step{0};
    std::thread holder([&] {
        ASSERT_TRUE(quarn::rt::take_busy());
        step = 1;
        while (step.load() != 2) {
            std::this_thread::yield();
        }
        quarn::rt::release_busy();
    });
    while (step.load() != 1) {
        std::this_thread::yield();
    }
    expect_game_code_gets_its_arguments(0x5A5A5A5A5A5A5A5Au);
    EXPECT_EQ(quarn::rt::run_state(), quarn::rt::RunState::NotStarted) << "nothing started";
    step = 2;
    holder.join();
    expect_game_code_gets_its_arguments(0x1111u);
    EXPECT_EQ(quarn::rt::run_state(), quarn::rt::RunState::Running);
}
