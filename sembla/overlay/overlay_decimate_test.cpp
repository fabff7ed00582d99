// Reducing large overlay meshes: when a slot is reduced, how vertices are keyed and merged, and
// how the passes end. All meshes are procedural grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "sembla/overlay/overlay_decimate.hpp"

using namespace sembla;

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// A flat grid of `columns` x `rows` quads (two triangles each) over x 0..1 and z 0..1, facing
// up, colour 200, texture coordinates 1 + x, 2 + z (unwrapped), part 0.
OverlaySlot grid_slot(std::uint32_t columns, std::uint32_t rows) {
    OverlaySlot slot;
    // Both loops include their end, so there are (columns + 1) x (rows + 1) vertices: 201 x 121 =
    // 24,321 for a 200 x 120 grid.
    for (std::uint32_t i = 0; i <= rows; ++i) {
        for (std::uint32_t j = 0; j <= columns; ++j) {
            const float x = static_cast<float>(j) / static_cast<float>(columns);
            const float z = static_cast<float>(i) / static_cast<float>(rows);
            slot.positions.push_back({x, 0.0f, z});
            slot.normals.push_back({0.0f, 1.0f, 0.0f});
            // Starting at 1 and 2 puts the coordinates outside 0..1, so a reduction that stored
            // wrapped values instead of the source's own would show in the tests.
            slot.uvs.push_back({1.0f + x, 2.0f + z});
            slot.colors.push_back({200, 100, 50});
        }
    }
    const std::uint32_t stride = columns + 1;
    for (std::uint32_t i = 0; i < rows; ++i) {
        for (std::uint32_t j = 0; j < columns; ++j) {
            // Vertices lie row after row, so a + 1 is the next column and a + stride the next row;
            // with 200 columns the second row starts at vertex 201.
            const std::uint32_t a = i * stride + j;
            slot.indices.insert(slot.indices.end(), {a, a + 1, a + stride + 1});
            slot.indices.insert(slot.indices.end(), {a, a + stride + 1, a + stride});
            slot.part_ids.insert(slot.part_ids.end(), {0, 0});
        }
    }
    slot.materials = {{1, 0, {1, 1, 1, 1}}};
    // One 1 x 1 texture is enough to make the slot textured, which is what brings texture cells
    // into the keys.
    slot.textures = SharedTextures({DecodedTexture{{0xFFFFFFFFu}, 1, 1}});
    slot.bounds_min = {0, 0, 0};
    // With a largest extent of 1, a position cell is just the coordinate times the grid: x = 0.5
    // falls into cell 96 of 192.
    slot.bounds_max = {1, 0, 1};
    return slot;
}

// The slot's lists keep their promises: per-vertex lists as long as the positions, indices below
// the vertex count, one part per triangle.
void expect_consistent(const OverlaySlot& slot) {
    EXPECT_TRUE(overlay_slot_consistent(slot));
    EXPECT_EQ(slot.indices.size() % 3, 0u);
    EXPECT_EQ(slot.part_ids.size(), slot.indices.size() / 3);
    for (std::uint32_t index : slot.indices) {
        // A failed ASSERT returns from this helper only, so the calling test goes on; it also
        // requires the helper to return void.
        ASSERT_LT(index, slot.positions.size());
    }
}

// The defaults fix texture coordinate, part and facing, so that a test names only the field it
// varies.
OverlayClusterKey key(const OverlaySlot& slot, std::uint32_t pass, std::array<float, 3> position,
                      std::array<float, 2> uv = {0, 0}, std::uint16_t part = 0,
                      std::array<float, 3> normal = {0, 1, 0}) {
    return overlay_cluster_key(slot, decimation_grid(pass), position, uv, part, normal);
}

} // namespace

TEST(OverlayDecimate, GridsGetCoarserPassByPass) {
    const float position[] = {192.0f, 149.76f, 116.8128f, 91.1140f, 71.0689f, 55.4337f};
    // The last entry is the floor at work: 10.125 x 0.75 would be 7.59, which is raised to 8.
    const float texture[] = {32.0f, 24.0f, 18.0f, 13.5f, 10.125f, 8.0f};
    for (std::uint32_t pass = 1; pass <= 6; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_NEAR(decimation_grid(pass).position, position[pass - 1], 1e-3f);
        EXPECT_NEAR(decimation_grid(pass).texture, texture[pass - 1], 1e-4f);
    }
    // Without the floors, the eleven steps from pass 1 to pass 12 would leave about 12.5 position
    // cells and 1.4 texture cells.
    EXPECT_EQ(decimation_grid(12).position, 48.0f) << "the floors hold";
    EXPECT_EQ(decimation_grid(12).texture, 8.0f);
}

