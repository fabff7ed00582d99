// The debug camera: a scripted camera beside the player or cycling through nearby peds, switched
// by the settings file's debug keys and removed when its mode is 0.
//
// Not built yet: until it is, no camera is ever made, so the tick's call does nothing.
#pragma once

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// Runs at the end of every tick, and once from the unload hook after it set the mode to 0 (which
// removes the camera).
void debug_camera_tick(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
