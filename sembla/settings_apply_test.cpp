// Applying the mod's settings file: what one application sets, what it leaves, and what the
// player and the log are told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/rules.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/settings_apply.hpp"

using namespace sembla;
using quarn::ClothingItems;
using quarn::ClothingModelAsset;
using quarn::ClothingModelDefault;
using quarn::ClothingNone;
using quarn::TargetModel;
using quarn::TargetPedsExcept;

namespace {

// Everyone except Jason, replaced by Mandy: the rule of a file without rule keys.
const ReplacementRule k_default_rule =
    ModelRule{TargetPedsExcept{{k_jason_model}}, ClothingNone{}, k_mandy_model};

// Gives each test a mod world and short ways to apply a file and look at the outcome. `apply`
// borrows the state mutably by itself, so the tests put their own borrows in inner braces that end
// before the next call.
class ApplySettings : public sembla::testing::ModWorldTest {
protected:
    // The debug switch lives outside the state, so a test that turns it on would otherwise pass it
    // on to the next one.
    ~ApplySettings() override { quarn::rt::set_debug_enabled(false); }
    void apply(const std::string& text) { apply_mod_settings(*state.borrow_mut(), ctx(), text); }
    // Returns a copy, so the borrow is over before the caller compares.
    std::vector<ReplacementRule> rules() const { return state.borrow()->mod_rules; }
    std::string last_notice() const {
        // Without the check, `back()` would be called on an empty list.
        return world.notifications().empty() ? "" : world.notifications().back();
    }
};

} // namespace

// Shows the two kinds of absent key side by side. `remember` and `native_mesh` both start as
// false; the first must come back as true, the second must stay false.
TEST_F(ApplySettings, AnEmptyModSectionRestoresTheDefaults) {
    {
        auto held = state.borrow_mut();
        held->replace_engine.enabled = 1;
        held->remember = false;
        held->glb_options.scale = 7;
        held->glb_options.shadow = {false, 3};
        held->native_mesh = false;
    }
    apply("[mod]\n");
    const auto held = state.borrow();
    EXPECT_EQ(held->mod_rules, std::vector<ReplacementRule>{k_default_rule});
    EXPECT_EQ(held->replace_engine.enabled, 1) << "enabled stays as it was";
    // The engine has to receive the rule too, as `mod_rules` is a separate list.
    ASSERT_EQ(held->replace_engine.rules.size(), 1u);
    EXPECT_TRUE(held->remember);
    EXPECT_EQ(held->glb_options, GlbOptions{});
    EXPECT_FALSE(held->native_mesh) << "native_mesh stays when absent";
    EXPECT_EQ(last_notice(), "Sembla: applied!");
}

// The first file sets four placement keys and the second only the scale. Comparing the whole
// options afterwards shows that the offset, the shadow and the distance did not survive from the
// first.
TEST_F(ApplySettings, EachApplicationStartsThePlacementFromTheDefaults) {
    apply("[mod]\nscale = 2\nz_offset = 3\nshadow = off\nmax_distance = 900\n"
          "rules = jason -> glb:a.glb\n");
    {
        const auto held = state.borrow();
        EXPECT_EQ(held->glb_options.scale, 2.0f);
        EXPECT_EQ(held->glb_options.z_offset, 3.0f);
        // `off` clears the flag and does not zero the number beside it.
        EXPECT_EQ(held->glb_options.shadow, (FlaggedF32{false, 0.62f}));
        EXPECT_EQ(held->glb_options.max_distance, (FlaggedF32{true, 500.0f})) << "clamped";
    }
    apply("[mod]\nscale = 4\nrules = jason -> glb:a.glb\n");
    const auto held = state.borrow();
    GlbOptions expected;
    expected.scale = 4;
    EXPECT_EQ(held->glb_options, expected);
    // Fatal on purpose: the next check indexes the list.
    ASSERT_EQ(held->mod_rules.size(), 1u);
    // A mesh rule carries its own options, so changing the state's options alone would leave the
    // rule at the old scale.
    EXPECT_EQ(std::get<MeshRule>(held->mod_rules[0]).options, expected)
        << "the rules are rebuilt with the new options";
}

