// The mod's menu on the menu model and the simulated world: the preset match at open, staging,
// the main page's rows and Apply in each of its cases, Restore all and the checkbox rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sembla/main_page.hpp"
#include "sembla/menu_texts.hpp"
#include "sembla/mod_menu_test_support.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/rule_text.hpp"

using namespace sembla;
using quarn::ClothingItems;
using quarn::ClothingModelDefault;
using quarn::GameModelReplacement;
using quarn::MenuKey;
using quarn::OutfitItem;
using quarn::ReplaceRule;
using quarn::TargetModel;
using quarn::TargetPedsExcept;
using quarn::TargetVehiclesExcept;

namespace {

// The same three pieces in two orders, for the tests that expect order not to count. In a preset
// file they read "11:A,22:B,33:C".
const std::vector<OutfitItem> k_items = {{0x11, 0xA}, {0x22, 0xB}, {0x33, 0xC}};
const std::vector<OutfitItem> k_items_reversed = {{0x33, 0xC}, {0x22, 0xB}, {0x11, 0xA}};

class ModMenuTest : public sembla::testing::MenuTest {
protected:
    // Replaces all rules by this one, which makes it the first rule that preset matching looks at.
    // The borrow ends on return, so the menu can borrow the state afterwards.
    void set_rule(ReplaceRule rule, bool enabled = true) {
        auto held = state.borrow_mut();
        held->replace_engine.rules = {std::move(rule)};
        held->replace_engine.enabled = enabled ? 1 : 0;
    }
    // Returns a copy, so no borrow of the state is held while a test compares the rules.
    std::vector<ReplaceRule> rules() { return state.borrow()->replace_engine.rules; }
    // Reads the bottom page of the stack, which is the main page even while another page lies on
    // top. Ask again after a refresh instead of keeping the reference, since the rows are
    // replaced.
    const quarn::MenuRow& main_row(std::size_t row) { return pages.front().rows.at(row); }
    void write_preset(std::string_view name, std::string_view line) {
        write_file("mods/quarn_gildora/presets/" + std::string(name) + ".txt", line);
    }
};

TEST_F(ModMenuTest, OpeningMatchesAPresetWornInAnotherOrderButNotAnotherModelsPreset) {
    struct Case {
        const char* name;
        const char* line;
        bool matches;
    };
    // The long hex numbers are the ids of Vickie and Mandy, and the rule wears Vickie. The second
    // line has model 0, so its items alone decide; the third has the right items but fails on the
    // model; the last has two items against the rule's three.
    const Case cases[] = {
        {"same items, own model", "|63073D1EE4A0783A|33:C,22:B,11:A", true},
        {"same items, clothes only", "|0|22:B,11:A,33:C", true},
        {"same items, another model", "|95460BFDB3907738|11:A,22:B,33:C", false},
        {"one item fewer", "|63073D1EE4A0783A|11:A,22:B", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset a match from the case before would still hold, `open` would return
        // before loading any preset, and the case would pass or fail on old state.
        state.borrow_mut()->matched_preset.reset();
        write_preset("look", c.line);
        // The rule has to be in place before `open`, since that is when the presets are compared
        // with it.
        set_rule({TargetModel{k_lucia_model},
                  GameModelReplacement{ClothingItems{k_items}, k_vickie_model}});
        open();
        EXPECT_EQ(main_row(k_row_gd_preset).detail, c.matches ? "look" : "");
        const auto held = state.borrow();
        EXPECT_EQ(held->matched_preset.has_value(), c.matches);
        // Holds for the clothes-only line as well: the file says 0, yet the stored match carries
        // Vickie, the model of the rule.
        if (c.matches) {
            EXPECT_EQ(held->matched_preset->model, k_vickie_model) << "the rule's model";
        }
    }
}

TEST_F(ModMenuTest, AMatchedPresetIsKeptWhenNoPresetMatchesAtOpen) {
    set_rule(
        {TargetModel{k_lucia_model}, GameModelReplacement{ClothingItems{k_items}, k_vickie_model}});
    // The items fit the rule but the model is Mandy's, so the stored match does not count as the
    // current look and `open` goes on to search the presets.
    state.borrow_mut()->matched_preset = MatchedPreset{"old", k_mandy_model, k_items};
    open();
    EXPECT_EQ(main_row(k_row_gd_preset).detail, "") << "another model: not the current look";
    // A search without a result must not erase the stored match: the row shows no name, while
    // "old" stays in the state.
    ASSERT_TRUE(state.borrow()->matched_preset);
    EXPECT_EQ(state.borrow()->matched_preset->name, "old");
}

// Calls the function without opening the menu, so no search at open can change the stored preset
// between setup and answer.
TEST_F(ModMenuTest, MatchingPresetNameFollowsTheEngine) {
    const MatchedPreset bare{"bare", k_vickie_model, {}};
    const MatchedPreset dressed{"dressed", k_vickie_model, k_items};
    struct Case {
        const char* name;
        MatchedPreset preset;
        quarn::ClothingSpec clothing;
        bool enabled;
        std::optional<std::string> answer;
    };
    // Each refused case fails at one point only. With the engine off all else fits; a default
    // outfit refuses a preset that has items; and in the last case the rule's model is Vickie like
    // the preset's, but the outfit is the default of Mandy.
    const Case cases[] = {
        {"items in another order", dressed, ClothingItems{k_items_reversed}, true, "dressed"},
        {"engine off", dressed, ClothingItems{k_items}, false, std::nullopt},
        {"default outfit, preset without items", bare, ClothingModelDefault{k_vickie_model}, true,
         "bare"},
        {"default outfit, preset with items", dressed, ClothingModelDefault{k_vickie_model}, true,
         std::nullopt},
        {"default of another model", bare, ClothingModelDefault{k_mandy_model}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_rule({TargetModel{k_lucia_model}, GameModelReplacement{c.clothing, k_vickie_model}},
                 c.enabled);
        state.borrow_mut()->matched_preset = c.preset;
        EXPECT_EQ(matching_preset_name(*state.borrow()), c.answer);
    }
}

// Goes through the rows as a player would, so it covers the way from the target page to
// `stage_target` and back. The second pick must overwrite the first one without any rule being
// made.
TEST_F(ModMenuTest, ASecondPickReplacesTheFirstAndShowsAsNotApplied) {
    open();
    ASSERT_TRUE(choose(k_row_target).has_value());
    ASSERT_EQ(top_id(), k_page_target);
    ASSERT_TRUE(choose(0).has_value()); // Jason
    ASSERT_EQ(top_id(), k_page_main) << "staging goes back to the main page";
    ASSERT_TRUE(choose(k_row_target).has_value());
    ASSERT_TRUE(choose(1).has_value()); // Lucia
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_TRUE(menu.staged_target);
    EXPECT_EQ(menu.staged_target->label, "Lucia");
    EXPECT_EQ(main_row(k_row_target).detail, tr_args("label.not_applied", {{"label", "Lucia"}}));
    // With a pick waiting the row carries the plain Apply label and the pending detail; with
    // nothing staged it has another label, which the next test checks.
    EXPECT_EQ(main_row(k_row_apply).label, tr("main.apply"));
    EXPECT_EQ(main_row(k_row_apply).detail, tr("label.pending"));
    // Both picks are logged as they happen, although only the later one stays staged.
    EXPECT_TRUE(logged("sembla: target picked, not applied yet: Jason"));
    EXPECT_TRUE(logged("sembla: target picked, not applied yet: Lucia"));
    EXPECT_EQ(last_notification(), tr_args("notify.target_staged", {{"target", "Lucia"}}));
    EXPECT_TRUE(rules().empty()) << "nothing applied yet";
}

TEST_F(ModMenuTest, ApplyWithNothingStagedAppliesTheCurrentRulesAgain) {
    // The engine starts off, so the checks below can tell that Apply itself switched it on.
    set_rule({TargetModel{k_jason_model},
              GameModelReplacement{ClothingModelDefault{k_vickie_model}, k_vickie_model}},
             false);
    open();
    EXPECT_EQ(main_row(k_row_apply).label, tr("main.apply_now"));
    ASSERT_TRUE(choose(k_row_apply).has_value());
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 1);
    EXPECT_EQ(last_notification(), tr("notify.applied"));
    EXPECT_EQ(main_row(k_row_enabled).kind, quarn::RowKind::CheckboxOn) << "the page refreshed";
}

// There is no target to pair the model with, neither staged nor in a rule. Apply then asks for
// both and keeps the pick, so the player can add a target without choosing the model again.
TEST_F(ModMenuTest, ApplyOfAReplacementAloneWithoutARuleAsksForBothAndKeepsIt) {
    open();
    menu.staged_replacement = StagedModel{k_vickie_model};
    // Called directly, since the pick was put into the menu by hand and not through a picker page.
    ASSERT_TRUE(apply_staged(menu, ctx(), pages).has_value());
    EXPECT_EQ(last_notification(), tr("notify.pick_both"));
    EXPECT_EQ(menu.staged_replacement, StagedReplacement(StagedModel{k_vickie_model}));
    EXPECT_TRUE(rules().empty());
}

// A lone target is enough even without a rule: Mandy in her default outfit fills the missing half,
// and the engine goes on.
TEST_F(ModMenuTest, ApplyOfATargetAloneWithoutARuleReplacesItByMandyInHerDefaultOutfit) {
    open();
    menu.staged_target = StagedTarget{TargetModel{k_jason_model}, "Jason"};
    ASSERT_TRUE(apply_staged(menu, ctx(), pages).has_value());
    const ReplaceRule expected{
        TargetModel{k_jason_model},
        GameModelReplacement{ClothingModelDefault{k_mandy_model}, k_mandy_model}};
    EXPECT_EQ(rules(), std::vector<ReplaceRule>{expected});
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 1);
    // The log line gives the staged label in quotes and writes None for the half that was not
    // picked.
    EXPECT_TRUE(logged("sembla: Apply: target Some(\"Jason\"), replacement None"));
    // The notification names the target through `target_text`, built from the applied filter and
    // not from the staged label.
    EXPECT_EQ(last_notification(),
              tr_args("notify.target_set", {{"target", target_text(TargetModel{k_jason_model})}}));
    EXPECT_FALSE(menu.staged_target);
}

TEST_F(ModMenuTest, ApplyOfAModelTakesItsDefaultOutfitUnlessTheRuleWearsItemsOfNoPreset) {
    struct Case {
        const char* name;
        quarn::ClothingSpec clothing;
        std::optional<MatchedPreset> matched;
        quarn::ClothingSpec expected;
        bool preset_kept;
    };
    // Shows when worn items survive a change of model. Items equal to the matched preset's, in
    // whatever order, count as that preset's look and give way to Mandy's default outfit. In the
    // second case the preset holds 0x44 while the rule wears 0x11, 0x22 and 0x33, so the items
    // count as forced and move on to Mandy.
    const Case cases[] = {
        {"a matched preset's items", ClothingItems{k_items_reversed},
         MatchedPreset{"look", k_vickie_model, k_items}, ClothingModelDefault{k_mandy_model},
         false},
        {"forced items of no preset", ClothingItems{k_items},
         MatchedPreset{"look", k_vickie_model, {{0x44, 0xD}}}, ClothingItems{k_items}, true},
        {"the old model's default", ClothingModelDefault{k_vickie_model}, std::nullopt,
         ClothingModelDefault{k_mandy_model}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_rule({TargetModel{k_lucia_model}, GameModelReplacement{c.clothing, k_vickie_model}});
        state.borrow_mut()->matched_preset = c.matched;
        open();
        menu.staged_replacement = StagedModel{k_mandy_model};
        ASSERT_TRUE(apply_staged(menu, ctx(), pages).has_value());
        const ReplaceRule expected{TargetModel{k_lucia_model},
                                   GameModelReplacement{c.expected, k_mandy_model}};
        EXPECT_EQ(rules(), std::vector<ReplaceRule>{expected});
        // The match is dropped along with the preset's outfit, but stays where the worn items
        // never came from it.
        EXPECT_EQ(state.borrow()->matched_preset.has_value(), c.preset_kept);
        EXPECT_EQ(last_notification(), tr_args("notify.in_game_model", {{"model", "Mandy"}}));
    }
}

TEST_F(ModMenuTest, ApplyOfAPresetKeepsOrSetsTheModelAndForcesItsItems) {
    struct Case {
        const char* name;
        quarn::TargetFilter target;
        GildoraPreset preset;
        ReplaceRule expected;
        const char* log;
    };
    // A `GildoraPreset` lists its items before the model, while a `MatchedPreset` has the model
    // first. Model 0 keeps Vickie from the rule and forces the three items. The second preset
    // names Mandy and has no items, so her default outfit is expected with 0 pieces, and the
    // vehicle target turns into all peds except Jason.
    const Case cases[] = {
        {"clothes only on Lucia by Vickie",
         TargetModel{k_lucia_model},
         GildoraPreset{"casual", k_items, 0},
         {TargetModel{k_lucia_model}, GameModelReplacement{ClothingItems{k_items}, k_vickie_model}},
         "sembla: appearance preset 'casual' -> 63073D1EE4A0783A, 3 pieces"},
        {"a vehicle target",
         TargetVehiclesExcept{},
         GildoraPreset{"m", {}, k_mandy_model},
         {TargetPedsExcept{{k_jason_model}},
          GameModelReplacement{ClothingModelDefault{k_mandy_model}, k_mandy_model}},
         "sembla: appearance preset 'm' -> 95460BFDB3907738, 0 pieces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_rule(
            {c.target, GameModelReplacement{ClothingModelDefault{k_vickie_model}, k_vickie_model}});
        open();
        menu.staged_replacement = c.preset;
        ASSERT_TRUE(apply_staged(menu, ctx(), pages).has_value());
        EXPECT_EQ(rules(), std::vector<ReplaceRule>{c.expected});
        EXPECT_TRUE(logged(c.log));
        ASSERT_TRUE(state.borrow()->matched_preset);
        EXPECT_EQ(state.borrow()->matched_preset->name, c.preset.name);
        // `matching_preset_name` needs the stored model to equal the rule's. For the clothes-only
        // preset that is Vickie and not the 0 it came with; the preset without items matches
        // through the default outfit.
        EXPECT_EQ(main_row(k_row_gd_preset).detail, c.preset.name);
    }
}

TEST_F(ModMenuTest, ApplyOfAMeshFileThatDoesNotRegisterLeavesTheRules) {
    const ReplaceRule rule{
        TargetModel{k_jason_model},
        GameModelReplacement{ClothingModelDefault{k_vickie_model}, k_vickie_model}};
    set_rule(rule);
    // Stands for a mesh installed earlier, so the test can see that Apply drops it even though the
    // new file fails.
    state.borrow_mut()->installed_file = "old.glb";
    open();
    menu.staged_replacement = StagedMeshFile{"a.glb"};
    // A file that cannot be loaded is not an error of the call: Apply returns a value and the
    // player learns of the failure from the notification.
    ASSERT_TRUE(apply_staged(menu, ctx(), pages).has_value());
    EXPECT_EQ(rules(), std::vector<ReplaceRule>{rule});
    // Compares only the first 10 characters, because the error text that follows depends on the
    // failure. The file name is looked for separately below.
    EXPECT_TRUE(last_notification().starts_with(
        tr_args("notify.load_failed", {{"file", "a.glb"}, {"error", ""}}).substr(0, 10)));
    EXPECT_NE(last_notification().find("a.glb"), std::string::npos);
    EXPECT_FALSE(state.borrow()->installed_file) << "the player's mesh install was dropped";
    EXPECT_FALSE(menu.staged_replacement) << "Apply took it";
}

TEST_F(ModMenuTest, ApplyWithoutANotificationObjectAnswersNotInGame) {
    // Zeroes the notification object of the simulated game, so telling the player must fail.
    // Unlike a mesh that does not load, this comes back as an error of the call.
    game.write<std::uint64_t>(quarn::sim::k_sim_notification_object, 0);
    open();
    const quarn::Result<> answer = apply_staged(menu, ctx(), pages);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, quarn::ErrorKind::NotInGame);
}

TEST_F(ModMenuTest, EnabledOffEmptiesTheOverlaySceneAndRestores) {
    set_rule({TargetModel{k_jason_model},
              GameModelReplacement{ClothingModelDefault{k_vickie_model}, k_vickie_model}});
    // Gives the row a count to show before the switch; 3 goes through the plural form of the text.
    state.borrow_mut()->replace_engine.redirect_count = 3;
    // Marks the scene valid first, as the check for 0 below would otherwise prove nothing.
    overlay_shared().scene.valid.store(1);
    open();
    EXPECT_EQ(main_row(k_row_enabled).detail,
              quarn::tr_plural(mod_catalog(), "label.redirected", 3));
    ASSERT_TRUE(choose(k_row_enabled).has_value()); // Select toggles the checkbox off
    EXPECT_EQ(overlay_shared().scene.valid.load(), 0);
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 0);
    EXPECT_EQ(main_row(k_row_enabled).kind, quarn::RowKind::CheckboxOff);
}

