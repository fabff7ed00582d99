// The meshlet encoder: a list of meshlets as the game's meshlet words and descriptor word.
//
// Words, for M meshlets holding T triangles and V vertex references in all:
//   0: M | 0x80000000;  1: T;  2: V;
//   then per meshlet m four words:
//     3 + 4m: (vertex count - 1) in bits 0..6, (triangle count - 1) in bits 7..13, the bounding
//             radius as an IEEE half float in bits 16..31 (at least 2.0);
//     4 + 4m: its first vertex reference (the earlier meshlets' vertex counts summed) in bits
//             0..15, its first triangle in bits 16..31;
//     5 + 4m: 0x007FF7FF;  6 + 4m: 0x7DF00809 (the game's own constants);
//   then T words, one per triangle in meshlet order: local corners a, b, c in bits 0..6, 7..13
//   and 14..20;
//   then the meshlets' vertex lists concatenated, two 16-bit indices a word (the earlier in the
//   low half; an odd last index alone with 0 above).
// Descriptor word: M | T << 16 | V << 40; its low 15 bits are the count the game reads.
//
// Safe on any list: every limit is checked before the words are allocated, and a corner or a
// vertex index that would point outside its meshlet or the mesh fails the table instead of
// reaching the game's buffers.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/mesh/meshlets.hpp"

namespace quarn {

// Meshlets a table holds at most (the descriptor keeps their count in 15 bits), and triangles,
// vertex references and mesh vertices at most (16-bit fields).
inline constexpr std::size_t k_table_meshlets_max = 32767;
inline constexpr std::uint64_t k_table_elements_max = 65535;
// The smallest radius the game is given.
inline constexpr float k_meshlet_radius_min = 2.0f;

enum class MeshletTableError : std::uint8_t {
    MeshletCount, // no meshlet, or more than 32767
    VertexCount,  // the mesh has more than 65535 vertices
    MeshletSize,  // a meshlet without vertices or triangles, or with more than 128
    TooManyTriangles,
    TooManyVertices, // vertex references, all meshlets together
    BadIndex,        // a corner past its meshlet's vertices, or a vertex past the mesh
};
std::string_view meshlet_table_error_text(MeshletTableError error);

struct MeshletTable {
    std::vector<std::uint32_t> words;
    std::uint64_t descriptor_word = 0;
};

// The table of `meshlets` for a mesh of `vertex_count` vertices (a `PackedMesh`'s meshlets with
// its vertex count, or the caller's own list).
std::expected<MeshletTable, MeshletTableError>
encode_meshlet_table(std::size_t vertex_count, std::span<const Meshlet> meshlets);

// A radius as the table's half float: max(radius, 2.0) (2.0 for NaN), the mantissa rounded half
// away from zero; 65504 (0x7BFF) for a value that rounds to 65536 or more.
std::uint16_t meshlet_radius_half(float radius);

} // namespace quarn
