// The overlay's two threads meeting at the lock: slot swaps and publications on the game thread
// against a render thread that rasterises, and clearing paths against a held lock. tools/test also
// builds this program with ThreadSanitizer, which checks every access of the shared records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sembla/overlay/overlay_frame.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "tools/overlay-frame/frame_scenes.hpp"

using namespace sembla;

namespace {

// Two meshes of different sizes: a frame shows the one or the other, never a mix.
OverlaySlot small_box() {
    // The largest x is 1 here and 2 in large_box; the tests below read bounds_max[0] to tell which
    // of the two an entry holds.
    return make_box_slot({-1, 0, -1}, {1, 2, 1});
}
OverlaySlot large_box() {
    return make_box_slot({-2, 0, -1}, {2, 3, 1});
}

// Draws the slot without a second thread, with the view, instance and 100 by 100 size of the swap
// test, so the result is the reference its frames are compared with.
CanvasRect rect_of(OverlaySlot slot) {
    OverlayShared shared;
    std::optional<OverlaySlot> entry = std::move(slot);
    swap_overlay_slot(shared, 0, entry);
    publish_overlay_scene(shared, make_view({0, 0, 0}), {{make_instance(0, {0, 10, 0})}});
    OverlayRenderState state;
    return rasterize_published_frame(shared, state, 100, 100);
}

// The acquire load pairs with the release store of the other thread, so whatever that thread did
// before raising the flag is visible here.
void wait_for(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
}

} // namespace

