// Meshlets: an indexed triangle list cut into clusters of at most 128 vertices and 128 triangles,
// each with its bounding sphere and normal cone, in the form the game draws character and vehicle
// geometry.
//
// The clusters are made by one scan in triangle order (no reordering), so the same input always
// gives the same clusters. Indices are checked against the vertex count; nothing here reads past
// the positions given, whatever the indices hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

// Most vertices and triangles one cluster may hold.
inline constexpr std::size_t k_meshlet_max_vertices = 128;
inline constexpr std::size_t k_meshlet_max_triangles = 128;

struct Meshlet {
    // Indices into the mesh's vertices, in order of first use; at most 128.
    std::vector<std::uint32_t> vertices;
    // Corners as indices into `vertices`; at most 128 triangles.
    std::vector<std::array<std::uint8_t, 3>> triangles;
    std::array<float, 3> center{};
    float radius = 0.0f;
    // Unit vector; (0, 0, 1) when the cone is undefined.
    std::array<float, 3> cone_axis{0.0f, 0.0f, 1.0f};
    // 1.0 means the cone cannot be used for culling.
    float cone_cutoff = 1.0f;
};

// Cuts `indices` (three per triangle; a trailing partial triangle is ignored) into meshlets.
// Triangles with a corner not below the vertex count, or with two equal corners, are skipped. The
// vertex count used is the smaller of `vertex_count` and the number of positions. A cluster is
// closed before the triangle that would take it past 128 vertices or 128 triangles. Returns the
// meshlets in order; empty when no triangle is usable.
std::vector<Meshlet> build_meshlets(std::span<const std::array<float, 3>> positions,
                                    std::size_t vertex_count,
                                    std::span<const std::uint32_t> indices);

// Completes one cluster: takes over its vertex and triangle lists and computes the bounding
// sphere (centre = mean of the vertices, radius = farthest vertex) and the normal cone (axis =
// normalised sum of the unit face normals; cutoff = -sqrt(1 - m^2) for the smallest dot m of a
// face normal with the axis, or 1.0 when m <= 0 or no face has area). Vertex indices at or above
// the usable vertex count count as the origin.
Meshlet finish_meshlet(std::span<const std::array<float, 3>> positions, std::size_t vertex_count,
                       std::vector<std::uint32_t> vertices,
                       std::vector<std::array<std::uint8_t, 3>> triangles);

} // namespace quarn
