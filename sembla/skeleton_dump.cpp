/*
 * Turns one skeleton into text: the view is read first, the poses are read from it once, and each
 * tag of k_dumped_bones is then looked up and printed. A bone that is not found costs one line and
 * a transform that cannot be made costs one field, so the rest of the dump still comes out.
 */
#include "sembla/skeleton_dump.hpp"

#include "quarn-rt/format.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/skeleton_poses.hpp"
#include "quarn/mesh/bone_pose.hpp"

namespace sembla {

namespace {

std::string transform_text(const std::optional<quarn::BoneTransform>& t) {
    if (!t) {
        return "?";
    }
    return quarn::rt::format("({:.4},{:.4},{:.4}) q=({:.3},{:.3},{:.3},{:.3})", t->translation[0],
                             t->translation[1], t->translation[2], t->rotation[0], t->rotation[1],
                             t->rotation[2], t->rotation[3]);
}

// The bone's parent by its part's parent offsets, or -1.
std::int64_t parent_of(const quarn::SkeletonPoses& poses, std::uint32_t bone) {
    const quarn::SkeletonPartPoses* part = quarn::part_of_bone(poses.parts, bone);
    // The parent table must cover the whole part before it is indexed, as a bone's place in its
    // part can reach bone_count - 1.
    if (part == nullptr || part->parents.size() < part->bone_count) {
        return -1;
    }
    const std::int16_t offset = part->parents[bone - part->first_bone];
    // The offset counts from the part's first bone: with first_bone 8 and offset 1 the parent is
    // 9. A negative offset, a bone that is its own parent and a result past the skeleton's end
    // give -1.
    const std::int64_t parent = std::int64_t{part->first_bone} + offset;
    return offset < 0 || parent == bone || parent >= poses.bone_count ? -1 : parent;
}

} // namespace

std::vector<std::string> skeleton_dump_lines(std::uint64_t skeleton) {
    const std::optional<quarn::SkeletonView> view =
        skeleton == 0 ? std::nullopt : quarn::read_skeleton(skeleton);
    if (!view) {
        return {"bone_rig: no skeleton"};
    }
    const quarn::SkeletonPoses poses = quarn::read_skeleton_poses(*view);
    quarn::BoneTransformCache cache(poses.bone_count);
    std::vector<std::string> lines;
    for (const quarn::NamedBone& bone : k_dumped_bones) {
        const quarn::BoneIndex index = quarn::bone_index_of(skeleton, bone.tag);
        if (!index.found) {
            lines.push_back(quarn::rt::format("bone_rig: skel {} missing", bone.name));
            continue;
        }
        const auto i = static_cast<std::uint32_t>(index.index);
        lines.push_back(quarn::rt::format(
            "bone_rig: skel {} idx={} parent={} bind={} obj={}", bone.name, index.index,
            parent_of(poses, i), transform_text(quarn::bone_model_transform(poses, i, cache)),
            transform_text(quarn::bone_object_transform(*view, index.index))));
    }
    return lines;
}

} // namespace sembla