// Covers where the rule list comes from. One readable text under `rules` is enough to shut out the
// legacy keys; when none can be read, the single rule from `from`, `to` and the clothing keys is
// used.
TEST_F(ApplySettings, RuleTextsAndTheLegacyRule) {
    struct Row {
        const char* name;
        const char* file;
        std::vector<ReplacementRule> expected;
    };
    // Some rows need a closer look. `*-lucia` already excludes Lucia, so `exclude` adds Jason
    // behind her, does not list her twice and drops the unknown name. An `items` key that is
    // present but empty still beats `model_outfit`, which gives no clothing. In `1, x, 2:3` the
    // first item gets the default collection, the second is skipped and the third is item 2 of
    // collection 3.
    const Row rows[] = {
        {"one good and one bad text; the legacy keys are ignored",
         "rules = jason -> vickie, nobody -> mandy\nfrom = lucia\nto = jason\n",
         {ModelRule{TargetModel{k_jason_model}, ClothingNone{}, k_vickie_model}}},
        {"only bad texts: the legacy rule",
         "rules = -> mandy, jason ->\nto = vickie\n",
         {ModelRule{TargetPedsExcept{{k_jason_model}}, ClothingNone{}, k_vickie_model}}},
        {"two rules in order",
         "rules = jason -> mandy @ default, lucia -> vickie\n",
         {ModelRule{TargetModel{k_jason_model}, ClothingModelDefault{k_mandy_model}, k_mandy_model},
          ModelRule{TargetModel{k_lucia_model}, ClothingNone{}, k_vickie_model}}},
        {"from everyone but Lucia, exclude Jason and Lucia again",
         "from = *-lucia\nexclude = jason, lucia, nobody\n",
         {ModelRule{TargetPedsExcept{{k_lucia_model, k_jason_model}}, ClothingNone{},
                    k_mandy_model}}},
        {"exclude with one model: no effect",
         "from = vickie\nexclude = jason\n",
         {ModelRule{TargetModel{k_vickie_model}, ClothingNone{}, k_mandy_model}}},
        {"to naming a mesh ignores the clothing keys",
         "to = glb: a.glb | b.vrm\nitems = 5\nmodel_outfit = default\n",
         {MeshRule{TargetPedsExcept{{k_jason_model}}, {"a.glb", "b.vrm"}, GlbOptions{}}}},
        {"model_outfit 3",
         "model_outfit = 3\n",
         {ModelRule{TargetPedsExcept{{k_jason_model}}, ClothingModelAsset{k_mandy_model, 3},
                    k_mandy_model}}},
        {"model_outfit 0x10",
         "model_outfit = 0x10\n",
         {ModelRule{TargetPedsExcept{{k_jason_model}}, ClothingModelAsset{k_mandy_model, 16},
                    k_mandy_model}}},
        {"model_outfit a word", "model_outfit = fancy\n", {k_default_rule}},
        {"model_outfit default, in capitals",
         "to = vickie\nmodel_outfit = DEFAULT\n",
         {ModelRule{TargetPedsExcept{{k_jason_model}}, ClothingModelDefault{k_vickie_model},
                    k_vickie_model}}},
        {"items present but empty, beside model_outfit",
         "items =\nmodel_outfit = 3\n",
         {k_default_rule}},
        {"items: several, though a rule text could carry only one",
         "items = 1, x, 2:3\n",
         {ModelRule{TargetPedsExcept{{k_jason_model}},
                    ClothingItems{{{1, DEFAULT_ITEM_COLLECTION}, {2, 3}}}, k_mandy_model}}},
    };
    // The rows share one state without a reset, which works because each application builds the
    // rule list anew.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        apply(std::string("[mod]\n") + row.file);
        EXPECT_EQ(rules(), row.expected);
    }
}

// The two lists part here: `mod_rules` keeps what the file asked for, while the engine gets only
// the rule that needs no mesh. Code that counts or indexes rules must not take one list for the
// other.
TEST_F(ApplySettings, AMeshThatCannotBeDrawnLeavesItsRuleOutOfTheEngine) {
    apply("[mod]\nrules = jason -> glb:a.glb, lucia -> vickie\n");
    const auto held = state.borrow();
    EXPECT_EQ(held->mod_rules.size(), 2u);
    EXPECT_EQ(held->replace_engine.rules.size(), 1u);
    EXPECT_EQ(count_log("sembla: failed to load 'a.glb'"), 1u);
}

TEST_F(ApplySettings, BodyLevelsAreLimitedAndKeepTheOtherLevel) {
    struct Row {
        const char* name;
        const char* file;
        std::uint8_t muscle;
        std::uint8_t weight;
        bool memo_cleared;
    };
    // 255 fits a byte and is then limited to 21, but -1 is no byte and counts as absent. In the
    // last row both levels are therefore missing, and the memo must keep its entries.
    const Row rows[] = {
        {"muscle 30 alone", "body_muscle = 30\n", 11, 4, true},
        {"weight 255, muscle unreadable", "body_weight = 255\nbody_muscle = x\n", 3, 21, true},
        {"neither readable: nothing changes", "body_weight = -1\n", 3, 4, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // Set again for each row, as the levels would otherwise carry over. The memo gets two
            // entries so that clearing it can be seen.
            auto held = state.borrow_mut();
            held->body_muscle = 3;
            held->body_weight = 4;
            held->body_shape_memo.resize(2);
        }
        apply(std::string("[mod]\nbody_target = me\n") + row.file);
        const auto held = state.borrow();
        // Holds for the last row too: the target is applied even when no level is readable.
        EXPECT_EQ(held->body_target, BodyTarget::Player);
        EXPECT_EQ(held->body_muscle, row.muscle);
        EXPECT_EQ(held->body_weight, row.weight);
        EXPECT_EQ(held->body_shape_memo.empty(), row.memo_cleared);
    }
}

