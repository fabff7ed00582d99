// The mod's actions over the simulated world: the engine switches, the swap actions' clothing,
// the clothing actions, the status line, the on-the-spot tools and the answers that follow a
// notification shown or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/entity_pool.hpp"
#include "sembla/actions.hpp"
#include "sembla/field_actions.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/rule_ops.hpp"
#include "sim/game/sim_world.hpp"

using namespace sembla;
using quarn::ClothingItems;
using quarn::ClothingModelAsset;
using quarn::ClothingModelDefault;
using quarn::ClothingNone;
using quarn::ClothingOutfitHash;
using quarn::ErrorKind;
using quarn::GameModelReplacement;
using quarn::MeshReplacement;
using quarn::ReplaceRule;
using quarn::TargetModel;
using quarn::TargetPedsExcept;
using quarn::sim::SimItem;

namespace {

// Runs each action through its table row, as the registered handler does, over the simulated world
// that `ModWorldTest` sets up.
class Actions : public sembla::testing::ModWorldTest {
protected:
    // The debug switch outlives the fixture, so it is turned off here even when a test stops at a
    // failed assertion.
    ~Actions() override { quarn::rt::set_debug_enabled(false); }

    // Mirrors registration: a handle is held only if the row asks for one, so the other rows run
    // with a null pointer. An unknown name fails the test but still answers success.
    quarn::Result<> run(std::string_view name) {
        const ActionSpec* spec = find_mod_action(name);
        EXPECT_NE(spec, nullptr) << name;
        // `EXPECT_NE` does not stop the test; without this return the null row would be
        // dereferenced below.
        if (spec == nullptr) {
            return {};
        }
        std::optional<ModStateHandle> held;
        if (spec->holds_state) {
            // A copy, which adds one holder of the state until `run` returns.
            held = state;
        }
        return run_mod_action(*spec, held, ctx());
    }
    // Writes the list directly instead of through `set_rules`: the given rule becomes the only
    // one, `enabled` keeps its value and no redirect is applied.
    void set_first_rule(ReplaceRule rule) { state.borrow_mut()->replace_engine.rules = {rule}; }
    ClothingSpec first_clothing() { return current_rule_clothing(*state.borrow()); }
    void remove_notifications() {
        // With 0 in this slot the simulated game has no notification object, and notifying actions
        // answer `NotInGame`.
        game.write<std::uint64_t>(quarn::sim::k_sim_notification_object, 0);
    }
    // With 0 in this slot there is no player, so actions that look one up stop with `NotInGame`.
    void remove_player() { game.write<std::uint64_t>(quarn::sim::k_sim_player_ped, 0); }
    // Compares whole lines, so one changed digit or space makes the text count as missing.
    bool logged(const std::string& text) const {
        for (const std::string& line : log_texts()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    // Each match overwrites the one before, so the newest line wins; without a match the answer is
    // an empty string.
    std::string last_line(std::string_view prefix) const {
        std::string found;
        for (const std::string& line : log_texts()) {
            if (line.starts_with(prefix)) {
                found = line;
            }
        }
        return found;
    }
    // Answers 0 both for an address with no live ped and for a ped whose model cannot be read.
    std::uint64_t model_of(std::uint64_t ped) {
        const std::optional<quarn::PedRef> ref = quarn::live_ped(ped);
        return ref ? quarn::entity_model(ref->entity).value_or(0) : 0;
    }
};

// The log's length when the last notification was shown.
quarn::sim::SimHost* g_host = nullptr;
std::size_t g_log_at_notify = 0;
// A plain function, because the callback slot takes a bare code address and cannot carry a
// captured fixture; hence the global host. It notes the log's length first, then passes the text
// on so that `world.notifications()` still fills.
QUARN_WINAPI void notify_after_log(std::uint64_t, const char* text) {
    g_log_at_notify = g_host->debug_lines().size();
    quarn::sim::SimWorld::active()->notify(text);
}

// The smallest turn from one heading to the other, in radians.
double turn_between(double a, double b) {
    // `std::remainder` brings the difference into [-pi, pi]: headings 0.1 and 6.2 differ by -6.1,
    // which becomes about 0.18, the short way round.
    return std::abs(std::remainder(a - b, 2 * 3.14159265358979));
}

// Mind the order: `target` and `model` have the same integer type, so exchanging them would
// compile and build the reverse rule.
ReplaceRule model_rule(std::uint64_t target, ClothingSpec clothing, std::uint64_t model) {
    return {TargetModel{target}, GameModelReplacement{std::move(clothing), model}};
}

} // namespace

TEST(SineTaylor, MatchesTheSineWithinTwoMillionths) {
    // 7 and -7 lie outside [-pi, pi] and test the wrapping: they come to about 0.717 and -0.717
    // before the series runs.
    for (const float x : {0.0f, 1.5707964f, 3.1415927f, 1.0471976f, 7.0f, -7.0f, -2.0f}) {
        SCOPED_TRACE(x);
        // The series is weakest at pi, where the first dropped term, x^17/17!, is about 8e-7; the
        // limit of 2e-6 leaves room for 32-bit rounding on top.
        EXPECT_NEAR(sine_taylor(x), std::sin(static_cast<double>(x)), 2e-6);
    }
}

TEST(ModActionTable, EveryRowHasWorkAndTheSwapsTheirModels) {
    for (const ActionSpec& spec : k_mod_actions) {
        SCOPED_TRACE(spec.name);
        EXPECT_NE(spec.body, nullptr);
        // Comparing addresses also proves the names unique: a second row with a used name would be
        // answered with the first one.
        EXPECT_EQ(find_mod_action(spec.name), &spec);
        // Checks both directions: a swap row without a target fails, and so does any other row
        // that has one.
        EXPECT_EQ(spec.target != 0, spec.name.starts_with("swap_"));
    }
    EXPECT_EQ(find_mod_action("menu"), nullptr);
    EXPECT_EQ(find_mod_action("swap_lucia_mandy")->replacement, k_mandy_model);
}

TEST_F(Actions, ToggleTwiceReturnsToTheFirstStateShowingOnThenOff) {
    // The overlay and the install are filled before the first toggle, so the test can tell that
    // switching on leaves both and switching off clears both.
    overlay_shared().scene.valid.store(1);
    state.borrow_mut()->installed_file = "a.glb";
    ASSERT_TRUE(run("toggle").has_value());
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 1);
    EXPECT_EQ(overlay_shared().scene.valid.load(), 1) << "switching on leaves the overlay";
    EXPECT_TRUE(state.borrow()->installed_file);
    ASSERT_TRUE(run("toggle").has_value());
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 0);
    EXPECT_EQ(overlay_shared().scene.valid.load(), 0);
    EXPECT_FALSE(state.borrow()->installed_file) << "the player's mesh install is dropped";
    EXPECT_EQ(world.notifications(), (std::vector<std::string>{"Sembla: ON", "Sembla: OFF"}));
}

