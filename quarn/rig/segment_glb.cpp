/*
 * Turns one rig piece into flat vertex arrays and hands them to the GLB writer. Each piece vertex
 * takes its position from the piece, but its normal and colour from the source mesh, looked up
 * through the piece's list of source vertices. That list sets the vertex count, and gaps in the
 * other lists are filled with defaults, so the attribute arrays always agree in length.
 */
#include "quarn/rig/segment_glb.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "quarn/rig/rig_glb_writer.hpp"

namespace quarn {

namespace {

constexpr float k_largest = std::numeric_limits<float>::max();
constexpr float k_default_color = 1.0f;
constexpr float k_default_metallic = 0.0f;
constexpr float k_default_roughness = 0.6f;
constexpr std::array<float, 3> k_default_normal{0, 1, 0};

// glTF factors lie in 0..1; one read unclamped (1e39 is infinity as a float) would make the
// whole file invalid.
float factor(float value, float fallback) {
    // Must come before the clamp: NaN fails both comparisons and would be returned as it is.
    // Infinity also takes the fallback, not the nearer limit.
    if (!std::isfinite(value)) {
        return fallback;
    }
    return value < 0 ? 0 : (value > 1 ? 1 : value);
}

void set_material(const GlbMesh& mesh, RigGlbInput& out) {
    if (mesh.materials.empty()) {
        out.base_color = {k_default_color, k_default_color, k_default_color, k_default_color};
        out.metallic = k_default_metallic;
        out.roughness = k_default_roughness;
        return;
    }
    const GlbMaterial& m = mesh.materials.front();
    for (std::size_t i = 0; i < 4; ++i) {
        out.base_color[i] = factor(m.base_color_factor[i], k_default_color);
    }
    out.metallic = factor(m.metallic, k_default_metallic);
    out.roughness = factor(m.roughness, k_default_roughness);
}

} // namespace

std::vector<std::uint8_t> rig_segment_glb(const GlbMesh& mesh, const RigSegmentMesh& piece) {
    const std::size_t n = piece.source_vertices.size();
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> colors;
    positions.reserve(3 * n);
    normals.reserve(3 * n);
    colors.reserve(4 * n);
    RigGlbInput in;
    // Starts inverted so that the first finite coordinate replaces both ends. An axis without one
    // keeps these values.
    in.bounds_min = {k_largest, k_largest, k_largest};
    in.bounds_max = {-k_largest, -k_largest, -k_largest};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = piece.source_vertices[i];
        const std::array<float, 3> p = i < piece.local_positions.size()
                                           ? piece.local_positions[i]
                                           : std::array<float, 3>{0, 0, 0};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            positions.push_back(p[axis]);
            // Tested per axis, so a vertex with an infinite x still widens the y and z bounds. The
            // coordinate itself is stored either way.
            if (std::isfinite(p[axis])) {
                in.bounds_min[axis] = std::fmin(in.bounds_min[axis], p[axis]);
                in.bounds_max[axis] = std::fmax(in.bounds_max[axis], p[axis]);
            }
        }
        const std::array<float, 3>& normal =
            v < mesh.normals.size() ? mesh.normals[v] : k_default_normal;
        normals.insert(normals.end(), normal.begin(), normal.end());
        const std::uint32_t rgba = v < mesh.colors.size() ? mesh.colors[v] : 0xFFFFFFFF;
        for (int c = 0; c < 4; ++c) {
            // Red is the lowest byte and alpha the highest: 0x80FF3300 gives 0, 0.2, 1 and about
            // 0.502.
            colors.push_back(static_cast<float>((rgba >> (8 * c)) & 0xFF) / 255.0f);
        }
    }
    std::vector<std::uint16_t> indices;
    indices.reserve(piece.local_indices.size());
    for (const std::uint32_t index : piece.local_indices) {
        indices.push_back(static_cast<std::uint16_t>(index));
    }
    // The spans are set once the vectors have their final size, and the vectors live until the
    // writer has returned its own copy.
    in.positions = positions;
    in.normals = normals;
    in.colors = colors;
    in.indices = indices;
    in.vertex_count = n;
    set_material(mesh, in);
    return write_rig_glb(in);
}

} // namespace quarn