TEST_F(ApplySettings, FacialPresetsAndSliders) {
    {
        auto held = state.borrow_mut();
        // 0.5 passes through the final clamp unchanged, so a different jaw after the custom preset
        // would mean that the pose was replaced.
        held->facial_state.pose.jaw = 0.5f;
        held->facial_state.face_records.resize(3);
    }
    apply("[mod]\nfacial_preset = custom\n");
    {
        const auto held = state.borrow();
        EXPECT_EQ(held->facial_state.preset, 9);
        EXPECT_EQ(held->facial_state.pose.jaw, 0.5f) << "custom keeps the sliders";
        EXPECT_TRUE(held->facial_state.face_records.empty()) << "every face posed afresh";
    }
    // Preset, sliders and clamp in one file. The happy pose comes first, the smile of 2 is put
    // over it and later limited to 1, and the refused "nan" leaves the preset's own intensity.
    apply("[mod]\nfacial_target = all\nfacial_preset = happy\nfacial_smile = 2\n"
          "facial_intensity = nan\nfacial_additive = no\n");
    const auto held = state.borrow();
    quarn::FacialPose expected = quarn::facial_preset_pose(1);
    expected.smile = 1.0f; // clamped from 2
    expected.additive = 0;
    // Compares the whole pose, so the jaw must be the preset's again and not the 0.5 from before.
    EXPECT_EQ(held->facial_state.pose, expected);
    EXPECT_EQ(held->facial_target, FacialTarget::AllPeds);
    EXPECT_EQ(held->facial_state.enabled, 1);
}

// Without the `enabled` line the value falls back on the engine's own flag, which the first file
// has set to 0. Dropping the line therefore does not switch the mod on again.
TEST_F(ApplySettings, DisabledStaysDisabledWhenTheLineGoes) {
    state.borrow_mut()->replace_engine.enabled = 1;
    apply("[mod]\nenabled = false\n");
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 0);
    EXPECT_EQ(last_notice(), "Sembla: disabled");
    apply("[mod]\nscale = 2\n");
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 0);
    EXPECT_EQ(last_notice(), "Sembla: disabled");
    // One notification for each application, even when its words repeat.
    EXPECT_EQ(world.notifications().size(), 2u);
}

TEST_F(ApplySettings, RemovingRememberTurnsItOn) {
    apply("[mod]\nremember = false\n");
    EXPECT_FALSE(state.borrow()->remember);
    // "maybe" is no boolean and counts as absent, which means on.
    apply("[mod]\nremember = maybe\n");
    EXPECT_TRUE(state.borrow()->remember) << "only false turns it off";
    // Only prepares the last step, in which the line is gone altogether.
    apply("[mod]\nremember = off\n");
    apply("[mod]\n");
    EXPECT_TRUE(state.borrow()->remember);
}

TEST_F(ApplySettings, TheLogLineAndTheDebugSwitch) {
    apply("[mod]\nenabled = true\ndebug = true\nnative_mesh = yes\nfacial_target = player\n"
          "facial_preset = happy\nfacial_intensity = 0.29\n"
          "rules = jason -> mandy, lucia -> vickie\n");
    EXPECT_TRUE(quarn::rt::debug_enabled());
    EXPECT_EQ(count_log("sembla: live reloaded from the config file (enabled=true, rules=2, "
                        "native_mesh=true, facial=Player (happy \xC2\xB7 29%))"),
              1u);
    // This file leaves out four kinds of key at once. `enabled` and `native_mesh` stay true,
    // `debug` goes off, and the two rules give way to the single default one. The preset is still
    // happy in the state, but the summary does not show it once the target is off.
    apply("[mod]\nfacial_target = off\n");
    EXPECT_FALSE(quarn::rt::debug_enabled());
    EXPECT_EQ(count_log("sembla: live reloaded from the config file (enabled=true, rules=1, "
                        "native_mesh=true, facial=Off)"),
              1u);
}

TEST_F(ApplySettings, TheFirstPollsSavedSwapWinsOverTheFile) {
    SavedSwap swap;
    swap.from = "one:0x6B13B6B43F959856";
    swap.to = "vickie";
    swap.clothing_kind = "none";
    // The opposite of the file's flag, so the result shows which of the two won.
    swap.enabled = false;
    state.borrow_mut()->saved_swap = swap;
    const ReplacementRule swap_rule = ModelRule{quarn::TargetModels{{k_jason_model, k_lucia_model}},
                                                ClothingNone{}, k_vickie_model};

    apply_polled_settings(*state.borrow_mut(), ctx(), "[mod]\nenabled = true\n", true);
    EXPECT_EQ(rules(), std::vector<ReplacementRule>{swap_rule});
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 0) << "the swap's own flag";

    // The saved swap is still in the state; only `first_poll` differs from the call before.
    apply_polled_settings(*state.borrow_mut(), ctx(), "[mod]\nenabled = true\n", false);
    EXPECT_EQ(rules(), std::vector<ReplacementRule>{k_default_rule}) << "later, the file wins";
    // The file's own line brings this back. Without it the 0 left by the swap would stay.
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 1);
}
