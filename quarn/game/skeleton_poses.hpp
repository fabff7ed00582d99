// A game skeleton's pose data copied out of game memory for the pose math
// (quarn/mesh/bone_pose.hpp): each part's parent offsets and default poses, and a bone's current
// model-space transform from the skeleton's bone array.
//
// Safe on any view: every array is copied whole through the guarded readers after one
// readability test over its full length, so a part whose array is stale, freed or shorter than
// its bone count simply has none. Home thread only; the copies are used at once.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn/game/drawables.hpp"
#include "quarn/mesh/bone_pose.hpp"

namespace quarn {

// The parts of `view` with their parent-offset and default-pose arrays, and its bone count. An
// array whose address is 0 or that is not readable over the part's bone count stays empty.
SkeletonPoses read_skeleton_poses(const SkeletonView& view);

// The bone's current model-space transform: its transform slot (an i16 behind the transforms)
// must lie below the view's transform count and the slot's 48-byte transform must read. None
// for a bone that is negative or not below the bone count.
std::optional<BoneTransform> bone_object_transform(const SkeletonView& view, std::int32_t bone);

// The bone's transform slot (its record number in the bone array): none for a bone not below
// the bone count, an unreadable slot or a value outside [0, transform count).
std::optional<std::uint32_t> bone_record_index(const SkeletonView& view, std::uint32_t bone);
// Record `record` of the bone array, D the transform count: 0 .. D - 1 the local transforms,
// D the transform the root's local one is relative to, D + 1 .. 2D the model-space ones. None
// above 2D or when its 48 bytes do not read.
std::optional<BoneTransform> bone_array_record(const SkeletonView& view, std::uint64_t record);

} // namespace quarn
