// The host scan and the triangle budget of the multi-part install.
#include <algorithm>
#include <cmath>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/meshlet_table.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/vertex_encoder.hpp"
#include "quarn/mesh/meshlets.hpp"

namespace quarn {

namespace {

namespace o = offsets;

// check_host_part compares the masked slot mask with this whole value, so a part that lacks even
// one of the slots 0, 16 and 20 is refused.
constexpr std::uint64_t k_needed_slots = 1ull << 0 | 1ull << 16 | 1ull << 20;
// The smallest vertex count, already moved to its place in the capacity word. layout_fits can
// compare the raw word with it, since the bits below the shift cannot lift a smaller count over
// the limit.
constexpr std::uint32_t k_capacity_word_min = k_host_vertices_min
                                              << o::vertex_layout::k_capacity_shift;
// A blend index slot of 4 bytes has one byte for each of its four indices, so it can name palette
// slots 0 to 255 and no more.
constexpr std::size_t k_narrow_palette_max = 256;
// Upper limit on the passes match_host_joints makes up the joint tree; it stops sooner once a pass
// changes nothing.
constexpr std::uint32_t k_parent_passes = 16;
// Part of the estimated capacity a budget may claim. The other 8 percent is slack, because the
// bytes per vertex and per triangle are averages.
constexpr float k_budget_share = 0.92f;
constexpr float k_default_bytes_per_vertex = 100;
constexpr float k_default_meshlet_bytes = 6;

// Folds a failed read and an implausible value into 0, so that a caller following pointers has one
// case to test.
std::uint64_t ptr_or_zero(std::uint64_t address) {
    const std::optional<std::uint64_t> p = read_ptr_checked(address);
    return p && is_plausible_pointer(*p, 4) ? *p : 0;
}

// The vertex count sits in the upper bits of the capacity word. An unreadable word counts as 0
// vertices, which makes the part look full rather than roomy.
std::uint32_t capacity_vertices(std::uint64_t layout) {
    return read_u32_checked(layout + o::vertex_layout::k_capacity).value_or(0) >>
           o::vertex_layout::k_capacity_shift;
}

void add_unique(std::vector<std::uint64_t>& list, std::uint64_t value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

// The chain of step one: drawable, its detail level 0, the model array, the model, its
// geometry array and first geometry, each plausible.
struct Chain {
    std::uint64_t drawable = 0, model = 0, geometry = 0;
};
// A link that fails becomes 0 and each later step passes the 0 on without reading, so the one test
// of the geometry at the end covers the whole chain.
std::optional<Chain> follow_chain(std::uint64_t entry, std::uint64_t lod_offset) {
    Chain c;
    c.drawable = ptr_or_zero(entry + lod_offset);
    const std::uint64_t lod = c.drawable == 0 ? 0 : ptr_or_zero(c.drawable + o::drawable::k_lod0);
    const std::uint64_t models = lod == 0 ? 0 : ptr_or_zero(lod + o::lod::k_models);
    // Reading at the array's own address gives its first element; the geometry array below is read
    // the same way.
    c.model = models == 0 ? 0 : ptr_or_zero(models);
    const std::uint64_t geometries =
        c.model == 0 ? 0 : ptr_or_zero(c.model + o::model::k_geometries);
    c.geometry = geometries == 0 ? 0 : ptr_or_zero(geometries);
    if (c.geometry == 0) {
        return std::nullopt;
    }
    return c;
}

// Tells whether the encoder's vertices can go into this layout. The whole layout is tested for
// readability first, which is why the reads after it are dereferenced without a test of their own.
bool layout_fits(std::uint64_t layout) {
    if (!is_plausible_pointer(layout, 4) || !is_readable(layout, o::vertex_layout::k_size)) {
        return false;
    }
    const std::uint32_t word = *read_u32_checked(layout + o::vertex_layout::k_capacity);
    const std::uint32_t vertices = word >> o::vertex_layout::k_capacity_shift;
    const std::uint8_t position =
        *read_value_checked<std::uint8_t>(layout + o::vertex_layout::k_slot_sizes);
    const std::uint8_t blend = *read_value_checked<std::uint8_t>(
        layout + o::vertex_layout::k_slot_sizes + o::vertex_layout::k_blend_index_slot);
    // Besides the count limits, the position slot must take 8 bytes and the blend index slot 16 or
    // 4. check_host_part reads the blend size again, as 4 bytes put a limit on the palette.
    return word >= k_capacity_word_min && vertices < k_vertex_count_limit && position == 8 &&
           (blend == 16 || blend == 4);
}

} // namespace

// Collects what the later stages need from one component, or gives nothing at the first
// requirement that fails. The caller must add the geometry and the vertex data of each accepted
// part to taken before it asks for the next one.
std::optional<HostPart> check_host_part(std::uint64_t render_data, std::uint32_t index,
                                        std::uint64_t lod_offset,
                                        std::span<const std::uint64_t> taken) {
    const std::uint64_t table = ptr_or_zero(render_data + o::render_data::k_components);
    // The 8-byte pointer at lod_offset must lie wholly inside the component entry. Subtracting
    // from the size, instead of adding 8 to the offset, keeps a huge offset from wrapping round.
    if (table == 0 || lod_offset > o::render_data::k_component_size - 8) {
        return std::nullopt;
    }
    const std::uint64_t entry = table + o::render_data::k_component_size * index;
    const std::optional<Chain> chain = follow_chain(entry, lod_offset);
    if (!chain) {
        return std::nullopt;
    }
    const GeometryInfo g = read_geometry_info(chain->geometry);
    if (g.found == 0 || !is_plausible_pointer(g.meshlet_descriptor, 4) || g.meshlet_count == 0 ||
        !is_plausible_pointer(g.meshlet_buffer, 4) || !is_plausible_pointer(g.vertex_buffer, 4) ||
        !is_plausible_pointer(g.vertex_format, 4) ||
        (g.slot_mask & k_needed_slots) != k_needed_slots) {
        return std::nullopt;
    }
    // host_buffer_capacity takes this same pointer as the place of the meshlet data, so a part
    // without it cannot be a host.
    if (ptr_or_zero(g.meshlet_buffer + o::meshlet_buffer::k_words) == 0) {
        return std::nullopt;
    }
    const std::uint64_t layout = ptr_or_zero(g.vertex_buffer + o::vertex_buffer::k_layout);
    if (!layout_fits(layout)) {
        return std::nullopt;
    }
    // Two hosts over one geometry or one vertex data would save each other's mesh.
    if (std::find(taken.begin(), taken.end(), g.geometry) != taken.end() ||
        std::find(taken.begin(), taken.end(), g.vertex_data) != taken.end()) {
        return std::nullopt;
    }
    HostPart part;
    part.palette = model_matrix_palette(chain->model);
    const std::uint8_t blend = *read_value_checked<std::uint8_t>(
        layout + o::vertex_layout::k_slot_sizes + o::vertex_layout::k_blend_index_slot);
    // Without a palette there is no slot to bind a joint to, and with byte-wide indices the slots
    // from 256 on could not be written into a vertex.
    if (part.palette.empty() || (blend == 4 && part.palette.size() > k_narrow_palette_max)) {
        return std::nullopt;
    }
    part.index = index;
    part.drawable = chain->drawable;
    part.model = chain->model;
    part.geometry = g;
    part.layout = layout;
    // The shader groups come from three places in the component entry and one in the drawable.
    // Null ones are skipped, and a group met twice is stored once.
    for (const std::uint64_t at : {o::component::k_shader_group, o::component::k_shader_group_mid,
                                   o::component::k_shader_group_low}) {
        if (const std::uint64_t p = ptr_or_zero(entry + at)) {
            add_unique(part.pointers, p);
        }
    }
    if (const std::uint64_t group = ptr_or_zero(chain->drawable + o::drawable::k_shader_group)) {
        add_unique(part.pointers, group);
    }
    return part;
}

// Gives each mesh joint one slot of this part's palette and the cost of using it. Joints are first
// matched one by one; then a joint with a poor match takes over the slot and cost of its parent
// where that is cheaper, so it moves with the nearest better bone.
void match_host_joints(HostPart& part, std::uint64_t skeleton, std::span<const SourceJoint> joints,
                       std::span<const std::optional<std::uint16_t>> joint_parents,
                       std::span<const BoneParent> bone_parents,
                       std::span<const BonePosition> positions) {
    const std::vector<PaletteBone> palette = resolve_palette(skeleton, part.palette);
    part.joint_slots.assign(joints.size(), 0);
    part.joint_costs.assign(joints.size(), 0);
    for (std::size_t j = 0; j < joints.size(); ++j) {
        const PaletteMatch m =
            bone_match_cost(palette, joints.subspan(j, 1), bone_parents, positions);
        // A joint with no matching slot falls back to slot 0; its cost still goes through the
        // parent passes below.
        part.joint_slots[j] = m.slots.empty() ? 0 : m.slots[0];
        part.joint_costs[j] = m.total;
    }
    // One pass may not be enough when children come before their parents. With costs foot 9, leg
    // 5, hip 0.1 in that order, and 5 and 9 both at or above k_good_cost, the first pass gives
    // foot 5 and leg 0.1, and the second gives foot 0.1.
    for (std::uint32_t pass = 0; pass < k_parent_passes; ++pass) {
        bool changed = false;
        for (std::size_t j = 0; j < joints.size() && j < joint_parents.size(); ++j) {
            if (!joint_parents[j] || *joint_parents[j] >= joints.size()) {
                continue;
            }
            const std::size_t p = *joint_parents[j];
            // The strict comparison means a joint named as its own parent changes nothing, and
            // each copy lowers a cost.
            if (part.joint_costs[j] >= k_good_cost && part.joint_costs[j] > part.joint_costs[p]) {
                part.joint_slots[j] = part.joint_slots[p];
                part.joint_costs[j] = part.joint_costs[p];
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }
}

std::vector<float> host_vertex_capacity(std::span<const HostPart> parts) {
    std::vector<float> out;
    for (const HostPart& p : parts) {
        out.push_back(static_cast<float>(capacity_vertices(p.layout)));
    }
    return out;
}

// Works out how many bytes the vertex data and the meshlet words of each part can hold, in the
// order of parts. part_triangle_budgets relies on that order.
std::vector<BufferCapacity> host_buffer_capacity(std::span<const HostPart> parts) {
    std::vector<BufferCapacity> out;
    for (const HostPart& p : parts) {
        BufferCapacity c;
        const std::uint64_t n = capacity_vertices(p.layout);
        SlotOffsets offsets{};
        std::array<std::uint8_t, k_slot_count> sizes{};
        read_bytes_checked(p.layout, std::as_writable_bytes(std::span(offsets)));
        read_bytes_checked(p.layout + o::vertex_layout::k_slot_sizes,
                           std::as_writable_bytes(std::span(sizes)));
        c.vertex_bytes = o::vertex_data::k_header_size;
        for (std::size_t j = 0; j < k_slot_count; ++j) {
            if ((p.geometry.slot_mask >> j & 1) != 0) {
                // The capacity is the end of the furthest slot in use. For 1000 vertices, 8-byte
                // entries from offset 128 end at 8128 and 16-byte entries from 8128 end at 24128,
                // so the result is 24128. The 64-bit count keeps the product from wrapping.
                c.vertex_bytes = std::max(c.vertex_bytes, offsets[j] + sizes[j] * n);
            }
        }
        const std::uint64_t buffer = p.geometry.meshlet_buffer;
        c.meshlet_bytes =
            4ull * read_u32_checked(buffer + o::meshlet_buffer::k_word_count).value_or(0);
        c.meshlet_data = read_ptr_checked(buffer + o::meshlet_buffer::k_words).value_or(0);
        out.push_back(c);
    }
    return out;
}

// Encodes n made-up vertices, spaced along one axis and bound fully to bone 0, just to learn the
// encoded size. Nothing is given when the encoder refuses the layout.
std::optional<std::size_t> native_mesh_probe(const VertexLayout& layout, std::uint32_t n) {
    std::vector<std::array<float, 3>> positions(n), normals(n, {0, 0, 1});
    for (std::uint32_t i = 0; i < n; ++i) {
        positions[i] = {0.001f * static_cast<float>(i), 0, 0};
    }
    const std::vector<std::array<float, 2>> uvs(n, {0, 0});
    const std::vector<std::uint32_t> colours(n, 0xFFFFFFFF);
    const std::vector<std::array<std::uint16_t, 4>> bones(n, {0, 0, 0, 0});
    const std::vector<std::array<float, 4>> weights(n, {1, 0, 0, 0});
    const auto encoded =
        encode_vertices(layout, {positions, normals, uvs, colours, bones, weights});
    if (!encoded) {
        return std::nullopt;
    }
    return encoded->bytes.size();
}

// Subtracting two probe sizes cancels the bytes that do not grow with the vertex count. If 256
// vertices take 10368 bytes and 512 take 20608, the 10240 between them make 40 bytes per vertex.
std::vector<float> host_bytes_per_vertex(std::span<const HostPart> parts) {
    std::vector<float> out;
    for (const HostPart& p : parts) {
        float bytes = k_default_bytes_per_vertex;
        if (const auto layout =
                read_vertex_layout(p.geometry.vertex_format, p.geometry.vertex_buffer)) {
            const auto small = native_mesh_probe(*layout, 256);
            const auto large = native_mesh_probe(*layout, 512);
            // The test for growth keeps the unsigned subtraction from wrapping and the result
            // above zero; otherwise the default stands.
            if (small && large && *large > *small) {
                bytes = static_cast<float>(*large - *small) / 256.0f;
            }
        }
        out.push_back(bytes);
    }
    return out;
}

// Measures the meshlet table's bytes per triangle by encoding the whole mesh once: 1500 words for
// 1000 triangles give 6. Indices left over after the last full triangle are dropped.
float pack_vertex_records(const GlbMesh& mesh) {
    const std::size_t triangles = mesh.indices.size() / 3;
    const std::span<const std::uint32_t> indices(mesh.indices.data(), triangles * 3);
    const std::vector<Meshlet> meshlets =
        build_meshlets(mesh.positions, mesh.positions.size(), indices);
    const auto table = encode_meshlet_table(mesh.positions.size(), meshlets);
    if (!table) {
        return k_default_meshlet_bytes;
    }
    return 4.0f * static_cast<float>(table->words.size()) /
           static_cast<float>(std::max<std::size_t>(triangles, 1));
}

// Estimates how many triangles each part can take; the tighter of its two buffers decides. With
// 400000 vertex bytes at 40 per vertex and 0.5 vertices per triangle, 20000 fit; 60000 meshlet
// bytes at 6 fit 10000. The smaller, times 0.92 and a multiplier of 1, gives about 9200.
std::vector<std::uint64_t>
part_triangle_budgets(std::span<const HostPart> parts, std::uint64_t mask,
                      std::span<const BufferCapacity> capacities,
                      std::span<const float> bytes_per_vertex, float meshlet_bytes_per_triangle,
                      float vertices_per_triangle, std::span<const float> multipliers) {
    std::vector<std::uint64_t> out(parts.size(), 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A zero mask selects all parts. The bit tested is the component index, not the place in
        // the list, and a part left out keeps its budget of 0.
        if (i >= capacities.size() || i >= bytes_per_vertex.size() || i >= multipliers.size() ||
            (mask != 0 && (mask >> parts[i].index & 1) == 0)) {
            continue;
        }
        const float f = std::max(bytes_per_vertex[i] * vertices_per_triangle, 1.0f);
        const float m = std::max(meshlet_bytes_per_triangle, 0.5f);
        const float budget = multipliers[i] * k_budget_share *
                             std::min(static_cast<float>(capacities[i].vertex_bytes) / f,
                                      static_cast<float>(capacities[i].meshlet_bytes) / m);
        // Written as a negation so that a NaN budget also ends as 0.
        if (!(budget > 0)) {
            out[i] = 0;
        } else if (budget >= 1.8446743e19f) {
            out[i] = ~0ull;
        } else {
            out[i] = static_cast<std::uint64_t>(budget);
        }
    }
    return out;
}

} // namespace quarn
