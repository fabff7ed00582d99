// libFuzzer target for the vehicle readers, install, restore, probes and dumps, built and run by
// tools/fuzz.
//
// The input is game memory as fuzz_memory_test_support.hpp lays it out; the last root's bits
// pick the install's options and the size of a small grid mesh. The install may write only into
// read-write pages (the others fault), the restore must leave memory as it was before the
// install, and every result is checked against the promises of the headers.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn/game/fuzz_memory_test_support.hpp"
#include "quarn/install/vehicle_drawables.hpp"
#include "quarn/install/vehicle_install.hpp"
#include "quarn/install/vehicle_probes.hpp"

namespace {

using namespace quarn;
using namespace quarn::fuzz;

GlbMesh grid(std::uint32_t side) {
    GlbMesh mesh;
    for (std::uint32_t z = 0; z < side; ++z) {
        for (std::uint32_t x = 0; x < side; ++x) {
            mesh.positions.push_back({static_cast<float>(x) * 0.1f, 0.0f, static_cast<float>(z)});
        }
    }
    for (std::uint32_t z = 0; z + 1 < side; ++z) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t a = z * side + x;
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + side});
        }
    }
    return mesh;
}

void run(const std::uint64_t* roots) {
    const std::uint64_t entity = roots[0];
    const std::uint64_t drawable = roots[1];
    const std::uint64_t type = roots[2];
    const std::uint64_t bits = roots[15];
    const std::uint32_t small = static_cast<std::uint32_t>(roots[10] & 0x3F);

    (void)vehicle_drawable(entity);
    const std::uint64_t offsets[] = {0x18, roots[3] & 0x1F8};
    (void)vehicle_drawable_at(entity, offsets);
    const FragDrawables frag = vehicle_frag_drawables(entity);
    check(frag.entries.size() <= k_frag_drawables_max && frag.alternate >= -1);
    check(pool_drawables(type).size() <= k_pool_drawables_max);
    check(shader_pointers(roots[4]).size() <= k_shader_pointers_max);
    (void)drawable_bone_count(drawable);
    (void)model_info_by_index(static_cast<std::uint32_t>(roots[5]));
    const HiddenGeometry hidden[] = {{roots[6], roots[7]}};
    (void)hidden_geometries_intact(hidden);
    check(touch_pages(roots[8], roots[9] & 0xFFFF) <= 17);

    probe_vehicle(entity, true);
    dump_vehicle_drawable("fuzz", drawable, true, true);
    dump_vehicle_shaders(drawable, true);
    dump_vehicle_buffers(drawable, true);
    for (const FragTypeHit& hit : scan_vehicle_drawables(entity, true)) {
        check(probe_drawable(hit.drawable));
    }

    // Nothing else writes meanwhile: the restore puts back every byte the install wrote.
    std::vector<std::uint8_t> before(k_arena_size);
    for (std::size_t p = 0; p < k_pages; ++p) {
        if (g_pages[p] == Page::ReadWrite || g_pages[p] == Page::ReadOnly) {
            std::memcpy(before.data() + p * k_page,
                        reinterpret_cast<const void*>(k_arena + p * k_page), k_page);
        }
    }
    VehicleInstallOptions options;
    options.explicit_host = bits & 1;
    options.geometry_index = bits >> 1 & 3;
    options.multi_host = (bits >> 3 & 1) != 0;
    options.hide_others = (bits >> 4 & 1) != 0;
    options.fold_lods = bits >> 5 & 1;
    options.recentre = (bits >> 6 & 1) != 0;
    options.colour_palette = (bits >> 7 & 1) != 0;
    VehicleInstallRecord record =
        install_native_vehicle(drawable, grid(2 + small % 12), options, (bits >> 8 & 1) != 0);
    check(!record.failed || record.hosts.empty());
    check(record.builds.size() <= 64 * 128);
    for (const std::uint32_t builds : record.builds) {
        check(builds >= 1 && builds <= k_host_builds_max);
    }
    const bool all_intact =
        std::all_of(record.hosts.begin(), record.hosts.end(),
                    [](const VehicleRollbackEntry& e) { return vehicle_patch_intact(e); });
    restore_native_vehicle(record, true);
    if (!record.failed && all_intact) {
        for (std::size_t p = 0; p < k_pages; ++p) {
            if (g_pages[p] == Page::ReadWrite) {
                check(std::memcmp(before.data() + p * k_page,
                                  reinterpret_cast<const void*>(k_arena + p * k_page),
                                  k_page) == 0);
            }
        }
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
