// The cutting of a parsed skinned mesh into the rigid pieces of an avatar rig: pure, arrays in,
// pieces out. `load_avatar_rig` (avatar_rig.hpp) reads, logs and registers around it.
//
// Safe on any `GlbMesh`, also one that breaks the record's promises: joint and vertex indices
// are checked against the lists, non-finite values only make pieces degenerate, and the work is
// linear in the mesh (plus the joint mapping's own cost).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/rig/avatar_rig.hpp"

namespace quarn {

struct RigCut {
    std::vector<RigSegment> segments;   // the pieces that hold triangles, in creation order
    std::vector<RigSegmentMesh> meshes; // one per segment
    std::string report;                 // the joint mapping report
};

// The child bones a piece's direction points at, in order of preference; empty for a bone that
// has none.
std::span<const std::uint32_t> rig_child_candidates(std::uint32_t bone);

// The scale the cut works at: `scale` when finite and above 0.01, else 1; times 1.75 / height
// when the mesh's height (y span over finite values) is above 0.0001 and above 8 or below 0.25,
// so that centimetre and oversized avatars come out at about a person's height.
float rig_working_scale(const GlbMesh& mesh, float scale);

// True when the mesh has a skin the cut can use: a joint, an inverse bind per joint, a joint and
// a weight entry per vertex, and a vertex whose weights add up to more than 0.0001.
bool has_usable_skin(const GlbMesh& mesh);

// Cuts the mesh at `scale` (the rule's). `NoSkin` without a usable skin; `NoMappedJoints` when
// no joint name is recognised or no piece gets a triangle.
std::expected<RigCut, RigError> cut_avatar_rig(const GlbMesh& mesh, float scale);

} // namespace quarn
