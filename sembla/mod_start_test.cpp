// The mod's initialisation: its `[mod]` start keys, the three slot counters of `base_slot`, and
// what it registers (hooks, the menu, the 24 actions in order, each holding what it needs).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quarn/core/mod_entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/services.hpp"
#include "sembla/actions.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/start_settings.hpp"

using namespace sembla;

namespace {

// Builds the entries a registry is made from, in the order given, with the section name before
// each key: "base_slot" becomes "mod.base_slot", the form in which the warnings name it too.
std::vector<quarn::rt::SettingsEntry>
mod_keys(std::initializer_list<std::pair<const char*, const char*>> keys) {
    std::vector<quarn::rt::SettingsEntry> entries;
    for (const auto& [key, value] : keys) {
        entries.push_back({std::string("mod.") + key, value});
    }
    return entries;
}

// A fresh state read from `keys`, with the registry's warnings.
struct Started {
    ModStateHandle state = ModStateHandle::make();
    std::vector<std::string> warnings;
};
Started start_with(std::initializer_list<std::pair<const char*, const char*>> keys) {
    quarn::Registry registry(mod_keys(keys));
    Started out;
    // The mutable borrow is a temporary that ends with this statement, before the state is handed
    // to a test that takes a borrow of its own.
    read_start_settings(registry, *out.state.borrow_mut());
    // The registry is local to this function, so its warnings must be copied out to be checked
    // later.
    out.warnings = registry.warnings;
    return out;
}

} // namespace

TEST(ModStartSettings, NoKeysGiveTheOneDefaultRuleAndTheStartValues) {
    const Started started = start_with({});
    // `started` is declared before the borrow and therefore outlives it; borrowing straight from
    // the result of start_with would leave the handle destroyed at the end of the statement.
    const auto state = started.state.borrow();
    EXPECT_TRUE(started.warnings.empty());
    ASSERT_EQ(state->mod_rules.size(), 1u);
    // The Mandy model appears twice for two purposes: inside the clothing choice it names whose
    // default outfit to use, and as the last part it is the model put in place of the target.
    const ReplacementRule expected =
        ModelRule{quarn::TargetPedsExcept{{k_jason_model}},
                  quarn::ClothingModelDefault{k_mandy_model}, k_mandy_model};
    EXPECT_EQ(state->mod_rules[0], expected) << "everyone but Jason as Mandy in her own outfit";
    EXPECT_FALSE(state->enabled_at_start);
    EXPECT_TRUE(state->remember);
    EXPECT_TRUE(state->native_mesh);
    EXPECT_EQ(state->glb_options, GlbOptions{});
    EXPECT_EQ(state->facial_target, FacialTarget::Player);
    EXPECT_EQ(state->facial_state.preset, 0);
    EXPECT_EQ(state->facial_state.enabled, 1);
    EXPECT_TRUE(state->facial_state.pose.is_neutral());
    EXPECT_EQ(state->body_target, BodyTarget::Off);
    EXPECT_EQ(state->body_muscle, 0);
    EXPECT_EQ(state->body_weight, 0);
    EXPECT_EQ(state->replace_engine.enabled, 0);
    EXPECT_TRUE(state->replace_engine.rules.empty()) << "nothing reaches the engine before start";
    // The initial values the settings do not touch.
    EXPECT_EQ(state->settings_hash, 0u);
    EXPECT_EQ(state->settings_poll_timer, 0.5f);
    EXPECT_TRUE(state->first_poll_pending);
    EXPECT_EQ(state->replace_engine.caches.generation(), 1u);
}

