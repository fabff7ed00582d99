// The MID/LOW texture atlas of the NPC mesh list: one 2048 x 2048 RGBA image holding the middle
// and low levels' textures of up to four NPC models (and their full levels' where they have
// one), so that every NPC draws with one texture whatever model it wears.
//
//   x: 0         512       1024      1536      2048
//  y 0 +---------+---------+---------+---------+
//      |                   | mid 0   | mid 1   |
//      |  player's full    +---------+---------+
//      |  (1024)           | mid 2   | mid 3   |
// 1024 +---------+---------+--+--+--+--+-------+
//      | full 0  | full 1  |l0|l1|l2|l3| (low tiles: 256 x 256, rows 1024 to 1280)
// 1536 +---------+---------+
//      | full 2  | full 3  |
// 2048 +---------+---------+
//
// A model's full level goes to the 1024 tile when its file name is the player mesh's, else to
// the 512 tile of its place j among the other models. Tiles are filled by nearest-pixel
// sampling. A level placed in the atlas gives up its own texture, and its texture coordinates
// are clamped to [0, 1] and moved into its tile. Pure functions on the models in memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/mesh/glb_mesh.hpp"
#include "sembla/overlay/npc_models.hpp"
#include "sembla/overlay/tex_file.hpp"

namespace sembla {

inline constexpr std::uint32_t k_atlas_size = 2048;
inline constexpr std::size_t k_atlas_models_max = 4;
inline constexpr std::uint32_t k_mid_tile = 512;
inline constexpr std::uint32_t k_low_tile = 256;
inline constexpr std::uint32_t k_player_full_tile = 1024;
inline constexpr std::uint32_t k_full_tile = 512;

struct AtlasTile {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t size = 0;
    friend constexpr bool operator==(const AtlasTile&, const AtlasTile&) = default;
};

// Where one model's levels go: mid, low, and the full level when it has a texture.
struct AtlasPlacement {
    AtlasTile mid;
    AtlasTile low;
    std::optional<AtlasTile> full;
};

// The placements, one per model, when the atlas is used: one to four models, each with three
// levels and a usable texture on its mid and low levels. Empty otherwise.
std::vector<AtlasPlacement> atlas_placements(std::span<const NpcModelLevels> models,
                                             std::string_view player_mesh);

// Copies `source` into the square tile by nearest-pixel sampling (source row = min(row x
// height / size, height - 1), columns alike). `atlas` is a k_atlas_size square.
void fill_atlas_tile(BakedTexture& atlas, const BakedTexture& source, AtlasTile tile);

// Texture coordinates clamped to [0, 1], scaled by size / 2048 and moved by (x, y) / 2048.
void remap_uvs_to_tile(quarn::GlbMesh& mesh, AtlasTile tile);

// The atlas of the models, when `atlas_placements` uses one: every placed level's texture
// copied into its tile and dropped, its texture coordinates remapped. None (the models as they
// were) otherwise.
std::optional<BakedTexture> build_npc_atlas(std::span<NpcModelLevels> models,
                                            std::string_view player_mesh);

// The RGBA words (R in the lowest byte) at the centres of the first three mid tiles and the
// first low tile, for the debug line.
std::array<std::uint32_t, 4> atlas_samples(const BakedTexture& atlas);

} // namespace sembla