TEST(OverlayDecimate, KeysOfPositionsAndTextureCoordinates) {
    OverlaySlot slot = grid_slot(1, 1);
    slot.bounds_min = {0, 0, 0};
    slot.bounds_max = {2, 1, 0}; // largest extent 2; z's extent is taken as 1e-4
    // All axes are divided by the same extent 2: 1 / 2 x 192 = 96, 0.5 / 2 x 192 = 48 and 0.25 / 2
    // x 192 = 24, although z lies past its own bound. The texture cells round down: 0.49 x 32 =
    // 15.68 gives 15, 0.51 x 32 = 16.32 gives 16.
    const OverlayClusterKey k = key(slot, 1, {1.0f, 0.5f, 0.25f}, {0.49f, 0.51f});
    EXPECT_EQ(k.cell_x, 96);
    EXPECT_EQ(k.cell_y, 48);
    EXPECT_EQ(k.cell_z, 24);
    EXPECT_EQ(k.cell_u, 15);
    EXPECT_EQ(k.cell_v, 16);
    EXPECT_EQ(k.facing, 0b111);

    struct Row {
        float coordinate;
        std::int32_t cell;
    };
    // -0.01 / 2 x 192 = -0.96 has to round down to -1; cutting off the fraction would give 0 and
    // merge both sides of the lower bound.
    const Row positions[] = {{-0.01f, -1},
                             {1e30f, std::numeric_limits<std::int32_t>::max()},
                             {-1e30f, std::numeric_limits<std::int32_t>::min()},
                             {k_nan, 0}};
    for (const Row& row : positions) {
        SCOPED_TRACE(row.coordinate);
        EXPECT_EQ(key(slot, 1, {row.coordinate, 0, 0}).cell_x, row.cell);
    }
    struct UvRow {
        float u;
        std::int16_t cell;
    };
    // Wrapping keeps the fraction above the next lower whole number: 1.25 becomes 0.25 and cell 8,
    // -0.25 becomes 0.75 and cell 24. A float as large as 1e30 has no fraction, hence cell 0.
    const UvRow uvs[] = {{1.25f, 8}, {0.25f, 8}, {-0.25f, 24}, {k_nan, 0}, {1e30f, 0}};
    for (const UvRow& row : uvs) {
        SCOPED_TRACE(row.u);
        EXPECT_EQ(key(slot, 1, {0, 0, 0}, {row.u, 0}).cell_u, row.cell);
    }
    EXPECT_EQ(key(slot, 6, {0, 0, 0}, {0.49f, 0}).cell_u, 3) << "8 cells at the sixth pass";
}

TEST(OverlayDecimate, WhatKeepsCoincidentVerticesApart) {
    OverlaySlot textured = grid_slot(1, 1);
    OverlaySlot plain = textured;
    // The two slots differ in nothing but their textures, so these alone explain the different
    // outcomes below.
    plain.textures = SharedTextures();
    const std::array<float, 3> p{0.5f, 0.0f, 0.5f};
    EXPECT_FALSE(key(textured, 1, p, {0.49f, 0}) == key(textured, 1, p, {0.51f, 0}))
        << "a texture seam";
    EXPECT_TRUE(key(plain, 1, p, {0.49f, 0}) == key(plain, 1, p, {0.51f, 0}))
        << "no seam without textures";
    EXPECT_FALSE(key(textured, 1, p, {0, 0}, 0, {0, 1, 0}) ==
                 key(textured, 1, p, {0, 0}, 0, {0, -1, 0}))
        << "front and back of a sheet";
    // Only bit 2 is set: -1 is negative, any comparison with NaN is false, and 0 counts as not
    // negative.
    EXPECT_EQ(key(textured, 1, p, {0, 0}, 0, {-1, k_nan, 0}).facing, 0b100);
    EXPECT_FALSE(key(textured, 1, p, {0, 0}, 0) == key(textured, 1, p, {0, 0}, 1))
        << "different parts";
}

