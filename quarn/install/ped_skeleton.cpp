/*
 * Decides which skeleton bone each joint of a mesh follows, and reads from game memory what a fit
 * of the mesh to the ped needs. `resolve_joint_bones` gives every joint a bone tag where it can
 * and marks the joints that match a bone themselves; `collect_fit_samples` then pairs those with
 * the positions from `skeleton_bone_positions`, which must come from the same skeleton. The
 * drawable helpers follow detail level 0 to its first model and geometry. A failed read gives 0,
 * an empty list or an entry left at its default.
 */
#include "quarn/install/ped_skeleton.hpp"

#include <algorithm>
#include <optional>

#include "quarn-rt/log.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/skeleton_poses.hpp"
#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

namespace {

// Larger than any joint index, as is `k_unknown` in `nearest_good`. The two must differ: this one
// is a final answer, the other means the joint has not been worked out yet.
constexpr std::uint32_t k_no_joint = 0xFFFFFFFF;

// The bone lookup's answers, asked once per distinct tag.
class TagCache {
public:
    explicit TagCache(std::uint64_t skeleton) : skeleton_(skeleton) {}

    // Tags the skeleton lacks are remembered as well, so a rig with many joints of one missing tag
    // costs a single lookup.
    bool has(std::uint32_t tag) {
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.tag == tag; });
        if (it != entries_.end()) {
            return it->found;
        }
        const bool found = bone_index_of(skeleton_, tag).found;
        entries_.push_back({tag, found});
        return found;
    }

private:
    struct Entry {
        std::uint32_t tag;
        bool found;
    };
    std::uint64_t skeleton_;
    std::vector<Entry> entries_;
};

// For each joint, the nearest of itself and its ancestors that is `good`, or k_no_joint. Each
// joint's walk ends at the first answer already known, so the whole pass is linear; a loop in
// the parents without a good joint answers none for all of its joints.
std::vector<std::uint32_t> nearest_good(std::span<const JointParent> parents,
                                        std::span<const std::uint8_t> good) {
    const std::size_t n = good.size();
    constexpr std::uint32_t k_unknown = 0xFFFFFFFE;
    std::vector<std::uint32_t> answer(n, k_unknown);
    std::vector<std::uint8_t> on_walk(n, 0);
    std::vector<std::uint32_t> walk;
    for (std::size_t start = 0; start < n; ++start) {
        std::uint32_t at = static_cast<std::uint32_t>(start);
        std::uint32_t result = k_no_joint;
        walk.clear();
        while (true) {
            // With parents 3 -> 2 -> 1 -> 0 and only joint 1 good, joint 0 answers none, joint 1
            // itself, joint 2 reaches 1, and joint 3 stops at 2, whose answer is known.
            if (answer[at] != k_unknown) {
                result = answer[at];
                break;
            }
            if (good[at] != 0) {
                result = at;
                break;
            }
            if (on_walk[at] != 0) {
                break; // a loop of joints none of which is good
            }
            on_walk[at] = 1;
            walk.push_back(at);
            // A joint without a usable parent entry counts as a root. The range check also keeps
            // `at` below n, on which all the lookups above depend.
            if (at >= parents.size() || parents[at].has_parent == 0 || parents[at].index >= n) {
                break;
            }
            at = parents[at].index;
        }
        for (const std::uint32_t j : walk) {
            answer[j] = result;
            on_walk[j] = 0;
        }
        // The walk stops at a good joint before storing it, so the loop above has not given
        // `start` its answer.
        if (answer[start] == k_unknown) {
            answer[start] = result; // a good joint answers itself
        }
    }
    return answer;
}

} // namespace

// Each read is made only if the one before gave a value, and any failure ends in 0. The last read
// takes the first entry of the model array.
std::uint64_t drawable_model(std::uint64_t drawable) {
    if (!is_plausible_pointer(drawable, 4)) {
        return 0;
    }
    const std::optional<std::uint64_t> lod = read_ptr_checked(drawable + offsets::drawable::k_lod0);
    const std::optional<std::uint64_t> models =
        lod ? read_ptr_checked(*lod + offsets::lod::k_models) : std::nullopt;
    const std::optional<std::uint64_t> model = models ? read_ptr_checked(*models) : std::nullopt;
    return model.value_or(0);
}

std::uint64_t drawable_geometry(std::uint64_t drawable) {
    const std::uint64_t model = drawable_model(drawable);
    // A model of 0 must not get this far, or the offset alone would be read as an address.
    const std::optional<std::uint64_t> geometries =
        model != 0 ? read_ptr_checked(model + offsets::model::k_geometries) : std::nullopt;
    const std::optional<std::uint64_t> geometry =
        geometries ? read_ptr_checked(*geometries) : std::nullopt;
    return geometry.value_or(0);
}

