// Task copy over the simulated world's task trees: snapshots and their text, the chain rules,
// the copy's order, its type-1 preference, its refusals, and the guards on functions read from
// game memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/game/lookups.hpp"
#include "sembla/mod_world_test_support.hpp"
#include "sembla/task_copy.hpp"
#include "sim/game/sim_tasks.hpp"

using namespace sembla;
using quarn::sim::SimTasks;

namespace {

// A fixture over the simulated world. `ped` places a new walker at each call, so two calls give
// two peds, and `tasks` builds and inspects their trees.
class TaskCopy : public sembla::testing::ModWorldTest {
protected:
    // The answer of the game build check is remembered between calls. It is dropped before and
    // after each test, because one test changes the game's code and its "no match" would otherwise
    // reach the next.
    TaskCopy() { quarn::forget_game_build_check(); }
    ~TaskCopy() override { quarn::forget_game_build_check(); }
    std::uint64_t ped() { return place_ped(quarn::sim::k_sim_walker, {101, 201, 30}).address; }
    SimTasks& tasks() { return world.tasks(); }
};

} // namespace

TEST_F(TaskCopy, SnapshotsAndTheirText) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> slots;
        std::string text;
    };
    // Slots 0 and 2 are filled in one row to show that they are left out. Ten nodes give eight,
    // the limit k_task_chain_max, and 0x801 loses its bit 11 to the mask, which leaves 1.
    const Row rows[] = {
        {"empty tree", {}, "none"},
        {"example", {{3, {114, 1}}, {5, {2}}}, "[3]114>1 [5]2"},
        {"slots 0..2 are not chains", {{0, {7}}, {2, {8}}, {4, {9}}}, "[4]9"},
        {"ten nodes cut after eight", {{5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}}, "[5]1>2>3>4>5>6>7>8"},
        {"types masked to 11 bits", {{3, {0x801}}}, "[3]1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new ped for each row, so chains set by an earlier row cannot show up in this one.
        const std::uint64_t p = ped();
        tasks().give_tree(p);
        for (const auto& [slot, types] : row.slots) {
            tasks().set_chain(p, slot, types);
        }
        const TaskSnapshot snapshot = task_snapshot(p);
        EXPECT_EQ(task_snapshot_text(snapshot.chains), row.text);
        // This is the word the simulated tree holds, so it proves the word was read and not left
        // at k_no_task_tree.
        EXPECT_EQ(snapshot.tree_word, 0x2Au);
    }
}

TEST_F(TaskCopy, AChainEndsAfterASelfLinkedNodeOrAnImplausibleNext) {
    const std::uint64_t p = ped();
    const std::uint64_t head = tasks().set_chain(p, 3, {5, 6});
    std::uint64_t next = 0;
    // The next pointer lies 0x20 into a node. set_chain returns the head alone, so the second
    // node's address is fetched from it.
    game.peek(head + 0x20, &next, 8);
    tasks().link(next, next); // the second node points at itself, with the go-on value set
    EXPECT_EQ(task_snapshot_text(task_snapshot(p).chains), "[3]5>6");
    // 0x10004 leaves 4 over when divided by 8. The head's own type is still listed, because the
    // chain ends after the node with the bad link.
    tasks().link(head, 0x10004); // goes on, to an address not aligned to 8
    EXPECT_EQ(task_snapshot_text(task_snapshot(p).chains), "[3]5");
}

