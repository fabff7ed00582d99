/*
 * Carries scenes and mesh slots from the game thread to the render thread through one heap record,
 * created on first use by compare-exchange and not freed here. The instance list and the slot
 * table change only under the record's one lock, while the scene's valid flag has its own atomic
 * stores. Meshes taken out of the table are moved out under the lock and destroyed after it is
 * released.
 */
#include "sembla/overlay/overlay_shared.hpp"

#include <algorithm>
#include <utility>

namespace sembla {

namespace {

// Built on first use: nothing runs global constructors in the library.
constinit std::atomic<OverlayShared*> g_shared{nullptr};

} // namespace

OverlayShared& overlay_shared() {
    OverlayShared* shared = g_shared.load(std::memory_order_acquire);
    if (shared != nullptr) {
        return *shared;
    }
    OverlayShared* made = new OverlayShared();
    if (g_shared.compare_exchange_strong(shared, made, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        return *made;
    }
    delete made; // another thread was first
    // The failed exchange loaded the winner's pointer into `shared`.
    return *shared;
}

OverlayShared* overlay_shared_if_made() {
    return g_shared.load(std::memory_order_acquire);
}

void publish_overlay_scene(OverlayShared& shared, const quarn::Scene3dView& view,
                           std::span<const quarn::Scene3dInstance> instances) {
    if (instances.empty()) {
        empty_overlay_scene(shared);
        return;
    }
    const std::size_t n = std::min(instances.size(), k_max_scene_instances);
    shared.lock.take_spinning();
    shared.scene.view = view;
    shared.scene.instances.assign(instances.begin(), instances.begin() + n);
    // Set last, so a reader that acquires the 1 finds the list and view already written.
    shared.scene.valid.store(1, std::memory_order_release);
    shared.lock.release();
}

bool empty_overlay_scene(OverlayShared& shared) {
    shared.scene.valid.store(0, std::memory_order_release);
    if (!shared.lock.try_take()) {
        return false;
    }
    shared.scene.instances.clear();
    shared.lock.release();
    return true;
}

bool swap_overlay_slot(OverlayShared& shared, std::uint32_t number,
                       std::optional<OverlaySlot>& slot) {
    if (number >= k_overlay_slot_count) {
        return false;
    }
    shared.lock.take_spinning();
    // Also true after clear_overlay_slots, so the next swap builds the table again.
    if (shared.slots.entries.size() != k_overlay_slot_count) {
        grow_slot_table(shared.slots, std::nullopt);
    }
    std::swap(shared.slots.entries[number], slot);
    shared.lock.release();
    return true;
}

void clear_overlay_slots(OverlayShared& shared) {
    // Declared outside the locked stretch: its destructor frees the meshes when the function ends,
    // after the release.
    std::vector<std::optional<OverlaySlot>> old;
    shared.lock.take_spinning();
    std::swap(old, shared.slots.entries);
    shared.lock.release();
}

} // namespace sembla
