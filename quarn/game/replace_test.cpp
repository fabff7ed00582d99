// The replace engine against the simulated game: target matching, the shared caches and their
// generations, redirects and their undo, the live player swap, dressing with its outfit jobs,
// restore, and what a tick hands the renderer.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn/game/outfits.hpp"
#include "quarn/game/player_ped.hpp"
#include "quarn/game/replace.hpp"
#include "quarn/game/replace_test_support.hpp"
#include "quarn/game/streaming.hpp"
#include "sim/host/fatal_probe.hpp"

using namespace quarn;
using namespace quarn::testing;
using quarn::sim::SimEntity;

namespace {

// The tests pass these to `game.calls_to` to count how often the engine made a game call, which
// shows retries and repeats that leave no other trace.
constexpr std::uint64_t k_cmd_add_item = 0x3E82810;
constexpr std::uint64_t k_cmd_dress = 0x3E82A30;
constexpr std::uint64_t k_fn_create_ped = 0x3B6A750;
constexpr std::uint64_t k_fn_model_lookup = 0xBF810;

// Gives each test a new engine whose outlets write what they are handed into `seen`, on top of the
// simulated game of `ReplaceTest`.
class Engine : public ReplaceTest {
protected:
    Engine() { engine = std::make_unique<ReplaceEngine>(std::make_unique<RecordingOutlets>(seen)); }
    void start(std::vector<ReplaceRule> rules) {
        // The new engine is still disabled, so this only stores the rules; enabling it then
        // applies the redirects and runs the first swap pass. Tests can therefore check a swap
        // right after `start`, before any tick.
        engine->set_rules(state, now, std::move(rules));
        engine->set_enabled(state, now, true);
    }
    // Returns a copy, so no borrow of the game state is left open when the test calls the engine
    // again.
    std::vector<RedirectUndo> undo() { return state.borrow()->redirect_undo; }
    std::size_t jobs() { return state.borrow()->outfit_jobs.jobs.size(); }

    // Declared before `engine` and so destroyed after it, which keeps the record alive as long as
    // the outlets that write to it.
    OutletRecord seen;
    std::unique_ptr<ReplaceEngine> engine;
};

} // namespace