TEST_F(Actions, NotifyingActionsAnswerNotInGameWithoutTheNotificationObject) {
    struct Row {
        std::string_view action;
        std::string text;
        bool status = false; // answers success whatever the notification did
    };
    // The rows run in this order on one state. The second `toggle` undoes the first, and
    // `swap_jason_lucia` sets the rule that `status` reports at the end; `clear_clothing` between
    // them changes the clothing but not the models.
    const Row rows[] = {
        {"toggle", "Sembla: ON"},
        {"toggle", "Sembla: OFF"},
        {"restore_all", "Sembla restored"},
        {"everyone_but_jason_mandy", "Sembla: Everyone except Jason -> Mandy"},
        {"swap_jason_lucia", "Swap: Jason -> Lucia"},
        {"clear_clothing", "Forced clothing cleared"},
        {"status", "Sembla: Jason -> In-Game: Lucia", true},
    };
    // First pass, with the notification object present: each row adds exactly one notification
    // with its text.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        const std::size_t before = world.notifications().size();
        EXPECT_TRUE(run(row.action).has_value());
        ASSERT_EQ(world.notifications().size(), before + 1);
        EXPECT_EQ(world.notifications().back(), row.text);
    }
    remove_notifications();
    // Second pass over the same rows, now without the object: only the `status` row may still
    // answer success.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        const quarn::Result<> answer = run(row.action);
        if (row.status) {
            EXPECT_TRUE(answer.has_value());
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().kind, ErrorKind::NotInGame);
        }
    }
    // The count is still the seven of the first pass, so the second one showed nothing.
    EXPECT_EQ(world.notifications().size(), std::size(rows));
}

