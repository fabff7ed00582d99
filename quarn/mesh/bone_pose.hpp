// Skeleton pose math: a game skeleton's default pose, stored per bone as a transform local to the
// bone's parent, composed into model-space transforms.
//
// Pure: the skeleton comes in as plain arrays (a copy of the game's, made by the game readers),
// so nothing here touches game memory. Every function is total: a bone index out of range, an
// array too short, a rotation that is not a rotation or a parent chain that loops gives none,
// never a fault. Square roots are taken in 32-bit floats, as the game does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quarn {

// Rotation quaternion (x, y, z, w).
using Quaternion = std::array<float, 4>;

inline constexpr Quaternion k_identity_rotation = {0, 0, 0, 1};

// A bone transform as the game stores it, 48 bytes: rotation, translation (x, y, z and a fourth
// value carried along), scale (the same).
struct BoneTransform {
    Quaternion rotation = k_identity_rotation; // 0x00
    std::array<float, 4> translation{};        // 0x10
    std::array<float, 4> scale = {1, 1, 1, 0}; // 0x20
    friend bool operator==(const BoneTransform&, const BoneTransform&) = default;
};
static_assert(sizeof(BoneTransform) == 48);
static_assert(offsetof(BoneTransform, rotation) == 0x00);
static_assert(offsetof(BoneTransform, translation) == 0x10);
static_assert(offsetof(BoneTransform, scale) == 0x20);

// Below this squared length a quaternion has no direction (1e-12 as a 32-bit float).
inline constexpr float k_rotation_length_min = 1e-12f;
// Parents a bone's chain may have for `bone_model_transform`.
inline constexpr std::size_t k_pose_depth_max = 64;

// The Hamilton product p * q (q applied first).
Quaternion quat_multiply(const Quaternion& p, const Quaternion& q);
// `v` rotated by `q` (taken as a unit quaternion).
std::array<float, 3> quat_rotate(const Quaternion& q, const std::array<float, 3>& v);
// `q` divided by its length; the identity when the squared length is not finite or not above
// 1e-12.
Quaternion quat_normalize(const Quaternion& q);

// One part of a skeleton: bones [first_bone, first_bone + bone_count), each with the offset of
// its parent from the part's first bone (negative: no parent) and its default pose. An array
// that is empty (or shorter than the part) is absent.
struct SkeletonPartPoses {
    std::uint32_t first_bone = 0;
    std::uint32_t bone_count = 0;
    std::vector<std::int16_t> parents;
    std::vector<BoneTransform> poses;
};

// A skeleton's parts and its bone count (bone indices are below it).
struct SkeletonPoses {
    std::vector<SkeletonPartPoses> parts;
    std::uint32_t bone_count = 0;
};

// The first part whose range holds `bone`, or none.
const SkeletonPartPoses* part_of_bone(std::span<const SkeletonPartPoses> parts, std::uint32_t bone);

// The bone's default pose: none when no part holds it, its part has no pose array, its rotation
// is not finite or its squared length lies outside [0.5, 1.5], or its translation is not
// finite. The rotation comes back normalised, the translation and scale with 0 as their fourth
// value; a scale with a component that is not finite or not above 0.0001 becomes (1, 1, 1).
std::optional<BoneTransform> pose_transform(std::span<const SkeletonPartPoses> parts,
                                            std::uint32_t bone);

// `child` (given in the parent's space) expressed in the space `parent` is given in: rotation
// normalise(P.r * K.r); translation P.r applied to P.scale * K.translation, plus P.translation;
// scale P.scale * K.scale. The fourth values are the child's.
BoneTransform compose_transforms(const BoneTransform& parent, const BoneTransform& child);

// Model-space transforms already made within one pass over a skeleton. Make one per pass (one
// skeleton, one moment): entries are never invalidated.
class BoneTransformCache {
public:
    explicit BoneTransformCache(std::size_t bone_count) : entries_(bone_count) {}
    std::size_t size() const { return entries_.size(); }
    // Empties the cache for a new pass over `bone_count` bones, keeping its storage: a pass per
    // frame allocates nothing once the cache has grown to the skeleton's size.
    void reset(std::size_t bone_count) { entries_.assign(bone_count, std::nullopt); }
    std::optional<BoneTransform>& at(std::size_t bone) { return entries_[bone]; }

private:
    std::vector<std::optional<BoneTransform>> entries_;
};

// The bone's model-space default pose: its pose composed under its parent's model-space pose,
// up the chain of parents (a parent is first + offset of the bone's part when the offset is not
// negative, below the bone count and not the bone itself). None when the bone is not below the
// cache's size, it or a parent cannot be posed, or the chain has more than 64 parents (which
// also ends a loop). A result is kept in the cache and returned unchanged from there.
std::optional<BoneTransform> bone_model_transform(const SkeletonPoses& skeleton, std::uint32_t bone,
                                                  BoneTransformCache& cache);

} // namespace quarn
