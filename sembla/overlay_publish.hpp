// The built-in overlay's scene, as the mod's tick publishes it while meshes are drawn by the
// built-in renderer: the tick drives the replace engine itself, collects the frame's instances
// and hands them to the render thread under the `OverlayLock`.
#pragma once

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;
struct OverlayShared;

// One tick's publication, with the state borrowed by the tick.
void publish_overlay_step(ModState& state, const quarn::Ctx& ctx, OverlayShared& shared);

} // namespace sembla
