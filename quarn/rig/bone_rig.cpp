/*
 * Places an avatar, split into rigid pieces that each follow one bone, on a ped's live skeleton by
 * appending render instances to the caller's list. compose_rig_pose drives it: a skeleton other
 * than the one last fitted goes through calibrate first, which compares the default pose with the
 * avatar's bind directions and stores a rotation offset and a length ratio per piece. place_pieces
 * then combines those offsets with the bone transforms read on this call. The AvatarRig carries
 * the calibration, the live pose and the diagnostic countdown between calls, and calibration[p]
 * must stay paired with segments[p].
 */
#include "quarn/rig/bone_rig.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/skeleton_poses.hpp"
#include "quarn/mesh/bone_names.hpp"
#include "quarn/rig/host_renderer.hpp"

namespace quarn {

namespace {

using Float3 = std::array<float, 3>;

// Directions shorter than this are unusable.
constexpr float k_min_direction = 0.000001f;
// An avatar bone shorter than this gets no limb ratio.
constexpr float k_min_limb_length = 0.0001f;
// Bind and game directions this close to opposite (dot product) need a chosen half-turn axis.
constexpr float k_opposite_dot = -0.9999f;
// Limb stretch limits: beyond them the avatar's proportions win over the skeleton's.
constexpr float k_min_ratio = 0.6f;
constexpr float k_max_ratio = 1.6f;
// A parent matrix counts as readable when rows 0 and 2 are this close to unit length.
constexpr float k_matrix_row_tolerance = 0.05f;
// The axes gizmo stands this far ahead of and above the object origin, in metres.
constexpr float k_gizmo_forward = 0.9f;
constexpr float k_gizmo_up = 0.3f;
constexpr std::uint32_t k_instance_word = 0x100;

// The bones whose pieces are stretched to the game's bone length.
constexpr std::uint32_t k_limb_bones[] = {
    k_skel_l_upperarm, k_skel_r_upperarm, k_skel_l_forearm, k_skel_r_forearm, k_skel_l_thigh,
    k_skel_r_thigh,    k_skel_l_calf,     k_skel_r_calf,    k_skel_l_foot,    k_skel_r_foot};

// Shared by every rig. constinit demands constant initialization, so code that runs during static
// initialization already finds the switches set up.
constinit RigPoseSwitches g_switches{};

float dot(const Float3& a, const Float3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Float3 cross(const Float3& a, const Float3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Float3 minus(const Float3& a, const Float3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Float3 scaled(const Float3& a, float s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
float length(const Float3& a) {
    return std::sqrt(dot(a, a));
}
Float3 as_float3(const Vec3& v) {
    return {v.x, v.y, v.z};
}
Float3 translation_of(const BoneTransform& t) {
    return {t.translation[0], t.translation[1], t.translation[2]};
}
Vec3 add(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 times(const Vec3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float distance(const Vec3& a, const Vec3& b) {
    return length({a.x - b.x, a.y - b.y, a.z - b.z});
}

// `v` divided by its length when that is above the usable minimum.
std::optional<Float3> unit(const Float3& v) {
    const float l = length(v);
    // The negated comparison also rejects NaN, since NaN > x is false; an infinite length needs
    // the separate test, because dividing by it would give a zero or NaN direction.
    if (!(l > k_min_direction) || !std::isfinite(l)) {
        return std::nullopt;
    }
    return scaled(v, 1.0f / l);
}

// For a unit quaternion stored as x, y, z, w this is the inverse rotation; calibrate depends on
// that to cancel the default pose.
Quaternion conjugate(const Quaternion& q) {
    return {-q[0], -q[1], -q[2], q[3]};
}

bool is_limb(std::uint32_t bone) {
    return std::find(std::begin(k_limb_bones), std::end(k_limb_bones), bone) !=
           std::end(k_limb_bones);
}

// Tested before any arithmetic on a live transform, because one NaN component would spread through
// the quaternion products into all three axes.
bool all_finite(const BoneTransform& t) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (!std::isfinite(t.rotation[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!std::isfinite(t.translation[i])) {
            return false;
        }
    }
    return true;
}

// The rotation of the matrix with columns c0, c1, c2: the branch is chosen by the largest of
// the trace and the three diagonal terms, so that the divisor stays large.
Quaternion matrix_rotation(const Float3& c0, const Float3& c1, const Float3& c2) {
    const float m00 = c0[0], m10 = c0[1], m20 = c0[2];
    const float m01 = c1[0], m11 = c1[1], m21 = c1[2];
    const float m02 = c2[0], m12 = c2[1], m22 = c2[2];
    const float trace = m00 + m11 + m22;
    Quaternion q;
    // With the identity matrix the trace is 3, s is 4 and the result is (0, 0, 0, 1). For a half
    // turn about x the trace is -1, where trace + 1 would make the divisor zero; m00 is then the
    // largest at 1, and the next branch gives s = 4 and (1, 0, 0, 0).
    if (trace >= m00 && trace >= m11 && trace >= m22) {
        const float s = 2 * std::sqrt(trace + 1);
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, s / 4};
    } else if (m00 >= m11 && m00 >= m22) {
        const float s = 2 * std::sqrt(1 + m00 - m11 - m22);
        q = {s / 4, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 >= m22) {
        const float s = 2 * std::sqrt(1 + m11 - m00 - m22);
        q = {(m01 + m10) / s, s / 4, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const float s = 2 * std::sqrt(1 + m22 - m00 - m11);
        q = {(m02 + m20) / s, (m12 + m21) / s, s / 4, (m10 - m01) / s};
    }
    // Columns that are slightly off orthonormal give a quaternion slightly off unit length, and
    // the callers multiply and conjugate the result as a unit rotation.
    return quat_normalize(q);
}

// ---- Calibration ----------------------------------------------------------------------------

struct DefaultPose {
    std::uint64_t skeleton = 0;
    SkeletonPoses poses;
    // A placeholder of size zero; calibrate replaces it with one sized to the skeleton's bone
    // count before the first lookup.
    BoneTransformCache cache{0};

    // The index is used only after `found` is checked. Lookups share one cache, so the body frame
    // and all the pieces of a calibration work from the same set of default transforms.
    std::optional<BoneTransform> model(BoneIndex bone) {
        if (!bone.found) {
            return std::nullopt;
        }
        return bone_model_transform(poses, static_cast<std::uint32_t>(bone.index), cache);
    }
    std::optional<Float3> translation(std::uint32_t tag) {
        const std::optional<BoneTransform> t = model(bone_index_of(skeleton, tag));
        return t ? std::optional<Float3>(translation_of(*t)) : std::nullopt;
    }
};

// The body frame of the default pose: side (left to right thigh), forward and up (pelvis to
// head) as a rotation; the identity when a bone is missing or a direction unusable.
Quaternion body_frame(DefaultPose& pose) {
    const auto pelvis = pose.translation(k_skel_pelvis);
    const auto head = pose.translation(k_skel_head);
    const auto left = pose.translation(k_skel_l_thigh);
    const auto right = pose.translation(k_skel_r_thigh);
    if (!pelvis || !head || !left || !right) {
        return k_identity_rotation;
    }
    const std::optional<Float3> up = unit(minus(*head, *pelvis));
    if (!up) {
        return k_identity_rotation;
    }
    // Removing the part along `up` makes the side axis perpendicular to it even when the hips are
    // tilted. With up (0, 0, 1) and across (0.2, 0, 0.05), the dot is 0.05 and (0.2, 0, 0)
    // remains, so side becomes (1, 0, 0).
    const Float3 across = minus(*right, *left);
    const std::optional<Float3> side = unit(minus(across, scaled(*up, dot(across, *up))));
    if (!side) {
        return k_identity_rotation;
    }
    // The order up x side keeps the frame right-handed: (0, 0, 1) x (1, 0, 0) is (0, 1, 0). The
    // reverse order would give a mirrored matrix, which no quaternion can represent.
    return matrix_rotation(*side, cross(*up, *side), *up);
}

struct PieceMatch {
    Quaternion arc = k_identity_rotation;
    float ratio = 1;
};

// The arc from the avatar's bone direction (turned into the body frame) to the game bone's, and
// the limb ratio; identity and 1 when the piece has no child or a direction is unusable.
PieceMatch match_piece(const RigSegment& piece, const BoneTransform& bone, Quaternion body,
                       DefaultPose& pose) {
    if (piece.has_child == 0 || piece.has_direction == 0) {
        return {};
    }
    const std::optional<BoneTransform> child =
        pose.model(bone_index_of(pose.skeleton, piece.child_tag));
    if (!child) {
        return {};
    }
    // The direction is turned into the body frame first, so the arc covers only the remaining
    // difference between the avatar's bind pose and the skeleton's default pose. bone_arc needs
    // unit vectors; the unnormalized ones are kept for the length ratio below.
    const std::optional<Float3> v = unit(quat_rotate(body, piece.direction));
    const Float3 game = minus(translation_of(*child), translation_of(bone));
    const std::optional<Float3> l = unit(game);
    if (!v || !l) {
        return {};
    }
    PieceMatch match;
    match.arc = bone_arc(*v, *l);
    const float bind_length = length(piece.direction);
    // Non-limb pieces keep ratio 1, and the length test keeps the division away from zero. A limb
    // of 0.25 against a game bone of 0.5 gives 2.0, clamped to 1.6.
    if (is_limb(piece.bone) && bind_length > k_min_limb_length) {
        match.ratio = std::clamp(length(game) / bind_length, k_min_ratio, k_max_ratio);
    }
    return match;
}

// Fails only when the skeleton cannot be read, and then leaves the rig as it was. A single missing
// bone does not fail the calibration; it only affects its own piece.
bool calibrate(AvatarRig& rig, std::uint64_t skeleton) {
    const std::optional<SkeletonView> view = read_skeleton(skeleton);
    if (!view) {
        return false;
    }
    DefaultPose pose;
    pose.skeleton = skeleton;
    pose.poses = read_skeleton_poses(*view);
    pose.cache = BoneTransformCache(view->bone_count);
    const Quaternion body = body_frame(pose);
    std::vector<SegmentCalibration> items;
    items.reserve(rig.segments.size());
    std::string binds;
    for (const RigSegment& piece : rig.segments) {
        // The item is added before any check, so a skipped piece still takes its place and later
        // items keep the index of their segment.
        SegmentCalibration& item = items.emplace_back();
        const BoneIndex bone = bone_index_of(skeleton, piece.bone);
        if (!bone.found || static_cast<std::uint32_t>(bone.index) >= view->bone_count) {
            continue;
        }
        const auto index = static_cast<std::uint32_t>(bone.index);
        const std::optional<std::uint32_t> record = bone_record_index(*view, index);
        if (!record) {
            continue;
        }
        // Set before the default transform is looked up, so a piece whose bone has a record but no
        // default pose is still drawn, with the body frame as its only offset.
        item.valid = true;
        item.record_index = *record;
        item.bone_index = index;
        const std::optional<BoneTransform> t = pose.model(bone);
        if (!t) {
            item.offset_rotation = body;
            continue;
        }
        const PieceMatch match = match_piece(piece, *t, body, pose);
        // Chosen so that live * offset equals arc * body when the live rotation matches the
        // default one: the default rotation cancels against its conjugate. The piece is then
        // turned into the body frame first and onto the game bone second; swapping the factors
        // would apply the arc to the wrong direction.
        item.offset_rotation =
            quat_normalize(quat_multiply(quat_multiply(conjugate(t->rotation), match.arc), body));
        item.length_ratio = match.ratio;
        if (rig.diagnostics_logged != 0) {
            continue; // the line is written once: peds taking turns recalibrate every frame
        }
        binds += rt::format(" {:08x}@({:.3},{:.3},{:.3})x{:.2}", piece.bone, t->translation[0],
                            t->translation[1], t->translation[2], match.ratio);
    }
    if (rig.diagnostics_logged == 0) {
        rig.diagnostics_logged = 1;
        rt::log("bone_rig: bound skel={:#x} bones={} frame=({:.3},{:.3},{:.3},{:.3}) bind:{}",
                skeleton, view->bone_count, body[0], body[1], body[2], body[3], binds);
    }
    // Both fields change together at the end. compose_rig_pose skips calibration when
    // calibrated_skeleton matches, so that field must never name a skeleton whose items are not in
    // place.
    rig.calibration = std::move(items);
    rig.calibrated_skeleton = skeleton;
    return true;
}

// ---- Every frame ----------------------------------------------------------------------------

struct ParentMatrix {
    bool readable = false;
    ObjectFrame frame;
};

// Follows the pointer stored in the skeleton and reads the matrix through checked reads. Any
// failure returns with `readable` false, and the caller falls back to the ped's own axes.
ParentMatrix read_parent_matrix(std::uint64_t skeleton) {
    namespace m = offsets::skeleton_matrix;
    ParentMatrix out;
    const std::optional<std::uint64_t> address =
        read_u64_checked(skeleton + offsets::skeleton::k_parent_matrix);
    if (!address || !is_plausible_pointer(*address, m::k_alignment)) {
        return out;
    }
    const auto rows = read_value_checked<std::array<float, 4 * m::k_rows>>(*address);
    if (!rows) {
        return out;
    }
    std::array<Vec3, m::k_rows> row;
    for (std::size_t r = 0; r < m::k_rows; ++r) {
        // Each row takes four floats, of which the fourth is dropped: row 2 comes from elements 8,
        // 9 and 10.
        row[r] = {(*rows)[4 * r], (*rows)[4 * r + 1], (*rows)[4 * r + 2]};
        if (!std::isfinite(row[r].x) || !std::isfinite(row[r].y) || !std::isfinite(row[r].z)) {
            return out;
        }
    }
    const auto near_unit = [](const Vec3& v) {
        return std::fabs(length(as_float3(v)) - 1.0f) <= k_matrix_row_tolerance;
    };
    // Lengths from 0.95 to 1.05 pass. The frame is filled in even when this test fails, so
    // `readable` has to be checked before the frame is used.
    out.readable = near_unit(row[0]) && near_unit(row[2]);
    out.frame = {row[0], row[1], row[2], row[3]};
    return out;
}

// A placed piece: its instance's place in the list and its piece number.
struct Drawn {
    // The two numbers differ once a piece is skipped or the list was not empty on entry: with five
    // instances already present and piece 0 skipped, piece 1 is stored as {5, 1}.
    std::uint32_t instance;
    std::uint32_t piece;
};

struct Frame {
    std::uint64_t skeleton = 0;
    ObjectFrame frame; // where pieces are placed
    ObjectFrame ped;   // the ped's own axes and position
    ParentMatrix matrix;
    // Cannot overflow: place_pieces adds an entry only together with an instance, and stops when
    // the whole list reaches this same limit.
    std::array<Drawn, k_scene3d_max_instances> drawn{};
    std::size_t drawn_count = 0;
};

Scene3dInstance placed(std::uint32_t slot, const Vec3& position, float scale, const Vec3& x,
                       const Vec3& y, const Vec3& z) {
    Scene3dInstance out;
    out.slot = slot;
    out.animation_word = k_instance_word;
    out.position = position;
    out.scale = scale;
    out.x_axis = x;
    out.y_axis = y;
    out.z_axis = z;
    return out;
}

bool is_finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool is_finite(const Scene3dInstance& i) {
    return is_finite(i.position) && std::isfinite(i.scale) && is_finite(i.x_axis) &&
           is_finite(i.y_axis) && is_finite(i.z_axis);
}

// The live transform of a piece's bone by the configured source.
std::optional<BoneTransform> piece_transform(const SegmentCalibration& item, LivePose& live) {
    // With locals, the transform is composed from the bone index through the cache. Otherwise it
    // is read directly from the record array, where these records start at transform_count + 1:
    // with a count of 80, record 5 is entry 86. The range check keeps the index within that second
    // block.
    if (live.locals) {
        return live_bone_transform(live.view, static_cast<std::uint32_t>(item.bone_index),
                                   live.cache);
    }
    if (item.record_index >= live.view.transform_count) {
        return std::nullopt;
    }
    return bone_array_record(live.view, live.view.transform_count + 1 + item.record_index);
}

// Returns how many pieces were appended. Pieces without a valid calibration or a finite live
// transform are passed over, while a full list ends the loop.
std::size_t place_pieces(AvatarRig& rig, std::vector<Scene3dInstance>& instances, Frame& f) {
    std::size_t count = 0;
    for (std::size_t p = 0; p < rig.segments.size(); ++p) {
        if (instances.size() >= k_scene3d_max_instances) {
            break;
        }
        if (p >= rig.calibration.size() || !rig.calibration[p].valid) {
            continue;
        }
        const SegmentCalibration& item = rig.calibration[p];
        const std::optional<BoneTransform> t = piece_transform(item, rig.live);
        if (!t || !all_finite(*t)) {
            continue;
        }
        const Quaternion q = quat_normalize(quat_multiply(t->rotation, item.offset_rotation));
        // Turns a unit axis of the piece into object space with q, then into the world with the
        // placement frame. The origin is added only to the position, since axes are directions.
        const auto axis = [&](const Float3& e) { return frame_rotate(f.frame, quat_rotate(q, e)); };
        const Scene3dInstance instance =
            placed(static_cast<std::uint32_t>(rig.segments[p].slot),
                   add(f.frame.origin, frame_rotate(f.frame, translation_of(*t))),
                   item.length_ratio, axis({1, 0, 0}), axis({0, 1, 0}), axis({0, 0, 1}));
        if (!is_finite(instance)) {
            continue; // a huge translation or a broken ped matrix: nothing a renderer can place
        }
        f.drawn[f.drawn_count++] = {static_cast<std::uint32_t>(instances.size()),
                                    static_cast<std::uint32_t>(p)};
        instances.push_back(instance);
        ++count;
    }
    return count;
}

// ---- Diagnostics ----------------------------------------------------------------------------

void log_parent_matrix(const Frame& f) {
    if (!f.matrix.readable) {
        rt::log("bone_rig: skel parent matrix unreadable");
        return;
    }
    const ObjectFrame& m = f.matrix.frame;
    // The gap between the two origins, logged in world axes and again projected on the ped's
    // right, forward and up. The last two dot products are 1 when the matrix and the ped face the
    // same way and stand equally upright.
    const Float3 d = minus(as_float3(m.origin), as_float3(f.ped.origin));
    rt::log("bone_rig: skel parent vs entity: dpos=({:.3},{:.3},{:.3}) "
            "local(r,f,u)=({:.3},{:.3},{:.3}) fwd.fwd={:.4} up.up={:.4}",
            d[0], d[1], d[2], dot(d, as_float3(f.ped.right)), dot(d, as_float3(f.ped.forward)),
            dot(d, as_float3(f.ped.up)), dot(as_float3(m.forward), as_float3(f.ped.forward)),
            dot(as_float3(m.up), as_float3(f.ped.up)));
}

// Measures how far the end of each placed piece lies from the live position of its child bone. It
// reads back the instances actually appended, so it must run after place_pieces with the same
// Frame.
void log_joint_check(const AvatarRig& rig, LivePose& live,
                     const std::vector<Scene3dInstance>& instances, const Frame& f) {
    std::string joints;
    for (std::size_t k = 0; k < f.drawn_count; ++k) {
        const RigSegment& piece = rig.segments[f.drawn[k].piece];
        if (piece.has_child == 0) {
            continue;
        }
        const BoneIndex child = bone_index_of(f.skeleton, piece.child_tag);
        const std::optional<BoneTransform> live_child =
            source_bone_transform(child.found, static_cast<std::uint32_t>(child.index), live);
        if (!live_child) {
            continue;
        }
        const Scene3dInstance& at = instances[f.drawn[k].instance];
        const Float3& d = piece.direction;
        // The piece's direction is expressed in its own axes and keeps its bind length, so scaling
        // the sum by the ratio gives the drawn end. A clamped limb shows an error even in the
        // default pose: 0.25 at ratio 1.6 reaches 0.4, which is 0.1 short of a 0.5 bone.
        const Vec3 reach =
            add(add(times(at.x_axis, d[0]), times(at.y_axis, d[1])), times(at.z_axis, d[2]));
        const Vec3 predicted = add(at.position, times(reach, at.scale));
        const Vec3 actual = add(f.frame.origin, frame_rotate(f.frame, translation_of(*live_child)));
        joints += rt::format(" {:08x}->{:08x} err={:.3}m", piece.bone, piece.child_tag,
                             distance(predicted, actual));
    }
    rt::log("bone_rig: joint check (locals={}):{}", live.locals, joints);
}

// Reads every valid piece from both sources, whichever one is configured, so that the log shows
// whether switching between them would move anything.
void log_sources(const AvatarRig& rig, LivePose& live) {
    std::string pieces;
    const std::uint64_t d = live.view.transform_count;
    for (std::size_t p = 0; p < rig.segments.size() && p < rig.calibration.size(); ++p) {
        const SegmentCalibration& item = rig.calibration[p];
        if (!item.valid || item.record_index >= d) {
            continue;
        }
        const auto object = bone_array_record(live.view, d + 1 + item.record_index);
        const auto composed =
            live_bone_transform(live.view, static_cast<std::uint32_t>(item.bone_index), live.cache);
        if (!object || !composed) {
            continue;
        }
        const Float3 at = translation_of(*object);
        const float dp = length(minus(at, translation_of(*composed)));
        // The absolute value is needed because q and -q are the same rotation: a dot of -1 is full
        // agreement and is logged as 1.
        const float agree = std::fabs(object->rotation[0] * composed->rotation[0] +
                                      object->rotation[1] * composed->rotation[1] +
                                      object->rotation[2] * composed->rotation[2] +
                                      object->rotation[3] * composed->rotation[3]);
        pieces += rt::format(" {:08x}:dp={:.3}/dot={:.3}@({:.2},{:.2},{:.2})", rig.segments[p].bone,
                             dp, agree, at[0], at[1], at[2]);
    }
    rt::log("bone_rig: object vs composed-locals (pos = object space: +x right, +y forward, +z "
            "up):{}",
            pieces);
}

} // namespace

// Returns the shared object itself, so a change made through the reference applies from the next
// compose_rig_pose call.
RigPoseSwitches& rig_pose_switches() {
    return g_switches;
}

// Letter case is ignored, so "LOCALS" matches; any other text selects the record array.
bool rig_source_is_locals(std::string_view value) {
    return rt::ascii_eq_ci(value, "locals");
}

// Rotation only: x goes along right, y along forward and z along up. Callers that need a point add
// the frame's origin themselves.
Vec3 frame_rotate(const ObjectFrame& frame, const std::array<float, 3>& v) {
    return add(add(times(frame.right, v[0]), times(frame.forward, v[1])), times(frame.up, v[2]));
}

Quaternion bone_arc(const std::array<float, 3>& v, const std::array<float, 3>& l) {
    // Close to opposite, both the cross product and 1 + dot approach zero and the axis is lost, so
    // a perpendicular one is picked. The limit is about 0.8 degrees from opposite. For v along x
    // the first cross product vanishes and the y axis is tried instead; w = 0 makes a half turn.
    if (dot(v, l) < k_opposite_dot) {
        std::optional<Float3> axis = unit(cross({1, 0, 0}, v));
        if (!axis) {
            axis = unit(cross({0, 1, 0}, v));
        }
        const Float3 about = axis.value_or(Float3{0, 0, 1});
        return {about[0], about[1], about[2], 0};
    }
    const Float3 c = cross(v, l);
    // Adding 1 to the dot gives the half-angle quaternion without trigonometry. From (1, 0, 0) to
    // (0, 1, 0), c is (0, 0, 1) and w is 1, which normalizes to a quarter turn about z. Both
    // inputs must have unit length.
    return quat_normalize({c[0], c[1], c[2], 1 + dot(v, l)});
}

// Every early return of 0 comes before the list is touched, so a ped that cannot be read adds
// nothing.
std::size_t compose_rig_pose(AvatarRig& rig, std::vector<Scene3dInstance>& instances,
                             const PedRef& ped) {
    const std::uint64_t skeleton = skeleton_of(ped);
    if (!is_plausible_pointer(skeleton, 4)) {
        return 0;
    }
    // Calibration runs only when the skeleton changes. If it fails, the old items still belong to
    // another skeleton and must not be used for this ped.
    if (skeleton != rig.calibrated_skeleton && !calibrate(rig, skeleton)) {
        return 0;
    }
    LivePose& live = rig.live;
    if (!read_skeleton_into(skeleton, live.view)) {
        return 0;
    }
    const Result<Vec3> position = ped.entity.position();
    const Result<EntityAxes> axes = ped.entity.axes();
    if (!position || !axes) {
        return 0;
    }
    const RigPoseSwitches& switches = rig_pose_switches();
    // Must happen before any bone is looked up: the cache lives in the rig and would otherwise
    // still hold transforms from an earlier call, perhaps for a skeleton with a different bone
    // count.
    live.cache.reset(live.view.bone_count);
    live.locals = switches.rig_source;

    Frame f;
    f.skeleton = skeleton;
    f.ped = {axes->right, axes->forward, axes->up, *position};
    f.matrix = read_parent_matrix(skeleton);
    // The skeleton's own matrix is used only when the switch is on and the matrix was readable;
    // otherwise the pieces stand on the entity's axes and position.
    f.frame = switches.rig_skel_parent && f.matrix.readable ? f.matrix.frame : f.ped;

    // Zero means log on this call and restart the countdown. An interval of 3 gives one logged
    // call followed by three quiet ones; calls that returned early are not counted.
    const bool diagnostic = rig.diagnostic_countdown == 0;
    rig.diagnostic_countdown =
        diagnostic ? k_rig_diagnostic_interval : rig.diagnostic_countdown - 1;

    const std::size_t count = place_pieces(rig, instances, f);
    // Added after the pieces, so it takes only room they left and does not shift the instance
    // numbers kept in `drawn`. It is not part of the returned count.
    if (switches.debug_axes && rig.axes_slot != -1 && instances.size() < k_scene3d_max_instances) {
        const ObjectFrame& o = f.frame;
        const Scene3dInstance gizmo =
            placed(static_cast<std::uint32_t>(rig.axes_slot),
                   add(o.origin, add(times(o.forward, k_gizmo_forward), times(o.up, k_gizmo_up))),
                   1, o.right, o.forward, o.up);
        if (is_finite(gizmo)) {
            instances.push_back(gizmo);
        }
    }
    if (diagnostic) {
        log_parent_matrix(f);
        log_joint_check(rig, live, instances, f);
        log_sources(rig, live);
    }
    return count;
}

} // namespace quarn
