#include "quarn/mesh/colour_palette.hpp"

#include <gtest/gtest.h>

using namespace quarn;

namespace {

std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
    return r | g << 8 | b << 16 | a << 24;
}

// Colour i of a grid whose key is `red` / 8 << 10 | i: green 8 (i / 32), blue 8 (i % 32).
std::uint32_t grid(std::uint32_t i, std::uint32_t red = 0) {
    return rgba(red, 8 * (i / 32), 8 * (i % 32));
}

// The 256 grid colours, each twice.
std::vector<std::uint32_t> grid_twice() {
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 256; ++i) {
        colours.push_back(grid(i));
        colours.push_back(grid(i));
    }
    return colours;
}

} // namespace

// The palette serves the vertex colours of meshes without a texture.
TEST(VertexEncoder, PaletteKeepsThe256MostFrequentColours) {
    // 300 colours of distinct keys in ascending order: the first 44 once, the others twice.
    std::vector<std::uint32_t> colours;
    for (std::uint32_t i = 0; i < 300; ++i) {
        colours.push_back(grid(i, 16));
        if (i >= 44) {
            colours.push_back(grid(i, 16));
        }
    }
    const ColourPalette p = build_colour_palette(colours);
    ASSERT_EQ(p.colours.size(), 256u);
    ASSERT_EQ(p.indices.size(), colours.size());
    for (std::uint32_t k = 0; k < 256; ++k) {
        EXPECT_EQ(p.colours[k], grid(44 + k, 16)) << k;
    }
    for (std::size_t v = 44; v < colours.size(); ++v) {
        EXPECT_EQ(p.colours[p.indices[v]], colours[v]) << v;
    }
    // Dropped colours take the nearest kept one: (16, 0, 0) is 16 from (16, 16, 0); (16, 0, 248)
    // is 8 from (16, 8, 248); (16, 8, 88) is 8 from both (16, 8, 96) and (16, 16, 88), and the
    // first of them in the palette wins.
    EXPECT_EQ(p.colours[p.indices[0]], grid(64, 16));
    EXPECT_EQ(p.colours[p.indices[31]], grid(63, 16));
    EXPECT_EQ(p.indices[43], 0u);
}

TEST(VertexEncoder, PaletteGroupsAverageAndBreakTies) {
    struct Row {
        const char* name;
        std::vector<std::uint32_t> colours;
        std::vector<std::uint32_t> palette;
        std::vector<std::uint8_t> indices;
    };
    const std::uint32_t near_top = rgba(9, 60, 250); // 101 from (0, 56, 248), grid colour 255
    std::vector<std::uint32_t> dropped_near = grid_twice();
    dropped_near.push_back(near_top);
    std::vector<std::uint32_t> dropped_tie = grid_twice();
    dropped_tie.push_back(rgba(8, 0, 4)); // as far from (0, 0, 0) as from (0, 0, 8)
    std::vector<std::uint8_t> grid_indices;
    for (std::uint32_t i = 0; i < 256; ++i) {
        grid_indices.push_back(static_cast<std::uint8_t>(i));
        grid_indices.push_back(static_cast<std::uint8_t>(i));
    }
    std::vector<std::uint32_t> grid_palette;
    for (std::uint32_t i = 0; i < 256; ++i) {
        grid_palette.push_back(grid(i));
    }
    std::vector<std::uint8_t> near_indices = grid_indices;
    near_indices.push_back(255);
    std::vector<std::uint8_t> tie_indices = grid_indices;
    tie_indices.push_back(0);
    const Row rows[] = {
        {"empty", {}, {}, {}},
        {"one key: the average, alpha 255",
         {rgba(0x30, 0x20, 0x10, 0x80), rgba(0x37, 0x27, 0x17, 0x00)},
         {rgba(0x33, 0x23, 0x13)},
         {0, 0}},
        {"equal counts in key order",
         {rgba(0, 0, 40), rgba(0, 0, 24), rgba(0, 0, 72), rgba(200, 0, 0), rgba(200, 0, 0)},
         {rgba(200, 0, 0), rgba(0, 0, 24), rgba(0, 0, 40), rgba(0, 0, 72)},
         {2, 1, 3, 0, 0}},
        {"a dropped colour takes the nearest", dropped_near, grid_palette, near_indices},
        {"the first of two nearest", dropped_tie, grid_palette, tie_indices},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ColourPalette p = build_colour_palette(row.colours);
        EXPECT_EQ(p.colours, row.palette);
        EXPECT_EQ(p.indices, row.indices);
    }
    EXPECT_EQ(colour_key(rgba(0xFF, 0x07, 0x08)), 31u << 10 | 0u << 5 | 1u);
}
