/*
 * Turns bone transforms stored relative to a parent into model-space transforms. A request
 * recurses up the parent chain, checks each bone's stored pose, and composes the results on the
 * way back down. Each success is written to the caller's cache, so a cache must serve one skeleton
 * in one state. Failures travel back as empty optionals and are not cached.
 */
#include "quarn/mesh/bone_pose.hpp"

#include <cmath>

namespace quarn {

namespace {

// A default pose's rotation is trusted only this close to unit length (squared).
constexpr float k_pose_rotation_min = 0.5f;
// As plain lengths, the two bounds are about 0.71 and 1.22.
constexpr float k_pose_rotation_max = 1.5f;
// A scale component at or below this is taken for a broken record, not a squashed bone.
constexpr float k_pose_scale_min = 0.0001f;

using Float3 = std::array<float, 3>;

// Argument order matters: X cross Y gives Z, and swapping them flips the sign, which would reverse
// the turns in quat_rotate.
Float3 cross(const Float3& a, const Float3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Large finite components can overflow to infinity (3e19 squared exceeds the float range), so
// callers must check the result.
float squared_length(const Quaternion& q) {
    return q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
}

// Callers pass 3 for translation and scale, so a NaN in the unused fourth value does not reject a
// pose.
bool all_finite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) {
            return false;
        }
    }
    return true;
}

// The parts' arrays hold one entry per bone, or count as absent.
template <class T>
bool covers(const std::vector<T>& array, const SkeletonPartPoses& part) {
    return part.bone_count != 0 && array.size() >= part.bone_count;
}

std::optional<BoneTransform> model_transform(const SkeletonPoses& skeleton, std::uint32_t bone,
                                             BoneTransformCache& cache, std::size_t depth) {
    // The cache's at() does no bounds check, so this guards the asked bone and every parent
    // reached.
    if (bone >= cache.size()) {
        return std::nullopt;
    }
    // Looking here before the depth test lets longer chains succeed once a near ancestor is
    // cached.
    if (const std::optional<BoneTransform>& cached = cache.at(bone)) {
        return cached;
    }
    // The asked bone has depth 0, so 64 parents pass and a 65th fails. A loop also ends here,
    // since nothing in it is cached before its parent is done.
    if (depth > k_pose_depth_max) {
        return std::nullopt;
    }
    const std::optional<BoneTransform> local = pose_transform(skeleton.parts, bone);
    if (!local) {
        return std::nullopt;
    }
    BoneTransform result = *local;
    // Not null: pose_transform succeeded above using the same lookup.
    const SkeletonPartPoses* part = part_of_bone(skeleton.parts, bone);
    if (covers(part->parents, *part)) {
        const std::int16_t offset = part->parents[bone - part->first_bone];
        // The 64-bit sum cannot wrap. A part starting at bone 10 with offset 3 gives parent 13.
        const std::uint64_t parent = std::uint64_t{part->first_bone} + (offset < 0 ? 0 : offset);
        // When this fails, the bone counts as a root and its local pose is its model pose.
        if (offset >= 0 && parent != bone && parent < skeleton.bone_count) {
            const std::optional<BoneTransform> above =
                model_transform(skeleton, static_cast<std::uint32_t>(parent), cache, depth + 1);
            if (!above) {
                return std::nullopt;
            }
            result = compose_transforms(*above, *local);
        }
    }
    cache.at(bone) = result;
    return result;
}

} // namespace

Quaternion quat_multiply(const Quaternion& p, const Quaternion& q) {
    const float px = p[0], py = p[1], pz = p[2], pw = p[3];
    const float qx = q[0], qy = q[1], qz = q[2], qw = q[3];
    return {pw * qx + px * qw + py * qz - pz * qy, pw * qy - px * qz + py * qw + pz * qx,
            pw * qz + px * qy - py * qx + pz * qw, pw * qw - px * qx - py * qy - pz * qz};
}

