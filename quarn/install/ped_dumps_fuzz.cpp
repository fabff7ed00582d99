// libFuzzer target for the ped dumps, the vertex-buffer dump file and the single-part install's
// hiding of the other parts, built and run by tools/fuzz.
//
// The input is game memory as fuzz_memory_test_support.hpp lays it out. The dumps walk it with
// the debug switch on (every line is formatted); the dump file is read from a geometry root; the
// hiding writes only into read-write pages (the others fault), and its undo must leave memory as
// it was before.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/fuzz_memory_test_support.hpp"
#include "quarn/install/ped_dumps.hpp"
#include "quarn/install/single_part_install.hpp"
#include "quarn/install/vb_dump_file.hpp"

namespace {

using namespace quarn;
using namespace quarn::fuzz;

std::vector<std::uint8_t> writable_pages() {
    std::vector<std::uint8_t> out(k_arena_size);
    for (std::size_t p = 0; p < k_pages; ++p) {
        if (g_pages[p] == Page::ReadWrite) {
            std::memcpy(out.data() + p * k_page,
                        reinterpret_cast<const void*>(k_arena + p * k_page), k_page);
        }
    }
    return out;
}

void run(const std::uint64_t* roots) {
    rt::set_debug_enabled(true);
    dump_render_data("render", roots[1], (roots[15] & 1) != 0);
    dump_drawable("direct", roots[3], true);
    if (const auto file = read_vb_dump_file(roots[4])) {
        check(file->size() >= k_vb_dump_header_size);
    }
    const std::vector<std::uint8_t> before = writable_pages();
    const HiddenParts hidden =
        hide_other_components(roots[0], static_cast<std::uint32_t>(roots[5] % 70));
    check(hidden.records.size() <= 2);
    restore_hidden_components(hidden.records);
    check(std::memcmp(before.data(), writable_pages().data(), before.size()) == 0);
    rt::set_debug_enabled(false);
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
