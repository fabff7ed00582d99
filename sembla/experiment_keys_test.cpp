// The debug and experiment keys of the mod's settings file: what each application stores from
// the file text (absent, garbled, quoted and repeated values included), and the values before
// the first application.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/rig/bone_rig.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/settings_apply.hpp"

using namespace sembla;

namespace {

// The install and rig switches are process-wide, so they are put back both before and after a
// test: the constructor shields it from what ran earlier, the destructor shields whatever runs
// next. `state`, `ctx()` and `game` come from the base fixture.
class ExperimentKeys : public sembla::testing::ModWorldTest {
protected:
    ExperimentKeys() { reset_switches(); }
    // The debug switch is process-wide as well. It is put off here because a test may end after a
    // text with `debug = 1`.
    ~ExperimentKeys() override {
        reset_switches();
        quarn::rt::set_debug_enabled(false);
    }
    // Assigning an empty initialiser gives the structs' own defaults, which are not all zero:
    // `multi` becomes true again and `host` becomes `k_switch_off`.
    static void reset_switches() {
        quarn::set_install_settings({});
        quarn::rig_pose_switches() = {};
    }
    // The section header is added here, so the texts hold bare key lines. The mutable borrow is a
    // temporary that ends with this statement, which leaves the state free for the borrows of the
    // checks that follow.
    void apply(const std::string& text) {
        apply_mod_settings(*state.borrow_mut(), ctx(), "[mod]\n" + text);
    }
};

// One case of the table: `name` labels a failure, `text` is the file without its section header.
// `check` gets the state and the install settings; the rig switches are not passed, so a row about
// them reads the process-wide ones itself.
struct Row {
    const char* name;
    std::string text;
    std::function<void(const ModState&, const quarn::InstallSettings&)> check;
};

using quarn::k_switch_off;

} // namespace

TEST_F(ExperimentKeys, InitialValuesBeforeTheFirstApplication) {
    // The fixture's constructor has just reset the switches, so these are the struct defaults and
    // not leftovers of an earlier application.
    const quarn::InstallSettings s = quarn::install_settings();
    EXPECT_TRUE(s.multi && s.own_palette && s.in_place && s.hide_others);
    EXPECT_FALSE(s.hide_direct || s.skip_md || s.minimal || s.flip_winding || s.npc_mid_ch25);
    EXPECT_EQ(s.host, k_switch_off);
    EXPECT_EQ(s.force_index, k_switch_off);
    EXPECT_EQ(s.region, k_switch_off);
    EXPECT_EQ(s.kill_comps, 0u);
    EXPECT_EQ(s.hosts, 0u);
    EXPECT_EQ(s.hide_drawable_count, 0u);
    // An unused slot holds `k_no_offset`, not 0, so that it can't be taken for a pair at offset 0.
    // Index 7 is the last slot a file can fill, since a list is cut at eight entries.
    EXPECT_EQ(s.hide_drawables[7].first, quarn::k_no_offset);
    const quarn::RigPoseSwitches rig = quarn::rig_pose_switches();
    EXPECT_FALSE(rig.debug_axes || rig.rig_skel_parent || rig.rig_source);
    const auto held = state.borrow();
    EXPECT_EQ(held->debug_camera_mode, 0);
    EXPECT_EQ(held->debug_camera_state.value, 0u);
    EXPECT_FALSE(held->probe_requested || held->play_as_jason || held->lift_weapon_limit);
    EXPECT_FALSE(held->vehicle_state.go_to);
    EXPECT_EQ(held->soldiers_state.npc_radius, 150.0f);
    EXPECT_FALSE(held->soldiers_state.player_mesh_name);
    EXPECT_EQ(held->vehicle_state.lazer_tint, 0u);
}

