/*
 * Assigns each skin joint of a mesh to the cheapest slot of a bone palette and adds up the costs,
 * so that palettes can be compared by their totals. Palette tags are first resolved to skeleton
 * bone indices; then every usable slot is priced against every joint that has a bone. The price
 * depends on how the two bones are related in the parent list and on how far apart they are, where
 * positions are known. Nothing is kept between calls.
 */
#include "quarn/install/bone_match.hpp"

#include <cmath>
#include <optional>

#include "quarn/game/drawables.hpp"

namespace quarn {

namespace {

constexpr float k_cost_ancestor = 10;   // a palette bone above the joint's
constexpr float k_cost_unrelated = 100; // a palette bone on another branch
constexpr float k_near_weight = 4;      // metres to cost, related bones
constexpr float k_far_weight = 10;      // metres to cost, unrelated bones
constexpr float k_unknown_near = 4;     // a related bone without a known position

// Hops from `from` up to `to`, when reached within 64.
std::optional<std::uint32_t> hops_up(std::span<const BoneParent> parents, std::uint32_t from,
                                     std::uint32_t to) {
    std::uint32_t at = from;
    // The first step counts as one hop, so equal bones are not reported as zero hops apart;
    // slot_cost deals with them beforehand. A parent index outside the list ends the walk like a
    // missing parent, and the hop limit ends it in a list that loops.
    for (std::uint32_t h = 1; h <= k_bone_hops_max; ++h) {
        if (at >= parents.size() || parents[at].has_parent == 0) {
            return std::nullopt;
        }
        at = parents[at].index;
        if (at == to) {
            return h;
        }
    }
    return std::nullopt;
}

// The squared distance of two bones, none unless both positions are known.
std::optional<float> squared_distance(std::span<const BonePosition> positions, std::uint32_t a,
                                      std::uint32_t b) {
    if (a >= positions.size() || b >= positions.size() || positions[a].known == 0 ||
        positions[b].known == 0) {
        return std::nullopt;
    }
    const FitPoint& p = positions[a].position;
    const FitPoint& q = positions[b].position;
    const float dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

// A distance from a squared one: 0 for a zero, infinite or not-a-number square.
float distance_of(float squared) {
    // The comparison is false for a not-a-number value, and isfinite stops an overflowed square. A
    // not-a-number cost must not get through: as the first best cost it would never be replaced,
    // because every later comparison with it is false.
    return squared > 0 && std::isfinite(squared) ? std::sqrt(squared) : 0.0f;
}

// Take bones 0.1 m apart. A palette bone two hops below the joint's costs 2 + 0.4 = 2.4, one two
// hops above costs 2 + 10 + 0.4 = 12.4, and an unrelated one costs 100 + 1 = 101. With an unknown
// position the same three cost 6, 16 and 110.
float slot_cost(std::uint32_t joint_bone, std::uint32_t palette_bone,
                std::span<const BoneParent> parents, std::span<const BonePosition> positions) {
    if (palette_bone == joint_bone) {
        return 0;
    }
    const std::optional<float> squared = squared_distance(positions, joint_bone, palette_bone);
    const float near = squared ? k_near_weight * distance_of(*squared) : k_unknown_near;
    // Walking up from the palette bone and meeting the joint's bone means the palette bone lies
    // below it. This is tried first, so if a looping parent list links the bones both ways, the
    // cheaper descendant price applies.
    if (const auto h = hops_up(parents, palette_bone, joint_bone)) {
        return static_cast<float>(*h) + near;
    }
    if (const auto h = hops_up(parents, joint_bone, palette_bone)) {
        return static_cast<float>(*h) + k_cost_ancestor + near;
    }
    if (!squared) {
        return k_cost_unrelated + k_far_weight;
    }
    return k_cost_unrelated + k_far_weight * distance_of(*squared);
}

} // namespace

std::vector<PaletteBone> resolve_palette(std::uint64_t skeleton,
                                         std::span<const std::uint32_t> palette) {
    std::vector<PaletteBone> out;
    out.reserve(palette.size());
    for (const std::uint32_t tag : palette) {
        // An unknown tag still gets an entry, because the position in the result is the slot
        // number. Dropping it would shift every later slot.
        const BoneIndex index = bone_index_of(skeleton, tag);
        out.push_back({index.found, static_cast<std::uint32_t>(index.found ? index.index : 0)});
    }
    return out;
}

PaletteMatch bone_match_cost(std::span<const PaletteBone> palette,
                             std::span<const SourceJoint> joints,
                             std::span<const BoneParent> parents,
                             std::span<const BonePosition> positions) {
    PaletteMatch out;
    out.slots.reserve(joints.size());
    for (const SourceJoint& joint : joints) {
        // A joint without a bone still takes slot 0, which keeps the slots in step with the
        // joints.
        if (!joint.found) {
            out.slots.push_back(0);
            out.total += k_cost_no_bone;
            continue;
        }
        std::optional<std::size_t> best;
        float best_cost = 0;
        for (std::size_t s = 0; s < palette.size(); ++s) {
            if (!palette[s].usable) {
                continue;
            }
            const float w = slot_cost(joint.bone, palette[s].bone, parents, positions);
            // The strict comparison keeps the earlier slot on a tie. The first usable slot is
            // taken whatever its cost, since best_cost means nothing until best is set.
            if (!best || w < best_cost) {
                best = s;
                best_cost = w;
            }
        }
        out.slots.push_back(static_cast<std::uint16_t>(best.value_or(0)));
        // Charged per joint, so three joints with bones against a palette without usable slots add
        // 3000.
        out.total += best ? best_cost : k_cost_no_slot;
    }
    return out;
}

PaletteMatch bone_match_cost(std::uint64_t skeleton, std::span<const std::uint32_t> palette,
                             std::span<const SourceJoint> joints,
                             std::span<const BoneParent> parents,
                             std::span<const BonePosition> positions) {
    // The resolved list is a local that lasts through the call below, which only borrows it as a
    // span.
    const std::vector<PaletteBone> resolved = resolve_palette(skeleton, palette);
    return bone_match_cost(resolved, joints, parents, positions);
}

} // namespace quarn
