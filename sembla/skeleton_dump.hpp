// The one-shot dump of the player's skeleton that the mod's tick writes to the log once its start
// delay has run out: for 24 body bones, the bone's index and parent, its default pose composed
// down its parent chain, and its current model-space transform.
//
// Reads game memory only through the skeleton readers (quarn/game/drawables.hpp,
// quarn/game/skeleton_poses.hpp), so a skeleton that is gone or damaged gives "no skeleton" or
// "?" fields, never a fault. Home thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/mesh/bone_names.hpp"

namespace sembla {

// The bones of the dump, in the order of its lines.
inline constexpr quarn::NamedBone k_dumped_bones[] = {
    {"SKEL_ROOT", quarn::k_skel_root},
    {"SKEL_Pelvis", quarn::k_skel_pelvis},
    {"SKEL_Spine0", quarn::k_skel_spine0},
    {"SKEL_Spine1", quarn::k_skel_spine1},
    {"SKEL_Spine2", quarn::k_skel_spine2},
    {"SKEL_Spine3", quarn::k_skel_spine3},
    {"SKEL_Neck0", quarn::k_skel_neck0},
    {"SKEL_Head", quarn::k_skel_head},
    {"SKEL_L_Clavicle", quarn::k_skel_l_clavicle},
    {"SKEL_L_UpperArm", quarn::k_skel_l_upperarm},
    {"SKEL_L_Forearm", quarn::k_skel_l_forearm},
    {"SKEL_L_Hand", quarn::k_skel_l_hand},
    {"SKEL_R_Clavicle", quarn::k_skel_r_clavicle},
    {"SKEL_R_UpperArm", quarn::k_skel_r_upperarm},
    {"SKEL_R_Forearm", quarn::k_skel_r_forearm},
    {"SKEL_R_Hand", quarn::k_skel_r_hand},
    {"SKEL_L_Thigh", quarn::k_skel_l_thigh},
    {"SKEL_L_Calf", quarn::k_skel_l_calf},
    {"SKEL_L_Foot", quarn::k_skel_l_foot},
    {"SKEL_L_Toe0", quarn::k_skel_l_toe0},
    {"SKEL_R_Thigh", quarn::k_skel_r_thigh},
    {"SKEL_R_Calf", quarn::k_skel_r_calf},
    {"SKEL_R_Foot", quarn::k_skel_r_foot},
    {"SKEL_R_Toe0", quarn::k_skel_r_toe0},
};

// The dump's log lines for the skeleton at `skeleton` (the player's, through `skeleton_of`):
// "bone_rig: no skeleton" alone when it does not read; otherwise per bone
// "bone_rig: skel <name> missing" when the game's lookup does not find it, else
// "bone_rig: skel <name> idx=<i> parent=<p> bind=<t> obj=<t>" with p = -1 for a root and each t
// written "(x,y,z) q=(x,y,z,w)" (4 and 3 decimals), or "?" when it cannot be made. The composed
// poses are kept for the whole dump, so later bones reuse their parents'.
std::vector<std::string> skeleton_dump_lines(std::uint64_t skeleton);

} // namespace sembla
