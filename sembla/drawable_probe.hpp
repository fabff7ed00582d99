// The drawable probe: one dump of the player's drawables and vertex buffers to the log and the
// dump file, requested by the settings file's probe key and run by the mod's tick once per
// request.
//
// Not built yet: until it is, a requested probe reads and writes nothing.
#pragma once

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

void run_drawable_probe(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
