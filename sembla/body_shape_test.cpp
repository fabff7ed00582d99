// The body-shape step and the outfit jobs of its flow and of the picked character's dressing, on
// the simulated world's outfits: the piece search, the memo, stripping, the deadlines of both
// stages, every outfit slot given back, and the unload's end of live jobs.
#include <gtest/gtest.h>

#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/core/schedule.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/outfits.hpp"
#include "sembla/body_shape.hpp"
#include "sembla/hooks.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/outfit_jobs.hpp"
#include "sembla/rules.hpp"

using namespace sembla;
using quarn::sim::SimItem;

namespace {

constexpr std::uint32_t k_default = DEFAULT_ITEM_COLLECTION;
// What the player wears before any body piece: two items of the default collection.
const std::vector<SimItem> k_worn = {{0x1111A001, k_default}, {0x1111A002, k_default}};

// The player is the target and wears two plain items. Tests call the step and run the jobs by
// hand, so the tick's once-a-second pace and its wait for a running job do not apply here.
class BodyShape : public sembla::testing::ModWorldTest {
protected:
    BodyShape() {
        world.outfits().set_worn(player(), k_worn);
        auto s = state.borrow_mut();
        s->body_target = BodyTarget::Player;
    }
    void step() {
        // The borrow ends with this function, so the checks and jobs that follow can borrow the
        // state again.
        auto s = state.borrow_mut();
        body_shape_step(*s, ctx());
    }
    // The schedule's jobs for `ms` of 16 ms frames.
    void run_jobs(std::uint64_t ms) {
        // Time moves in whole frames, so the span is rounded up: 200 ms becomes 13 frames, or 208
        // ms. In each frame the due jobs run before the world advances.
        const std::uint64_t end = now_ms + ms;
        while (now_ms < end) {
            now_ms += 16;
            quarn::run_due_jobs(services, ctx(), now_ms);
            world.advance();
        }
    }
    std::size_t queued_jobs() { return services.borrow()->schedule.queue().size(); }
    std::uint64_t player() const { return world.player().address; }
    bool busy() { return state.borrow()->body_shape_busy.get(); }
    // Writes the settings only and leaves the memo alone. A test that repeats a shape on the same
    // ped has to clear the memo itself.
    void set_shape(std::uint8_t muscle, std::uint8_t weight, bool strip) {
        auto s = state.borrow_mut();
        s->body_muscle = muscle;
        s->body_weight = weight;
        s->body_shape_strip = strip;
    }
};

} // namespace

