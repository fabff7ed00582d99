// Host bone matching: which slot of an outfit part's matrix palette each skin joint of an
// external mesh is skinned to, and how well the palette serves the mesh.
//
// A joint whose own bone is in the palette costs nothing; a palette bone below the joint's bone
// costs its hops and a distance term, one above it 10 more; an unrelated bone 100 and more; a
// joint without a bone 50; a palette without a usable slot 1000. Parent walks stop after 64
// hops, so any parent list (loops included) costs a bounded amount. The palette's tags are
// resolved to bone indices once (each is a game call), so a caller that costs joints one by one
// resolves a part's palette once and reuses it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarn/install/ped_skeleton.hpp"

namespace quarn {

// Hops a parent walk takes at most; bones farther apart count as unrelated.
inline constexpr std::uint32_t k_bone_hops_max = 64;
inline constexpr float k_cost_no_bone = 50;
inline constexpr float k_cost_no_slot = 1000;

// One palette slot's bone: usable when the skeleton has its tag.
struct PaletteBone {
    bool usable = false;
    std::uint32_t bone = 0;
};
// Each slot of `palette` through the skeleton's bone lookup.
std::vector<PaletteBone> resolve_palette(std::uint64_t skeleton,
                                         std::span<const std::uint32_t> palette);

// A source joint: whether its bone was found and the bone's index.
struct SourceJoint {
    bool found = false;
    std::uint32_t bone = 0;
};

struct PaletteMatch {
    std::vector<std::uint16_t> slots; // per joint
    float total = 0;
};

// The least-cost slot of each joint (the first on a tie) and the sum of their costs.
PaletteMatch bone_match_cost(std::span<const PaletteBone> palette,
                             std::span<const SourceJoint> joints,
                             std::span<const BoneParent> parents,
                             std::span<const BonePosition> positions);
// The same with the palette resolved first.
PaletteMatch bone_match_cost(std::uint64_t skeleton, std::span<const std::uint32_t> palette,
                             std::span<const SourceJoint> joints,
                             std::span<const BoneParent> parents,
                             std::span<const BonePosition> positions);

} // namespace quarn
