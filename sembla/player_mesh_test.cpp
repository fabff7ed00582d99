// The player's mesh install step: the rule it follows, the install built into the simulated
// drawables and kept while current, the texture it gets, and the overlay fallback with its
// reason when the mesh cannot be built in.
#include "sembla/player_mesh.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/rig/avatar_rig_test_support.hpp"
#include "sembla/actions.hpp"
#include "sembla/mesh_display.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/overlay/overlay_glb_test_support.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_textures.hpp"

using namespace sembla;
using quarn::TargetPedsExcept;

namespace {

using Answer = MeshStepAnswer;

// Each test starts from a setup in which the first step() already succeeds: the engine is enabled,
// the player wears simulated drawables, and the only mod rule is a mesh rule for avatar.glb with
// no excepted models. A test then changes one thing, steps again, and reads the outcome from the
// answer, the state's install fields and the log.
class PlayerMesh : public sembla::testing::ModWorldTest {
protected:
    PlayerMesh() {
        quarn::rt::accept_game_table();
        quarn::set_install_settings({});
        drawables.wear(world.player().address);
        put("avatar.glb", quarn::test::skinned_glb(quarn::test::humanoid_avatar()));
        auto held = state.borrow_mut();
        // Both settings are needed for an install: with `enabled` at 0 the step answers
        // RunOverlayStep, as a row of RulesAndSwitchesThatStopTheInstall shows.
        held->replace_engine.enabled = 1;
        held->mod_rules = {MeshRule{TargetPedsExcept{}, {"avatar.glb"}, {}}};
    }
    // The install is undone in the destructor's body because `drawables` and the base class's
    // world still exist there; C++ destroys them only after the body ends. The inner block gives
    // the borrow back before the resets that follow.
    ~PlayerMesh() override {
        {
            auto held = state.borrow_mut();
            if (held->player_install) {
                quarn::restore_mesh_install(*held->player_install);
            }
        }
        // These settings live outside the fixture, and some tests change them: one turns `multi`
        // off, another turns debug on. Without the resets the next test would inherit the change.
        quarn::set_install_settings({});
        quarn::rt::set_debug_enabled(false);
        quarn::rt::forget_game_imports();
        quarn::rt::reset_entry_state_for_tests();
    }

