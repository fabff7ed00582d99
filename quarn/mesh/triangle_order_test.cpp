/*
 * Checks morton_code and morton_order_triangles against slow, plainly written references. Code
 * values are compared with a loop that places one bit at a time. Small index lists then fix the
 * tie, bounds and bad-input rules, and a pseudo-random mesh is compared with a stable sort of
 * codes from that same loop. The sort works in place on the index list, so each case builds its
 * input and its expected list separately.
 */
#include "quarn/mesh/triangle_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace quarn;

namespace {

// The code by its definition, one bit at a time.
std::uint64_t code_by_bits(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Bit i of x, y and z lands at 3i, 3i + 1 and 3i + 2, so (1, 1, 0) gives 3. At the same bit z
    // outranks y and y outranks x.
    std::uint64_t code = 0;
    for (std::uint32_t i = 0; i < 21; ++i) {
        // The bit is widened before the shift: 3 * i reaches 60, which a 32-bit shift cannot do.
        code |= std::uint64_t{x >> i & 1} << (3 * i);
        code |= std::uint64_t{y >> i & 1} << (3 * i + 1);
        code |= std::uint64_t{z >> i & 1} << (3 * i + 2);
    }
    return code;
}

} // namespace

// The order the meshlets are cut in.
TEST(MeshletTable, MortonCodeInterleavesTheAxes) {
    for (const std::array<std::uint32_t, 3> v : {std::array<std::uint32_t, 3>{0, 0, 0},
                                                 {1, 0, 0},
                                                 {0, 1, 0},
                                                 {0, 0, 1},
                                                 {0x1FFFFF, 0, 0},
                                                 {0x1FFFFF, 0x1FFFFF, 0x1FFFFF},
                                                 {0x123456, 0x0ABCDE, 0x155555},
                                                 {0xFFFFFFFF, 0, 0}}) {
        SCOPED_TRACE(v[0]);
        // The reference gets masked inputs, so the 0xFFFFFFFF row demands that bits above the 21st
        // are dropped and not spilled into other axes.
        EXPECT_EQ(morton_code(v[0], v[1], v[2]),
                  code_by_bits(v[0] & 0x1FFFFF, v[1] & 0x1FFFFF, v[2] & 0x1FFFFF));
    }
    // A fixed value that doesn't depend on the helper: three full axes fill bits 0 to 62.
    EXPECT_EQ(morton_code(0x1FFFFF, 0x1FFFFF, 0x1FFFFF), (1ull << 63) - 1);
}

TEST(MeshletTable, MortonOrderSortsTrianglesByCentroid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Corners of a unit box; vertex 4 is not a number and moves no bound.
    const std::vector<std::array<float, 3>> p = {{0, 0, 0}, {1, 0, 0},       {0, 1, 0},
                                                 {0, 0, 1}, {nan, nan, nan}, {1, 1, 1}};
    struct Row {
        const char* name;
        std::vector<std::uint32_t> indices;
        std::vector<std::uint32_t> sorted;
    };
    // A triangle that repeats one vertex has its centroid on that vertex, which makes the expected
    // order easy to read off the box corners.
    const Row rows[] = {
        {"z beats y beats x",
         {3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0},
         {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}},
        // Three triangles centred on (0, 1/3, 1/3) come before (1, 0, 0) and keep their order.
        {"equal centroids keep their order",
         {5, 5, 5, 0, 3, 2, 1, 1, 1, 3, 2, 0, 2, 0, 3},
         {0, 3, 2, 3, 2, 0, 2, 0, 3, 1, 1, 1, 5, 5, 5}},
        {"trailing indices stay", {5, 5, 5, 0, 0, 0, 7, 8}, {0, 0, 0, 5, 5, 5, 7, 8}},
        // A corner past the vertices counts as the origin: z = (1 + 1 + 0) / 3 beats x = 1.
        {"a corner past the vertices", {3, 3, 99, 1, 1, 1}, {1, 1, 1, 3, 3, 99}},
        {"not a number quantises to 0", {1, 1, 1, 4, 4, 4}, {4, 4, 4, 1, 1, 1}},
        {"one triangle", {2, 1, 0}, {2, 1, 0}},
        {"nothing", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint32_t> indices = row.indices;
        morton_order_triangles(p, indices);
        EXPECT_EQ(indices, row.sorted);
    }
    // No positions at all: nothing to order by, nothing read.
    std::vector<std::uint32_t> indices = {2, 2, 2, 1, 1, 1};
    morton_order_triangles({}, indices);
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{2, 2, 2, 1, 1, 1}));
}

TEST(MeshletTable, MortonOrderMatchesAStableSortOfTheCodes) {
    // 5000 triangles over a scattered cloud, many with equal centroids.
    std::vector<std::array<float, 3>> p;
    // A fixed seed gives the same mesh on every run. The low byte is dropped because the low bits
    // of such a generator repeat after short periods.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        p.push_back({static_cast<float>(next() % 1000) * 0.01f - 3,
                     static_cast<float>(next() % 1000) * 0.02f,
                     static_cast<float>(next() % 64) * 0.5f});
    }
    std::vector<std::uint32_t> indices;
    for (int t = 0; t < 5000; ++t) {
        const std::uint32_t a = next() % 3000;
        // Braced lists are evaluated left to right, so the draws have a fixed order. Triangles 0,
        // 7, 14 and so on reuse their first vertex as the third.
        indices.insert(indices.end(), {a, next() % 3000, t % 7 == 0 ? a : next() % 3000});
    }
    std::array<float, 3> lo{}, hi{};
    for (std::size_t k = 0; k < 3; ++k) {
        // Starting from vertex 0 keeps the origin out of the box unless the cloud reaches it.
        lo[k] = hi[k] = p[0][k];
        for (const auto& v : p) {
            lo[k] = std::min(lo[k], v[k]);
            hi[k] = std::max(hi[k], v[k]);
        }
    }
    std::vector<std::pair<std::uint64_t, std::size_t>> reference;
    for (std::size_t t = 0; t < 5000; ++t) {
        std::uint32_t q[3];
        for (std::size_t k = 0; k < 3; ++k) {
            const float c =
                (p[indices[3 * t]][k] + p[indices[3 * t + 1]][k] + p[indices[3 * t + 2]][k]) / 3.0f;
            // Scales to 0..2^21 - 1 and truncates: a centroid halfway along an axis gives
            // 1048575.5, so 1048575.
            q[k] = static_cast<std::uint32_t>((c - lo[k]) / (hi[k] - lo[k]) * 2097151.0f);
        }
        reference.push_back({code_by_bits(q[0], q[1], q[2]), t});
    }
    // Only the codes are compared, so triangles with equal codes stay in index order.
    std::stable_sort(reference.begin(), reference.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> expected;
    for (const auto& r : reference) {
        expected.insert(expected.end(), indices.begin() + static_cast<std::ptrdiff_t>(3 * r.second),
                        indices.begin() + static_cast<std::ptrdiff_t>(3 * r.second + 3));
    }
    // Runs last, since it overwrites the list that the reference was built from.
    morton_order_triangles(p, indices);
    EXPECT_EQ(indices, expected);
}