TEST(TargetMatches, ByFilterAndKind) {
    struct Row {
        const char* name;
        TargetFilter filter;
        std::uint64_t model;
        EntityKind kind;
        bool skip;
        bool expected;
    };
    const std::uint64_t a = k_model_a, b = k_model_b, c = k_model_c;
    // Every row is asked with `b` as the replacement, so `skip` can make a difference only in the
    // two rows whose model is `b`.
    const Row rows[] = {
        {"model, equal", TargetModel{a}, a, EntityKind::Ped, true, true},
        {"model, a vehicle of it", TargetModel{a}, a, EntityKind::Vehicle, true, true},
        {"model, another", TargetModel{a}, c, EntityKind::Ped, true, false},
        {"model, already the replacement", TargetModel{b}, b, EntityKind::Ped, true, false},
        {"model, the replacement without skip", TargetModel{b}, b, EntityKind::Ped, false, true},
        {"models, listed", TargetModels{{c, a}}, a, EntityKind::Object, true, true},
        {"models, not listed", TargetModels{{c}}, a, EntityKind::Ped, true, false},
        {"peds except, a ped", TargetPedsExcept{{c}}, a, EntityKind::Ped, true, true},
        {"peds except, excluded", TargetPedsExcept{{c}}, c, EntityKind::Ped, true, false},
        {"peds except, a vehicle", TargetPedsExcept{}, a, EntityKind::Vehicle, true, false},
        {"vehicles except, a vehicle", TargetVehiclesExcept{}, a, EntityKind::Vehicle, true, true},
        {"vehicles except, excluded", TargetVehiclesExcept{{a}}, a, EntityKind::Vehicle, true,
         false},
        {"vehicles except, a ped", TargetVehiclesExcept{}, a, EntityKind::Ped, true, false},
        {"vehicles except, an object", TargetVehiclesExcept{}, a, EntityKind::Object, true, false},
        {"entity", TargetEntity{{{0x77, 0x1000}}}, a, EntityKind::Ped, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(target_matches(row.filter, row.model, row.kind, row.skip, b), row.expected);
    }
}

TEST_F(Engine, CachesAreSharedAndTheirGenerationSkipsZero) {
    ReplaceCaches caches;
    EXPECT_EQ(caches.generation(), 1u);
    const ScriptHandle h{{0x77, 0x10}};
    {
        // The block ends the exclusive borrow; were it still open, `bump_generation` below would
        // be fatal.
        auto held = caches.borrow_mut();
        // The highest generation: adding 1 wraps to 0, which is skipped, so the next one is 1.
        held->generation = 0xFFFFFFFF;
        held->pending.push_back(h);
        // The marks carry generation 7, not the current one, to show that a bump empties the lists
        // without looking at the generation.
        held->done.push_back({h, 7});
        held->failed.push_back({h, 7});
        held->streaming.push_back({h, 7, 1});
        held->outfit_keys.push_back({0, 0, k_model_a, {1, 2}});
        held->logged.push_back("x");
    }
    const ReplaceCaches copy = caches;
    EXPECT_EQ(caches.holders(), 2u);
    // The bump goes through the copy and is read back through the original, which proves that both
    // share one record.
    copy.bump_generation();
    auto held = caches.borrow();
    EXPECT_EQ(held->generation, 1u) << "0 is never a generation";
    EXPECT_TRUE(held->done.empty());
    EXPECT_TRUE(held->failed.empty());
    EXPECT_TRUE(held->streaming.empty());
    EXPECT_TRUE(held->logged.empty());
    EXPECT_EQ(held->pending.size(), 1u) << "running jobs stay pending";
    EXPECT_EQ(held->outfit_keys.size(), 1u) << "keys stay valid";
}

TEST_F(Engine, BumpingBorrowedCachesIsFatal) {
    quarn::sim::probe_fatal_output(host);
    const ReplaceCaches caches;
    // Stays alive to the end of the test, so the exclusive borrow inside the bump meets an open
    // shared one.
    const auto reader = caches.borrow();
    // The doubled backslashes match escape sequences printed as text; only the last \n is a real
    // line break.
    EXPECT_DEATH(caches.bump_generation(), ::testing::HasSubstr(":\\nalready borrowed\\r\\n\n"));
}

TEST_F(Engine, RulesTurnSpawnDressingOn) {
    EXPECT_EQ(state.borrow()->model_outfit_key, nullptr);
    // Even an empty rule list on a disabled engine sets the function, so spawn dressing does not
    // wait for `set_enabled`.
    engine->set_rules(state, now, {});
    EXPECT_EQ(state.borrow()->model_outfit_key, &model_outfit_key);
}

TEST_F(Engine, DoubleRedirectKeepsItsFirstIndex) {
    // Both rules target A. The first moves it to B's index and the second to C's, so two redirects
    // are counted for one model.
    start({model_rule(TargetModel{k_model_a}, k_model_b),
           model_rule(TargetModel{k_model_a}, k_model_c)});
    EXPECT_EQ(engine->redirect_count, 2u);
    EXPECT_EQ(models.table_index(k_model_a), index_c);
    const std::vector<RedirectUndo> entries = undo();
    ASSERT_EQ(entries.size(), 1u);
    // The undo entry keeps the index from before the first redirect. Had the second rule
    // overwritten it, restore would leave A at B's index.
    EXPECT_EQ(entries[0].previous_index, index_a);
    engine->restore(state, now);
    EXPECT_EQ(models.table_index(k_model_a), index_a);
    EXPECT_EQ(engine->redirect_count, 0u);
    // The restore line counts models put back, here 1, not the redirects made, which were 2.
    EXPECT_EQ(log_texts().back(), "model redirects restored: 1 model(s)");
}

TEST_F(Engine, SetRulesWhileEnabledRestoresFirst) {
    start({model_rule(TargetModel{k_model_a}, k_model_b)});
    ASSERT_EQ(models.table_index(k_model_a), index_b);
    const std::uint32_t generation = engine->caches.generation();
    engine->set_rules(state, now, {model_rule(TargetModel{k_model_c}, k_model_b)});
    EXPECT_EQ(models.table_index(k_model_a), index_a) << "the old rule's redirect was undone";
    EXPECT_EQ(models.table_index(k_model_c), index_b);
    // The restore inside `set_rules` adds no generation of its own; the whole call moves it by
    // one.
    EXPECT_EQ(engine->caches.generation(), generation + 1);
    const std::vector<std::string> lines = log_texts();
    const auto restored =
        std::find(lines.begin(), lines.end(), "model redirects restored: 1 model(s)");
    const auto applied = std::find(lines.begin(), lines.end(),
                                   "model redirect: model 0xc0c0c0c0c0c0c0c3 -> model "
                                   "0xb0b0b0b0b0b0b0b2 (id 0x3 -> 0x2)");
    // The table alone would look the same in either order, so the log positions show that the old
    // redirect was undone before the new one was made.
    EXPECT_LT(restored, applied);
    ASSERT_EQ(undo().size(), 1u);
    EXPECT_EQ(undo()[0].model, k_model_c);

    // Disabled, new rules only wait.
    engine->set_enabled(state, now, false);
    // Disabling has already restored the table; the new rule must leave it untouched until the
    // engine is enabled again.
    engine->set_rules(state, now, {model_rule(TargetModel{k_model_a}, k_model_c)});
    EXPECT_EQ(models.table_index(k_model_a), index_a);
    EXPECT_EQ(models.table_index(k_model_c), index_c);
}

TEST_F(Engine, RedirectsOfEveryTargetForm) {
    // A second vehicle model, so that a vehicle rule with `k_car_model` as its replacement has
    // something to redirect.
    const std::uint64_t other_car = 0xCA4CA4CA4CA4CA46;
    const std::uint32_t other_car_index = models.add(other_car, 5, true);
    struct Row {
        const char* name;
        ReplaceRule rule;
        std::uint64_t redirected;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> table; // model, index afterwards
    };
    // In the list row A counts, B is skipped as the replacement itself and the unknown model is
    // passed over, which gives 1. The ped row counts 2 because there the replacement B is counted
    // too, although its index stays the same. In the vehicle rows the replacement is not counted,
    // so excluding the other car leaves 0.
    const Row rows[] = {
        {"a model that is its own replacement",
         model_rule(TargetModel{k_model_a}, k_model_a),
         0,
         {{k_model_a, index_a}}},
        {"a list",
         model_rule(TargetModels{{k_model_a, k_model_b, k_unknown_model}}, k_model_b),
         1,
         {{k_model_a, index_b}, {k_model_b, index_b}}},
        {"every ped but one",
         model_rule(TargetPedsExcept{{k_model_c}}, k_model_b),
         2,
         {{k_model_a, index_b}, {k_model_c, index_c}, {k_car_model, car_index}}},
        {"every vehicle",
         model_rule(TargetVehiclesExcept{}, k_car_model),
         1,
         {{other_car, car_index}, {k_model_a, index_a}}},
        {"every vehicle but one",
         model_rule(TargetVehiclesExcept{{other_car}}, k_car_model),
         0,
         {{other_car, other_car_index}}},
        {"an entity", model_rule(TargetEntity{{{0x77, 1}}}, k_model_b), 0, {{k_model_a, index_a}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Remembers where this row's log lines begin, so that the check for "failed" does not read
        // lines of earlier rows.
        const std::size_t logged = log_texts().size();
        // This engine has no outlets and is never enabled: `set_rules` only stores the rule, and
        // the redirects come from the direct call alone.
        ReplaceEngine e;
        e.set_rules(state, now, {row.rule});
        EXPECT_EQ(e.apply_redirects(state, now), row.redirected);
        EXPECT_EQ(e.redirect_count, row.redirected);
        for (const auto& [model, index] : row.table) {
            EXPECT_EQ(models.table_index(model), index) << std::hex << model;
        }
        const std::vector<std::string> lines = log_texts();
        for (std::size_t i = logged; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].find("failed"), std::string::npos) << lines[i];
        }
        // Each row must start from the untouched table, so its redirects are undone before the
        // next one.
        e.restore(state, now);
        EXPECT_EQ(models.table_index(k_model_a), index_a);
        EXPECT_EQ(models.table_index(other_car), other_car_index);
    }
}

TEST_F(Engine, EveryPedModelRedirectIsLoggedWithItsCount) {
    start({model_rule(TargetPedsExcept{{k_model_c}}, k_model_b)});
    // The 2 are A and B; C is the one excluded.
    EXPECT_EQ(count_lines("model redirect: 2 ped models -> model 0xb0b0b0b0b0b0b0b2 (id 0x2, "
                          "excluded 1)"),
              1);
    // The replacement itself is one of them: its own index is recorded for the undo.
    std::vector<RedirectUndo> entries = undo();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].model, k_model_a);
    EXPECT_EQ(entries[1].model, k_model_b);
    EXPECT_EQ(entries[1].previous_index, index_b);
}

