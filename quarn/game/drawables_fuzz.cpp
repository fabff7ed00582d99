// libFuzzer target for the drawable and skeleton readers (the bone array's records too), built
// and run by tools/fuzz.
//
// The input is game memory as fuzz_memory_test_support.hpp lays it out. Every result is checked
// against the promises of the headers.
// fuzz-options: -rss_limit_mb=2048 -timeout=10
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/fuzz_memory_test_support.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/packed_position.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/game/skeleton_poses.hpp"

namespace {

using namespace quarn;
using namespace quarn::fuzz;

// Feeds words drawn from a fuzz input to the drawable, shader, skeleton and ped readers as
// addresses, counts and indexes, and checks the sizes and ranges they answer. The entry point sets
// the memory up once per process, lays each input out into the root table and hands that table on.
// Readers run first; the calls that write run last, so that the reads see the memory as the input
// laid it out. Results that carry no checkable promise are dropped: such a call only has to
// return.
void run_readers(const std::uint64_t* roots) {
    const std::uint64_t drawable = roots[0];
    const std::uint64_t geometry = roots[1];
    const std::uint64_t model = roots[2];
    const std::uint64_t layout = roots[3];
    const std::uint64_t vertex_data = roots[4];
    const std::uint64_t shader = roots[5];
    const std::uint64_t group = roots[6];
    const std::uint64_t skeleton = roots[7];
    const std::uint64_t draw_object = roots[8];
    const std::uint64_t word = roots[9];
    // The mask leaves 0..63, close to the small counts it is tested against: 0xFF becomes 63.
    const std::uint32_t small = static_cast<std::uint32_t>(roots[10] & 0x3F);

    (void)probe_drawable(drawable);
    check(read_models(roots[11]).size() <= k_lod_models_max);
    check(read_geometries(model).size() <= k_model_geometries_max);
    // Walks 0..7 entries: `small` = 13 gives an end of 5. The loop below ends because each visited
    // entry advances the cursor.
    DrawableCursor cursor{word, 0, small % 8};
    while (next_valid_drawable(cursor)) {
    }
    check(cursor.next <= small % 8);
    (void)drawable_vertex_total(drawable);
    if (const std::optional<HostGeometry> g = read_geometry(geometry)) {
        (void)geometry_buffers_readable(*g);
        // Zero marks a layout at or past the vertex limit; otherwise the size cannot be below the
        // 128-byte header.
        check(g->vertex_data_bytes == 0 || g->vertex_data_bytes >= k_vertex_data_min);
    }
    (void)read_vertex_layout(roots[12], roots[13]);
    (void)geometry_shader_index(model, small);
    check(read_blend_indices(layout, vertex_data, small, 200).size() <= 200);
    check(read_positions(layout, vertex_data, roots[14] & 0xFFF, small, 200).size() <= 200);
    (void)decode_packed_position(vertex_data, roots[14] & 0xFFF, small);
    (void)drawable_shader(drawable, small);
    (void)shader_param_slot(shader, static_cast<std::uint32_t>(roots[15]));
    (void)shader_param_hash(word, small);
    (void)geometry_diffuse_slot(word, small);
    if (const std::optional<std::uint32_t> k = shader_with_param(group)) {
        check(*k < k_searched_shaders_max);
    }
    (void)bound_texture(roots[12], static_cast<std::uint16_t>(small));
    (void)describe_shader_group(group);
    (void)linked_buffer_of(drawable);
    const std::uint32_t ids[] = {static_cast<std::uint32_t>(roots[15]), 0};
    check(count_bones_in_model(ids, model) <= 2);
    check(model_matrix_palette(model).size() <= k_palette_max);
    check(render_data_list(draw_object).size() <= 2);
    const std::optional<SkeletonView> view = read_skeleton(skeleton);
    if (view) {
        check(view->parts.size() <= k_skeleton_parts_max);
        // A stored third count outside 1..bone_count is replaced by bone_count, so even a damaged
        // one lands in this range.
        check(view->third_bone_count >= 1 && view->third_bone_count <= view->bone_count);
    }
    SkeletonView into;
    into.parts.resize(3); // a previous frame's parts, replaced
    check(read_skeleton_into(skeleton, into) == view.has_value());
    // On failure the three parts put in above must be gone as well, not just the answer false.
    check(into.parts.size() == (view ? view->parts.size() : 0));
    if (view) {
        for (std::uint32_t bone = 0; bone < 8; ++bone) {
            if (const std::optional<std::uint32_t> r = bone_record_index(into, bone + small)) {
                check(*r < into.transform_count);
            }
        }
        (void)bone_array_record(into, small);
        (void)bone_array_record(into, 2 * std::uint64_t{into.transform_count});
        // With 4096 transforms, 8192 is the last index that may answer and 8193 must be refused.
        check(!bone_array_record(into, 2 * std::uint64_t{into.transform_count} + 1));
        (void)bone_object_transform(into, static_cast<std::int32_t>(small));
    }
    (void)bone_index_of(skeleton, static_cast<std::uint32_t>(roots[15]));
    (void)read_u16_checked(word);
    // Nothing else writes meanwhile: every word written goes back.
    const std::vector<ShaderIndexWrite> writes = patch_shader_indices(drawable, 0x5A5A);
    // At most 8 models of 32 geometries each: 256 writes.
    check(writes.size() <= k_patched_models_max * k_patched_geometries_max);
    check(restore_shader_indices(writes) == writes.size());
    // A hand-made record: a flag byte is set to 1 only where the memory happens to hold 0, the
    // value claimed as written.
    HiddenComponents hidden;
    hidden.render_data = roots[13];
    hidden.written_mask = roots[15] & 0xFFFF;
    hidden.components.push_back({roots[12], 1, 0});
    (void)restore_hidden_components(std::span(&hidden, 1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = set_up();
    (void)ready;
    // `run_readers` uses entries 0 to 15, so `k_roots` must not drop below 16.
    std::uint64_t roots[k_roots];
    lay_out(data, size, roots);
    run_readers(roots);
    return 0;
}