TEST_F(TaskCopy, WithoutATreeOrOnAnotherBuildTheSnapshotIsEmpty) {
    // With automatic trees off the ped has no tree until set_chain makes one further down, so one
    // ped serves both halves of the test.
    tasks().auto_trees = false;
    const std::uint64_t p = ped();
    EXPECT_FALSE(task_tree_of(p).has_value());
    const TaskSnapshot none = task_snapshot(p);
    EXPECT_TRUE(none.chains.empty());
    EXPECT_EQ(none.tree_word, k_no_task_tree);
    EXPECT_EQ(task_snapshot_text(none.chains), "none");
    EXPECT_EQ(task_slots(p), (std::array<std::uint64_t, 6>{}));

    tasks().set_chain(p, 3, {114});
    ASSERT_TRUE(task_tree_of(p).has_value());
    // The successful check just above is remembered; without forgetting it, the changed code byte
    // would go unnoticed.
    quarn::forget_game_build_check();
    game.write_code(0x4F3EA40, std::vector<std::uint8_t>{0x90}); // another build
    EXPECT_FALSE(task_tree_of(p).has_value());
    EXPECT_EQ(copy_ped_task(p, ped()).error(), "no task tree (or an unknown game build)");
}

TEST_F(TaskCopy, CopiesSlotsFiveFourThreeAndTellsTheObjectAfterTheCopy) {
    const std::uint64_t from = ped(), to = ped();
    tasks().set_chain(from, 3, {114});
    tasks().set_chain(from, 4, {7, 8});
    tasks().set_chain(from, 5, {119});
    tasks().give_tree(to);
    const CopyResult copied = copy_ped_task(from, to);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    // The list is in the order of the setter calls, 5 first, and names the head's type for slot 4,
    // not the whole chain.
    EXPECT_EQ(copied_text(*copied), "[(5, 119), (4, 7), (3, 114)]");
    EXPECT_EQ(tasks().chain(to, 5), std::vector<std::uint32_t>{119});
    EXPECT_EQ(tasks().chain(to, 4), std::vector<std::uint32_t>{7}); // the head's clone alone
    EXPECT_EQ(tasks().chain(to, 3), std::vector<std::uint32_t>{114});
    EXPECT_NE(tasks().slot(to, 3), tasks().slot(from, 3)) << "a clone, not the node itself";
    EXPECT_EQ(tasks().after_copy_calls(), 1);
    ASSERT_EQ(game.calls_to(quarn::sim::k_sim_body_set_task).size(), 3u);
    // The setter takes the tree, the task and then the slot, so argument 2 is the slot and the
    // first call must be for 5.
    EXPECT_EQ(game.calls_to(quarn::sim::k_sim_body_set_task)[0].args[2], 5u);
}

TEST_F(TaskCopy, SlotFiveHoldingBoth114And1IsCopiedFromItsFirstType1Node) {
    struct Row {
        std::vector<std::uint32_t> chain;
        std::uint32_t given;
    };
    // Only the first row holds both types and is copied from its type-1 node. The others lack one
    // of the two and give their head, as {9, 1} shows: type 1 is there, but 9 is given.
    const Row rows[] = {{{114, 9, 1, 1}, 1}, {{114, 9}, 114}, {{1, 9}, 1}, {{9, 1}, 9}};
    for (const Row& row : rows) {
        // Joins length and type into one number that differs for each row: 4001, 2114, 2001 and
        // 2009.
        SCOPED_TRACE(row.chain.size() * 1000 + row.given);
        const std::uint64_t from = ped(), to = ped();
        tasks().set_chain(from, 5, row.chain);
        tasks().give_tree(to);
        const CopyResult copied = copy_ped_task(from, to);
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ(*copied, (CopiedTasks{{5, row.given}}));
    }
}

