/*
 * Exercises the body replacement against a simulated vehicle: the pure decisions (word match,
 * target choice, path and option derivation) run as tables, while install, tick and restore are
 * judged by comparing snapshots of the simulated drawables' bytes. The install tests hand a ready
 * mesh to the install, run a tick that binds the texture and looks for stream-outs, then restore.
 * The search tests run the whole tick instead, so that the target search picks the vehicle and
 * reads the mesh file itself. All state sits in the fixture's one VehicleState, so a test that
 * loops over rows restores between them, and a snapshot is taken only after the test's own writes
 * to the simulated memory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/game/guarded_memory.hpp"
#include "sembla/overlay/overlay_glb_test_support.hpp"
#include "sembla/overlay/tex_file.hpp"
#include "sembla/overlay/vehicle_body.hpp"
#include "sembla/overlay/vehicle_body_test_support.hpp"
#include "sim/game/sim_models.hpp"

namespace sembla {
namespace {

using quarn::sim::SimDrawables;

// Gives the suite its own name; the base fixture switches the debug flag on, without which most of
// the log lines checked below would not be written.
class VehicleBody : public testing::VehicleBodyTest {};

// The run of letters and digits around the word must end exactly at the word's edges. In "P-996
// LAZER" the space closes the run "996" and LAZER stands alone, while "lazer2" and "Blazer" are
// longer runs. In the last row the hash after the label forms runs of its own and must not turn
// "Blazer" into a match.
TEST_F(VehicleBody, LazerWordIsOneWholeRun) {
    struct Row {
        const char* text;
        bool lazer;
    };
    for (const Row row :
         {Row{"Lazer", true}, Row{"P-996 LAZER", true}, Row{"lazer jet", true},
          Row{"jet/lazer", true}, Row{"Lazers", false}, Row{"Blazer", false}, Row{"lazer2", false},
          Row{"la zer", false}, Row{"", false}, Row{"Blazer (0xb39b0ae6)", false}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(has_lazer_word(row.text), row.lazer);
    }
}

// The two special distances work by plain comparison: -1 lies below every real distance and the
// largest float above it. Two unreadable positions therefore tie, and the first of them is still
// picked rather than none.
TEST_F(VehicleBody, TargetIsTheNearestFirstListedOrTheOwnSpawn) {
    struct Row {
        const char* name;
        std::vector<TargetCandidate> candidates;
        // An index into the candidates, not a vehicle: for distances 30, 5 and 9 the pick is 1,
        // the entry whose vehicle is 2.
        std::optional<std::size_t> pick;
    };
    const Row rows[] = {
        {"none", {}, std::nullopt},
        {"nearest", {{1, 30.0f}, {2, 5.0f}, {3, 9.0f}}, 1},
        {"equal distances keep the listed order", {{1, 7.0f}, {2, 7.0f}}, 0},
        {"own spawn at 300 m beats one at 5 m", {{1, 5.0f}, {2, k_own_spawn_distance}}, 1},
        {"unreadable position loses", {{1, k_unknown_distance}, {2, 399.0f}}, 1},
        {"only unreadable positions", {{1, k_unknown_distance}, {2, k_unknown_distance}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(choose_target(row.candidates), row.pick);
    }
}

// The extension starts at the last dot behind the last separator, whether slash or backslash.
// "veh.v2.glb" loses only ".glb", and "C:\m.d\noext" keeps the dot of its folder and just gains
// ".tex".
TEST_F(VehicleBody, BakedTexturePathCutsOnlyTheFileNamesExtension) {
    struct Row {
        const char* mesh;
        const char* tex;
    };
    for (const Row row :
         {Row{"C:\\m\\veh.v2.glb", "C:\\m\\veh.v2.tex"}, Row{"C:\\m\\noext", "C:\\m\\noext.tex"},
          Row{"C:\\m.d\\noext", "C:\\m.d\\noext.tex"}, Row{"mods/a.b/veh", "mods/a.b/veh.tex"}}) {
        SCOPED_TRACE(row.mesh);
        EXPECT_EQ(tex_side_path(row.mesh), row.tex);
    }
}

// Only the palette may follow the argument, so the whole set of options is checked in both passes.
TEST_F(VehicleBody, InstallOptionsTakeThePaletteOnlyWithoutABakedFile) {
    for (const bool baked : {false, true}) {
        SCOPED_TRACE(baked ? "baked file" : "no baked file");
        const quarn::VehicleInstallOptions o = body_install_options(baked);
        // 0 names no host, which leaves the choice of hosts to the install.
        EXPECT_EQ(o.explicit_host, 0u);
        EXPECT_EQ(o.scale, 1.0f);
        EXPECT_EQ(o.shift, (std::array<float, 3>{0.0f, 0.0f, -1.95f}));
        EXPECT_TRUE(o.multi_host);
        EXPECT_FALSE(o.recentre);
        EXPECT_TRUE(o.hide_others);
        EXPECT_EQ(o.fold_lods, 1);
        EXPECT_EQ(o.flip_winding, 0);
        EXPECT_TRUE(o.colour_stream);
        EXPECT_EQ(o.colour_palette, !baked);
    }
}

// Has every kind of change active at once: mesh, bound texture, shader index and hidden alternate.
// The diff must be non-empty after the install, or the equality after the restore would prove
// nothing.
TEST_F(VehicleBody, RestoreLeavesVehicleByteIdentical) {
    vs().veh_hide_alt = true;
    give_texture(); // the game's dictionary, made before the snapshot
    const SimDrawables::Snapshot before = fixture.snapshot();
    install();
    // The texture is bound by the tick, not by the install, so the texture and shader lists fill
    // only here.
    tick();
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    EXPECT_FALSE(vs().vehicle_installs[0].hosts.empty());
    EXPECT_EQ(vs().replaced_drawables, std::vector<std::uint64_t>{drawable()});
    ASSERT_EQ(vs().vehicle_textured.size(), 1u);
    EXPECT_FALSE(vs().vehicle_textured[0].overrides.empty()) << "the texture is bound";
    ASSERT_EQ(vs().vehicle_shader_saves.size(), 1u);
    // Shader 0 of the body's group has no diffuse slot, so the bind moves the geometry from index
    // 0 to shader 1, which has one.
    EXPECT_EQ(vs().vehicle_shader_saves[0].previous, 0);
    EXPECT_EQ(vs().vehicle_shader_saves[0].written, 1);
    ASSERT_EQ(vs().hidden_fragments.size(), 1u);
    EXPECT_EQ(vs().hidden_fragments[0].fragment_type, v().fragment_type);
    EXPECT_EQ(vs().hidden_fragments[0].hidden.size(), 1u) << "LOD 1's one geometry";
    EXPECT_TRUE(vs().vehicle_target_set);
    EXPECT_TRUE(logged("sembla: vehicle install on lazer " + hex(v().entity) + ": 1 swap(s)"));
    EXPECT_FALSE(SimDrawables::diff(before, fixture.snapshot()).empty());

    restore_vehicle_changes(vs());
    const SimDrawables::Snapshot after = fixture.snapshot();
    // Comparing the described diff makes a failure print what differs instead of a bare false.
    EXPECT_EQ(SimDrawables::describe(SimDrawables::diff(before, after)), "");
    EXPECT_TRUE(vs().vehicle_installs.empty());
    EXPECT_TRUE(vs().vehicle_textured.empty());
    EXPECT_TRUE(vs().vehicle_shader_saves.empty());
    EXPECT_TRUE(vs().hidden_fragments.empty());
    EXPECT_TRUE(vs().replaced_drawables.empty());
    // With the target cleared, a later search may install on the same vehicle again; after a
    // stream-out it would stay set and prevent that.
    EXPECT_FALSE(vs().vehicle_target_set);
    EXPECT_TRUE(vs().vehicle_mesh.has_value()) << "the mesh survives the restore";

    // The lists are empty by now, so a repeated restore has no record to write from.
    restore_vehicle_changes(vs());
    EXPECT_TRUE(SimDrawables::diff(after, fixture.snapshot()).empty()) << "a second restore";
}

// The game's alternate drawable entry may point at the body's own records: hiding it must leave
// the installed mesh drawn and intact, and the restore must still put every byte back.
TEST_F(VehicleBody, AlternateSharingTheBodysModelsKeepsTheMesh) {
    vs().veh_hide_alt = true;
    // The fixture gave the alternate LOD 1's records; this points it at LOD 0, the very records
    // the install patches. It has to come before the snapshot, or the restore would seem to have
    // missed it.
    put<std::uint64_t>(alternate() + 0x50, v().lods[0]); // as the simulated vehicle builds it
    const SimDrawables::Snapshot before = fixture.snapshot();
    install();
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    ASSERT_FALSE(vs().vehicle_installs[0].hosts.empty());
    // The alternate counts as handled although none of its geometries was cleared, because they
    // carry the installed mesh.
    EXPECT_TRUE(logged("sembla: fragType " + hex(v().fragment_type) +
                       ": hid 1 alternate drawable(s) (0 geometries)"));
    // Had the hiding cleared the count word of the installed mesh, the md.header check would fail
    // and this tick would drop the record.
    tick();
    ASSERT_EQ(vs().vehicle_installs.size(), 1u) << "not taken for streamed out";
    for (const quarn::VehicleRollbackEntry& e : vs().vehicle_installs[0].hosts) {
        EXPECT_TRUE(failed_patch_checks(e).empty());
    }
    restore_vehicle_changes(vs());
    EXPECT_EQ(SimDrawables::describe(SimDrawables::diff(before, fixture.snapshot())), "");
}

// Each put-back is guarded by what it finds. A changed vertex head makes the host's record stale,
// and the texture and shader index of that drawable then stay too; the hidden geometry is judged
// separately, by its own count word.
TEST_F(VehicleBody, RestoreLeavesRebuiltDrawableAlone) {
    vs().veh_hide_alt = true;
    install();
    const std::uint64_t texture = give_texture();
    tick();
    ASSERT_EQ(vs().vehicle_shader_saves.size(), 1u);
    ASSERT_EQ(vs().hidden_fragments.size(), 1u);
    // The game rebuilds the body's first geometry (its vertex bytes change) and sets the hidden
    // geometry's count word itself.
    flip_head(vs().vehicle_installs[0].hosts[0]);
    const quarn::HiddenGeometry hidden = vs().hidden_fragments[0].hidden[0];
    const std::uint64_t word_at = hidden.descriptor + 8;
    // Hiding clears the low 15 bits, the count, and keeps the bits above. A word 0x8005 would read
    // 0x8000 while hidden and 0x8003 here, which no longer equals the cleared form, so the restore
    // must leave it.
    const std::uint64_t game_word = (hidden.old_word & ~0x7FFFull) | 3;
    put<std::uint64_t>(word_at, game_word);
    // Slot and index are read while the mod's values are in place, so finding them unchanged after
    // the restore means that the mod's values stay there, not the game's earlier ones.
    const std::uint64_t group_slot = fixture.slot_texture(r().shaders[1].shader, 0);
    const std::uint64_t index_at = v().shader_indices;
    const std::uint16_t index = get<std::uint16_t>(index_at);
    // Counting the calls also catches a put-back that would happen to leave the slot's value as it
    // was.
    const std::size_t put_backs = fixture.texture_calls().size();

    restore_vehicle_changes(vs());
    EXPECT_EQ(get<std::uint16_t>(index_at), index) << "the shader index stays";
    EXPECT_EQ(fixture.slot_texture(r().shaders[1].shader, 0), group_slot);
    EXPECT_EQ(fixture.texture_calls().size(), put_backs) << "no texture put back";
    EXPECT_EQ(group_slot, texture);
    EXPECT_EQ(get<std::uint64_t>(word_at), game_word) << "the game's count word stays";
    EXPECT_TRUE(vs().vehicle_installs.empty());
    EXPECT_TRUE(vs().vehicle_textured.empty());
}

// The saved index is 0 and the written one 1. The restore writes 0 only where it still finds 1; a
// 2 stored by the game differs from both and must survive.
TEST_F(VehicleBody, ShaderIndexGoesBackOnlyWhileTheWrittenOneIsThere) {
    for (const bool game_changed : {false, true}) {
        SCOPED_TRACE(game_changed ? "the game set its own index" : "untouched");
        install();
        give_texture();
        tick();
        ASSERT_EQ(vs().vehicle_shader_saves.size(), 1u);
        const std::uint64_t index_at = v().shader_indices;
        EXPECT_EQ(get<std::uint16_t>(index_at), 1);
        if (game_changed) {
            put<std::uint16_t>(index_at, 2);
        }
        restore_vehicle_changes(vs());
        EXPECT_EQ(get<std::uint16_t>(index_at), game_changed ? 2 : 0);
        // Sets the first index back by hand, since the restore rightly leaves a 2 in place and a
        // further pass has to start from 0.
        put<std::uint16_t>(index_at, 0);
    }
}

// Needs no tick: the mesh install itself hides the fragment's alternates.
TEST_F(VehicleBody, HiddenCountWordGoesBackOnlyWhileCleared) {
    vs().veh_hide_alt = true;
    install();
    ASSERT_EQ(vs().hidden_fragments.size(), 1u);
    const quarn::HiddenGeometry hidden = vs().hidden_fragments[0].hidden[0];
    const std::uint64_t word_at = hidden.descriptor + 8;
    // Only the count is gone; the upper bits keep the game's values. The whole old word is saved,
    // so the restore needs no merging.
    EXPECT_EQ(get<std::uint64_t>(word_at), hidden.old_word & ~0x7FFFull);
    // A second hide of the same fragment type hides nothing more.
    hide_fragment_drawables(vs(), v().fragment_type);
    // A second record would take the cleared word for the game's own, and the real count could be
    // lost on restore.
    EXPECT_EQ(vs().hidden_fragments.size(), 1u);
    restore_vehicle_changes(vs());
    EXPECT_EQ(get<std::uint64_t>(word_at), hidden.old_word);
}

// One failed host is enough to drop its install. Every list keyed by that drawable must lose its
// entries in the same tick, or a later bind or restore could write through addresses the game has
// reused. The other drawable's entries must stay.
TEST_F(VehicleBody, StreamedOutRecordLeavesEveryListWithinOneTick) {
    // Two installs: the body through its absolute address and the fixture's drawable D1.
    vs().vehicle_abs_drawables = {drawable(), r().drawables[1]};
    install();
    give_texture();
    tick();
    ASSERT_EQ(vs().vehicle_installs.size(), 2u);
    ASSERT_EQ(vs().vehicle_textured.size(), 2u);
    ASSERT_EQ(vs().vehicle_installs[0].drawable, drawable());
    // Changes the header word alone, so md.header is the check that fails and the one the log has
    // to name.
    put<std::uint64_t>(vs().vehicle_installs[0].hosts[0].descriptor + 8, 0x8001);
    tick();
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    EXPECT_EQ(vs().vehicle_installs[0].drawable, r().drawables[1]);
    EXPECT_EQ(vs().replaced_drawables, std::vector<std::uint64_t>{r().drawables[1]});
    ASSERT_EQ(vs().vehicle_textured.size(), 1u);
    EXPECT_EQ(vs().vehicle_textured[0].drawable, r().drawables[1]);
    for (const VehicleShaderSave& s : vs().vehicle_shader_saves) {
        EXPECT_NE(s.drawable, drawable());
    }
    EXPECT_TRUE(vs().vehicle_target_set) << "the target stays set";
    EXPECT_TRUE(logged("sembla: 1 vehicle drawable(s) streamed out: [" + hex(drawable()) + "]"));
    bool described = false;
    for (const std::string& line : log_texts()) {
        // The wanted word depends on the installed mesh, so the match stops at its 0x prefix.
        described |= line.starts_with("sembla: drawable " + hex(drawable()) + " not live: [") &&
                     line.find("md.header; header now 8001 want 0x") != std::string::npos;
    }
    EXPECT_TRUE(described);
}

// The damage is done from the last check to the first, so the names must come from the fixed order
// of the checks and not from the order of the changes.
TEST_F(VehicleBody, FailedPatchChecksAreNamedInOrder) {
    install();
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    // A reference into the live records: a tick in this test would drop the damaged record and
    // leave it dangling.
    const quarn::VehicleRollbackEntry& e = vs().vehicle_installs[0].hosts[0];
    EXPECT_TRUE(failed_patch_checks(e).empty());
    flip_head(e);
    put<std::uint64_t>(e.descriptor + 8, 0);
    EXPECT_EQ(failed_patch_checks(e), (std::vector<std::string_view>{"md.header", "vb.head"}));
    // Clears the geometry's link to its vertex buffer. The vb checks on the buffer itself still
    // pass, so they do not go through this word.
    put<std::uint64_t>(e.geometry + 0x08, 0);
    EXPECT_EQ(failed_patch_checks(e),
              (std::vector<std::string_view>{"geom.vb", "md.header", "vb.head"}));
}

// Each row pairs the good body drawable with a candidate that cannot be used. The bad one must be
// logged and passed over, while the good one is installed and the target still set.
TEST_F(VehicleBody, InstallModesSkipTheFailingHost) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> abs;
        std::vector<DrawablePath> paths;
        std::string failure_line;
    };
    const std::uint64_t entity = v().entity;
    // A path is two offsets: the word at vehicle + first is followed, and the word at that address
    // + second is the candidate. {0x28, 0x08} reaches the body drawable; {0x38, 0x1A8} reaches the
    // fragment type, which reads well but does not pass as a drawable.
    const Row rows[] = {
        {"absolute addresses", {drawable(), 0x1234}, {}, "sembla: 0x1234 is not a drawable"},
        {"paths",
         {},
         {{0x28, 0x08}, {0x30, 0x00}, {0x38, 0x1A8}},
         "sembla: veh+0x38->+0x1a8 = " + hex(v().fragment_type) + " is not a drawable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both lists are set for each row, so the absolute addresses of the first do not linger
        // when the paths are tried.
        vs().vehicle_abs_drawables = row.abs;
        vs().vehicle_drawable_paths = row.paths;
        install();
        ASSERT_EQ(vs().vehicle_installs.size(), 1u);
        EXPECT_EQ(vs().replaced_drawables, std::vector<std::uint64_t>{drawable()});
        EXPECT_TRUE(logged(row.failure_line));
        EXPECT_EQ(vs().vehicle_target, entity);
        // The next row then installs onto the game's own records and counts its installs from
        // none.
        restore_vehicle_changes(vs());
    }
    EXPECT_TRUE(logged("sembla: installing into veh+0x28->+0x8 = " + hex(drawable())));
    // The body drawable alone.
    vs().vehicle_abs_drawables.clear();
    vs().vehicle_drawable_paths.clear();
    install();
    EXPECT_EQ(vs().vehicle_installs.size(), 1u);
    EXPECT_TRUE(logged("sembla: lazer body drawables [" + hex(drawable()) + "]"));
    EXPECT_EQ(vs().body_bone_count, 4u);
}

// No mesh file is written here, so the switch cannot depend on reading one.
TEST_F(VehicleBody, SameModelOnlySwitchesTheTarget) {
    vs().vehicle_glb_path = "C:\\m\\veh.glb";
    install();
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    // Another vehicle of the same model: a copy of the entity, sharing the body drawable.
    const std::uint64_t other = fixture.scratch(0xC0);
    // The copy takes along the pointers through which the body is found, so both entities lead to
    // the same drawable.
    for (std::uint64_t at = 0; at < 0xC0; at += 8) {
        put<std::uint64_t>(other + at, get<std::uint64_t>(v().entity + at));
    }
    const SimDrawables::Snapshot installed = fixture.snapshot();
    install_vehicle_body(vs(), ctx(), other);
    EXPECT_EQ(vs().vehicle_target, other);
    EXPECT_TRUE(vs().vehicle_target_set);
    EXPECT_EQ(vs().vehicle_installs.size(), 1u);
    // A restore followed by a fresh install would also leave one record; the flag and the empty
    // diff show that nothing was written at all.
    EXPECT_FALSE(vs().vehicle_installs[0].restored);
    EXPECT_TRUE(SimDrawables::diff(installed, fixture.snapshot()).empty());
    EXPECT_TRUE(
        logged("sembla: target lazer now " + hex(other) + " (same model, already patched)"));
}

TEST_F(VehicleBody, SearchInstallsOnTheNearestLazerAndOnlySwitchesOnTheSameModel) {
    const test::Bytes glb = test::mesh_glb(test::textured_quad());
    // The setting below names this same file by its absolute path, with the host's folder as
    // C:\game.
    host.folder().write("mods/veh.glb", std::string(glb.begin(), glb.end()));
    world.set_player(wearer);                // at (10, 20, 30)
    (void)world.spawn_vehicle({11, 20, 30}); // nearer, but no lazer
    // Parked first, so that the listing order cannot explain the choice: this one is 300 m from
    // the player, inside the 400 m radius, and the next one 5 m.
    const auto far = vehicle.park(world, {10, 320, 30});
    const auto near = vehicle.park(world, {15, 20, 30});
    vs().lazer_models = {quarn::sim::k_sim_vehicle_model_hash};
    vs().vehicle_glb_path = "C:\\game\\mods\\veh.glb";

    // The timer has already run out at the start, so the first tick searches at once and then
    // winds it up to 2.0.
    vehicle_tick(mod(), ctx());
    EXPECT_EQ(vs().vehicle_target, near.address);
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    EXPECT_TRUE(logged("sembla: vehicle install on lazer " + hex(near.address) + ": 1 swap(s)"));
    EXPECT_TRUE(vs().lazer_pose.valid);
    EXPECT_EQ(vs().lazer_pose.position, (quarn::Vec3{15, 20, 30}));
    EXPECT_FLOAT_EQ(vs().vehicle_timer, 2.0f);

    // The mod's own live spawn, 300 m away, wins at the next search, two seconds on; it shares
    // the body drawable, so only the target changes.
    vs().spawned_lazer_live = true;
    vs().spawned_lazer = far.address;
    vs().spawned_lazer_generation = far.generation;
    const SimDrawables::Snapshot installed = fixture.snapshot();
    // From 2.0, 119 steps of 1/60 s take off about 1.983 and leave about 0.017, so the search is
    // still one step away.
    for (int i = 0; i < 119; ++i) {
        vehicle_tick(mod(), ctx());
    }
    EXPECT_EQ(vs().vehicle_target, near.address) << "no search before two seconds";
    // The 1/60 s steps reach 0 at the 120th or, rounded, the 121st tick.
    vehicle_tick(mod(), ctx());
    vehicle_tick(mod(), ctx());
    EXPECT_EQ(vs().vehicle_target, far.address);
    EXPECT_TRUE(
        logged("sembla: target lazer now " + hex(far.address) + " (same model, already patched)"));
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    EXPECT_FALSE(vs().vehicle_installs[0].restored);
    EXPECT_TRUE(SimDrawables::diff(installed, fixture.snapshot()).empty());
}

// The lazer models come from the game's catalogue: only the model whose label holds the word is
// taken, and the search then installs on the vehicle of that model near the player.
TEST_F(VehicleBody, SearchFindsTheLazerThroughTheCatalogue) {
    quarn::sim::SimModels models(game);
    // This label holds the letters of the word inside a longer run. A plain substring match would
    // take its model too, and the catalogue line would count 2.
    models.set_label(7, "Blazer");
    models.add(0x5CA7, 5, true, 7); // a vehicle model of another word
    vehicle.list_model(models);
    const test::Bytes glb = test::mesh_glb(test::textured_quad());
    host.folder().write("mods/veh.glb", std::string(glb.begin(), glb.end()));
    world.set_player(wearer); // at (10, 20, 30)
    const auto lazer = vehicle.park(world, {12, 25, 30});
    vs().vehicle_glb_path = "C:\\game\\mods\\veh.glb";

    // No models are preset, so this one tick must first fill the list from the catalogue and then
    // search with it.
    vehicle_tick(mod(), ctx());
    EXPECT_EQ(vs().lazer_models, std::vector<std::uint64_t>{quarn::sim::k_sim_vehicle_model_hash});
    EXPECT_TRUE(logged("sembla: lazer model 'Lazer' 0xb39b0ae6"));
    EXPECT_TRUE(logged("sembla: 1 lazer model(s) in the catalog"));
    EXPECT_EQ(vs().vehicle_target, lazer.address);
    ASSERT_EQ(vs().vehicle_installs.size(), 1u);
    EXPECT_TRUE(logged("sembla: vehicle install on lazer " + hex(lazer.address) + ": 1 swap(s)"));
}

// The vehicle is of a lazer model but 480 m away, so the 400 m radius alone rules it out. The
// target stays unset.
TEST_F(VehicleBody, SearchWithoutALazerNearLogsOnce) {
    world.set_player(wearer);
    vs().lazer_models = {quarn::sim::k_sim_vehicle_model_hash};
    vs().vehicle_glb_path = "C:\\game\\mods\\veh.glb";
    (void)vehicle.park(world, {10, 500, 30});
    vehicle_tick(mod(), ctx());
    EXPECT_TRUE(logged("sembla: no lazer within 400 m"));
    EXPECT_FALSE(vs().vehicle_target_set);
    EXPECT_TRUE(vs().vehicle_installs.empty());
}

// Each row installs, applies one setter and sees whether the install survived. Naming the mesh
// already in use must not disturb it, and the "glb:" prefix does not make it another mesh.
TEST_F(VehicleBody, SettingsChangesPutEverythingBack) {
    const SimDrawables::Snapshot before = fixture.snapshot();
    vs().vehicle_glb_path = "C:\\m\\veh.glb";
    struct Row {
        const char* name;
        // A plain function pointer is enough because the rows' lambdas capture nothing.
        void (*change)(VehicleState&);
        bool restores;
    };
    const Row rows[] = {
        {"the same mesh", [](VehicleState& s) { set_vehicle_glb(s, "glb:C:\\m\\veh.glb"); }, false},
        {"another mesh", [](VehicleState& s) { set_vehicle_glb(s, "C:\\m\\b.glb"); }, true},
        {"off", [](VehicleState& s) { set_vehicle_glb(s, "OFF"); }, true},
        {"drawable paths",
         [](VehicleState& s) {
             const DrawablePath p[] = {{0x28, 0x08}};
             set_vehicle_drawables(s, p);
         },
         true},
        {"absolute drawables",
         [](VehicleState& s) {
             const std::uint64_t d[] = {0x1234};
             set_vehicle_abs(s, d);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The lists are cleared directly and the restore comes before the new install. After the
        // first row the mesh is still in place, and only this restore takes it out.
        vs().vehicle_abs_drawables.clear();
        vs().vehicle_drawable_paths.clear();
        restore_vehicle_changes(vs());
        vs().vehicle_glb_path = "C:\\m\\veh.glb";
        install();
        row.change(vs());
        EXPECT_EQ(vs().vehicle_installs.empty(), row.restores);
        EXPECT_EQ(vs().vehicle_target_set, !row.restores);
    }
    EXPECT_EQ(vs().vehicle_abs_drawables, std::vector<std::uint64_t>{0x1234});
    restore_vehicle_changes(vs());
    // The snapshot predates the first row, so bytes still changed after all five rounds show here.
    EXPECT_TRUE(SimDrawables::diff(before, fixture.snapshot()).empty());
    set_vehicle_glb(vs(), "");
    EXPECT_FALSE(vs().vehicle_glb_path.has_value());
}

} // namespace
} // namespace sembla
