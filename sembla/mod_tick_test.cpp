// The mod's tick over the simulated world: the start delay and its one-shot dump, the player
// steps, the own-ped hiding after a switch, the picked-character cadence and the settings poll.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/game/player_ped.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/settings_poll.hpp"
#include "sembla/tick_timing.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/host/fatal_probe.hpp"

using namespace sembla;
using sembla::testing::ModWorldTest;

namespace {

constexpr char k_settings_file[] = "mods/quarn_sembla.toml";

class ModTick : public ModWorldTest {
protected:
    // Holds a copy of the fixture's handle, so the tests see through `state` what the job's ticks
    // write. Both are new for each test.
    TickJob job{state};
};

} // namespace

TEST(ModTickTiming, CountdownsFireOnTheirTicks) {
    struct Row {
        float start, period;
        std::vector<int> expected; // the ticks (from 1) on which the timer runs out, up to 130
    };
    // A timer that starts at 0 fires on tick 1, while one that starts at its period waits it out
    // first. Half a second takes 30 ticks, which would suggest 15 for 0.25 s and 60 for 1 s, but
    // the rows pin 16 and 61. A change to the step or to the comparison in `countdown` shows up
    // here.
    const Row rows[] = {
        {0.0f, 0.5f, {1, 31, 61, 91, 121}},
        {0.5f, 0.5f, {30, 60, 90, 120}}, // the settings poll
        {0.0f, 0.25f, {1, 17, 33, 49, 65, 81, 97, 113, 129}},
        {0.0f, 1.0f, {1, 62, 123}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.period);
        float timer = row.start;
        std::vector<int> fired;
        for (int tick = 1; tick <= 130; ++tick) {
            if (countdown(timer, row.period)) {
                fired.push_back(tick);
            }
        }
        EXPECT_EQ(fired, row.expected);
    }
}