TEST_F(TaskCopy, Refusals) {
    const std::uint64_t from = ped();
    tasks().set_chain(from, 5, {2});
    {
        SCOPED_TRACE("a tree of another setter");
        const std::uint64_t to = ped();
        // Gives the tree a setter that is a known game function but neither of the two accepted
        // ones, so the refusal rests on the address.
        tasks().give_tree(to, quarn::sim::k_sim_fn_clone);
        EXPECT_EQ(copy_ped_task(from, to).error(), "unknown task tree");
    }
    {
        SCOPED_TRACE("the other known setter is taken");
        const std::uint64_t to = ped();
        tasks().give_tree(to, quarn::sim::k_sim_fn_set_task_b);
        EXPECT_TRUE(copy_ped_task(from, to).has_value());
    }
    {
        SCOPED_TRACE("busy");
        const std::uint64_t to = ped();
        tasks().set_busy(true);
        EXPECT_EQ(copy_ped_task(from, to).error(), k_copy_busy);
        // Must be cleared again, or the next case would end at the busy test before any clone is
        // made.
        tasks().set_busy(false);
    }
    {
        SCOPED_TRACE("a clone of another type is not given");
        const std::uint64_t to = ped();
        // Comes last because it changes the source node that all these cases share. Slot 5 is the
        // only one filled, so dropping its clone leaves nothing given and the whole copy fails.
        tasks().set_clone_type(tasks().slot(from, 5), 3);
        EXPECT_EQ(copy_ped_task(from, to).error(), "no task to copy");
        EXPECT_EQ(tasks().slot(to, 5), 0u);
        EXPECT_EQ(count_log("sembla: task 2 copied as 3 ; not given"), 1u);
    }
}

TEST_F(TaskCopy, FunctionsOutsideTheGamesCodeAreNeverCalled) {
    const std::uint64_t from = ped(), to = ped();
    tasks().set_chain(from, 5, {2});
    tasks().set_chain(from, 3, {114});
    game.place_function(quarn::sim::k_sim_fn_outside_code);
    // Only the node in slot 5 gets the outside function. Slot 3 keeps its own, which shows that
    // one refused slot does not stop the rest.
    tasks().set_clone_function(tasks().slot(from, 5),
                               game.address(quarn::sim::k_sim_fn_outside_code));
    const CopyResult copied = copy_ped_task(from, to);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(*copied, (CopiedTasks{{3, 114}}));
    EXPECT_TRUE(game.calls_to(quarn::sim::k_sim_fn_outside_code).empty());
    // The object told after a copy, its slot pointing outside the code: not called either.
    std::uint64_t record = tasks().record_of(to), vtable = 0;
    // The object told after a copy lies 0x640 into the record. Its first 8 bytes are the virtual
    // table, and 0x28 below is the entry that the copy calls.
    game.peek(record + 0x640, &vtable, 8);
    const std::uint64_t outside = game.address(quarn::sim::k_sim_fn_outside_code);
    game.poke(vtable + 0x28, &outside, 8);
    EXPECT_TRUE(copy_ped_task(from, to).has_value());
    EXPECT_TRUE(game.calls_to(quarn::sim::k_sim_fn_outside_code).empty());
    // The one call is from the first copy, before the entry was changed; the second copy added
    // none.
    EXPECT_EQ(tasks().after_copy_calls(), 1);
}

TEST_F(TaskCopy, ActivityAndClips) {
    EXPECT_TRUE(has_activity({{3, {2}}}));
    EXPECT_TRUE(has_activity({{5, {2, 123}}}));
    EXPECT_TRUE(has_activity({{4, {119}}}));
    // 115 lies right beside 114 but is not one of the activity types, so matching must be exact.
    EXPECT_FALSE(has_activity({{4, {2, 1}}, {5, {115}}}));
    EXPECT_FALSE(has_activity({}));

    const std::uint64_t p = ped();
    tasks().set_chain(p, 3, {2});
    // Slot 3 has no type-1 node, so the search has to pass on to slot 4 in the steps that follow.
    EXPECT_EQ(task_clip_of(p), 0u);
    const std::uint64_t head = tasks().set_chain(p, 4, {9, 1});
    std::uint64_t clip_node = 0;
    game.peek(head + 0x20, &clip_node, 8);
    EXPECT_EQ(task_clip_of(p), 0u) << "a type-1 node without a clip gives none";
    tasks().set_clip(clip_node, 0xC11B);
    EXPECT_EQ(task_clip_of(p), 0xC11Bu);
}
