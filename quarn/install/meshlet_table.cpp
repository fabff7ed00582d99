/*
 * Packs a list of meshlets into one block of 32-bit words and a 64-bit descriptor word. A first
 * pass validates the whole list and adds up its triangles and vertex references; only then is the
 * block allocated, at its exact size, and filled in a second pass. That second pass narrows values
 * to 7 and 16 bits without testing them again, so it relies on the first one's limits. Two running
 * totals give each meshlet its place in the triangle and vertex sections.
 */
#include "quarn/install/meshlet_table.hpp"

#include <bit>
#include <cstring>

namespace quarn {

namespace {

constexpr std::uint32_t k_table_flag = 0x80000000;
constexpr std::uint32_t k_meshlet_word_2 = 0x007FF7FF;
constexpr std::uint32_t k_meshlet_word_3 = 0x7DF00809;
constexpr std::size_t k_header_words = 3;
constexpr std::size_t k_words_per_meshlet = 4;
constexpr std::uint16_t k_half_max = 0x7BFF; // 65504
// Seven bits hold 0 to 127. A local corner fits because a meshlet has at most 128 vertices, and a
// count of 128 fits because it is stored less one.
constexpr std::uint32_t k_corner_bits = 7;

// The lists a meshlet holds. The meshlet record may change shape; only these read it.
std::span<const std::uint32_t> vertices_of(const Meshlet& m) {
    return m.vertices;
}
std::span<const std::array<std::uint8_t, 3>> triangles_of(const Meshlet& m) {
    return m.triangles;
}

// Wide enough for the largest sums possible before the totals are compared: 32767 meshlets of 128
// make 4194176.
struct Totals {
    std::uint64_t triangles = 0;
    std::uint64_t vertices = 0;
};

// Errors come in a fixed order: the meshlet count, the mesh's vertex count, each meshlet in turn,
// and the two totals last. A list with a bad index and too many triangles therefore reports
// BadIndex.
std::expected<Totals, MeshletTableError> check(std::size_t vertex_count,
                                               std::span<const Meshlet> meshlets) {
    if (meshlets.empty() || meshlets.size() > k_table_meshlets_max) {
        return std::unexpected(MeshletTableError::MeshletCount);
    }
    if (vertex_count > k_table_elements_max) {
        return std::unexpected(MeshletTableError::VertexCount);
    }
    Totals totals;
    for (const Meshlet& m : meshlets) {
        const auto vertices = vertices_of(m);
        const auto triangles = triangles_of(m);
        if (vertices.empty() || vertices.size() > k_meshlet_max_vertices || triangles.empty() ||
            triangles.size() > k_meshlet_max_triangles) {
            return std::unexpected(MeshletTableError::MeshletSize);
        }
        for (const std::uint32_t v : vertices) {
            // Together with the limit of 65535 mesh vertices this keeps an index at 65534 or
            // below, so the encoder can store it in 16 bits without loss.
            if (v >= vertex_count) {
                return std::unexpected(MeshletTableError::BadIndex);
            }
        }
        for (const auto& t : triangles) {
            if (t[0] >= vertices.size() || t[1] >= vertices.size() || t[2] >= vertices.size()) {
                return std::unexpected(MeshletTableError::BadIndex);
            }
        }
        totals.triangles += triangles.size();
        // Counts references, not distinct vertices: a vertex shared by two meshlets counts twice.
        totals.vertices += vertices.size();
    }
    if (totals.triangles > k_table_elements_max) {
        return std::unexpected(MeshletTableError::TooManyTriangles);
    }
    if (totals.vertices > k_table_elements_max) {
        return std::unexpected(MeshletTableError::TooManyVertices);
    }
    return totals;
}

} // namespace

std::string_view meshlet_table_error_text(MeshletTableError error) {
    switch (error) {
    case MeshletTableError::MeshletCount:
        return "the meshlet count must be 1 to 32767";
    case MeshletTableError::VertexCount:
        return "the mesh has more than 65535 vertices";
    case MeshletTableError::MeshletSize:
        return "a meshlet must hold 1 to 128 vertices and 1 to 128 triangles";
    case MeshletTableError::TooManyTriangles:
        return "the meshlets hold more than 65535 triangles";
    case MeshletTableError::TooManyVertices:
        return "the meshlets hold more than 65535 vertex references";
    case MeshletTableError::BadIndex:
        return "a meshlet names a vertex it does not have";
    }
    return "?";
}

std::uint16_t meshlet_radius_half(float radius) {
    // Also the floor for NaN: a comparison with NaN fails.
    const float r = radius > k_meshlet_radius_min ? radius : k_meshlet_radius_min;
    if (!(r < 65536.0f)) {
        return k_half_max; // infinity included
    }
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(r);
    // Moves the exponent from the float's bias of 127 to the half's 15: for 2.0 the field is 128,
    // which gives 16.
    std::uint32_t exponent = (bits >> 23 & 0xFF) - 127 + 15; // r >= 2: never below 16
    // The half keeps 10 of the 23 mantissa bits, and 0x1000 is half the value of the lowest one
    // kept. For 2.0009765625 the mantissa 0x1000 becomes 0x2000, which shifts down to 1 and gives
    // 0x4001.
    std::uint32_t mantissa = (bits & 0x7FFFFF) + 0x1000;     // half away from zero
    // Rounding can carry out of the mantissa. For 4095.5 the mantissa 0x7FF800 becomes 0x800800,
    // so it is cleared and the exponent goes from 26 to 27: 0x6C00, or 4096.
    if (mantissa > 0x7FFFFF) {
        mantissa = 0;
        exponent += 1;
    }
    // Values from 65520 up to 65536 pass the first test but round up to exponent 31, which means
    // infinity in a half float, so they are capped here.
    if (exponent >= 31) {
        return k_half_max;
    }
    return static_cast<std::uint16_t>(exponent << 10 | mantissa >> 13);
}

std::expected<MeshletTable, MeshletTableError>
encode_meshlet_table(std::size_t vertex_count, std::span<const Meshlet> meshlets) {
    const std::expected<Totals, MeshletTableError> totals = check(vertex_count, meshlets);
    if (!totals) {
        return std::unexpected(totals.error());
    }
    const std::size_t m_count = meshlets.size();
    const std::size_t t_count = totals->triangles;
    const std::size_t v_count = totals->vertices;
    MeshletTable table;
    // Two indices share a word, so an odd count is rounded up. The resize fills the words with
    // zero, which leaves the unused upper half of an odd last word at 0.
    table.words.resize(k_header_words + k_words_per_meshlet * m_count + t_count +
                       (v_count + 1) / 2);
    std::uint32_t* words = table.words.data();
    words[0] = static_cast<std::uint32_t>(m_count) | k_table_flag;
    words[1] = static_cast<std::uint32_t>(t_count);
    words[2] = static_cast<std::uint32_t>(v_count);
    std::uint32_t* triangle_words = words + k_header_words + k_words_per_meshlet * m_count;
    std::uint32_t* vertex_words = triangle_words + t_count;
    std::uint32_t first_vertex = 0;
    std::uint32_t first_triangle = 0;
    for (std::size_t m = 0; m < m_count; ++m) {
        const auto vertices = vertices_of(meshlets[m]);
        const auto triangles = triangles_of(meshlets[m]);
        std::uint32_t* w = words + k_header_words + k_words_per_meshlet * m;
        // For 4 vertices, 2 triangles and radius 3.0 this is 3 | 1 << 7 | 0x4200 << 16 =
        // 0x42000083.
        w[0] = static_cast<std::uint32_t>(vertices.size() - 1) |
               static_cast<std::uint32_t>(triangles.size() - 1) << k_corner_bits |
               std::uint32_t{meshlet_radius_half(meshlets[m].radius)} << 16;
        // Both offsets fit 16 bits: the totals are at most 65535 and the meshlet itself still
        // holds at least one of each.
        w[1] = first_vertex | first_triangle << 16;
        w[2] = k_meshlet_word_2;
        w[3] = k_meshlet_word_3;
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            const auto& c = triangles[t];
            // Corners 1, 2, 3 give 1 | 2 << 7 | 3 << 14 = 0xC101. They stay local to the meshlet;
            // its vertex list turns them into mesh vertices.
            triangle_words[first_triangle + t] = std::uint32_t{c[0]} |
                                                 std::uint32_t{c[1]} << k_corner_bits |
                                                 std::uint32_t{c[2]} << (2 * k_corner_bits);
        }
        // Two 16-bit indices a little-endian word, the earlier low: index k lies at byte 2k.
        std::uint8_t* halves = reinterpret_cast<std::uint8_t*>(vertex_words) + 2 * first_vertex;
        for (std::size_t v = 0; v < vertices.size(); ++v) {
            const auto low16 = static_cast<std::uint16_t>(vertices[v]);
            // Copied by bytes because a meshlet may start in the middle of a word: after one with
            // 3 vertices the next list begins at byte 6.
            std::memcpy(halves + 2 * v, &low16, 2);
        }
        first_vertex += static_cast<std::uint32_t>(vertices.size());
        first_triangle += static_cast<std::uint32_t>(triangles.size());
    }
    // The counts are widened to 64 bits before the shift, since the vertex count at bit 40 would
    // not fit a 32-bit value.
    table.descriptor_word = m_count | std::uint64_t{t_count} << 16 | std::uint64_t{v_count} << 40;
    return table;
}

} // namespace quarn