TEST(BodyShapeSearch, NearestFirstBelowBeforeAboveInsideTheTable) {
    using Order = std::vector<std::size_t>;
    // The top level starts at the last position, where nothing lies above, so the search runs
    // straight down.
    EXPECT_EQ(body_search_order(11, 11), (Order{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(body_search_order(1, 21).size(), 21u);
    EXPECT_EQ(body_search_order(1, 21)[0], 0u);
    EXPECT_EQ(body_search_order(1, 21)[20], 20u);
    // Starts at 4 and alternates below and above. Position 0 is reached at distance 4 together
    // with 8, after which only 9 and 10 remain.
    EXPECT_EQ(body_search_order(5, 11), (Order{4, 3, 5, 2, 6, 1, 7, 0, 8, 9, 10}));
    EXPECT_EQ(body_search_order(30, 11)[0], 10u) << "a level above the table starts at its end";
    EXPECT_TRUE(body_search_order(0, 11).empty());
}

TEST(BodyShapeMemo, DropOldestKeepsTheOrder) {
    // The handles are all default, so the muscle value tells the entries apart.
    std::vector<BodyShapeMemo> memo = {{{}, 1, 0, false}, {{}, 2, 0, false}, {{}, 3, 0, false}};
    drop_oldest_memo(memo);
    ASSERT_EQ(memo.size(), 2u);
    EXPECT_EQ(memo[0].muscle, 2);
    EXPECT_EQ(memo[1].muscle, 3);
}

TEST_F(BodyShape, MuscleOnThePlayerIsAppliedOnceAndEverySlotComesBack) {
    // Level 3 selects position 2 of the muscle table, 0x900F9E51, which is looked for below. With
    // the two items already worn it makes the 3 pieces of the log line.
    set_shape(3, 0, false);
    step();
    EXPECT_TRUE(busy());
    // Just two, because the step has already released the outfits it used for reading the clothes
    // and for probing.
    EXPECT_EQ(world.outfits().used_slots(), 2u) << "the chain holds its two slots";
    run_jobs(200);
    EXPECT_EQ(count_log("sembla: body shape applied (3 pieces)"), 1u);
    EXPECT_FALSE(busy());
    EXPECT_EQ(world.outfits().used_slots(), 0u);
    const std::vector<SimItem> worn = world.outfits().worn(player());
    EXPECT_NE(std::find(worn.begin(), worn.end(), SimItem{0x900F9E51, k_default}), worn.end());
    // The memo keeps the shape: the next steps start nothing.
    step();
    EXPECT_EQ(queued_jobs(), 0u);
    EXPECT_EQ(state.borrow()->body_shape_memo.size(), 1u);
}

TEST_F(BodyShape, AShapeThatChangesNothingStartsNoJob) {
    struct Row {
        const char* name;
        std::uint8_t muscle;
        bool strip;
        bool refuse_all_muscle;
    };
    const Row rows[] = {
        {"strip without body pieces", 0, true, false},
        {"no muscle piece fits", 11, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.refuse_all_muscle) {
            // Each piece is refused under both collections that the search tries; with only one
            // refused, the other would still fit. Level 11 then goes through the whole table
            // without a find.
            for (const std::uint32_t hash : k_muscle_items) {
                world.outfits().refused.push_back({hash, k_default});
                world.outfits().refused.push_back({hash, 0});
            }
        }
        state.borrow_mut()->body_shape_memo.clear();
        set_shape(row.muscle, 0, row.strip);
        // The log keeps growing across the rows, so each row compares with the count before its
        // own step.
        const std::size_t before = count_log("sembla: body shape: nothing to change");
        step();
        EXPECT_EQ(count_log("sembla: body shape: nothing to change"), before + 1);
        EXPECT_EQ(queued_jobs(), 0u);
        EXPECT_FALSE(busy());
        EXPECT_EQ(world.outfits().used_slots(), 0u);
        EXPECT_EQ(world.outfits().worn(player()), k_worn);
        EXPECT_EQ(state.borrow()->body_shape_memo.size(), 1u) << "the ped keeps its memo entry";
    }
}

TEST_F(BodyShape, StripTakesOffEveryBodyPieceAndEndsOnceNoTargetIsLeft) {
    std::vector<SimItem> worn = k_worn;
    worn.push_back({k_muscle_items[4], k_default});
    // Worn under collection 0 on purpose: stripping must find pieces by hash, whatever their
    // collection.
    worn.push_back({k_weight_items[7], 0});
    world.outfits().set_worn(player(), worn);
    set_shape(0, 0, true);
    step();
    run_jobs(200);
    // The 2 pieces are the plain items left over, not the two that were taken off.
    EXPECT_EQ(count_log("sembla: body shape applied (2 pieces)"), 1u);
    EXPECT_EQ(world.outfits().worn(player()), k_worn);
    // Finishing the job does not end stripping. The next step finds the player in the memo, has no
    // target left and then clears the setting.
    EXPECT_TRUE(state.borrow()->body_shape_strip);
    step();
    EXPECT_FALSE(state.borrow()->body_shape_strip) << "no target left to strip";
}

TEST_F(BodyShape, NearbyPedsAreShapedOneAStepPlayerFirstThenByDistance) {
    state.borrow_mut()->body_target = BodyTarget::NearbyPeds;
    set_shape(0, 2, false);
    // The world's peds: Mandy at 5 m, Mandy at 20 m, Lucia at about 18 m.
    const std::vector<std::uint64_t> expected = {player(), world.peds()[0].address,
                                                 world.peds()[2].address, world.peds()[1].address};
    for (const std::uint64_t ped : expected) {
        step();
        run_jobs(200);
        // The newest memo entry is at the back, so it names the ped this step chose. The address
        // is the second word of the handle.
        EXPECT_EQ(state.borrow()->body_shape_memo.back().ped.words[1], ped);
    }
    // One entry for each of the four peds, so none was shaped twice or skipped.
    EXPECT_EQ(state.borrow()->body_shape_memo.size(), 4u);
    EXPECT_EQ(world.outfits().used_slots(), 0u);
}

TEST_F(BodyShape, EachStageGivesUpTenSecondsAfterItWasScheduled) {
    struct Row {
        const char* name;
        std::uint32_t stream_frames;
        bool undress;
        const char* line;
    };
    // Each row stalls one stage. At 16 ms a frame, 100000 frames take about 1600 seconds, far past
    // the deadline; the second row streams quickly but has the new clothes taken off again.
    const Row rows[] = {
        {"streaming", 100000, false,
         "sembla: body shape failed: the game refused: the outfit didn't stream in in time"},
        {"wearing", 2, true, "sembla: body shape failed: the ped didn't change in time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows use the same shape on the same ped, so without this the second step would find
        // its memo entry and start nothing.
        state.borrow_mut()->body_shape_memo.clear();
        world.outfits().set_worn(player(), k_worn);
        world.outfits().set_stream_frames(row.stream_frames);
        set_shape(5, 0, false);
        step();
        std::uint64_t stage_start = now_ms;
        if (row.undress) {
            // The second stage is queued once the outfit streamed and the ped was dressed; then
            // the ped is made to wear something else.
            while (world.outfits().worn(player()) == k_worn) {
                // One frame at a time, so that the start of the second stage is known to the
                // frame.
                run_jobs(16);
            }
            // The second stage has its own ten seconds, counted from here and not from the step.
            stage_start = now_ms;
            world.outfits().set_worn(player(), k_worn);
        }
        // In the first row, 9980 ms rounds up to 624 frames, which is 9984 ms and still inside the
        // limit. The 32 ms that follow add frames at 10000 and 10016 ms, enough to cross it.
        run_jobs(stage_start + 9980 - now_ms); // the last run before the deadline
        EXPECT_EQ(count_log(row.line), 0u);
        EXPECT_TRUE(busy());
        run_jobs(32);
        EXPECT_EQ(count_log(row.line), 1u);
        EXPECT_FALSE(busy());
        EXPECT_EQ(world.outfits().used_slots(), 0u);
        EXPECT_EQ(queued_jobs(), 0u);
    }
}

TEST_F(BodyShape, UnloadEndsLiveJobsAndTheirSlotsGoBack) {
    // The outfit does not finish streaming during the test, so the job is still in its first stage
    // when it is cancelled.
    world.outfits().set_stream_frames(100000);
    set_shape(2, 0, false);
    step();
    ASSERT_EQ(world.outfits().used_slots(), 2u);
    // A copy is enough: cancelling through it ends the job that the state's list tracks. One job
    // is counted although it holds two slots.
    LiveOutfitJobs live = state.borrow()->outfit_jobs;
    EXPECT_EQ(cancel_live_outfit_jobs(live), 1u);
    EXPECT_EQ(world.outfits().used_slots(), 0u);
    // Someone else takes a slot; the cancelled job, run again, leaves it alone and logs nothing.
    const std::int64_t other = world.outfits().alloc();
    // Runs past the ten-second limit, so a timeout of the cancelled job would have been logged by
    // now.
    run_jobs(11000);
    EXPECT_EQ(world.outfits().used_slots(), 1u);
    EXPECT_EQ(world.outfits().items(static_cast<std::uint32_t>(other)).size(), 0u);
    EXPECT_EQ(count_log("sembla: body shape"), 0u);
    EXPECT_EQ(queued_jobs(), 0u);
}

TEST_F(BodyShape, TheUnloadHookGivesTheSlotsOfLiveJobsBack) {
    world.outfits().set_stream_frames(100000);
    set_shape(2, 0, false);
    step();
    ASSERT_EQ(world.outfits().used_slots(), 2u);
    // Goes through the hook instead of cancelling directly, and also expects the busy flag to be
    // cleared.
    ASSERT_TRUE(unload_hook(state, ctx()).has_value());
    EXPECT_EQ(world.outfits().used_slots(), 0u);
    EXPECT_FALSE(busy());
}

TEST_F(BodyShape, TheOutfitRestoreFlowLogsItsResultInDebugForm) {
    struct Row {
        bool refuse_dress;
        const char* line;
    };
    const Row rows[] = {{false, "sembla: outfit restored: Ok(())"},
                        {true, "sembla: outfit restored: Err(EntityGone)"}};
    // The switch outlives this test's objects, so it is turned off again at the end.
    quarn::rt::set_debug_enabled(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        world.outfits().refuse_dress = row.refuse_dress;
        const quarn::Result<std::uint32_t> first = quarn::alloc_outfit();
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(add_items(*first, {{0x4444D001, k_default}}), 1u);
        // Streaming takes a second outfit besides the first. Both go into the job, and the chain
        // has to give both back whether dressing works or is refused.
        quarn::Result<StreamOutfit> stream = make_stream_outfit(*first);
        ASSERT_TRUE(stream.has_value());
        OutfitFlowJob job;
        job.flow = OutfitFlow::OutfitRestore;
        job.items = stream->items;
        job.ped = {{0x77, player()}};
        job.first_outfit = *first;
        job.stream_outfit = stream->outfit;
        start_outfit_chain(ctx(), now_ms, std::move(job));
        run_jobs(200);
        EXPECT_EQ(count_log(row.line), 1u);
        EXPECT_EQ(world.outfits().used_slots(), 0u);
    }
    quarn::rt::set_debug_enabled(false);
}

TEST_F(BodyShape, PickedCharacterDressing) {
    const quarn::sim::SimEntity mandy = world.peds()[0];
    const quarn::PedRef ped = quarn::PedRef::make(mandy.address, mandy.generation);
    // A list of the test's own, separate from the one in the state.
    LiveOutfitJobs live;
    const std::vector<quarn::OutfitItem> items = {{0x2222B001, k_default}, {0x2222B002, k_default}};
    dress_picked_character(ctx(), now_ms, live, ped, quarn::ClothingItems{items});
    run_jobs(200);
    EXPECT_EQ(count_log("sembla: picked character dressed (2 pieces)"), 1u);
    // The comparison is exact: the ped wears these two pieces and nothing else.
    EXPECT_EQ(world.outfits().worn(mandy.address),
              (std::vector<SimItem>{{0x2222B001, k_default}, {0x2222B002, k_default}}));

    world.outfits().refused = {{0x3333C001, k_default}, {0x3333C002, k_default}};
    dress_picked_character(
        ctx(), now_ms, live, ped,
        quarn::ClothingItems{{{0x3333C001, k_default}, {0x3333C002, k_default}}});
    // No jobs are run in between, so the message comes from the call itself when every piece is
    // refused.
    EXPECT_EQ(count_log("sembla: none of the 2 pieces fit the picked character"), 1u);
    dress_picked_character(ctx(), now_ms, live, ped, quarn::ClothingNone{});
    // Covers both calls above: neither the refused pieces nor the empty choice leaves a job or a
    // slot behind.
    EXPECT_EQ(queued_jobs(), 0u);
    EXPECT_EQ(world.outfits().used_slots(), 0u);
}
