/*
 * Sends one call through the input hook with sample register and stack values, then checks that
 * the substituted continuation saw them unchanged and that its result came back to the caller.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "quarn-rt/host_link.hpp"
#include "quarn/entry.hpp"
#include "sim/hook_probe.hpp"

using namespace quarn::sim;

TEST(InputHook, GameCodeReceivesEveryArgumentAndReturnsToTheGame) {
    const quarn::rt::HostLink saved = QUARN_LINK;
    QUARN_LINK.continuation = reinterpret_cast<std::uintptr_t>(&sim_hook_continuation);

    const HookArgs args = sample_hook_args(0x0123456789ABCDEFu);
    sim_hook_seen = HookArgs{};
    const std::uint64_t result = sim_call_hook(&args, reinterpret_cast<void*>(&quarn_input_hook));
    // Restored before the first expectation, so the stub continuation does not stay in the shared
    // link for later tests.
    QUARN_LINK = saved;

    // The mask limits the comparison to the low 32 bits.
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
    EXPECT_EQ(sim_hook_seen.stack5, args.stack5);
    EXPECT_EQ(sim_hook_seen.stack6, args.stack6);
}