    void put(std::string_view name, const std::vector<std::uint8_t>& bytes) {
        // The size is passed explicitly because a GLB holds zero bytes, at which a plain C string
        // would end.
        put(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    void put(std::string_view name, std::string_view bytes) {
        host.folder().write("mods/models/" + std::string(name), bytes);
    }
    // The mutable borrow is a temporary that lasts until the step returns. Tests therefore close
    // their own borrows, often with an inner block, before they step again.
    Answer step() { return player_mesh_install_step(*state.borrow_mut(), ctx()); }
    // Replaces the whole list, so the given rule is also the first one, which is the rule the step
    // follows.
    void set_rule(ReplacementRule rule) { state.borrow_mut()->mod_rules = {std::move(rule)}; }
    // A rule naming a mesh whose one joint names none of the game's bones and stands far from
    // the body: every installer refuses it.
    void rule_stray_mesh() {
        quarn::test::SkinnedAvatar stray;
        stray.joints = {{"Tail", -1, {0, 40, 0}}};
        stray.triangle({0, 40, 0}, 0, 0, 0);
        put("stray.glb", quarn::test::skinned_glb(stray));
        set_rule(MeshRule{TargetPedsExcept{}, {"stray.glb"}, {}});
    }
    bool installed() const { return state.borrow()->player_install.has_value(); }
    // Read afresh from the simulated records on each call, to compare with the drawable that the
    // state remembers for an install or for a failure.
    std::uint64_t draw_object() const { return drawables.records().draw_object; }
    // Looks for a part of a line, so a test can stop at the "(" of a refusal message and leave out
    // the installer's own wording after it.
    bool logged(std::string_view part) const {
        for (const std::string& line : log_texts()) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    quarn::sim::SimDrawables drawables{game};
    quarn::sim::SimTextureStore store{game};
};

} // namespace

TEST_F(PlayerMesh, TheFirstFileIsBuiltInAndKeptWhileCurrent) {
    // The rule's second file is no mesh at all. The step must still succeed, which shows that the
    // first file alone decides.
    put("other.glb", "not a mesh");
    set_rule(MeshRule{TargetPedsExcept{}, {"avatar.glb", "other.glb"}, {}});
    // Taken before the step so that the diff below proves a change in the game's records, not just
    // in the state's bookkeeping.
    const auto before = drawables.snapshot();
    ASSERT_EQ(step(), Answer::SkipOverlayStep);
    {
        const auto held = state.borrow();
        ASSERT_TRUE(held->player_install);
        EXPECT_EQ(held->installed_file, "avatar.glb");
        // The remembered drawable must equal the one in the records after the install; an install
        // counts as current only while the player keeps that drawable.
        EXPECT_EQ(held->installed_drawable, draw_object());
        EXPECT_EQ(held->overlay_reason.kind, OverlayReason::Kind::BuiltIn);
        EXPECT_EQ(held->install_count, 1u);
    }
    EXPECT_FALSE(quarn::sim::SimDrawables::diff(before, drawables.snapshot()).empty());
    EXPECT_TRUE(logged("sembla: 'avatar.glb' is built into the character's own mesh and follows "
                       "the game's animation"));
    // The next ticks keep it: no second install.
    EXPECT_EQ(step(), Answer::SkipOverlayStep);
    EXPECT_EQ(step(), Answer::SkipOverlayStep);
    EXPECT_EQ(state.borrow()->install_count, 1u);
}

TEST_F(PlayerMesh, ASwapActionAfterAnInstallIsNotUndoneByTheMeshRule) {
    ASSERT_EQ(step(), Answer::SkipOverlayStep);
    const ActionSpec* swap = find_mod_action("swap_jason_mandy");
    ASSERT_NE(swap, nullptr);
    ASSERT_TRUE(run_mod_action(*swap, state, ctx()));
    EXPECT_FALSE(installed()) << "the swap drops the install";
    // The new character wears drawables the mesh could be built into.
    world.advance();
    const std::optional<quarn::PedRef> now = quarn::player_ped();
    ASSERT_TRUE(now);
    // Without drawables on the new character, the step could fail for lack of a target, and the
    // answers below would say nothing about the rule.
    drawables.wear(now->address);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(step(), Answer::RunOverlayStep);
    }
    const auto held = state.borrow();
    EXPECT_FALSE(held->player_install);
    // The 1 comes from the install before the swap: dropping an install does not lower the count,
    // and a rebuild would make it 2.
    EXPECT_EQ(held->install_count, 1u) << "the mesh is not built into the new character";
}

// Every row begins with a working install, makes one change that must drop it, and then puts the
// fixture's values back.
TEST_F(PlayerMesh, RulesAndSwitchesThatStopTheInstall) {
    struct Row {
        const char* name;
        std::function<void(ModState&)> change;
    };
    const Row rows[] = {
        {"a vehicles-except mesh rule",
         [](ModState& s) {
             s.mod_rules = {MeshRule{quarn::TargetVehiclesExcept{}, {"avatar.glb"}, {}}};
         }},
        {"a model rule first",
         [](ModState& s) {
             s.mod_rules = {ModelRule{TargetPedsExcept{}, quarn::ClothingNone{}, k_mandy_model}};
         }},
        {"no rule", [](ModState& s) { s.mod_rules.clear(); }},
        {"a target without the player",
         [](ModState& s) {
             // The listed models are the exceptions, so naming the player's own model takes the
             // player out of the target.
             s.mod_rules = {MeshRule{TargetPedsExcept{{k_jason_model}}, {"avatar.glb"}, {}}};
         }},
        {"native_mesh off", [](ModState& s) { s.native_mesh = false; }},
        {"the engine disabled", [](ModState& s) { s.replace_engine.enabled = 0; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // From the second row on, this also proves that an install dropped by a rule or switch
        // leaves no failure memo: the same drawable is built into again at once.
        ASSERT_EQ(step(), Answer::SkipOverlayStep);
        row.change(*state.borrow_mut());
        EXPECT_EQ(step(), Answer::RunOverlayStep);
        {
            const auto held = state.borrow();
            EXPECT_FALSE(held->player_install) << "an existing install is dropped";
            EXPECT_FALSE(held->installed_file);
        }
        // Back to the fixture's rule for the next row.
        auto again = state.borrow_mut();
        // Rows change different fields, so all three are restored. The borrow ends with the loop
        // body, before the next row steps.
        again->native_mesh = true;
        again->replace_engine.enabled = 1;
        again->mod_rules = {MeshRule{TargetPedsExcept{}, {"avatar.glb"}, {}}};
    }
}

TEST_F(PlayerMesh, AFailedDrawableIsNotTriedAgainUntilTheRulesAreReloaded) {
    put("avatar.glb", "glTF but not really");
    ASSERT_EQ(step(), Answer::RunOverlayStep);
    {
        const auto held = state.borrow();
        // The failure is remembered by drawable, not by file name or content, which is why the
        // repaired file below is not noticed on its own.
        EXPECT_EQ(held->install_failed_for, draw_object());
        EXPECT_EQ(held->overlay_reason.kind, OverlayReason::Kind::Text);
        // Just the start is compared, since the text inside the parentheses is the reader's
        // detail.
        EXPECT_TRUE(held->overlay_reason.text.starts_with("the file can't be read as a mesh ("))
            << held->overlay_reason.text;
    }
    // A good file on disk now: the same drawable is not tried again.
    put("avatar.glb", quarn::test::skinned_glb(quarn::test::humanoid_avatar()));
    EXPECT_EQ(step(), Answer::RunOverlayStep);
    EXPECT_FALSE(installed());
    // A reload drops the memo with the install; the next tick tries again.
    drop_player_mesh_install(*state.borrow_mut(), ctx());
    EXPECT_EQ(step(), Answer::SkipOverlayStep);
}

TEST_F(PlayerMesh, AMissingFileFailsWithoutAFallbackNotice) {
    set_rule(MeshRule{TargetPedsExcept{}, {"missing.glb"}, {}});
    EXPECT_EQ(step(), Answer::RunOverlayStep);
    const auto held = state.borrow();
    // A missing file sets the same memo as an unreadable one, but the reason stays NotTried
    // instead of becoming Text.
    EXPECT_EQ(held->install_failed_for, draw_object());
    EXPECT_EQ(held->overlay_reason.kind, OverlayReason::Kind::NotTried);
}

TEST_F(PlayerMesh, ARefusedInstallFallsBackWithTheInstallersReason) {
    rule_stray_mesh();
    EXPECT_EQ(step(), Answer::RunOverlayStep);
    const auto held = state.borrow();
    EXPECT_FALSE(held->player_install);
    EXPECT_EQ(held->install_failed_for, draw_object());
    ASSERT_EQ(held->overlay_reason.kind, OverlayReason::Kind::Text);
    EXPECT_FALSE(held->overlay_reason.text.empty());
    EXPECT_TRUE(logged("sembla: 'stray.glb' can't be built into the character ("));
}

TEST_F(PlayerMesh, TheSinglePartInstallerWhenMultiIsOff) {
    quarn::InstallSettings single;
    // Every other setting keeps its default, so the difference in behaviour comes from `multi`
    // alone.
    single.multi = false;
    quarn::set_install_settings(single);
    ASSERT_EQ(step(), Answer::SkipOverlayStep);
    EXPECT_NE(state.borrow()->player_install->host_drawable, 0u) << "the single-part record";
    // Clears the first install, so the second half starts with nothing built in and no failure
    // remembered.
    drop_player_mesh_install(*state.borrow_mut(), ctx());

    // One it refuses: its notes go to the log only, so the step gives its own reason.
    rule_stray_mesh();
    EXPECT_EQ(step(), Answer::RunOverlayStep);
    const auto held = state.borrow();
    EXPECT_EQ(held->overlay_reason.text, "the in-game mesh swap was refused");
    EXPECT_EQ(held->install_failed_for, draw_object());
}

TEST_F(PlayerMesh, ACutsceneKeepsTheInstallAndSkipsTheOverlay) {
    ASSERT_EQ(step(), Answer::SkipOverlayStep);
    world.cameras().set_slot(0, 0, 0); // playing
    // Outside a cutscene this rule drops the install, as the row "a target without the player"
    // shows. The install surviving the next step is therefore the cutscene's doing.
    set_rule(MeshRule{TargetPedsExcept{{k_jason_model}}, {"avatar.glb"}, {}});
    EXPECT_EQ(step(), Answer::SkipOverlayStep);
    EXPECT_TRUE(installed()) << "nothing is dropped during a cutscene";
    // An explicit drop works during a cutscene too; the protection covers the step alone.
    drop_player_mesh_install(*state.borrow_mut(), ctx());
    EXPECT_EQ(step(), Answer::RunOverlayStep) << "without an install the overlay runs";
}

TEST_F(PlayerMesh, ABakedTextureIsUsedOnlyAtItsExactSize) {
    quarn::rt::set_debug_enabled(true);
    // Two little-endian 32-bit sides, 2 and 1, then 2 x 1 x 4 = 8 bytes of pixels: 16 bytes in
    // all. The "short" row has 15. The braces keep the zero bytes that a string literal would end
    // at.
    std::string tex = {2, 0, 0, 0, 1, 0, 0, 0};
    tex += std::string(2 * 1 * 4, '\x7f');
    for (const auto& [name, bytes, used] :
         {std::tuple{"short", tex.substr(0, tex.size() - 1), false}, std::tuple{"exact", tex, true},
          // 65536 x 65536 x 4 + 8 wraps to 8 in 32 bits.
          std::tuple{"huge sides in 8 bytes", std::string{0, 0, 1, 0, 0, 0, 1, 0}, false}}) {
        SCOPED_TRACE(name);
        // A current install would be kept without looking at the new avatar.tex, so each row
        // starts by dropping the one before.
        drop_player_mesh_install(*state.borrow_mut(), ctx());
        // The log may still hold lines from earlier rows, so the rows compare counts: "exact" must
        // add one line and the other two none.
        const std::size_t before =
            count_log("sembla: using baked texture C:\\game\\mods\\models\\avatar.tex");
        put("avatar.tex", bytes);
        // A texture file of the wrong size costs only the texture; the mesh is still built in.
        ASSERT_EQ(step(), Answer::SkipOverlayStep);
        EXPECT_EQ(count_log("sembla: using baked texture C:\\game\\mods\\models\\avatar.tex"),
                  before + (used ? 1 : 0));
    }
}

TEST(EmbeddedTexture, TheMostUsedMaterialThatDecodesComesFirst) {
    const std::vector<std::uint8_t> red = test::solid_png(255, 0, 0);
    const std::vector<std::uint8_t> green = test::solid_png(0, 255, 0);
    quarn::GlbMesh mesh;
    mesh.materials.resize(3);
    mesh.materials[1].base_color_image = quarn::GlbImage{"image/png", quarn::SharedBytes(red)};
    mesh.materials[2].base_color_image = quarn::GlbImage{"image/png", quarn::SharedBytes(green)};
    // Material 0 (untextured) is used most; 1 and 2 ten triangles each; 7 names no material.
    mesh.triangle_materials.assign(30, 0);
    // Material 2 is listed before material 1, so picking 1 below shows that the index breaks the
    // tie, not the order in which the triangles come.
    mesh.triangle_materials.insert(mesh.triangle_materials.end(), 10, 2);
    mesh.triangle_materials.insert(mesh.triangle_materials.end(), 10, 1);
    // With 50 triangles, 7 would win by count, but the mesh has only materials 0 to 2. The pick
    // must pass over it without reading beyond the list.
    mesh.triangle_materials.insert(mesh.triangle_materials.end(), 50, 7);
    std::optional<EmbeddedTexture> picked = pick_embedded_texture(mesh);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->material, 1u) << "equal counts: the lower index";
    EXPECT_EQ(picked->triangles, 10u);
    // The mask removes the top byte. Pure red leaves 0x0000FF, so red sits in the lowest byte of a
    // pixel.
    EXPECT_EQ(picked->texture.pixels.front() & 0xFFFFFF, 0x0000FFu);

    // One more triangle for material 2, whose image no longer decodes: material 1 after all.
    mesh.triangle_materials.push_back(2);
    // Material 2 now leads by 11 triangles to 10 and is tried first, but nine bytes of value 1 are
    // no image, so the pick moves on to the next candidate.
    mesh.materials[2].base_color_image->bytes = quarn::SharedBytes(std::vector<std::uint8_t>(9, 1));
    picked = pick_embedded_texture(mesh);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->material, 1u);

    // No candidate is left: 0 and 1 carry no image and the image of 2 does not decode, so the
    // result is empty.
    mesh.materials[1].base_color_image.reset();
    EXPECT_FALSE(pick_embedded_texture(mesh));
}
