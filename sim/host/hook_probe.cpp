/*
 * Builds and compares sets of hook arguments, so that a test can tell whether every value came
 * through a hook unchanged.
 */
#include "sim/host/hook_probe.hpp"

quarn::sim::HookArgs sim_hook_seen = {};

namespace quarn::sim {

HookArgs sample_hook_args(std::uint64_t seed) {
    HookArgs args{};
    args.rcx = 0x1111111111111111u ^ seed;
    args.rdx = 0x2222222222222222u ^ seed;
    args.r8 = 0x3333333333333333u ^ seed;
    args.r9 = 0x4444444444444444u ^ seed;
    for (std::uint64_t i = 0; i < 4; ++i) {
        // Adding i keeps the four registers apart, and XOR with one common seed keeps different
        // values different, so no seed can make two arguments equal.
        args.xmm[i][0] = (0xA0A0A0A000000000u + i) ^ seed;
        args.xmm[i][1] = (0x0B0B0B0B00000000u + i) ^ seed;
    }
    args.stack5 = 0x5555555555555555u ^ seed;
    args.stack6 = 0x6666666666666666u ^ seed;
    return args;
}

bool same_hook_args(const HookArgs& a, const HookArgs& b) {
    bool same = a.rcx == b.rcx && a.rdx == b.rdx && a.r8 == b.r8 && a.r9 == b.r9 &&
                a.stack5 == b.stack5 && a.stack6 == b.stack6;
    for (int i = 0; i < 4; ++i) {
        same = same && a.xmm[i][0] == b.xmm[i][0] && a.xmm[i][1] == b.xmm[i][1];
    }
    return same;
}

} // namespace quarn::sim
