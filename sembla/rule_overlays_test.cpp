// The mod's rules turned into the replace engine's rules: mesh files registered (here with a
// stand-in of the host's renderer), entries placed by the rule's options, avatar rigs with their
// axes gizmo, the player told once per file that a mesh is drawn as an overlay, and the player's
// install dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn/gltf/parse_glb.hpp"
#include "quarn/rig/avatar_rig_test_support.hpp"
#include "quarn/rig/host_renderer_test_support.hpp"
#include "sembla/mesh_display.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/overlay/axes_gizmo.hpp"
#include "sembla/overlay/overlay_glb_test_support.hpp"
#include "sembla/overlay/overlay_rig.hpp"

using namespace sembla;

namespace {

// The fixture puts a fake renderer and a small models folder behind the mod state, so that
// `load_rule_overlays` runs its real path and its slot numbers can be predicted. The renderer
// table, the fake host pointer and the accepted game table are globals, which is why the
// destructor has to undo them.
class RuleOverlays : public sembla::testing::ModWorldTest {
protected:
    RuleOverlays() {
        quarn::rt::accept_game_table();
        quarn::test::g_fake_host = &fake;
        quarn::host_renderer() = quarn::test::fake_renderer();
        // A plain pointer into the borrow, valid only while `borrowed_` lives, which is until the
        // fixture is destroyed.
        state_ = &*borrowed_;
        // Slots start from the base again, so the first mesh a test registers gets slot 32 and
        // later ones count up from there.
        state_->replace_engine.next_host_slot = k_default_base_slot;
        const std::vector<std::uint8_t> quad = test::mesh_glb(test::textured_quad());
        // "A.glb" and "missing.glb" are deliberately not written here; tests name them to get a
        // file that fails to load.
        for (const char* name : {"B.glb", "C.glb", "D.glb"}) {
            put(name, quad);
        }
        put("avatar.glb", quarn::test::skinned_glb(quarn::test::humanoid_avatar()));
    }
    ~RuleOverlays() override {
        // The table outlives the fixture, so the fake functions are taken out before the `fake`
        // member they were installed for is destroyed.
        quarn::host_renderer() = quarn::HostRenderer{{}, {}, {}, &quarn::rt::module_export};
        quarn::test::g_fake_host = nullptr;
        // The accepted game table is this test's game's, which goes with it.
        quarn::rt::forget_game_imports();
        quarn::rt::reset_entry_state_for_tests();
    }