TEST_F(Engine, FailingRulesLogOncePerGenerationAndText) {
    player(k_model_a);
    // The three rules fail in different ways: an unknown target, a car as the replacement for
    // peds, and an unknown replacement. Each gives a text of its own and so a log line of its own.
    start({model_rule(TargetModel{k_unknown_model}, k_model_b),
           model_rule(TargetPedsExcept{}, k_car_model),
           model_rule(TargetPedsExcept{}, k_unknown_model)});
    // Taken after `start`, so the lookups of the first pass are not counted below.
    const std::size_t lookups = game.calls_to(k_fn_model_lookup).size();
    run(*engine, 120); // two seconds: twenty passes, each trying every rule again
    // More than 40 new lookups in about twenty passes is over two a pass, so the single log lines
    // do not come from the engine giving up.
    EXPECT_GT(game.calls_to(k_fn_model_lookup).size(), lookups + 40)
        << "nothing was redirected, so every pass tried again";
    EXPECT_EQ(engine->redirect_count, 0u);
    const std::string lines[] = {
        "replace: redirect model 0xdeaddeaddeaddead -> model 0xb0b0b0b0b0b0b0b2 failed: the game "
        "has no such model",
        "replace: redirect_all_peds -> model 0xca4ca4ca4ca4ca45 failed: wrong kind of model",
        "replace: redirect_all_peds -> model 0xdeaddeaddeaddead failed: the game has no such "
        "model",
        "replace: live player swap failed: wrong kind of model",
    };
    for (const std::string& line : lines) {
        EXPECT_EQ(count_lines(line), 1) << line;
    }
    // Emptying the once-only lines is what lets each text appear again; the 12 ticks after it are
    // 0.2 seconds, time for a pass.
    engine->caches.bump_generation();
    run(*engine, 12);
    for (const std::string& line : lines) {
        EXPECT_EQ(count_lines(line), 2) << "a new generation logs again: " << line;
    }
}

