// The rule operations on the replace engine's first rule, and the menu's texts for it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sembla/menu_texts.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/rule_ops.hpp"

using namespace sembla;
using quarn::ClothingItems;
using quarn::ClothingModelDefault;
using quarn::ClothingNone;
using quarn::GameModelReplacement;
using quarn::MeshesReplacement;
using quarn::MeshReplacement;
using quarn::OverlayEntry;
using quarn::ReplaceRule;
using quarn::TargetModel;
using quarn::TargetPedsExcept;
using quarn::TargetVehiclesExcept;

namespace {

// The rig index 4 and the offset {1, 2, 3} are marker values: a test that rebuilds entries can see
// whether they were replaced.
OverlayEntry entry(std::uint32_t slot, float scale, std::uint8_t rig) {
    OverlayEntry e;
    e.mesh_slot = slot;
    e.scale = scale;
    e.animation_mode = rig;
    e.rig_index = 4;
    e.local_offset = {1, 2, 3};
    return e;
}

class RuleOps : public sembla::testing::ModWorldTest {
protected:
    // Writes the list directly instead of calling `set_rules`, so the tests below can count
    // generations without a step from the setup. The borrow ends with the statement.
    void set_engine_rule(ReplaceRule rule) { state.borrow_mut()->replace_engine.rules = {rule}; }
    RuleSummary summary() { return rule_summary_texts(*state.borrow()); }
};

} // namespace

TEST_F(RuleOps, ReloadForgetsTheMeshRegistrationsAndResetsTheSlotCounters) {
    {
        // The block ends this mutable borrow before `reload_rules` gets its own. Each value
        // differs from the one expected after the reload, so a reset that is left out shows up.
        auto held = state.borrow_mut();
        held->replace_engine.overlay_base_slot = 40;
        held->replace_engine.next_host_slot = 50;
        held->replace_engine.mesh_slots = {{"a.glb", 40}};
        held->overlay_slots = {{"C:\\game\\mods\\models\\b.glb", 45}};
        held->next_overlay_slot = 60;
        held->overlay_in_use = true;
        held->mesh_file_name = "a.glb";
        held->installed_file = "a.glb";
        held->install_failed_for = 0x1234;
    }
    // A game-model rule needs no mesh file, so the registrations must still be empty after the
    // rules are loaded.
    const std::vector<ReplacementRule> rules = {
        ModelRule{TargetModel{k_jason_model}, ClothingNone{}, k_vickie_model}};
    reload_rules(*state.borrow_mut(), ctx(), rules, true);
    const auto held = state.borrow();
    EXPECT_EQ(held->replace_engine.next_host_slot, 40u);
    EXPECT_TRUE(held->replace_engine.mesh_slots.empty());
    EXPECT_TRUE(held->overlay_slots.empty());
    EXPECT_EQ(held->next_overlay_slot, 32u) << "the constant, whatever the base slot";
    EXPECT_FALSE(held->overlay_in_use);
    EXPECT_EQ(held->mesh_file_name, "");
    EXPECT_FALSE(held->installed_file) << "the player's built-in mesh is dropped";
    EXPECT_FALSE(held->install_failed_for);
    EXPECT_EQ(held->mod_rules, rules);
    ASSERT_EQ(held->replace_engine.rules.size(), 1u);
    EXPECT_EQ(held->replace_engine.enabled, 1);
    EXPECT_EQ(overlay_shared().scene.valid.load(), 0);
}

TEST_F(RuleOps, ApplyingOneRuleLeavesTheModRules) {
    const std::vector<ReplacementRule> rules = {
        ModelRule{TargetModel{k_jason_model}, ClothingNone{}, k_vickie_model}};
    // Reloaded with the engine off, so the later check of `enabled` shows that `apply_single_rule`
    // switched it on.
    reload_rules(*state.borrow_mut(), ctx(), rules, false);
    // Set after the reload, which clears the name itself; otherwise the last check would prove
    // nothing about `apply_single_rule`.
    state.borrow_mut()->mesh_file_name = "a.glb";
    const ReplaceRule one{TargetModel{k_lucia_model},
                          GameModelReplacement{ClothingNone{}, k_mandy_model}};
    apply_single_rule(*state.borrow_mut(), ctx(), one);
    const auto held = state.borrow();
    EXPECT_EQ(held->replace_engine.rules, std::vector<ReplaceRule>{one});
    EXPECT_EQ(held->replace_engine.enabled, 1);
    EXPECT_EQ(held->mod_rules, rules);
    EXPECT_EQ(held->mesh_file_name, "");
}

