// The single-part install's first two stages (the ped, the host, the buffers) and its entry.
#include "quarn/install/single_part_install.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/format_list.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/single_part_stages.hpp"
#include "quarn/mesh/colour_palette.hpp"
#include "quarn/mesh/meshlets.hpp"
#include "quarn/mesh/triangle_order.hpp"

namespace quarn {

namespace {

namespace o = offsets;

// A forced part's cost is replaced by -1 while the others gain 1000000, so the forced part wins if
// it passes the host checks. If it does not, the others all carry the same penalty and still rank
// by their own cost.
constexpr double k_forced_host_cost = -1;
constexpr double k_other_host_penalty = 1000000;
// A float, so that the half-column offsets below divide as floats. Entry i is sampled at (i + 0.5)
// / 256, the middle of its column, where filtering cannot mix in a neighbouring colour.
constexpr float k_palette_columns = 256;
constexpr std::uint32_t k_opaque_white = 0xFFFFFFFF;
// The keep mask (bit 31 and bits 0 to 16), the region bits (17 to 28) and the flag (bits 29 and
// 30) do not overlap and together cover the whole word. The region field is 12 bits wide.
constexpr std::uint32_t k_region_keep = 0x8001FFFF;
constexpr std::uint32_t k_region_bits = 0x1FFE0000;
constexpr std::uint32_t k_region_shift = 17;
constexpr std::uint32_t k_region_flag = 0x60000000;

// The debug lines of one candidate: each joint's cost alone, then the candidate's summary.
void log_candidate(const HostPart& part, std::span<const PaletteBone> palette, const PedFit& ped,
                   float cost) {
    // The per-joint costs below exist only for the log, so the extra matching work and game reads
    // are skipped when debug is off.
    if (!rt::debug_enabled()) {
        return;
    }
    std::string costs;
    std::vector<std::size_t> exact;
    for (std::size_t j = 0; j < ped.joints.size(); ++j) {
        // A span of one joint makes the total that joint's cost alone. The whole skeleton's
        // parents and positions still go in, because the joint's bone indices refer to them.
        const PaletteMatch m = bone_match_cost(palette, std::span(ped.joints).subspan(j, 1),
                                               ped.parents, ped.positions);
        costs += rt::format("{}:{:.1} ", j, m.total);
        const SourceJoint& s = ped.joints[j];
        // A joint is listed as exact only when a usable palette entry holds its own bone.
        if (s.found && std::any_of(palette.begin(), palette.end(), [&](const PaletteBone& b) {
                return b.usable && b.bone == s.bone;
            })) {
            exact.push_back(j);
        }
    }
    rt::log("native_mesh: joint costs comp[{}] {}", part.index, costs);
    const std::uint8_t blend =
        read_value_checked<std::uint8_t>(part.layout + o::vertex_layout::k_slot_sizes +
                                         o::vertex_layout::k_blend_index_slot)
            .value_or(0);
    rt::log("native_mesh: host candidate comp[{}] verts={} palette={} st20={} cost={:.2} "
            "exact_joints={}",
            part.index,
            read_u32_checked(part.layout + o::vertex_layout::k_capacity).value_or(0) >>
                o::vertex_layout::k_capacity_shift,
            part.palette.size(), blend, cost, rt::format_list(std::span<const std::size_t>(exact)));
}

// Lanes for one vertex of the mesh (step 10.3 to 10.5).
SkinLanes vertex_lanes(const GlbMesh& mesh, std::size_t v, std::span<const std::uint16_t> slots,
                       std::uint32_t force_index) {
    // A vertex past the end of the joint list falls back to joint 0 in all four lanes instead of
    // reading beyond it.
    std::array<std::uint16_t, 4> joints = {0, 0, 0, 0};
    if (v < mesh.joints.size()) {
        joints = mesh.joints[v];
    }
    std::array<std::uint16_t, 4> lanes{};
    for (std::size_t l = 0; l < 4; ++l) {
        // A forced index overrides every lane. Otherwise the joint is looked up in the host's
        // slots, and a joint value past the slot list takes slot 0, so a file with joint 60000
        // cannot index out of range.
        lanes[l] = force_index != k_switch_off ? static_cast<std::uint16_t>(force_index)
                   : joints[l] < slots.size()  ? slots[joints[l]]
                                               : 0;
    }
    // A vertex without weights is carried wholly by its first lane.
    const std::array<float, 4> weights =
        v < mesh.weights.size() ? mesh.weights[v] : std::array<float, 4>{1, 0, 0, 0};
    return order_skin_lanes(weights, lanes);
}

} // namespace

// ---- Pure helpers ----

SkinLanes order_skin_lanes(const std::array<float, 4>& weights,
                           const std::array<std::uint16_t, 4>& slots) {
    std::array<std::uint32_t, 4> order = {0, 1, 2, 3};
    // An insertion sort, heaviest first, on lane numbers rather than on the values, so weights and
    // slots can be permuted alike. The strict comparison keeps equal weights in file order and
    // leaves a NaN where it stands, as every comparison with it is false. Weights {0.2, 0.5, 0.3,
    // 0} give the order {1, 2, 0, 3}.
    for (std::size_t i = 1; i < 4; ++i) {
        for (std::size_t j = i; j > 0 && weights[order[j - 1]] < weights[order[j]]; --j) {
            std::swap(order[j - 1], order[j]);
        }
    }
    SkinLanes out{permute_lanes_f32(order, weights), permute_lanes_u16(order, slots)};
    // Written as a negated test so that NaN is caught along with zero and negative weights. The
    // slots stay in sorted order, and the one in front then carries the whole vertex.
    if (!(out.weights[0] > 0)) {
        out.weights = {1, 0, 0, 0};
    }
    return out;
}

// Bits of the region above the 12-bit field are masked off, so they cannot spill into the flag.
// Word 0x80000005 with region 3 keeps 0x80000005, adds 3 << 17 = 0x60000 and the flag, and gives
// 0xE0060005.
std::uint32_t region_meshlet_word(std::uint32_t word, std::uint32_t region) {
    return (word & k_region_keep) | ((region << k_region_shift) & k_region_bits) | k_region_flag;
}

std::uint8_t colour_channel_byte(float channel) {
    if (!(channel >= 0)) {
        return 0; // negative or NaN
    }
    // The cap at 1 comes before the scaling, so infinity becomes 255. Adding 0.5 makes the
    // truncating cast round to nearest: 0.5 gives 127.5 + 0.5 = 128, or 0x80.
    const float scaled = std::min(channel, 1.0f) * 255.0f + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// Packs red into the lowest byte and alpha into the highest. Only the first material counts, and a
// mesh without materials is opaque white. The factor {1.2, 0.5, -0.1, 1} gives 0xFF0080FF.
std::uint32_t base_colour_rgba(const GlbMesh& mesh) {
    const std::array<float, 4> c = mesh.materials.empty()
                                       ? std::array<float, 4>{1, 1, 1, 1}
                                       : mesh.materials.front().base_color_factor;
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        out |= std::uint32_t{colour_channel_byte(c[i])} << (8 * i);
    }
    return out;
}

// A colour list that is entirely opaque white counts as no colours, as does an empty one. The
// build then makes no palette and keeps the mesh's own texture coordinates.
bool mesh_has_vertex_colours(const GlbMesh& mesh) {
    return std::any_of(mesh.colors.begin(), mesh.colors.end(),
                       [](std::uint32_t c) { return c != k_opaque_white; });
}

// ---- Stage 1: the ped and its fit ----

std::optional<PedFit> read_single_ped(const EntityRef& ref, const GlbMesh& mesh) {
    // A reference whose entity is gone is refused before its address is used for any read.
    if (ref.kind != EntityKind::Ped || !ref.is_live()) {
        return std::nullopt;
    }
    PedFit p;
    p.draw_object = ped_drawable(ref);
    p.skeleton = skeleton_of(PedRef::make(ref.address, ref.generation));
    if (!is_plausible_pointer(p.draw_object, 4) || !is_plausible_pointer(p.skeleton, 4)) {
        rt::debug_log("native_mesh: install aborted (dh={:#x} skel={:#x})", p.draw_object,
                      p.skeleton);
        return std::nullopt;
    }
    // Needs the skeleton set above. It fills the joints, parents, positions and bones that the
    // host choice and the own palette use later, as well as the fit and the sample count tested
    // next.
    fit_mesh_to_skeleton(p, mesh);
    if (p.fit.found == 0) {
        rt::debug_log("native_mesh: install aborted (only {} joints matched)", p.samples);
        return std::nullopt;
    }
    // A fit can be found and still not line up. Going on would write every vertex through a bad
    // transform, so the install stops here and logs the scale and mean error.
    if (!fit_lines_up(p.fit)) {
        rt::log("native_mesh: install aborted: glb->bind bad fit scale={:.4} err={:.4}m",
                p.fit.scale, p.fit.mean_error);
        return std::nullopt;
    }
    rt::log("native_mesh: glb->bind scale={:.4} axis={} sign={} t=({:.3},{:.3},{:.3}) err={:.4}m "
            "mirrors={} joints={}",
            p.fit.scale, rt::format_list(std::span<const std::uint64_t>(p.fit.permutation)),
            rt::format_list(std::span<const float>(p.fit.signs), "{:?}"), p.fit.translation[0],
            p.fit.translation[1], p.fit.translation[2], p.fit.mean_error, fit_mirrors(p.fit),
            p.samples);
    return p;
}

// ---- Stage 1: the host ----

std::optional<SingleHost> choose_single_host(const PedFit& ped) {
    // Ranks the parts of the first render data by how cheaply their bone palettes serve the mesh's
    // joints and returns the cheapest. It returns nothing when the table does not read or no part
    // passes the checks.
    const std::vector<std::uint64_t> list = render_data_list(ped.draw_object);
    if (list.empty()) {
        return std::nullopt;
    }
    const std::uint64_t rd = list.front();
    const std::uint32_t count =
        read_u32_checked(rd + o::render_data::k_component_count).value_or(0);
    const std::uint64_t table = read_ptr_checked(rd + o::render_data::k_components).value_or(0);
    if (count == 0 || !is_plausible_pointer(table, 4)) {
        return std::nullopt;
    }
    const std::uint32_t forced = install_settings().host;
    std::optional<SingleHost> best;
    // The count comes from game memory, so the loop is also capped by k_host_parts_max.
    for (std::uint32_t i = 0; i < count && i < k_host_parts_max; ++i) {
        std::optional<HostPart> part = check_host_part(rd, i, k_lod_high, {});
        // The host check follows the first model; the model count must say there is one, and the
        // meshlets must be on the GPU.
        const std::uint64_t lod =
            read_ptr_checked(part ? part->drawable + o::drawable::k_lod0 : 0).value_or(0);
        if (!part || read_u16_checked(lod + o::lod::k_model_count).value_or(0) == 0 ||
            part->geometry.meshlet_gpu_address == 0) {
            continue;
        }
        // Turns the part's palette into skeleton bones. The match then gives both the cost and the
        // palette slot each joint would use in this part.
        const std::vector<PaletteBone> palette = resolve_palette(ped.skeleton, part->palette);
        const PaletteMatch match = bone_match_cost(palette, ped.joints, ped.parents, ped.positions);
        log_candidate(*part, palette, ped, match.total);
        double cost = match.total;
        if (forced != k_switch_off) {
            cost = i == forced ? k_forced_host_cost : cost + k_other_host_penalty;
        }
        // Strictly less, so on equal cost the part with the lower index stays.
        if (!best || cost < best->cost) {
            // The slots must be stored before the part is moved into the host below.
            part->joint_slots = match.slots;
            SingleHost h;
            h.part = std::move(*part);
            h.cost = cost;
            for (const PaletteBone& b : palette) {
                // One entry per palette slot in palette order, with -1 for a slot whose bone is
                // not usable, so positions keep matching the slots.
                h.palette_bones.push_back(b.usable ? static_cast<std::int16_t>(b.bone) : -1);
            }
            best = std::move(h);
        }
    }
    return best;
}

// Gives the host a palette made of the mesh's own bone tags and points each joint at its tag. When
// it returns early, own_tags stays empty and the slots from the match remain in use.
void apply_own_palette(const PedFit& ped, SingleHost& host) {
    if (!install_settings().own_palette) {
        return;
    }
    // Joints that are unbound or not found keep k_missing_tag. They share one palette entry, which
    // counts towards the length tested below.
    std::vector<std::uint32_t> joint_tags(ped.joints.size(), k_missing_tag);
    for (std::size_t j = 0; j < joint_tags.size() && j < ped.bones.bones.size(); ++j) {
        if (ped.bones.bones[j].flag != 0 && ped.joints[j].found) {
            joint_tags[j] = ped.bones.bones[j].tag;
        }
    }
    std::vector<std::uint32_t> tags = joint_tags;
    // Sorted first, because unique removes only neighbouring duplicates. Joint tags {50, 20, 50}
    // become the palette {20, 50} and the slots {1, 0, 1}.
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    // The palette maps and the model's count were proven for the model's palette length only.
    if (tags.empty() || tags.size() > host.part.palette.size()) {
        rt::debug_log("native_mesh: own palette of {} tags does not fit comp[{}]'s {}; palette "
                      "slots kept",
                      tags.size(), host.part.index, host.part.palette.size());
        return;
    }
    host.part.joint_slots.assign(joint_tags.size(), 0);
    for (std::size_t j = 0; j < joint_tags.size(); ++j) {
        // The search cannot miss, since the palette was built from these same tags, so each slot
        // is below the palette's length.
        const auto at = std::find(tags.begin(), tags.end(), joint_tags[j]);
        host.part.joint_slots[j] = static_cast<std::uint16_t>(at - tags.begin());
    }
    host.own_tags = std::move(tags);
}

// ---- Stage 2: the buffers ----

std::optional<SingleBuild> build_single_buffers(const PedFit& ped, const SingleHost& host,
                                                const GlbMesh& mesh, bool image_given) {
    // Reads the host's current geometry and layout and encodes the mesh to suit them. The joint
    // slots must be final by now, because they are baked into the vertices here.
    const InstallSettings& s = install_settings();
    SingleBuild b;
    b.geometry = read_geometry_info(host.part.geometry.geometry);
    b.layout_address =
        read_ptr_checked(b.geometry.vertex_buffer + o::vertex_buffer::k_layout).value_or(0);
    if (b.geometry.found == 0 || !is_plausible_pointer(b.layout_address, 4) ||
        !is_plausible_pointer(b.geometry.meshlet_buffer, 4)) {
        return std::nullopt;
    }
    const std::optional<VertexLayout> layout =
        read_vertex_layout(b.geometry.vertex_format, b.geometry.vertex_buffer);
    if (!layout) {
        return std::nullopt;
    }
    b.layout = *layout;

    const std::size_t n = mesh.positions.size();
    // The same fitted positions feed the vertices, the triangle order and the meshlets, so all
    // three describe the same shape.
    const FittedPositions fitted = fit_positions(ped.fit, mesh.positions);
    const std::vector<FitPoint> normals = fit_normals(ped.fit, mesh);
    std::vector<std::array<std::uint16_t, 4>> slots(n);
    std::vector<std::array<float, 4>> weights(n);
    for (std::size_t v = 0; v < n; ++v) {
        const SkinLanes lanes = vertex_lanes(mesh, v, host.part.joint_slots, s.force_index);
        slots[v] = lanes.slots;
        weights[v] = lanes.weights;
    }
    std::vector<std::array<float, 2>> palette_uvs;
    // A given image takes precedence over vertex colours. Without one, the colours become a
    // palette texture and each vertex gets coordinates that pick its colour there.
    if (!image_given && mesh_has_vertex_colours(mesh)) {
        const ColourPalette palette = build_colour_palette(mesh.colors);
        b.palette = palette.colours;
        // Every vertex starts on column 0, which covers those that have no palette index.
        palette_uvs.assign(n, {0.5f / k_palette_columns, 0.5f});
        for (std::size_t v = 0; v < n && v < palette.indices.size(); ++v) {
            // Index 3 is sampled at 3.5 / 256, about 0.0137.
            palette_uvs[v] = {(static_cast<float>(palette.indices[v]) + 0.5f) / k_palette_columns,
                              0.5f};
        }
    }
    // This span may view palette_uvs, which must outlive the encoding below.
    const std::span<const std::array<float, 2>> uvs =
        b.palette.empty() ? std::span<const std::array<float, 2>>(mesh.uvs) : palette_uvs;
    auto encoded =
        encode_vertices(b.layout, {fitted.positions, normals, uvs, mesh.colors, slots, weights},
                        {s.lod_offset, s.npc_mid_ch25});
    if (!encoded) {
        rt::debug_log("native_mesh: install aborted: {} ({} vertices)",
                      vertex_encode_error_text(encoded.error()), n);
        return std::nullopt;
    }
    b.vertices = std::move(*encoded);

    // A mirroring fit turns the triangles inside out, and the setting asks for one more flip. When
    // both hold they cancel, hence the inequality.
    const bool flip = fit_mirrors(ped.fit) != s.flip_winding;
    // Drops an incomplete last triangle: 11 indices give 9.
    std::vector<std::uint32_t> triangles(
        mesh.indices.begin(),
        mesh.indices.begin() + static_cast<std::ptrdiff_t>(mesh.indices.size() / 3 * 3));
    if (flip) {
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
            std::swap(triangles[t + 1], triangles[t + 2]);
        }
    }
    // Must come before the meshlets are built from this list, so that triangles close in space
    // also stand close together in it.
    morton_order_triangles(fitted.positions, triangles);
    const std::vector<Meshlet> meshlets = build_meshlets(fitted.positions, n, triangles);
    auto table = encode_meshlet_table(n, meshlets);
    if (!table) {
        rt::debug_log("native_mesh: install aborted: {}", meshlet_table_error_text(table.error()));
        return std::nullopt;
    }
    b.meshlets = std::move(*table);
    if (s.region != k_switch_off) {
        // Patched after encoding, and only in the table's first word.
        b.meshlets.words[0] = region_meshlet_word(b.meshlets.words[0], s.region);
        rt::debug_log("native_mesh: region={:#x} md_w0={:#010x}", s.region, b.meshlets.words[0]);
    }
    rt::debug_log("native_mesh: host comp[{}] palette={} flip={} verts={} meshlets={}",
                  host.part.index,
                  host.own_tags.empty() ? host.part.palette.size() : host.own_tags.size(), flip, n,
                  b.meshlets.descriptor_word & o::meshlet_data::k_meshlet_count_mask);
    return b;
}