TEST_F(Actions, SwapKeepsForcedItemsAndOtherwiseDressesTheNewModel) {
    const ClothingSpec items = ClothingItems{{{1, 2}, {3, 4}}};
    const ClothingSpec one_item = ClothingOutfitHash{{5, 6}};
    const ClothingSpec mandy_default = ClothingModelDefault{k_mandy_model};
    struct Row {
        const char* what;
        std::optional<ReplaceRule> first;
        ClothingSpec expected;
    };
    // The game-model rules here turn Lucia into Vickie, while the swap turns Jason into Mandy, so
    // an old target or model that survived would show. Only the clothing may carry over, and only
    // in the first three rows.
    const Row rows[] = {
        {"items", model_rule(k_lucia_model, items, k_vickie_model), items},
        {"outfit hash", model_rule(k_lucia_model, one_item, k_vickie_model), one_item},
        {"none on a game-model rule", model_rule(k_lucia_model, ClothingNone{}, k_vickie_model),
         ClothingNone{}},
        {"another model's default",
         model_rule(k_lucia_model, ClothingModelDefault{k_vickie_model}, k_vickie_model),
         mandy_default},
        {"a model asset",
         model_rule(k_lucia_model, ClothingModelAsset{k_vickie_model, 7}, k_vickie_model),
         mandy_default},
        {"a mesh rule", ReplaceRule{TargetPedsExcept{}, MeshReplacement{}}, mandy_default},
        {"no rule", std::nullopt, mandy_default},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Removes the rule left by the row before; without this the "no rule" row would start from
        // the swap of the mesh row.
        state.borrow_mut()->replace_engine.rules.clear();
        if (row.first) {
            set_first_rule(*row.first);
        }
        ASSERT_TRUE(run("swap_jason_mandy").has_value());
        // Compares the whole list, so an old rule left beside the new one fails too.
        EXPECT_EQ(state.borrow()->replace_engine.rules,
                  std::vector<ReplaceRule>{model_rule(k_jason_model, row.expected, k_mandy_model)});
        EXPECT_EQ(state.borrow()->replace_engine.enabled, 1);
    }
    EXPECT_EQ(world.notifications().back(), "Swap: Jason -> Mandy");

    g_host = &host;
    // From here on the callback notes how long the log was when the notification appeared; the
    // texts still reach the world.
    game.set_callback(quarn::sim::k_sim_fn_notify, reinterpret_cast<void*>(&notify_after_log));
    ASSERT_TRUE(run("swap_lucia_jason").has_value());
    EXPECT_EQ(world.notifications().back(), "Swap: Lucia -> Jason");
    const std::vector<std::string> lines = log_texts();
    // A 0 here would make the index below wrap round to a huge unsigned value, so the test stops
    // first.
    ASSERT_GE(g_log_at_notify, 1u);
    // With n lines logged at that moment, index n - 1 is the last one written before the
    // notification. This relies on `log_texts` giving one entry for each debug line.
    EXPECT_EQ(lines[g_log_at_notify - 1], "sembla: Lucia -> Jason") << "logged, then shown";
}