// One key fills three counters that have different limits. The two in the replace engine stop at
// 63, while next_overlay_slot keeps a larger number: 70 gives 63, 63 and 70. A number too big for
// 32 bits is not refused but becomes 0xFFFFFFFF there. Without the key all three start at 32.
TEST(ModStartSettings, BaseSlotFillsTheThreeCounters) {
    struct Row {
        const char* value;
        std::uint32_t base, host, overlay;
    };
    const Row rows[] = {
        {nullptr, 32, 32, 32},
        {"70", 63, 63, 70}, // the built-in renderer has no free slot until a
                            // reload
        {"0x10", 16, 16, 16},
        {"63", 63, 63, 63},
        {"99999999999", 63, 63, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "absent");
        // A null value means that the key is left out altogether. It must not reach mod_keys,
        // where a std::string would be built from the null pointer.
        const Started started = row.value ? start_with({{"base_slot", row.value}}) : start_with({});
        const auto state = started.state.borrow();
        EXPECT_EQ(state->replace_engine.overlay_base_slot, row.base);
        EXPECT_EQ(state->replace_engine.next_host_slot, row.host);
        EXPECT_EQ(state->next_overlay_slot, row.overlay);
    }
}

// The keys are passed in a shuffled order, and the warnings must come in the fixed order in which
// the settings are read: `remember` is given first and reported last. Nine bad values give eight
// warnings, as the one for `scale` is dropped without a word.
TEST(ModStartSettings, BadBooleansAndIntegersWarnInKeyOrder) {
    const Started started = start_with({
        {"remember", "perhaps"},
        {"body_weight", "heavy"},
        {"facial_additive", "2"},
        {"native_mesh", "maybe"},
        {"outfit", "0xZZ"},
        {"hide_original", "nah"},
        {"base_slot", "-1"},
        {"enabled", "yes please"},
        {"scale", "big"}, // not a boolean or an integer: silently the default
    });
    const std::vector<std::string> expected = {
        "`mod.enabled` = yes please is not true/false; ignored",
        "`mod.base_slot` = -1 is not a number; ignored",
        "`mod.hide_original` = nah is not true/false; ignored",
        "`mod.outfit` = 0xZZ is not a number; ignored",
        "`mod.native_mesh` = maybe is not true/false; ignored",
        "`mod.facial_additive` = 2 is not true/false; ignored",
        "`mod.body_weight` = heavy is not a number; ignored",
        "`mod.remember` = perhaps is not true/false; ignored",
    };
    EXPECT_EQ(started.warnings, expected);
    const auto state = started.state.borrow();
    EXPECT_TRUE(state->remember) << "a bad value keeps the start value";
    EXPECT_TRUE(state->native_mesh);
    EXPECT_EQ(state->glb_options.scale, 1.0f);
    // The refused "-1" leaves the same 32 as a missing key; it is neither wrapped to a large
    // unsigned number nor clamped to 0.
    EXPECT_EQ(state->replace_engine.overlay_base_slot, 32u);
}

