/*
 * Checks the meshlet encoder from three sides: exact words for small hand-made lists, the radius
 * conversion and the limits at and just past their edges, and a decode of a table made from built
 * meshlets. The decoder in the last case is written out in the test and uses no encoder helper, so
 * a change of layout in the encoder alone makes it fail.
 */
#include "quarn/install/meshlet_table.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quarn;

namespace {

Meshlet meshlet(std::vector<std::uint32_t> vertices,
                std::vector<std::array<std::uint8_t, 3>> triangles, float radius) {
    Meshlet m;
    m.vertices = std::move(vertices);
    m.triangles = std::move(triangles);
    m.radius = radius;
    return m;
}

// `count` meshlets of `vertices` vertices (0, 1, ...) and `triangles` triangles (0, 0, 0).
std::vector<Meshlet> many(std::size_t count, std::size_t vertices, std::size_t triangles) {
    // The vertex numbers start at 0 in each meshlet, so the meshlets share the same mesh vertices
    // and a mesh of `vertices` vertices is enough however many meshlets there are. The triangles
    // all use corner 0, which is valid as soon as a meshlet has one vertex.
    std::vector<std::uint32_t> list(vertices);
    for (std::size_t i = 0; i < vertices; ++i) {
        list[i] = static_cast<std::uint32_t>(i);
    }
    return std::vector<Meshlet>(
        count, meshlet(list, std::vector<std::array<std::uint8_t, 3>>(triangles, {0, 0, 0}), 1));
}

} // namespace

TEST(MeshletTable, OneMeshlet) {
    // The radius 0.5 is raised to 2.0, or 0x4000, and the counts 3 and 1 are stored as 2 and 0,
    // hence 0x40000002. Corners 0, 1, 2 give 1 << 7 | 2 << 14 = 0x8080. Vertex 7 is left without a
    // partner and has a word to itself.
    const Meshlet one[] = {meshlet({5, 6, 7}, {{0, 1, 2}}, 0.5f)};
    const auto table = encode_meshlet_table(8, one);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->words,
              (std::vector<std::uint32_t>{0x80000001, 1, 3, 0x40000002, 0x00000000, 0x007FF7FF,
                                          0x7DF00809, 0x00008080, 0x00060005, 0x00000007}));
    EXPECT_EQ(table->descriptor_word, 1u | 1u << 16 | 3ull << 40);
}

TEST(MeshletTable, TwoMeshletsFollowEachOther) {
    // The second meshlet starts after 4 vertices and 2 triangles, hence its offset word
    // 0x00020004. Its corners run 2, 1, 0, giving 2 | 1 << 7 = 0x82, so a changed corner order
    // would show.
    const Meshlet two[] = {meshlet({10, 11, 12, 13}, {{0, 1, 2}, {1, 2, 3}}, 3.0f),
                           meshlet({20, 21, 22}, {{2, 1, 0}}, 1000.0f)};
    const auto table = encode_meshlet_table(30, two);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->words, (std::vector<std::uint32_t>{
                                0x80000002, 3, 7,                               // M, T, V
                                0x42000083, 0x00000000, 0x007FF7FF, 0x7DF00809, // 4 v, 2 t, r 3
                                0x63D00002, 0x00020004, 0x007FF7FF, 0x7DF00809, // 3 v, 1 t, r 1000
                                0x00008080, 0x0000C101, 0x00000082,             // triangles
                                0x000B000A, 0x000D000C, 0x00150014, 0x00000016, // vertices
                            }));
    EXPECT_EQ(table->descriptor_word, 2u | 3u << 16 | 7ull << 40);
}

