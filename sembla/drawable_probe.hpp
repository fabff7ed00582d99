// The drawable probe: once per request (the settings file's `native_dump`), the player's draw
// object and its render data are searched for drawables, the components of the first render
// data are scored as hosts for an external mesh, what was found goes to the log, and the
// vertex layout and raw vertex and meshlet bytes of the best host are written to
// "quarn_vbdump.bin" in the game's folder.
//
// Every game read is guarded, and a range is copied only when it is readable whole: a vertex
// range that is not gives no file (the last log line says ok=false), a meshlet range that is not
// gives a file without meshlet words. Meshlet words are read only through their CPU address.
// Every line but the candidate count is written only while debugging is on.
//
// Home thread only, inside the tick.
#pragma once

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// Clears the request and runs the probe once.
void run_drawable_probe(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