// The result is indexed by bone. A bone whose transform cannot be worked out keeps its default
// entry, so the indices of the others do not shift.
std::vector<BonePosition> skeleton_bone_positions(std::uint64_t skeleton) {
    std::vector<BonePosition> out;
    const std::optional<SkeletonView> view = read_skeleton(skeleton);
    if (!view) {
        return out;
    }
    const SkeletonPoses poses = read_skeleton_poses(*view);
    BoneTransformCache cache(poses.bone_count);
    out.resize(poses.bone_count);
    for (std::uint32_t bone = 0; bone < poses.bone_count; ++bone) {
        if (const std::optional<BoneTransform> t = bone_model_transform(poses, bone, cache)) {
            out[bone] = {1, {t->translation[0], t->translation[1], t->translation[2]}};
        }
    }
    return out;
}

std::vector<BoneParent> skeleton_bone_parents(std::uint64_t skeleton) {
    std::vector<BoneParent> out;
    const std::optional<SkeletonView> view = read_skeleton(skeleton);
    if (!view) {
        return out;
    }
    const SkeletonPoses poses = read_skeleton_poses(*view);
    out.resize(poses.bone_count);
    for (std::uint32_t bone = 0; bone < poses.bone_count; ++bone) {
        const SkeletonPartPoses* part = part_of_bone(poses.parts, bone);
        // A part with fewer parent entries than bones is skipped whole, which keeps the index
        // below within its list.
        if (part == nullptr || part->parents.size() < part->bone_count) {
            continue;
        }
        const std::int16_t offset = part->parents[bone - part->first_bone];
        if (offset < 0) {
            continue;
        }
        // Parents are stored relative to their part, and a negative value means none. In a part
        // starting at bone 10, bone 12 with the value 0 gets parent 10. The 64-bit sum cannot wrap
        // before the range check.
        const std::uint64_t parent = std::uint64_t{part->first_bone} + std::uint64_t(offset);
        if (parent < poses.bone_count && parent != bone) {
            out[bone] = {1, static_cast<std::uint32_t>(parent)};
        }
    }
    return out;
}

JointBones resolve_joint_bones(const GlbMesh& mesh, std::uint64_t skeleton) {
    const std::size_t n = mesh.joint_names.size();
    const std::vector<FitPoint> binds = joint_bind_positions(mesh.inverse_bind_matrices);
    const JointMapping mapping = map_skin_joints(mesh.joint_names, mesh.joint_parents, binds);
    TagCache tags(skeleton);

    std::vector<std::uint8_t> good(n, 0);
    std::uint32_t fallback = k_no_joint;
    for (std::size_t k = 0; k < n; ++k) {
        // Recognising the name is not enough: the skeleton must also have the bone, or the joint
        // would be tied to a tag with no index.
        good[k] = mapping.recognised[k].flag != 0 && tags.has(mapping.recognised[k].tag);
        if (good[k] != 0 && fallback == k_no_joint) {
            fallback = static_cast<std::uint32_t>(k);
        }
    }
    const std::vector<std::uint32_t> nearest = nearest_good(mapping.parents, good);

    JointBones out;
    out.bones.resize(n);
    out.exact.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        // The order of choice is the nearest good joint upwards, the joint's own mapped tag if the
        // skeleton has it, then the first good joint of the rig. If all three fail, the flag stays
        // 0.
        std::optional<std::uint32_t> tag;
        if (nearest[k] != k_no_joint) {
            tag = mapping.recognised[nearest[k]].tag;
        } else if (mapping.mapped[k].flag != 0 && tags.has(mapping.mapped[k].tag)) {
            tag = mapping.mapped[k].tag;
        } else if (fallback != k_no_joint) {
            tag = mapping.recognised[fallback].tag;
        }
        out.bones[k] = {tag ? 1u : 0u, tag.value_or(0)};
        // True only for good joints: any other joint gets a tag the skeleton has, which cannot
        // equal its own missing one.
        out.exact[k] = mapping.recognised[k].flag != 0 && tag && mapping.recognised[k].tag == *tag;
    }
    rt::log("native_mesh: rig {}", describe_joint_mapping(mapping, mesh.joint_names));
    return out;
}

std::vector<FitSample> collect_fit_samples(const JointBones& joints,
                                           std::span<const FitPoint> binds,
                                           std::span<const BonePosition> bones,
                                           std::uint64_t skeleton) {
    std::vector<FitSample> samples;
    for (std::size_t k = 0; k < joints.bones.size() && k < joints.exact.size(); ++k) {
        // A joint that took its bone from an ancestor or the fallback sits elsewhere than that
        // bone, and pairing the two would distort the fit.
        if (joints.exact[k] == 0 || joints.bones[k].flag == 0) {
            continue;
        }
        const BoneIndex bone = bone_index_of(skeleton, joints.bones[k].tag);
        // May give nothing, so there can be fewer samples than exact joints; they stay in joint
        // order.
        if (const std::optional<FitSample> s =
                fit_sample(binds, bones, k, bone.found, bone.index)) {
            samples.push_back(*s);
        }
    }
    return samples;
}

} // namespace quarn
