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

#include <cstdint>
#include <optional>

#include "quarn/core/services.hpp"

namespace sembla {

struct ModState;

// The best host: a component of the draw object's first render data and its first geometry.
struct ProbeHost {
    std::uint32_t component = 0;
    std::uint64_t geometry = 0;
    int score = 0;
};

// The search of one draw object (the probe without its file): the candidate count, the drawables
// among the values and the hosts' scores go to the log; answers the best host, or none. Reads
// game memory only, through the guarded readers.
std::optional<ProbeHost> probe_draw_object(std::uint64_t draw_object);

// Clears the request and runs the probe once.
void run_drawable_probe(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