TEST_F(Engine, ARefusedSwapIsLoggedOncePerGeneration) {
    player(k_model_a);
    // The ped is created but the player cannot be switched onto it, so each pass has a ped to
    // clean up.
    world.refuse_switch = true;
    start({model_rule(TargetModel{k_model_a}, k_model_c)});
    run(*engine, 120);
    // About twenty passes run; the lower bound of 15 leaves room for timing while ruling out that
    // the engine stopped trying.
    EXPECT_GE(game.calls_to(k_fn_create_ped).size(), 15u) << "the swap was tried every pass";
    EXPECT_EQ(count_lines("replace: live player swap failed: the game refused: the player switch"),
              1);
    // The one left is the player's own ped.
    EXPECT_EQ(all_peds().size(), 1u) << "each refused swap ped went again";
}

TEST_F(Engine, SwapsTheLivePlayerAndGoesBackOnRestore) {
    const SimEntity own = player(k_model_a, {10, 20, 0});
    start({model_rule(TargetModel{k_model_a}, k_model_b)});
    EXPECT_EQ(count_lines("replace: swapped live player model 0xa0a0a0a0a0a0a0a1 -> model "
                          "0xb0b0b0b0b0b0b0b2"),
              1);
    const std::uint64_t swap_ped = player_ped_address();
    // The swap makes a new ped and moves the player onto it; the own ped is not changed in place.
    EXPECT_NE(swap_ped, own.address);
    EXPECT_EQ(player_model(), k_model_b);
    EXPECT_EQ(engine->swapped, 1);
    run(*engine, 30);
    // In these 30 ticks, about five passes, the player is of model B, which the rule does not
    // target, so no second ped is made.
    EXPECT_EQ(game.calls_to(k_fn_create_ped).size(), 1u) << "the swap ped is kept";

    engine->restore(state, now);
    EXPECT_EQ(player_ped_address(), own.address);
    EXPECT_EQ(player_model(), k_model_a);
    // Restore removes the swap ped as well as switching back, and the game state forgets both
    // peds.
    EXPECT_FALSE(world.alive(swap_ped));
    EXPECT_EQ(engine->swapped, 0);
    EXPECT_FALSE(state.borrow()->own_ped.present);
    EXPECT_FALSE(state.borrow()->swap_ped.present);
    EXPECT_EQ(count_lines("player model: back to the player's own ped"), 1);
}

