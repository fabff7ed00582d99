// The overlay's shared records on one thread: the slot table's growth and swaps, the scene's
// publication and emptying, and a frame taken while the lock is free or taken.
#include <gtest/gtest.h>

#include <vector>

#include "sembla/overlay/overlay_frame.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

using namespace sembla;

namespace {

std::vector<quarn::Scene3dInstance> numbered_instances(std::size_t n) {
    std::vector<quarn::Scene3dInstance> list(n);
    for (std::size_t i = 0; i < n; ++i) {
        list[i] = make_instance(0, {0, 10, 0});
        // The phase doubles as an index tag, so a test can tell which instances were kept.
        list[i].phase = static_cast<float>(i);
    }
    return list;
}

std::optional<OverlaySlot> box_slot() {
    return make_box_slot({-1, 0, -1}, {1, 2, 1});
}

} // namespace

// Entry 5 is used twice: the first swap meets an empty entry, the second must return the first
// box.
TEST(OverlaySlotTable, FirstStoreGrowsToExactlySixtyFourEmptyEntries) {
    OverlayShared shared;
    std::optional<OverlaySlot> slot = box_slot();
    ASSERT_TRUE(swap_overlay_slot(shared, 5, slot));
    EXPECT_FALSE(slot.has_value()) << "the entry was empty before";
    ASSERT_EQ(shared.slots.entries.size(), k_overlay_slot_count);
    // Exactly one entry may hold a mesh: the growth left the others empty and the swap touched
    // number 5 alone.
    for (std::size_t i = 0; i < k_overlay_slot_count; ++i) {
        EXPECT_EQ(shared.slots.entries[i].has_value(), i == 5) << i;
    }

    // A later store keeps the size and hands the old mesh back.
    std::optional<OverlaySlot> second = make_box_slot({0, 0, 0}, {3, 3, 3});
    ASSERT_TRUE(swap_overlay_slot(shared, 5, second));
    ASSERT_TRUE(second.has_value());
    // The upper x bounds tell the two boxes apart: 1 belongs to the one handed back, 3 to the one
    // now stored.
    EXPECT_EQ(second->bounds_max[0], 1.0f);
    EXPECT_EQ(shared.slots.entries[5]->bounds_max[0], 3.0f);
    std::optional<OverlaySlot> last = box_slot();
    // 63 is the last number accepted, and storing there must not grow the table.
    EXPECT_TRUE(swap_overlay_slot(shared, 63, last));
    EXPECT_EQ(shared.slots.entries.size(), k_overlay_slot_count);
}

// The same record serves all three numbers, and its table must still be empty after each: the
// range check comes before the growth.
TEST(OverlaySlotTable, NumbersPastTheTableAreRefused) {
    OverlayShared shared;
    for (std::uint32_t number : {64u, 65u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(number);
        std::optional<OverlaySlot> slot = box_slot();
        EXPECT_FALSE(swap_overlay_slot(shared, number, slot));
        EXPECT_TRUE(slot.has_value()) << "the caller keeps its mesh";
        EXPECT_TRUE(shared.slots.entries.empty());
    }
}

TEST(OverlaySlotTable, GrowingDropsEntriesPastSixtyFour) {
    OverlaySlotTable table;
    // swap_overlay_slot keeps the table at 64 entries, so the oversized one is built by hand, with
    // a mesh in each entry to show which survive.
    table.entries.resize(70, box_slot());
    grow_slot_table(table, std::nullopt);
    ASSERT_EQ(table.entries.size(), k_overlay_slot_count);
    EXPECT_TRUE(table.entries[63].has_value()) << "entries below 64 stay";
}

TEST(OverlaySlotTable, ClearingEmptiesTheTable) {
    OverlayShared shared;
    std::optional<OverlaySlot> slot = box_slot();
    swap_overlay_slot(shared, 0, slot);
    clear_overlay_slots(shared);
    EXPECT_TRUE(shared.slots.entries.empty());
    // An attempt succeeds only while the lock byte is 0, so this fails if the clearing kept the
    // lock.
    EXPECT_TRUE(shared.lock.try_take()) << "the lock was released";
}

TEST(SharedTextures, CopiesShareTheListUntilTheLastGoes) {
    SharedTextures original({make_checker_texture(4, 2, false)});
    SharedTextures copy = original;
    EXPECT_TRUE(copy.same_list(original));
    // Replacing the original drops its hold, leaving the copy as the only owner of the list.
    original = SharedTextures();
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].pixels.size(), 16u) << "the copy still holds the list";
    SharedTextures moved = std::move(copy);
    // A move must take the list away from its source, not share it as a copy does.
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_TRUE(SharedTextures(std::vector<DecodedTexture>{}).empty());
}