TEST_F(Actions, EveryoneButJasonKeepsTheModRulesAndTheInstall) {
    const std::vector<ReplacementRule> rules = {
        ModelRule{TargetModel{k_lucia_model}, ClothingNone{}, k_vickie_model}};
    {
        auto held = state.borrow_mut();
        // A rule on Lucia, different from the one the action builds, so that a change to
        // `mod_rules` would be noticed.
        held->mod_rules = rules;
        held->mesh_file_name = "a.glb";
        held->installed_file = "a.glb";
    }
    overlay_shared().scene.valid.store(1);
    ASSERT_TRUE(run("everyone_but_jason_mandy").has_value());
    const auto held = state.borrow();
    EXPECT_EQ(held->mod_rules, rules);
    // The file name goes with the old rule, while `installed_file` and the overlay, checked next,
    // stay for the tick to deal with.
    EXPECT_EQ(held->mesh_file_name, "");
    EXPECT_TRUE(held->installed_file);
    EXPECT_EQ(overlay_shared().scene.valid.load(), 1);
    const ReplaceRule expected{
        TargetPedsExcept{{k_jason_model}},
        GameModelReplacement{ClothingModelDefault{k_mandy_model}, k_mandy_model}};
    EXPECT_EQ(held->replace_engine.rules, std::vector<ReplaceRule>{expected});
    EXPECT_EQ(held->replace_engine.enabled, 1);
    EXPECT_GT(held->replace_engine.redirect_count, 0u);
    // Lucia matches the new rule, as only Jason is excepted, but the action does not change a ped
    // that already stands in the world.
    EXPECT_EQ(model_of(world.peds()[2].address), k_lucia_model) << "peds keep their models";
}

TEST_F(Actions, RestoreAllSwitchesOffAndEmptiesTheOverlay) {
    // Switches the engine on first, so the 0 expected in `enabled` below is a change and not the
    // starting value.
    ASSERT_TRUE(run("swap_jason_mandy").has_value());
    state.borrow_mut()->installed_file = "a.glb";
    overlay_shared().scene.valid.store(1);
    ASSERT_TRUE(run("restore_all").has_value());
    const auto held = state.borrow();
    EXPECT_EQ(held->replace_engine.enabled, 0);
    EXPECT_EQ(held->replace_engine.redirect_count, 0u);
    EXPECT_FALSE(held->installed_file);
    EXPECT_EQ(overlay_shared().scene.valid.load(), 0);
    EXPECT_EQ(world.notifications().back(), "Sembla restored");
}

TEST_F(Actions, ClothingActionsChangeTheFirstRule) {
    struct Row {
        std::string_view action;
        ClothingSpec expected;
    };
    const Row rows[] = {
        {"force_outfit_hash", ClothingItems{preset_jason_items()}},
        {"force_female_outfit", ClothingItems{preset_female_items()}},
        {"force_mandy_default", ClothingModelDefault{k_mandy_model}},
        {"force_mandy_efe7", ClothingModelAsset{k_mandy_model, 0xEFE7506B}},
        {"force_mandy_ed9e", ClothingModelAsset{k_mandy_model, 0xED9ECA8E}},
        {"force_mandy_a63d", ClothingModelAsset{k_mandy_model, 0xA63DB1FA}},
        {"clear_clothing", ClothingNone{}},
    };
    // The clothing actions need a first rule to change. Vickie's default outfit is in none of the
    // rows, so even the first row has to change something.
    set_first_rule(model_rule(k_jason_model, ClothingModelDefault{k_vickie_model}, k_vickie_model));
    // The rule is not reset between rows: each action has to replace what the one before it
    // forced.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        ASSERT_TRUE(run(row.action).has_value());
        EXPECT_EQ(first_clothing(), row.expected);
    }
    // Seven actions and one text: the six forcing ones show nothing.
    EXPECT_EQ(world.notifications(), std::vector<std::string>{"Forced clothing cleared"});
}

TEST_F(Actions, StatusWritesItsLineOnlyWithDebug) {
    // Written straight into the list, which is why the line below reads `rules=1` but
    // `enabled=false` and `redirected=0`.
    set_first_rule(model_rule(k_jason_model, ClothingNone{}, k_mandy_model));
    ASSERT_TRUE(run("status").has_value());
    // Without debug the player is still told, but no line is written.
    EXPECT_EQ(count_log("sembla: v="), 0u);
    EXPECT_EQ(world.notifications().back(), "Sembla: Jason -> In-Game: Mandy");
    quarn::rt::set_debug_enabled(true);
    ASSERT_TRUE(run("status").has_value());
    EXPECT_TRUE(logged("sembla: v=0.3.22 enabled=false rules=1 redirected=0 dressed=0 "
                       "glb_instances=0 scene3d=false fallback_d3d12=false primary=(Jason -> "
                       "In-Game: Mandy [Default])"));

    // This time the rule goes through the action, so the engine is on and one redirect is counted.
    ASSERT_TRUE(run("swap_jason_lucia").has_value());
    // Read from the same cache that the action counts, so the test does not depend on how many
    // peds the swap dressed.
    const std::size_t dressed = state.borrow()->replace_engine.caches.borrow()->done.size();
    ASSERT_TRUE(run("status").has_value());
    EXPECT_EQ(
        last_line("sembla: v="),
        "sembla: v=0.3.22 enabled=true rules=1 redirected=1 dressed=" + std::to_string(dressed) +
            " glb_instances=0 scene3d=false fallback_d3d12=false primary=(Jason -> "
            "In-Game: Lucia [Default])");
}

