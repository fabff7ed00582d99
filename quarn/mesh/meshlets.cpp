/*
 * Cuts an indexed triangle list into clusters in one greedy scan and gives each a bounding sphere
 * and a normal cone. build_meshlets collects the vertices and triangles of the current cluster
 * until the next triangle no longer fits, then moves both lists into finish_meshlet, which
 * computes the bounds and moves the lists on into the result. A table with one byte per mesh
 * vertex holds its local index in the open cluster, and closing a cluster must clear those entries
 * before the next one starts. finish_meshlet does its own range checks, so it also accepts lists
 * that the scan did not build.
 */
#include "quarn/mesh/meshlets.hpp"

#include <algorithm>

#include "quarn/mesh/mesh_math.hpp"

namespace quarn {

namespace {

// Marks a vertex that is not in the current cluster; local indices stay below 128.
constexpr std::uint8_t k_not_in_cluster = 0xFF;
// With a limit of 256, local index 255 would be taken for the marker and its vertex added again.
static_assert(k_meshlet_max_vertices < k_not_in_cluster);

// Degenerate faces and sums below this squared length carry no direction.
constexpr float k_min_direction_sq = 1e-12f;

using Float3 = std::array<float, 3>;

Float3 sub(const Float3& a, const Float3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Float3 cross(const Float3& a, const Float3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Float3& a, const Float3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::vector<std::uint32_t> empty_vertex_list() {
    std::vector<std::uint32_t> list;
    list.reserve(k_meshlet_max_vertices);
    return list;
}

std::vector<std::array<std::uint8_t, 3>> empty_triangle_list() {
    std::vector<std::array<std::uint8_t, 3>> list;
    list.reserve(k_meshlet_max_triangles);
    return list;
}

} // namespace

Meshlet finish_meshlet(std::span<const std::array<float, 3>> positions, std::size_t vertex_count,
                       std::vector<std::uint32_t> vertices,
                       std::vector<std::array<std::uint8_t, 3>> triangles) {
    const std::size_t usable = std::min(vertex_count, positions.size());
    // The cluster's positions gathered once; the loops below read only these.
    const std::size_t count = std::min(vertices.size(), k_meshlet_max_vertices);
    // Not initialised: only the first `count` entries are written, and the code below reads no
    // others.
    std::array<Float3, k_meshlet_max_vertices> local;
    for (std::size_t i = 0; i < count; ++i) {
        local[i] = vertices[i] < usable ? positions[vertices[i]] : Float3{};
    }
    Meshlet m;
    if (!vertices.empty()) {
        Float3 sum{};
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            // Vertices past the limit add the origin here but still count in the divisor of the
            // mean.
            const Float3 p = i < count ? local[i] : Float3{};
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
        const float inv = 1.0f / static_cast<float>(vertices.size());
        m.center = {sum[0] * inv, sum[1] * inv, sum[2] * inv};
        float far_sq = 0.0f;
        for (std::size_t i = 0; i < count; ++i) {
            const Float3 d = sub(local[i], m.center);
            far_sq = std::max(far_sq, dot(d, d));
        }
        if (vertices.size() > count) {
            far_sq = std::max(far_sq, dot(m.center, m.center)); // the origin stands in
        }
        m.radius = mesh_sqrt(far_sq);
    }

    // Returns a reference, so the origin is static: a local one would be gone once the lambda
    // returns.
    const auto corner = [&](std::uint8_t at) -> const Float3& {
        static constexpr Float3 k_origin{};
        return at < count ? local[at] : k_origin;
    };
    std::array<Float3, k_meshlet_max_triangles> normals;
    std::size_t normal_count = 0;
    Float3 normal_sum{};
    for (const auto& tri : triangles) {
        if (normal_count == normals.size()) {
            break; // more triangles than a cluster holds: only a caller's mistake gets here
        }
        const Float3& p0 = corner(tri[0]);
        const Float3 n = cross(sub(corner(tri[1]), p0), sub(corner(tri[2]), p0));
        const float len_sq = dot(n, n);
        // The negated test also drops NaN. The cross product's length is twice the area: legs of
        // 0.0005 at a right angle give 2.5e-7, squared 6.25e-14, so that face is skipped.
        if (!(len_sq > k_min_direction_sq)) {
            continue;
        }
        const float len = mesh_sqrt(len_sq);
        if (len == 0.0f) {
            continue; // an infinite face: no usable direction
        }
        // At unit length each face pulls the axis equally, whatever its area.
        const Float3 unit{n[0] / len, n[1] / len, n[2] / len};
        normals[normal_count++] = unit;
        normal_sum[0] += unit[0];
        normal_sum[1] += unit[1];
        normal_sum[2] += unit[2];
    }
    const float sum_sq = dot(normal_sum, normal_sum);
    // Opposed faces can cancel: (0,0,1) and (0,0,-1) sum to zero, and the cone keeps its defaults.
    if (normal_count > 0 && sum_sq > k_min_direction_sq) {
        const float len = mesh_sqrt(sum_sq);
        const Float3 axis{normal_sum[0] / len, normal_sum[1] / len, normal_sum[2] / len};
        float min_dot = 1.0f;
        for (std::size_t i = 0; i < normal_count; ++i) {
            min_dot = std::min(min_dot, dot(normals[i], axis));
        }
        m.cone_axis = axis;
        // Normals (1,0,0) and (0,1,0) give an axis of about (0.707, 0.707, 0), min_dot 0.707 and
        // cutoff -0.707; a flat cluster gives about 0.
        m.cone_cutoff =
            min_dot <= 0.0f ? 1.0f : -mesh_sqrt(std::clamp(1.0f - min_dot * min_dot, 0.0f, 1.0f));
    }
    // Moved last, because the loops above still read both lists.
    m.vertices = std::move(vertices);
    m.triangles = std::move(triangles);
    return m;
}

std::vector<Meshlet> build_meshlets(std::span<const std::array<float, 3>> positions,
                                    std::size_t vertex_count,
                                    std::span<const std::uint32_t> indices) {
    const std::size_t usable = std::min(vertex_count, positions.size());
    const std::size_t triangle_count = indices.size() / 3;
    std::vector<Meshlet> result;
    if (triangle_count == 0 || usable == 0) {
        return result;
    }
    // Only an estimate: 300 triangles reserve 3, but the vertex limit can close clusters sooner.
    result.reserve(triangle_count / k_meshlet_max_triangles + 1);

    // local[v] is v's place in the current vertex list: the same answer as searching the list,
    // without the search.
    std::vector<std::uint8_t> local(usable, k_not_in_cluster);
    std::vector<std::uint32_t> vertices = empty_vertex_list();
    std::vector<std::array<std::uint8_t, 3>> triangles = empty_triangle_list();

    // Clears just this cluster's entries, so the cost follows the cluster and not the mesh. This
    // must come before the move, which gives `vertices` away.
    const auto close_cluster = [&] {
        for (std::uint32_t v : vertices) {
            local[v] = k_not_in_cluster;
        }
        result.push_back(
            finish_meshlet(positions, usable, std::move(vertices), std::move(triangles)));
        vertices = empty_vertex_list();
        triangles = empty_triangle_list();
    };
    // Keeps vertices[local[v]] == v: a new vertex takes the list's size before the push as its
    // index.
    const auto add_corner = [&](std::uint32_t v) -> std::uint8_t {
        if (local[v] == k_not_in_cluster) {
            local[v] = static_cast<std::uint8_t>(vertices.size());
            vertices.push_back(v);
        }
        return local[v];
    };

    for (std::size_t t = 0; t < triangle_count; ++t) {
        const std::uint32_t a = indices[t * 3];
        const std::uint32_t b = indices[t * 3 + 1];
        const std::uint32_t c = indices[t * 3 + 2];
        // The range tests must precede the reads of `local` below, and distinct corners keep
        // `fresh` from counting one vertex twice.
        if (a >= usable || b >= usable || c >= usable || a == b || a == c || b == c) {
            continue;
        }
        const std::size_t fresh = std::size_t{local[a] == k_not_in_cluster} +
                                  std::size_t{local[b] == k_not_in_cluster} +
                                  std::size_t{local[c] == k_not_in_cluster};
        // With 127 vertices and one shared corner, fresh is 2 and 129 exceeds the limit, so the
        // cluster closes and all three corners are then added anew as 0, 1 and 2.
        if (!triangles.empty() && (vertices.size() + fresh > k_meshlet_max_vertices ||
                                   triangles.size() >= k_meshlet_max_triangles)) {
            close_cluster();
        }
        const std::uint8_t la = add_corner(a);
        const std::uint8_t lb = add_corner(b);
        const std::uint8_t lc = add_corner(c);
        triangles.push_back({la, lb, lc});
    }
    // The scan closes a cluster only when another triangle arrives, so the last one is still open
    // here.
    if (!triangles.empty()) {
        close_cluster();
    }
    return result;
}

} // namespace quarn
