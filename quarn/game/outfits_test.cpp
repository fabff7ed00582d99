/*
 * Tests the outfit functions against a simulated game with six outfit slots and one ped. The
 * fixture builds contexts whose completion writes into `heard`, and `run_jobs` plays the driver,
 * stepping the jobs and the simulation one millisecond at a time. Most cases finish by counting
 * used slots, since each path has to give back what it allocated.
 */
#include <memory>
#include <vector>

#include "quarn/game/game_records.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/outfits.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_outfits.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

struct Heard {
    ScriptHandle ped;
    OutfitOutcome outcome;
};

// Writes to a vector it does not own, because the job destroys its completion and the test reads
// the outcome afterwards.
class Recorder final : public OutfitCompletion {
public:
    explicit Recorder(std::vector<Heard>* heard) : heard_(heard) {}
    void finished(const ScriptHandle& ped, OutfitOutcome outcome) override {
        heard_->push_back({ped, outcome});
    }

private:
    std::vector<Heard>* heard_;
};

class Outfits : public quarn::testing::GameTest {
protected:
    Outfits() {
        ped = world.spawn_ped({0, 0, 0});
        ped_ref = PedRef::make(ped.address, ped.generation);
    }
    OutfitContext context(std::uint32_t caller_outfit) {
        OutfitContext c;
        c.completion = std::make_unique<Recorder>(&heard);
        // `value()` needs the ped to be alive, so a context has to be built before a test kills
        // it.
        c.ped = script_handle_of(ped_ref.entity).value();
        c.caller_outfit = caller_outfit;
        c.generation = 1;
        return c;
    }
    // Runs the jobs once per ms from `from` while any is live, for at most `limit` ms.
    std::uint64_t run_jobs(std::uint64_t from, std::uint64_t limit) {
        // The simulation advances after the jobs run, so streaming progress is seen on the next
        // millisecond. The time returned is one past the last run.
        std::uint64_t now = from;
        for (; now <= from + limit && !state.borrow()->outfit_jobs.jobs.empty(); ++now) {
            run_due_outfit_jobs(state, now);
            outfits.advance();
        }
        return now;
    }

    rt::BorrowCell<GameState> state;
    SimEntities world{game};
    // The slot count matters: `NoFreeSlot` fills all six, and the cancelling test uses them up
    // with three jobs of two slots each.
    SimOutfits outfits{game, 6};
    SimEntity ped;
    PedRef ped_ref;
    std::vector<Heard> heard;
};

// Left unsorted, so a job that ends `Worn` also shows that both sides are sorted before they are
// compared.
const std::vector<SimItem> k_clothes = {{30, 1}, {10, 2}, {20, 1}};

} // namespace

TEST_F(Outfits, ItemsAreReadUnderTheLockAndClampedTo255) {
    std::vector<SimItem> many;
    for (std::uint32_t i = 1; i <= 300; ++i) {
        many.push_back({i, 9});
    }
    const std::uint32_t id = outfits.make(many);
    const std::vector<OutfitItem> items = outfit_items(id);
    ASSERT_EQ(items.size(), 255u);
    // Ids start at 1, so index 254 holds id 255: the clamp keeps the first 255 items and drops the
    // rest.
    EXPECT_EQ(items[254], (OutfitItem{255, 9}));
    EXPECT_EQ(outfits.locked_reads(), 1);
    EXPECT_EQ(outfits.lock_depth(), 0);
    EXPECT_TRUE(outfit_items(5).empty()); // no such outfit
}