// Each row starts from a fresh state and the initial switches.
TEST_F(ExperimentKeys, FileTextToStoredValues) {
    using V = quarn::Vec3;
    const std::vector<Row> rows = {
        {"native_host auto", "native_host = auto\n",
         [](const ModState&, const quarn::InstallSettings& s) { EXPECT_EQ(s.host, k_switch_off); }},
        {"native_host quoted",
         "native_host = \"\"2\"\"\nnative_region = 5\nnative_force_index = off\n",
         [](const ModState&, const quarn::InstallSettings& s) {
             // The text reads `""2""`: doubled quotes come off both ends before the number is
             // read.
             EXPECT_EQ(s.host, 2u);
             EXPECT_EQ(s.region, 5u);
             EXPECT_EQ(s.force_index, k_switch_off);
         }},
        {"go_to with two numbers", "go_to = 1, 2\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // A point needs three numbers. With two, neither the request nor the target is
             // stored, so there is no request without a place to go.
             EXPECT_FALSE(m.vehicle_state.go_to);
             EXPECT_FALSE(m.vehicle_state.go_to_target);
         }},
        {"go_to skips a bad piece", "go_to = 1, 2, x, 3\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // The unreadable piece is dropped before the numbers are counted, so `1, 2, x, 3`
             // still gives a full point.
             EXPECT_TRUE(m.vehicle_state.go_to);
             EXPECT_EQ(m.vehicle_state.go_to_target, (V{1, 2, 3}));
         }},
        {"go_to: inf and nan are not numbers", "go_to = inf, 1, nan, 2, 3\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // Five pieces minus `inf` and `nan` leave exactly 1, 2 and 3.
             EXPECT_EQ(m.vehicle_state.go_to_target, (V{1, 2, 3}));
         }},
        {"go_to: nan among three", "go_to = nan, 1, 2\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // Here dropping `nan` leaves two numbers, one short of a point.
             EXPECT_FALSE(m.vehicle_state.go_to_target);
         }},
        {"go_base", "go_base = yes\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // This key raises two fields at once: the move request and the player's
             // invincibility.
             EXPECT_TRUE(m.vehicle_state.go_to);
             EXPECT_TRUE(m.vehicle_state.keep_player_invincible);
         }},
        {"lazer_tint of two numbers", "lazer_tint = 255, 0\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             EXPECT_EQ(m.vehicle_state.lazer_tint, 0u);
         }},
        {"lazer_tint red", "lazer_tint = 255, 0, 0\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // 65281 is 0xFF01: the red 255 sits in bits 8 to 15 and the lowest byte is 1, while a
             // tint that could not be read leaves 0.
             EXPECT_EQ(m.vehicle_state.lazer_tint, 65281u);
         }},
        {"lazer_cam words", "lazer_cam = farside\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             EXPECT_EQ(m.vehicle_state.lazer_cam_mode, 5u);
         }},
        {"lazer_cam_fwd nan", "lazer_cam_fwd = nan\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // A NaN compares unequal to everything, itself included, so this check would fail if
             // the value had been stored.
             EXPECT_EQ(m.vehicle_state.lazer_cam_fwd, 0.0f);
         }},
        {"lazer_cam_fwd", "lazer_cam_fwd = -2.5\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             EXPECT_EQ(m.vehicle_state.lazer_cam_fwd, -2.5f);
         }},
        {"native_kill_comps", "native_kill_comps = 1, 3, 70, x, 3\nnative_hosts = 0,63\n",
         [](const ModState&, const quarn::InstallSettings& s) {
             // Numbers 1 and 3 set bits 1 and 3, which makes 0b1010. The second 3 sets the same
             // bit again, 70 lies past the end of the mask and `x` is not a number, so these three
             // change nothing.
             EXPECT_EQ(s.kill_comps, 0b1010u);
             // Both ends of the 64-bit mask are valid: 0 sets the lowest bit and 63 the highest.
             EXPECT_EQ(s.hosts, 0x8000000000000001u);
         }},
        {"native_hide_drawables of ten pairs",
         "native_hide_drawables = 1+2,3,5+6,7+8,9+a,b+c,d+e,f+10,11+12,13+14\n",
         [](const ModState&, const quarn::InstallSettings& s) {
             // Ten entries are given and the first eight are kept; `11+12` and `13+14` are
             // dropped.
             EXPECT_EQ(s.hide_drawable_count, 8u);
             EXPECT_EQ(s.hide_drawables[0].second, 2u);
             // An entry without a plus, here `3`, is kept with its second half unset.
             EXPECT_EQ(s.hide_drawables[1].second, quarn::k_no_offset);
             // The numbers are hexadecimal without a prefix: the eighth entry `f+10` starts with
             // 0xF.
             EXPECT_EQ(s.hide_drawables[7].first, 0xFu);
         }},
        {"play_as Jason in capitals", "play_as = JASON\n",
         [](const ModState& m, const quarn::InstallSettings&) { EXPECT_TRUE(m.play_as_jason); }},
        {"debug_camera while debug is off", "debug_camera = side\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // The word is valid, but the camera mode stays 0 unless the same application has
             // debugging on.
             EXPECT_EQ(m.debug_camera_mode, 0);
         }},
        {"debug_camera with debug", "debug = true\ndebug_camera =  Back \ncam_npc = 12345\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // The blanks around ` Back ` and its capital do not matter; the word maps to mode 3.
             EXPECT_EQ(m.debug_camera_mode, 3);
             EXPECT_EQ(m.debug_camera_state.value, 12345u);
         }},
        {"rig switches", "rig_source = LOCALS\nrig_skel_parent = on\ndebug_axes = true\n",
         [](const ModState&, const quarn::InstallSettings&) {
             EXPECT_TRUE(quarn::rig_pose_switches().rig_source);
             EXPECT_TRUE(quarn::rig_pose_switches().rig_skel_parent);
             EXPECT_FALSE(quarn::rig_pose_switches().debug_axes) << "only while debugging";
         }},
        {"veh numbers out of range", "veh_shader = 65536\nveh_tex_alpha = 256\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // Each value is one past its range, 65535 for the shader and 255 for the alpha, and
             // is refused, not cut to fit.
             EXPECT_FALSE(m.vehicle_state.veh_shader);
             EXPECT_FALSE(m.vehicle_state.veh_tex_alpha);
         }},
        {"veh numbers", "veh_shader = +65535\nveh_tex_alpha = 7\nveh_tex_keep = ab, zz\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // The upper bound itself is accepted, and so is a leading plus sign.
             EXPECT_EQ(m.vehicle_state.veh_shader, 65535);
             EXPECT_EQ(m.vehicle_state.veh_tex_alpha, 7);
             // The list is hexadecimal: `ab` becomes 0xAB, and `zz` is skipped without losing the
             // rest.
             EXPECT_EQ(m.vehicle_state.veh_tex_keep, std::vector<std::uint32_t>{0xAB});
         }},
        {"vehicle_glb with prefixes", "vehicle_glb = \"glb:glb:car.glb\"\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // The quotes come off first, then every leading `glb:`, not just one.
             EXPECT_EQ(m.vehicle_state.vehicle_glb_path, "car.glb");
         }},
        {"the last occurrence wins, even unusable",
         "native_multi = false\nnative_multi = maybe\nnative_minimal = on\nNATIVE_MINIMAL = off\n",
         [](const ModState&, const quarn::InstallSettings& s) {
             // The last line is chosen before its value is read. `maybe` therefore hides the
             // earlier `false`, and the initial true stays.
             EXPECT_TRUE(s.multi) << "an unusable value leaves the switch";
             EXPECT_FALSE(s.minimal);
         }},
        {"lists and flags of the tools",
         "vehicle_ft_path = 0x10, 20\nhide_test = 1->2, 3\nvehicle_scan = 1\nvehicle_touch = 1\n"
         "spawn_lazer = 1\nvehicle_probe = 1\nnative_dump = yes\nno_ragdoll = 1\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // Both pieces are read as hexadecimal, with or without `0x`: 0x10 is 16 and 20 is 32.
             EXPECT_EQ(m.vehicle_state.vehicle_ft_path, (std::vector<std::uint64_t>{16, 32}));
             // A piece without an arrow, here `3`, makes no pair and is dropped.
             EXPECT_EQ(m.vehicle_state.hide_test_pairs, (std::vector<DrawablePath>{{1, 2}}));
             EXPECT_TRUE(m.vehicle_state.vehicle_scan && m.vehicle_state.vehicle_touch);
             EXPECT_TRUE(m.vehicle_state.spawn_lazer && m.vehicle_state.vehicle_probe);
             EXPECT_TRUE(m.probe_requested && m.lift_weapon_limit);
         }},
        {"npc_radius inf", "npc_radius = inf\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // An infinite radius is unreadable, so the initial 150 stays.
             EXPECT_EQ(m.soldiers_state.npc_radius, 150.0f);
         }},
        {"npc_radius", "npc_radius = 42.5\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             EXPECT_EQ(m.soldiers_state.npc_radius, 42.5f);
         }},
        {"player_glb", "player_glb = glb:glb:me.glb\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             EXPECT_EQ(m.soldiers_state.player_mesh_name, "me.glb");
         }},
        {"player_glb off", "player_glb = glb:off\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             // The prefix is removed before the word is looked at, so `glb:off` means no mesh, not
             // a file called `off`.
             EXPECT_FALSE(m.soldiers_state.player_mesh_name);
         }},
        {"NPC flags without debug", "npc_debug_red = 1\nnpc_hold_hd = yes\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             EXPECT_TRUE(m.soldiers_state.npc_borrow_mid) << "absent is true";
             EXPECT_FALSE(m.soldiers_state.npc_debug_red) << "only while debugging";
             // Unlike `npc_debug_red`, this flag does not depend on debugging.
             EXPECT_TRUE(m.soldiers_state.npc_hold_hd);
         }},
        {"NPC flags with debug", "debug = 1\nnpc_debug_red = 1\nnpc_borrow_mid = off\n",
         [](const ModState& m, const quarn::InstallSettings&) {
             EXPECT_FALSE(m.soldiers_state.npc_borrow_mid);
             EXPECT_TRUE(m.soldiers_state.npc_debug_red);
             // Absent gives false here, whereas `npc_borrow_mid` is true when absent, so the flags
             // don't share one fallback.
             EXPECT_FALSE(m.soldiers_state.npc_hold_hd);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        state = ModStateHandle::make();
        reset_switches();
        // The rows share one process, and those that leave out `debug` rely on it being off.
        // Without this, the order of the rows could decide their result.
        quarn::rt::set_debug_enabled(false);
        apply(row.text);
        row.check(*state.borrow(), quarn::install_settings());
    }
}

