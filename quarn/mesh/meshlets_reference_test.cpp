// Differential test: where the cluster rules coincide with meshoptimizer's scan builder (valid,
// non-degenerate triangles, 128/128 limits), the clusters must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quarn/mesh/meshlets.hpp"

#if defined(QUARN_HAVE_MESHOPTIMIZER)
#include <meshoptimizer.h>
#endif

namespace quarn {
namespace {

using Float3 = std::array<float, 3>;

// The name labels failures through SCOPED_TRACE; indices hold three vertex numbers per triangle.
struct TestMesh {
    const char* name;
    std::vector<Float3> positions;
    std::vector<std::uint32_t> indices;
};

// Lays out (w + 1) * (h + 1) vertices row by row, then two triangles per cell. A 1 by 1 grid gives
// 4 vertices and the indices 0, 1, 2, 1, 3, 2; the two triangles share a diagonal and wind the
// same way.
TestMesh grid(const char* name, std::uint32_t w, std::uint32_t h) {
    TestMesh m{name, {}, {}};
    for (std::uint32_t y = 0; y <= h; ++y) {
        for (std::uint32_t x = 0; x <= w; ++x) {
            m.positions.push_back({float(x), float(y), float((x * 7 + y * 3) % 5) * 0.1f});
        }
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = y * (w + 1) + x;
            m.indices.insert(m.indices.end(), {v, v + 1, v + w + 1, v + 1, v + w + 2, v + w + 1});
        }
    }
    return m;
}

// Triangles in random order over a random vertex set: clusters close on the vertex limit.
TestMesh soup(const char* name, std::uint32_t vertices, std::uint32_t triangles,
              std::uint32_t seed) {
    TestMesh m{name, {}, {}};
    // The lambda advances the captured seed, so equal arguments give the same mesh on each run.
    // The low 8 bits are dropped because the low bits of such a generator repeat after short
    // periods.
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::uint32_t i = 0; i < vertices; ++i) {
        m.positions.push_back({float(next() % 1000), float(next() % 1000), float(next() % 1000)});
    }
    // Triangles with a repeated corner are drawn again, which keeps the requested count exact and
    // the input non-degenerate. Fewer than three vertices would keep this loop running for ever.
    while (m.indices.size() < std::size_t{triangles} * 3) {
        const std::uint32_t a = next() % vertices, b = next() % vertices, c = next() % vertices;
        if (a != b && b != c && a != c) {
            m.indices.insert(m.indices.end(), {a, b, c});
        }
    }
    return m;
}

// A grid whose triangles are locally shuffled: some reuse, some fresh vertices.
TestMesh shuffled_grid(const char* name, std::uint32_t w, std::uint32_t h, std::uint32_t window) {
    TestMesh m = grid(name, w, h);
    std::uint32_t seed = 99;
    const std::size_t tris = m.indices.size() / 3;
    for (std::size_t t = 0; t + 1 < tris; ++t) {
        seed = seed * 1664525u + 1013904223u;
        // The partner lies at most window - 1 places further on, clipped to the last triangle: a
        // window of 40 reaches 39 ahead. The window is a divisor here, so it must not be 0.
        const std::size_t other = std::min(tris - 1, t + (seed >> 8) % window);
        for (int k = 0; k < 3; ++k) {
            std::swap(m.indices[t * 3 + k], m.indices[other * 3 + k]);
        }
    }
    return m;
}

#if defined(QUARN_HAVE_MESHOPTIMIZER)

TEST(MeshletsReference, SameClustersAsScanBuilder) {
    // The small soup has 50 vertices and so can close a cluster on the triangle limit alone: 400
    // triangles make three clusters of 128 and one of 16.
    const TestMesh meshes[] = {
        grid("grid 1x1", 1, 1),
        grid("grid 8x8", 8, 8),
        grid("grid 100x37", 100, 37),
        grid("grid 300x300", 300, 300),
        soup("soup small", 50, 400, 1),
        soup("soup wide", 20000, 30000, 2),
        soup("soup dense", 300, 20000, 3),
        shuffled_grid("shuffled grid", 120, 90, 40),
    };
    for (const TestMesh& mesh : meshes) {
        SCOPED_TRACE(mesh.name);
        const std::size_t vcount = mesh.positions.size();
        const auto ours = build_meshlets(mesh.positions, vcount, mesh.indices);

        // The bound is a worst-case cluster count, so the arrays get room for that many full
        // clusters: 128 vertex numbers and 128 * 3 corner bytes apiece.
        const std::size_t bound = meshopt_buildMeshletsBound(mesh.indices.size(), 128, 128);
        std::vector<meshopt_Meshlet> ref(bound);
        std::vector<unsigned int> ref_vertices(bound * 128);
        std::vector<unsigned char> ref_triangles(bound * 128 * 3);
        // The builder returns how many clusters it wrote; the resize drops the unused tail so that
        // the counts can be compared.
        ref.resize(meshopt_buildMeshletsScan(ref.data(), ref_vertices.data(), ref_triangles.data(),
                                             mesh.indices.data(), mesh.indices.size(), vcount, 128,
                                             128));
        // Fatal on a mismatch, because the loop below indexes ref by the size of ours.
        ASSERT_EQ(ours.size(), ref.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            const meshopt_Meshlet& r = ref[i];
            ASSERT_EQ(ours[i].vertices.size(), r.vertex_count);
            ASSERT_EQ(ours[i].triangles.size(), r.triangle_count);
            EXPECT_TRUE(std::equal(ours[i].vertices.begin(), ours[i].vertices.end(),
                                   ref_vertices.begin() + r.vertex_offset));
            for (std::size_t t = 0; t < r.triangle_count; ++t) {
                for (int k = 0; k < 3; ++k) {
                    // Corners are positions within the cluster's own vertex list, not mesh vertex
                    // numbers, hence the separate comparison of the lists above.
                    ASSERT_EQ(ours[i].triangles[t][k],
                              ref_triangles[r.triangle_offset + t * 3 + k]);
                }
            }
        }
    }
}

#else

// Keeps the test name in builds without the library, so that the run reports a skip instead of
// silently lacking the test.
TEST(MeshletsReference, SameClustersAsScanBuilder) {
    GTEST_SKIP() << "meshoptimizer not found at configure time (libmeshoptimizer-dev)";
}

#endif

} // namespace
} // namespace quarn
