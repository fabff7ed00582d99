// The debug and experiment keys of the mod's settings file: switches of the in-game mesh install
// (process-wide, quarn/install/install_settings.hpp), requests and settings of the vehicle and
// debug tools (`vehicle_state`), the mesh upkeep's settings (`soldiers_state`), a few `ModState`
// fields, the rig posing switches, and the one-shot actions (sembla/debug_actions.hpp), each at
// its key's place. Only an application of the file reads them, in two groups at fixed places of
// its order.
//
// Keys are compared without ASCII case and the last occurrence decides. An absent key leaves its
// destination as it was, except the keys that are reset on every application (`vehicle_scan`,
// `vehicle_touch`, the three `veh_tex` flags and `veh_hide_alt`, `debug_axes`,
// `rig_skel_parent`, `rig_source`, `debug_camera`, `cam_npc`, the three NPC flags and
// `npc_mid_ch25`) and `veh_tex_keep`, which falls back to its default. A value that does not read
// is skipped or gives the key's stated fallback; nothing stops the application. Numbers that
// are not finite count as unreadable.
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