TEST(OverlayScene, PublicationKeepsTheFirst256Instances) {
    OverlayShared shared;
    quarn::Scene3dView view = make_view({1, 2, 3});
    const std::vector<quarn::Scene3dInstance> built = numbered_instances(300);
    // 300 are offered and phases 0 to 255 stay, so the cut falls on the end of the list and the
    // order is kept.
    publish_overlay_scene(shared, view, built);
    EXPECT_EQ(shared.scene.valid.load(), 1);
    ASSERT_EQ(shared.scene.instances.size(), k_max_scene_instances);
    EXPECT_EQ(shared.scene.instances.front().phase, 0.0f);
    EXPECT_EQ(shared.scene.instances.back().phase, 255.0f);
    EXPECT_EQ(shared.scene.view.position, view.position);
    EXPECT_TRUE(shared.lock.try_take()) << "the lock was released";
}

TEST(OverlayScene, PublishingNothingEmptiesTheScene) {
    OverlayShared shared;
    // Filled first, so that the empty publication has a list and a valid flag to undo.
    publish_overlay_scene(shared, make_view({0, 0, 0}), numbered_instances(3));
    publish_overlay_scene(shared, make_view({0, 0, 0}), {});
    EXPECT_EQ(shared.scene.valid.load(), 0);
    EXPECT_TRUE(shared.scene.instances.empty());
}

TEST(OverlayScene, EmptyingWithTheLockTakenOnlyMarksTheSceneInvalid) {
    OverlayShared shared;
    publish_overlay_scene(shared, make_view({0, 0, 0}), numbered_instances(3));
    // The lock is not recursive: holding it on this one thread makes the next attempt fail just as
    // another thread's hold would.
    ASSERT_TRUE(shared.lock.try_take()); // as the render thread inside a frame
    EXPECT_FALSE(empty_overlay_scene(shared));
    EXPECT_EQ(shared.scene.valid.load(), 0);
    EXPECT_EQ(shared.scene.instances.size(), 3u) << "the list stays until the next emptying";
    shared.lock.release();
    EXPECT_TRUE(empty_overlay_scene(shared));
    EXPECT_TRUE(shared.scene.instances.empty());
}

// The record outlives a single test, so this checks only that the addresses agree, not that the
// record was absent at first.
TEST(OverlayScene, ProcessWideRecordIsMadeOnce) {
    OverlayShared& first = overlay_shared();
    EXPECT_EQ(&overlay_shared(), &first);
    EXPECT_EQ(overlay_shared_if_made(), &first);
}

TEST(OverlayFrame, DrawnOnlyWhileValidAndWithTheLockFree) {
    OverlayShared shared;
    std::optional<OverlaySlot> slot = box_slot();
    swap_overlay_slot(shared, 0, slot);
    OverlayRenderState state;
    // Slot 0 already holds a mesh here, so the missing scene alone stops the frame.
    EXPECT_EQ(rasterize_published_frame(shared, state, 100, 100).drawn, 0u)
        << "nothing published yet";

    publish_overlay_scene(shared, make_view({0, 0, 0}), {{make_instance(0, {0, 10, 0})}});
    const CanvasRect box{1, 30, 18, 40, 40};
    EXPECT_EQ(rasterize_published_frame(shared, state, 100, 100), box);
    ASSERT_EQ(state.snapshot.size(), 1u);

    // A frame makes one attempt at the lock, so holding it gives an empty result instead of
    // hanging this single thread.
    ASSERT_TRUE(shared.lock.try_take()); // the game thread swapping a slot in
    EXPECT_EQ(rasterize_published_frame(shared, state, 100, 100).drawn, 0u)
        << "a taken lock skips the frame";
    shared.lock.release();

    empty_overlay_scene(shared);
    EXPECT_EQ(rasterize_published_frame(shared, state, 100, 100).drawn, 0u);
    // Slot 0 kept its box while the scene was emptied, so publishing the instance again gives the
    // same rectangle.
    publish_overlay_scene(shared, make_view({0, 0, 0}), {{make_instance(0, {0, 10, 0})}});
    EXPECT_EQ(rasterize_published_frame(shared, state, 100, 100), box);
    EXPECT_TRUE(shared.lock.try_take()) << "the frame released the lock";
}