// ---- The entry ----

void install_single_part(MeshInstallRecord& record, const InstallTextureContext& textures,
                         const EntityRef& ped_ref, const GlbMesh& mesh,
                         std::string_view texture_name, const InstallImage& image) {
    // Reset first, so each early return below leaves the failed state. Whatever the record held
    // before is lost.
    record = MeshInstallRecord{};
    // Must precede everything that uses the triangle corners as vertex indices.
    if (!mesh_is_sound(mesh)) {
        rt::debug_log("native_mesh: install aborted (the mesh has no vertices or a corner beyond "
                      "them)");
        return;
    }
    const std::optional<PedFit> ped = read_single_ped(ped_ref, mesh);
    if (!ped) {
        return;
    }
    std::optional<SingleHost> host = choose_single_host(*ped);
    if (!host) {
        return;
    }
    // Needs the chosen part, whose palette length limits the new one, and must run before the
    // build, which encodes the slots it changes.
    apply_own_palette(*ped, *host);
    const std::optional<SingleBuild> build =
        build_single_buffers(*ped, *host, mesh, !image.pixels.empty());
    if (!build) {
        return;
    }
    // Filled apart from the caller's record, which therefore ends up either reset or complete.
    MeshInstallRecord out;
    write_single_part(*ped, *host, *build, ped_ref, out);
    if (out.state == k_install_state_failed) {
        return;
    }
    // Textures are made only once the part has been written, so a failed write creates none.
    if (!install_settings().minimal) {
        make_single_part_textures(out, textures, texture_name, image, build->palette,
                                  base_colour_rgba(mesh));
    }
    out.texture_context = textures;
    rt::debug_log("native_mesh: SWAP INSTALLED ped={:#x} comp[{}] drw={:#x} verts={} meshlets={} "
                  "vb_bytes={} md_words={} new_vb={:#x} new_md={:#x}",
                  ped_ref.address, out.first_part, out.host_drawable, mesh.positions.size(),
                  build->meshlets.descriptor_word & o::meshlet_data::k_meshlet_count_mask,
                  build->vertices.bytes.size(), build->meshlets.words.size(), out.new_vertex_buffer,
                  out.new_meshlet_buffer);
    record = std::move(out);
}

} // namespace quarn
