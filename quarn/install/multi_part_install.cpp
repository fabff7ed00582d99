/*
 * Puts a skinned mesh on a game character by writing it into the buffers of the character's own
 * outfit parts. install_multi_part runs the stages in order: fit the mesh to the skeleton, scan
 * for parts that can host it, estimate what their buffers hold, simplify a mesh that is too big,
 * split it over the parts, write it and hide the rest. The list of host parts is shared between
 * stages, and prepare_own_palette may rewrite its joint slots before the split reads them. What
 * was changed is gathered in a local record that replaces the caller's at the very end, so that
 * the undo finds it in one place.
 */
#include "quarn/install/multi_part_install.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/format_list.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/ped_drawables.hpp"
#include "quarn/install/install_message.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/ped_skeleton.hpp"
#include "quarn/mesh/decimate.hpp"

namespace quarn {

namespace {

namespace o = offsets;

// Longest side, in metres, that the fitted mesh may have on any axis.
constexpr float k_extent_max = 15;
constexpr std::uint32_t k_normal_colour = 0xFFFF8080;
constexpr std::uint32_t k_specular_colour = 0xFF282828;
constexpr std::uint32_t k_white = 0xFFFFFFFF;

// Finds the character's draw object and skeleton and fits the mesh to it. The refusals go from the
// most basic cause to the most specific, so the message names the first thing that is wrong. An
// entity that is no live ped is refused without a message.
std::optional<PedFit> read_ped(const EntityRef& ref, const GlbMesh& mesh) {
    if (ref.kind != EntityKind::Ped || !ref.is_live()) {
        return std::nullopt;
    }
    PedFit p;
    const PedRef ped = PedRef::make(ref.address, ref.generation);
    p.draw_object = ped_drawable(ref);
    p.skeleton = skeleton_of(ped);
    if (p.draw_object == 0 || p.skeleton == 0 || !read_skeleton(p.skeleton)) {
        set_native_mesh_message(
            rt::format("the character has no drawable or skeleton yet (dh={:#x} skel={:#x})",
                       p.draw_object, p.skeleton));
        return std::nullopt;
    }
    fit_mesh_to_skeleton(p, mesh);
    // The sample count is looked at when no fit was found, to tell too few joints apart from
    // joints that give no scale.
    if (p.fit.found == 0 && p.samples < k_fit_samples_min) {
        set_native_mesh_message(
            rt::format("only {} of {} joints are humanoid bones the game skeleton has (need 3)",
                       p.samples, mesh.joint_names.size()));
        return std::nullopt;
    }
    if (p.fit.found == 0) { // enough joints, but they give no scale (all at one point, say)
        set_native_mesh_message(rt::format(
            "skeleton does not line up with the character ({} matched joints give no fit)",
            p.samples));
        return std::nullopt;
    }
    if (!fit_lines_up(p.fit)) {
        set_native_mesh_message(rt::format(
            "skeleton does not line up with the character (fit error {:.2}m, scale {:.4})",
            p.fit.mean_error, p.fit.scale));
        return std::nullopt;
    }
    return p;
}

// Looks through the parts of the first render data for those that can carry the mesh and matches
// the joints to each one's palette. The order found here is the order of the capacities and
// budgets computed later.
std::optional<PedHosts> scan_hosts(const PedFit& p, const GlbMesh& mesh) {
    PedHosts out;
    const std::vector<std::uint64_t> list = render_data_list(p.draw_object);
    if (list.empty()) {
        return std::nullopt;
    }
    out.render_data = list.front();
    // An unreadable count becomes 0, so the loop finds no host and the character is refused with
    // the message below.
    out.part_count =
        read_u32_checked(out.render_data + o::render_data::k_component_count).value_or(0);
    const std::string none = "the character has no skinned outfit part to carry the mesh";
    const InstallSettings& s = install_settings();
    std::vector<std::uint64_t> taken;
    for (std::uint32_t j = 0; j < out.part_count && j < k_host_parts_max; ++j) {
        std::optional<HostPart> part = check_host_part(out.render_data, j, s.lod_offset, taken);
        if (!part) {
            continue;
        }
        // Entered for accepted parts alone, so a component that was refused does not block a later
        // one that shares its geometry.
        taken.push_back(part->geometry.geometry);
        taken.push_back(part->geometry.vertex_data);
        match_host_joints(*part, p.skeleton, p.joints, mesh.joint_parents, p.parents, p.positions);
        out.parts.push_back(std::move(*part));
    }
    if (out.parts.empty()) {
        set_native_mesh_message(none);
        return std::nullopt;
    }
    return out;
}

// The own palette of the one selected part; none when it cannot take it.
std::optional<OwnPalette> prepare_own_palette(const PedFit& p, const GlbMesh& mesh,
                                              std::vector<HostPart>& parts) {
    const InstallSettings& s = install_settings();
    // An own palette needs exactly one selected part. A mask of 0, which elsewhere means all
    // parts, has no bit set and so gives none.
    if (std::popcount(s.hosts) != 1 || !s.own_palette) {
        return std::nullopt;
    }
    const auto it = std::find_if(parts.begin(), parts.end(),
                                 [&](const HostPart& h) { return (s.hosts >> h.index & 1) != 0; });
    if (it == parts.end()) {
        return std::nullopt;
    }
    OwnPalette own;
    own.part = it->index;
    own.model = it->model;
    // A joint keeps k_missing_tag unless it has a flagged bone that was also found in the
    // skeleton. That tag is then sorted into the list like the others and takes one slot.
    std::vector<std::uint32_t> joint_tags(mesh.joint_names.size(), k_missing_tag);
    for (std::size_t j = 0; j < joint_tags.size() && j < p.bones.bones.size(); ++j) {
        if (p.bones.bones[j].flag != 0 && j < p.joints.size() && p.joints[j].found) {
            joint_tags[j] = p.bones.bones[j].tag;
        }
    }
    own.tags = joint_tags;
    // Sorting before the removal of duplicates is required, as std::unique drops equal neighbours
    // alone. The sorted order is also the slot order.
    std::sort(own.tags.begin(), own.tags.end());
    own.tags.erase(std::unique(own.tags.begin(), own.tags.end()), own.tags.end());
    // The own list takes the place of the model's palette, so it must not be longer than that.
    if (own.tags.empty() || own.tags.size() > it->palette.size()) {
        return std::nullopt;
    }
    // The bones of the present palette, slot by slot, are what find_palette_maps searches by. A
    // tag the skeleton lacks stays in the list as -1, so that the later slots keep their places.
    for (const std::uint32_t tag : it->palette) {
        const BoneIndex b = bone_index_of(p.skeleton, tag);
        own.palette_bones.push_back(b.found ? static_cast<std::int16_t>(b.index) : -1);
    }
    // Bone indices in the order of own.tags, so both lists use the same slot numbers. A tag
    // without a bone gets index 0.
    for (const std::uint32_t tag : own.tags) {
        const BoneIndex b = bone_index_of(p.skeleton, tag);
        own.own_bones.push_back(b.found ? static_cast<std::uint16_t>(b.index) : 0);
    }
    // Slots into the own list are right only where the list can be written: a palette map the
    // game copies from, or the model's palette itself.
    const std::uint64_t palette = read_ptr_checked(it->model + o::model::k_palette).value_or(0);
    const bool palette_writable =
        is_plausible_pointer(palette, 4) && is_writable(palette, 4 * own.tags.size());
    // This exit comes before the joint slots are touched, so the part goes on with the slots that
    // match_host_joints gave it.
    if (!palette_writable && find_palette_maps(p.draw_object, own.palette_bones).empty()) {
        rt::debug_log("native_mesh: own palette of comp[{}] cannot be written; palette slots kept",
                      own.part);
        return std::nullopt;
    }
    // Replaces the slots in the game's palette with positions in the own list. Joint tags 30, 10,
    // 30, 20 give the list 10, 20, 30 and the slots 2, 0, 2, 1.
    for (std::size_t j = 0; j < it->joint_slots.size(); ++j) {
        const auto at = std::find(own.tags.begin(), own.tags.end(), joint_tags[j]);
        it->joint_slots[j] =
            at == own.tags.end() ? 0 : static_cast<std::uint16_t>(at - own.tags.begin());
        it->joint_costs[j] = 0;
    }
    return own;
}

// Logs which part suits each joint best, and changes nothing. It does no work unless debug logging
// is on.
void log_joint_parts(const GlbMesh& mesh, std::span<const HostPart> parts,
                     std::span<const float> capacities) {
    if (!rt::debug_enabled()) {
        return;
    }
    const std::uint64_t mask = install_settings().hosts;
    // Starting at 1 keeps the division below valid when the capacities are all 0.
    float largest = 1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (mask == 0 || (mask >> parts[i].index & 1) != 0) {
            largest = std::max(largest, capacities[i]);
        }
    }
    std::vector<std::uint32_t> best(mesh.joint_names.size(), 0);
    for (std::size_t j = 0; j < best.size(); ++j) {
        float best_score = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const float cost = j < parts[i].joint_costs.size() ? parts[i].joint_costs[j] : 1e9f;
            // Room makes up for a poorer match, by 0.5 at most for a selected part. A cost of 0.2
            // with the largest capacity scores -0.3 and beats a cost of 0.1 with half of it, which
            // scores -0.15.
            const float score = cost - 0.5f * capacities[i] / largest;
            if (i == 0 || score < best_score) {
                best_score = score;
                best[j] = parts[i].index;
            }
        }
    }
    rt::log("native_mesh: multi joint->comp {}",
            rt::format_list(std::span<const std::uint32_t>(best)));
}

