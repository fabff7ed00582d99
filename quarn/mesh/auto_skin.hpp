// Automatic skinning: a mesh without a skin gets a fixed 15-joint skin named after game skeleton
// bones, each vertex weighted by where it lies in the mesh's bounding box (height bands for the
// legs, pelvis, spine and head; far out to the side at shoulder height for the arms). Bands
// overlap, so weights change smoothly across the body.
#pragma once

#include <array>
#include <string_view>

#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

// The joints of the automatic skin, in the order their indices are stored in the vertices.
inline constexpr std::array<std::string_view, 15> k_auto_skin_joints = {
    "SKEL_Pelvis",     "SKEL_Spine0",    "SKEL_Spine2",     "SKEL_Spine3",    "SKEL_Head",
    "SKEL_L_UpperArm", "SKEL_L_Forearm", "SKEL_R_UpperArm", "SKEL_R_Forearm", "SKEL_L_Thigh",
    "SKEL_L_Calf",     "SKEL_L_Foot",    "SKEL_R_Thigh",    "SKEL_R_Calf",    "SKEL_R_Foot",
};

// Gives `mesh` the automatic skin in place: joint names as above, no parents, identity inverse
// bind matrices, and for every vertex its four strongest joints with weights summing to 1
// (joints (0, 0, 0, 0) and weights (1, 0, 0, 0) when no band reaches it). Does nothing when the
// mesh has no vertices or any vertex already has weights summing above 1e-4 (it is skinned).
// The height axis is y when `y_up` is set, else z; the side axis is x (+x is the left side).
void auto_skin(GlbMesh& mesh);

} // namespace quarn