TEST_F(Outfits, AllocEditAndCapture) {
    const std::uint32_t id = alloc_outfit().value();
    // The simulation refuses an item whose first value is 0, which brings out the caller's own
    // refusal text.
    EXPECT_EQ(edit_outfit(offsets::outfits::k_cmd_add_item, id, {0, 1}, "nope").error(),
              FrameworkError::refused("nope"));
    ASSERT_TRUE(edit_outfit(offsets::outfits::k_cmd_add_item, id, {5, 6}, "nope").has_value());
    EXPECT_EQ(outfit_items(id), (std::vector<OutfitItem>{{5, 6}}));
    release_outfit(id);
    outfits.set_worn(ped.address, k_clothes);
    const std::uint32_t captured = capture_outfit(ped_ref).value();
    EXPECT_EQ(outfit_items(captured).size(), 3u);
    release_outfit(captured);
    EXPECT_EQ(outfits.used_slots(), 0u);
    // A gone ped: the new outfit is given back.
    world.pool(0).kill(ped.slot);
    EXPECT_EQ(capture_outfit(ped_ref).error().kind, ErrorKind::EntityGone);
    EXPECT_EQ(outfits.used_slots(), 0u);
}

TEST_F(Outfits, NoFreeSlot) {
    for (int i = 0; i < 6; ++i) {
        outfits.make({{1, 1}});
    }
    EXPECT_EQ(capture_outfit(ped_ref).error(), FrameworkError::refused("no free outfit"));
    // Slot 0 has to hold an item; otherwise `apply_outfit` would stop at the empty-outfit error
    // before it tried to allocate.
    const std::uint32_t source = 0;
    EXPECT_EQ(apply_outfit(source, state, 0, ped_ref, context(source)).error(),
              FrameworkError::refused("no free outfit"));
}

TEST_F(Outfits, ApplyStreamsDressesAndWaitsUntilWorn) {
    const std::uint32_t source = outfits.make(k_clothes);
    outfits.set_stream_frames(3);
    ASSERT_TRUE(apply_outfit(source, state, 1000, ped_ref, context(source)).has_value());
    // The caller's outfit and the streaming copy are both held while the job lives.
    EXPECT_EQ(outfits.used_slots(), 2u);
    run_jobs(1000, 100);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].outcome, OutfitOutcome::Worn);
    EXPECT_EQ(heard[0].ped, script_handle_of(ped_ref.entity).value());
    // Both the caller's outfit and the copy went back.
    EXPECT_EQ(outfits.used_slots(), 0u);
    std::vector<SimItem> worn = outfits.worn(ped.address);
    EXPECT_EQ(worn.size(), 3u);
}

TEST_F(Outfits, ARefusedDressFailsTheJob) {
    const std::uint32_t source = outfits.make(k_clothes);
    outfits.set_stream_frames(1);
    outfits.refuse_dress = true;
    ASSERT_TRUE(apply_outfit(source, state, 0, ped_ref, context(source)).has_value());
    // The 100 ms limit is far below the ten-second timeout, so `Failed` here can only come from
    // the refused dress command.
    run_jobs(0, 100);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].outcome, OutfitOutcome::Failed);
    EXPECT_EQ(outfits.used_slots(), 0u);
}

TEST_F(Outfits, WornInAnyOrderCounts) {
    std::vector<OutfitItem> sorted = {{10, 2}, {20, 1}, {30, 1}};
    outfits.set_worn(ped.address, k_clothes);
    const ScriptHandle handle = script_handle_of(ped_ref.entity).value();
    EXPECT_TRUE(ped_wears_items(handle, sorted));
    // With one item fewer, what remains still matches in order, so only the length check can
    // reject it.
    sorted.pop_back();
    EXPECT_FALSE(ped_wears_items(handle, sorted));
    EXPECT_FALSE(ped_wears_items(ScriptHandle{}, sorted));
    EXPECT_EQ(outfits.used_slots(), 0u);
}

