// The debug and experiment keys of the mod's settings file: switches of the in-game mesh install,
// requests to the vehicle and debug tools, the NPC mesh list and the rig posing switches. Only an
// application of the file reads them, in two groups at fixed places of its order.
//
// Not built yet: until they are, both groups read nothing and change nothing.
#pragma once

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;
struct ModSettings;

// From `native_hide_direct` to `native_dump`: read after `native_mesh`, before the body keys.
void apply_install_experiment_keys(ModState& state, const quarn::Ctx& ctx,
                                   const ModSettings& settings);

// From `debug_axes` to `npc_mid_ch25`: read after the facial sliders, before `facial_additive`.
void apply_rig_experiment_keys(ModState& state, const quarn::Ctx& ctx, const ModSettings& settings);

} // namespace sembla