TEST_F(ModMenuTest, ClearSavedLeavesThePageAndRememberRebuildsIt) {
    services.borrow_mut()->store.emplace("quarn-sembla");
    state.borrow_mut()->saved_swap = SavedSwap{};
    open();
    const std::string marker = "stale";
    // Writes a text into the row that a rebuild would overwrite, which makes it visible whether
    // the page was rebuilt.
    pages.front().rows[k_row_target].detail = marker;
    ASSERT_TRUE(choose(k_row_clear_saved).has_value());
    EXPECT_EQ(main_row(k_row_target).detail, marker) << "not rebuilt";
    // The saved swap is gone from the state although the page was left alone, so the row's work
    // does not depend on a refresh.
    EXPECT_FALSE(state.borrow()->saved_swap);
    EXPECT_EQ(last_notification(), tr("notify.saved_cleared"));

    // The marker is still in place here, so its absence afterwards can only come from this toggle.
    ASSERT_TRUE(choose(k_row_remember).has_value()); // on -> off
    EXPECT_NE(main_row(k_row_target).detail, marker) << "rebuilt";
    EXPECT_FALSE(state.borrow()->remember);
    EXPECT_EQ(main_row(k_row_remember).kind, quarn::RowKind::CheckboxOff);
}

// Starts with the engine on, the default of `set_rule`, so the 0 below is the work of the Restore
// row.
TEST_F(ModMenuTest, RestoreAllSwitchesTheEngineOff) {
    set_rule({TargetModel{k_jason_model},
              GameModelReplacement{ClothingModelDefault{k_vickie_model}, k_vickie_model}});
    open();
    ASSERT_TRUE(choose(k_row_restore).has_value());
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 0);
    EXPECT_EQ(last_notification(), tr("notify.restored"));
}

