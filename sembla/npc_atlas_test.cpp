// The NPC texture atlas: tile placement (with and without the player's model), the
// nearest-pixel fill, the texture coordinates moved into the tiles and the cases with no atlas.
#include "sembla/npc_atlas.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace sembla;

namespace {

// The colour is written as a whole word, the way `at` reads it, so the tests can compare plain
// numbers.
BakedTexture solid(std::uint32_t width, std::uint32_t height, std::uint32_t colour) {
    BakedTexture t{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < t.rgba.size(); i += 4) {
        std::memcpy(t.rgba.data() + i, &colour, 4);
    }
    return t;
}

// Level n is filled with colour + n, so one pixel tells both model and level: 0x201 is the mid
// level of the model made with 0x200. With `full_texture` false only level 0 goes without a
// texture.
NpcModelLevels model(std::string name, std::uint32_t colour, bool full_texture = true) {
    NpcModelLevels m;
    m.name = std::move(name);
    for (std::uint32_t level = 0; level < 3; ++level) {
        NpcModel l;
        // Two opposite corners and a point whose u and v differ, so that swapped axes would show.
        l.mesh.uvs = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.25f}};
        if (level != 0 || full_texture) {
            l.texture = solid(4, 4, colour + level);
        }
        m.levels.push_back(std::move(l));
    }
    return m;
}

std::uint32_t at(const BakedTexture& t, std::uint32_t x, std::uint32_t y) {
    std::uint32_t word = 0;
    std::memcpy(&word, t.rgba.data() + (std::size_t{y} * t.width + x) * 4, 4);
    return word;
}

TEST(NpcAtlas, TilesOfTwoModelsWhenTheSecondIsThePlayers) {
    // The player's model comes second, so the model before it keeps its place j = 0.
    const std::vector<NpcModelLevels> models = {model("a.glb", 0x100), model("me.glb", 0x200)};
    const std::vector<AtlasPlacement> places = atlas_placements(models, "me.glb");
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].mid, (AtlasTile{1024, 0, 512}));
    EXPECT_EQ(places[0].low, (AtlasTile{1024, 1024, 256}));
    EXPECT_EQ(places[0].full, (AtlasTile{0, 1024, 512}));
    EXPECT_EQ(places[1].mid, (AtlasTile{1536, 0, 512}));
    EXPECT_EQ(places[1].low, (AtlasTile{1280, 1024, 256}));
    EXPECT_EQ(places[1].full, (AtlasTile{0, 0, 1024}));

    // The player's model first: the other model's place j is one less.
    const std::vector<NpcModelLevels> swapped = {model("me.glb", 0x200), model("a.glb", 0x100),
                                                 model("b.glb", 0x300)};
    const std::vector<AtlasPlacement> after = atlas_placements(swapped, "me.glb");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].full, (AtlasTile{0, 1024, 512}));
    EXPECT_EQ(after[2].full, (AtlasTile{512, 1024, 512}));
    // Mid and low tiles go by the index in the list, not by j: index 2 starts the second mid row,
    // while the low tiles go on along their single row.
    EXPECT_EQ(after[2].mid, (AtlasTile{1024, 512, 512}));
    EXPECT_EQ(after[2].low, (AtlasTile{1536, 1024, 256}));
}