// The first text sets keys of both kinds and the second leaves them all out, which separates the
// keys that fall back on every application from those that keep their last value.
TEST_F(ExperimentKeys, ResetKeysGoBackWhenTheyLeaveTheFileAndSetKeysStay) {
    apply("debug = 1\nvehicle_scan = 1\nveh_hide_alt = 1\nnpc_mid_ch25 = 1\nrig_source = locals\n"
          "debug_camera = npc\ncam_npc = 9\nnative_skip_md = 1\nnative_host = 3\n"
          "invincible = 1\nplay_as = jason\n");
    {
        // This borrow has its own block because it must end before the next application borrows
        // the state mutably.
        const auto held = state.borrow();
        EXPECT_TRUE(held->vehicle_state.vehicle_scan && held->vehicle_state.veh_hide_alt);
        EXPECT_EQ(held->debug_camera_mode, 4);
        EXPECT_TRUE(quarn::install_settings().npc_mid_ch25);
    }
    // Debugging stays on in the second text, so the camera below goes back to 0 because its key is
    // absent and not because debugging ended.
    apply("debug = 1\n");
    const auto held = state.borrow();
    EXPECT_FALSE(held->vehicle_state.vehicle_scan || held->vehicle_state.veh_hide_alt);
    EXPECT_FALSE(quarn::install_settings().npc_mid_ch25);
    EXPECT_FALSE(quarn::rig_pose_switches().rig_source);
    EXPECT_EQ(held->debug_camera_mode, 0);
    EXPECT_EQ(held->debug_camera_state.value, 0u);
    // From here on the keys are of the kind that stays: their absence from the second text changes
    // nothing.
    EXPECT_TRUE(quarn::install_settings().skip_md);
    EXPECT_EQ(quarn::install_settings().host, 3u);
    EXPECT_TRUE(held->vehicle_state.keep_player_invincible);
    EXPECT_TRUE(held->play_as_jason);
}