std::string bounds_text(const FitPoint& lo, const FitPoint& hi) {
    return rt::format("({:.2}..{:.2},{:.2}..{:.2},{:.2}..{:.2})", lo[0], hi[0], lo[1], hi[1], lo[2],
                      hi[2]);
}

// Fills the three texture bindings of the record. A set passed in by the caller is taken over
// whole; otherwise textures are created, with solid colours for bindings 1 and 2.
void make_textures(MeshInstallRecord& record, const InstallTextureContext& context,
                   std::string_view name, const InstallImage& image,
                   const std::optional<InstallTextureSet>& existing,
                   std::span<const std::uint32_t> palette) {
    record.texture_context = context;
    if (existing) {
        record.textures = *existing;
        for (InstallBinding& b : record.textures) {
            b.owned = false; // the caller's set: the undo leaves it alone
        }
        return;
    }
    // A texture that could not be created leaves an empty binding, and the install goes on without
    // it.
    const auto bind = [](std::optional<std::int32_t> id) {
        return id ? InstallBinding{true, true, *id, 0} : InstallBinding{};
    };
    const std::string base(name);
    record.textures[1] = bind(install_solid_texture(context, base + "_n", k_normal_colour));
    record.textures[2] = bind(install_solid_texture(context, base + "_s", k_specular_colour));
    // The source of the main texture is chosen in this order: the image's pixels, plain white when
    // there is no palette either, else a small texture made from the palette of the split.
    if (!image.pixels.empty()) {
        record.textures[0] =
            bind(context.create == nullptr ? std::nullopt
                                           : context.create(context.owner, name, image.width,
                                                            image.height, image.pixels));
    } else if (palette.empty()) {
        record.textures[0] = bind(install_solid_texture(context, name, k_white));
    } else {
        const std::vector<std::uint8_t> pixels = palette_texture_pixels(palette, k_white);
        record.textures[0] = bind(context.create == nullptr
                                      ? std::nullopt
                                      : context.create(context.owner, name, k_palette_texture_width,
                                                       k_palette_texture_height, pixels));
    }
}

