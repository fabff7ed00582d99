// A game skeleton's live pose, read every frame from its bone array (the live block): the
// bone transforms the pose composer places rig pieces with.
//
// Safe on any skeleton: every record, record number and parent offset is read through the
// guarded readers, chains of parents are followed at most 64 deep, and a bone outside the
// counts read gives none. Home thread only; a `LivePose` serves one skeleton for one frame.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn/game/drawables.hpp"
#include "quarn/mesh/bone_pose.hpp"

namespace quarn {

// What one frame's reads share. The buffers keep their storage from frame to frame, so that
// a frame allocates nothing once they have grown to the skeleton's size.
struct LivePose {
    SkeletonView view;           // `read_skeleton_into` afresh every frame
    BoneTransformCache cache{0}; // model-space live transforms made this frame, per bone
    bool locals = false;         // the source: composed live locals (true) or object records
};

// The bone's model-space live transform composed from the live local transforms: the local
// record of the bone's record number under its parent's live transform (parent as in
// `bone_model_transform`); a bone without a parent is the root's base record composed with its
// local one for bone 0, else its own live model-space record. None when the bone is not below
// the cache's size or the bone count, has no valid record number, a record does not read, or
// the chain has more than 64 parents. Results are kept in the cache and answered from there.
std::optional<BoneTransform> live_bone_transform(const SkeletonView& view, std::uint32_t bone,
                                                 BoneTransformCache& cache);

// The bone's live transform from the configured source: `live_bone_transform` with
// `context.locals`, else the bone's live model-space record. None when `found` is false.
std::optional<BoneTransform> source_bone_transform(bool found, std::uint32_t bone,
                                                   LivePose& context);

} // namespace quarn
