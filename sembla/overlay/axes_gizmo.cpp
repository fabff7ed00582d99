/*
 * Expands a table of boxes and a table of faces into a flat-shaded mesh and packs it as a GLB.
 * axes_gizmo appends corners, normals, colours and indices face by face while widening the bounds;
 * axes_gizmo_glb rebuilds that mesh at each call and hands it to the rig writer.
 */
#include "sembla/overlay/axes_gizmo.hpp"

#include "quarn/rig/rig_glb_writer.hpp"

namespace sembla {

namespace {

struct GizmoBox {
    std::array<float, 3> low;
    std::array<float, 3> high;
    std::array<float, 4> color;
};

constexpr GizmoBox k_boxes[] = {
    {{0.0f, -0.02f, -0.02f}, {0.45f, 0.02f, 0.02f}, {1, 0, 0, 1}},
    {{-0.02f, 0.0f, -0.02f}, {0.02f, 0.3f, 0.02f}, {0, 1, 0, 1}},
    {{-0.02f, -0.02f, 0.0f}, {0.02f, 0.02f, 0.15f}, {0, 0, 1, 1}},
    {{-0.035f, -0.035f, -0.035f}, {0.035f, 0.035f, 0.035f}, {1, 1, 1, 1}},
};

// A face: its normal and, per corner, whether each coordinate takes the largest value.
struct GizmoFace {
    std::array<float, 3> normal;
    std::array<std::array<bool, 3>, 4> corners;
};

// Corners run counter-clockwise seen from outside: for +X the first edge goes along +Y and the
// next along +Z, whose cross product is +X. Another order would flip the triangles.
constexpr GizmoFace k_faces[] = {
    {{1, 0, 0}, {{{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}}},
    {{-1, 0, 0}, {{{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}}},
    {{0, 1, 0}, {{{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}}},
    {{0, -1, 0}, {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}}},
    {{0, 0, 1}, {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}}},
    {{0, 0, -1}, {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}}},
};

constexpr float k_gizmo_roughness = 0.5f;

} // namespace

AxesGizmo axes_gizmo() {
    AxesGizmo g;
    // Zero is a valid start because the boxes surround the origin; a mesh off to one side would
    // get bounds stretched to it.
    g.bounds_min = {0, 0, 0};
    g.bounds_max = {0, 0, 0};
    for (const GizmoBox& box : k_boxes) {
        for (const GizmoFace& face : k_faces) {
            // Taken before the corners are appended, so it is the face's first vertex: the second
            // face starts at 12 / 3 = 4 and gets 4, 5, 6, 4, 6, 7.
            const auto v = static_cast<std::uint16_t>(g.positions.size() / 3);
            for (const std::array<bool, 3>& corner : face.corners) {
                for (int k = 0; k < 3; ++k) {
                    const float p = corner[k] ? box.high[k] : box.low[k];
                    g.positions.push_back(p);
                    g.bounds_min[k] = p < g.bounds_min[k] ? p : g.bounds_min[k];
                    g.bounds_max[k] = p > g.bounds_max[k] ? p : g.bounds_max[k];
                }
                g.normals.insert(g.normals.end(), face.normal.begin(), face.normal.end());
                g.colors.insert(g.colors.end(), box.color.begin(), box.color.end());
            }
            const std::uint16_t quad[] = {0, 1, 2, 0, 2, 3};
            for (const std::uint16_t q : quad) {
                g.indices.push_back(static_cast<std::uint16_t>(v + q));
            }
        }
    }
    return g;
}

std::vector<std::uint8_t> axes_gizmo_glb() {
    const AxesGizmo g = axes_gizmo();
    quarn::RigGlbInput input;
    input.positions = g.positions;
    input.normals = g.normals;
    input.colors = g.colors;
    input.indices = g.indices;
    input.vertex_count = g.positions.size() / 3;
    input.bounds_min = g.bounds_min;
    input.bounds_max = g.bounds_max;
    // glTF multiplies vertex colours by the base colour, so white leaves the box colours
    // unchanged.
    input.base_color = {1, 1, 1, 1};
    input.metallic = 0;
    input.roughness = k_gizmo_roughness;
    return quarn::write_rig_glb(input);
}

} // namespace sembla