TEST_F(RuleOps, ClothingChangesOnlyAGameModelRuleButAlwaysDressesAgain) {
    // First half: a mesh rule has no place for clothing, so the rule stays equal to `mesh` and the
    // clothing reads as none, yet the generation goes up by one.
    const ReplaceRule mesh{TargetPedsExcept{}, MeshReplacement{entry(3, 1, 3)}};
    set_engine_rule(mesh);
    const std::uint32_t generation = state.borrow()->replace_engine.caches.generation();
    set_rule_clothing(*state.borrow_mut(), ctx(), ClothingModelDefault{k_mandy_model});
    EXPECT_EQ(state.borrow()->replace_engine.rules, std::vector<ReplaceRule>{mesh});
    EXPECT_EQ(state.borrow()->replace_engine.caches.generation(), generation + 1);
    EXPECT_EQ(current_rule_clothing(*state.borrow()), ClothingSpec{ClothingNone{}});

    set_engine_rule({TargetPedsExcept{}, GameModelReplacement{ClothingNone{}, k_mandy_model}});
    state.borrow_mut()->replace_engine.enabled = 1;
    const ClothingSpec items = ClothingItems{{{1, 2}}};
    set_rule_clothing(*state.borrow_mut(), ctx(), items);
    const auto held = state.borrow();
    EXPECT_EQ(current_rule_clothing(*held), items);
    // Two calls, two steps: neither the direct change of the rule nor the engine's tick adds to
    // the generation.
    EXPECT_EQ(held->replace_engine.caches.generation(), generation + 2);
    // The clock stands at one tick of `k_clothing_tick_s`, so the first call, made before the
    // engine was enabled here, added nothing.
    EXPECT_FLOAT_EQ(held->replace_engine.clock, 0.11f) << "an enabled engine ran one tick";
}

TEST_F(RuleOps, TheCurrentTargetFallsBackToEveryoneButJason) {
    EXPECT_EQ(current_target_or_default(*state.borrow()),
              TargetSpec{TargetPedsExcept{{k_jason_model}}});
    // With a rule present its own target is returned, whatever kind of replacement the rule has.
    set_engine_rule({TargetModel{k_vickie_model}, MeshReplacement{entry(3, 1, 3)}});
    EXPECT_EQ(current_target_or_default(*state.borrow()), TargetSpec{TargetModel{k_vickie_model}});
}

TEST_F(RuleOps, MeshOptionsReachEveryEntryOfTheFirstRule) {
    {
        // Every option differs from what `entry` fills in: scale 2 against 9, offset -3 against
        // {1, 2, 3}, quadruped against rig 1. An entry left as it was would fail.
        auto held = state.borrow_mut();
        held->glb_options.scale = 2;
        held->glb_options.z_offset = -3;
        held->glb_options.shadow = {false, 0.5f};
        held->glb_options.rig = RigKind::Quadruped;
    }
    set_engine_rule(
        {TargetVehiclesExcept{}, MeshesReplacement{{entry(33, 9, 1), entry(34, 9, 1)}}});
    apply_glb_options_to_rule(*state.borrow_mut());
    const auto held = state.borrow();
    const auto& entries = std::get<MeshesReplacement>(held->replace_engine.rules[0].replacement);
    ASSERT_EQ(entries.entries.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const OverlayEntry& e = entries.entries[i];
        // The slots 33 and 34 must survive, since they tie each entry to its own mesh.
        EXPECT_EQ(e.mesh_slot, 33 + i);
        EXPECT_EQ(e.scale, 2.0f);
        // The old offset is replaced as a whole: its x and y of 1 and 2 become 0, and z is the
        // option's offset.
        EXPECT_EQ(e.local_offset, (quarn::Vec3{0, 0, -3}));
        EXPECT_EQ(e.shadow_on, 0u);
        EXPECT_EQ(e.shadow_size, 0.5f);
        EXPECT_EQ(e.max_distance, 240.0f) << "a vehicle rule";
        EXPECT_EQ(e.skip_in_vehicle, 0) << "never for a vehicle rule";
        EXPECT_EQ(e.animation_mode, 2);
        EXPECT_EQ(e.rig_index, quarn::k_no_rig);
    }
}

