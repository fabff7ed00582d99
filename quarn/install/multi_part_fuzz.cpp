// libFuzzer target for the multi-part install's readers and writers of game memory, built and
// run by tools/fuzz.
//
// The input is game memory as fuzz_memory_test_support.hpp lays it out. The host check, the
// capacities, the hiding, emptying and pinning of parts, the palette maps and the part writes
// run over it; every write goes only into read-write pages (the others fault), and the undo of
// each must leave memory as it was before.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quarn/game/fuzz_memory_test_support.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/install/multi_part_stages.hpp"

namespace {

using namespace quarn;
using namespace quarn::fuzz;

std::vector<std::uint8_t> arena_copy() {
    std::vector<std::uint8_t> out(k_arena_size);
    for (std::size_t p = 0; p < k_pages; ++p) {
        if (g_pages[p] == Page::ReadWrite || g_pages[p] == Page::ReadOnly) {
            std::memcpy(out.data() + p * k_page,
                        reinterpret_cast<const void*>(k_arena + p * k_page), k_page);
        }
    }
    return out;
}

void check_unchanged(const std::vector<std::uint8_t>& before) {
    for (std::size_t p = 0; p < k_pages; ++p) {
        if (g_pages[p] == Page::ReadWrite) {
            check(std::memcmp(before.data() + p * k_page,
                              reinterpret_cast<const void*>(k_arena + p * k_page), k_page) == 0);
        }
    }
}

// A built part of a few synthetic bytes and words, as the split would hand over.
BuiltPart small_part(std::size_t host, std::uint64_t seed) {
    BuiltPart b;
    b.host = host;
    b.vertices.bytes.assign(128 + (seed & 0xFF), static_cast<std::uint8_t>(seed >> 8));
    b.vertices.slot_offsets[0] = 128;
    b.vertices.vertex_count = static_cast<std::uint32_t>(seed >> 16 & 0xFF);
    b.meshlet_words.assign(3 + (seed >> 24 & 0x3F), static_cast<std::uint32_t>(seed));
    b.descriptor_word = seed;
    return b;
}

void run(const std::uint64_t* roots) {
    const std::uint64_t draw_object = roots[0];
    const std::uint64_t render_data = roots[1];
    const std::uint64_t lod_offset = roots[2] % 3 * 24;
    const std::uint64_t bits = roots[15];

    std::vector<HostPart> hosts;
    std::vector<std::uint64_t> taken;
    for (std::uint32_t j = 0; j < 4; ++j) {
        if (auto part = check_host_part(render_data, j, lod_offset, taken)) {
            check(part->index == j && !part->palette.empty());
            taken.push_back(part->geometry.geometry);
            taken.push_back(part->geometry.vertex_data);
            hosts.push_back(std::move(*part));
        }
    }
    const std::vector<BufferCapacity> capacities = host_buffer_capacity(hosts);
    check(capacities.size() == hosts.size());
    for (const float f : host_bytes_per_vertex(hosts)) {
        check(f > 0);
    }

    const std::vector<std::uint8_t> before = arena_copy();
    std::vector<BuiltPart> built;
    for (std::size_t h = 0; h < hosts.size(); ++h) {
        built.push_back(small_part(h, roots[3 + h]));
    }
    MeshInstallRecord record;
    if (!write_built_parts({hosts, capacities, built}, record)) {
        check(record.patches.empty());
        check_unchanged(before);
    }
    const std::vector<std::uint32_t> used = record.used_parts;
    HiddenParts hidden = hide_components_except(draw_object, used);
    std::vector<DetailLevelSave> levels = pin_detail_levels(draw_object, hosts, built);
    check(levels.size() <= 2 * built.size());
    const std::vector<EmptiedDescriptor> emptied = kill_components(render_data, bits, used);
    const HideDrawablePair pairs[2] = {{roots[7] & 0xFF8, k_no_offset},
                                       {roots[8] & 0xFF8, roots[9] & 0xFF8}};
    const std::vector<HiddenDrawable> drawables = hide_listed_drawables(render_data, pairs);
    const std::int16_t bones[3] = {-1, 1, static_cast<std::int16_t>(roots[10])};
    check(find_palette_maps(draw_object, bones).size() <= 2 * 512);

    // Undo, newest first: the hiding, the pinned levels, then the record's own writes.
    restore_hidden_components(hidden.records);
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        std::memcpy(reinterpret_cast<void*>(it->entry), &it->old_0, 8);
        std::memcpy(reinterpret_cast<void*>(it->entry + 8), &it->old_8, 8);
        std::memcpy(reinterpret_cast<void*>(it->entry + 24), &it->old_24, 8);
        std::memcpy(reinterpret_cast<void*>(it->entry + 32), &it->old_32, 8);
    }
    record.emptied_descriptors = emptied;
    record.hidden_drawables = drawables;
    record.state = k_install_state_installed;
    restore_mesh_install(record);
    check_unchanged(before);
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