// A key that is present with an empty value is a request to clear, unlike an absent key, which
// would leave the pairs alone.
TEST_F(ExperimentKeys, EmptyVehicleDrawablesEmptiesThePairsAndPutsTheVehicleBack) {
    {
        // The pairs and the flag are seeded by hand so that there is something to clear. The block
        // ends the borrow before the application needs its own.
        auto held = state.borrow_mut();
        held->vehicle_state.vehicle_drawable_paths = {{1, 2}};
        held->vehicle_state.vehicle_target_set = true;
    }
    apply("vehicle_drawables =\n");
    const auto held = state.borrow();
    EXPECT_TRUE(held->vehicle_state.vehicle_drawable_paths.empty());
    EXPECT_FALSE(held->vehicle_state.vehicle_target_set);
}

TEST_F(ExperimentKeys, TheClockIsSetToAtMostTheLastHour) {
    // 30 is lowered to the last hour, 23; `+7` shows that a plus sign is read.
    for (const auto& [text, hour] : {std::pair{"30", 23u}, std::pair{"+7", 7u}}) {
        SCOPED_TRACE(text);
        // Dropping the calls recorded so far makes the count below cover this application alone.
        game.clear_calls();
        apply(std::string("clock = ") + text + "\n");
        const auto calls = game.calls_to(quarn::offsets::game_clock::k_fn_set_time);
        ASSERT_EQ(calls.size(), 1u);
        // The recorded arguments are wider than the values passed, so only their low 32 bits are
        // compared.
        EXPECT_EQ(calls[0].args[0] & 0xFFFFFFFF, hour);
        EXPECT_EQ(calls[0].args[1] & 0xFFFFFFFF, 0u);
        EXPECT_EQ(calls[0].args[2] & 0xFFFFFFFF, 0u);
    }
    game.clear_calls();
    // A negative hour is skipped altogether: the game's function is not called, where raising it
    // to 0 would have set midnight.
    apply("clock = -1\n");
    EXPECT_TRUE(game.calls_to(quarn::offsets::game_clock::k_fn_set_time).empty());
}
