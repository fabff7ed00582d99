/*
 * Packs the textures of several models into one square image and moves their texture coordinates
 * to match. The tiles are worked out first, by atlas_placements, which changes nothing;
 * build_npc_atlas then walks them and, level by level, copies the pixels, drops the level's own
 * texture and remaps its coordinates. An empty list of placements is the one sign that no atlas is
 * used, and it is known before a model is touched.
 */
#include "sembla/npc_atlas.hpp"

#include <algorithm>
#include <cstring>

namespace sembla {

namespace {

constexpr std::size_t k_levels = 3; // full, mid, low
constexpr std::size_t k_mid = 1;
constexpr std::size_t k_low = 2;

// A texture whose pixel bytes match its size.
bool usable(const std::optional<BakedTexture>& texture) {
    // The product is taken in 64 bits so that it does not wrap at 32: a 4 x 4 texture must hold
    // exactly 64 bytes.
    return texture && texture->width != 0 && texture->height != 0 &&
           texture->rgba.size() == std::uint64_t{texture->width} * texture->height * 4;
}

bool atlas_fits(std::span<const NpcModelLevels> models) {
    if (models.empty() || models.size() > k_atlas_models_max) {
        return false;
    }
    for (const NpcModelLevels& model : models) {
        // The level count is tested first, which keeps the two indexings after it in range. The
        // full level's texture is not asked for, as it is optional.
        if (model.levels.size() < k_levels || !usable(model.levels[k_mid].texture) ||
            !usable(model.levels[k_low].texture)) {
            return false;
        }
    }
    return true;
}

std::uint32_t pixel(const BakedTexture& texture, std::uint32_t x, std::uint32_t y) {
    std::uint32_t word = 0;
    std::memcpy(&word, texture.rgba.data() + (std::size_t{y} * texture.width + x) * 4, 4);
    return word;
}

} // namespace

std::vector<AtlasPlacement> atlas_placements(std::span<const NpcModelLevels> models,
                                             std::string_view player_mesh) {
    std::vector<AtlasPlacement> out;
    if (!atlas_fits(models)) {
        return out;
    }
    std::optional<std::size_t> player;
    for (std::size_t i = 0; i < models.size() && !player; ++i) {
        if (models[i].name == player_mesh) {
            player = i;
        }
    }
    for (std::uint32_t i = 0; i < models.size(); ++i) {
        AtlasPlacement place;
        // Two columns, filled row by row: model 3 gets x = 1024 + 512 and y = 512.
        place.mid = {k_atlas_size / 2 + k_mid_tile * (i % 2), k_mid_tile * (i / 2), k_mid_tile};
        // One row of tiles: the fourth starts at 1024 + 768 and ends exactly at 2048, so a higher
        // k_atlas_models_max would run off the image.
        place.low = {k_atlas_size / 2 + k_low_tile * i, k_atlas_size / 2, k_low_tile};
        if (usable(models[i].levels[0].texture)) {
            if (models[i].name == player_mesh) {
                place.full = AtlasTile{0, 0, k_player_full_tile};
            } else {
                // Models after the player's move up one place: with the player's at 1, models 0, 2
                // and 3 get j = 0, 1 and 2. The subtraction cannot wrap, since i is above *player
                // here.
                const std::uint32_t j = player && *player < i ? i - 1 : i;
                place.full = AtlasTile{k_full_tile * (j % 2),
                                       k_atlas_size / 2 + k_full_tile * (j / 2), k_full_tile};
            }
        }
        out.push_back(place);
    }
    return out;
}

void fill_atlas_tile(BakedTexture& atlas, const BakedTexture& source, AtlasTile tile) {
    for (std::uint32_t row = 0; row < tile.size; ++row) {
        // The 64-bit product keeps large sources from wrapping. With 4 source rows and a tile of
        // 512, rows 0 to 127 read source row 0 and row 128 reads row 1. The source must have at
        // least one row and column, and the tile must lie inside the atlas.
        const std::uint32_t sy = std::min<std::uint64_t>(
            std::uint64_t{row} * source.height / tile.size, source.height - 1);
        for (std::uint32_t column = 0; column < tile.size; ++column) {
            const std::uint32_t sx = std::min<std::uint64_t>(
                std::uint64_t{column} * source.width / tile.size, source.width - 1);
            const std::size_t to = (std::size_t{tile.y + row} * atlas.width + tile.x + column) * 4;
            const std::size_t from = (std::size_t{sy} * source.width + sx) * 4;
            std::memcpy(atlas.rgba.data() + to, source.rgba.data() + from, 4);
        }
    }
}

void remap_uvs_to_tile(quarn::GlbMesh& mesh, AtlasTile tile) {
    const float scale = static_cast<float>(tile.size) / k_atlas_size;
    const float dx = static_cast<float>(tile.x) / k_atlas_size;
    const float dy = static_cast<float>(tile.y) / k_atlas_size;
    for (std::array<float, 2>& uv : mesh.uvs) {
        // A NaN clamps to 0 as well: std::clamp would keep it.
        const float u = uv[0] >= 0.0f ? std::min(uv[0], 1.0f) : 0.0f;
        const float v = uv[1] >= 0.0f ? std::min(uv[1], 1.0f) : 0.0f;
        uv = {u * scale + dx, v * scale + dy};
    }
}

std::optional<BakedTexture> build_npc_atlas(std::span<NpcModelLevels> models,
                                            std::string_view player_mesh) {
    const std::vector<AtlasPlacement> places = atlas_placements(models, player_mesh);
    if (places.empty()) {
        return std::nullopt;
    }
    BakedTexture atlas{k_atlas_size, k_atlas_size,
                       std::vector<std::uint8_t>(std::size_t{k_atlas_size} * k_atlas_size * 4)};
    const auto place_level = [&](NpcModel& level, AtlasTile tile) {
        // The pixels are copied before the reset frees them. The texture is known to be present: a
        // placement is made only for a level that passed `usable`.
        fill_atlas_tile(atlas, *level.texture, tile);
        level.texture.reset();
        remap_uvs_to_tile(level.mesh, tile);
    };
    for (std::size_t i = 0; i < places.size(); ++i) {
        place_level(models[i].levels[k_mid], places[i].mid);
        place_level(models[i].levels[k_low], places[i].low);
        if (places[i].full) {
            place_level(models[i].levels[0], *places[i].full);
        }
    }
    return atlas;
}

std::array<std::uint32_t, 4> atlas_samples(const BakedTexture& atlas) {
    if (atlas.width != k_atlas_size || atlas.height != k_atlas_size ||
        atlas.rgba.size() != std::size_t{k_atlas_size} * k_atlas_size * 4) {
        return {};
    }
    const std::uint32_t mid = k_mid_tile / 2;
    const std::uint32_t half = k_atlas_size / 2;
    // The points read are (1280, 256), (1792, 256), (1280, 768) and (1152, 1152). A tile without a
    // model reads as 0, the fill of a new atlas.
    return {pixel(atlas, half + mid, mid), pixel(atlas, half + k_mid_tile + mid, mid),
            pixel(atlas, half + mid, k_mid_tile + mid),
            pixel(atlas, half + k_low_tile / 2, half + k_low_tile / 2)};
}

} // namespace sembla