// Marking the state is enough, because the stages fill a local record and leave the caller's alone
// until the end.
void fail(MeshInstallRecord& record) {
    record.state = k_install_state_failed;
}

} // namespace

// Later stages use the indices to look up positions without further question, so one that is out
// of range refuses the whole mesh. A mesh with vertices but no indices passes here.
bool mesh_is_sound(const GlbMesh& mesh) {
    const std::size_t n = mesh.positions.size();
    return n != 0 && std::all_of(mesh.indices.begin(), mesh.indices.end(),
                                 [&](std::uint32_t i) { return i < n; });
}

// The comparisons are false for NaN, so a scale or mean error that is not a number fails as well;
// an infinite scale needs the extra test.
bool fit_lines_up(const SkeletonFit& fit) {
    return fit.scale > 0 && std::isfinite(fit.scale) && fit.mean_error <= k_fit_error_max;
}

// Fills in the rest of PedFit from p.skeleton, which must be set beforehand. The joints are
// resolved to bones first, since both the joint list and the fit samples are built from that
// result.
void fit_mesh_to_skeleton(PedFit& p, const GlbMesh& mesh) {
    p.positions = skeleton_bone_positions(p.skeleton);
    p.parents = skeleton_bone_parents(p.skeleton);
    const std::vector<FitPoint> binds = joint_bind_positions(mesh.inverse_bind_matrices);
    p.bones = resolve_joint_bones(mesh, p.skeleton);
    p.joints.assign(mesh.joint_names.size(), {});
    for (std::size_t j = 0; j < p.joints.size() && j < p.bones.bones.size(); ++j) {
        if (p.bones.bones[j].flag != 0) {
            const BoneIndex b = bone_index_of(p.skeleton, p.bones.bones[j].tag);
            // An unmatched joint has bone 0 with found unset, so found must be tested before the
            // bone is used.
            p.joints[j] = {b.found, static_cast<std::uint32_t>(b.found ? b.index : 0)};
        }
    }
    const std::vector<FitSample> samples =
        collect_fit_samples(p.bones, binds, p.positions, p.skeleton);
    p.samples = samples.size();
    p.fit = fit_skeleton(samples);
}

