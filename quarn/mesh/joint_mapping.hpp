// Skin joint mapping: which game skeleton bone drives each joint of an external mesh's skin.
//
// Joints are recognised by name (bone_names.hpp), then the typical misreadings of a whole rig are
// repaired (face bones outside the head, a doubled calf or clavicle, chains that all read as one
// bone), and every other joint gets the bone of its nearest recognised ancestor or, failing that,
// of the recognised joint nearest to it in the bind pose. Joints without a bone of their own keep
// their bind pose relative to the bone they are mapped to ("extra bones").
//
// Safe on any input: names are arbitrary bytes, parent indices out of range count as no parent,
// cycles in the parent data end the ancestor walks, and the ancestor work stays linear in the
// joint count for any parent tree (a chain of 65,536 joints costs no more than a flat list). The
// bind-position search sweeps the recognised joints sorted along the axis they spread widest
// over, each position once, so it reads only the joints near each point on that axis (a rig whose
// joints all share one x costs no more than any other).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarn {

// A flag (0 or 1) with the bone tag it qualifies; the tag means nothing when the flag is 0.
struct JointBone {
    std::uint32_t flag = 0;
    std::uint32_t tag = 0;
};

struct JointParent {
    std::uint16_t has_parent = 0;
    std::uint16_t index = 0;
};

struct JointMapping {
    // Name-based result of each joint after the repairs.
    std::vector<JointBone> recognised;
    // The bone that drives each joint; flag 0 for every joint when no joint was recognised.
    std::vector<JointBone> mapped;
    std::vector<JointParent> parents;
};

// Maps N joints (`names`). `parents` counts only when it has exactly N entries (an index at or
// above N is no parent); `bind_positions` may have any length B (joints from B on have none).
// Never fails; every list of the result has N entries.
JointMapping map_skin_joints(std::span<const std::string> names,
                             std::span<const std::optional<std::uint16_t>> parents,
                             std::span<const std::array<float, 3>> bind_positions);

// The one-line log report of a mapping: "N joints, R recognised: name=BONE ...; E extra bones
// keep their bind pose on their parent: BONE<-[names]...". A name missing from `names` shows
// as "?"; bones without a name show as "0x" and eight lower-case hex digits.
std::string describe_joint_mapping(const JointMapping& mapping, std::span<const std::string> names);

// The report text of one bone tag: a face or skeleton name, else "0x%08x".
std::string bone_text(std::uint32_t tag);

} // namespace quarn
