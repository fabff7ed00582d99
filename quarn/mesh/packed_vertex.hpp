// Packed vertices: a mesh's vertices in a compact 48-byte form, with its triangle list, meshlets
// and bounds. The installs build their meshlets from these records and measure meshlet bytes with
// them; the bytes written into the game's vertex buffers come from the vertex encoder instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quarn/mesh/meshlets.hpp"

namespace quarn {

struct GlbMesh;

// Little-endian, 48 bytes.
struct PackedVertex {
    float position[3];       // 0x00
    std::int16_t normal[3];  // 0x0C signed 16-bit normalised
    std::uint16_t zero;      // 0x12 always 0
    std::int16_t tangent[4]; // 0x14 signed 16-bit normalised, w = handedness
    float uv[2];             // 0x1C
    std::uint8_t color[4];   // 0x24 red, green, blue, alpha
    std::uint8_t bones[4];   // 0x28 one per weight slot
    std::uint8_t weights[4]; // 0x2C sum to 255
};
static_assert(sizeof(PackedVertex) == 48);
static_assert(offsetof(PackedVertex, position) == 0x00);
static_assert(offsetof(PackedVertex, normal) == 0x0C);
static_assert(offsetof(PackedVertex, zero) == 0x12);
static_assert(offsetof(PackedVertex, tangent) == 0x14);
static_assert(offsetof(PackedVertex, uv) == 0x1C);
static_assert(offsetof(PackedVertex, color) == 0x24);
static_assert(offsetof(PackedVertex, bones) == 0x28);
static_assert(offsetof(PackedVertex, weights) == 0x2C);

struct PackedMesh {
    std::vector<PackedVertex> vertices; // one per mesh vertex, in vertex order
    std::vector<std::uint32_t> indices; // the mesh's triangle list, unchanged
    std::vector<Meshlet> meshlets;
    std::array<float, 3> bounds_min{};
    std::array<float, 3> bounds_max{};
};

// Signed 16-bit normalised value of `v`: clamped to [-1, 1], times 32767, rounded half away from
// zero. NaN gives 0.
std::int16_t pack_snorm16(float v);

// Four skin weights as four bytes summing to exactly 255 (byte 0 = slot 0 in the lowest byte):
// proportional shares truncated, the missing units handed to the largest remainders. Weights
// summing to at most 1e-6 (or to NaN) give (255, 0, 0, 0); negative shares count as 0.
std::uint32_t quantize_weights(float w0, float w1, float w2, float w3);

// Packs every vertex of `mesh` (missing attributes take defaults: normal (0, 0, 1), tangent
// (1, 0, 0, 1), uv (0, 0), colour opaque white, weights (1, 0, 0, 0); bone bytes are 0), copies
// the triangle list, builds the meshlets and the position bounds (NaN never enters them; both
// corners are (0, 0, 0) for a mesh without vertices). The mesh is not changed.
PackedMesh pack_glb_vertices(const GlbMesh& mesh);

} // namespace quarn
