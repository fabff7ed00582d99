/*
 * Copies a skeleton's parent indices and poses out of game memory and looks up single bone
 * transforms in its bone array. Reads of game memory are checked, so a failed one yields an empty
 * vector or `nullopt`. For one bone, `bone_object_transform` first maps the bone to a slot with
 * `bone_record_index`, then fetches the matching record through `bone_array_record`.
 */
#include "quarn/game/skeleton_poses.hpp"

#include <cstddef>
#include <span>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// The pose math reads the game's transforms as they lie.
static_assert(sizeof(BoneTransform) == offsets::bone_array::k_transform_size);
static_assert(offsetof(BoneTransform, translation) == offsets::bone_array::k_translation);

// `count` entries of T at `address`, or none when the array does not read whole.
template <class T>
std::vector<T> copy_array(std::uint64_t address, std::uint64_t count) {
    // Sized up front so the read can fill it in place; a failed read discards it, so no partial
    // array escapes.
    std::vector<T> out(count);
    if (address == 0 || count == 0 ||
        !read_bytes_checked(address, std::as_writable_bytes(std::span(out)))) {
        return {};
    }
    return out;
}

} // namespace

SkeletonPoses read_skeleton_poses(const SkeletonView& view) {
    SkeletonPoses out;
    out.bone_count = view.bone_count;
    for (const SkeletonPart& part : view.parts) {
        SkeletonPartPoses copy;
        copy.first_bone = static_cast<std::uint32_t>(part.first_bone);
        copy.bone_count = static_cast<std::uint32_t>(part.bone_count);
        copy.parents = copy_array<std::int16_t>(part.parents, part.bone_count);
        copy.poses = copy_array<BoneTransform>(part.poses, part.bone_count);
        // Added even when a copy failed, which keeps `out.parts` in step with `view.parts`.
        // Parents and poses fail independently, so check each for emptiness before indexing.
        out.parts.push_back(std::move(copy));
    }
    return out;
}

std::optional<BoneTransform> bone_object_transform(const SkeletonView& view, std::int32_t bone) {
    if (bone < 0) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> slot =
        bone_record_index(view, static_cast<std::uint32_t>(bone));
    if (!slot) {
        return std::nullopt;
    }
    // Slots count from record `transform_count + 1`: with 10 transforms, slot 3 is record 14.
    return bone_array_record(view, std::uint64_t{view.transform_count} + 1 + *slot);
}

std::optional<std::uint32_t> bone_record_index(const SkeletonView& view, std::uint32_t bone) {
    namespace b = offsets::bone_array;
    if (bone >= view.bone_count) {
        return std::nullopt;
    }
    const std::uint64_t d = view.transform_count;
    // The 16-bit slot table follows `2 * d` transforms past `k_model_space`, one entry per bone.
    const std::optional<std::int16_t> slot = read_value_checked<std::int16_t>(
        view.bone_array + b::k_model_space + 2 * d * b::k_transform_size +
        2 * static_cast<std::uint64_t>(bone));
    // A negative entry means no slot, and the upper bound keeps the record computed from it within
    // the array.
    if (!slot || *slot < 0 || static_cast<std::uint64_t>(*slot) >= d) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*slot);
}

std::optional<BoneTransform> bone_array_record(const SkeletonView& view, std::uint64_t record) {
    // Record `2 * transform_count` is still valid: with 10 transforms, the last slot, 9, lands on
    // record 20.
    if (record > 2 * std::uint64_t{view.transform_count}) {
        return std::nullopt;
    }
    return read_value_checked<BoneTransform>(view.bone_array +
                                             record * offsets::bone_array::k_transform_size);
}

} // namespace quarn
