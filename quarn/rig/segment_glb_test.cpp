/*
 * Checks how a rig piece and its source mesh are combined into a GLB, by reading the result's JSON
 * text and raw floats. A small fixture supplies a mesh and a piece that lists the mesh's vertices
 * in a different order, so a lookup by the wrong index shows up. Each test alters the fixture's
 * positions, attributes or materials before building the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quarn/rig/segment_glb.hpp"

namespace quarn {
namespace {

std::string json_of(const std::vector<std::uint8_t>& glb) {
    std::uint32_t length = 0;
    std::memcpy(&length, glb.data() + 12, 4);
    return std::string(reinterpret_cast<const char*>(glb.data()) + 20, length);
}

// The BIN data after the padded index block.
std::vector<float> floats_after_indices(const std::vector<std::uint8_t>& glb,
                                        std::size_t index_count) {
    std::uint32_t json = 0;
    std::memcpy(&json, glb.data() + 12, 4);
    // 28 bytes of headers, the JSON, then two bytes per index rounded up to a multiple of 4: three
    // indices take 6 bytes, padded to 8.
    const std::size_t at = 28 + json + ((2 * index_count + 3) & ~std::size_t{3});
    std::vector<float> out((glb.size() - at) / 4);
    std::memcpy(out.data(), glb.data() + at, out.size() * 4);
    return out;
}

// A piece of three vertices taken from a three-vertex mesh in another order.
struct Piece {
    GlbMesh mesh;
    RigSegmentMesh piece;
    Piece() {
        mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        mesh.normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
        mesh.colors = {0xFFFFFFFF, 0xFFFFFFFF, 0x80FF3300};
        // Piece vertex 0 is mesh vertex 2, the one whose normal and colour differ from the others.
        // The local positions below also differ from the mesh's, so the output shows which list
        // was used.
        piece.source_vertices = {2, 0, 1};
        piece.local_positions = {{-1, 2, 3}, {4, -5, 6}, {0.5f, 0.5f, -7}};
        piece.local_indices = {0, 1, 2};
        piece.source_triangles = {0};
    }
};

TEST(SegmentGlb, GlbOfAPiece) {
    Piece p;
    const std::vector<std::uint8_t> glb = rig_segment_glb(p.mesh, p.piece);
    const std::string json = json_of(glb);
    EXPECT_NE(json.find(R"("min":[-1,-5,-7],"max":[4,2,6])"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("baseColorFactor":[1,1,1,1],"metallicFactor":0,)"
                        R"("roughnessFactor":0.6})"),
              std::string::npos)
        << json;
    const std::vector<float> f = floats_after_indices(glb, 3);
    // Three vertices with 3 position, 3 normal and 4 colour floats each. The normals therefore
    // start at float 9 and the colours at 18.
    ASSERT_EQ(f.size(), 9u + 9u + 12u);
    EXPECT_EQ(std::vector<float>(f.begin(), f.begin() + 3), (std::vector<float>{-1, 2, 3}));
    // Normals and colours of the source vertices, in piece order.
    EXPECT_EQ(std::vector<float>(f.begin() + 9, f.begin() + 12), (std::vector<float>{1, 0, 0}));
    // 0x80FF3300 unpacked from the low byte up: red 0x00, green 0x33, blue 0xFF, alpha 0x80.
    EXPECT_EQ(std::vector<float>(f.begin() + 18, f.begin() + 22),
              (std::vector<float>{0, 0x33 / 255.0f, 1, 0x80 / 255.0f}));

    // Without normals and colours: (0, 1, 0) and opaque white.
    p.mesh.normals.clear();
    p.mesh.colors.clear();
    const std::vector<float> g = floats_after_indices(rig_segment_glb(p.mesh, p.piece), 3);
    EXPECT_EQ(std::vector<float>(g.begin() + 9, g.begin() + 12), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(std::vector<float>(g.begin() + 18, g.begin() + 22), (std::vector<float>(4, 1.0f)));
}

TEST(SegmentGlb, BoundsOverFiniteCoordinatesOnly) {
    Piece p;
    const float inf = std::numeric_limits<float>::infinity();
    // Each axis keeps two finite values: x has 4 and 0.5, y has 2 and 0.5, z has 6 and -7.
    // Dropping whole vertices instead would leave only the third and give equal bounds.
    p.piece.local_positions = {{inf, 2, std::nanf("")}, {4, -inf, 6}, {0.5f, 0.5f, -7}};
    const std::string json = json_of(rig_segment_glb(p.mesh, p.piece));
    EXPECT_NE(json.find(R"("min":[0.5,0.5,-7],"max":[4,2,6])"), std::string::npos) << json;
}

TEST(SegmentGlb, MaterialFactorsAreClampedOrDefaulted) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        std::array<float, 4> color;
        float metallic;
        float roughness;
        std::string_view want;
    };
    // The second row mixes both rules: infinity and NaN in the colour become the default 1, while
    // -0.5 is clamped to 0 and 2 to 1. In the third row the infinite metallic value falls back to
    // 0, not to the upper limit 1, and roughness -3 is clamped to 0 without taking its default of
    // 0.6.
    const Row rows[] = {
        {{0.5f, 0.25f, 1, 1},
         1,
         0.3f,
         R"("baseColorFactor":[0.5,0.25,1,1],"metallicFactor":1,"roughnessFactor":0.3})"},
        // 1e39 in a file reads as infinity; factors beyond 0..1 are invalid glTF.
        {{inf, -0.5f, 2, std::nanf("")},
         -inf,
         std::nanf(""),
         R"("baseColorFactor":[1,0,1,1],"metallicFactor":0,"roughnessFactor":0.6})"},
        {{0, 0, 0, 0},
         inf,
         -3,
         R"("baseColorFactor":[0,0,0,0],"metallicFactor":0,"roughnessFactor":0})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        Piece p;
        GlbMaterial m;
        m.base_color_factor = row.color;
        m.metallic = row.metallic;
        m.roughness = row.roughness;
        // The second, default-constructed material is there to show that only the first one is
        // used.
        p.mesh.materials = {m, GlbMaterial{}};
        const std::string json = json_of(rig_segment_glb(p.mesh, p.piece));
        EXPECT_NE(json.find(row.want), std::string::npos) << json;
    }
}

} // namespace
} // namespace quarn