TEST_F(Engine, AStreamingReplacementIsSwappedOnceLoadedAndSilently) {
    player(k_model_a);
    models.set_loaded(index_b, false);
    // The first pass finds the model not loaded. The 40 ticks below outlast the 20 load frames, so
    // a later pass can finish the swap.
    models.set_load_frames(20);
    start({model_rule(TargetModel{k_model_a}, k_model_b)});
    EXPECT_EQ(player_model(), k_model_a);
    run(*engine, 40);
    EXPECT_EQ(player_model(), k_model_b);
    for (const std::string& line : log_texts()) {
        EXPECT_EQ(line.find("swap failed"), std::string::npos) << line;
    }
}

TEST_F(Engine, NoSwapInAVehicle) {
    const SimEntity own = player(k_model_a);
    // The player sits in the vehicle before the rules start, so even the first pass must leave it
    // alone.
    world.put_in_vehicle(own, world.spawn_vehicle({0, 0, 0}));
    start({model_rule(TargetModel{k_model_a}, k_model_b)});
    run(*engine, 30);
    EXPECT_EQ(player_ped_address(), own.address);
    // No ped was even created: the vehicle is noticed before the swap begins, not when the switch
    // is made.
    EXPECT_TRUE(game.calls_to(k_fn_create_ped).empty());
}

TEST_F(Engine, RulesLeadingBackToEachOtherSettle) {
    player(k_model_a);
    // Each replacement is the target of the other rule. Followed blindly, every pass would swap
    // again, making about thirty peds in this run.
    start({model_rule(TargetModel{k_model_a}, k_model_b),
           model_rule(TargetModel{k_model_b}, k_model_a)});
    run(*engine, 180); // three seconds: thirty passes
    EXPECT_LE(game.calls_to(k_fn_create_ped).size(), 2u)
        << "a ped made from a model is not swapped for another one made from it";
    const std::uint64_t settled = player_ped_address();
    run(*engine, 60);
    EXPECT_EQ(player_ped_address(), settled);
    EXPECT_EQ(all_peds().size(), 2u) << "the own ped and one swap ped";
}