TEST_F(RuleOps, SummaryTexts) {
    struct Row {
        const char* name;
        std::optional<ReplaceRule> rule;
        std::string mesh_file_name;
        RuleSummary expected;
    };
    const Row rows[] = {
        {"no rule", std::nullopt, "", {"None", "None", "Default"}},
        {"a game model",
         ReplaceRule{TargetPedsExcept{{k_jason_model, k_lucia_model}},
                     GameModelReplacement{ClothingModelDefault{k_mandy_model}, k_vickie_model}},
         "",
         {"Everyone except Jason, Lucia", "In-Game: Vickie", "Mandy default"}},
        {"one mesh, named",
         ReplaceRule{TargetModel{k_jason_model}, MeshReplacement{entry(3, 1, 3)}},
         "a.glb",
         {"Jason", "GLB: a.glb", "1.00x / Humanoid 6-Bone"}},
        {"one mesh, no name",
         ReplaceRule{TargetVehiclesExcept{{1, 2}}, MeshReplacement{entry(7, 2.5f, 2)}},
         "",
         {"All vehicles (-2)", "GLB: slot 7", "2.50x / Quadruped Gallop"}},
        {"a pool: the options, not the entries",
         ReplaceRule{TargetPedsExcept{}, MeshesReplacement{{entry(3, 9, 1), entry(4, 9, 1)}}},
         "a.glb|b.glb",
         {"Everyone (all peds)", "GLB Pool (2 meshes)", "0.50x / Rigid"}},
    };
    // These options differ from every entry in the table. The pool row must show 0.50x although
    // its entries have scale 9, and the rows with one mesh must show the scale of their entry.
    state.borrow_mut()->glb_options.scale = 0.5f;
    state.borrow_mut()->glb_options.rig = RigKind::Rigid;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The inner block ends the borrow before `summary` borrows the state again. The rules
            // are cleared for each row, so the row without a rule really finds an empty list.
            auto held = state.borrow_mut();
            held->replace_engine.rules.clear();
            if (row.rule) {
                held->replace_engine.rules.push_back(*row.rule);
            }
            held->mesh_file_name = row.mesh_file_name;
        }
        EXPECT_EQ(summary(), row.expected);
    }
}

TEST(FacialSummary, TargetPresetAndPercent) {
    struct Row {
        const char* name;
        FacialTarget target;
        std::uint8_t enabled;
        std::uint8_t preset;
        float intensity;
        const char* expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The percentage is cut, not rounded: 1.999 gives 199. The product for 0.29 rounds to 29 in
    // float, while in double it would stay just below and be cut to 28. Not-a-number gives 0, a
    // huge value stops at the largest 32-bit integer, and a negative one keeps its sign. Either
    // the target Off or a cleared `enabled` is enough for "Off", and the unknown preset 77 reads
    // as neutral, like 0.
    const Row rows[] = {
        {"off", FacialTarget::Off, 1, 1, 1, "Off"},
        {"disabled", FacialTarget::Player, 0, 1, 1, "Off"},
        {"player", FacialTarget::Player, 1, 5, 0.29f, "Player (wink left \xC2\xB7 29%)"},
        {"all peds, cut toward zero", FacialTarget::AllPeds, 1, 8, 1.999f,
         "All Peds (talking \xC2\xB7 199%)"},
        {"not a number", FacialTarget::Player, 1, 9, nan, "Player (custom \xC2\xB7 0%)"},
        {"saturating, an unknown preset", FacialTarget::Player, 1, 77, 1e30f,
         "Player (neutral \xC2\xB7 2147483647%)"},
        {"negative", FacialTarget::Player, 1, 0, -0.5f, "Player (neutral \xC2\xB7 -50%)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row, so that nothing carries over from the row before.
        quarn::FacialState facial;
        facial.enabled = row.enabled;
        facial.preset = row.preset;
        facial.pose.intensity = row.intensity;
        EXPECT_EQ(facial_summary_text(row.target, facial), row.expected);
    }
}