TEST(OverlayDecimate, At144002IndicesTheSlotIsLeftAlone) {
    OverlaySlot slot = grid_slot(200, 120); // 48,000 triangles
    // Whole triangles step from 144,000 to 144,003 indices, so two loose indices are needed to
    // land exactly on the limit.
    slot.indices.insert(slot.indices.end(), {0, 1});
    ASSERT_EQ(slot.indices.size(), k_overlay_index_limit);
    const OverlaySlot before = slot;
    EXPECT_EQ(decimate_overlay_mesh(slot), 0u);
    EXPECT_EQ(slot.indices, before.indices);
    EXPECT_EQ(slot.positions, before.positions);
}

TEST(OverlayDecimate, OneTriangleMoreIsReduced) {
    OverlaySlot slot = grid_slot(200, 120);
    // This repeats the first triangle of the grid (202 is stride + 1), so the count grows without
    // any new shape.
    slot.indices.insert(slot.indices.end(), {0, 1, 202});
    slot.part_ids.push_back(0);
    ASSERT_EQ(slot.indices.size(), k_overlay_index_limit + 1);
    // In x, 201 columns fall into 193 cells, while the 121 rows lie 1.6 cells apart and stay
    // separate. That leaves about 192 x 120 x 2 = 46,080 triangles, or 138,240 indices, so one
    // pass is enough.
    EXPECT_EQ(decimate_overlay_mesh(slot), 1u);
    EXPECT_LT(slot.indices.size(), k_overlay_index_limit);
    expect_consistent(slot);
    EXPECT_EQ(slot.bounds_max[0], 1.0f) << "the registered box stays";
    EXPECT_EQ(slot.materials.size(), 1u);
}

TEST(OverlayDecimate, MergedVerticesAverageAndKeepTheFirstMembersCoordinate) {
    OverlaySlot slot = grid_slot(300, 300); // 180,000 triangles
    // The reduction works in place, so the source coordinates have to be copied beforehand.
    const OverlaySlot source = slot;
    // 2 x 192^2 = 73,728 triangles are 221,184 indices, still above the limit, so the coarser
    // second grid is needed.
    EXPECT_EQ(decimate_overlay_mesh(slot), 2u) << "192 cells still leave 2 x 192^2 triangles";
    EXPECT_LE(slot.indices.size(), k_overlay_index_limit);
    expect_consistent(slot);
    // Cluster 0 starts with vertex 0; every kept coordinate is one of the sources', unwrapped.
    EXPECT_EQ(slot.uvs[0], source.uvs[0]);
    // Exact float comparison works here because a cluster copies its first member's coordinate; an
    // average would usually not be found in the set.
    std::set<std::pair<float, float>> source_uvs;
    for (const auto& uv : source.uvs) {
        source_uvs.insert({uv[0], uv[1]});
    }
    for (const auto& uv : slot.uvs) {
        ASSERT_TRUE(source_uvs.count({uv[0], uv[1]}) == 1);
    }
    for (std::size_t i = 0; i < slot.positions.size(); ++i) {
        // All sources share one colour and one normal, so any drift in the averages shows as an
        // inequality.
        ASSERT_EQ(slot.colors[i], (std::array<std::uint8_t, 3>{200, 100, 50}));
        ASSERT_EQ(slot.normals[i], (std::array<float, 3>{0, 1, 0}));
        ASSERT_GE(slot.positions[i][0], 0.0f);
        ASSERT_LE(slot.positions[i][0], 1.0f);
    }
}

