/*
 * Runs parse_glb on small files built in memory and checks the mesh or the error that comes back.
 * The usual path is that a GlbWriter stores streams and returns their accessor or view numbers,
 * these are spliced into glTF JSON text, and glb() joins text and data into a file. Streams must
 * therefore be added before the JSON that names them is written. make_glb is called directly where
 * the JSON itself has to be broken. Meshes that parse are often passed through one shared check of
 * the record's invariants before the values of the case are compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quarn/gltf/glb_writer_test_support.hpp"
#include "quarn/gltf/parse_glb.hpp"
#include "quarn/gltf/scene.hpp"
#include "quarn/mesh/auto_skin.hpp"

using namespace quarn;
using quarn::test::GlbWriter;
using quarn::test::make_glb;

namespace {

std::string num(std::int64_t v) {
    return std::to_string(v);
}

// A mesh member list with one primitive over the given attribute text.
std::string one_primitive(const std::string& primitive) {
    // Gives a bare member without the outer braces, so callers can append further members after a
    // comma before handing the text to glb().
    return "\"meshes\":[{\"primitives\":[" + primitive + "]}]";
}

std::vector<std::uint32_t> triangles_of(const GlbMesh& m) {
    return m.indices;
}

// The cross product of the edges from the first corner, not scaled to unit length, so its sign
// follows the winding. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1); with the last two swapped
// the result is (0,0,-1).
std::array<float, 3> face_normal(const GlbMesh& m, std::size_t t) {
    const auto& a = m.positions[m.indices[3 * t]];
    const auto& b = m.positions[m.indices[3 * t + 1]];
    const auto& c = m.positions[m.indices[3 * t + 2]];
    const std::array<float, 3> e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const std::array<float, 3> e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
            e1[0] * e2[1] - e1[1] * e2[0]};
}

// Holds for any mesh that parse_glb returns, whatever the file left out: vertex lists are equally
// long, and so are the joint lists. A failed ASSERT leaves this helper only, and the calling test
// goes on.
void expect_invariants(const GlbMesh& m) {
    const std::size_t v = m.positions.size();
    ASSERT_GE(v, 1u);
    EXPECT_EQ(m.normals.size(), v);
    EXPECT_EQ(m.tangents.size(), v);
    EXPECT_EQ(m.uvs.size(), v);
    EXPECT_EQ(m.colors.size(), v);
    EXPECT_EQ(m.joints.size(), v);
    EXPECT_EQ(m.weights.size(), v);
    ASSERT_GE(m.indices.size(), 3u);
    EXPECT_EQ(m.indices.size() % 3, 0u);
    for (const std::uint32_t i : m.indices) {
        // An ASSERT, so that a mesh with many bad indices reports the first one and stops.
        ASSERT_LT(i, v);
    }
    EXPECT_EQ(m.triangle_materials.size(), m.indices.size() / 3);
    EXPECT_EQ(m.joint_names.size(), m.joint_parents.size());
    EXPECT_EQ(m.joint_names.size(), m.inverse_bind_matrices.size());
    for (const auto& p : m.joint_parents) {
        // A joint without a parent is a root; any other must name a joint of the same mesh.
        if (p) {
            EXPECT_LT(*p, m.joint_names.size());
        }
    }
    for (const auto& t : m.tangents) {
        // Compared exactly, because the fourth component is a sign for the bitangent and not a
        // measured value.
        EXPECT_TRUE(t[3] == 1.0f || t[3] == -1.0f);
    }
    EXPECT_TRUE(m.y_up);
}

// Corners in strip order: triangles 0, 1, 2 and 2, 1, 3 cover the unit square and both face +Z.
const std::vector<float> k_quad_positions{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};

} // namespace

TEST(ParseGlb, TwoMeshesThreeMaterials) {
    GlbWriter w;
    const int pos = w.vec3(k_quad_positions);
    const int idx = w.indices_u16({0, 1, 2, 2, 1, 3});
    // Left without its closing brace so that both meshes can add a material of their own to the
    // same geometry.
    const std::string prim =
        "{\"attributes\":{\"POSITION\":" + num(pos) + "},\"indices\":" + num(idx);
    const auto file =
        w.glb("\"meshes\":[{\"primitives\":[" + prim + ",\"material\":1}]},{\"primitives\":[" +
              prim + ",\"material\":2}]}],\"materials\":[{},{\"name\":\"b\"},{}]," +
              "\"nodes\":[{\"mesh\":0},{\"mesh\":1,\"translation\":[5,0,0]}]," +
              "\"scenes\":[{\"nodes\":[0,1]}]");
    const auto m = parse_glb(file);
    ASSERT_TRUE(m) << glb_error_text(m.error());
    expect_invariants(*m);
    EXPECT_EQ(m->positions.size(), 8u);
    EXPECT_EQ(m->indices.size(), 12u);
    EXPECT_EQ(m->indices[6], 4u); // second primitive's base
    // Vertex 5 is corner 1 of the second copy: x = 1 in the file plus 5 from the node's
    // translation. Both meshes read the same accessor, yet the output holds separate vertices for
    // each.
    EXPECT_EQ(m->positions[5][0], 6.0f);
    EXPECT_EQ(m->materials.size(), 3u);
    EXPECT_EQ(m->materials[1].name, "b");
    EXPECT_EQ(m->triangle_materials, (std::vector<std::uint16_t>{1, 1, 2, 2}));
    // Without COLOR_0 a vertex is opaque white.
    EXPECT_EQ(m->colors[0], 0xFFFFFFFFu);
    EXPECT_EQ(m->joint_names.size(), 0u);
}

TEST(ParseGlb, DocumentLevelErrors) {
    GlbWriter w;
    const int pos = w.vec3(k_quad_positions);
    // The primitive stays open here; each use adds its own members and the last brace.
    const std::string pos_attr = "{\"attributes\":{\"POSITION\":" + num(pos) + "}";
    struct Row {
        std::string name;
        std::vector<std::uint8_t> file;
        GlbError want;
    };
    // 0xC3 opens a two-byte UTF-8 sequence, but the quote after it is no continuation byte. The
    // JSON is otherwise well formed, so it is the encoding check that must refuse it.
    const std::uint8_t bad_utf8[] = {'{', '"', 0xC3, '"', ':', '1', '}'};
    // The error tells how far the import came. With no BIN chunk, a primitive that names POSITION
    // gives NoBinChunk, while one that names no accessor gives NoTriangles. The index list 0, 1,
    // 2, 9 fails although its fourth entry belongs to no triangle, so the range check covers the
    // whole accessor. The rows share one writer and are built in order, so later files also
    // contain the streams added for earlier ones.
    const Row rows[] = {
        {"bad utf8",
         make_glb(std::string_view(reinterpret_cast<const char*>(bad_utf8), 7), w.bin()),
         GlbError::BadJson},
        {"empty json", make_glb("", w.bin()), GlbError::BadJson},
        {"bad json", make_glb("{\"meshes\":[}", w.bin()), GlbError::BadJson},
        {"deep nesting",
         make_glb("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", w.bin()),
         GlbError::BadJson},
        {"bad escape", make_glb("{\"a\":\"\\q\"}", w.bin()), GlbError::BadJson},
        {"trailing garbage", make_glb("{}x", w.bin()), GlbError::BadJson},
        {"huge count",
         w.glb(one_primitive("{\"attributes\":{\"POSITION\":" +
                             num(w.add_accessor(0, 5126, "VEC3", 1ull << 60)) + "}}")),
         GlbError::BadAccessor},
        {"no meshes", w.glb("\"nodes\":[]"), GlbError::NoTriangles},
        {"meshes not array", w.glb("\"meshes\":{}"), GlbError::NoTriangles},
        {"meshes empty", w.glb("\"meshes\":[]"), GlbError::NoTriangles},
        {"lines only", w.glb(one_primitive(pos_attr + ",\"mode\":1}")), GlbError::NoTriangles},
        {"mode huge", w.glb(one_primitive(pos_attr + ",\"mode\":1e300}")), GlbError::NoTriangles},
        {"no position", w.glb(one_primitive("{\"attributes\":{\"NORMAL\":0}}")),
         GlbError::NoTriangles},
        {"two vertices",
         w.glb(one_primitive(pos_attr + ",\"indices\":" + num(w.indices_u16({0, 1})) + "}")),
         GlbError::NoTriangles},
        {"no bin chunk", w.glb(one_primitive(pos_attr + "}"), false), GlbError::NoBinChunk},
        {"no bin, nothing resolved", w.glb(one_primitive("{\"attributes\":{}}"), false),
         GlbError::NoTriangles},
        {"position vec2",
         w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(w.vec2({0, 0, 1, 1})) + "}}")),
         GlbError::BadAccessor},
        {"index equals n",
         w.glb(one_primitive(pos_attr + ",\"indices\":" + num(w.indices_u16({0, 1, 4})) + "}")),
         GlbError::BadAccessor},
        {"unused index out of range",
         w.glb(one_primitive(pos_attr + ",\"indices\":" + num(w.indices_u16({0, 1, 2, 9})) + "}")),
         GlbError::BadAccessor},
        {"float indices",
         w.glb(one_primitive(pos_attr + ",\"indices\":" +
                             num(w.add(std::vector<float>{0, 1, 2}, 5126, "SCALAR", 3)) + "}")),
         GlbError::BadAccessor},
        {"signed joints",
         w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + ",\"JOINTS_0\":" +
                             num(w.add(std::vector<std::int8_t>(16, 0), 5120, "VEC4", 4)) + "}}")),
         GlbError::BadAccessor},
        {"short normals",
         w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) +
                             ",\"NORMAL\":" + num(w.vec3({0, 0, 1})) + "}}")),
         GlbError::BadAccessor},
        {"two-component colour",
         w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + ",\"COLOR_0\":" +
                             num(w.add(std::vector<std::uint8_t>(8, 0), 5121, "VEC2", 4)) + "}}")),
         GlbError::BadAccessor},
        {"signed colour",
         w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + ",\"COLOR_0\":" +
                             num(w.add(std::vector<std::int8_t>(16, 0), 5120, "VEC4", 4)) + "}}")),
         GlbError::BadAccessor},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto m = parse_glb(row.file);
        // An ASSERT, since error() may not be read when a mesh is present.
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), row.want) << glb_error_text(m.error());
    }
}

TEST(ParseGlb, StripsAndFans) {
    struct Row {
        int mode;
        std::vector<std::uint16_t> indices;
        std::vector<std::uint32_t> want;
    };
    // In a strip, the second, fourth and further even triangles swap their first two corners to
    // keep the winding. For 3, 2, 1, 0, 3 the windows are (3,2,1), (2,1,0) and (1,0,3), and the
    // middle one comes out as (1,2,0). A fan keeps its first entry in all its triangles and needs
    // no swap.
    const Row rows[] = {
        {5, {0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
        {6, {0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}},
        {4, {0, 1, 2, 3, 2}, {0, 1, 2}}, // trailing entries ignored
        {5, {3, 2, 1, 0, 3}, {3, 2, 1, 1, 2, 0, 1, 0, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        GlbWriter w;
        const int pos = w.vec3(k_quad_positions);
        const int idx = w.indices_u16(row.indices);
        const auto m = parse_glb(
            w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) +
                                "},\"indices\":" + num(idx) + ",\"mode\":" + num(row.mode) + "}")));
        ASSERT_TRUE(m) << glb_error_text(m.error());
        EXPECT_EQ(triangles_of(*m), row.want);
        EXPECT_EQ(m->triangle_materials.size(), row.want.size() / 3);
        // A primitive that names no material must carry the marker for none and not index 0, which
        // would be a real material.
        EXPECT_EQ(m->triangle_materials[0], k_no_material);
    }
}

TEST(ParseGlb, NonIndexedStripUsesVertexOrder) {
    GlbWriter w;
    const int pos = w.vec3(k_quad_positions);
    const auto m = parse_glb(
        w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "},\"mode\":5}")));
    ASSERT_TRUE(m);
    // With no index accessor the four vertices count as entries 0 to 3, so the result equals that
    // of an indexed strip over 0, 1, 2, 3.
    EXPECT_EQ(triangles_of(*m), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
}

TEST(ParseGlb, MirroredInstanceKeepsFrontFaces) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int nrm = w.vec3({0, 0, 1, 0, 0, 1, 0, 0, 1});
    const int idx = w.indices_u16({0, 1, 2});
    const std::string mesh =
        one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + ",\"NORMAL\":" + num(nrm) +
                      "},\"indices\":" + num(idx) + "}");
    // A transform mirrors when an odd number of axes is negative, so that the determinant is below
    // zero. [1,-2,1] gives -2 and mirrors; [-1,-1,1] gives +1 and is a plain half turn.
    for (const char* scale : {"[1,1,1]", "[-1,1,1]", "[1,-2,1]", "[-1,-1,-1]", "[-1,-1,1]"}) {
        SCOPED_TRACE(scale);
        const auto m = parse_glb(w.glb(mesh + ",\"nodes\":[{\"mesh\":0,\"scale\":" + scale +
                                       "}],\"scenes\":[{\"nodes\":[0]}]"));
        ASSERT_TRUE(m);
        const bool mirrored = std::string(scale) == "[-1,1,1]" ||
                              std::string(scale) == "[1,-2,1]" ||
                              std::string(scale) == "[-1,-1,-1]";
        // A mirrored copy swaps the last two corners. Without that, the face would point away from
        // its normal and be seen from behind.
        EXPECT_EQ(m->indices, mirrored ? (std::vector<std::uint32_t>{0, 2, 1})
                                       : (std::vector<std::uint32_t>{0, 1, 2}));
        // The stored normal and the emitted face agree, whatever the transform did.
        const auto f = face_normal(*m, 0);
        const auto& n = m->normals[0];
        // The dot product needs just its sign, so the unscaled face normal is enough.
        EXPECT_GT(f[0] * n[0] + f[1] * n[1] + f[2] * n[2], 0.0f);
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
    }
}

TEST(ParseGlb, GeneratedNormalsAndTangents) {
    GlbWriter w;
    // Primitive A has normals (pointing the wrong way on purpose); B has none, so every normal
    // of the mesh is generated. Vertex 3 of B is used by no triangle.
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5});
    // These point to -Z while the winding of 0, 1, 2 faces +Z, so a test result of +Z proves that
    // the given normals were replaced.
    const int nrm = w.vec3({0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1});
    const int uv = w.vec2({0, 0, 1, 0, 0, 1, 0, 0});
    const int idx = w.indices_u16({0, 1, 2});
    // With all uvs at one point the triangle has no area in uv space, and a tangent cannot be
    // derived from it.
    const int flat_uv = w.vec2({0, 0, 0, 0, 0, 0, 0, 0});
    const auto m = parse_glb(
        w.glb("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + num(pos) +
              ",\"NORMAL\":" + num(nrm) + ",\"TEXCOORD_0\":" + num(uv) +
              "},\"indices\":" + num(idx) + "},{\"attributes\":{\"POSITION\":" + num(pos) +
              ",\"TEXCOORD_0\":" + num(flat_uv) + "},\"indices\":" + num(idx) + "}]}]"));
    ASSERT_TRUE(m) << glb_error_text(m.error());
    expect_invariants(*m);
    // Primitive A has four vertices, so 4, 5 and 6 are the corners of B's triangle. Vertices 3 and
    // 7 belong to no triangle.
    for (int v : {0, 1, 2, 4, 5, 6}) {
        EXPECT_EQ(m->normals[v], (std::array<float, 3>{0, 0, 1})) << v;
    }
    // No face adds anything to this vertex, so a default of +Z has to stand in for a sum of zero
    // that cannot be scaled to unit length.
    EXPECT_EQ(m->normals[3], (std::array<float, 3>{0, 0, 1})); // unused vertex
    // A: uv gradient along +X gives tangent +X. B: zero uv area gives a perpendicular fallback.
    EXPECT_NEAR(m->tangents[0][0], 1.0f, 1e-6f);
    // Positive handedness: u grows along +X and v along +Y, and the cross product of the normal +Z
    // with the tangent +X is +Y, the direction of v.
    EXPECT_EQ(m->tangents[0][3], 1.0f);
    const auto& t = m->tangents[4];
    // The dot product with the normal (0,0,1), so it comes down to the z component being zero.
    EXPECT_NEAR(t[0] * 0 + t[1] * 0 + t[2] * 1, 0.0f, 1e-6f);
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f);
    EXPECT_EQ(t[3], 1.0f);
}

TEST(ParseGlb, WeightsJointsColoursMaterials) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Three kinds of weights: a sum of 2 that must be scaled down, a negative value beside a 1,
    // and a NaN among zeros. Negative and NaN entries must count as 0 before the sum is taken, or
    // they would spoil the scaling of the others.
    const int weights = w.vec4({0.5f, 0.5f, 0.5f, 0.5f, 1, -1, 0, 0, 0, 0, 0, NAN});
    const int joints =
        w.add(std::vector<std::uint32_t>{70000, 1, 2, 3, 0, 0, 0, 0, 5, 5, 5, 5}, 5125, "VEC4", 3);
    const int colors =
        w.add(std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90}, 5121, "VEC3", 3);
    const std::string attrs = "\"attributes\":{\"POSITION\":" + num(pos) +
                              ",\"WEIGHTS_0\":" + num(weights) + ",\"JOINTS_0\":" + num(joints) +
                              ",\"COLOR_0\":" + num(colors) + "}";
    const auto m =
        parse_glb(w.glb("\"meshes\":[{\"primitives\":[{" + attrs + ",\"material\":70000},{" +
                        attrs + ",\"material\":7}]}],\"materials\":[{},{}]"));
    ASSERT_TRUE(m) << glb_error_text(m.error());
    EXPECT_EQ(m->weights[0], (std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}));
    // The -1 becomes 0 first, which leaves a sum of 1. Added as it stands, it would have made the
    // sum 0.
    EXPECT_EQ(m->weights[1], (std::array<float, 4>{1, 0, 0, 0}));
    // A sum of zero is left as it is, with no division.
    EXPECT_EQ(m->weights[2], (std::array<float, 4>{0, 0, 0, 0}));
    // Joint numbers are cut to 16 bits: 70000 - 65536 = 4464. There is no skin here to map them
    // through.
    EXPECT_EQ(m->joints[0], (std::array<std::uint16_t, 4>{4464, 1, 2, 3}));
    // Red is the lowest byte: 10, 20, 30 are 0x0A, 0x14, 0x1E, and the alpha missing from a VEC3
    // becomes 0xFF.
    EXPECT_EQ(m->colors[0], 0xFF1E140Au);
    // 70000 does not fit the 16-bit field and becomes none. 7 fits and is kept, although the file
    // lists just two materials, so users of the mesh have to check the index against the material
    // count.
    EXPECT_EQ(m->triangle_materials, (std::vector<std::uint16_t>{k_no_material, 7}));
}

TEST(ParseGlb, SmallIntegerTypes) {
    GlbWriter w;
    // Normalised unsigned-short positions and byte indices.
    const int pos = w.add(std::vector<std::uint16_t>{0, 0, 0, 65535, 0, 0, 0, 65535, 0, 0}, 5123,
                          "VEC3", 3, "\"normalized\":true");
    // Byte indices must be widened to the 32-bit indices of the mesh.
    const int idx = w.add(std::vector<std::uint8_t>{0, 1, 2}, 5121, "SCALAR", 3);
    const int uv = w.add(std::vector<std::uint8_t>{0, 0, 255, 0, 0, 255}, 5121, "VEC2", 3,
                         "\"normalized\":true");
    const auto m = parse_glb(
        w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) +
                            ",\"TEXCOORD_0\":" + num(uv) + "},\"indices\":" + num(idx) + "}")));
    ASSERT_TRUE(m) << glb_error_text(m.error());
    // 65535 / 65535 is exactly 1, so no tolerance is needed; the same goes for 255 / 255 in the
    // uvs.
    EXPECT_EQ(m->positions[1], (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(m->uvs[2], (std::array<float, 2>{0, 1}));
    EXPECT_EQ(m->indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

namespace {

// A two-joint skin: joint 0 at the origin, joint 1 at `joint1_y`; three vertices bound to joint 1.
std::vector<std::uint8_t> skinned_file(float joint1_y, const std::vector<float>& inverse_binds,
                                       const std::string& extra_nodes = {},
                                       const char* ibm_type = "MAT4") {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // These numbers count within the skin's joint list, not the nodes: with joints [1,2], entry 1
    // is node 2, the arm.
    const int joints =
        w.add(std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 5121, "VEC4", 3);
    const int weights = w.vec4({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    // The count follows from the number of floats, 16 for a MAT4 and 9 for a MAT3, so the accessor
    // always fits its data and a MAT3 can be refused only for its type.
    const int ibm = w.add(inverse_binds, 5126, ibm_type,
                          inverse_binds.size() / (std::string(ibm_type) == "MAT4" ? 16 : 9));
    const int idx = w.indices_u16({0, 1, 2});
    // The text ends inside the arm's node object. extra_nodes must therefore begin with the brace
    // that closes it, which is why the plain callers pass a single one.
    return w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) +
                               ",\"JOINTS_0\":" + num(joints) + ",\"WEIGHTS_0\":" + num(weights) +
                               "},\"indices\":" + num(idx) + "}") +
                 ",\"skins\":[{\"joints\":[1,2],\"inverseBindMatrices\":" + num(ibm) + "}]" +
                 ",\"nodes\":[{\"mesh\":0,\"skin\":0},{\"name\":\"root\",\"children\":[2]},{"
                 "\"name\":\"arm\"," +
                 "\"translation\":[0," + std::to_string(joint1_y) + ",0]" + extra_nodes + "]" +
                 ",\"scenes\":[{\"nodes\":[0,1]}]");
}

std::vector<float> translations(std::initializer_list<std::array<float, 3>> ts) {
    std::vector<float> out;
    for (const auto& t : ts) {
        // Stored column by column, so the translation takes elements 12 to 14 and its y is element
        // 13, the one the tests below look at.
        const Mat4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

} // namespace

TEST(ParseGlb, BakedSkinMovesVerticesIntoThePose) {
    // The bind pose puts the arm at y = 1; the node pose at y = 3: vertices move up by 2.
    const auto m = parse_glb(skinned_file(3, translations({{0, 0, 0}, {0, -1, 0}}), "}"));
    ASSERT_TRUE(m) << glb_error_text(m.error());
    expect_invariants(*m);
    EXPECT_EQ(m->joint_names, (std::vector<std::string>{"root", "arm"}));
    // The arm is a child of the root node, so its parent is joint 0. The number is a place in the
    // joint list, not the node number, which would be 1.
    EXPECT_EQ(m->joint_parents[1], 0u);
    EXPECT_EQ(m->joints[0], (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
    // The arm's node puts it at y = 3 and its inverse bind takes away 1, so a vertex with full
    // weight on it moves from 0 to 2, and the one at height 1 moves to 3.
    EXPECT_NEAR(m->positions[0][1], 2.0f, 1e-6f);
    EXPECT_NEAR(m->positions[2][1], 3.0f, 1e-6f);
    // Baked: the inverse binds are rebuilt from the joint nodes.
    EXPECT_NEAR(m->inverse_bind_matrices[1][13], -3.0f, 1e-6f);
}

TEST(ParseGlb, SkinWithJointsAtOriginIsNotBaked) {
    const auto m = parse_glb(skinned_file(0, translations({{0, 0, 0}, {0, -1, 0}}), "}"));
    ASSERT_TRUE(m) << glb_error_text(m.error());
    // Both joint nodes lie at the origin, so the vertices stay where the file put them. Baking
    // would have applied the inverse bind of -1 and moved this vertex to y = 0.
    EXPECT_EQ(m->positions[2], (std::array<float, 3>{0, 1, 0}));
    // The file's own matrix is kept. One rebuilt from the nodes would have 0 here.
    EXPECT_NEAR(m->inverse_bind_matrices[1][13], -1.0f, 1e-6f);
}

TEST(ParseGlb, InverseBindMat3Fails) {
    // Eighteen zeros make two MAT3 matrices, one for each joint, so neither the count nor the
    // length of the data is the reason for the failure.
    const auto m = parse_glb(skinned_file(3, std::vector<float>(18, 0), "}", "MAT3"));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), GlbError::BadAccessor);
}

TEST(ParseGlb, AccessoryUnderJointGetsRigidBinding) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int idx = w.indices_u16({0, 1, 2});
    const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) +
                                           "},\"indices\":" + num(idx) + "}");
    // The skin exists in the file but no mesh node names it. The binding can come only from where
    // the mesh sits in the node tree.
    const std::string rest = ",\"skins\":[{\"joints\":[0,1]}]";
    const auto under = parse_glb(
        w.glb(mesh + rest + ",\"nodes\":[{\"children\":[1]},{\"children\":[2]},{\"mesh\":0}]," +
              "\"scenes\":[{\"nodes\":[0]}]"));
    ASSERT_TRUE(under) << glb_error_text(under.error());
    // Node 2 hangs under node 1, which is joint 1, so each vertex follows that joint with full
    // weight. The nearest joint above counts, not the root joint 0.
    EXPECT_EQ(under->joints[0], (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(under->weights[0], (std::array<float, 4>{1, 0, 0, 0}));
    // The same mesh as a scene root of its own has no joint above it, so no binding is made up for
    // it.
    const auto root =
        parse_glb(w.glb(mesh + rest + ",\"nodes\":[{\"children\":[1]},{},{\"mesh\":0}]," +
                        "\"scenes\":[{\"nodes\":[0,2]}]"));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->joints[0], (std::array<std::uint16_t, 4>{0, 0, 0, 0}));
    // The weights tell the two cases apart: joint 0 with zero weight is no influence, while joint
    // 0 with weight 1 would be a real binding.
    EXPECT_EQ(root->weights[0], (std::array<float, 4>{0, 0, 0, 0}));
}

namespace {

// Mesh 0 (one triangle, every vertex on local joints 0 and 1) placed twice: node 0 with
// `skin_a`, node 1 (moved by 7 in z) with `skin_b`; nodes 2 and 3 are plain nodes.
std::vector<std::uint8_t> two_skin_instances(const std::string& skins, int skin_a, int skin_b) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const int joints =
        w.add(std::vector<std::uint8_t>{0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, 5121, "VEC4", 3);
    const int weights = w.vec4({0.75f, 0.25f, 0, 0, 0.75f, 0.25f, 0, 0, 0.75f, 0.25f, 0, 0});
    // All four nodes are scene roots, so the joints stay at the origin and the skin is not baked.
    // The expected positions can then be read straight from the file.
    return w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + ",\"JOINTS_0\":" +
                               num(joints) + ",\"WEIGHTS_0\":" + num(weights) + "}}") +
                 ",\"skins\":" + skins + ",\"nodes\":[{\"mesh\":0,\"skin\":" + num(skin_a) +
                 "},{\"mesh\":0,\"skin\":" + num(skin_b) +
                 ",\"translation\":[0,0,7]},{\"name\":\"a\"},{\"name\":\"b\"}]" +
                 ",\"scenes\":[{\"nodes\":[0,1,2,3]}]");
}

} // namespace

// A skin that lists no joints gives its vertices no influence (no joint exists to name), and
// leaves them where the file put them, like any skin that is not baked.
TEST(ParseGlb, SkinWithoutJointsCarriesNoInfluence) {
    const std::array<std::uint16_t, 4> none_j{0, 0, 0, 0};
    const std::array<float, 4> none_w{0, 0, 0, 0};
    {
        SCOPED_TRACE("joint-less skin alone");
        // Not const, because auto_skin changes the mesh in place further down.
        auto m = parse_glb(two_skin_instances("[{\"joints\":[]}]", 0, 0));
        ASSERT_TRUE(m) << glb_error_text(m.error());
        expect_invariants(*m);
        EXPECT_TRUE(m->joint_names.empty());
        // Both nodes use the same mesh and skin, yet each yields its own three vertices: 0 to 2
        // from node 0 and 3 to 5 from node 1.
        ASSERT_EQ(m->positions.size(), 6u);
        for (std::size_t v = 0; v < 6; ++v) {
            EXPECT_EQ(m->joints[v], none_j) << v;
            EXPECT_EQ(m->weights[v], none_w) << v;
        }
        EXPECT_EQ(m->positions[4], (std::array<float, 3>{1, 0, 0})); // node 1's move not applied
        // Without any weight the mesh counts as unskinned and takes the automatic skin.
        auto_skin(*m);
        EXPECT_EQ(m->joint_names.size(), k_auto_skin_joints.size());
    }
    {
        SCOPED_TRACE("beside a skin with joints");
        const auto m = parse_glb(two_skin_instances("[{\"joints\":[2,3]},{\"joints\":[]}]", 0, 1));
        ASSERT_TRUE(m) << glb_error_text(m.error());
        expect_invariants(*m);
        EXPECT_EQ(m->joint_names, (std::vector<std::string>{"a", "b"}));
        // The first copy keeps its influences as they are, because its joints come first in the
        // merged list and local 0 and 1 stay 0 and 1.
        for (std::size_t v = 0; v < 3; ++v) {
            EXPECT_EQ(m->joints[v], (std::array<std::uint16_t, 4>{0, 1, 0, 0})) << v;
            EXPECT_EQ(m->weights[v], (std::array<float, 4>{0.75f, 0.25f, 0, 0})) << v;
        }
        // The second copy reads the same streams, which name joints 0 and 1. Kept, they would tie
        // it to joints a and b of the other skin.
        for (std::size_t v = 3; v < 6; ++v) {
            EXPECT_EQ(m->joints[v], none_j) << v;
            EXPECT_EQ(m->weights[v], none_w) << v;
        }
        EXPECT_EQ(m->positions[5], (std::array<float, 3>{0, 1, 0}));
    }
}

TEST(ParseGlb, ImagesAreSharedAndDecoded) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 1, 2, 3};
    const int image_view = w.add_view(png);
    const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "}}");
    // Textures 0 to 6 lead to the images of the same number, and texture 7 names image 99, which
    // does not exist. Images 0 and 6 use the same view, but 6 states no type. Images 3, 4 and 5
    // are the unreadable ones: a file name, a capitalised marker and a letter outside the
    // alphabet.
    const auto m = parse_glb(w.glb(
        mesh + ",\"images\":[{\"bufferView\":" + num(image_view) + ",\"mimeType\":\"image/png\"}," +
        "{\"uri\":\"data:image/jpeg;base64,/9j/"
        "\\n4A==\"},{\"uri\":\"data:;base64,QUJD\"},{\"uri\":\"tex.png\"}," +
        "{\"uri\":\"data:image/png;BASE64,QUJD\"},{\"uri\":\"data:image/"
        "png;base64,QU-D\"},{\"bufferView\":" +
        num(image_view) + "}]," +
        "\"textures\":[{\"source\":0},{\"source\":1},{\"source\":2},{\"source\":3},{\"source\":4},{"
        "\"source\":5}," +
        "{\"source\":6},{\"source\":99}]," +
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
        "\"metallicFactor\":0.25}," +
        "\"normalTexture\":{\"index\":1}},{\"pbrMetallicRoughness\":{\"baseColorTexture\":{"
        "\"index\":0}," +
        "\"metallicRoughnessTexture\":{\"index\":2}}},{\"normalTexture\":{\"index\":3}," +
        "\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":4},\"metallicRoughnessTexture\":"
        "{\"index\":5}}}," +
        "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":7}},\"extensions\":" +
        "{\"KHR_materials_pbrSpecularGlossiness\":{\"diffuseTexture\":{\"index\":6},"
        "\"diffuseFactor\":[0.5,0.5,0.5,1]}}}," +
        "{\"pbrMetallicRoughness\":{\"baseColorFactor\":\"red\"},\"extensions\":" +
        "{\"KHR_materials_pbrSpecularGlossiness\":{\"diffuseFactor\":[0.5,0.5,0.5,1]}}},{"
        "\"pbrMetallicRoughness\":{}}]"));
    ASSERT_TRUE(m) << glb_error_text(m.error());
    ASSERT_EQ(m->materials.size(), 6u);
    const auto& a = m->materials[0];
    ASSERT_TRUE(a.base_color_image);
    EXPECT_EQ(a.base_color_image->mime_type, "image/png");
    EXPECT_EQ(std::vector<std::uint8_t>(a.base_color_image->bytes.begin(),
                                        a.base_color_image->bytes.end()),
              png);
    EXPECT_EQ(a.metallic, 0.25f);
    ASSERT_TRUE(a.normal_image);
    EXPECT_EQ(a.normal_image->mime_type, "image/jpeg");
    // The URI has a line break in the middle of its data. The decoder has to skip it, or the image
    // would be missing.
    EXPECT_EQ(std::vector<std::uint8_t>(a.normal_image->bytes.begin(), a.normal_image->bytes.end()),
              (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}));
    // One read per image: both materials hold the same bytes.
    ASSERT_TRUE(m->materials[1].base_color_image);
    // Compares the buffers themselves and not their contents; two separate reads of the view would
    // have equal bytes and still fail here.
    EXPECT_TRUE(m->materials[1].base_color_image->bytes.same_buffer(a.base_color_image->bytes));
    ASSERT_TRUE(m->materials[1].metallic_roughness_image);
    // A data URI that states no type gives an empty one, while a buffer view without a type gives
    // application/octet-stream, as material 3 shows.
    EXPECT_EQ(m->materials[1].metallic_roughness_image->mime_type, "");
    const auto& c = m->materials[2];
    EXPECT_FALSE(c.normal_image);             // a file next to the mesh is not loaded
    EXPECT_FALSE(c.base_color_image);         // ";BASE64" in capitals
    EXPECT_FALSE(c.metallic_roughness_image); // URL-safe alphabet
    const auto& d = m->materials[3];
    ASSERT_TRUE(d.base_color_image); // missing texture falls back to the diffuse texture
    EXPECT_EQ(d.base_color_image->mime_type, "application/octet-stream");
    // This material has no base colour factor, so the extension's diffuse factor is taken.
    EXPECT_EQ(d.base_color_factor, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(d.metallic, 1.0f);
    // Here the base colour factor is present but is a string. It gives the default of ones, and
    // the diffuse factor beside it is not used: the fallback depends on the member being absent,
    // not on its being readable.
    EXPECT_EQ(m->materials[4].base_color_factor, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(m->materials[5].roughness, 1.0f);
    // Copies of the mesh share the image bytes but stay independent values.
    GlbMesh copy = *m;
    // Clears the copy's own handle; the original and the copy's second material must still hold
    // the bytes.
    copy.materials[0].base_color_image.reset();
    EXPECT_TRUE(m->materials[0].base_color_image);
    EXPECT_TRUE(copy.materials[1].base_color_image->bytes.same_buffer(a.base_color_image->bytes));
}

TEST(ParseGlb, ImageViewsOutsideTheBinChunkAreAbsent) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string size = num(static_cast<std::int64_t>(w.bin().size()));
    // One byte longer than the data, the smallest view that does not fit.
    const int past = w.add_view_json("{\"byteOffset\":0,\"byteLength\":" +
                                     num(static_cast<std::int64_t>(w.bin().size()) + 1) + "}");
    // The BIN chunk is buffer 0, so a view into buffer 1 has no bytes here even though its 4 would
    // fit.
    const int other_buffer = w.add_view_json("{\"buffer\":1,\"byteLength\":4}");
    // Ends exactly at the end of the data, which is still allowed.
    const int no_buffer = w.add_view_json("{\"byteLength\":" + size + "}");
    const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "}}");
    const auto m = parse_glb(w.glb(
        mesh + ",\"images\":[{\"bufferView\":" + num(past) +
        "},{\"bufferView\":" + num(other_buffer) + "},{\"bufferView\":" + num(no_buffer) + "}]," +
        "\"textures\":[{\"source\":0},{\"source\":1},{\"source\":2}],\"materials\":[" +
        "{\"normalTexture\":{\"index\":0}},{\"normalTexture\":{\"index\":1}}," +
        "{\"normalTexture\":{\"index\":2}}]"));
    // Views that cannot be read cost the materials their images but do not fail the import, unlike
    // a bad accessor in the geometry.
    ASSERT_TRUE(m);
    ASSERT_EQ(m->materials.size(), 3u);
    EXPECT_FALSE(m->materials[0].normal_image);
    EXPECT_FALSE(m->materials[1].normal_image);
    ASSERT_TRUE(m->materials[2].normal_image); // no buffer member: read as buffer 0
    EXPECT_EQ(m->materials[2].normal_image->bytes.size(), w.bin().size());
}

namespace {

// `copies` instances of mesh 0 as scene roots.
std::string instanced(int copies) {
    // The result starts with a comma, so it can follow the mesh member directly. The copies lie on
    // top of one another, which does not matter since the tests look at the totals.
    std::string nodes;
    std::string roots;
    for (int i = 0; i < copies; ++i) {
        nodes += std::string(i ? "," : "") + "{\"mesh\":0}";
        roots += std::string(i ? "," : "") + num(i);
    }
    return ",\"nodes\":[" + nodes + "],\"scenes\":[{\"nodes\":[" + roots + "]}]";
}

} // namespace

// The output totals are bounded: a small file cannot make a huge mesh by instancing, and no
// file can pass the absolute caps.
TEST(ParseGlb, VertexTotalIsBounded) {
    {
        // 30,000 byte positions (90,000 BIN bytes): three copies fit, a fourth does not.
        GlbWriter w;
        const int pos = w.add(std::vector<std::uint8_t>(30000 * 3, 1), 5121, "VEC3", 30000);
        const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "}}");
        const auto three = parse_glb(w.glb(mesh + instanced(3)));
        ASSERT_TRUE(three);
        EXPECT_EQ(three->positions.size(), 90000u);
        // Four copies would make 120,000 vertices from 90,000 bytes. Since the mesh is far below
        // the absolute cap, it is the bound tied to the size of the BIN data that refuses it.
        const auto four = parse_glb(w.glb(mesh + instanced(4)));
        ASSERT_FALSE(four);
        EXPECT_EQ(four.error(), GlbError::BadAccessor);
    }
    {
        // With a BIN chunk big enough, the absolute cap of 4M vertices still holds.
        GlbWriter w;
        const int pos = w.add(std::vector<std::uint8_t>(65536 * 3, 1), 5121, "VEC3", 65536);
        // Unused padding that raises the bound tied to the file's size. 65 copies make 4,259,840
        // vertices, fewer than the 5,439,488 bytes now stored, so the absolute cap is what has to
        // stop them.
        w.add_view(std::vector<std::uint8_t>(5u << 20, 0));
        const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "}}");
        EXPECT_TRUE(parse_glb(w.glb(mesh + instanced(1))));
        const auto m = parse_glb(w.glb(mesh + instanced(65))); // 65 x 65,536 vertices
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), GlbError::BadAccessor);
    }
}

TEST(ParseGlb, IndexTotalIsBounded) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    std::vector<std::uint8_t> strip(1 << 20);
    for (std::size_t i = 0; i < strip.size(); ++i) {
        // Repeating 0, 1, 2 keeps the indices in range for three vertices and gives each window of
        // the strip three different corners.
        strip[i] = static_cast<std::uint8_t>(i % 3);
    }
    const int idx = w.add(strip, 5121, "SCALAR", strip.size());
    const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) +
                                           "},\"indices\":" + num(idx) + ",\"mode\":5}");
    const auto one = parse_glb(w.glb(mesh + instanced(1)));
    ASSERT_TRUE(one);
    // A strip of n entries makes n - 2 triangles: 1,048,574 triangles, or 3,145,722 indices, from
    // about 1 MiB of data.
    EXPECT_EQ(one->indices.size(), 3 * (strip.size() - 2));
    // A strip of 1M byte indices makes 3M output indices: a second copy is out of proportion.
    const auto two = parse_glb(w.glb(mesh + instanced(2)));
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), GlbError::BadAccessor);
    // With a large BIN chunk the absolute cap of 8M triangles still holds.
    w.add_view(std::vector<std::uint8_t>(9u << 20, 0));
    // Nine copies make 9,437,166 triangles. With the added 9 MiB that is fewer indices for each
    // byte than the single copy above, which passed, so it is the absolute cap that refuses them.
    const auto nine = parse_glb(w.glb(mesh + instanced(9))); // 9 x 3M indices
    ASSERT_FALSE(nine);
    EXPECT_EQ(nine.error(), GlbError::BadAccessor);
}

TEST(ParseGlb, SelfChildAndDuplicateChildren) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "}}");
    // A node that is its own child gives one copy of its mesh, not one per level.
    const auto self =
        parse_glb(w.glb(mesh + ",\"nodes\":[{\"mesh\":0,\"children\":[0]},{},{},{},{},{}]," +
                        "\"scenes\":[{\"nodes\":[0]}]"));
    ASSERT_TRUE(self);
    // The five empty nodes raise the node count to six. A walk stopped only by a depth limit of
    // that size would emit the mesh several times.
    EXPECT_EQ(self->positions.size(), 3u);
    // A child listed twice by its parent is an ordinary DAG: reached twice, emitted twice.
    const auto twice = parse_glb(w.glb(mesh + ",\"nodes\":[{\"children\":[1,1]},{\"mesh\":0}]," +
                                       "\"scenes\":[{\"nodes\":[0]}]"));
    ASSERT_TRUE(twice);
    // Repeated children are not removed, in contrast to a node that leads back to itself.
    EXPECT_EQ(twice->positions.size(), 6u);
}

TEST(ParseGlb, SparseAccessorIsRefused) {
    GlbWriter w;
    const int pos =
        w.add(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}, 5126, "VEC3", 3,
              "\"sparse\":{\"count\":1,\"indices\":{\"bufferView\":0,\"componentType\":5121},"
              "\"values\":{\"bufferView\":0}}");
    const auto m =
        parse_glb(w.glb(one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "}}")));
    // The accessor is complete without its sparse part. Reading it while ignoring that part would
    // give a wrong shape without notice, so the whole file is refused.
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), GlbError::BadAccessor);
}

TEST(ParseGlb, VrmIsReadLikeGlb) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Twelve zeros are four joint entries for each of three vertices, all naming the first joint
    // of the skin.
    const int joints = w.add(std::vector<std::uint16_t>(12, 0), 5123, "VEC4", 3);
    const int weights = w.vec4({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    const auto m = parse_glb(w.glb("\"extensionsUsed\":[\"VRM\"],\"extensions\":{\"VRM\":{"
                                   "\"humanoid\":{\"humanBones\":[{\"bone\":\"hips\","
                                   "\"node\":1}]}}}," +
                                   one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) +
                                                 ",\"JOINTS_0\":" + num(joints) +
                                                 ",\"WEIGHTS_0\":" + num(weights) + "}}") +
                                   ",\"skins\":[{\"joints\":[1]}],\"nodes\":[{\"mesh\":0,\"skin\":"
                                   "0},{\"name\":\"J_Bip_C_Hips\"}]," +
                                   "\"scenes\":[{\"nodes\":[0,1]}]"));
    ASSERT_TRUE(m) << glb_error_text(m.error());
    expect_invariants(*m);
    // The name comes from the node. The extension's own word for the bone, hips, is not used.
    EXPECT_EQ(m->joint_names, (std::vector<std::string>{"J_Bip_C_Hips"}));
}

TEST(ParseGlb, ErrorTexts) {
    // Whole strings are compared, so a reworded message has to be changed here too.
    EXPECT_EQ(glb_error_text(GlbError::Truncated), "GLB data is truncated");
    EXPECT_EQ(glb_error_text(GlbError::BadMagic), "invalid GLB magic (expected 'glTF')");
    EXPECT_EQ(glb_error_text(GlbError::BadVersion), "unsupported GLB version (expected 2)");
    EXPECT_EQ(glb_error_text(GlbError::NoJsonChunk), "GLB is missing the JSON chunk");
    EXPECT_EQ(glb_error_text(GlbError::BadJson), "GLB JSON chunk is invalid");
    EXPECT_EQ(glb_error_text(GlbError::NoBinChunk), "GLB is missing the BIN chunk");
    EXPECT_EQ(glb_error_text(GlbError::BadAccessor), "invalid glTF accessor or bufferView");
    EXPECT_EQ(glb_error_text(GlbError::NoTriangles), "GLB contains no triangle geometry");
}

// Every prefix of the JSON text, and every byte of it changed, fails cleanly or gives a mesh
// that keeps the record's invariants.
TEST(ParseGlb, JsonTruncationAndCorruptionSweep) {
    const std::vector<float> ibm = translations({{0, 0, 0}, {0, -1, 0}});
    const auto file = skinned_file(3, ibm, "}");
    // The untouched file must parse, or the sweep below would just compare one failure with
    // another.
    ASSERT_TRUE(parse_glb(file));
    // The chunk length follows the 12-byte file header and is little-endian. Four bytes of chunk
    // type come next, so the JSON text starts at byte 20.
    const std::uint32_t n = file[12] | file[13] << 8 | file[14] << 16 | file[15] << 24;
    const std::string json(file.begin() + 20, file.begin() + 20 + n);
    // Skips the 8 bytes of length and type in front of the BIN data.
    const std::vector<std::uint8_t> bin(file.begin() + 20 + n + 8, file.end());
    for (std::size_t cut = 0; cut < json.size(); ++cut) {
        // make_glb wraps the shortened text anew with matching lengths, so the damage reaches the
        // JSON reader and is not caught by the container check.
        const auto r = parse_glb(make_glb(json.substr(0, cut), bin));
        if (r) {
            expect_invariants(*r);
        }
    }
    for (std::size_t i = 0; i < json.size(); ++i) {
        // The digits and the minus alter counts, offsets and indices while the text stays valid
        // JSON; the quote, brackets and e damage its structure or turn a number into an exponent.
        // The zero byte checks that the text is taken by its length and not up to a terminator.
        for (const char c : {'0', '9', '-', '"', ']', '}', 'e', '\0'}) {
            std::string bad = json;
            bad[i] = c;
            const auto r = parse_glb(make_glb(bad, bin));
            if (r) {
                expect_invariants(*r);
            }
        }
    }
}

// Work that produces no output is bounded too: skipped primitives, instanced.
TEST(ParseGlb, PrimitiveVisitsAreBounded) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    std::string prims = "{\"attributes\":{\"POSITION\":" + num(pos) + "}}";
    // An empty primitive has no POSITION and is skipped, so it costs a visit but adds nothing to
    // the vertex or index totals.
    for (int i = 0; i < 20000; ++i) {
        prims += ",{}";
    }
    const std::string mesh = "\"meshes\":[{\"primitives\":[" + prims + "]}]";
    EXPECT_TRUE(parse_glb(w.glb(mesh + instanced(1))));
    // 60 copies mean 60 * 20,001 = 1,200,060 visits for just 180 vertices. The limits on output
    // would let this through, so visits need a limit of their own.
    const auto m = parse_glb(w.glb(mesh + instanced(60)));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), GlbError::BadAccessor);
}

// Inverse-bind accessors that alias one large view are not read again and again without end.
TEST(ParseGlb, InverseBindReadsAreBounded) {
    GlbWriter w;
    const int pos = w.vec3({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // 4 MiB, room for 65536 matrices of 64 bytes.
    const int view = w.add_view(std::vector<std::uint8_t>(65536 * 64, 0));
    std::string skins;
    for (int s = 0; s < 17; ++s) {
        // A new accessor for each skin over the same view: the file hardly grows, while the
        // matrices to read rise to 17 * 65536 = 1,114,112.
        const int ibm = w.add_accessor(view, 5126, "MAT4", 65536);
        skins +=
            std::string(s ? "," : "") + "{\"joints\":[1],\"inverseBindMatrices\":" + num(ibm) + "}";
    }
    const std::string mesh = one_primitive("{\"attributes\":{\"POSITION\":" + num(pos) + "}}") +
                             ",\"nodes\":[{\"mesh\":0,\"skin\":0},{}],\"scenes\":[{\"nodes\":[0]}]";
    // Finds the end of the first skin; adding one keeps its closing brace and leaves out the
    // comma, so the list below holds that skin alone.
    const auto first = skins.find("},{");
    // One skin passes with its 65536 matrices for a single joint, so the failure below comes from
    // the total over all skins and not from the size of one accessor.
    EXPECT_TRUE(parse_glb(w.glb(mesh + ",\"skins\":[" + skins.substr(0, first + 1) + "]")));
    const auto m = parse_glb(w.glb(mesh + ",\"skins\":[" + skins + "]"));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), GlbError::BadAccessor);
}
