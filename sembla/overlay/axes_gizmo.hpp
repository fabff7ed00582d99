// The axes gizmo: a small mesh of four axis-aligned boxes (a red X bar 0.45 long, a green Y bar
// 0.3, a blue Z bar 0.15 and a white cube at the origin) that the rig pose composer places at a
// character while the `debug_axes` setting is on, so that one sees how the rig's axes lie.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sembla {

// 4 boxes x 6 faces x 4 corners, and two triangles per face.
inline constexpr std::size_t k_gizmo_vertex_count = 96;
inline constexpr std::size_t k_gizmo_index_count = 144;

struct AxesGizmo {
    std::vector<float> positions; // three per vertex
    std::vector<float> normals;   // three per vertex, the face's
    std::vector<float> colors;    // four per vertex, the box's RGBA
    std::vector<std::uint16_t> indices;
    std::array<float, 3> bounds_min{};
    std::array<float, 3> bounds_max{};
};

// The gizmo's geometry: box after box, each face's four corners in the face's turning order
// (+X, -X, +Y, -Y, +Z, -Z), the face from vertex v making triangles (v, v+1, v+2), (v, v+2, v+3).
AxesGizmo axes_gizmo();

// The gizmo as the GLB the host renderer takes: base colour white, metallic 0, roughness 0.5.
std::vector<std::uint8_t> axes_gizmo_glb();

} // namespace sembla