TEST(NpcAtlas, NoAtlasUnlessOneToFourModelsHaveTexturedMidAndLowLevels) {
    struct Row {
        const char* name;
        std::vector<NpcModelLevels> models;
        bool atlas;
    };
    std::vector<NpcModelLevels> five;
    for (std::uint32_t i = 0; i < 5; ++i) {
        five.push_back(model("m" + std::to_string(i), i << 8));
    }
    std::vector<NpcModelLevels> four(five.begin(), five.begin() + 4);
    // Each refused list from here on is a valid one-model list with a single thing broken, so a
    // failure points at one check.
    std::vector<NpcModelLevels> no_low = {model("a", 1)};
    no_low[0].levels[2].texture.reset();
    std::vector<NpcModelLevels> two_levels = {model("a", 1)};
    two_levels[0].levels.pop_back();
    std::vector<NpcModelLevels> short_pixels = {model("a", 1)};
    // 63 bytes for a 4 x 4 texture that needs 64.
    short_pixels[0].levels[1].texture->rgba.pop_back();
    std::vector<NpcModelLevels> untextured_full = {model("a", 1, false)};
    const Row rows[] = {
        {"none", {}, false},
        {"five", five, false},
        {"four", four, true},
        {"a low level without texture", no_low, false},
        {"two levels", two_levels, false},
        {"pixels short of the size", short_pixels, false},
        {"full level untextured", untextured_full, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Building changes the models, so it works on a copy and row.models stays as the reference
        // for the comparison below.
        std::vector<NpcModelLevels> models = row.models;
        const auto atlas = build_npc_atlas(models, "");
        ASSERT_EQ(atlas.has_value(), row.atlas);
        // The empty list has no model to compare, so it is skipped.
        if (!row.atlas && !models.empty() && models[0].levels.size() > 1) {
            EXPECT_EQ(models[0].levels[1].mesh.uvs, row.models[0].levels[1].mesh.uvs)
                << "left as they were";
        }
    }
}

TEST(NpcAtlas, LevelsMoveIntoTheirTilesAndGiveUpTheirTextures) {
    std::vector<NpcModelLevels> models = {model("a.glb", 0x100), model("me.glb", 0x200, false)};
    // Two columns of colour in the first model's mid texture: the tile's halves take one each.
    BakedTexture split = solid(2, 1, 0xAA);
    // The second pixel starts at byte 4. The length is given because the literal holds zero bytes;
    // on a little-endian machine the word reads as 0xBB.
    std::memcpy(split.rgba.data() + 4, "\xBB\0\0\0", 4);
    models[0].levels[1].texture = split;
    const auto atlas = build_npc_atlas(models, "me.glb");
    ASSERT_TRUE(atlas);
    ASSERT_EQ(atlas->width, 2048u);
    ASSERT_EQ(atlas->rgba.size(), 2048u * 2048 * 4);
    EXPECT_EQ(at(*atlas, 1024, 0), 0xAAu);
    // Column 255 is the last of the left half: 255 x 2 / 512 = 0, while column 256 gives 1.
    EXPECT_EQ(at(*atlas, 1024 + 255, 511), 0xAAu);
    EXPECT_EQ(at(*atlas, 1024 + 256, 0), 0xBBu);
    EXPECT_EQ(at(*atlas, 1535, 511), 0xBBu);
    EXPECT_EQ(at(*atlas, 1536, 0), 0x201u) << "the second model's mid";
    EXPECT_EQ(at(*atlas, 1024, 1024), 0x102u) << "the first model's low";
    EXPECT_EQ(at(*atlas, 0, 1024), 0x100u) << "the first model's full";
    EXPECT_EQ(at(*atlas, 0, 0), 0u) << "the player's model has no full texture";
    // The first sample is taken at column 256 of its tile, just inside the right half, hence 0xBB.
    // With two models the third mid tile is never filled and reads 0.
    EXPECT_EQ(atlas_samples(*atlas), (std::array<std::uint32_t, 4>{0xBB, 0x201, 0, 0x102}));

    EXPECT_FALSE(models[0].levels[0].texture);
    EXPECT_FALSE(models[0].levels[1].texture);
    EXPECT_FALSE(models[0].levels[2].texture);
    EXPECT_FALSE(models[1].levels[0].texture) << "had none";
    using Uvs = std::vector<std::array<float, 2>>;
    // The tile (1024, 0, 512) gives scale 0.25 and offset (0.5, 0), so (0.5, 0.25) becomes (0.625,
    // 0.0625).
    EXPECT_EQ(models[0].levels[1].mesh.uvs, (Uvs{{0.5f, 0.0f}, {0.75f, 0.25f}, {0.625f, 0.0625f}}));
    // The tile (1280, 1024, 256) gives scale 0.125 and offset (0.625, 0.5), so (1, 1) becomes
    // (0.75, 0.625).
    EXPECT_EQ(models[1].levels[2].mesh.uvs,
              (Uvs{{0.625f, 0.5f}, {0.75f, 0.625f}, {0.6875f, 0.53125f}}));
    EXPECT_EQ(models[1].levels[0].mesh.uvs, (Uvs{{0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.25f}}))
        << "a level left out of the atlas keeps its coordinates";
}

TEST(NpcAtlas, CoordinatesOutsideTheTextureAreClamped) {
    quarn::GlbMesh mesh;
    // u = -0.5 and NaN both become 0 and land on the tile's left edge, 0.5. v = 2 becomes 1 and
    // lands on its lower edge, 0.25 + 0.25.
    mesh.uvs = {{-0.5f, 2.0f}, {__builtin_nanf(""), 1.0f}};
    remap_uvs_to_tile(mesh, {1024, 512, 512});
    using Uvs = std::vector<std::array<float, 2>>;
    EXPECT_EQ(mesh.uvs, (Uvs{{0.5f, 0.5f}, {0.5f, 0.5f}}));
}

} // namespace