TEST_F(Outfits, AnOutfitThatNeverStreamsFailsAfterTenSeconds) {
    const std::uint32_t source = outfits.make(k_clothes);
    outfits.set_stream_frames(1000000);
    ASSERT_TRUE(apply_outfit(source, state, 0, ped_ref, context(source)).has_value());
    // The limit of 20000 ms lies beyond the deadline, so the loop stops because the job ended and
    // not because time ran out.
    const std::uint64_t ended = run_jobs(0, 20000);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].outcome, OutfitOutcome::Failed);
    EXPECT_EQ(ended, 10001u); // the run at 10000 ms gave up
    EXPECT_EQ(outfits.used_slots(), 0u);
}

TEST_F(Outfits, ApplyErrorsGiveEverythingBack) {
    const std::uint32_t empty = outfits.make({});
    EXPECT_EQ(apply_outfit(empty, state, 0, ped_ref, context(empty)).error(),
              FrameworkError::invalid_argument("the outfit is empty"));
    // Each failed apply releases its copy but leaves the source with the caller, so the count
    // grows by one with every `make`: 1, 2, 3.
    EXPECT_EQ(outfits.used_slots(), 1u); // only the caller's own
    // The first item is accepted and the second refused, so the copy being given back is already
    // partly filled.
    const std::uint32_t bad = outfits.make({{1, 1}, {0, 1}});
    EXPECT_EQ(apply_outfit(bad, state, 0, ped_ref, context(bad)).error(),
              FrameworkError::refused("the game has no such item, or it doesn't fit"));
    EXPECT_EQ(outfits.used_slots(), 2u);
    const std::uint32_t good = outfits.make(k_clothes);
    outfits.refuse_stream = true;
    EXPECT_EQ(apply_outfit(good, state, 0, ped_ref, context(good)).error(),
              FrameworkError::refused("the game won't stream the outfit"));
    EXPECT_EQ(outfits.used_slots(), 3u);
    EXPECT_TRUE(state.borrow()->outfit_jobs.jobs.empty());
    EXPECT_TRUE(heard.empty());
}

TEST_F(Outfits, CancellingGivesTheSlotsBackSoReloadsNeverRunOut) {
    outfits.set_stream_frames(1000000);
    // Six slots: each copy holds two. Without cancelling, the fourth round would find none.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        for (int j = 0; j < 3; ++j) {
            const std::uint32_t source = outfits.make(k_clothes);
            ASSERT_TRUE(apply_outfit(source, state, 0, ped_ref, context(source)).has_value());
        }
        // Nothing has streamed at 1 ms, so all three jobs stay live and keep their six slots until
        // they are cancelled.
        run_due_outfit_jobs(state, 1);
        EXPECT_EQ(outfits.free_slots(), 0u);
        EXPECT_EQ(cancel_outfit_jobs(state), 3u);
        EXPECT_EQ(outfits.free_slots(), 6u);
    }
    // Ten rounds of three jobs, each heard exactly once.
    EXPECT_EQ(heard.size(), 30u);
    EXPECT_EQ(heard.back().outcome, OutfitOutcome::Cancelled);
    // A cancelled job's id answers done.
    EXPECT_FALSE(step_outfit_job(state, 1, 2).again);
}

TEST_F(Outfits, DressPedWaitsForTheStream) {
    const std::uint32_t id = outfits.make(k_clothes);
    // The key is taken before the outfit streams and used again afterwards, so it must not change
    // with streaming.
    const OutfitKey key = outfit_stream_key(id).value();
    outfits.set_stream_frames(1);
    EXPECT_EQ(dress_ped(key, ped_ref.entity), false);
    // `dress_ped` does not ask for streaming, so the test starts it directly.
    outfits.stream(id);
    outfits.advance();
    EXPECT_TRUE(outfit_streamed(id));
    EXPECT_EQ(dress_ped(key, ped_ref.entity), true);
    EXPECT_EQ(outfits.worn(ped.address).size(), 3u);
    world.pool(0).kill(ped.slot);
    // The key is still streamed, so the call gets past that test and reaches the ped lookup, which
    // fails.
    EXPECT_EQ(dress_ped(key, ped_ref.entity).error().kind, ErrorKind::EntityGone);
}