TEST_F(Engine, RestoreWithThePlayerInAVehicleKeepsTheSwapPed) {
    const SimEntity own = player(k_model_a);
    const SimEntity bystander = ped(k_model_c, {3, 0, 0});
    start({model_rule(TargetModel{k_model_a}, k_model_b)});
    const std::uint64_t swap_ped = player_ped_address();
    ASSERT_NE(swap_ped, own.address);
    // The vehicle comes only after the swap, so restore finds a live own ped but a player who is
    // not on foot.
    world.put_in_vehicle(sim_ped(swap_ped), world.spawn_vehicle({0, 0, 0}));
    // The overlay pass does not run here; the test sets the opacity and the hidden list by hand,
    // as if a mesh rule had hidden the bystander.
    world.set_opacity(bystander.address, 0);
    engine->hidden = {handle_of(bystander)};

    engine->restore(state, now);
    EXPECT_EQ(player_ped_address(), swap_ped);
    // The flag is cleared although the player keeps the swap ped, so later restores have no swap
    // to undo.
    EXPECT_EQ(engine->swapped, 0);
    EXPECT_EQ(models.table_index(k_model_a), index_a) << "the redirect is undone all the same";
    EXPECT_EQ(world.opacity(bystander.address), 255) << "hidden entities are shown again";
    EXPECT_TRUE(engine->hidden.empty());
    EXPECT_EQ(count_lines("player model: back to the player's own ped"), 0);
    // Nothing more is tried on a second restore.
    engine->restore(state, now);
    EXPECT_EQ(player_ped_address(), swap_ped);
}

TEST_F(Engine, ThePlayerIsDressedInTheRuleItemsThroughAnOutfitJob) {
    player(k_model_a);
    const std::vector<quarn::sim::SimItem> items = {{11, 1}, {12, 1}};
    // The default outfit has an item outside the rule. The exact comparison below also proves that
    // it is gone at the end, not merely added to.
    outfits.add_asset(k_model_b, std::nullopt, {{5, 5}});
    start({model_rule(TargetModel{k_model_a}, k_model_b,
                      ClothingItems{{OutfitItem{11, 1}, OutfitItem{12, 1}}})});
    // Two seconds, which leaves room for the 400 ms settle time of the default outfit and for the
    // job after it.
    run(*engine, 120);
    const std::uint64_t me = player_ped_address();
    std::vector<quarn::sim::SimItem> worn = outfits.worn(me);
    // The order of the worn items carries no meaning, so they are sorted before the comparison.
    std::sort(worn.begin(), worn.end(), [](auto a, auto b) { return a.hash < b.hash; });
    EXPECT_EQ(worn, items);
    EXPECT_GE(outfits.keys_made(), 1) << "the model's own default outfit came first";
    auto held = engine->caches.borrow();
    EXPECT_TRUE(held->pending.empty());
    // One mark and no more: the ped's mark is replaced, not added again, when it is dressed more
    // than once.
    ASSERT_EQ(held->done.size(), 1u);
    EXPECT_EQ(held->done[0].ped, handle_of(sim_ped(me)));
    EXPECT_EQ(outfits.used_slots(), 0u) << "every outfit slot went back";
}

TEST_F(Engine, AFailedPedIsNotRetriedWithinItsGeneration) {
    player(k_model_a, {0, 0, 0});
    ped(k_model_b, {5, 0, 0});
    // Item hash 0 is one the game refuses.
    start({model_rule(TargetModel{k_model_c}, k_model_b, ClothingOutfitHash{{0, 1}})});
    run(*engine, 60);
    // One attempt in about ten passes: no item went on, so the ped was marked failed and later
    // passes turn it away.
    EXPECT_EQ(game.calls_to(k_cmd_add_item).size(), 1u);
    EXPECT_EQ(engine->caches.borrow()->failed.size(), 1u);
    // No job took over the empty outfit, so its slot had to be released by the dressing code
    // itself.
    EXPECT_EQ(outfits.used_slots(), 0u);
    engine->caches.bump_generation();
    run(*engine, 60);
    EXPECT_EQ(game.calls_to(k_cmd_add_item).size(), 2u) << "a new generation tries again";
    // Model B was given no outfit asset, so the step that puts on a default outfit first logs this
    // once in each of the two generations and the items are tried without it.
    EXPECT_EQ(count_lines("replace: model outfit stream failed for model 0xb0b0b0b0b0b0b0b2: the "
                          "game refused: model has no default outfit asset"),
              2);
}

