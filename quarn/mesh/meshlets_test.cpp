/*
 * Checks build_meshlets on small hand-made meshes whose clusters can be worked out on paper. The
 * splitting tests compare exact cluster sizes and then pass the result to expect_covers, which
 * filters the input again by itself and walks the clusters against that list. The remaining tests
 * look at input that must be dropped, at the bounding sphere and normal cone, and at coordinates
 * that are not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quarn/mesh/meshlets.hpp"

namespace quarn {
namespace {

using Float3 = std::array<float, 3>;

// Every meshlet keeps the limits, its triangles point into its own vertex list, and the
// meshlets together hold exactly the usable triangles of the input, in order.
void expect_covers(const std::vector<Meshlet>& meshlets, std::span<const std::uint32_t> indices,
                   std::size_t vertex_count) {
    // Rebuilds the expected triangles independently of the builder: whole triples with three
    // different corners, all below vertex_count. One or two indices left over at the end are
    // ignored by the loop condition.
    std::vector<std::array<std::uint32_t, 3>> usable;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const std::uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        if (a < vertex_count && b < vertex_count && c < vertex_count && a != b && b != c &&
            a != c) {
            usable.push_back({a, b, c});
        }
    }
    // Runs on across meshlet borders, so a triangle that is lost, doubled or out of order shifts
    // the comparison and fails. A fatal failure leaves this helper but not the test that called
    // it.
    std::size_t next = 0;
    for (const Meshlet& m : meshlets) {
        ASSERT_LE(m.vertices.size(), k_meshlet_max_vertices);
        ASSERT_LE(m.triangles.size(), k_meshlet_max_triangles);
        ASSERT_FALSE(m.triangles.empty());
        for (const auto& tri : m.triangles) {
            // Guards the lookup in usable below, in case the meshlets hold more triangles than
            // expected.
            ASSERT_LT(next, usable.size());
            for (int k = 0; k < 3; ++k) {
                ASSERT_LT(tri[k], m.vertices.size());
                EXPECT_EQ(m.vertices[tri[k]], usable[next][k]);
            }
            ++next;
        }
    }
    // Catches triangles missing at the end, which the loop above cannot notice.
    EXPECT_EQ(next, usable.size());
}

// The same three vertices serve all 129 triangles, so the vertex limit plays no part: 128 go into
// the first cluster and 1 into the second.
TEST(Meshlets, RepeatedTrianglesSplitAt128) {
    const std::vector<Float3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<std::uint32_t> indices;
    for (int i = 0; i < 129; ++i) {
        indices.insert(indices.end(), {0, 1, 2});
    }
    const auto meshlets = build_meshlets(positions, 3, indices);
    ASSERT_EQ(meshlets.size(), 2u);
    EXPECT_EQ(meshlets[0].triangles.size(), 128u);
    EXPECT_EQ(meshlets[1].triangles.size(), 1u);
    // The new cluster lists its vertices afresh, even though the one before already held them.
    EXPECT_EQ(meshlets[1].vertices, (std::vector<std::uint32_t>{0, 1, 2}));
    expect_covers(meshlets, indices, 3);
}

// Disjoint triangles, three fresh vertices each: 42 fit (126 vertices), the 43rd would make 129.
TEST(Meshlets, ClosesBeforeExceeding128Vertices) {
    std::vector<Float3> positions;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t t = 0; t < 50; ++t) {
        const float x = static_cast<float>(t);
        positions.insert(positions.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
        indices.insert(indices.end(), {t * 3, t * 3 + 1, t * 3 + 2});
    }
    const auto meshlets = build_meshlets(positions, positions.size(), indices);
    ASSERT_EQ(meshlets.size(), 2u);
    EXPECT_EQ(meshlets[0].vertices.size(), 126u);
    EXPECT_EQ(meshlets[0].triangles.size(), 42u);
    // The triangle that did not fit opens the second cluster, which takes the remaining 50 - 42 =
    // 8.
    EXPECT_EQ(meshlets[1].triangles.size(), 8u);
    expect_covers(meshlets, indices, positions.size());
}

// A fan that keeps adding one vertex: the cluster reaches exactly 128 vertices.
TEST(Meshlets, FillsToExactly128Vertices) {
    std::vector<Float3> positions = {{0, 0, 0}};
    for (int i = 0; i < 130; ++i) {
        positions.push_back({std::cos(i * 0.01f), std::sin(i * 0.01f), 0});
    }
    std::vector<std::uint32_t> indices;
    // The first triangle brings 3 vertices and each later one adds 1, so 126 triangles use 3 + 125
    // = 128. The loop makes 129 triangles, which leaves 3 for the second cluster.
    for (std::uint32_t i = 1; i < 130; ++i) {
        indices.insert(indices.end(), {0, i, i + 1});
    }
    const auto meshlets = build_meshlets(positions, positions.size(), indices);
    ASSERT_EQ(meshlets.size(), 2u);
    EXPECT_EQ(meshlets[0].vertices.size(), 128u);
    EXPECT_EQ(meshlets[0].triangles.size(), 126u);
    expect_covers(meshlets, indices, positions.size());
}

TEST(Meshlets, SkipsDegenerateAndOutOfRangeTriangles) {
    // All positions coincide, so no triangle here has any area. Those with three different indices
    // must still be kept: degenerate means a repeated index, not a zero area.
    const std::vector<Float3> positions(8, Float3{0, 0, 0});
    // Read in threes, just (1, 2, 3) and (2, 3, 4) are usable. The others repeat a corner or use 8
    // or 0xFFFFFFFF, which are outside the 8 vertices, and the final 1 belongs to no whole
    // triangle.
    const std::vector<std::uint32_t> indices = {5, 5, 7, 0, 1,          8, 1, 2, 3, 7, 6,
                                                7, 4, 4, 4, 0xFFFFFFFF, 1, 2, 2, 3, 4, 1};
    const auto meshlets = build_meshlets(positions, 8, indices);
    ASSERT_EQ(meshlets.size(), 1u);
    // Dropped triangles must leave no trace: vertices 0, 5, 6 and 7 occur in them alone and are
    // absent here.
    EXPECT_EQ(meshlets[0].vertices, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    ASSERT_EQ(meshlets[0].triangles.size(), 2u);
    expect_covers(meshlets, indices, 8);
}

// The vertex count never lets an index reach past the positions actually given.
TEST(Meshlets, VertexCountAbovePositionsIsBoundedByThem) {
    const std::vector<Float3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 0, 1, 1000};
    // Index 1000 is below the stated count of 100000 but beyond the 3 positions, so the second
    // triangle has to go.
    const auto meshlets = build_meshlets(positions, 100000, indices);
    ASSERT_EQ(meshlets.size(), 1u);
    EXPECT_EQ(meshlets[0].triangles.size(), 1u);
    EXPECT_TRUE(build_meshlets(positions, 3, std::span<const std::uint32_t>()).empty());
    // Without positions no index is in range, so the same triangles now give no meshlet at all.
    EXPECT_TRUE(build_meshlets({}, 0, indices).empty());
}

TEST(Meshlets, BoundsAndCone) {
    // Flat, facing +y: both faces wind so that (p1 - p0) x (p2 - p0) points up.
    const std::vector<Float3> flat = {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}, {2, 0, 2}};
    const std::vector<std::uint32_t> flat_indices = {0, 1, 2, 2, 1, 3};
    const auto up = build_meshlets(flat, 4, flat_indices);
    ASSERT_EQ(up.size(), 1u);
    // The square spans 0 to 2 on x and z, so its middle is (1, 0, 1) and each corner lies sqrt(1 +
    // 1) away.
    EXPECT_EQ(up[0].center, (Float3{1, 0, 1}));
    EXPECT_FLOAT_EQ(up[0].radius, std::sqrt(2.0f));
    EXPECT_EQ(up[0].cone_axis, (Float3{0, 1, 0}));
    EXPECT_EQ(up[0].cone_cutoff, 0.0f);
    // Both normals equal the axis, so the cutoff is minus the sine of 0, a negative zero. The
    // comparison above treats -0 and +0 as equal, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(up[0].cone_cutoff));

    // All faces without area: no cone.
    const std::vector<Float3> line = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const auto none = build_meshlets(line, 3, std::vector<std::uint32_t>{0, 1, 2});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].cone_axis, (Float3{0, 0, 1}));
    EXPECT_EQ(none[0].cone_cutoff, 1.0f);

    // Two faces at right angles: m = cos 45 degrees, cutoff = -sin 45 degrees.
    const std::vector<Float3> bent = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The first face has the normal +z and the second +y, so the axis lies halfway between them,
    // with y and z both sqrt(0.5).
    const auto corner = build_meshlets(bent, 4, std::vector<std::uint32_t>{0, 1, 2, 0, 3, 1});
    ASSERT_EQ(corner.size(), 1u);
    EXPECT_NEAR(corner[0].cone_cutoff, -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(corner[0].cone_axis[1], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(corner[0].cone_axis[2], std::sqrt(0.5f), 1e-6f);

    // Opposite faces: the normals cancel, no cone.
    const auto folded = build_meshlets(flat, 4, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 1});
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].cone_cutoff, 1.0f);
    EXPECT_EQ(folded[0].cone_axis, (Float3{0, 0, 1}));
}

// Subtracting infinities gives NaN, which must not reach the results. An infinite radius would
// still pass, since the test rules out NaN and nothing else.
TEST(Meshlets, NonFinitePositionsGiveNoNanRadius) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Float3> positions = {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}};
    const auto meshlets = build_meshlets(positions, 3, std::vector<std::uint32_t>{0, 1, 2});
    ASSERT_EQ(meshlets.size(), 1u);
    EXPECT_FALSE(std::isnan(meshlets[0].radius));
    EXPECT_FALSE(std::isnan(meshlets[0].cone_cutoff));
}

} // namespace
} // namespace quarn
