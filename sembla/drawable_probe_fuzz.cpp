// libFuzzer target for the drawable probe's search, built and run by tools/fuzz.
//
// The input is game memory as fuzz_memory_test_support.hpp lays it out; the search starts from a
// root taken as the player's draw object, with the debug switch on (every line is formatted). A
// reader that touches a byte it did not test faults; a host answered must be one of the first 64
// components with a geometry that is a plausible pointer.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <cstddef>
#include <cstdint>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/fuzz_memory_test_support.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "sembla/drawable_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn::fuzz;
    static const bool ready = set_up();
    (void)ready;
    std::uint64_t roots[k_roots];
    lay_out(data, size, roots);
    quarn::rt::set_debug_enabled(true);
    if (const auto host = sembla::probe_draw_object(roots[0])) {
        check(host->component < 64);
        check(quarn::is_plausible_pointer(host->geometry, 4));
    }
    quarn::rt::set_debug_enabled(false);
    return 0;
}