// Numbers outside their range are moved to the nearest limit and not refused: scale 80 becomes 50,
// max_distance 2 becomes 5, facial_smile 2 becomes 1 and body_muscle 30 becomes 11. Values inside
// it, such as z_offset -0.5 and body_weight 7, come through unchanged.
TEST(ModStartSettings, PlacementFacialAndBodyKeys) {
    const Started started = start_with({
        {"enabled", "true"},
        {"scale", "80"},
        {"z_offset", "-0.5"},
        {"rig", "bones"},
        {"shadow", "off"},
        {"max_distance", "2"},
        {"occlusion_cull", "false"},
        {"native_mesh", "false"},
        {"remember", "false"},
        {"facial_target", "everyone"},
        {"facial_preset", "happy"},
        {"facial_smile", "2"},
        {"facial_additive", "false"},
        {"body_target", "me"},
        {"body_muscle", "30"},
        {"body_weight", "7"},
    });
    const auto state = started.state.borrow();
    EXPECT_TRUE(state->enabled_at_start);
    EXPECT_EQ(state->glb_options.scale, 50.0f) << "clamped";
    EXPECT_EQ(state->glb_options.z_offset, -0.5f);
    // The one key `rig` sets two fields, the switch for using a skeleton and the kind of rig.
    EXPECT_TRUE(state->glb_options.use_skeleton);
    EXPECT_EQ(state->glb_options.rig, RigKind::Humanoid);
    // "off" clears the flag but leaves the number beside it at 0.62, whereas a number, as for
    // max_distance below, sets the flag as well.
    EXPECT_EQ(state->glb_options.shadow, (FlaggedF32{false, 0.62f}));
    EXPECT_EQ(state->glb_options.max_distance, (FlaggedF32{true, 5.0f}));
    EXPECT_FALSE(state->glb_options.occlusion_cull);
    EXPECT_FALSE(state->native_mesh);
    EXPECT_FALSE(state->remember);
    EXPECT_EQ(state->facial_target, FacialTarget::AllPeds);
    EXPECT_EQ(state->facial_state.preset, 1);
    // The expected pose starts from preset 1 and then takes the two single keys on top, so the
    // comparison also shows that the remaining fields come from the preset and are not reset by
    // those keys.
    quarn::FacialPose happy = quarn::facial_preset_pose(1);
    happy.smile = 1.0f; // 2 sanitized
    happy.additive = 0;
    EXPECT_EQ(state->facial_state.pose, happy);
    EXPECT_EQ(state->body_target, BodyTarget::Player);
    EXPECT_EQ(state->body_muscle, 11);
    EXPECT_EQ(state->body_weight, 7);
}

