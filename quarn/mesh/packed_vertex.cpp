/*
 * Turns a mesh's separate attribute lists into fixed-size vertex records and gathers the triangle
 * list, meshlets and bounds around them. pack_glb_vertices makes one pass over the vertices,
 * sending normals and tangents through pack_snorm16 and skin weights through quantize_weights,
 * while the same pass grows the bounds. The meshlets are then built from the mesh's original
 * positions, so their vertex numbers also index the packed records. Nothing is kept between calls.
 */
#include "quarn/mesh/packed_vertex.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

namespace {

constexpr float k_snorm16_scale = 32767.0f;
// Weights summing to no more than this carry no skin; the vertex goes wholly to slot 0.
constexpr float k_min_weight_sum = 1e-6f;
constexpr std::uint32_t k_weight_total = 255;

} // namespace

std::int16_t pack_snorm16(float v) {
    // NaN has to leave first: it would pass through the comparisons below, and converting it to an
    // integer is undefined.
    if (std::isnan(v)) {
        return 0;
    }
    if (v < -1.0f) {
        return -32767;
    }
    const float c = std::min(v, 1.0f) * k_snorm16_scale;
    // Adding half a unit away from zero and then truncating rounds halves outwards: 0.5 becomes
    // 16383.5, then 16384, and -0.5 becomes -16384.
    const float rounded = c >= 0.0f ? c + 0.5f : c - 0.5f;
    return static_cast<std::int16_t>(std::clamp(std::trunc(rounded), -32768.0f, 32767.0f));
}

std::uint32_t quantize_weights(float w0, float w1, float w2, float w3) {
    const float s = w0 + w1 + w2 + w3;
    if (!(s > k_min_weight_sum)) {
        return k_weight_total; // (255, 0, 0, 0); a NaN sum lands here too
    }
    // The sum may be positive while single weights are not: (2, -0.9, 0, 0) sums to 1.1 and gives
    // shares near 463.6 and -208.6, which the clamp below turns into 255 and 0.
    const float scale = 255.0f / s;
    const float w[4] = {w0, w1, w2, w3};
    float f[4];
    std::uint32_t bytes[4];
    std::uint32_t t = 0;
    for (int i = 0; i < 4; ++i) {
        const float share = w[i] * scale;
        // A NaN share (an infinite weight) counts as nothing rather than as undefined bytes.
        f[i] = !(share > 0.0f) ? 0.0f : std::min(share, 255.0f);
        bytes[i] = static_cast<std::uint32_t>(f[i]);
        t += bytes[i];
    }
    // Hands out the units lost to truncation. Four weights of 0.2 have shares of 63.75 and bytes
    // of 63, so 3 units are missing and slots 0, 1 and 2 get them: 64, 64, 64, 63.
    while (t < k_weight_total) {
        int best = 0;
        float best_remainder = -1.0f;
        for (int i = 0; i < 4; ++i) {
            const float remainder = f[i] - static_cast<float>(bytes[i]);
            // The strict comparison gives ties to the lowest slot, and the 255 test keeps a byte
            // from overflowing.
            if (bytes[i] < 255 && remainder > best_remainder) {
                best = i;
                best_remainder = remainder;
            }
        }
        bytes[best] += 1;
        // Clears this slot's remainder, so that the next unit goes to another slot that still has
        // one.
        f[best] = static_cast<float>(bytes[best]);
        t += 1;
    }
    // A surplus arises when negative weights were dropped: (1, 1, -1, 0) gives 255 + 255 = 510.
    // Taking units from the largest byte, the lowest slot on ties, ends at 127, 128, 0, 0.
    while (t > k_weight_total) {
        int best = 0;
        for (int i = 1; i < 4; ++i) {
            if (bytes[i] > bytes[best]) {
                best = i;
            }
        }
        bytes[best] -= 1;
        t -= 1;
    }
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
}

PackedMesh pack_glb_vertices(const GlbMesh& mesh) {
    PackedMesh out;
    const std::size_t count = mesh.positions.size();
    out.vertices.resize(count);
    constexpr float big = std::numeric_limits<float>::max();
    // The corners start inverted, so the first finite coordinate on an axis sets both of them.
    std::array<float, 3> lo{big, big, big};
    std::array<float, 3> hi{-big, -big, -big};
    for (std::size_t i = 0; i < count; ++i) {
        PackedVertex& v = out.vertices[i];
        const auto& p = mesh.positions[i];
        for (int k = 0; k < 3; ++k) {
            v.position[k] = p[k];
            // Written as comparisons that a NaN fails, so it never enters the bounds.
            if (p[k] < lo[k]) {
                lo[k] = p[k];
            }
            if (p[k] > hi[k]) {
                hi[k] = p[k];
            }
        }
        const std::array<float, 3> normal =
            i < mesh.normals.size() ? mesh.normals[i] : std::array<float, 3>{0, 0, 1};
        const std::array<float, 4> tangent =
            i < mesh.tangents.size() ? mesh.tangents[i] : std::array<float, 4>{1, 0, 0, 1};
        for (int k = 0; k < 3; ++k) {
            v.normal[k] = pack_snorm16(normal[k]);
        }
        v.zero = 0;
        for (int k = 0; k < 4; ++k) {
            v.tangent[k] = pack_snorm16(tangent[k]);
        }
        const std::array<float, 2> uv = i < mesh.uvs.size() ? mesh.uvs[i] : std::array<float, 2>{};
        v.uv[0] = uv[0];
        v.uv[1] = uv[1];
        const std::uint32_t color = i < mesh.colors.size() ? mesh.colors[i] : 0xFFFFFFFFu;
        const std::array<float, 4> w =
            i < mesh.weights.size() ? mesh.weights[i] : std::array<float, 4>{1, 0, 0, 0};
        const std::uint32_t weights = quantize_weights(w[0], w[1], w[2], w[3]);
        for (int k = 0; k < 4; ++k) {
            // Channel k is byte k counted from the lowest, so 0x44332211 is stored as 11, 22, 33,
            // 44.
            v.color[k] = static_cast<std::uint8_t>(color >> (8 * k));
            v.bones[k] = 0;
            v.weights[k] = static_cast<std::uint8_t>(weights >> (8 * k));
        }
    }
    out.indices = mesh.indices;
    out.meshlets = build_meshlets(mesh.positions, count, mesh.indices);
    // For an empty mesh the corners keep their zero defaults instead of taking the inverted start
    // values.
    if (count > 0) {
        out.bounds_min = lo;
        out.bounds_max = hi;
    }
    return out;
}

} // namespace quarn