TEST_F(ModMenuTest, RowsOfTheSettingPagesPushThem) {
    const std::pair<std::size_t, std::uint32_t> rows[] = {{k_row_clothing, k_page_clothing},
                                                          {k_row_glb_options, k_page_glb_options},
                                                          {k_row_facial, k_page_facial},
                                                          {k_row_body, k_page_body}};
    for (const auto& [row, id] : rows) {
        SCOPED_TRACE(row);
        // Each round opens the menu anew, which is why two pages are expected every time instead
        // of a growing stack.
        open();
        ASSERT_TRUE(choose(row).has_value());
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(top_id(), id);
        // These pages hold settings and take no search text, unlike the pickers whose rows
        // `filter_changed` narrows.
        EXPECT_FALSE(pages.back().filter.has_value());
    }
}

TEST_F(ModMenuTest, MainPageDetails) {
    {
        // The braces end this borrow before `open`, which borrows the state mutably itself.
        auto held = state.borrow_mut();
        held->glb_options.scale = 1.5f;
        held->glb_options.z_offset = 0.25f;
        held->glb_options.rig = RigKind::Quadruped;
        held->body_target = BodyTarget::NearbyPeds;
        held->body_muscle = 3;
    }
    open();
    // Scale and offset show two decimals, and the offset carries its sign: 1.5 becomes "1.50x" and
    // 0.25 becomes "z=+0.25".
    EXPECT_EQ(main_row(k_row_glb_options).detail, "1.50x | z=+0.25 | " + tr("rig.quadruped"));
    // The weight was not set above, so its "0" is the value the state starts with.
    EXPECT_EQ(main_row(k_row_body).detail,
              tr_args("body.summary",
                      {{"target", tr("label.peds_near_me")}, {"muscle", "3"}, {"weight", "0"}}));
    EXPECT_EQ(main_row(k_row_glb).detail, tr("label.browse_models"));
    EXPECT_EQ(main_row(k_row_enabled).help, tr("main.enabled_desc"));
    EXPECT_EQ(pages.front().title, tr("main.title"));
    EXPECT_FALSE(pages.front().filter);
}

// Two pages lie above the main page, so two Back presses are enough, well under the limit of 8.
TEST_F(ModMenuTest, ReturnToMainPagePopsEveryPickerPage) {
    open();
    ASSERT_TRUE(choose(k_row_in_game).has_value());
    ASSERT_TRUE(choose(6).has_value()); // the presets page
    ASSERT_EQ(pages.size(), 3u);
    return_to_main_page(menu, pages);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(top_id(), k_page_main);
}

} // namespace