TEST(OverlayThreads, SlotSwapsAgainstADrawingReader) {
    const CanvasRect small = rect_of(small_box());
    const CanvasRect large = rect_of(large_box());
    ASSERT_EQ(small.drawn, 1u);
    // If both boxes gave the same rectangle, the comparison at the end could not tell a whole
    // frame from a mixed one.
    ASSERT_NE(small, large);

    OverlayShared shared;
    std::optional<OverlaySlot> first = small_box();
    swap_overlay_slot(shared, 0, first);
    const std::vector<quarn::Scene3dInstance> instances{make_instance(0, {0, 10, 0})};
    publish_overlay_scene(shared, make_view({0, 0, 0}), instances);

    std::atomic<bool> game_done{false};
    std::vector<CanvasRect> frames;
    std::thread render([&] {
        OverlayRenderState state;
        // Until the game thread is done, and at least one frame was drawn.
        while (!game_done.load(std::memory_order_acquire) || frames.empty()) {
            const CanvasRect rect = rasterize_published_frame(shared, state, 100, 100);
            // A frame that drew nothing is not recorded, so it neither counts as the one frame the
            // loop needs nor reaches the final comparison.
            if (rect.drawn == 1) {
                frames.push_back(rect);
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Built outside the lock, swapped in under it, the old mesh freed outside it again.
        std::optional<OverlaySlot> next = i % 2 == 0 ? large_box() : small_box();
        swap_overlay_slot(shared, 0, next);
        next.reset();
        // Republishes the same scene on passes 0, 10, up to 190, so the scene record is rewritten
        // twenty times while the expected rectangles stay the same two.
        if (i % 10 == 0) {
            publish_overlay_scene(shared, make_view({0, 0, 0}), instances);
        }
    }
    game_done.store(true, std::memory_order_release);
    // `frames` is a plain vector filled by the render thread; it may be read only after this join.
    render.join();

    ASSERT_FALSE(frames.empty());
    for (const CanvasRect& rect : frames) {
        ASSERT_TRUE(rect == small || rect == large);
    }
}

TEST(OverlayThreads, RegistrationWaitsForTheFrameBeingDrawn) {
    OverlayShared shared;
    std::optional<OverlaySlot> first = small_box();
    swap_overlay_slot(shared, 0, first);
    std::atomic<bool> holding{false};
    std::atomic<bool> swapping{false};
    bool old_entry_seen = false;
    std::thread render([&] {
        shared.lock.take_spinning(); // a frame being rasterised
        holding.store(true, std::memory_order_release);
        wait_for(swapping);
        // Gives the swap time to arrive at the held lock. A swap that comes later does not spoil
        // the test, since the entry is read before the release.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        old_entry_seen = shared.slots.entries[0]->bounds_max[0] == 1.0f;
        shared.lock.release();
    });
    wait_for(holding);
    std::optional<OverlaySlot> next = large_box();
    // Raised before the swap, not after it: the render thread keeps the lock until it sees this
    // flag, so a swap that had to finish first would wait forever.
    swapping.store(true, std::memory_order_release);
    swap_overlay_slot(shared, 0, next);
    render.join();
    EXPECT_TRUE(old_entry_seen) << "the frame being drawn still sees the old entry";
    EXPECT_EQ(shared.slots.entries[0]->bounds_max[0], 2.0f);
    ASSERT_TRUE(next.has_value());
    // The swap handed the replaced entry back through `next`: the small box, with its largest x of
    // 1.
    EXPECT_EQ(next->bounds_max[0], 1.0f);
}

TEST(OverlayThreads, PublicationWaitsForTheFrameBeingCopied) {
    OverlayShared shared;
    publish_overlay_scene(shared, make_view({0, 0, 0}), {{make_instance(0, {0, 10, 0})}});
    std::atomic<bool> holding{false};
    std::atomic<bool> publishing{false};
    std::size_t instances_seen = 0;
    std::thread render([&] {
        shared.lock.take_spinning(); // copying the frame
        holding.store(true, std::memory_order_release);
        wait_for(publishing);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        instances_seen = shared.scene.instances.size();
        shared.lock.release();
    });
    wait_for(holding);
    // Three instances against the one already published, so the count alone shows which frame a
    // reader saw.
    const std::vector<quarn::Scene3dInstance> next(3, make_instance(0, {0, 10, 0}));
    publishing.store(true, std::memory_order_release);
    publish_overlay_scene(shared, make_view({1, 2, 3}), next);
    render.join();
    EXPECT_EQ(instances_seen, 1u) << "the copy saw the old frame whole";
    EXPECT_EQ(shared.scene.instances.size(), 3u);
    EXPECT_EQ(shared.scene.view.position, (quarn::Vec3{1, 2, 3}));
    EXPECT_EQ(shared.scene.valid.load(), 1);
}

TEST(OverlayThreads, ClearingPathAgainstAHeldLock) {
    OverlayShared shared;
    std::optional<OverlaySlot> first = small_box();
    swap_overlay_slot(shared, 0, first);
    publish_overlay_scene(shared, make_view({0, 0, 0}), {{make_instance(0, {0, 10, 0})}});
    std::atomic<bool> holding{false};
    std::atomic<bool> cleared{false};
    std::size_t instances_seen = 0;
    std::thread render([&] {
        shared.lock.take_spinning();
        holding.store(true, std::memory_order_release);
        wait_for(cleared);
        instances_seen = shared.scene.instances.size();
        shared.lock.release();
    });
    wait_for(holding);
    // Here the flag the reader waits for is raised only after the call has returned. If the call
    // waited for the lock, both threads would hang.
    EXPECT_FALSE(empty_overlay_scene(shared)) << "one attempt, and the lock was taken";
    // The scene is marked invalid even though the lock was not obtained, so this flag changes
    // without it.
    EXPECT_EQ(shared.scene.valid.load(), 0);
    cleared.store(true, std::memory_order_release);
    render.join();
    EXPECT_EQ(instances_seen, 1u) << "the list stays while the reader holds the lock";

    CanvasRect next{};
    std::thread next_frame([&] {
        OverlayRenderState state;
        // The list still has its one instance, so a count of 0 has to come from the cleared valid
        // flag.
        next = rasterize_published_frame(shared, state, 100, 100);
    });
    next_frame.join();
    EXPECT_EQ(next.drawn, 0u) << "the next draw sees the scene invalid";
}
