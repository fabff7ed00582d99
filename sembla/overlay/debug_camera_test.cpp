/*
 * Checks the debug camera in two layers: the view calculation with plain numbers, then the tick
 * against a simulated camera manager. The table test covers the modes, the choice of ped and the
 * cases without a view. The tick tests share the fixture's mod state, and run several ticks in a
 * row to show what is carried from one to the next: the camera's id and the mode.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sembla/overlay/debug_camera.hpp"
#include "sembla/overlay/vehicle_body_test_support.hpp"
#include "sim/game/sim_cameras.hpp"

namespace sembla {
namespace {

using quarn::Vec3;

class DebugCamera : public testing::VehicleBodyTest {
protected:
    static void expect_near(Vec3 got, Vec3 want) {
        EXPECT_NEAR(got.x, want.x, 1e-5f);
        EXPECT_NEAR(got.y, want.y, 1e-5f);
        EXPECT_NEAR(got.z, want.z, 1e-5f);
    }
};

TEST_F(DebugCamera, PlacesBesideThePlayerOrBesideTheChosenPed) {
    // The first axis is right and the second forward, so side moves the camera along x, and front
    // and back along y.
    const quarn::EntityAxes axes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec3 below = {0, 0, -0.35f};
    struct Row {
        const char* name;
        std::uint8_t mode;
        std::vector<Vec3> peds;
        std::uint64_t cam_npc;
        std::optional<DebugCameraView> view;
    };
    // Expected values follow from the distances in the code. Beyond a ped at (3, 4, 0) the
    // direction is (0.6, 0.8, 0), so 5 further on is (6, 8) with a lift of 1.2. The peds at 10, 5
    // and 15 are listed unsorted, so 107 reaches the one at 15 only if they are sorted.
    const Row rows[] = {
        {"front", 1, {}, 0, DebugCameraView{{0, 4.8f, 0.1f}, below}},
        {"side", 2, {}, 0, DebugCameraView{{4.8f, 0, 0.1f}, below}},
        {"back", 3, {}, 0, DebugCameraView{{0, -4.8f, 0.1f}, below}},
        {"off", 0, {}, 0, std::nullopt},
        {"unknown", 9, {}, 0, std::nullopt},
        {"over the shoulder",
         4,
         {{3, 4, 0}},
         0,
         DebugCameraView{{-2.1f, -2.8f, 1.4f}, {3, 4, -0.1f}}},
        {"beyond the ped", 4, {{3, 4, 0}}, 100, DebugCameraView{{6, 8, 1.2f}, {3, 4, -0.1f}}},
        {"index past the last takes the farthest",
         4,
         {{0, 10, 0}, {0, 5, 0}, {0, 15, 0}},
         107,
         DebugCameraView{{0, 20, 1.2f}, {0, 15, -0.1f}}},
        {"a ped at 1.5 m is never chosen",
         4,
         {{0, 1.5f, 0}, {0, -5, 0}},
         0,
         DebugCameraView{{0, 3.5f, 1.4f}, {0, -5, -0.1f}}},
        {"only a ped at 1.5 m", 4, {{1.5f, 0, 0}}, 0, std::nullopt},
        {"no ped", 4, {}, 0, std::nullopt},
        {"straight overhead uses the forward axis",
         4,
         {{0, 0, 5}},
         0,
         DebugCameraView{{0, 3.5f, 1.4f}, {0, 0, 4.9f}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<DebugCameraView> view =
            debug_camera_view(row.mode, {0, 0, 0}, axes, row.peds, row.cam_npc);
        // Presence is compared first, so the row's view is read only when both exist.
        ASSERT_EQ(view.has_value(), row.view.has_value());
        if (view) {
            expect_near(view->position, row.view->position);
            expect_near(view->look_at, row.view->look_at);
        }
    }
}

TEST_F(DebugCamera, TickMakesTheCameraOnceMovesItAndRemovesItAtModeZero) {
    quarn::sim::SimCameras cameras(game);
    world.set_player(wearer); // at (10, 20, 30)
    (void)world.spawn_ped({13, 24, 30});
    mod().debug_camera_mode = k_debug_camera_npc;
    debug_camera_tick(mod(), ctx());
    ASSERT_TRUE(mod().debug_camera_state.camera);
    const std::int32_t id = *mod().debug_camera_state.camera;
    EXPECT_EQ(cameras.rendering(), id);
    EXPECT_TRUE(logged("sembla: debug camera 4 -> render ok"));
    std::optional<quarn::sim::SimCamera> camera = cameras.camera(id);
    ASSERT_TRUE(camera);
    // The ped is (3, 4, 0) away from the player, as in the table, so the camera stands at (10 -
    // 2.1, 20 - 2.8, 30 + 1.4).
    EXPECT_NEAR(camera->position.x, 7.9f, 1e-4f);
    EXPECT_NEAR(camera->position.y, 17.2f, 1e-4f);
    EXPECT_NEAR(camera->position.z, 31.4f, 1e-4f);

    mod().debug_camera_state.value = 100;
    debug_camera_tick(mod(), ctx());
    // Still one camera: the second tick moved the existing one to 5 beyond the ped, at (13 + 3, 24
    // + 4).
    EXPECT_EQ(cameras.camera_count(), 1u);
    camera = cameras.camera(id);
    ASSERT_TRUE(camera);
    EXPECT_NEAR(camera->position.x, 16.0f, 1e-4f);
    EXPECT_NEAR(camera->position.y, 28.0f, 1e-4f);

    mod().debug_camera_mode = k_debug_camera_off;
    debug_camera_tick(mod(), ctx());
    EXPECT_FALSE(mod().debug_camera_state.camera);
    EXPECT_EQ(cameras.camera_count(), 0u);
    EXPECT_EQ(cameras.render_state(), 2u);
}

TEST_F(DebugCamera, FailedCreationIsLoggedOnceAndTurnsTheModeOff) {
    quarn::sim::SimCameras cameras(game);
    // With the manager gone the creation fails, which is the path under test.
    cameras.remove_manager();
    world.set_player(wearer);
    mod().debug_camera_mode = k_debug_camera_front;
    debug_camera_tick(mod(), ctx());
    // The first tick has turned the mode off, so this one must neither try again nor log a second
    // failure.
    debug_camera_tick(mod(), ctx());
    EXPECT_EQ(mod().debug_camera_mode, k_debug_camera_off);
    EXPECT_FALSE(mod().debug_camera_state.camera);
    int failures = 0;
    for (const std::string& line : log_texts()) {
        failures += line.starts_with("sembla: debug camera failed: ");
    }
    EXPECT_EQ(failures, 1);
}

} // namespace
} // namespace sembla
