// The vehicle debug tools, as steps of `vehicle_tick`: the go-to teleport and the lazer camera
// every tick; the spawn, the invincibility upkeep and, once the target search found a target,
// its tint, the hide test, the alias and pointer scans and the probe, every two seconds.
//
// The settings file fills their fields of the `VehicleState` (the parsing is the settings
// apply's); the one-shot requests are cleared here once done. Every game word is read through
// the guarded readers; an offset pair that leads nowhere gives a "not a drawable" line or
// nothing. Log lines begin "sembla: "; most are written only with the debug flag on. Home
// thread only, inside the tick.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/memory_scan.hpp"
#include "quarn/game/vec3.hpp"
#include "sembla/overlay/vehicle_state.hpp"

namespace sembla {

// The teleport's target when the settings gave none, and how near counts as arrived.
inline constexpr quarn::Vec3 k_default_go_to_target = {-6956.0f, -6403.0f, 24.0f};
inline constexpr float k_arrival_distance = 150.0f;
inline constexpr float k_go_to_period = 2.0f;
inline constexpr std::uint64_t k_go_to_focus_ms = 5000;
// The spawn point: this far ahead of the player, and this much higher.
inline constexpr float k_spawn_ahead = 25.0f;
inline constexpr float k_spawn_lift = 1.0f;
// Hits of a finished pointer scan that are logged.
inline constexpr std::size_t k_scan_hits_logged = 200;
// A scan window reaches this far either side of an address.
inline constexpr std::uint64_t k_scan_reach = 0x40000000;

// Every tick while `go_to` is on: every two seconds the player is moved to the target (the
// default one when none), kept invincible and, from the second attempt on, unstuck, until the
// player is within 150 m.
void go_to_teleport(VehicleState& vehicles, const quarn::Ctx& ctx);

// Where the lazer camera stands for a mode (1 side, 2 front, 3 top and any mode above 5, 4 far,
// 5 farside), what it looks at and its field of view.
struct CameraPlacement {
    quarn::Vec3 position;
    quarn::Vec3 look_at;
    float fov_degrees = 0;
};
CameraPlacement lazer_camera_placement(const LazerPose& pose, std::uint32_t mode,
                                       float forward_offset);
// Every tick: mode 0 removes the camera; otherwise, while the pose is valid, the camera is made
// (retried every tick after a failure) and placed.
void lazer_camera(VehicleState& vehicles);

// The spawn point ahead of a position facing `forward`.
quarn::Vec3 spawn_point(quarn::Vec3 position, quarn::Vec3 forward);
// In the two-second search while `spawn_lazer` is set.
void lazer_spawn(VehicleState& vehicles, const quarn::Ctx& ctx);
// In the two-second search: keeps the player invincible while `keep_player_invincible` is on.
void invincibility_upkeep(VehicleState& vehicles, const quarn::Ctx& ctx);

// The target's tint, every search while `lazer_tint` is set.
void lazer_tint(const VehicleState& vehicles, const quarn::EntityRef& target);
// The follow-ups that need the target live: the hide test, the alias scan, the pointer scan and
// the probe (`distance` is the target's from the search).
void vehicle_tools_on_target(VehicleState& vehicles, const quarn::EntityRef& target,
                             float distance);

// [x - 0x40000000 (0 below that) with the low 16 bits cleared, x + 0x40000000 (all ones on
// overflow)].
quarn::ScanRange scan_window(std::uint64_t address);

} // namespace sembla
