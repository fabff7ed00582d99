/*
 * Checks decimate_mesh by rebuilding the expected mesh with a slow, plain version of the same
 * clustering and comparing the two. The reference numbers clusters and filters triangles for one
 * cell size, repeats that over the bisected sizes, then picks representatives and writes out the
 * kept triangles. Seeded builders supply regular sheets and random soups, so the input repeats
 * from run to run, while small hand-made meshes pin down single rules. Since the comparison is
 * exact, a change in the order of float sums, in tie-breaking or in vertex numbering on either
 * side can fail these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "quarn/mesh/decimate.hpp"

namespace quarn {
namespace {

// The clustering exactly as the rules tell it, with ordered maps and all 19 passes: the fast
// implementation must give the same mesh, bit for bit.
namespace reference {

using Key =
    std::tuple<std::uint32_t, std::int32_t, std::int32_t, std::int32_t, std::int16_t, std::int16_t>;

// Turns a scaled offset into a cell number, saturating at the ends of the int32 range. Casting a
// NaN or an out-of-range float to an integer is undefined behaviour, so those cases must leave
// before the final cast.
std::int32_t cell(float q) {
    if (std::isnan(q)) {
        return 0;
    }
    // The bound is 2^31 because INT32_MAX has no exact float value; the largest float below 2^31
    // still fits the cast.
    if (q >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (q <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(q);
}

// Cells are an eighth of a texture unit wide: 0 gives 512 and 0.2 gives 513.6, cut to 513. The
// offset keeps values just below zero positive before the cast truncates, so -0.1 gives 511 and
// does not share a cell with 0.1.
std::int16_t uv(float c) {
    const float f = c * 8 + 512;
    // std::clamp passes a NaN through, so it has to be caught before the cast; infinities are
    // handled by the clamp.
    if (std::isnan(f)) {
        return 0;
    }
    return static_cast<std::int16_t>(std::clamp(f, -32768.0f, 32767.0f));
}

// Result of one grid: a cluster number for each vertex, the number of clusters, and the surviving
// triangles as ascending source triangle numbers.
struct Pass {
    std::vector<std::uint32_t> cluster;
    std::uint32_t clusters = 0;
    std::vector<std::uint32_t> kept;
};

// Clusters the vertices at cell size `s`, then filters the triangles in source order. The caller
// must pass a positive `s` and a `group` entry for each vertex.
Pass run(const GlbMesh& m, float s, const std::array<float, 3>& lo,
         const std::vector<std::uint32_t>& group) {
    Pass p;
    const std::size_t n = m.positions.size();
    std::map<Key, std::uint32_t> clusters;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& q = m.positions[i];
        // A vertex past the end of the texture-coordinate list counts as (0, 0), which is cell 512
        // on both axes.
        const std::array<float, 2> t = i < m.uvs.size() ? m.uvs[i] : std::array<float, 2>{};
        const Key k{group[i],
                    cell((q[0] - lo[0]) / s),
                    cell((q[1] - lo[1]) / s),
                    cell((q[2] - lo[2]) / s),
                    uv(t[0]),
                    uv(t[1])};
        // The next free number is offered with each key. emplace ignores it when the key exists,
        // so clusters are numbered 0, 1, 2 and so on by first appearance.
        auto [it, fresh] = clusters.emplace(k, p.clusters);
        p.clusters += fresh;
        p.cluster.push_back(it->second);
    }
    std::set<std::array<std::uint32_t, 3>> seen;
    // The division drops one or two leftover indices at the end of the list.
    for (std::size_t t = 0; t < m.indices.size() / 3; ++t) {
        const std::uint32_t a = m.indices[t * 3], b = m.indices[t * 3 + 1],
                            c = m.indices[t * 3 + 2];
        // This test must come before the cluster lookup, which would otherwise read past the end
        // of `cluster`.
        if (a >= n || b >= n || c >= n) {
            continue;
        }
        std::array<std::uint32_t, 3> k = {p.cluster[a], p.cluster[b], p.cluster[c]};
        if (k[0] == k[1] || k[1] == k[2] || k[0] == k[2]) {
            continue;
        }
        // Sorting makes the key independent of winding and starting corner: clusters (7, 5, 2) and
        // (2, 5, 7) both become (2, 5, 7), and the earlier triangle stays.
        std::sort(k.begin(), k.end());
        if (seen.insert(k).second) {
            p.kept.push_back(static_cast<std::uint32_t>(t));
        }
    }
    return p;
}

// Finds each vertex's group and the bounding box, searches for the cell size, then builds the
// output from the best pass.
GlbMesh decimate(const GlbMesh& m, std::size_t budget, const std::vector<std::uint32_t>& table) {
    if (m.positions.empty() || budget >= m.indices.size() / 3) {
        return m;
    }
    const std::size_t n = m.positions.size();
    std::vector<std::uint32_t> group(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto j = i < m.joints.size() ? m.joints[i] : std::array<std::uint16_t, 4>{};
        // Without weights the first joint slot counts as dominant.
        const auto w = i < m.weights.size() ? m.weights[i] : std::array<float, 4>{1, 0, 0, 0};
        int slot = 0;
        for (int k = 1; k < 4; ++k) {
            // The strict comparison keeps the earlier slot on a tie. A NaN in slot 0 also stays
            // dominant, since comparisons with NaN are false: {NaN, 1, 0, 0} picks slot 0.
            if (w[k] > w[slot]) {
                slot = k;
            }
        }
        group[i] = j[slot] < table.size() ? table[j[slot]] : 0xFFFFFFFF;
    }
    const float inf = std::numeric_limits<float>::infinity();
    std::array<float, 3> lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (const auto& q : m.positions) {
        for (int k = 0; k < 3; ++k) {
            // A NaN coordinate fails both comparisons and so leaves the bounds alone.
            lo[k] = q[k] < lo[k] ? q[k] : lo[k];
            hi[k] = q[k] > hi[k] ? q[k] : hi[k];
        }
    }
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    const float sq = dx * dx + dy * dy + dz * dz;
    // `!(sq > 0)` catches NaN as well as zero. With the lower limit of 0.001, the cell size stays
    // positive even for coincident points or an overflowing square.
    const float d = (!(sq > 0) || !std::isfinite(sq)) ? 0.001f : std::max(std::sqrt(sq), 0.001f);
    // The coarsest pass is stored without checking the budget, so it is the answer if no later
    // grid fits.
    Pass best = run(m, d / 6, lo, group);
    float high = d / 6, low = d / 4096;
    for (int step = 0; step < 18; ++step) {
        const float mid = (low + high) / 2;
        Pass p = run(m, mid, lo, group);
        // A fitting grid moves the upper end down to try finer cells; one over budget moves the
        // lower end up. The first midpoint is about d / 12.
        if (p.kept.size() <= budget) {
            best = std::move(p);
            high = mid;
        } else {
            low = mid;
        }
    }
    std::vector<std::array<float, 3>> sum(best.clusters, {0, 0, 0});
    std::vector<float> count(best.clusters, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            // Summed in vertex order, because float rounding depends on the order and could change
            // which vertex ends up nearest.
            sum[best.cluster[i]][k] += m.positions[i][k];
        }
        count[best.cluster[i]] += 1;
    }
    std::vector<std::uint32_t> rep(best.clusters, 0xFFFFFFFF);
    std::vector<float> dist(best.clusters, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = best.cluster[i];
        float e = 0;
        for (int k = 0; k < 3; ++k) {
            const float diff = m.positions[i][k] - sum[c][k] / count[c];
            e += diff * diff;
        }
        // The first vertex of a cluster is taken unconditionally, then only a strictly nearer one
        // replaces it. Ties go to the lowest index, and if a NaN makes the distances NaN, the
        // first vertex stays.
        if (rep[c] == 0xFFFFFFFF || e < dist[c]) {
            rep[c] = static_cast<std::uint32_t>(i);
            dist[c] = e;
        }
    }
    GlbMesh out;
    std::map<std::uint32_t, std::uint32_t> number;
    std::vector<std::uint32_t> order;
    for (std::uint32_t t : best.kept) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t r = rep[best.cluster[m.indices[t * 3 + k]]];
            // Output vertices are numbered by first use in the kept triangles, so representatives
            // that no kept triangle uses are left out.
            auto [it, fresh] = number.emplace(r, static_cast<std::uint32_t>(order.size()));
            if (fresh) {
                order.push_back(r);
            }
            out.indices.push_back(it->second);
        }
        // Triangles past the end of the material list get 0xFFFF, so the output has one entry per
        // triangle.
        out.triangle_materials.push_back(t < m.triangle_materials.size() ? m.triangle_materials[t]
                                                                         : 0xFFFF);
    }
    const auto copy = [&](const auto& from, auto& to) {
        if (!from.empty()) {
            for (std::uint32_t r : order) {
                if (r < from.size()) {
                    to.push_back(from[r]);
                }
            }
        }
    };
    copy(m.positions, out.positions);
    copy(m.normals, out.normals);
    copy(m.tangents, out.tangents);
    copy(m.uvs, out.uvs);
    copy(m.colors, out.colors);
    copy(m.joints, out.joints);
    copy(m.weights, out.weights);
    out.joint_names = m.joint_names;
    out.joint_parents = m.joint_parents;
    out.inverse_bind_matrices = m.inverse_bind_matrices;
    out.materials = m.materials;
    out.y_up = m.y_up;
    return out;
}

} // namespace reference

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    // Comparing bytes lets equal NaNs match, which == would not, and tells -0 from +0. The empty
    // case is separate because data() may then be null, which memcmp must not receive.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void expect_same_mesh(const GlbMesh& got, const GlbMesh& want) {
    EXPECT_EQ(got.indices, want.indices);
    EXPECT_EQ(got.triangle_materials, want.triangle_materials);
    EXPECT_TRUE(same_bits(got.positions, want.positions));
    EXPECT_TRUE(same_bits(got.normals, want.normals));
    EXPECT_TRUE(same_bits(got.tangents, want.tangents));
    EXPECT_TRUE(same_bits(got.uvs, want.uvs));
    EXPECT_EQ(got.colors, want.colors);
    EXPECT_EQ(got.joints, want.joints);
    EXPECT_TRUE(same_bits(got.weights, want.weights));
    EXPECT_EQ(got.joint_names, want.joint_names);
    EXPECT_EQ(got.joint_parents, want.joint_parents);
    // Matrices and materials are compared by count only.
    EXPECT_EQ(got.inverse_bind_matrices.size(), want.inverse_bind_matrices.size());
    EXPECT_EQ(got.materials.size(), want.materials.size());
    EXPECT_EQ(got.y_up, want.y_up);
}

// Linear congruential generator with a 32-bit wrapping state. The shift drops the low bits, which
// repeat soonest, and leaves 24 bits.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() { return (state = state * 1664525u + 1013904223u) >> 8; }
    // Any 24-bit value is exact in a float, so dividing by 2^24 gives a result from 0 up to, but
    // not including, 1.
    float unit() { return static_cast<float>(next()) / 16777216.0f; }
};

// A wavy sheet of (w+1) x (h+1) vertices with texture coordinates, normals and two joints.
GlbMesh sheet(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    Lcg rng{seed};
    GlbMesh m;
    for (std::uint32_t y = 0; y <= h; ++y) {
        for (std::uint32_t x = 0; x <= w; ++x) {
            const float fx = float(x) / float(w), fy = float(y) / float(h);
            m.positions.push_back(
                {fx * 2, fy * 3, 0.2f * std::sin(fx * 9) * std::cos(fy * 7) + rng.unit() * 0.01f});
            m.normals.push_back({0, 0, 1});
            m.uvs.push_back({fx, fy});
            m.colors.push_back(rng.next());
            // Slot 0 has weight 0.6 against 0.4, so joint 0 dominates the left half and joint 1
            // the right; joint 2 is never dominant.
            m.joints.push_back({std::uint16_t(fx < 0.5f ? 0 : 1), 2, 0, 0});
            m.weights.push_back({0.6f, 0.4f, 0, 0});
        }
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // Rows are w + 1 vertices apart: with w = 40, the quad at x = 2, y = 1 starts at
            // vertex 43. Its two triangles share the edge from v + 1 to v + w + 1.
            const std::uint32_t v = y * (w + 1) + x;
            m.indices.insert(m.indices.end(), {v, v + 1, v + w + 1, v + 1, v + w + 2, v + w + 1});
            m.triangle_materials.push_back(std::uint16_t(x % 3));
            m.triangle_materials.push_back(std::uint16_t(y % 2));
        }
    }
    m.joint_names = {"a", "b", "c"};
    m.joint_parents = {std::nullopt, 0, 1};
    m.inverse_bind_matrices.resize(3);
    return m;
}

// Random triangles over random points, with repeated and reversed triangles, degenerate ones,
// out-of-range indices, short attribute lists and the odd NaN.
GlbMesh soup(std::uint32_t vertices, std::uint32_t triangles, std::uint32_t seed, bool odd) {
    Lcg rng{seed};
    GlbMesh m;
    for (std::uint32_t i = 0; i < vertices; ++i) {
        m.positions.push_back({rng.unit() * 10, rng.unit() * 10, rng.unit()});
        // Skipping every third push makes the list shorter, not gapped: 400 vertices get 266
        // entries, so the last 134 have none.
        if (i % 3 != 0) {
            m.uvs.push_back({rng.unit(), rng.unit()});
        }
        m.weights.push_back({rng.unit(), rng.unit(), rng.unit(), rng.unit()});
        m.joints.push_back({std::uint16_t(rng.next() % 5), std::uint16_t(rng.next() % 5),
                            std::uint16_t(rng.next() % 5), std::uint16_t(rng.next() % 5)});
    }
    // The odd cases write to fixed slots and need at least five vertices.
    if (odd) {
        m.positions[1][1] = std::numeric_limits<float>::quiet_NaN();
        m.positions[2] = m.positions[3];
        m.weights[4] = {std::numeric_limits<float>::quiet_NaN(), 1, 0, 0};
    }
    for (std::uint32_t t = 0; t < triangles; ++t) {
        const std::uint32_t pick = rng.next() % 16;
        const std::size_t tris = m.indices.size() / 3;
        if (pick == 0 && tris > 0) {
            const std::size_t from = (rng.next() % tris) * 3;
            // The list copies the three values before insert runs, so a reallocation cannot
            // disturb them. Reversed corners make a twin with opposite winding.
            m.indices.insert(m.indices.end(),
                             {m.indices[from + 2], m.indices[from + 1], m.indices[from]});
        } else if (pick == 1 && odd) {
            m.indices.insert(m.indices.end(), {0, vertices + 3, 1});
        } else if (pick == 2) {
            const std::uint32_t v = rng.next() % vertices;
            // Two equal corners collapse on any grid.
            m.indices.insert(m.indices.end(), {v, v, rng.next() % vertices});
        } else {
            // Local triangles, so that clusters merge at the finer grids too.
            const std::uint32_t a = rng.next() % vertices;
            const std::uint32_t b = (a + 1 + rng.next() % 7) % vertices;
            // `b` and `c` may coincide, for example both at a + 3 from remainders 2 and 1, which
            // adds more degenerate triangles.
            const std::uint32_t c = (a + 2 + rng.next() % 9) % vertices;
            m.indices.insert(m.indices.end(), {a, b, c});
        }
        if (t % 4 != 0) {
            m.triangle_materials.push_back(std::uint16_t(t % 7));
        }
    }
    return m;
}

TEST(Decimate, SameResultAsTheOrderedMapClustering) {
    struct Row {
        const char* name;
        GlbMesh mesh;
    };
    const Row meshes[] = {
        {"sheet 40x30", sheet(40, 30, 1)},       {"sheet 90x60", sheet(90, 60, 2)},
        {"soup", soup(400, 1500, 3, false)},     {"odd soup", soup(300, 1200, 4, true)},
        {"dense soup", soup(60, 2000, 5, true)},
    };
    // Joints 1 and 2 share a group and may merge. The soups also use joint 4, which lies outside
    // this table.
    const std::vector<std::uint32_t> groups = {0, 1, 1, 2};
    for (const Row& row : meshes) {
        const std::size_t tris = row.mesh.indices.size() / 3;
        for (const std::size_t budget :
             {std::size_t{0}, std::size_t{1}, std::size_t{12}, tris / 10, tris / 3, tris - 1}) {
            SCOPED_TRACE(::testing::Message() << row.name << ", budget " << budget);
            const GlbMesh got = decimate_mesh(row.mesh, budget, groups);
            expect_same_mesh(got, reference::decimate(row.mesh, budget, groups));
        }
    }
}

TEST(Decimate, FittingBudgetGivesAnExactCopy) {
    GlbMesh m = sheet(4, 4, 7);
    m.y_up = false;
    // The first budget equals the triangle count, 32, and so tests the boundary; the second is
    // well above it.
    for (const std::size_t budget : {m.indices.size() / 3, m.indices.size()}) {
        const GlbMesh got = decimate_mesh(m, budget, {});
        expect_same_mesh(got, m);
    }
    const GlbMesh empty = decimate_mesh(GlbMesh{}, 0, {});
    EXPECT_TRUE(empty.positions.empty());
}

TEST(Decimate, BudgetNoGridMeetsGivesTheCoarsestGrid) {
    // Two large triangles whose corners lie in different cells even at a sixth of the diagonal.
    GlbMesh m;
    // The diagonal is about 141.4, so the coarsest cell is about 23.6: coordinates 0, 50 and 100
    // fall in cells 0, 2 and 4, and all six corners stay apart.
    m.positions = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0}, {50, 100, 0}, {100, 50, 0}};
    m.indices = {0, 1, 2, 3, 4, 5};
    const GlbMesh got = decimate_mesh(m, 0, {});
    EXPECT_EQ(got.indices.size(), 6u);
    expect_same_mesh(got, reference::decimate(m, 0, {}));
}

TEST(Decimate, UvCellsAndGroupsKeepVerticesApart) {
    // A strip whose middle pair of vertices is doubled: same positions, but u 0.0 and 0.2
    // (cells 512 and 513), or different joint groups.
    GlbMesh base;
    base.positions = {{0, 0, 0}, {0, 1, 0}, {5, 0, 0},  {5, 1, 0},
                      {5, 0, 0}, {5, 1, 0}, {10, 0, 0}, {10, 1, 0}};
    base.indices = {0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7};
    // Each variant separates the halves by one property only: this one has no joints, so its
    // vertices share group 7, and the other has no texture coordinates.
    GlbMesh by_uv = base;
    by_uv.uvs = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0.2f, 0}, {0.2f, 0}, {0.2f, 0}, {0.2f, 0}};
    GlbMesh by_group = base;
    by_group.joints = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
                       {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    const std::vector<std::uint32_t> groups = {7, 8};
    for (const GlbMesh* m : {&by_uv, &by_group}) {
        const GlbMesh got = decimate_mesh(*m, 3, groups);
        // Only whole halves can merge, and the doubled vertices never merge with each other.
        std::set<std::array<float, 3>> seen;
        std::size_t doubled = 0;
        for (const auto& p : got.positions) {
            doubled += !seen.insert(p).second;
        }
        EXPECT_EQ(doubled, 0u);
        expect_same_mesh(got, reference::decimate(*m, 3, groups));
    }
}

TEST(Decimate, TrianglesOnTheSameClustersKeepTheFirst) {
    GlbMesh m;
    // Two nearly identical triangles, the second wound the other way, and a far triangle.
    m.positions = {{0, 0, 0},      {1, 0, 0},   {0, 1, 0},   {0.001f, 0, 0}, {1.001f, 0, 0},
                   {0, 1.001f, 0}, {50, 50, 0}, {51, 50, 0}, {50, 51, 0}};
    m.indices = {0, 1, 2, 5, 4, 3, 6, 7, 8};
    m.triangle_materials = {4, 5, 6};
    const GlbMesh got = decimate_mesh(m, 2, {});
    ASSERT_EQ(got.indices.size(), 6u);
    EXPECT_EQ(got.triangle_materials, (std::vector<std::uint16_t>{4, 6}));
    // The kept triangle keeps its own winding: corners in the order 0, 1, 2.
    EXPECT_EQ(got.indices[0], 0u);
    EXPECT_EQ(got.indices[1], 1u);
    EXPECT_EQ(got.indices[2], 2u);
    expect_same_mesh(got, reference::decimate(m, 2, {}));
}

TEST(Decimate, CoincidentVerticesLoseEverything) {
    GlbMesh m;
    // The diagonal is zero, so the 0.001 fallback applies and all six vertices share one cell.
    // Both triangles collapse, and no vertex is written without a kept triangle.
    m.positions.assign(6, {3, 3, 3});
    m.indices = {0, 1, 2, 3, 4, 5};
    const GlbMesh got = decimate_mesh(m, 1, {});
    EXPECT_TRUE(got.indices.empty());
    EXPECT_TRUE(got.positions.empty());
}

TEST(Decimate, JointsOutsideTheTableShareOneGroup) {
    GlbMesh m = sheet(20, 20, 9);
    for (auto& j : m.joints) {
        // The dominant joints become 100 and 101, both past the two-entry table, so the halves of
        // the sheet may now merge with each other.
        j = {std::uint16_t(j[0] + 100), 0, 0, 0};
    }
    const std::vector<std::uint32_t> groups = {0, 1};
    expect_same_mesh(decimate_mesh(m, 100, groups), reference::decimate(m, 100, groups));
}

// Infinite coordinates give a minimum of -inf, where sorted x no longer gives ordered cells.
TEST(Decimate, InfiniteCoordinates) {
    GlbMesh m = soup(200, 600, 11, false);
    // With a minimum of -inf, finite x values have an infinite offset and saturate to the top
    // cell, while this vertex computes -inf minus -inf, a NaN, and lands in cell 0.
    m.positions[5][0] = -std::numeric_limits<float>::infinity();
    m.positions[6][1] = std::numeric_limits<float>::infinity();
    for (const std::size_t budget : {std::size_t{0}, std::size_t{100}}) {
        SCOPED_TRACE(budget);
        expect_same_mesh(decimate_mesh(m, budget, {}), reference::decimate(m, budget, {}));
    }
}

// Coordinates so large that the squared diagonal overflows: the grid falls back to its smallest
// size and the cells saturate.
TEST(Decimate, OverflowingDiagonal) {
    // Flat in y and z with one vertex kind, so that only x needs bits.
    GlbMesh m = soup(100, 300, 12, false);
    // With these lists empty, all vertices get the same default texture cell and, as the group
    // table is empty too, the same group.
    m.uvs.clear();
    m.joints.clear();
    m.weights.clear();
    for (auto& p : m.positions) {
        p[1] = 0;
        p[2] = 0;
    }
    m.positions[7][0] = 3e38f;
    // Both huge values saturate to the same cell. Their squared distances to the centroid overflow
    // to infinity, so neither is nearer and the reference keeps vertex 7.
    m.positions[8][0] = 1e31f;
    for (const std::size_t budget : {std::size_t{0}, std::size_t{50}}) {
        SCOPED_TRACE(budget);
        expect_same_mesh(decimate_mesh(m, budget, {}), reference::decimate(m, budget, {}));
    }
}

// A fan of many triangles around one vertex, all doubled: the twin search stays exact.
TEST(Decimate, LargeFanWithDoubledTriangles) {
    GlbMesh m;
    m.positions.push_back({0, 0, 0});
    for (int i = 0; i <= 400; ++i) {
        // 400 steps of 0.0157 make 6.28 radians, just short of a full turn, so the last rim point
        // lies close to the first without matching it.
        m.positions.push_back({std::cos(i * 0.0157f) * 5, std::sin(i * 0.0157f) * 5, 0});
    }
    for (std::uint32_t i = 1; i <= 400; ++i) {
        m.indices.insert(m.indices.end(), {0, i, i + 1});
        m.indices.insert(m.indices.end(), {i + 1, i, 0});
    }
    // Of the 800 triangles 400 are distinct. Dropping twins alone meets 799, while 399 needs at
    // least one more triangle to go and 50 needs much coarser cells.
    for (const std::size_t budget : {std::size_t{50}, std::size_t{399}, std::size_t{799}}) {
        SCOPED_TRACE(budget);
        expect_same_mesh(decimate_mesh(m, budget, {}), reference::decimate(m, budget, {}));
    }
}

} // namespace
} // namespace quarn
