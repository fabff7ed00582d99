/*
 * Pins down the packed vertex format from single values up to whole records. The two quantisers
 * are checked against tables of exact results, and the weights also against a pseudo-random run
 * that tests their sum. One vertex is then compared byte by byte with a golden record, which fixes
 * offsets and byte order as well as values. The last test covers defaults, bounds, meshlets and
 * the empty mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/mesh/packed_vertex.hpp"

namespace quarn {
namespace {

TEST(PackedVertex, Snorm16) {
    struct Row {
        float in;
        std::int16_t out;
    };
    // Covers both clamps, rounding of halves away from zero, both zeros and the values that are
    // not finite. 0.25 gives 8191.75, which rounds up to 8192.
    const Row rows[] = {
        {2.0f, 32767},
        {-2.0f, -32767},
        {0.5f, 16384},
        {-0.5f, -16384},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.0f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        {0.25f, 8192},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(pack_snorm16(row.in), row.out);
    }
}

TEST(PackedVertex, QuantizeWeights) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        float w[4];
        std::array<std::uint8_t, 4> out;
    };
    // Two weights of 0.5 have shares of 127.5 each; the one missing unit goes to the lower slot,
    // hence 128 and 127. Three equal weights divide evenly into 85 and need no correction.
    const Row rows[] = {
        {{0.5f, 0.5f, 0, 0}, {128, 127, 0, 0}},
        {{1, 1, 1, 0}, {85, 85, 85, 0}},
        {{0.2f, 0.2f, 0.2f, 0.2f}, {64, 64, 64, 63}},
        {{0, 0, 0, 0}, {255, 0, 0, 0}},
        {{1, 0, 0, 0}, {255, 0, 0, 0}},
        {{0, 0, 0, 3}, {0, 0, 0, 255}},
        {{1e-7f, 0, 0, 0}, {255, 0, 0, 0}},
        {{1, 1, -1, 0}, {127, 128, 0, 0}},
        {{2, -0.9f, 0, 0}, {255, 0, 0, 0}},
        {{nan, 1, 0, 0}, {255, 0, 0, 0}},
        {{inf, 1, 0, 0}, {255, 0, 0, 0}},
        {{0, inf, 0, 0}, {255, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        // The trace names the four weights, as the loop would otherwise not show which row failed.
        SCOPED_TRACE(::testing::Message()
                     << row.w[0] << " " << row.w[1] << " " << row.w[2] << " " << row.w[3]);
        const std::uint32_t q = quantize_weights(row.w[0], row.w[1], row.w[2], row.w[3]);
        // Takes the result apart from the lowest byte upwards, so the array index is the slot
        // number.
        const std::array<std::uint8_t, 4> got = {
            static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8),
            static_cast<std::uint8_t>(q >> 16), static_cast<std::uint8_t>(q >> 24)};
        EXPECT_EQ(got, row.out);
    }
}

TEST(PackedVertex, QuantizedWeightsAlwaysSumTo255) {
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly, and dividing by 2^24 puts the
        // value in [0, 1). The fixed seed makes a failure repeatable.
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 5000; ++i) {
        // The slots differ in scale on purpose: a plain value, a product that leans towards 0, one
        // below 0.01, and one that is exactly 0 in every seventh round.
        const float w[4] = {next(), next() * next(), next() * 0.01f, i % 7 == 0 ? 0.0f : next()};
        const std::uint32_t q = quantize_weights(w[0], w[1], w[2], w[3]);
        EXPECT_EQ((q & 0xFF) + (q >> 8 & 0xFF) + (q >> 16 & 0xFF) + (q >> 24), 255u) << i;
    }
}

// One vertex with every attribute, as bytes. Little-endian:
//   00: position 1.0, -2.0, 0.5         0c: normal 0.5, -0.5, 2.0 -> 16384, -16384, 32767
//   12: zero                             14: tangent 1, 0, 0, -1 -> 32767, 0, 0, -32767
//   1c: uv 0.25, 0.75                    24: colour 11 22 33 44
//   28: bones 0 0 0 0                    2c: weights 0.5, 0.5 -> 128 127 0 0
TEST(PackedVertex, GoldenLayout) {
    GlbMesh mesh;
    mesh.positions = {{1.0f, -2.0f, 0.5f}};
    mesh.normals = {{0.5f, -0.5f, 2.0f}};
    mesh.tangents = {{1, 0, 0, -1}};
    mesh.uvs = {{0.25f, 0.75f}};
    mesh.colors = {0x44332211};
    // Joints are set to non-zero values to show that they are not copied: the bone bytes in the
    // golden record stay 0.
    mesh.joints = {{3, 4, 5, 6}};
    mesh.weights = {{0.5f, 0.5f, 0, 0}};
    const PackedMesh packed = pack_glb_vertices(mesh);
    ASSERT_EQ(packed.vertices.size(), 1u);
    const std::uint8_t golden[48] = {
        0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x00, 0x00, 0x3f, // position
        0x00, 0x40, 0x00, 0xc0, 0xff, 0x7f, 0x00, 0x00,                         // normal, zero
        0xff, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x01, 0x80,                         // tangent
        0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x40, 0x3f,                         // uv
        0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7f, 0x00, 0x00, // colour..weights
    };
    std::uint8_t got[48];
    // Copying the record out as raw bytes catches a moved or resized field, which comparing
    // members by name would miss. The golden bytes hold for a little-endian machine.
    std::memcpy(got, &packed.vertices[0], sizeof got);
    for (std::size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(got[i], golden[i]) << "byte " << i;
    }
}

// Lists shorter than the vertex list give defaults beyond their end; NaN stays out of bounds.
TEST(PackedVertex, DefaultsBoundsAndMeshlets) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    GlbMesh mesh;
    // The NaN sits in the y of the middle vertex, so the y bounds must come from the other two, 0
    // and 3, while its x of 2 still counts as the maximum.
    mesh.positions = {{0, 0, 0}, {2, nan, -1}, {-1, 3, 4}};
    // One normal for three vertices: vertex 0 takes it and vertex 2 falls back to (0, 0, 1).
    mesh.normals = {{0, 1, 0}};
    // The second triangle, (2, 2, 1), repeats a corner. It must stay in the copied index list but
    // be missing from the meshlet.
    mesh.indices = {0, 1, 2, 2, 2, 1};
    const PackedMesh packed = pack_glb_vertices(mesh);
    ASSERT_EQ(packed.vertices.size(), 3u);
    const PackedVertex& v = packed.vertices[2];
    EXPECT_EQ(v.normal[0], 0);
    EXPECT_EQ(v.normal[2], 32767);
    EXPECT_EQ(packed.vertices[0].normal[1], 32767);
    EXPECT_EQ(v.tangent[0], 32767);
    EXPECT_EQ(v.tangent[3], 32767);
    EXPECT_EQ(v.uv[0], 0.0f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(v.color[k], 255);
        EXPECT_EQ(v.bones[k], 0);
        EXPECT_EQ(v.weights[k], k == 0 ? 255 : 0);
    }
    EXPECT_EQ(packed.bounds_min, (std::array<float, 3>{-1, 0, -1}));
    EXPECT_EQ(packed.bounds_max, (std::array<float, 3>{2, 3, 4}));
    EXPECT_EQ(packed.indices, mesh.indices);
    ASSERT_EQ(packed.meshlets.size(), 1u);
    EXPECT_EQ(packed.meshlets[0].triangles.size(), 1u);

    // Without vertices the bounds must be zeros, not the extreme values that the search starts
    // from.
    const PackedMesh empty = pack_glb_vertices(GlbMesh{});
    EXPECT_TRUE(empty.vertices.empty());
    EXPECT_TRUE(empty.meshlets.empty());
    EXPECT_EQ(empty.bounds_min, (std::array<float, 3>{}));
    EXPECT_EQ(empty.bounds_max, (std::array<float, 3>{}));
}

} // namespace
} // namespace quarn