void install_multi_part(MeshInstallRecord& record, const InstallTextureContext& textures,
                        const EntityRef& ped_ref, const GlbMesh& input_mesh,
                        std::string_view texture_name, const InstallImage& image,
                        const std::optional<InstallTextureSet>& existing) {
    // Set before the first check, so that leaving early at any point reports a failed install.
    record.state = k_install_state_failed;
    // Clears the text of an earlier attempt, which would otherwise be shown as the result of this
    // one.
    clear_native_mesh_message();
    const InstallSettings& s = install_settings();
    if (!mesh_is_sound(input_mesh)) {
        rt::log("native_mesh: the mesh has no vertices or a corner beyond them");
        return fail(record);
    }
    const std::optional<PedFit> ped = read_ped(ped_ref, input_mesh);
    if (!ped) {
        return fail(record);
    }
    std::optional<PedHosts> hosts = scan_hosts(*ped, input_mesh);
    if (!hosts) {
        return fail(record);
    }
    std::vector<HostPart>& parts = hosts->parts;
    // Must come before the split, since it can change the joint slots and costs in parts that the
    // split works from.
    const std::optional<OwnPalette> own = prepare_own_palette(*ped, input_mesh, parts);
    const std::vector<float> vertex_capacity = host_vertex_capacity(parts);
    log_joint_parts(input_mesh, parts, vertex_capacity);
    const std::vector<BufferCapacity> capacities = host_buffer_capacity(parts);
    const std::vector<float> bytes_per_vertex = host_bytes_per_vertex(parts);

    const std::size_t triangles = input_mesh.indices.size() / 3;
    const std::vector<float> ones(parts.size(), 1.0f);
    // The mesh's own average of vertices per triangle turns bytes per vertex into bytes per
    // triangle. 5000 vertices in 8000 triangles make 0.625; a mesh without triangles is divided by
    // 1.
    const std::vector<std::uint64_t> budgets = part_triangle_budgets(
        parts, s.hosts, capacities, bytes_per_vertex, pack_vertex_records(input_mesh),
        static_cast<float>(input_mesh.positions.size()) /
            static_cast<float>(std::max<std::size_t>(triangles, 1)),
        ones);
    std::uint64_t total = 0;
    for (const std::uint64_t b : budgets) {
        // Adds with a ceiling. A single budget may already be the largest 64-bit value, and a
        // plain sum would wrap to a small total and simplify a mesh that fits.
        total = b > ~0ull - total ? ~0ull : total + b;
    }
    GlbMesh decimated;
    const GlbMesh* mesh = &input_mesh;
    if (total < triangles) {
        // Joints that landed on the same bone share a group number, the bone index, while
        // unmatched joints stay without a group.
        std::vector<std::uint32_t> groups(input_mesh.joint_names.size(), k_no_joint_group);
        for (std::size_t j = 0; j < groups.size(); ++j) {
            if (ped->joints[j].found) {
                groups[j] = ped->joints[j].bone;
            }
        }
        // Aims at nine tenths of the estimate, to leave room for what the split adds. If the
        // buffers hold 20000 triangles and the mesh has 30000, the target is 18000.
        decimated = decimate_mesh(input_mesh, static_cast<std::size_t>(total * 9 / 10), groups);
        mesh = &decimated;
        set_native_mesh_message(rt::format(
            "the model has {} triangles, the character's buffers hold about {}: simplified to {} "
            "triangles ({} vertices)",
            triangles, total, decimated.indices.size() / 3, decimated.positions.size()));
    }

    // From here on mesh is the one to use: it points to the simplified copy if there is one, and
    // the positions and normals must match its vertices.
    const FittedPositions fitted = fit_positions(ped->fit, mesh->positions);
    const std::vector<FitPoint> normals = fit_normals(ped->fit, *mesh);
    const bool mirrors = fit_mirrors(ped->fit);
    rt::log("native_mesh: glb->bind scale={:.4} axis={} sign={} t=({:.3},{:.3},{:.3}) err={:.4}m "
            "mirrors={} joints={} pos_aabb={} vs_aabb={}{}",
            ped->fit.scale, rt::format_list(std::span<const std::uint64_t>(ped->fit.permutation)),
            rt::format_list(std::span<const float>(ped->fit.signs), "{:?}"),
            ped->fit.translation[0], ped->fit.translation[1], ped->fit.translation[2],
            ped->fit.mean_error, mirrors, ped->samples, bounds_text(fitted.raw_min, fitted.raw_max),
            bounds_text(fitted.fitted_min, fitted.fitted_max),
            fitted.non_finite_outputs != 0 ? rt::format(" non_finite={}", fitted.non_finite_outputs)
                                           : std::string());
    const FitPoint& lo = fitted.fitted_min;
    const FitPoint& hi = fitted.fitted_max;
    // The limit checks below are written as negated comparisons, so an extent that is NaN is
    // refused too. A height from -1 to 14.5 gives 15.5 and is over the limit.
    const FitPoint extent = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    // No finite position leaves a minimum above its maximum: that is no bound either.
    if (!std::isfinite(lo[0]) || !std::isfinite(hi[0]) || lo[0] > hi[0] || lo[1] > hi[1] ||
        lo[2] > hi[2] || !(extent[0] <= k_extent_max) || !(extent[1] <= k_extent_max) ||
        !(extent[2] <= k_extent_max)) {
        // Without a finite position the extents are not numbers worth showing.
        const auto shown = [](float e) { return e >= 0 ? e : 0.0f; };
        set_native_mesh_message(
            rt::format("fitted mesh bounds are too large ({:.1}m x {:.1}m x {:.1}m)",
                       shown(extent[0]), shown(extent[1]), shown(extent[2])));
        return fail(record);
    }

    // Vertex colours become a palette texture when nothing else supplies the look: no image, no
    // texture set from the caller, and colours present in the mesh.
    const bool use_palette = image.pixels.empty() && !existing && !mesh->colors.empty();
    // A fit that mirrors the mesh turns its triangles inside out, so the winding is reversed for
    // it. The flip_winding setting inverts that choice, and the two together cancel out.
    const SplitInput split_input{mesh,
                                 fitted.positions,
                                 normals,
                                 ped->joints,
                                 capacities,
                                 bytes_per_vertex,
                                 mirrors != s.flip_winding,
                                 use_palette};
    const std::optional<SplitResult> split = split_over_parts(parts, split_input);
    if (!split) {
        return fail(record);
    }
    // Checked while game memory is still as it was, so there is nothing to undo.
    if (split->parts.empty()) {
        set_native_mesh_message("the model has no triangle left to install");
        return fail(record);
    }

    // From here on the game draws what is written; a part that cannot take it undoes it all.
    MeshInstallRecord out;
    if (!write_built_parts({parts, capacities, split->parts}, out)) {
        return fail(record);
    }
    // write_built_parts must have run first, because out.used_parts tells the hiding here and the
    // emptying further down which parts carry the mesh and have to stay.
    out.hidden_parts = hide_components_except(ped->draw_object, out.used_parts);
    // The detail levels are pinned just for a mesh written at the high level, and not in minimal
    // mode.
    if (s.lod_offset == k_lod_high && !s.minimal) {
        out.detail_levels = pin_detail_levels(ped->draw_object, parts, split->parts);
    }
    std::uint64_t state = k_install_state_installed;
    if (s.hide_direct && hide_own_drawable(ped->draw_object, out)) {
        state = k_install_state_own_hidden;
    }
    // Made after the write has succeeded, so a refused install has created no textures that would
    // need releasing.
    make_textures(out, textures, texture_name, image, existing, split->palette);
    out.emptied_descriptors = kill_components(hosts->render_data, s.kill_comps, out.used_parts);
    out.hidden_drawables = hide_listed_drawables(hosts->render_data, s.hide_drawables);
    // The split may have left the selected part unused. Its palette is then left as it is, as no
    // written vertex refers to the new slots.
    if (own && std::find(out.used_parts.begin(), out.used_parts.end(), own->part) !=
                   out.used_parts.end()) {
        write_own_palette(*own, ped->draw_object, out);
    }
    rt::debug_log("native_mesh: MULTI SWAP INSTALLED ped={:#x} hosts={} verts={} killed={} "
                  "hidden_drawables={}",
                  ped_ref.address, rt::format_list(std::span<const std::uint32_t>(out.used_parts)),
                  mesh->positions.size(), out.emptied_descriptors.size(),
                  out.hidden_drawables.size());
    out.ped = ped_ref;
    out.first_part = out.used_parts.front();
    out.state = state;
    // The caller's record is replaced in one step, with the final state and everything the undo
    // needs. A new change to game memory has to be entered in out before this point.
    record = std::move(out);
}

} // namespace quarn