TEST_F(Actions, GatherPlacesTheSixNearestMandysOnARingFacingThePlayer) {
    // The world's two Mandys stand 5 m and 20 m away; five more farther out, one of them past
    // the sixth, and a Mandy beyond the radius.
    std::vector<std::uint64_t> mandys = {world.peds()[0].address, world.peds()[1].address};
    // The player stands at (100, 200, 30), so these are 30, 45, 60, 75 and 110 m away. Together
    // with 5 and 20 m, the sixth nearest is the one at 75 m, and the one at 110 m is left out. The
    // Mandy placed after the loop is 130 m away.
    for (const float dx : {30.0f, 45.0f, 60.0f, 75.0f, 110.0f}) {
        mandys.push_back(place_ped(k_mandy_model, {100 + dx, 200, 30}).address);
    }
    const std::uint64_t far = place_ped(k_mandy_model, {100, 330, 30}).address;
    ASSERT_TRUE(run("gather_mandys").has_value());
    EXPECT_TRUE(logged("gather_mandys: placed 6 Mandy ped(s) in a ring around the player"));
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Six places a sixth of a turn (pi/3) apart. `mandys` is filled by growing distance, so
        // index i is also the place on the ring.
        const float angle = static_cast<float>(i) * 1.0471976f;
        const quarn::sim::SimPosition at = world.entities().position(mandys[i]);
        // The radius is 3.2 m: place 0 is at (100, 203.2), straight along y, and the places go
        // round from there.
        EXPECT_NEAR(at.x, 100 - 3.2 * std::sin(angle), 1e-3);
        EXPECT_NEAR(at.y, 200 + 3.2 * std::cos(angle), 1e-3);
        EXPECT_NEAR(at.z, 30, 1e-3);
        // Half a turn more than the place's own angle looks back at the centre. `turn_between` is
        // used because the same direction may be stored with a full turn more or less.
        EXPECT_NEAR(turn_between(world.entities().heading(mandys[i]), angle + 3.1415927f), 0, 1e-4);
    }
    // Place 1 again in finished numbers, apart from the loop's formula: 3.2 * sin(pi/3) = 2.7713
    // and 3.2 * cos(pi/3) = 1.6.
    const quarn::sim::SimPosition second = world.entities().position(mandys[1]);
    EXPECT_NEAR(second.x, 100 - 2.7713, 1e-3);
    EXPECT_NEAR(second.y, 201.6, 1e-3);
    EXPECT_NEAR(turn_between(world.entities().heading(mandys[0]), 3.1415927f), 0, 1e-4);
    EXPECT_NEAR(world.entities().position(mandys[6]).x, 210, 1e-3) << "the seventh stays";
    EXPECT_NEAR(world.entities().position(far).y, 330, 1e-3);
    // One hold call for each Mandy placed, and none for those left where they were.
    EXPECT_EQ(game.calls_to(quarn::sim::k_sim_cmd_hold).size(), 6u);
    // Her unchanged place shows that the model, not nearness alone, decides who is gathered.
    EXPECT_NEAR(world.entities().position(world.peds()[2].address).x, 85, 1e-3) << "Lucia";
}