TEST_F(Engine, EveryoneNearIsDressedAgainAfterACutscene) {
    player(k_model_a);
    const SimEntity near = ped(k_model_b, {5, 0, 0});
    outfits.add_asset(k_model_b, std::nullopt, {{8, 8}});
    // A model outfit, not items: it is put on directly and without a job, so `k_cmd_dress` calls
    // count the dressings.
    start({model_rule(TargetModel{k_model_c}, k_model_b, ClothingModelDefault{k_model_b})});
    run(*engine, 60);
    EXPECT_EQ(outfits.worn(near.address), (std::vector<quarn::sim::SimItem>{{8, 8}}));
    const std::size_t dressed = game.calls_to(k_cmd_dress).size();
    run(*engine, 60);
    EXPECT_EQ(game.calls_to(k_cmd_dress).size(), dressed) << "dressed once per generation";

    cameras.set_slot(0, 1, 0); // a cutscene plays
    run(*engine, 60);
    // A cutscene that begins does not trigger dressing; only its end does.
    EXPECT_EQ(game.calls_to(k_cmd_dress).size(), dressed);
    cameras.set_slot(0, 3, 0); // and is over
    run(*engine, 60);
    // Exactly one more: the end of the cutscene makes the old mark stop counting, and the new mark
    // holds back the passes after it.
    EXPECT_EQ(game.calls_to(k_cmd_dress).size(), dressed + 1);
}

TEST_F(Engine, RestoreEndsTheEngineOutfitJobs) {
    player(k_model_a);
    ped(k_model_b, {5, 0, 0});
    outfits.set_stream_frames(100000); // the copy never streams in
    // Model B has no default outfit here, so the item job starts without the settle time and is
    // running within the 12 ticks.
    start({model_rule(TargetModel{k_model_c}, k_model_b, ClothingOutfitHash{{11, 1}})});
    run(*engine, 12);
    ASSERT_EQ(jobs(), 1u);
    ASSERT_EQ(engine->caches.borrow()->pending.size(), 1u);
    // One slot is the outfit that the dressing code filled, the other is the job's copy.
    EXPECT_EQ(outfits.used_slots(), 2u);

    engine->restore(state, now);
    EXPECT_EQ(jobs(), 0u);
    EXPECT_EQ(outfits.used_slots(), 0u) << "both slots of the job went back";
    auto held = engine->caches.borrow();
    EXPECT_TRUE(held->pending.empty());
    // The ped is not the player, so a failed outcome would have marked it; an empty list shows
    // that the job ended as cancelled.
    EXPECT_TRUE(held->failed.empty()) << "a cancelled job marks nothing failed";
    // The running job's completion held a second copy of the caches; a count of 1 means that it
    // was destroyed along with the job.
    EXPECT_EQ(engine->caches.holders(), 1u) << "the job's completion let the caches go";
}

