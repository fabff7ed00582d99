// The mesh upkeep on the player and nearby NPCs (`Soldiers`): external meshes kept installed in
// their drawables while they are near, with per-draw textures, and everything put back on unload.
//
// Not built yet beyond its models and texture sets: until it is, its tick installs nothing and
// its restore has nothing to put back. Home thread only, with the `ModState` that holds the
// record borrowed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/core/services.hpp"
#include "sembla/overlay/npc_models.hpp"
#include "sembla/overlay/tex_file.hpp"

namespace sembla {

struct Soldiers {
    // The shared atlas's texture set, once made.
    TextureSet atlas_cache;
    // The replacement models (`npc_glbs`), set by the settings re-read.
    std::vector<NpcModelLevels> models;
    // The 2048 x 2048 atlas of the models' textures, when the settings re-read built one.
    std::optional<BakedTexture> atlas_pixels;
    // Counts every texture-set name made (atlas, player and NPC names alike), before it is made.
    std::uint32_t texture_name_counter = 0;

    // One tick of the upkeep. Not built yet: does nothing.
    void tick(const quarn::Ctx& ctx);
    // Puts back every game word and pointer the upkeep changed (only where the game still holds
    // what was written) and empties the record. Not built yet: nothing was changed.
    void restore_all(const quarn::Ctx& ctx);

    // The atlas's texture set: the cached one, else (with atlas pixels) a new one named
    // "quarn_atlas_<milliseconds, hex>_<counter>", cached when it was made; an empty set without
    // pixels or when the diffuse is not made (the counter moves on all the same).
    TextureSet atlas_texture(quarn::ServicesCell& textures);
};

} // namespace sembla