TEST(MeshletTable, RadiusAsHalfFloat) {
    struct Row {
        float radius;
        std::uint16_t half;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Near 2.0 neighbouring halves are 1/512 apart. 2.0009765625 lies exactly between two and goes
    // up, while 2.00048828125 is a quarter step and goes down. 65504 is the largest finite half,
    // 65520 reaches the cap through rounding, and 70000 and infinity reach it directly. 4095.5
    // carries into the exponent and becomes 4096.
    const Row rows[] = {
        {2.0009765625f, 0x4001}, // a tie: away from zero
        {2.00048828125f, 0x4000}, {1000, 0x63D0},  {3, 0x4200},   {2, 0x4000},
        {0.5f, 0x4000},           {-7, 0x4000},    {nan, 0x4000}, {65504, 0x7BFF},
        {65520, 0x7BFF},          {70000, 0x7BFF}, {inf, 0x7BFF}, {4095.5f, 0x6C00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.radius);
        EXPECT_EQ(meshlet_radius_half(row.radius), row.half);
        const Meshlet one[] = {meshlet({0}, {{0, 0, 0}}, row.radius)};
        // Word 3 is the first word of the first meshlet, with the radius in its upper half. The
        // single-vertex mesh is within the limits, so the table is read without testing it for an
        // error.
        EXPECT_EQ(encode_meshlet_table(1, one)->words[3] >> 16, row.half);
    }
}

TEST(MeshletTable, LimitsFailTheWholeTable) {
    struct Row {
        const char* name;
        std::size_t vertex_count;
        std::vector<Meshlet> meshlets;
        std::optional<MeshletTableError> error; // none: accepted
    };
    // Most limits come as a pair, one list exactly at the limit and one just past it, so that a
    // comparison off by one fails a row.
    std::vector<Row> rows;
    rows.push_back({"no meshlet", 10, {}, MeshletTableError::MeshletCount});
    rows.push_back({"32767 meshlets", 1, many(32767, 1, 1), std::nullopt});
    rows.push_back({"32768 meshlets", 1, many(32768, 1, 1), MeshletTableError::MeshletCount});
    rows.push_back({"65535 vertices", 65535, many(1, 3, 1), std::nullopt});
    rows.push_back({"65536 vertices", 65536, many(1, 3, 1), MeshletTableError::VertexCount});
    rows.push_back({"128 vertices", 128, many(1, 128, 1), std::nullopt});
    rows.push_back({"129 vertices", 129, many(1, 129, 1), MeshletTableError::MeshletSize});
    rows.push_back({"no vertex", 3, many(1, 0, 1), MeshletTableError::MeshletSize});
    rows.push_back({"128 triangles", 3, many(1, 3, 128), std::nullopt});
    rows.push_back({"129 triangles", 3, many(1, 3, 129), MeshletTableError::MeshletSize});
    rows.push_back({"no triangle", 3, many(1, 3, 0), MeshletTableError::MeshletSize});
    // 512 meshlets of 128 triangles make 65536, one too many, though each meshlet is within its
    // own limit.
    rows.push_back({"65536 triangles", 3, many(512, 3, 128), MeshletTableError::TooManyTriangles});
    rows.push_back({"65535 triangles", 3, many(512, 3, 128), std::nullopt});
    // Takes one triangle from the last meshlet of the row just added, which brings the total to
    // 65535.
    rows.back().meshlets.back().triangles.pop_back();
    // The mesh has only 128 vertices, but they are referenced by 512 meshlets, and the references
    // are what is counted.
    rows.push_back(
        {"65536 vertex references", 128, many(512, 128, 1), MeshletTableError::TooManyVertices});
    rows.push_back({"a vertex past the mesh",
                    3,
                    {meshlet({0, 1, 3}, {{0, 1, 2}}, 1)},
                    MeshletTableError::BadIndex});
    // The mesh has 9 vertices, so index 3 would be fine for it; the corner is refused because its
    // meshlet holds only 3 vertices.
    rows.push_back({"a corner past the meshlet",
                    9,
                    {meshlet({0, 1, 2}, {{0, 1, 3}}, 1)},
                    MeshletTableError::BadIndex});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto table = encode_meshlet_table(row.vertex_count, row.meshlets);
        if (row.error) {
            ASSERT_FALSE(table);
            EXPECT_EQ(table.error(), *row.error);
            EXPECT_FALSE(meshlet_table_error_text(table.error()).empty());
        } else {
            ASSERT_TRUE(table);
            // The largest accepted list, 32767 meshlets, fills the 15 count bits completely, and
            // the triangle count starts right above them at bit 16.
            EXPECT_EQ(table->descriptor_word & 0x7FFF, row.meshlets.size() & 0x7FFF);
        }
    }
}

TEST(MeshletTable, BuiltMeshletsReadBackFromTheWords) {
    // A 20 x 20 grid of quads: 441 vertices, 800 triangles, several meshlets.
    std::vector<std::array<float, 3>> positions;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t y = 0; y <= 20; ++y) {
        for (std::uint32_t x = 0; x <= 20; ++x) {
            positions.push_back({static_cast<float>(x), static_cast<float>(y), 0});
        }
    }
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 20; ++x) {
            // A row has 21 points for its 20 quads, so a + 21 is the point above a. The first quad
            // gives the triangles 0, 1, 21 and 1, 22, 21.
            const std::uint32_t a = y * 21 + x;
            indices.insert(indices.end(), {a, a + 1, a + 21, a + 1, a + 22, a + 21});
        }
    }
    const std::vector<Meshlet> meshlets = build_meshlets(positions, positions.size(), indices);
    // More than one meshlet is needed for the first-vertex and first-triangle offsets to be tested
    // beyond zero.
    ASSERT_GT(meshlets.size(), 4u);
    const auto table = encode_meshlet_table(positions.size(), meshlets);
    ASSERT_TRUE(table);
    const std::vector<std::uint32_t>& w = table->words;
    // The mask drops the flag in bit 31 and leaves the count.
    const std::size_t m_count = w[0] & 0x7FFF;
    ASSERT_EQ(m_count, meshlets.size());
    const std::size_t triangles_at = 3 + 4 * m_count;
    const std::size_t vertices_at = triangles_at + w[1];
    // Checking the full length first keeps the reads below inside the words.
    ASSERT_EQ(w.size(), vertices_at + (w[2] + 1) / 2);
    std::vector<std::uint32_t> rebuilt;
    for (std::size_t m = 0; m < m_count; ++m) {
        SCOPED_TRACE(m);
        const std::uint32_t vertices = (w[3 + 4 * m] & 0x7F) + 1;
        const std::uint32_t triangles = (w[3 + 4 * m] >> 7 & 0x7F) + 1;
        const std::uint32_t first_vertex = w[4 + 4 * m] & 0xFFFF;
        const std::uint32_t first_triangle = w[4 + 4 * m] >> 16;
        ASSERT_EQ(vertices, meshlets[m].vertices.size());
        ASSERT_EQ(triangles, meshlets[m].triangles.size());
        for (std::uint32_t t = 0; t < triangles; ++t) {
            const std::uint32_t corners = w[triangles_at + first_triangle + t];
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::uint32_t local = corners >> (7 * k) & 0x7F;
                const std::uint32_t at = first_vertex + local;
                // The global position picks the word and the half: position 5 is word 2, shifted
                // down by 16. Reading it this way also covers meshlets whose list starts in an
                // upper half.
                rebuilt.push_back(w[vertices_at + at / 2] >> (16 * (at % 2)) & 0xFFFF);
            }
        }
    }
    // Compares order as well as content, so it also needs the meshlet builder to keep the
    // triangles, and the corners in them, in the order of the input.
    EXPECT_EQ(rebuilt, indices); // the grid has no skipped triangle
}
