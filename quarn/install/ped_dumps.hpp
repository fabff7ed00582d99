// Diagnostic dumps of a ped's drawables for the log.
//
// `dump_ped_drawables` is what the mod's tick writes once after its start delay (when meshes are
// built into the player's drawable) and what the `probe_native_mesh` action writes: the ped's
// skeleton and facial bone indices, its draw handler and drawables. The dump is not built yet:
// until then it reads and writes nothing.
#pragma once

#include <cstdint>

namespace quarn {

// `ped` is the ped's game address (its record); any address is safe.
void dump_ped_drawables(std::uint64_t ped);

} // namespace quarn
