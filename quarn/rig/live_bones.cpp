/*
 * Resolves a bone's model-space transform by walking up its parents and composing local records on
 * the way back, with results shared through the cache. A record that cannot be read or is not
 * finite makes the bone, and whatever hangs below it, give none. The cache must therefore be fresh
 * for each frame, or old poses would be answered.
 */
#include "quarn/rig/live_bones.hpp"

#include <cmath>
#include <cstddef>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/skeleton_poses.hpp"

namespace quarn {

namespace {

// A record with a rotation or translation that is not finite reads as none: composing it would
// hide the damage (the normalised product of a NaN is the identity).
std::optional<BoneTransform> finite_record(const SkeletonView& view, std::uint64_t record) {
    const std::optional<BoneTransform> t = bone_array_record(view, record);
    if (!t) {
        return std::nullopt;
    }
    for (const float v : t->rotation) {
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!std::isfinite(t->translation[i])) {
            return std::nullopt;
        }
    }
    return t;
}

// The parent of `bone` inside its part, when the part's parent offsets read and name one.
std::optional<std::uint32_t> live_parent(const SkeletonView& view, std::uint32_t bone) {
    for (const SkeletonPart& part : view.parts) {
        // Tested in this order because the subtraction is unsigned and would wrap for a bone
        // before the part.
        if (bone < part.first_bone || bone - part.first_bone >= part.bone_count) {
            continue;
        }
        if (part.parents == 0) {
            return std::nullopt;
        }
        // Parent entries are 16-bit and indexed from the part's first bone, hence two bytes per
        // step.
        const std::optional<std::int16_t> offset =
            read_value_checked<std::int16_t>(part.parents + 2 * (bone - part.first_bone));
        if (!offset || *offset < 0) {
            return std::nullopt;
        }
        // The offset counts from the part's start: with `first_bone` 20, an offset of 3 names bone
        // 23.
        const std::uint64_t parent = part.first_bone + static_cast<std::uint64_t>(*offset);
        if (parent >= view.bone_count || parent == bone) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(parent);
    }
    return std::nullopt;
}

std::optional<BoneTransform> live_transform(const SkeletonView& view, std::uint32_t bone,
                                            BoneTransformCache& cache, std::size_t depth) {
    if (bone >= cache.size()) {
        return std::nullopt;
    }
    // Asked before the depth check, so a parent that is already resolved ends the walk at any
    // depth.
    if (const std::optional<BoneTransform>& cached = cache.at(bone)) {
        return cached;
    }
    // Also ends the recursion when the parent offsets form a loop, which `live_parent` rules out
    // only for a bone naming itself.
    if (depth > k_pose_depth_max) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> record = bone_record_index(view, bone);
    if (!record) {
        return std::nullopt;
    }
    const std::optional<BoneTransform> local = finite_record(view, *record);
    if (!local) {
        return std::nullopt;
    }
    // Local records are addressed from 0, the root's base is at `d`, and model-space records start
    // at `d + 1`. With `d` 10, record 3 has its local at 3 and its model-space one at 14.
    const std::uint64_t d = view.transform_count;
    std::optional<BoneTransform> result;
    if (const std::optional<std::uint32_t> parent = live_parent(view, bone)) {
        // When the parent gives none, so does this bone; it does not fall back to its own
        // model-space record.
        if (const auto above = live_transform(view, *parent, cache, depth + 1)) {
            result = compose_transforms(*above, *local);
        }
    } else if (bone == 0) {
        if (const auto base = finite_record(view, d)) {
            result = compose_transforms(*base, *local);
        }
    } else {
        result = finite_record(view, d + 1 + *record);
    }
    // Failures are not stored, so a bone that gave none is tried again when next asked.
    if (result) {
        cache.at(bone) = result;
    }
    return result;
}

} // namespace

std::optional<BoneTransform> live_bone_transform(const SkeletonView& view, std::uint32_t bone,
                                                 BoneTransformCache& cache) {
    return live_transform(view, bone, cache, 0);
}

std::optional<BoneTransform> source_bone_transform(bool found, std::uint32_t bone,
                                                   LivePose& context) {
    if (!found) {
        return std::nullopt;
    }
    if (context.locals) {
        return live_bone_transform(context.view, bone, context.cache);
    }
    return bone_object_transform(context.view, static_cast<std::int32_t>(bone));
}

} // namespace quarn