    // The size is passed explicitly because the bytes are binary and may contain zeros, which
    // would end a C string early.
    void put(std::string_view name, const std::vector<std::uint8_t>& bytes) {
        host.folder().write(
            "mods/models/" + std::string(name),
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Without options the rule has the `GlbOptions` defaults: no skeleton, a z offset of -1 and no
    // distance of its own.
    static MeshRule mesh_rule(TargetSpec target, std::vector<std::string> files,
                              GlbOptions options = {}) {
        return MeshRule{std::move(target), std::move(files), options};
    }
    // Counts by the prefix of the recorded calls, so a mesh, a rig piece and the gizmo each add
    // one.
    std::size_t register_calls() const {
        std::size_t n = 0;
        for (const std::string& call : fake.calls) {
            n += call.starts_with("register ") ? 1 : 0;
        }
        return n;
    }

    quarn::test::FakeHost fake;
    // Taken before the constructor body runs and held for the whole test, so a test must work
    // through `state_` and not borrow the state again.
    quarn::rt::ExclusiveBorrow<ModState> borrowed_ = state.borrow_mut();
    ModState* state_ = nullptr;
};

} // namespace

// A file that fails drops out of its rule, and a rule goes only when none of its files is left.
// Model rules pass through with their target, clothing and model unchanged.
TEST_F(RuleOverlays, FilesThatRegisterBecomeEntriesOfOneRule) {
    const TargetSpec everyone = quarn::TargetPedsExcept{{k_jason_model}};
    const ModelRule model{quarn::TargetModel{k_lucia_model}, quarn::ClothingNone{}, k_mandy_model};
    state_->mod_rules = {model, mesh_rule(everyone, {"A.glb", "B.glb"}),
                         mesh_rule(everyone, {"missing.glb"})};
    // Copied before loading, to show at the end that the mod's own rules, failed files included,
    // are left as they were.
    const std::vector<ReplacementRule> kept = state_->mod_rules;
    const std::vector<quarn::ReplaceRule> rules = load_rule_overlays(*state_);

    ASSERT_EQ(rules.size(), 2u); // the rule whose only file fails is left out
    EXPECT_EQ(rules[0], (quarn::ReplaceRule{model.target, quarn::GameModelReplacement{
                                                              model.clothing, model.model}}));
    // Two files are named but only B.glb registers, so the rule gets the single-mesh kind and not
    // a list of one.
    const auto* single = std::get_if<quarn::MeshReplacement>(&rules[1].replacement);
    ASSERT_NE(single, nullptr);
    // The failed A.glb used up no slot, so B.glb gets the first one.
    EXPECT_EQ(single->entry.mesh_slot, 32u);
    // The rule's own distance is off by default, so this is the distance for peds; the vehicle
    // rule further down gets 240.
    EXPECT_EQ(single->entry.max_distance, 75.0f);
    EXPECT_EQ(single->entry.skip_in_vehicle, 1);
    EXPECT_EQ(single->entry.local_offset.z, -1.0f);
    EXPECT_EQ(single->entry.rig_index, quarn::k_no_rig);
    EXPECT_EQ(state_->mesh_file_name, "A.glb"); // the first file names the rule though it failed
    EXPECT_EQ(count_log("sembla: failed to load 'A.glb': "), 1u);
    EXPECT_EQ(count_log("sembla: failed to load 'missing.glb': "), 1u);
    EXPECT_EQ(state_->mod_rules, kept);
}

TEST_F(RuleOverlays, SeveralFilesGiveTheListKindLabelledWithAllOfThem) {
    state_->mod_rules = {mesh_rule(quarn::TargetModel{k_mandy_model}, {"B.glb", "C.glb", "D.glb"})};
    const std::vector<quarn::ReplaceRule> rules = load_rule_overlays(*state_);
    ASSERT_EQ(rules.size(), 1u);
    const auto* list = std::get_if<quarn::MeshesReplacement>(&rules[0].replacement);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entries.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Slots follow the order of the files in the rule: B.glb 32, C.glb 33, D.glb 34.
        EXPECT_EQ(list->entries[i].mesh_slot, 32 + i);
    }
    EXPECT_EQ(state_->mesh_file_name, "B.glb|C.glb|D.glb");
}

// All three rules ask for the skeleton with the same file, so the differences between the entries
// come from the target alone.
TEST_F(RuleOverlays, VehicleRuleBuildsNoRigAndReachesFurther) {
    GlbOptions options;
    options.use_skeleton = true;
    state_->mod_rules = {mesh_rule(quarn::TargetVehiclesExcept{}, {"avatar.glb"}, options),
                         mesh_rule(quarn::TargetModel{k_mandy_model}, {"avatar.glb"}, options),
                         mesh_rule(quarn::TargetModel{k_lucia_model}, {"avatar.glb"}, options)};
    const std::vector<quarn::ReplaceRule> rules = load_rule_overlays(*state_);
    ASSERT_EQ(rules.size(), 3u);
    const quarn::OverlayEntry vehicle =
        std::get<quarn::MeshReplacement>(rules[0].replacement).entry;
    EXPECT_EQ(vehicle.max_distance, 240.0f);
    // The options still have `skip_in_vehicle` on; the vehicle target overrides it.
    EXPECT_EQ(vehicle.skip_in_vehicle, 0);
    EXPECT_EQ(vehicle.rig_index, quarn::k_no_rig);

    // The two ped rules share the file's slot and one rig; the rig's pieces and then its gizmo
    // took the host slots after the mesh.
    const quarn::OverlayEntry mandy = std::get<quarn::MeshReplacement>(rules[1].replacement).entry;
    const quarn::OverlayEntry lucia = std::get<quarn::MeshReplacement>(rules[2].replacement).entry;
    EXPECT_EQ(mandy.mesh_slot, 32u);
    EXPECT_EQ(lucia.mesh_slot, 32u);
    EXPECT_EQ(mandy.rig_index, 0u);
    EXPECT_EQ(lucia.rig_index, 0u);
    ASSERT_EQ(state_->rigs.size(), 1u);
    const quarn::AvatarRig& rig = state_->rigs[0];
    ASSERT_FALSE(rig.segments.empty());
    EXPECT_EQ(rig.segments.front().slot, 33);
    // With n pieces the slots run 32 for the mesh, 33 to 32 + n for the pieces and 33 + n for the
    // gizmo, leaving 34 + n as the next free one. For n = 15 the gizmo is at 48 and the next is
    // 49.
    const std::uint32_t after = 33 + static_cast<std::uint32_t>(rig.segments.size());
    EXPECT_EQ(rig.axes_slot, static_cast<std::int32_t>(after));
    EXPECT_EQ(state_->replace_engine.next_host_slot, after + 1);
    // One mesh, the pieces and one gizmo: three rules over the same file register it once.
    EXPECT_EQ(register_calls(), 1 + rig.segments.size() + 1);
    EXPECT_EQ(fake.last_glb, axes_gizmo_glb());
    EXPECT_TRUE(state_->overlay_is_rig);
}

TEST_F(RuleOverlays, RigOnlyWhereTheOptionsAskForOne) {
    // Off: a humanoid on the host renderer stays whole. On: a mesh without a skin cannot follow.
    GlbOptions options;
    options.rig = RigKind::Humanoid;
    quarn::OverlayEntry entry;
    // The slot is filled in by hand and nothing is registered, so `next_host_slot` should still be
    // 32 at the end.
    entry.mesh_slot = 32;
    EXPECT_EQ(register_overlay_rig(*state_, "avatar.glb", options, entry), entry);
    EXPECT_TRUE(state_->rigs.empty());

    options.use_skeleton = true;
    // Set beforehand so that the check below proves the call clears the flag, not merely that it
    // was never set.
    state_->overlay_is_rig = true;
    EXPECT_EQ(register_overlay_rig(*state_, "B.glb", options, entry), entry);
    EXPECT_FALSE(state_->overlay_is_rig);
    EXPECT_EQ(count_log("sembla: 'B.glb' can't follow the skeleton (" +
                        quarn::error_display(
                            quarn::FrameworkError::refused("the .glb has no usable skin")) +
                        "); it is drawn in its bind pose"),
              1u);
    // The refusal comes before any host slot is taken.
    EXPECT_EQ(state_->replace_engine.next_host_slot, 32u);
}

// Each box has 24 vertices (six faces of four corners) and 36 indices (two triangles a face), and
// the offsets below follow from that. Positions and normals take three floats a vertex, colours
// four.
TEST_F(RuleOverlays, AxesGizmoIsFourBoxesOfSixFaces) {
    const AxesGizmo g = axes_gizmo();
    ASSERT_EQ(g.positions.size(), 3 * k_gizmo_vertex_count);
    ASSERT_EQ(g.indices.size(), k_gizmo_index_count);
    // Twelve floats are the four corners of the first box's +X face, all at x = 0.45.
    const std::vector<float> first_face(g.positions.begin(), g.positions.begin() + 12);
    EXPECT_EQ(first_face, (std::vector<float>{0.45f, -0.02f, -0.02f, 0.45f, 0.02f, -0.02f, 0.45f,
                                              0.02f, 0.02f, 0.45f, -0.02f, 0.02f}));
    for (int v = 0; v < 4; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(std::vector<float>(g.normals.begin() + 3 * v, g.normals.begin() + 3 * v + 3),
                  (std::vector<float>{1, 0, 0}));
        EXPECT_EQ(std::vector<float>(g.colors.begin() + 4 * v, g.colors.begin() + 4 * v + 4),
                  (std::vector<float>{1, 0, 0, 1}));
    }
    // The quad is split along the diagonal from corner 0 to corner 2.
    EXPECT_EQ(std::vector<std::uint16_t>(g.indices.begin(), g.indices.begin() + 6),
              (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
    // Box 2 (green, up to 0.3 in y) begins at vertex 24 with its +X face.
    EXPECT_EQ(std::vector<float>(g.positions.begin() + 72, g.positions.begin() + 75),
              (std::vector<float>{0.02f, 0, -0.02f}));
    // Colours have four floats a vertex, so vertex 24 starts at 24 * 4 = 96, where its position
    // starts at 24 * 3 = 72.
    EXPECT_EQ(std::vector<float>(g.colors.begin() + 96, g.colors.begin() + 100),
              (std::vector<float>{0, 1, 0, 1}));
    // Indices count through the whole mesh and do not restart for each box.
    EXPECT_EQ(g.indices[36], 24);
    EXPECT_EQ(g.bounds_min, (std::array<float, 3>{-0.035f, -0.035f, -0.035f}));
    // The maximum joins the reach of different boxes: 0.45 in x from the first, 0.3 in y from the
    // second.
    EXPECT_EQ(g.bounds_max, (std::array<float, 3>{0.45f, 0.3f, 0.15f}));

    // Reading the built file back with the general parser shows that it is a loadable .glb and
    // that no vertex or index was lost on the way.
    const auto parsed = quarn::parse_glb(axes_gizmo_glb());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->positions.size(), k_gizmo_vertex_count);
    EXPECT_EQ(parsed->indices.size(), k_gizmo_index_count);
    ASSERT_EQ(parsed->materials.size(), 1u);
    EXPECT_EQ(parsed->materials[0].metallic, 0.0f);
    EXPECT_EQ(parsed->materials[0].roughness, 0.5f);
}

TEST_F(RuleOverlays, FallbackIsLoggedEveryTimeAndNoticedOncePerFile) {
    notify_overlay_fallback(*state_, "A.glb", "no outfit part can carry it");
    // The same file with another reason is logged again but gives no second notice, because the
    // memo compares the file and not the reason.
    notify_overlay_fallback(*state_, "A.glb", "still no part");
    notify_overlay_fallback(*state_, "B.glb", "no skeleton");
    EXPECT_EQ(count_log("sembla: 'A.glb' can't be built into the character (no outfit part can "
                        "carry it); drawn by the overlay renderer instead: over the game image, "
                        "without the game's lighting or depth, it stands in its bind pose"),
              1u);
    // Searching without the reason finds both A.glb lines; the search above finds only the first.
    EXPECT_EQ(count_log("sembla: 'A.glb' can't be built into the character ("), 2u);
    EXPECT_EQ(count_log("sembla: 'B.glb' can't be built into the character ("), 1u);
    EXPECT_EQ(world.notifications(),
              (std::vector<std::string>{
                  "Sembla: A.glb is drawn over the game image (overlay renderer): no outfit part "
                  "can carry it",
                  "Sembla: B.glb is drawn over the game image (overlay renderer): no skeleton"}));
    // The reason and the memo both hold the latest call's values.
    EXPECT_EQ(state_->overlay_reason.text, "no skeleton");
    EXPECT_EQ(state_->overlay_notice_file, "B.glb");
}

TEST_F(RuleOverlays, DroppingWithoutAnInstallClearsOnlyTheNameAndTheMemo) {
    // The fields are set by hand with no `player_install` behind them, so the call has only
    // bookkeeping to clear.
    state_->installed_file = "A.glb";
    state_->install_failed_for = 0x1234;
    state_->overlay_notice_file = "A.glb";
    state_->mesh_file_name = "A.glb";
    drop_player_mesh_install(*state_, ctx());
    EXPECT_FALSE(state_->installed_file.has_value());
    EXPECT_FALSE(state_->install_failed_for.has_value());
    EXPECT_FALSE(state_->player_install.has_value());
    // The notice memo survives the drop, so the player is not told again about the same file.
    EXPECT_EQ(state_->overlay_notice_file, "A.glb");
    EXPECT_EQ(state_->mesh_file_name, "A.glb");
}
