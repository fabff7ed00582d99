// The rig pose composer: every frame, one placed instance per piece of an avatar rig at the
// game bone it follows, turned so that the avatar's bone direction follows the game bone's and
// stretched (limbs only) by the ratio of the two skeletons' bone lengths.
//
// The match between the avatar's bind pose and the skeleton's default pose (the calibration) is
// worked out once per skeleton address and kept in the rig: the body frame from the default
// poses of pelvis, head and thighs, and per piece the arc from the avatar's bone direction to
// the game's, the limb ratio and the offset rotation. Every frame then reads only the live
// transforms and does one product and three rotations per piece.
//
// Safe on any skeleton and any rig: game memory is read only through the guarded readers, a
// skeleton being torn down or a rig whose bones the skeleton lacks draws fewer pieces or none,
// and a live transform with a component that is not finite skips its piece. Home thread only,
// inside the replace engine's frame.
//
// Log lines ("bone_rig: ..."): the bound-skeleton line once per rig at its first calibration,
// and three diagnostic lines on the 31st frame of a rig and every 601st after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quarn/game/entity_pool.hpp"
#include "quarn/game/scene3d.hpp"
#include "quarn/mesh/bone_pose.hpp"
#include "quarn/rig/avatar_rig.hpp"

namespace quarn {

// The composer's three switches, process-wide, all false at start; the mod's settings write
// them each time they are applied.
struct RigPoseSwitches {
    bool debug_axes = false;      // append the rig's axes gizmo
    bool rig_skel_parent = false; // place by the skeleton's parent matrix when it is readable
    bool rig_source = false;      // compose the live locals instead of the object records
};
RigPoseSwitches& rig_pose_switches();
// The `rig_source` switch of a setting's value: "locals", without ASCII case.
bool rig_source_is_locals(std::string_view value);

// A frame's object space in the world: +x right, +y forward, +z up, and the origin.
struct ObjectFrame {
    Vec3 right;
    Vec3 forward;
    Vec3 up;
    Vec3 origin;
};

// right * v.x + forward * v.y + up * v.z.
Vec3 frame_rotate(const ObjectFrame& frame, const std::array<float, 3>& v);

// The shortest turn from unit vector `v` to unit vector `l`: normalise((v x l, 1 + v . l)), or,
// when they are (nearly) opposite (v . l < -0.9999), a half turn about normalise(X x v), about
// normalise(Y x v) when v lies along X, else about Z.
Quaternion bone_arc(const std::array<float, 3>& v, const std::array<float, 3>& l);

// Poses `rig` on the ped's live skeleton, appending one instance per drawable piece to
// `instances` while it holds fewer than 256, and the rig's axes gizmo (not counted) while the
// `debug_axes` switch is on and it holds at most 255. Calibrates first when the ped's skeleton
// is not the one the rig was calibrated for. Answers the pieces appended; 0 (the caller places
// the whole mesh) when the skeleton, its counts or the ped's position or axes cannot be read,
// or no piece could be drawn.
std::size_t compose_rig_pose(AvatarRig& rig, std::vector<Scene3dInstance>& instances,
                             const PedRef& ped);

} // namespace quarn