TEST(OverlayDecimate, ClusterColoursAreIntegerAverages) {
    // Two coincident vertices of colours 255 and 0 (and 255 and 255): 127 and 255.
    OverlaySlot slot = grid_slot(200, 121);
    // The index of the first added vertex, taken before the list grows.
    const std::uint32_t a = static_cast<std::uint32_t>(slot.positions.size());
    for (std::array<std::uint8_t, 3> colour :
         {std::array<std::uint8_t, 3>{255, 255, 255}, std::array<std::uint8_t, 3>{0, 255, 255}}) {
        slot.positions.push_back({5.0f, 0, 5.0f});
        slot.normals.push_back({0, 1, 0});
        slot.uvs.push_back({0.5f, 0.5f});
        slot.colors.push_back(colour);
    }
    // The box has to reach the added pair at 5. The sheet then covers only about 38 of the 192
    // cells along each axis, far from the pair's cell 192.
    slot.bounds_max = {5, 0, 5};
    // The pair merges into one cluster, so this triangle is dropped, yet the merged vertex is
    // still expected in the list below.
    slot.indices.insert(slot.indices.end(), {a, a + 1, 0});
    slot.part_ids.push_back(0);
    decimate_overlay_mesh(slot);
    bool found = false;
    for (std::size_t i = 0; i < slot.positions.size(); ++i) {
        // The average of 5 and 5 is exactly 5, and nothing else in the slot lies beyond 1, so this
        // finds the merged pair.
        if (slot.positions[i][0] == 5.0f) {
            EXPECT_EQ(slot.colors[i], (std::array<std::uint8_t, 3>{127, 255, 255}));
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(OverlayDecimate, PassCollapsingEverythingIsUndone) {
    // 48,001 tiny triangles in one corner of a large box all fall into one cell.
    OverlaySlot slot = grid_slot(1, 1);
    slot.indices.clear();
    slot.part_ids.clear();
    for (std::uint32_t t = 0; t < 48001; ++t) {
        slot.indices.insert(slot.indices.end(), {0, 1, 2});
        slot.part_ids.push_back(0);
    }
    // Four positions, though the triangles use three: the other per-vertex lists have four
    // entries, and unequal lengths would stop the reduction for another reason.
    slot.positions = {{0, 0, 0}, {1e-3f, 0, 0}, {0, 0, 1e-3f}, {0, 0, 0}};
    // A cell is 1000 / 192, about 5.2 units wide, against triangles of 0.001; no index would be
    // left, so the pass is taken back and not counted.
    slot.bounds_max = {1000, 0, 1000};
    const OverlaySlot before = slot;
    EXPECT_EQ(decimate_overlay_mesh(slot), 0u);
    EXPECT_EQ(slot.indices, before.indices);
    EXPECT_EQ(slot.positions, before.positions);
    EXPECT_EQ(slot.part_ids, before.part_ids);
}

TEST(OverlayDecimate, SixPassesAtMost) {
    // 48,001 copies of one large triangle never collapse, and identical triangles stay.
    OverlaySlot slot = grid_slot(1, 1);
    slot.indices.clear();
    slot.part_ids.clear();
    for (std::uint32_t t = 0; t < 48001; ++t) {
        // Vertices 0, 1 and 3 are corners of the unit square, a whole box width apart, and so keep
        // separate cells on every grid.
        slot.indices.insert(slot.indices.end(), {0, 1, 3});
        slot.part_ids.push_back(static_cast<std::uint16_t>(t % 3));
    }
    // The count stays at 3 x 48,001 = 144,003, one above the limit, so only the pass limit ends
    // the loop.
    EXPECT_EQ(decimate_overlay_mesh(slot), 6u);
    EXPECT_EQ(slot.indices.size(), 144003u);
    expect_consistent(slot);
    // Triangle 4 was given part 4 % 3 = 1.
    EXPECT_EQ(slot.part_ids[4], 1) << "each triangle keeps its part";
}

TEST(OverlayDecimate, DamagedSlotsAreSafe) {
    OverlaySlot short_normals = grid_slot(200, 121);
    // With 145,200 indices the slot is over the limit, so the missing normal is the only reason to
    // leave it alone.
    short_normals.normals.pop_back();
    const std::size_t indices = short_normals.indices.size();
    EXPECT_EQ(decimate_overlay_mesh(short_normals), 0u);
    EXPECT_EQ(short_normals.indices.size(), indices) << "inconsistent lists: left alone";

    OverlaySlot wild = grid_slot(200, 121);
    wild.indices[0] = 0xFFFFFFFF; // one triangle past the vertices, dropped
    wild.part_ids.resize(10);     // the others have no part
    wild.positions[5] = {k_nan, 1e30f, -1e30f};
    wild.uvs[6] = {k_nan, std::numeric_limits<float>::infinity()};
    // A NaN lower bound makes every x difference NaN, so all vertices share x cell 0.
    wild.bounds_min = {k_nan, 0, 0};
    // The number of passes is left open; what counts is that the lists fit together afterwards,
    // with a part for each remaining triangle.
    decimate_overlay_mesh(wild);
    expect_consistent(wild);
}
