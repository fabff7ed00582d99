// The mesh upkeep on the player and nearby NPCs (`Soldiers`): external meshes kept installed in
// their drawables while they are near, with per-draw textures, and everything put back on unload.
//
// Not built yet: until it is, the record stays empty, its tick installs nothing and its restore
// has nothing to put back. Home thread only, with the `ModState` that holds the record borrowed.
#pragma once

#include "quarn/core/services.hpp"

namespace sembla {

struct Soldiers {
    // One tick of the upkeep. Not built yet: does nothing.
    void tick(const quarn::Ctx& ctx);
    // Puts back every game word and pointer the upkeep changed (only where the game still holds
    // what was written) and empties the record. Not built yet: nothing was changed.
    void restore_all(const quarn::Ctx& ctx);
};

} // namespace sembla