TEST_F(Engine, ModelOutfitKeysAreMadeOnceAndCached) {
    outfits.add_asset(k_model_b, std::nullopt, {{1, 1}});
    outfits.add_asset(k_model_b, 7, {{2, 2}});
    // These direct calls bypass the caches, so the cache below starts empty although the keys were
    // made before.
    EXPECT_EQ(model_outfit_key(k_model_b, false, 0), (OutfitKey{0xA55E0001, 1}));
    EXPECT_EQ(model_outfit_key(k_model_b, true, 7), (OutfitKey{0xA55E0002, 2}));
    EXPECT_EQ(model_outfit_key(k_model_b, true, 8), std::nullopt);
    EXPECT_EQ(model_outfit_key(k_model_a, false, 0), std::nullopt);

    const ReplaceCaches caches;
    // Taken after the direct calls, so that only keys made through `stream_model_outfit` are
    // counted.
    const int made = outfits.keys_made();
    EXPECT_EQ(stream_model_outfit(caches, k_model_b, true, 7), (OutfitKey{0xA55E0002, 2}));
    EXPECT_EQ(stream_model_outfit(caches, k_model_b, true, 7), (OutfitKey{0xA55E0002, 2}));
    EXPECT_EQ(stream_model_outfit(caches, k_model_b, false, 0), (OutfitKey{0xA55E0001, 1}));
    // Three asks made two keys, one for variant 7 and one for the default outfit; the repeated ask
    // made none.
    EXPECT_EQ(outfits.keys_made(), made + 2) << "the second ask came from the cache";
    EXPECT_EQ(stream_model_outfit(caches, k_model_b, true, 8), std::nullopt);
    // A missing asset is not cached, so both asks reach the game and fail; it is the once-only log
    // that keeps the line count at 1.
    EXPECT_EQ(stream_model_outfit(caches, k_model_b, true, 8), std::nullopt);
    EXPECT_EQ(count_lines("replace: model outfit stream failed for model 0xb0b0b0b0b0b0b0b2: the "
                          "game refused: model has no such outfit asset"),
              1);
}

TEST_F(Engine, WornSpecs) {
    const SimEntity p = ped(k_model_a, {0, 0, 0});
    outfits.set_worn(p.address, {{1, 10}, {2, 20}});
    struct Row {
        const char* name;
        ClothingSpec spec;
        bool expected;
    };
    // The ped wears {1, 10} and {2, 20}. The one-item test looks at the hash alone, so {2, 99}
    // counts as worn. A list compares both fields, so {1, 11} fails, and it must have the same
    // length, so {2, 20} alone fails; its order is free.
    const Row rows[] = {
        {"one item worn", ClothingOutfitHash{{2, 99}}, true},
        {"one item not worn", ClothingOutfitHash{{3, 20}}, false},
        {"exactly the list", ClothingItems{{{2, 20}, {1, 10}}}, true},
        {"a list of fewer", ClothingItems{{{2, 20}}}, false},
        {"another collection", ClothingItems{{{2, 20}, {1, 11}}}, false},
        {"a model's outfit", ClothingModelDefault{k_model_a}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ped_wears_spec(ref(p), row.spec), row.expected);
    }
    // The list rows capture the outfit into a slot; none may stay in use, whether the answer was
    // true or false.
    EXPECT_EQ(outfits.used_slots(), 0u);
}

TEST_F(Engine, MeshRulesWithNoPlayerSubmitNothingAndTheLastOneGoneClears) {
    start({mesh_rule(TargetPedsExcept{})});
    run(*engine, 1);
    // With no player the pass still submits, handing over an empty list, so the renderer drops
    // whatever it drew before.
    EXPECT_EQ(seen.submitted, (std::vector<std::size_t>{0}));
    EXPECT_EQ(engine->scene_shown, 1);
    // From here `submit` answers false, as for a host without that export; the engine must go on
    // as if the scene were shown.
    seen.has_submit = false;
    run(*engine, 1);
    EXPECT_EQ(engine->scene_shown, 1) << "also without the export";

    // The list is emptied directly because `set_rules` would restore first; this way the tick
    // itself has to notice that the last mesh rule is gone.
    engine->rules.clear();
    run(*engine, 3);
    // Three ticks but one clear: the first one resets `scene_shown`, and the others find nothing
    // to drop.
    EXPECT_EQ(seen.clears, 1);
    EXPECT_EQ(engine->scene_shown, 0);
    EXPECT_EQ(engine->last_instance_count, 0u);
}

TEST_F(Engine, DisabledEngineTicksNothing) {
    // The rules are set but the engine is never enabled, so a stored mesh rule alone must submit
    // nothing.
    engine->set_rules(state, now, {mesh_rule(TargetPedsExcept{})});
    run(*engine, 10);
    EXPECT_TRUE(seen.submitted.empty());
    // The clock drives the overlay animation and counts enabled time only, so ten disabled ticks
    // leave it at exactly 0.
    EXPECT_EQ(engine->clock, 0.0f);
}