TEST_F(Actions, GatherWithoutMandysSaysSoAndSucceeds) {
    // Moves the world's two Mandys 500 m from the player (400 along x, 300 along y), beyond the
    // gathering radius.
    for (const std::size_t i : {0u, 1u}) {
        world.entities().place(world.peds()[i].address, {500, 500, 30}, 0);
    }
    ASSERT_TRUE(run("gather_mandys").has_value());
    // Finding nobody is not an error: the line reports 0 and the action succeeds.
    EXPECT_TRUE(logged("gather_mandys: placed 0 Mandy ped(s) in a ring around the player"));
}

TEST_F(Actions, SpawnFromSpawnsTheTargetOrElseLuciaAheadOfThePlayer) {
    struct Row {
        const char* what;
        std::optional<ReplaceRule> first;
        std::uint64_t spawned;
        const char* line;
    };
    // Without a rule the target is everyone but Jason, which names no single model, so Lucia is
    // spawned. In the second row the rule's target, Mandy, is spawned, not Vickie, the model she
    // would become.
    const Row rows[] = {
        {"no rule: everyone but Jason", std::nullopt, k_lucia_model,
         "spawn_from: requested model 0x6b13b6b43f959856 (Lucia) -> spawned model "
         "0x6b13b6b43f959856 (Lucia)"},
        {"one model", model_rule(k_mandy_model, ClothingNone{}, k_vickie_model), k_mandy_model,
         "spawn_from: requested model 0x95460bfdb3907738 (Mandy) -> spawned model "
         "0x95460bfdb3907738 (Mandy)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Empties the list so that a row without a rule really has none.
        state.borrow_mut()->replace_engine.rules.clear();
        if (row.first) {
            set_first_rule(*row.first);
        }
        ASSERT_TRUE(run("spawn_from").has_value());
        EXPECT_TRUE(logged(row.line));
        const quarn::sim::SimPosition at = world.entities().last_record_position;
        EXPECT_NEAR(at.x, 100, 1e-3);
        // The player at y = 200 looks along y, so 2.5 m ahead is 202.5, and a heading of pi looks
        // back.
        EXPECT_NEAR(at.y, 202.5, 1e-3);
        EXPECT_NEAR(turn_between(world.entities().last_record_heading, 3.1415927), 0, 1e-4)
            << "facing the player";
    }
}

TEST_F(Actions, DumpOutfitListsThePlayersItems) {
    ASSERT_TRUE(run("dump_outfit").has_value());
    const std::string model = std::to_string(k_jason_model);
    EXPECT_TRUE(logged("dump_outfit: player Ok(" + model + ") has 3 item(s)"));
    // Both halves are written as eight hex digits, so 00c0ffee in the last item keeps its leading
    // zeros.
    EXPECT_TRUE(logged("  item[0]: 1a2b3c4d:44e21c90"));
    EXPECT_TRUE(logged("  item[2]: 00c0ffee:12345678"));
    EXPECT_EQ(world.outfits().used_slots(), 0u) << "the captured outfit goes back";
}

TEST_F(Actions, ForceOutfitTestDropsTheFirstItemOrForcesTheFixedOne) {
    // Gives the forced clothing a rule to go into.
    set_first_rule(model_rule(k_jason_model, ClothingNone{}, k_mandy_model));
    // Only one item worn: dropping it would leave nothing to force, so the action turns to its
    // fixed item.
    world.outfits().set_worn(world.player().address, {{0x11, 0x22}});
    ASSERT_TRUE(run("force_outfit_test").has_value());
    EXPECT_TRUE(logged("force_outfit_test: forcing outfit hash 0xd83caffb"));
    const ClothingSpec fixed = ClothingOutfitHash{{0xD83CAFFB, 0x44E21C90}};
    EXPECT_EQ(first_clothing(), fixed);

    // With three items the first, 11:22, is dropped and the other two are forced in their old
    // order.
    world.outfits().set_worn(world.player().address, {{0x11, 0x22}, {0x33, 0x44}, {0x55, 0x66}});
    ASSERT_TRUE(run("force_outfit_test").has_value());
    EXPECT_TRUE(logged("force_outfit_test: forcing 2 items (removed 00000011:00000022)"));
    const ClothingSpec rest = ClothingItems{{{0x33, 0x44}, {0x55, 0x66}}};
    EXPECT_EQ(first_clothing(), rest);
}

TEST_F(Actions, TpCityTeleportsToTheCityAndCallsTheGameAfterwards) {
    ASSERT_TRUE(run("tp_city").has_value());
    const quarn::sim::SimPosition at = world.entities().position(world.player().address);
    // Compared exactly, because a 32-bit float holds 1600 and -300 without rounding.
    EXPECT_EQ(at.x, 1600.0f);
    EXPECT_EQ(at.y, -300.0f);
    const std::vector<quarn::sim::GameCall> calls =
        game.calls_to(quarn::sim::k_sim_fn_after_city_teleport);
    // Stops the test when there was no call, before `calls[0]` is read.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 14u);
    EXPECT_EQ(calls[0].args[1], 0u);
    EXPECT_EQ(calls[0].args[2], 0u);
}

TEST_F(Actions, WithoutAPlayerThePlayersActionsAnswerTheError) {
    remove_player();
    // None of these is given a rule or other preparation, so the missing player is what they stop
    // at.
    for (const std::string_view action : {"gather_mandys", "spawn_from", "dump_outfit",
                                          "force_outfit_test", "probe_native_mesh", "tp_city"}) {
        SCOPED_TRACE(action);
        const quarn::Result<> answer = run(action);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().kind, ErrorKind::NotInGame);
    }
    // Matters above all for `probe_native_mesh`, which would otherwise tell the player that a dump
    // was written.
    EXPECT_TRUE(world.notifications().empty());
}

