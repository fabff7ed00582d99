/*
 * Keeps one scripted camera placed around the player or a nearby ped, and takes it away again.
 * Each tick reads the player's position and axes, has debug_camera_view turn them into a view,
 * creates the camera if there is none, then moves and aims it. The id in the ModState records that
 * the camera exists: it is stored after creation and taken out by remove_camera. The view
 * calculation touches no game state, so it can be tested with plain numbers.
 */
#include "sembla/overlay/debug_camera.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "quarn-rt/log.hpp"
#include "quarn/game/cameras.hpp"
#include "quarn/game/entity_ops.hpp"
#include "sembla/mod_state.hpp"

namespace sembla {

namespace {

using quarn::Vec3;

constexpr float k_distance = 4.8f;
constexpr float k_lift = 0.1f;
constexpr float k_look_drop = 0.35f;
constexpr float k_fov = 50.0f;
// npc mode: behind the player on the far side from the ped, or beyond the ped.
constexpr float k_behind_player = 3.5f;
constexpr float k_behind_player_lift = 1.4f;
constexpr float k_beyond_ped = 5.0f;
constexpr float k_beyond_ped_lift = 1.2f;
constexpr float k_ped_look_drop = 0.1f;
// A ped less than this far off the player's vertical uses the player's forward axis.
constexpr float k_flat_min = 0.01f;

float distance(Vec3 a, Vec3 b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// `sign` picks the side of the axis, and the lift is added to z whatever the axis. For a player at
// the origin with forward +y, a sign of -1 gives (0, -4.8, 0.1).
Vec3 beside(Vec3 p, Vec3 axis, float sign) {
    return {p.x + sign * k_distance * axis.x, p.y + sign * k_distance * axis.y,
            p.z + sign * k_distance * axis.z + k_lift};
}

std::optional<DebugCameraView> npc_view(Vec3 p, Vec3 forward, std::span<const Vec3> peds,
                                        std::uint64_t n) {
    std::vector<std::pair<float, Vec3>> kept;
    for (const Vec3& q : peds) {
        const float d = distance(p, q);
        // The comparison is strict, so a ped at exactly the minimum is left out.
        if (d > k_debug_camera_ped_min) {
            kept.emplace_back(d, q);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    // Peds at equal distance keep their listed order, so a number does not switch between them
    // while that order holds.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool beyond = n >= k_cam_npc_beyond;
    // Numbers past the end take the farthest ped: 107 with three kept peds gives 7, cut to index
    // 2. The empty case has returned already, so size() - 1 cannot wrap.
    const std::uint64_t index =
        std::min<std::uint64_t>(beyond ? n - k_cam_npc_beyond : n, kept.size() - 1);
    const Vec3 q = kept[index].second;
    // Turns the direction round: from ped to player normally, from player to ped when looking from
    // beyond.
    const float s = beyond ? -1.0f : 1.0f;
    const float vx = s * (p.x - q.x);
    const float vy = s * (p.y - q.y);
    const float length = std::sqrt(vx * vx + vy * vy);
    // Only the horizontal part counts, and the fallback avoids dividing by almost zero. Player (0,
    // 0, 0) and ped (3, 4, 0) give (-0.6, -0.8, 0), which puts the camera at (-2.1, -2.8, 1.4).
    const Vec3 d = length > k_flat_min ? Vec3{vx / length, vy / length, 0.0f} : forward;
    DebugCameraView view;
    if (beyond) {
        view.position = {q.x + k_beyond_ped * d.x, q.y + k_beyond_ped * d.y,
                         q.z + k_beyond_ped * d.z + k_beyond_ped_lift};
    } else {
        view.position = {p.x + k_behind_player * d.x, p.y + k_behind_player * d.y,
                         p.z + k_behind_player * d.z + k_behind_player_lift};
    }
    view.look_at = {q.x, q.y, q.z - k_ped_look_drop};
    return view;
}

void remove_camera(DebugCameraState& camera) {
    // The id is taken out before the camera is destroyed, so later ticks at mode 0 find none and
    // return.
    const std::optional<std::int32_t> id = std::exchange(camera.camera, std::nullopt);
    if (!id) {
        return;
    }
    (void)quarn::render_gameplay_camera();
    // Destroyed only after the gameplay camera has been asked for, so the view is not left on a
    // camera that is gone.
    quarn::destroy_camera(*id);
}

// A failed listing gives an empty list, which npc mode treats like having no ped nearby; a ped
// whose position cannot be read is skipped.
std::vector<Vec3> nearby_ped_positions(Vec3 p) {
    std::vector<Vec3> out;
    const quarn::Result<std::vector<quarn::PedRef>> peds =
        quarn::peds_near(p, k_debug_camera_ped_radius);
    if (!peds) {
        return out;
    }
    for (const quarn::PedRef& ped : *peds) {
        if (const quarn::Result<Vec3> q = quarn::ped_position(ped.address, ped.generation)) {
            out.push_back(*q);
        }
    }
    return out;
}

} // namespace

std::optional<DebugCameraView> debug_camera_view(std::uint8_t mode, Vec3 p,
                                                 const quarn::EntityAxes& axes,
                                                 std::span<const Vec3> peds,
                                                 std::uint64_t cam_npc) {
    const Vec3 look = {p.x, p.y, p.z - k_look_drop};
    switch (mode) {
    case k_debug_camera_front:
        return DebugCameraView{beside(p, axes.forward, 1.0f), look};
    case k_debug_camera_side:
        return DebugCameraView{beside(p, axes.right, 1.0f), look};
    case k_debug_camera_back:
        return DebugCameraView{beside(p, axes.forward, -1.0f), look};
    case k_debug_camera_npc:
        return npc_view(p, axes.forward, peds, cam_npc);
    default:
        return std::nullopt;
    }
}

void debug_camera_tick(ModState& state, const quarn::Ctx& ctx) {
    (void)ctx;
    DebugCameraState& camera = state.debug_camera_state;
    // Handled before the player is looked up, so the camera is removed even when there is no
    // player.
    if (state.debug_camera_mode == k_debug_camera_off) {
        remove_camera(camera);
        return;
    }
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    const quarn::Result<Vec3> p = player->entity.position();
    const quarn::Result<quarn::EntityAxes> axes = player->entity.axes();
    if (!p || !axes) {
        return;
    }
    const std::vector<Vec3> peds = state.debug_camera_mode == k_debug_camera_npc
                                       ? nearby_ped_positions(*p)
                                       : std::vector<Vec3>{};
    const std::optional<DebugCameraView> view =
        debug_camera_view(state.debug_camera_mode, *p, *axes, peds, camera.value);
    if (!view) {
        return;
    }
    // Reached only with a view in hand, so no camera is made before there is a place for it.
    if (!camera.camera) {
        const quarn::Result<quarn::CameraState> game = quarn::camera_state();
        // Only a starting value, zero if the game's camera cannot be read; the aim below replaces
        // it in the same tick.
        const Vec3 rotation = game ? game->rotation : Vec3{};
        const quarn::Result<std::int32_t> id =
            quarn::create_camera(view->position, rotation, k_fov);
        if (!id) {
            quarn::rt::log("sembla: debug camera failed: {}", quarn::error_display(id.error()));
            state.debug_camera_mode = k_debug_camera_off;
            return;
        }
        const quarn::Result<> rendered = quarn::render_camera(*id);
        quarn::rt::log("sembla: debug camera {} -> render {}", state.debug_camera_mode,
                       rendered ? std::string("ok") : quarn::error_display(rendered.error()));
        // Kept even if rendering failed, so that mode 0 can still destroy the camera.
        camera.camera = *id;
    }
    (void)quarn::set_camera_position(*camera.camera, view->position);
    (void)quarn::aim_camera(*camera.camera, view->position, view->look_at);
}

} // namespace sembla
