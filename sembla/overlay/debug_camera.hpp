// The debug camera: a scripted camera beside the player, or looking at one of the nearby peds,
// switched by the settings file's `debug_camera` (front, side, back, npc; only while debugging
// is on) and `cam_npc` keys, and removed when its mode is 0.
//
// The `ModState` holds the mode (`debug_camera_mode`), the chosen ped number (`cam_npc`, the
// value of `debug_camera_state`) and the camera while it exists. A failed creation is logged once
// and turns the mode off; a failed move or aim is ignored (the next tick tries again); with no
// player, or no ped in npc mode, the camera stays where it was. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/vec3.hpp"

namespace sembla {

struct ModState;

inline constexpr std::uint8_t k_debug_camera_off = 0;
inline constexpr std::uint8_t k_debug_camera_front = 1;
inline constexpr std::uint8_t k_debug_camera_side = 2;
inline constexpr std::uint8_t k_debug_camera_back = 3;
inline constexpr std::uint8_t k_debug_camera_npc = 4;
// Peds looked at: within this radius of the player, and farther than the minimum.
inline constexpr float k_debug_camera_ped_radius = 80.0f;
inline constexpr float k_debug_camera_ped_min = 1.5f;
// `cam_npc` from this on looks from beyond the ped.
inline constexpr std::uint64_t k_cam_npc_beyond = 100;

struct DebugCameraView {
    quarn::Vec3 position;
    quarn::Vec3 look_at;
};
// Where the camera stands and looks for a mode, with the player at `player` turned by `axes`
// and (npc mode) the positions of the nearby peds, in the order they are listed; none when the
// mode is off or unknown, or npc mode has no ped farther than 1.5 m.
std::optional<DebugCameraView> debug_camera_view(std::uint8_t mode, quarn::Vec3 player,
                                                 const quarn::EntityAxes& axes,
                                                 std::span<const quarn::Vec3> peds,
                                                 std::uint64_t cam_npc);

// Runs at the end of every tick, and once from the unload hook after it set the mode to 0 (which
// removes the camera).
void debug_camera_tick(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