TEST(ModTickTiming, SettingsHashIsFnv1a) {
    // Empty text gives the FNV-1a start value and not 0, so even an empty file differs from the
    // initial `settings_hash`.
    EXPECT_EQ(settings_fnv1a(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(settings_fnv1a("a"), 0xAF63DC4C8601EC8Cull);
    // The same bytes in another order must count as a change.
    EXPECT_NE(settings_fnv1a("ab"), settings_fnv1a("ba"));
}

TEST_F(ModTick, TheStartDelayEndsAtTick181AndDumpsThePlayersSkeletonOnce) {
    // `start_delay` begins at 3 seconds; 180 ticks do not quite use it up, and tick 181 does.
    ticks(job, 180);
    EXPECT_FALSE(job.started);
    EXPECT_EQ(count_log("bone_rig: "), 0u);
    tick(job);
    EXPECT_TRUE(job.started);
    EXPECT_EQ(count_log("bone_rig: no skeleton"), 1u) << "the world's player has no drawable";
    ticks(job, 200);
    EXPECT_EQ(count_log("bone_rig: "), 1u) << "once per process";
}

TEST_F(ModTick, ATickWhileSomeoneHoldsTheStateIsFatal) {
    quarn::sim::probe_fatal_output(host);
    // Kept until the end of the test, so the tick's exclusive borrow meets a reader.
    const auto reader = state.borrow();
    // `EXPECT_DEATH` runs the tick in a child process and matches its stderr, so this process goes
    // on. The doubled backslashes expect escapes written out as text; only the last `\n` is a real
    // line break.
    EXPECT_DEATH((void)ModState::on_tick(job, ctx()),
                 ::testing::HasSubstr(":\\nalready borrowed\\r\\n\n"));
}

TEST_F(ModTick, APlayerInTheFixtureDrawableHasItsBonesDumped) {
    quarn::sim::SimDrawables drawables(game);
    // Put on before the ticks, because the dump happens once, on tick 181.
    drawables.wear(world.player().address);
    ticks(job, 181);
    EXPECT_EQ(count_log("bone_rig: no skeleton"), 0u);
    // `count_log` matches by prefix, so the "missing" line checked below is one of these 24.
    EXPECT_EQ(count_log("bone_rig: skel "), 24u);
    EXPECT_EQ(count_log("bone_rig: skel SKEL_Pelvis idx=1 parent=0 bind=("), 1u);
    EXPECT_EQ(count_log("bone_rig: skel SKEL_L_Clavicle missing"), 1u);
}

TEST_F(ModTick, APlayerWhoNeverExistsStopsNothing) {
    game.write<std::uint64_t>(quarn::sim::k_sim_player_ped, 0);
    state.borrow_mut()->play_as_jason = true;
    ticks(job, 400);
    EXPECT_TRUE(job.started);
    // The delay still runs out without a player, but then not even the "no skeleton" line is
    // logged.
    EXPECT_EQ(count_log("bone_rig: "), 0u);
    // Read before `held` is taken, since that reader would make the count 1.
    EXPECT_EQ(state.borrow_count(), 0) << "every tick gives the state back";
    const auto held = state.borrow();
    EXPECT_EQ(held->tick_count, 400u);
    EXPECT_TRUE(held->play_as_jason) << "kept until there is a player";
}

TEST_F(ModTick, PlayAsJasonWaitsWhileJasonsModelStreams) {
    const quarn::sim::SimEntity mandy = place_ped(k_mandy_model, {90, 200, 30});
    world.entities().set_player(mandy);
    world.models().set_loaded(world.models().table_index(k_jason_model), false);
    // Each `tick` advances the world once, so the first tick finds the model still loading, and
    // the ten after it more than cover the five frames.
    world.models().set_load_frames(5);
    state.borrow_mut()->play_as_jason = true;
    tick(job);
    EXPECT_TRUE(state.borrow()->play_as_jason) << "the model streams: tried again next tick";
    EXPECT_EQ(world.player_model(), k_mandy_model);
    ticks(job, 10);
    EXPECT_FALSE(state.borrow()->play_as_jason);
    EXPECT_EQ(world.player_model(), k_jason_model);
    EXPECT_EQ(count_log("sembla: play as Jason"), 0u) << "no error on the way";
}

TEST_F(ModTick, OwnPedsBesideThePlayerAreHiddenAfterASwitchThenShown) {
    ASSERT_TRUE(quarn::switch_player_ped(services.game(), now_ms, k_mandy_model));
    std::uint64_t original = 0;
    {
        // The inner block ends this borrow, so it is not held across the tick below.
        const auto game_state = services.game().borrow();
        original = game_state->own_ped.address;
    }
    ASSERT_NE(original, 0u);
    // The player stands near (100, 200, 30), so this ped is about 1.4 m away and the next one 10
    // m.
    const quarn::sim::SimEntity other = place_ped(k_jason_model, {101, 201, 30});
    const quarn::sim::SimEntity far = place_ped(k_jason_model, {110, 200, 30});
    tick(job);
    EXPECT_EQ(world.entities().opacity(original), 0);
    EXPECT_EQ(world.entities().opacity(other.address), 0);
    EXPECT_EQ(world.entities().opacity(far.address), 255) << "10 m away";
    EXPECT_EQ(state.borrow()->hidden_own_peds.size(), 2u);

    world.entities().remove(original);
    // These are ticks 2 to 16. The passes come on ticks 1 and 17, the spacing of the 0.25 s row in
    // the timing test, so the removal goes unnoticed until then.
    ticks(job, 15);
    EXPECT_EQ(world.entities().opacity(other.address), 0) << "the next pass comes at tick 17";
    tick(job);
    EXPECT_EQ(world.entities().opacity(other.address), 255);
    EXPECT_TRUE(state.borrow()->hidden_own_peds.empty());
    EXPECT_FALSE(state.borrow()->own_ped_hide_started);
}

TEST_F(ModTick, ThePickedStepRunsWhenTheCountdownWasZeroOrOne) {
    state.borrow_mut()->replace_engine.enabled = 1; // no rule: the step only clears the dress
    std::vector<int> cleared;
    for (int t = 1; t <= 20; ++t) {
        // Set again before each tick, so a cleared mark proves that the step ran in that very
        // tick.
        state.borrow_mut()->pending_dress.on = true;
        tick(job);
        if (!state.borrow()->pending_dress.on) {
            cleared.push_back(t);
        }
    }
    // The countdown starts at 0, so tick 1 runs the step. The next run on tick 7 fits a reset to
    // 6, which is down to 1 by then.
    EXPECT_EQ(cleared, (std::vector<int>{1, 7, 13, 19}));
}

namespace {

struct Applied {
    std::string text;
    bool first;
};
// A global, because `record_apply` is handed over as a plain function and can't carry a list of
// its own. A test that uses it clears it first.
std::vector<Applied> g_applied;

void record_apply(ModState&, const quarn::Ctx&, std::string_view text, bool first) {
    // Copies the text, so the record does not depend on how long the viewed bytes live.
    g_applied.push_back({std::string(text), first});
}

std::optional<std::vector<std::uint8_t>> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

TEST_F(ModTick, ThePollHandsOnAChangedValidFileOnly) {
    g_applied.clear();
    ModState& held = *state.borrow_mut();
    poll_settings(held, ctx(), bytes_of("[mod]\nscale = 2\n"), &record_apply);
    poll_settings(held, ctx(), bytes_of("[mod]\nscale = 2\n"), &record_apply);
    ASSERT_EQ(g_applied.size(), 1u) << "the same bytes again (a touched file): not applied";
    EXPECT_EQ(g_applied[0].text, "[mod]\nscale = 2\n");
    EXPECT_TRUE(g_applied[0].first);
    EXPECT_FALSE(held.first_poll_pending);

    poll_settings(held, ctx(), bytes_of("[mod]\nscale = \xff\n"), &record_apply);
    // The hash of a refused file is remembered too, so the same bad bytes count as unchanged on
    // the next poll.
    EXPECT_EQ(held.settings_hash, settings_fnv1a("[mod]\nscale = \xff\n")) << "kept";
    poll_settings(held, ctx(), bytes_of("[mod]\nscale = \xff\n"), &record_apply);
    poll_settings(held, ctx(), std::nullopt, &record_apply);
    EXPECT_EQ(g_applied.size(), 1u) << "not UTF-8: never applied; absent: nothing";

    // A good file after a bad one is applied again, now with `first` false because the first poll
    // is over.
    poll_settings(held, ctx(), bytes_of("[mod]\nscale = 3\n"), &record_apply);
    ASSERT_EQ(g_applied.size(), 2u);
    EXPECT_FALSE(g_applied[1].first);
}

TEST_F(ModTick, TheFirstPollComesAtTick30AndEndsTheFirstPollEvenWithoutAFile) {
    // `settings_poll_timer` starts at 0.5, so the first poll falls on tick 30 and the second on
    // tick 60.
    ticks(job, 30);
    EXPECT_FALSE(state.borrow()->first_poll_pending);
    EXPECT_EQ(state.borrow()->settings_hash, 0u);

    host.folder().write(k_settings_file, "[mod]\n");
    // Up to tick 59 the new file stays unread; the next tick polls it.
    ticks(job, 29);
    EXPECT_EQ(state.borrow()->settings_hash, 0u);
    tick(job);
    EXPECT_EQ(state.borrow()->settings_hash, settings_fnv1a("[mod]\n"));
}