// For a quarter turn about Z and v = (1, 0, 0), t is (0, 1.414, 0) and turn is (-1, 0, 0), giving
// (0, 1, 0).
std::array<float, 3> quat_rotate(const Quaternion& q, const std::array<float, 3>& v) {
    const Float3 axis = {q[0], q[1], q[2]};
    Float3 t = cross(axis, v);
    for (float& c : t) {
        c *= 2.0f;
    }
    const Float3 turn = cross(axis, t);
    return {v[0] + q[3] * t[0] + turn[0], v[1] + q[3] * t[1] + turn[1],
            v[2] + q[3] * t[2] + turn[2]};
}

Quaternion quat_normalize(const Quaternion& q) {
    const float length2 = squared_length(q);
    if (!std::isfinite(length2) || !(length2 > k_rotation_length_min)) {
        return k_identity_rotation;
    }
    const float length = std::sqrt(length2);
    return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

const SkeletonPartPoses* part_of_bone(std::span<const SkeletonPartPoses> parts,
                                      std::uint32_t bone) {
    for (const SkeletonPartPoses& part : parts) {
        // The first test keeps the unsigned subtraction from wrapping; comparing the difference
        // avoids overflow in first_bone + bone_count.
        if (bone >= part.first_bone && bone - part.first_bone < part.bone_count) {
            return &part;
        }
    }
    return nullptr;
}

std::optional<BoneTransform> pose_transform(std::span<const SkeletonPartPoses> parts,
                                            std::uint32_t bone) {
    const SkeletonPartPoses* part = part_of_bone(parts, bone);
    if (part == nullptr || !covers(part->poses, *part)) {
        return std::nullopt;
    }
    const BoneTransform& stored = part->poses[bone - part->first_bone];
    const float length2 = squared_length(stored.rotation);
    // The negated comparisons also reject NaN, and an overflowed length fails the upper bound.
    if (!all_finite(stored.rotation.data(), 4) || !(length2 >= k_pose_rotation_min) ||
        !(length2 <= k_pose_rotation_max) || !all_finite(stored.translation.data(), 3)) {
        return std::nullopt;
    }
    BoneTransform out;
    out.rotation = quat_normalize(stored.rotation);
    out.translation = {stored.translation[0], stored.translation[1], stored.translation[2], 0};
    // One bad component, negative ones included, replaces the whole scale but keeps the pose.
    const bool usable_scale =
        all_finite(stored.scale.data(), 3) && stored.scale[0] > k_pose_scale_min &&
        stored.scale[1] > k_pose_scale_min && stored.scale[2] > k_pose_scale_min;
    out.scale = usable_scale
                    ? std::array<float, 4>{stored.scale[0], stored.scale[1], stored.scale[2], 0}
                    : std::array<float, 4>{1, 1, 1, 0};
    return out;
}

BoneTransform compose_transforms(const BoneTransform& parent, const BoneTransform& child) {
    BoneTransform out;
    // Normalising at every step keeps rounding errors from building up along a chain.
    out.rotation = quat_normalize(quat_multiply(parent.rotation, child.rotation));
    // Scaling comes before turning. With parent scale (1, 2, 1) and a quarter turn about Z, (0, 1,
    // 0) becomes (-2, 0, 0); the reverse order would give (-1, 0, 0).
    const Float3 scaled = {parent.scale[0] * child.translation[0],
                           parent.scale[1] * child.translation[1],
                           parent.scale[2] * child.translation[2]};
    const Float3 moved = quat_rotate(parent.rotation, scaled);
    out.translation = {moved[0] + parent.translation[0], moved[1] + parent.translation[1],
                       moved[2] + parent.translation[2], child.translation[3]};
    out.scale = {parent.scale[0] * child.scale[0], parent.scale[1] * child.scale[1],
                 parent.scale[2] * child.scale[2], child.scale[3]};
    return out;
}

std::optional<BoneTransform> bone_model_transform(const SkeletonPoses& skeleton, std::uint32_t bone,
                                                  BoneTransformCache& cache) {
    return model_transform(skeleton, bone, cache, 0);
}

} // namespace quarn
