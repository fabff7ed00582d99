// What both ped installs read of a ped before they write anything: a drawable's model, the
// skeleton's bone positions and parents, which game bone each skin joint of the external mesh
// resolves to, and the fit samples that pair joints with bones.
//
// Game memory is read only through the guarded readers and the skeleton through the game's bone
// lookup (quarn/game/drawables.hpp); a skeleton or drawable that does not read gives an empty
// list or 0, never a fault. The bone lookup is asked at most once per distinct tag and the
// parent walks stay linear in the joint count, so a hostile file's joint list costs little on
// the game thread. Home thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/install/skeleton_fit.hpp"
#include "quarn/mesh/joint_mapping.hpp"

namespace quarn {

struct GlbMesh;

// The model of a drawable: its detail level 0 record (+0x50), that record's first model
// pointer, and the model; 0 on any step that is not plausible or does not read.
std::uint64_t drawable_model(std::uint64_t drawable);
// The model's first geometry (the first entry of its geometry array), or 0.
std::uint64_t drawable_geometry(std::uint64_t drawable);

// Per skeleton bone, whether its model-space default pose composes and where it puts the bone.
// Empty when the skeleton does not read.
std::vector<BonePosition> skeleton_bone_positions(std::uint64_t skeleton);

struct BoneParent {
    std::uint32_t has_parent = 0;
    std::uint32_t index = 0;
    friend constexpr bool operator==(const BoneParent&, const BoneParent&) = default;
};
// Per skeleton bone, its parent: first + offset of the part that holds the bone, when the part
// has its parent offsets, the offset is not negative, and the parent is below the bone count and
// not the bone itself. Empty when the skeleton does not read.
std::vector<BoneParent> skeleton_bone_parents(std::uint64_t skeleton);

struct JointBones {
    std::vector<JointBone> bones;    // per joint: bound flag and resolved bone tag
    std::vector<std::uint8_t> exact; // per joint: recognised by name, bound, to its own bone
};
// Each skin joint's game bone: the nearest of the joint and its ancestors that is recognised by
// name and whose bone the skeleton has; else the joint's mapped bone when the skeleton has it;
// else the bone of the first recognised joint the skeleton has (the fallback), when there is
// one. Logs "native_mesh: rig " and the mapping's report.
JointBones resolve_joint_bones(const GlbMesh& mesh, std::uint64_t skeleton);

// The fit samples of the joints that are bound exactly, in joint order: each joint's bone index
// through the bone lookup, then `fit_sample`.
std::vector<FitSample> collect_fit_samples(const JointBones& joints,
                                           std::span<const FitPoint> binds,
                                           std::span<const BonePosition> bones,
                                           std::uint64_t skeleton);

} // namespace quarn
