// A probe for the input hook: calls a hook with every argument register and two stack arguments
// set from a `HookArgs`, and offers a continuation (the stand-in for the game's own code) that
// records the arguments it received in `sim_hook_seen` and returns `k_sim_hook_result`.
#pragma once

#include <cstdint>

#include "quarn-rt/abi.hpp"

namespace quarn::sim {

struct HookArgs {
    std::uint64_t rcx, rdx, r8, r9; // 0x00
    std::uint64_t xmm[4][2];        // 0x20 xmm0..xmm3, low then high half
    std::uint64_t stack5, stack6;   // 0x60 the fifth and sixth arguments, on the stack
};
static_assert(sizeof(HookArgs) == 0x70);

inline constexpr std::uint32_t k_sim_hook_result = 0x51575157;

// A distinct pattern in every register, so that a swap or a lost value shows.
HookArgs sample_hook_args(std::uint64_t seed);
bool same_hook_args(const HookArgs& a, const HookArgs& b);

} // namespace quarn::sim

extern "C" {
QUARN_WINAPI std::uint64_t sim_call_hook(const quarn::sim::HookArgs* args, void* hook);
void sim_hook_continuation();
extern quarn::sim::HookArgs sim_hook_seen;
}