TEST(ModStartSettings, TheLegacyRulesStartOnlyClothing) {
    struct Row {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> keys;
        ReplacementRule rule;
    };
    // The target of the rows below that give neither `from` nor `rules`, the same as in the
    // default rule.
    const quarn::TargetFilter everyone_but_jason = quarn::TargetPedsExcept{{k_jason_model}};
    const Row rows[] = {
        {"outfit with its collection",
         {{"outfit", "0x1234"}, {"variant", "7"}},
         ModelRule{everyone_but_jason, quarn::ClothingOutfitHash{{0x1234, 7}}, k_mandy_model}},
        {"outfit with the default collection",
         {{"outfit", "5"}},
         ModelRule{everyone_but_jason, quarn::ClothingOutfitHash{{5, DEFAULT_ITEM_COLLECTION}},
                   k_mandy_model}},
        {"a named replacement forces nothing",
         {{"to", "lucia"}},
         ModelRule{everyone_but_jason, quarn::ClothingNone{}, k_lucia_model}},
        {"model_outfit wins over outfit",
         {{"model_outfit", "3"}, {"outfit", "5"}},
         ModelRule{everyone_but_jason, quarn::ClothingModelAsset{k_mandy_model, 3}, k_mandy_model}},
        {"exclude joins the list once",
         {{"from", "*-lucia"}, {"exclude", "jason, lucia ,bogus"}},
         ModelRule{quarn::TargetPedsExcept{{k_lucia_model, k_jason_model}}, quarn::ClothingNone{},
                   k_mandy_model}},
        {"a good rule text wins over the legacy keys",
         {{"rules", "jason->lucia, ???"}, {"to", "vickie"}},
         ModelRule{quarn::TargetModel{k_jason_model}, quarn::ClothingNone{}, k_lucia_model}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Started started = start_with(row.keys);
        const auto state = started.state.borrow();
        // An assertion and not an expectation, because the next line reads element 0, which an
        // empty list does not have.
        ASSERT_EQ(state->mod_rules.size(), 1u);
        EXPECT_EQ(state->mod_rules[0], row.rule);
    }
}

TEST(ModInit, RegistersTheHooksTheMenuAndTheActionsInOrder) {
    quarn::Registry registry(mod_keys({}));
    quarn::init_mod(registry);
    EXPECT_EQ(registry.info.id, "quarn-sembla");
    EXPECT_EQ(registry.info.author, "Quarn");
    EXPECT_EQ(registry.start_hooks.size(), 1u);
    EXPECT_EQ(registry.unload_hooks.size(), 1u);
    ASSERT_EQ(registry.menus.size(), 1u);
    // Action 0 is "menu", the first name in the list below, so the order of registration also ties
    // the menu to its action.
    EXPECT_EQ(registry.menus[0].action, 0u);
    // The list is compared as a whole, so an action added, renamed or moved fails here. The checks
    // further down pick actions by their position in it.
    const std::vector<std::string> expected = {
        "menu",
        "toggle",
        "restore_all",
        "everyone_but_jason_mandy",
        "status",
        "probe_native_mesh",
        "copy_nearest",
        "save_settings",
        "clear_saved",
        "swap_jason_mandy",
        "swap_jason_lucia",
        "swap_lucia_jason",
        "swap_lucia_mandy",
        "tp_city",
        "gather_mandys",
        "spawn_from",
        "dump_outfit",
        "force_outfit_test",
        "force_outfit_hash",
        "force_female_outfit",
        "force_mandy_default",
        "force_mandy_efe7",
        "force_mandy_ed9e",
        "force_mandy_a63d",
        "clear_clothing",
    };
    std::vector<std::string> names;
    for (const quarn::ActionEntry& action : registry.actions) {
        names.push_back(action.name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(registry.actions[0].default_hotkeys, std::vector{quarn::k_menu_hotkey});
    quarn::ServicesCell services;
    const quarn::Ctx ctx{&services, 0};
    // Starts at 1 to leave out "menu", whose hotkey was checked just above; the other actions must
    // come without one.
    for (std::size_t i = 1; i < registry.actions.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(registry.actions[i].default_hotkeys.empty());
    }
    // Without a game: the status answers success whatever it could show, and the tools that need
    // the player say there is none.
    EXPECT_TRUE(registry.actions[4].handler.call(ctx));
    // Positions 14 and 16 are "gather_mandys" and "dump_outfit"; an action inserted before them
    // shifts both numbers, as it does the 4 of "status" above.
    for (const std::size_t i : {14u, 16u}) {
        SCOPED_TRACE(names[i]);
        const quarn::Result<> answer = registry.actions[i].handler.call(ctx);
        // Stops the test on a success, so that error() is not asked of a result that holds none.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, quarn::ErrorKind::NotInGame);
    }
}

// Counts the handles to one state to show who keeps it alive: each action marked holds_state has
// one, and dropping the actions gives all of them back.
TEST(ModInit, TheStateLivesAsLongAsItsHolders) {
    std::size_t holding_actions = 0;
    for (const ActionSpec& spec : k_mod_actions) {
        holding_actions += spec.holds_state ? 1 : 0;
    }
    EXPECT_EQ(holding_actions, 20u) << "all but probe, tp_city, gather_mandys and dump_outfit";
    // This table has no entry for the menu, so its positions are one lower than those in the
    // registry: "swap_jason_mandy" is 8 here and 9 there.
    EXPECT_EQ(k_mod_actions[8].target, k_jason_model);
    EXPECT_EQ(k_mod_actions[8].replacement, k_mandy_model);
    EXPECT_EQ(k_mod_actions[11].target, k_lucia_model);
    EXPECT_EQ(k_mod_actions[11].replacement, k_mandy_model);
    EXPECT_EQ(k_mod_actions[22].variant, 0xA63DB1FAu);

    quarn::Registry registry(mod_keys({}));
    const ModStateHandle state = ModStateHandle::make();
    // Registers the actions alone, without the hooks and the menu that init_mod adds, so the count
    // below is the test's own handle plus one for each holding action: 1 + 20 = 21.
    register_mod_actions(registry, state);
    EXPECT_EQ(state.holders(), 1u + holding_actions);
    // Destroying the entries destroys their handlers and the handles inside them; a copy kept
    // anywhere else would leave the count above 1.
    registry.actions.clear();
    EXPECT_EQ(state.holders(), 1u) << "released with the actions";
}
