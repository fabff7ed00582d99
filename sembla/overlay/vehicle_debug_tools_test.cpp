/*
 * Drives the debug helpers one by one against simulated game memory: hiding and restoring render
 * buckets, the probe with its pointer scan, the scripted camera, the go-to teleport, the spawn
 * request and the tint. The helpers are called directly rather than through the tick, so a test
 * supplies the state they start from, such as the pose or the target reference. Results are read
 * back from the simulated bytes and cameras, the recorded game calls and the log. A served request
 * is cleared, as with the probe flag and the hide list, while a failed spawn keeps its request.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "sembla/overlay/hidden_buckets.hpp"
#include "sembla/overlay/vehicle_body_test_support.hpp"
#include "sembla/overlay/vehicle_tools.hpp"
#include "sim/game/sim_cameras.hpp"
#include "sim/game/sim_commands.hpp"
#include "sim/game/sim_models.hpp"

namespace sembla {
namespace {

// The page protection under which reads still work and writes fail; it separates the NotWritable
// outcome from Unreadable.
constexpr std::uint32_t k_read_only = 0x02;

class VehicleDebugTools : public testing::VehicleBodyTest {
protected:
    // A stand-in drawable whose bucket bytes hold `first`, `first` + 1, ..., on a page of its
    // own; it passes the drawable probe with the body drawable's shader group and LOD 0.
    std::uint64_t fake_drawable(std::uint8_t first) {
        const std::uint64_t at = fixture.scratch(0x1000);
        // Without these two words the block would be refused as no drawable before its buckets
        // were looked at, as happens to the bare scratch block in the hide test.
        put<std::uint64_t>(at + 0x10, get<std::uint64_t>(drawable() + 0x10));
        put<std::uint64_t>(at + 0x50, get<std::uint64_t>(drawable() + 0x50));
        for (std::uint64_t i = 0; i < 16; ++i) {
            // The starts in use run from 0x10 to 0xA0, so the patterns end at 0xAF at most: none
            // wraps, none overlaps another, and none holds a zero that could pass for a hidden
            // byte.
            put<std::uint8_t>(at + 0x80 + i, static_cast<std::uint8_t>(first + i));
        }
        return at;
    }
    std::array<std::uint8_t, 16> buckets(std::uint64_t drawable) const {
        std::array<std::uint8_t, 16> bytes{};
        for (std::uint64_t i = 0; i < 16; ++i) {
            bytes[i] = get<std::uint8_t>(drawable + 0x80 + i);
        }
        return bytes;
    }
    // The pattern fake_drawable writes, rebuilt for comparison with what was saved and put back.
    static std::array<std::uint8_t, 16> counting(std::uint8_t first) {
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < 16; ++i) {
            bytes[i] = static_cast<std::uint8_t>(first + i);
        }
        return bytes;
    }
    static constexpr std::array<std::uint8_t, 16> k_zeros{};
};

// A save holds the bytes from before the zeroing. A second save of the same drawable would hold
// zeros and lose the game's masks, so the repeat must be refused. Failed hides save nothing
// either, which leaves three saves from six calls.
TEST_F(VehicleDebugTools, HideRuleSavesOnceAndPutsBackOnlyZeroedBytes) {
    const std::uint64_t a = fake_drawable(0x10);
    const std::uint64_t b = fake_drawable(0x40);
    const std::uint64_t c = fake_drawable(0x70);
    const std::uint64_t locked = fake_drawable(0xA0);
    fixture.protect(locked, 0x1000, k_read_only);
    std::vector<SavedBounds> saves;

    const HideResult first = hide_render_buckets(saves, a);
    EXPECT_EQ(first.outcome, HideOutcome::Hidden);
    EXPECT_EQ(first.saved, counting(0x10));
    EXPECT_EQ(hide_render_buckets(saves, a).outcome, HideOutcome::AlreadySaved);
    EXPECT_EQ(hide_render_buckets(saves, b).outcome, HideOutcome::Hidden);
    EXPECT_EQ(hide_render_buckets(saves, c).outcome, HideOutcome::Hidden);
    EXPECT_EQ(hide_render_buckets(saves, locked).outcome, HideOutcome::NotWritable);
    // An address this low is not mapped, so the guarded read reports a failure instead of
    // faulting.
    EXPECT_EQ(hide_render_buckets(saves, 0x20).outcome, HideOutcome::Unreadable);
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(buckets(a), k_zeros);
    EXPECT_EQ(buckets(locked), counting(0xA0));

    // The game rewrote b's masks meanwhile; c's page was freed.
    put<std::uint8_t>(b + 0x8F, 0x01);
    fixture.decommit(c, 0x1000);

    // Only a is put back: its 16 bytes are still all zero. One nonzero byte makes b the game's
    // again, and c can no longer be read. The list is emptied all the same, so no save is tried
    // twice.
    EXPECT_EQ(put_back_render_buckets(saves), 1u);
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(buckets(a), counting(0x10));
    std::array<std::uint8_t, 16> rewritten{};
    // +0x8F is the last of the 16 bytes. The other 15 stay zero, because the rule takes a drawable
    // whole and does not restore byte by byte.
    rewritten[15] = 0x01;
    EXPECT_EQ(buckets(b), rewritten);
}

// Takes the same hiding rule through the list of offset pairs, where each outcome except a path
// that leads nowhere or a repeat is checked by its log line.
TEST_F(VehicleDebugTools, HideTestPutsBackOnlyZeroedBytes) {
    const std::uint64_t a = fake_drawable(0x10);
    const std::uint64_t b = fake_drawable(0x40);
    const std::uint64_t locked = fake_drawable(0xA0);
    const std::uint64_t not_drawable = fixture.scratch(0x100);
    fixture.protect(locked, 0x1000, k_read_only);
    // The paths: vehicle + first holds `table`, whose words at +0, +8, ... are the drawables.
    const quarn::EntityRef target{v().entity, 0, quarn::EntityKind::Vehicle};
    const std::uint64_t table = fixture.scratch(64);
    for (const auto [at, d] : {std::pair{0, a}, {8, b}, {16, locked}, {24, not_drawable}}) {
        put<std::uint64_t>(table + at, d);
    }
    const std::uint64_t holder = fixture.scratch(16);
    put<std::uint64_t>(holder, table);
    put<std::uint64_t>(holder + 8, 0xFFFF); // leads nowhere
    // The pairs hold offsets from the vehicle. If the holder lies below it, the unsigned
    // difference wraps, and adding the vehicle's address wraps it back.
    const std::uint64_t first = holder - target.address;
    // In turn: a, b, a again, the locked page, a block that is no drawable, and a first word of
    // 0xFFFF, which lies below the lowest word worth following.
    vs().hide_test_pairs = {{first, 0},  {first, 8},  {first, 0},
                            {first, 16}, {first, 24}, {first + 8, 0}};
    vehicle_tools_on_target(vs(), target, 12.5f);

    // The list is a one-time request and is emptied even though some of its pairs failed.
    EXPECT_TRUE(vs().hide_test_pairs.empty());
    ASSERT_EQ(vs().saved_bounds.size(), 2u) << "one save per drawable";
    EXPECT_EQ(buckets(a), k_zeros);
    EXPECT_EQ(buckets(b), k_zeros);
    EXPECT_EQ(buckets(locked), counting(0xA0));
    EXPECT_TRUE(logged(quarn::rt::format(
        "sembla: hid veh+{:#x}->+0x0 = {:#x} (buckets [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, "
        "1a, 1b, 1c, 1d, 1e, 1f])",
        first, a)));
    EXPECT_TRUE(logged(quarn::rt::format(
        "sembla: veh+{:#x}->+0x10 = {:#x} not hidden: not writable", first, locked)));
    EXPECT_TRUE(logged(
        quarn::rt::format("sembla: veh+{:#x}->+0x18 = {:#x} not a drawable", first, not_drawable)));
    // The path that leads nowhere must be passed over silently; searching every line for its
    // offset catches it in whatever wording.
    for (const std::string& line : log_texts()) {
        EXPECT_EQ(line.find(quarn::rt::format("veh+{:#x}", first + 8)), std::string::npos) << line;
    }

    // The game draws b again with masks of its own; the unload's put-back leaves it so.
    put<std::uint8_t>(b + 0x80, 0x7F);
    restore_saved_bounds(vs());
    EXPECT_TRUE(vs().saved_bounds.empty());
    EXPECT_EQ(buckets(a), counting(0x10));
    std::array<std::uint8_t, 16> game_own{};
    game_own[0] = 0x7F;
    EXPECT_EQ(buckets(b), game_own);
}

// The probe flag is served by a single call, while the scan it starts is spread over many later
// ones.
TEST_F(VehicleDebugTools, ProbeDumpsOnceAndItsPointerScanFindsTheShaderGroupSlot) {
    const quarn::EntityRef target{v().entity, 0, quarn::EntityKind::Vehicle};
    // This address is the value the scan looks for, so the slot it was read from has to turn up
    // among the hits.
    const std::uint64_t group = get<std::uint64_t>(drawable() + 0x10);
    vs().vehicle_probe = true;
    vs().vehicle_scan = true;
    vehicle_tools_on_target(vs(), target, 12.5f);
    EXPECT_FALSE(vs().vehicle_probe);
    EXPECT_TRUE(logged(quarn::rt::format("sembla: probing lazer at 12.5 m ({:#x})", v().entity)));
    EXPECT_TRUE(logged("sembla: frag drawable array n=2 alt(+0xD8)=0x7"));
    EXPECT_TRUE(logged(quarn::rt::format(
        "sembla: scanning memory for shader group {:#x} (frag {:#x})", group, drawable())));
    // The scan outlives the call that starts it: its state is kept here and moves on with each
    // later call, until the scan resets it.
    ASSERT_TRUE(vs().pointer_scan);
    EXPECT_EQ(vs().pointer_scan->targets[0], group);
    EXPECT_EQ(vs().pointer_scan->targets[1], drawable());

    std::uint32_t steps = 0;
    // The cap only keeps the test from hanging if the scan should never end.
    while (vs().pointer_scan && steps < 1000) {
        vehicle_tools_on_target(vs(), target, 12.5f);
        ++steps;
    }
    ASSERT_FALSE(vs().pointer_scan) << "the scan ends itself";
    std::uint32_t progress = 0;
    for (const std::string& line : log_texts()) {
        progress += line.starts_with("sembla: scan at ");
    }
    // Whole division: 10 steps, for instance, would give lines at the 4th and the 8th, so 2.
    EXPECT_EQ(progress, steps / 4) << "a progress line every fourth step only";
    // The hit is reported by the address of the slot, which is the body drawable + 0x10, together
    // with the drawable recognised around it.
    EXPECT_TRUE(logged(quarn::rt::format("sembla: hit {:#x} = {:#x} drawable=true verts=1280",
                                         drawable() + 0x10, group)));
}

// With the pose at the origin and its axes equal to the world's, the positions read directly as
// offsets along the vehicle's axes. A mode outside the list, here 9, stands where mode 3 does but
// with a field of view of 16 instead of 50. The look-at point is the same for every mode tested.
TEST_F(VehicleDebugTools, LazerCameraStandsWhereTheModeSays) {
    const LazerPose pose{true, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Row {
        std::uint32_t mode;
        quarn::Vec3 position;
        float fov;
    };
    for (const Row& row :
         {Row{1, {18, 0, 3}, 50}, Row{2, {10, 16, 4}, 50}, Row{3, {0, 10, 14}, 50},
          Row{4, {38, 40, 14}, 16}, Row{5, {60, 2, 6}, 16}, Row{9, {0, 10, 14}, 16}}) {
        SCOPED_TRACE(row.mode);
        const CameraPlacement at = lazer_camera_placement(pose, row.mode, 2.0f);
        EXPECT_EQ(at.position, row.position);
        EXPECT_EQ(at.look_at, (quarn::Vec3{0, 2, 1.5f}));
        EXPECT_EQ(at.fov_degrees, row.fov);
    }
}

TEST_F(VehicleDebugTools, LazerCameraIsMadeOnceFollowsThePoseAndGoesAtModeZero) {
    quarn::sim::SimCameras cameras(game);
    vs().lazer_cam_mode = 1;
    lazer_camera(vs());
    // A mode alone makes no camera: without a valid pose there is nowhere to put it.
    EXPECT_EQ(cameras.camera_count(), 0u) << "no pose yet";
    vs().lazer_pose = {true, {100, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    lazer_camera(vs());
    ASSERT_TRUE(vs().scripted_camera);
    // Kept from the first call, so that the lookup further down proves that this camera was moved
    // and not replaced by a new one.
    const std::int32_t id = *vs().scripted_camera;
    EXPECT_EQ(cameras.rendering(), id);
    // Mode 1 stands 18 along the first axis and 3 along the third, so the camera must follow to x
    // = 200 + 18 = 218 and z = 3.
    vs().lazer_pose.position = {200, 0, 0};
    lazer_camera(vs());
    EXPECT_EQ(cameras.camera_count(), 1u);
    const std::optional<quarn::sim::SimCamera> camera = cameras.camera(id);
    ASSERT_TRUE(camera);
    EXPECT_FLOAT_EQ(camera->position.x, 218.0f);
    EXPECT_FLOAT_EQ(camera->position.z, 3.0f);

    vs().lazer_cam_mode = 0;
    lazer_camera(vs());
    EXPECT_FALSE(vs().scripted_camera);
    EXPECT_EQ(cameras.camera_count(), 0u);
    EXPECT_EQ(cameras.render_state(), 2u);
}

// Follows a go-to request from the first jump to the arrival. Each attempt that finds the player
// still far off raises the count; the unstick command goes out only from the second one on, when a
// plain move has evidently not held.
TEST_F(VehicleDebugTools, TeleportUnsticksFromTheSecondAttemptAndStopsOnArrival) {
    // The recorder and the functions placed below must exist before the first attempt, which calls
    // into them.
    quarn::sim::SimCommandRecorder unstick(game, quarn::offsets::ped::k_cmd_unstick);
    // The game's damage-record lookup (answering none) and its damage-factor setter.
    game.place_function(0x4EDA820);
    game.place_function(0x4BE3640);
    game.place_function(0x275FF60); // moves the streaming focus
    world.set_player(wearer);       // at (10, 20, 30)
    vs().go_to = true;
    vs().go_to_target = quarn::Vec3{510, 20, 30};
    // Undoes the move as the game might, so that the next attempt finds the player far from the
    // target again.
    const auto back_home = [&] { world.place(wearer.address, {10, 20, 30}, 0); };
    const auto attempt = [&] {
        // The 1/60 s steps reach 0 at the 120th or, rounded, the 121st tick.
        for (int i = 0; i < 121; ++i) {
            // Between attempts the calls only run the timer down. 121 of them hold exactly one
            // attempt, since the next would be two seconds further on.
            go_to_teleport(vs(), ctx());
        }
    };

    // The first attempt comes at once, without waiting for the timer.
    go_to_teleport(vs(), ctx());
    EXPECT_EQ(vs().teleport_count, 1u);
    EXPECT_EQ(unstick.count(), 0u);
    EXPECT_EQ(game.calls_to(0x4BE3640).size(), 19u) << "made invincible";
    EXPECT_EQ(game.calls_to(0x275FF60).size(), 1u);
    EXPECT_FLOAT_EQ(world.position(wearer.address).x, 510.0f);
    back_home();
    attempt();
    EXPECT_EQ(vs().teleport_count, 2u);
    EXPECT_EQ(unstick.count(), 1u);

    world.place(wearer.address, {360.1f, 20, 30}, 0); // 149.9 m off
    attempt();
    EXPECT_FALSE(vs().go_to);
    EXPECT_FALSE(vs().go_to_target);
    EXPECT_EQ(vs().teleport_count, 0u);
    EXPECT_TRUE(logged("sembla: arrived"));
    // The player stays at 360.1: being near enough ends the request and resets the count, with no
    // last move to the exact target.
    EXPECT_FLOAT_EQ(world.position(wearer.address).x, 360.1f);

    // The count stays at its maximum.
    vs().go_to = true;
    // An unchecked increment would wrap this to 0, and the next attempt would pass for a first one
    // and skip the unstick command.
    vs().teleport_count = 0xFFFFFFFF;
    back_home();
    attempt();
    EXPECT_EQ(vs().teleport_count, 0xFFFFFFFFu);
    // The arrival cleared the chosen target, so this new request falls back to the default one.
    EXPECT_FLOAT_EQ(world.position(wearer.address).x, k_default_go_to_target.x);
}

TEST_F(VehicleDebugTools, SpawnGoesAheadOfThePlayerAndAFailureKeepsTheRequest) {
    // The point lies 25 m along the forward vector and 1 m up: 200 + 25 = 225 and 30 + 1 = 31.
    EXPECT_EQ(spawn_point({100, 200, 30}, {0, 1, 0}), (quarn::Vec3{100, 225, 31}));
    quarn::sim::SimModels models(game);
    (void)models.add(quarn::sim::k_sim_vehicle_model_hash, 5, true); // a loaded vehicle model
    world.set_player(wearer);
    vs().spawn_lazer = true;
    vs().spawn_model_found = true;
    vs().spawn_model = quarn::sim::k_sim_vehicle_model_hash;
    // A failed attempt leaves the request set, so the second call tries again and writes its line
    // again.
    lazer_spawn(vs(), ctx());
    lazer_spawn(vs(), ctx());
    EXPECT_TRUE(vs().spawn_lazer);
    int failures = 0;
    for (const std::string& line : log_texts()) {
        failures +=
            line == "sembla: lazer spawn: not supported in this build yet: creating vehicles";
    }
    EXPECT_EQ(failures, 2) << "one line every search";
}

// The window reaches 0x40000000 bytes to either side, with its start rounded down to a multiple of
// 0x10000: 0x7FF612345678 gives 0x7FF5D2345678, cut to 0x7FF5D2340000. The end is not rounded.
// Near 0 the start would wrap below zero and near the top the end would wrap past the maximum, so
// each is held at its limit.
TEST_F(VehicleDebugTools, ScanWindowsClampAtBothEnds) {
    struct Row {
        std::uint64_t address;
        quarn::ScanRange window;
    };
    for (const Row& row :
         {Row{0x7FF612345678, {0x7FF5D2340000, 0x7FF652345678}}, Row{0x1000, {0, 0x40001000}},
          Row{0xFFFFFFFFF0000000, {0xFFFFFFFFB0000000, ~std::uint64_t{0}}}}) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(scan_window(row.address), row.window);
    }
}

// The tint is one packed word, and 0 sends no command at all.
TEST_F(VehicleDebugTools, TintUnpacksTheColour) {
    quarn::sim::SimCommandRecorder tint(game, quarn::offsets::entity::k_cmd_set_tint);
    const quarn::sim::SimEntity car = world.spawn_vehicle({1, 2, 3});
    const quarn::EntityRef ref{car.address, car.generation, quarn::EntityKind::Vehicle};
    lazer_tint(vs(), ref);
    EXPECT_EQ(tint.count(), 0u) << "0 is no tint";
    // Gives 0x0907FF01. Red, green and blue come from the second, third and fourth byte, counted
    // from the lowest; the lowest byte, 1, is not passed on.
    vs().lazer_tint = 1 + 255 * 256 + 7 * 65536 + 9 * 16777216u;
    lazer_tint(vs(), ref);
    ASSERT_EQ(tint.count(), 1u);
    const std::vector<std::uint64_t> args = tint.calls()[0];
    // The entity's 16-byte handle, then red, green and blue.
    ASSERT_EQ(args.size(), 5u);
    // The handle fills the first two 8-byte arguments, so the colours begin at index 2.
    EXPECT_EQ(args[2], 255u);
    EXPECT_EQ(args[3], 7u);
    EXPECT_EQ(args[4], 9u);
}

} // namespace
} // namespace sembla
