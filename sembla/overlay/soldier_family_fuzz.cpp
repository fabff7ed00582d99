// libFuzzer target for the walk over the game's ped variation table that grows the mesh upkeep's
// soldier family, built and run by tools/fuzz.
//
// The input is game memory as fuzz_memory_test_support.hpp lays it out; the first root is the
// groups' address, the second gives the group count, the third and fourth two tags.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "quarn/game/fuzz_memory_test_support.hpp"
#include "sembla/overlay/soldier_family.hpp"

namespace {

using namespace quarn::fuzz;

constexpr std::uint32_t k_groups_max = 64; // the pages hold fewer 272-byte groups than this
constexpr std::size_t k_values_max = 16 * 256;

void run(const std::uint64_t* roots) {
    const auto count = static_cast<std::uint32_t>(roots[1] % (k_groups_max + 1));
    const sembla::VariationValues values = sembla::read_variation_groups(roots[0], count);
    check(values.size() <= 16ull * count);
    for (const auto& [key, set] : values) {
        check(!set.empty() && set.size() <= k_values_max * count);
        check(!set.contains(0));
    }
    const std::uint32_t tags[2] = {static_cast<std::uint32_t>(roots[2]),
                                   static_cast<std::uint32_t>(roots[3])};
    for (const std::uint32_t key : sembla::related_keys(values, tags)) {
        check(values.contains(key));
        check(key != tags[0] && key != tags[1]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = set_up();
    (void)ready;
    std::uint64_t roots[k_roots];
    lay_out(data, size, roots);
    run(roots);
    return 0;
}
