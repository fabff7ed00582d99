// Taking a frame on the render thread: the published scene, rasterised with the `OverlayLock`
// held for the whole rasterisation (the rasteriser reads the slot table), so that a slot swap or
// a publication on the game thread waits for at most one frame and never changes what is drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/game/scene3d.hpp"
#include "sembla/overlay/overlay_raster.hpp"
#include "sembla/overlay/overlay_shared.hpp"

namespace sembla {

// The render thread's own storage, reused frame after frame.
struct OverlayRenderState {
    std::vector<quarn::Scene3dInstance> snapshot; // the scene's instances, copied under the lock
    quarn::Scene3dView view;                      // the scene's view, copied under the lock
    RasterTarget target;                          // canvases and per-instance scratch
};

// Render thread, once per frame: nothing (flag 0) while the scene is not valid or when the lock
// is taken at the one attempt; otherwise copies the scene's view and instances, rasterises them
// with the slot table for a back buffer of `width` x `height` pixels into `state.target`, and
// releases the lock.
CanvasRect rasterize_published_frame(OverlayShared& shared, OverlayRenderState& state,
                                     std::uint32_t width, std::uint32_t height);

} // namespace sembla
