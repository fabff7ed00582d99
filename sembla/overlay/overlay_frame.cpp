/*
 * Makes one attempt at a frame: an acquire load of the valid flag, one try at the lock, then
 * copying, drawing and releasing.
 */
#include "sembla/overlay/overlay_frame.hpp"

namespace sembla {

CanvasRect rasterize_published_frame(OverlayShared& shared, OverlayRenderState& state,
                                     std::uint32_t width, std::uint32_t height) {
    if (shared.scene.valid.load(std::memory_order_acquire) != 1) {
        return {};
    }
    if (!shared.lock.try_take()) {
        return {};
    }
    // Assigning reuses the vector's capacity, so a frame with no more instances than before
    // allocates nothing here.
    state.snapshot.assign(shared.scene.instances.begin(), shared.scene.instances.end());
    state.view = shared.scene.view;
    const CanvasRect rect =
        rasterize_overlay(shared.slots, state.view, state.snapshot, width, height, state.target);
    shared.lock.release();
    return rect;
}

} // namespace sembla
