// The game's camera and world as the framework sees them: the state of the camera that renders
// the frame, the `Scene3dView` snapshot the renderers receive, scripted cameras, a line probe
// against the game's collision, and the cutscene gate.
//
// Every command goes through `call_command`; every game function is at its offset of the one
// game build (quarn/game/offsets.hpp). Bad input (a non-finite position or rotation, a field of
// view outside 1 to 130 degrees, a probe longer than 5 km) is refused before anything reaches
// the game. The framework keeps no camera state: whoever creates a scripted camera keeps its id
// and destroys it. Game memory (the camera manager's render state, the cutscene slots, the scene
// container) is read through the guarded readers only. Home thread only, inside the game's frame;
// the game's camera lock and container lock are held only around one game call or one scan.
#pragma once

#include <cstdint>
#include <optional>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/scene3d.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

// The camera that renders the frame. Rotation: x pitch, y roll, z heading, radians, in the
// rotation order 2 the game answers in.
struct CameraState {
    Vec3 position;
    Vec3 rotation;
    float fov_degrees = 0;
};

// The three rows of a camera's rotation matrix: right, forward and up axes.
struct MatrixRows {
    Vec3 r0;
    Vec3 r1;
    Vec3 r2;
};

// The field of view a view falls back to when the camera's is NaN, infinite or at most 1.
inline constexpr float k_default_fov_degrees = 50.0f;
// The field of view a scripted camera accepts, ends included.
inline constexpr float k_min_fov_degrees = 1.0f;
inline constexpr float k_max_fov_degrees = 130.0f;
// The longest line a probe takes, in metres (exactly this long is accepted).
inline constexpr double k_max_probe_length = 5000.0;

// Position, rotation and field of view of the rendering camera; `NotInGame` without a game.
Result<CameraState> camera_state();
// The camera and the game clock as the renderers take them: the camera's position, its field
// of view (or `k_default_fov_degrees`), its matrix rows and hours + minutes / 60.
Result<Scene3dView> world_snapshot();
// The rotation matrix rows of (x, y, z) radians, in the game's rotation order 2.
MatrixRows euler_to_matrix(Vec3 rotation);
// The heading that looks along (dx, dy): `heading_of_forward`'s rule, in (-pi, pi].
float heading_from_offset(float dx, float dy);

// --- Scripted cameras: 32-bit game ids, valid when not negative ---
// Every per-camera operation answers `EntityGone` (no address) for an id that no longer
// exists, and `NotInGame` without a game.
bool camera_exists(std::int32_t id);
// A new scripted camera placed, turned, given its field of view and activated, in that order.
// `InvalidArgument` "non-finite view, or field of view outside 1 to 130"; `Refused` "no free
// camera" without a camera manager or when the game gives no id. When a later step fails its
// error is the answer and the camera stays created.
Result<std::int32_t> create_camera(Vec3 position, Vec3 rotation, float fov_degrees);
// `InvalidArgument` "non-finite position".
Result<> set_camera_position(std::int32_t id, Vec3 position);
// `InvalidArgument` "non-finite rotation".
Result<> set_camera_rotation(std::int32_t id, Vec3 rotation);
// `InvalidArgument` "the field of view is 1 to 130 degrees" (NaN included).
Result<> set_camera_fov(std::int32_t id, float fov_degrees);
Result<> activate_camera(std::int32_t id);
// Activates the camera and makes the game render through it; `NotInGame` without a camera
// manager.
Result<> render_camera(std::int32_t id);
// Gives the view back to the game's own camera (nothing to do while it already renders);
// `NotInGame` without a camera manager.
Result<> render_gameplay_camera();
// The game's own camera renders again; false (nothing done) without a camera manager.
bool give_view_back();
// Destroys the camera when it exists (giving the view back when it rendered) and drops its id
// from the camera manager under the camera lock. A negative id is no camera: nothing is done.
void destroy_camera(std::int32_t id);
// Places the camera at `from` looking at `to`: heading from the ground offset (0 straight up or
// down), pitch from the height over the ground distance, no roll.
Result<> aim_camera(std::int32_t id, Vec3 from, Vec3 to);

// --- Line probes ---
struct ProbeHit {
    EntityRef entity; // kind `None` when the hit has no entity or its handle no longer resolves
    Vec3 position;
    Vec3 normal;
};
// The first hit on the line from `start` to `end` against what `flags` (the game's collision
// mask) names, ignoring `ignored`; none when nothing is hit. `InvalidArgument` "the ends must be
// finite" or "probes are at most 5 km long"; the ignored entity's `script_handle_of` error;
// `Refused` "the game has no free shape test" or "the probe gave no result". The probe is
// started and read back within the call: no shape test is left pending.
Result<std::optional<ProbeHit>> probe_line(Vec3 start, Vec3 end, std::uint32_t flags,
                                           std::optional<EntityRef> ignored = std::nullopt);

// --- The cutscene gate ---
// True while one of the game's cutscene slots plays or the scene container holds a playing
// cutscene object. Damaged records (implausible or freed slots, more than 64 groups, unreadable
// groups or objects) count as no cutscene. Runs every tick: the groups are tested readable once.
bool cutscene_running();

} // namespace quarn
