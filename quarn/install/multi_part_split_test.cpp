/*
 * Checks three steps of the split on small hand-made values, without a ped or game memory: placing
 * triangle groups under budgets, turning buffer sizes into those budgets, and sorting a vertex's
 * skin weights. The placement cases are table rows run through one loop, while the other two tests
 * call their function directly. Expected budgets are worked out by hand from the same inputs, so a
 * changed safety factor or rounding shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/install/multi_part_stages.hpp"

namespace {

using quarn::TriangleGroup;

std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t end) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t t = first; t < end; ++t) {
        out.push_back(t);
    }
    return out;
}

// Costs and budgets are listed per part, and `want` gives a part position for each triangle.
TEST(MultiPartSplit, GroupsGoWholeToTheirBestPartOrSpill) {
    struct Row {
        const char* name;
        std::vector<TriangleGroup> groups;
        std::vector<std::uint64_t> budgets;
        std::size_t triangles;
        std::vector<std::uint64_t> want; // empty: no assignment
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the spill row 5 triangles meet room for 2 + 2, so no assignment is expected. In the next
    // row the part at cost 1000 could hold all 4, yet the good part is filled with 2 first.
    const Row rows[] = {
        {"each group to its cheapest part",
         {{1, {0, 1}, {0, 60}}, {2, {2, 3}, {60, 0}}},
         {10, 10},
         4,
         {0, 0, 1, 1}},
        {"one group, room in the first good part",
         {{1, range(0, 4), {0, 0}}},
         {3, 5},
         4,
         {1, 1, 1, 1}},
        {"one group spills over parts in cost order", {{1, range(0, 5), {10, 0}}}, {2, 2}, 5, {}},
        {"a part without the group's bones takes the spill",
         {{1, range(0, 4), {0, 1000}}},
         {2, 9},
         4,
         {0, 0, 1, 1}},
        {"the group with fewest good parts goes first",
         {{1, range(0, 2), {0, 0}}, {2, range(2, 4), {0, 1e9f}}},
         {2, 2},
         4,
         {1, 1, 0, 0}},
        {"a zero budget takes nothing", {{1, range(0, 2), {0, 0}}}, {0, 2}, 2, {1, 1}},
        {"a not-a-number cost is incomparable: the larger budget first",
         {{1, range(0, 2), {nan, 70}}},
         {1, 2},
         2,
         {1, 1}},
        {"no budget at all", {{1, range(0, 1), {0}}}, {0}, 1, {}},
        {"triangle indices past the count are not written", {{1, {0, 7}, {0}}}, {2}, 1, {0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto got = quarn::group_components(row.groups, row.budgets, row.triangles);
        if (row.want.empty()) {
            EXPECT_FALSE(got.has_value());
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, row.want);
        }
    }
}

TEST(MultiPartSplit, BudgetsFollowTheSmallerBufferAndTheMask) {
    std::vector<quarn::HostPart> parts(3);
    parts[0].index = 0;
    parts[1].index = 5;
    parts[2].index = 63;
    const std::vector<quarn::BufferCapacity> caps = {
        {10000, 6000, 0}, {100000, 600, 0}, {1000, 1000, 0}};
    const std::vector<float> bytes = {16, 16, 0.001f};
    const std::vector<float> ones(3, 1.0f);
    // f = 16 x 0.5 = 8, m = 6: part 0 min(1250, 1000) x 0.92; part 1 min(12500, 100) x 0.92;
    // part 2 has f below 1, which counts as 1: min(1000, 166.7) x 0.92.
    EXPECT_EQ(quarn::part_triangle_budgets(parts, 0, caps, bytes, 6, 0.5f, ones),
              (std::vector<std::uint64_t>{920, 92, 153}));
    // The mask selects by part index, not list position: bit 5 keeps the second part, whose index
    // is 5. A mask of 0, as above, keeps all three.
    EXPECT_EQ(quarn::part_triangle_budgets(parts, 1ull << 5, caps, bytes, 6, 0.5f, ones),
              (std::vector<std::uint64_t>{0, 92, 0}));
    // Half the multiplier halves 920 to 460; a negative or not-a-number multiplier gives no
    // budget.
    const std::vector<float> lowered = {0.5f, -1.0f, std::nanf("")};
    EXPECT_EQ(quarn::part_triangle_budgets(parts, 0, caps, bytes, 6, 0.5f, lowered),
              (std::vector<std::uint64_t>{460, 0, 0}));
    // Meshlet bytes below 0.5 count as 0.5; lists shorter than the parts give 0.
    EXPECT_EQ(quarn::part_triangle_budgets(parts, 0, caps, bytes, 0.1f, 0.5f, {}),
              (std::vector<std::uint64_t>{0, 0, 0}));
}

// The mesh has four vertices but three skin entries, which makes vertex 3 the case past the lists.
TEST(MultiPartSplit, SkinTopFourIsSortedAndDefaulted) {
    quarn::GlbMesh mesh;
    mesh.positions.resize(4);
    mesh.weights = {{0.1f, 0.6f, 0.1f, 0.2f}, {0, 0, 0, 0}, {-1, 0, 0, 0}};
    mesh.joints = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}};
    const quarn::SkinTop4 a = quarn::skin_top4(mesh, 0);
    EXPECT_EQ(a.weights, (std::array<float, 4>{0.6f, 0.2f, 0.1f, 0.1f}));
    EXPECT_EQ(a.joints, (std::array<std::uint16_t, 4>{2, 4, 1, 3})); // stable on the tie
    const quarn::SkinTop4 b = quarn::skin_top4(mesh, 1);
    EXPECT_EQ(b.weights, (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(b.joints, (std::array<std::uint16_t, 4>{5, 6, 7, 8})); // joints unchanged
    // The -1 sorts last, leaving 0 on top, so the default weights replace all four.
    EXPECT_EQ(quarn::skin_top4(mesh, 2).weights, (std::array<float, 4>{1, 0, 0, 0}));
    const quarn::SkinTop4 d = quarn::skin_top4(mesh, 3); // beyond the lists
    EXPECT_EQ(d.weights, (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(d.joints, (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
}

} // namespace