TEST_F(Actions, TheProbeDumpsThePlayersDrawablesAndSaysSo) {
    // The dump consists of debug lines, so without the switch the action would succeed and leave
    // nothing to find.
    quarn::rt::set_debug_enabled(true);
    const quarn::Result<> answer = run("probe_native_mesh");
    quarn::rt::set_debug_enabled(false);
    ASSERT_TRUE(answer.has_value()) << quarn::error_debug(answer.error());
    ASSERT_EQ(world.notifications().size(), 1u);
    const std::vector<std::string> lines = host.debug_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        // Looks for the prefix only, since the ped's address follows it.
        return l.find("native_mesh: ped=0x") != std::string::npos;
    })) << "the player's dump is in the log";
}

TEST_F(Actions, ClearSavedForgetsTheSwapAndNeedsTheStore) {
    // An empty `SavedSwap` is enough, as only its presence is checked.
    state.borrow_mut()->saved_swap = SavedSwap{};
    const quarn::Result<> without = run("clear_saved");
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error().kind, ErrorKind::NotReady);
    // The failed call must not forget the swap: the action resets it after the store has been
    // cleared, not before.
    EXPECT_TRUE(state.borrow()->saved_swap);
    host.folder().make_dir("mods");
    // Each `borrow_mut` in these lines ends with its statement, so the action can borrow the
    // services itself.
    services.borrow_mut()->store.emplace("quarn-sembla");
    // `value()` throws if the write failed, so the later check cannot pass just because the key
    // was never stored.
    services.borrow_mut()->store->set("swap.from", "jason", now_ms).value();
    const quarn::Result<> cleared = run("clear_saved");
    ASSERT_TRUE(cleared.has_value()) << quarn::error_debug(cleared.error());
    EXPECT_FALSE(state.borrow()->saved_swap);
    EXPECT_FALSE(services.borrow_mut()->store->get("swap.from"));
    EXPECT_EQ(world.notifications().back(), "Saved Sembla rules cleared");
}

TEST_F(Actions, TheCallOnceFormReleasesItsHandle) {
    // A copy of the fixture's handle, which makes two holders.
    std::optional<ModStateHandle> held = state;
    EXPECT_EQ(state.holders(), 2u);
    ASSERT_TRUE(run_mod_action_once(*find_mod_action("toggle"), std::move(held), ctx()));
    // `held` is still in scope, so the drop to one holder comes from the reset inside the call and
    // not from a destructor.
    EXPECT_EQ(state.holders(), 1u);
    EXPECT_EQ(state.borrow()->replace_engine.enabled, 1);
    // No borrow was left open by the call; the reading borrow of the line before has ended with
    // its statement.
    EXPECT_EQ(state.borrow_count(), 0);
}
