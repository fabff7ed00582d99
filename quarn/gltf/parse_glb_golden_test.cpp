// The whole GlbMesh of a few generated and checked-in files against a golden digest of every
// field, bit for bit: a change to the reader that alters any value (a float rounding, an order of
// additions, a default) shows here, even where the other tests only check tolerances.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "quarn/gltf/glb_writer_test_support.hpp"
#include "quarn/gltf/parse_glb.hpp"

using namespace quarn;
using quarn::test::GlbWriter;

namespace {

// FNV-1a over every field in record order, each list led by its length.
class Digest {
public:
    // FNV-1a mixes a byte in by XOR first and multiplies after, with the product wrapping at 64
    // bits. The bytes come straight from memory, so values that compare equal but differ in bits,
    // such as 0.0 and -0.0, give different digests.
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            h_ = (h_ ^ p[i]) * 0x100000001B3ull;
        }
    }
    // Feeds all eight bytes in memory order, so the digest depends on the machine's byte order.
    void u64(std::uint64_t v) { bytes(&v, sizeof v); }
    template <class T>
    void list(const std::vector<T>& v) {
        // Without the length in front, {1} followed by {2, 3} would hash like {1, 2} followed by
        // {3}. T must have no padding bytes, because the raw memory of the elements is hashed and
        // padding has no fixed value.
        u64(v.size());
        bytes(v.data(), v.size() * sizeof(T));
    }
    void text(std::string_view s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }
    void image(const std::optional<GlbImage>& image) {
        // The flag keeps an absent image apart from an empty one: the first adds a single 0, the
        // second adds 1 and then two zero lengths.
        u64(image.has_value());
        if (image) {
            text(image->mime_type);
            u64(image->bytes.size());
            bytes(image->bytes.data(), image->bytes.size());
        }
    }
    std::uint64_t value() const { return h_; }

private:
    // The standard 64-bit FNV start value; a Digest fed nothing returns it unchanged.
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// The order of the calls is part of the digest: moving a line or adding a field changes the values
// expected in the test below, which must then be taken anew.
std::uint64_t digest_of(const GlbMesh& m) {
    Digest d;
    d.list(m.positions);
    d.list(m.normals);
    d.list(m.tangents);
    d.list(m.uvs);
    d.list(m.colors);
    d.list(m.joints);
    d.list(m.weights);
    d.list(m.indices);
    d.list(m.triangle_materials);
    d.u64(m.joint_names.size());
    for (const std::string& name : m.joint_names) {
        d.text(name);
    }
    d.u64(m.joint_parents.size());
    for (const auto& parent : m.joint_parents) {
        // A root adds 0 and a joint whose parent is joint 0 adds 0x10000, so the two cannot be
        // confused.
        d.u64(parent ? 0x10000u + *parent : 0);
    }
    d.list(m.inverse_bind_matrices);
    d.u64(m.materials.size());
    for (const GlbMaterial& material : m.materials) {
        d.text(material.name);
        d.image(material.base_color_image);
        d.image(material.normal_image);
        d.image(material.metallic_roughness_image);
        d.bytes(material.base_color_factor.data(), sizeof material.base_color_factor);
        d.bytes(&material.metallic, sizeof material.metallic);
        d.bytes(&material.roughness, sizeof material.roughness);
    }
    d.u64(m.y_up);
    return d.value();
}

std::string num(std::int64_t v) {
    return std::to_string(v);
}

// Copies the raw memory of the elements, so the component type later given to the accessor has to
// match T, for instance 5123 for unsigned shorts.
template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    return {p, p + v.size() * sizeof(T)};
}

// Small deterministic values (raw generator output only, so every build draws the same).
class Values {
public:
    explicit Values(std::uint32_t seed) : rng_(seed) {}
    // Takes 65536 even steps over the range: a draw of 0 gives lo and 65535 gives lo plus the full
    // width. The standard fixes the output of mt19937 but not that of the library's distributions,
    // so none is used.
    float real(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(rng_() % 65536) / 65535.0f;
    }
    // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

private:
    std::mt19937 rng_;
};

// A bumpy grid skinned to a chain of eight joints: float streams, byte joints, float weights,
// 32-bit indices, no tangents (so they are generated), a baked skin.
std::vector<std::uint8_t> skinned_grid() {
    // A side of 20 gives 400 vertices and 19 * 19 * 2 = 722 triangles.
    constexpr std::uint32_t side = 20;
    std::vector<float> pos, nrm, uv, wts;
    std::vector<std::uint8_t> jnt;
    for (std::uint32_t v = 0; v < side * side; ++v) {
        const float x = static_cast<float>(v % side), y = static_cast<float>(v / side);
        // Bumps from integer arithmetic: the C libraries' sin differ in the last bit.
        const float bump = static_cast<float>((v * 37) % 11) * 0.005f;
        pos.insert(pos.end(), {x * 0.1f, y * 0.1f, bump});
        nrm.insert(nrm.end(), {0.1f, -0.2f, 1.0f});
        uv.insert(uv.end(), {x / side, y / side});
        // Spreads the 20 rows over joints 0 to 6: row 19 gives 19 * 7 / 20 = 6 in whole numbers.
        // It must not reach 7, because the next joint up is named as well and the chain ends at 7.
        const std::uint8_t j = static_cast<std::uint8_t>((v / side) * 7 / side);
        jnt.insert(jnt.end(), {j, static_cast<std::uint8_t>(j + 1), 0, 0});
        // The second weight runs from 0 to 6/7 and the first is what remains, so the pair sums to
        // one.
        const float a = static_cast<float>(v % 7) / 7.0f;
        wts.insert(wts.end(), {1.0f - a, a, 0, 0});
    }
    std::vector<std::uint32_t> idx;
    for (std::uint32_t r = 0; r + 1 < side; ++r) {
        for (std::uint32_t c = 0; c + 1 < side; ++c) {
            // Both halves of a cell wind the same way: the first cell gives 0, 1, 20 and 20, 1,
            // 21.
            const std::uint32_t a = r * side + c, b = a + 1, d = a + side, e = d + 1;
            idx.insert(idx.end(), {a, b, d, d, b, e});
        }
    }
    std::vector<float> ibm;
    for (int j = 0; j < 8; ++j) {
        // Matrices are stored column by column, so the move sits in elements 12 to 14. Joint 3
        // gets -0.75 in y, which undoes three steps of 0.25 but not the small rotations of the
        // nodes. Bind pose and node pose therefore differ, and baking has to move vertices.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -0.25f * j, 0, 1};
        ibm.insert(ibm.end(), m, m + 16);
    }
    GlbWriter w;
    const int p = w.vec3(pos), n = w.vec3(nrm), t = w.vec2(uv), ws = w.vec4(wts);
    const int js = w.add(jnt, 5121, "VEC4", side * side);
    const int ix = w.indices_u32(idx);
    const int ib = w.add(ibm, 5126, "MAT4", 8);
    // Node 0 carries the mesh, so joint j is node j + 1 and its child is node j + 2. The rotations
    // below are not quite of unit length, so the digest also covers how such a quaternion is read.
    std::string nodes = "{\"mesh\":0,\"skin\":0}";
    std::string joints;
    for (int j = 0; j < 8; ++j) {
        nodes += ",{\"name\":\"bone" + num(j) + "\",\"translation\":[0," + (j ? "0.25" : "0") +
                 ",0],\"rotation\":[0,0," + (j % 2 ? "0.05" : "-0.03") + ",1]" +
                 (j + 1 < 8 ? ",\"children\":[" + num(j + 2) + "]" : std::string()) + "}";
        joints += j ? "," : "";
        joints += num(j + 1);
    }
    // The scene lists node 0 and the first joint; the other seven joints are reached through their
    // parents.
    return w.glb("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + num(p) +
                 ",\"NORMAL\":" + num(n) + ",\"TEXCOORD_0\":" + num(t) + ",\"JOINTS_0\":" +
                 num(js) + ",\"WEIGHTS_0\":" + num(ws) + "},\"indices\":" + num(ix) +
                 "}]}],\"skins\":[{\"joints\":[" + joints + "],\"inverseBindMatrices\":" + num(ib) +
                 "}],\"nodes\":[" + nodes + "],\"scenes\":[{\"nodes\":[0,1]}],\"scene\":0");
}

// Normalised integer streams, strides and offsets, given normals and tangents, colours of three
// types, strips, fans and lists, mirrored and matrix-placed nodes, and materials with images.
std::vector<std::uint8_t> assorted_types() {
    // All streams draw from this one generator in turn, so an extra draw or a changed order alters
    // the streams after it, and the digest with them.
    Values r(7);
    GlbWriter w;
    constexpr std::uint32_t n = 12;
    // Positions: unsigned shorts, normalised, in a view with a stride of 8.
    std::vector<std::uint16_t> pos16(n * 4);
    // Four shorts are stored per vertex to fill the stride of 8; the VEC3 accessor takes three and
    // must step over the fourth.
    for (auto& c : pos16) {
        c = static_cast<std::uint16_t>(r.below(65536));
    }
    const int pos_a = w.add_accessor(w.add_view(bytes_of(pos16), "\"byteStride\":8"), 5123, "VEC3",
                                     n, "\"normalized\":true");
    // Normals: signed bytes, normalised, stride 4.
    std::vector<std::int8_t> nrm8(n * 4);
    // The range includes -128, which divided by 127 falls just below -1, the edge case of
    // normalised signed bytes.
    for (auto& c : nrm8) {
        c = static_cast<std::int8_t>(static_cast<int>(r.below(256)) - 128);
    }
    const int nrm_a = w.add_accessor(w.add_view(bytes_of(nrm8), "\"byteStride\":4"), 5120, "VEC3",
                                     n, "\"normalized\":true");
    std::vector<float> tan(n * 4);
    for (std::uint32_t v = 0; v < n; ++v) {
        tan[v * 4] = r.real(-1, 1), tan[v * 4 + 1] = r.real(-1, 1), tan[v * 4 + 2] = r.real(-1, 1);
        // The fourth component is the handedness: -1 at vertices 0, 3, 6 and 9, and +1 at the
        // others.
        tan[v * 4 + 3] = v % 3 == 0 ? -1.0f : 1.0f;
    }
    const int tan_a = w.vec4(tan);
    std::vector<std::uint16_t> uv16(n * 2);
    for (auto& c : uv16) {
        c = static_cast<std::uint16_t>(r.below(65536));
    }
    const int uv_a = w.add(uv16, 5123, "VEC2", n, "\"normalized\":true");
    std::vector<std::uint16_t> col16(n * 4);
    for (auto& c : col16) {
        c = static_cast<std::uint16_t>(r.below(65536));
    }
    // Unlike the uvs, these shorts are not flagged as normalised, so the digest records how plain
    // integer colours are read.
    const int col_a = w.add(col16, 5123, "VEC4", n);
    std::vector<std::uint8_t> idx8;
    // Fourteen entries make four triangles and leave two over, which a triangle list drops.
    for (std::uint32_t k = 0; k < 14; ++k) {
        idx8.push_back(static_cast<std::uint8_t>(r.below(n)));
    }
    const int idx_a = w.add(idx8, 5121, "SCALAR", idx8.size());

    // Second primitive: signed shorts at an accessor offset, float colours, a strip.
    std::vector<std::int16_t> pos_s(2 + n * 3);
    // The two extra shorts at the front are the 4 bytes that the accessor's byteOffset skips.
    for (auto& c : pos_s) {
        c = static_cast<std::int16_t>(static_cast<int>(r.below(65536)) - 32768);
    }
    const int pos_b = w.add(pos_s, 5122, "VEC3", n, "\"normalized\":true,\"byteOffset\":4");
    std::vector<float> nrm_f(n * 3), col_f(n * 3);
    for (auto& c : nrm_f) {
        c = r.real(-1, 1);
    }
    for (auto& c : col_f) {
        // Goes past the unit range at both ends, so the digest also covers the conversion of such
        // colours.
        c = r.real(-0.2f, 1.2f);
    }
    const int nrm_b = w.vec3(nrm_f);
    const int col_b = w.add(col_f, 5126, "VEC3", n);
    std::vector<std::uint16_t> strip;
    // A strip of 9 entries gives 7 triangles. Random entries can repeat, so some may have no area.
    for (std::uint32_t k = 0; k < 9; ++k) {
        strip.push_back(static_cast<std::uint16_t>(r.below(n)));
    }
    const int strip_a = w.indices_u16(strip);

    // Mesh 1: float positions, a fan without indices, byte colours and uvs, normalised.
    std::vector<float> pos_f(n * 3);
    // As a fan, these 12 vertices give 10 triangles around vertex 0.
    for (auto& c : pos_f) {
        c = r.real(-3, 3);
    }
    const int pos_c = w.vec3(pos_f);
    std::vector<std::uint8_t> col8(n * 4), uv8(n * 2);
    for (auto& c : col8) {
        c = static_cast<std::uint8_t>(r.below(256));
    }
    for (auto& c : uv8) {
        c = static_cast<std::uint8_t>(r.below(256));
    }
    const int col_c = w.add(col8, 5121, "VEC4", n, "\"normalized\":true");
    const int uv_c = w.add(uv8, 5121, "VEC2", n, "\"normalized\":true");

    // Not a whole picture: the eight signature bytes and three more will do, since the digest
    // takes in raw bytes and type.
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    const int image_view = w.add_view(png);
    const std::string shared = ",\"NORMAL\":" + num(nrm_a) + ",\"TANGENT\":" + num(tan_a);
    // Mesh 0 holds a list (no mode given), a strip (mode 5) and a line primitive (mode 1) that
    // adds no triangles; mesh 1 is the fan (mode 6).
    const std::string meshes =
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + num(pos_a) + shared +
        ",\"TEXCOORD_0\":" + num(uv_a) + ",\"COLOR_0\":" + num(col_a) +
        "},\"indices\":" + num(idx_a) +
        ",\"material\":0},{\"attributes\":{\"POSITION\":" + num(pos_b) +
        ",\"NORMAL\":" + num(nrm_b) + ",\"TANGENT\":" + num(tan_a) + ",\"COLOR_0\":" + num(col_b) +
        "},\"indices\":" + num(strip_a) +
        ",\"mode\":5,\"material\":1},{\"attributes\":{\"POSITION\":" + num(pos_a) +
        "},\"mode\":1}]},{\"primitives\":[{\"attributes\":{\"POSITION\":" + num(pos_c) + shared +
        ",\"TEXCOORD_0\":" + num(uv_c) + ",\"COLOR_0\":" + num(col_c) + "},\"mode\":6}]}]";
    // Node 0 mirrors through its one negative scale. Node 2, a child of the matrix-placed node 1,
    // uses mesh 0 again, so that mesh is emitted twice under different transforms.
    const std::string nodes =
        ",\"nodes\":[{\"mesh\":0,\"translation\":[1,2,3],\"rotation\":[0.2,0.1,-0.3,0.9],"
        "\"scale\":[-1,0.5,2]},{\"mesh\":1,\"matrix\":[0.9,0.1,0,0,-0.1,0.9,0.2,0,0,-0.2,1.1,0,"
        "4,5,6,1],\"children\":[2]},{\"mesh\":0,\"translation\":[0,1e-3,0]}],"
        "\"scenes\":[{\"nodes\":[0,1]}],\"scene\":0";
    // The first name contains a surrogate pair, which must become one code point. The second
    // material has no metallic-roughness block and takes its colour image from the extension.
    const std::string materials =
        ",\"materials\":[{\"name\":\"skin \\uD83D\\uDE00\",\"pbrMetallicRoughness\":{"
        "\"baseColorFactor\":[0.5,0.25,1,0.75],\"metallicFactor\":0.1,\"roughnessFactor\":0.7,"
        "\"baseColorTexture\":{\"index\":0},\"metallicRoughnessTexture\":{\"index\":1}},"
        "\"normalTexture\":{\"index\":1}},{\"name\":\"gloss\",\"extensions\":{"
        "\"KHR_materials_pbrSpecularGlossiness\":{\"diffuseTexture\":{\"index\":0}}}}],"
        "\"textures\":[{\"source\":0},{\"source\":1}],\"images\":[{\"bufferView\":" +
        num(image_view) +
        ",\"mimeType\":\"image/png\"},{\"uri\":\"data:image/jpeg;base64,/9j/4AAQSkZJRg==\"}]";
    return w.glb(meshes + nodes + materials);
}

// Skins of every kind side by side: baked with file inverse binds and 16-bit joints, one with
// its joints at the origin (not baked), one without joints; an accessory under a joint, a mesh
// at the root with raw influences, and a primitive without normals (all normals generated).
std::vector<std::uint8_t> skins_and_bindings() {
    Values r(11);
    GlbWriter w;
    constexpr std::uint32_t n = 16;
    std::vector<float> pos(n * 3);
    for (auto& c : pos) {
        c = r.real(-1, 1);
    }
    const int pos_a = w.vec3(pos);
    std::vector<float> nrm(n * 3);
    for (auto& c : nrm) {
        c = r.real(-1, 1);
    }
    const int nrm_a = w.vec3(nrm);
    std::vector<std::uint16_t> jnt(n * 4);
    for (auto& c : jnt) {
        // Draws 0 to 3 although the skins list three, two and no joints, so a vertex can name a
        // joint that its skin lacks.
        c = static_cast<std::uint16_t>(r.below(4));
    }
    const int jnt_a = w.add(jnt, 5123, "VEC4", n);
    std::vector<std::uint8_t> wts(n * 4);
    for (auto& c : wts) {
        c = static_cast<std::uint8_t>(r.below(256));
    }
    const int wts_a = w.add(wts, 5121, "VEC4", n, "\"normalized\":true");
    std::vector<std::uint16_t> idx;
    for (std::uint32_t k = 0; k < 30; ++k) {
        idx.push_back(static_cast<std::uint16_t>(r.below(n)));
    }
    const int idx_a = w.indices_u16(idx);
    std::vector<float> uv(n * 2);
    for (auto& c : uv) {
        c = r.real(0, 1);
    }
    const int uv_a = w.vec2(uv);
    std::vector<float> ibm;
    // Skins 0 and 1 both name this accessor; skin 1 has two joints and leaves the third matrix
    // unused.
    for (int j = 0; j < 3; ++j) {
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f * j, -0.5f * j, 0.2f, 1};
        ibm.insert(ibm.end(), m, m + 16);
    }
    const int ibm_a = w.add(ibm, 5126, "MAT4", 3);

    const std::string skinned = "{\"attributes\":{\"POSITION\":" + num(pos_a) +
                                ",\"NORMAL\":" + num(nrm_a) + ",\"TEXCOORD_0\":" + num(uv_a) +
                                ",\"JOINTS_0\":" + num(jnt_a) + ",\"WEIGHTS_0\":" + num(wts_a) +
                                "},\"indices\":" + num(idx_a) + "}";
    const std::string bare =
        "{\"attributes\":{\"POSITION\":" + num(pos_a) + "},\"indices\":" + num(idx_a) + "}";
    const std::string meshes =
        "\"meshes\":[{\"primitives\":[" + skinned + "]},{\"primitives\":[" + bare + "]}]";
    // Nodes: 0-2 skinned instances, 3 joint chain root, 4 and 5 its children, 6 an accessory
    // under 5, 7 a mesh at the root, 8 and 9 joints at the origin.
    const std::string nodes =
        ",\"nodes\":[{\"mesh\":0,\"skin\":0},{\"mesh\":0,\"skin\":1,\"translation\":[0,0,2]},"
        "{\"mesh\":0,\"skin\":2,\"scale\":[-1,1,1]},"
        "{\"name\":\"hips \\uD83D\\uDE00\",\"translation\":[0,1,0],\"children\":[4]},"
        "{\"translation\":[0,0.5,0],\"rotation\":[0,0.3,0,0.95],\"children\":[5]},"
        "{\"name\":\"hand\",\"translation\":[0.4,0,0],\"scale\":[1,2,1],\"children\":[6]},"
        "{\"mesh\":1,\"translation\":[0.1,0,0]},{\"mesh\":0,\"translation\":[5,0,0]},"
        "{\"name\":\"a\"},{\"name\":\"b\"}],"
        "\"skins\":[{\"joints\":[3,4,5],\"inverseBindMatrices\":" +
        num(ibm_a) + "},{\"joints\":[8,9],\"inverseBindMatrices\":" + num(ibm_a) +
        "},{\"joints\":[]}],\"scenes\":[{\"nodes\":[0,1,2,3,7,8,9]}],\"scene\":0";
    return w.glb(meshes + nodes);
}

// The fuzz target's wrapping of a JSON seed: a BIN chunk of 4 KiB of fixed bytes.
std::vector<std::uint8_t> fuzz_seed_file(const std::string& json) {
    std::vector<std::uint8_t> bin(4096);
    for (std::size_t i = 0; i < bin.size(); ++i) {
        // With 0x3F as the top byte of each little-endian group of four, a float read at a
        // multiple of 4 lies between 0.5 and 0.53, so such streams hold finite numbers.
        bin[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0x3F : i % 7);
    }
    return quarn::test::make_glb(json, bin);
}

std::vector<std::uint8_t> read_fixture(const char* name) {
    std::ifstream in(std::string(QUARN_GLTF_FIXTURE_DIR) + "/" + name, std::ios::binary);
    // EXPECT lets the function go on: a missing file gives an empty vector, which then fails in
    // parse_glb.
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(ParseGlbGolden, EveryFieldMatchesItsDigest) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> file;
        std::uint64_t digest;
    };
    const Row rows[] = {
        {"skinned grid", skinned_grid(), 0xde488cfa4043771f},
        {"assorted types", assorted_types(), 0x1c5cf815214b2863},
        {"skins and bindings", skins_and_bindings(), 0x558aabb2f878a7df},
        {"fuzz seed: fan", fuzz_seed_file(text_of(read_fixture("glb_fuzz_seeds/seed-fan.json"))),
         0xdbdb37565c6db0a0},
        {"skinned figure", read_fixture("testdata/skinned_figure.glb"), 0xf5be1a628ef932e6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto mesh = parse_glb(row.file);
        // This ends the whole test, since there is no mesh to digest. A wrong digest is only an
        // EXPECT, so one run prints the new value for each row that differs.
        ASSERT_TRUE(mesh) << glb_error_text(mesh.error());
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%016llx",
                      static_cast<unsigned long long>(digest_of(*mesh)));
        EXPECT_EQ(digest_of(*mesh), row.digest) << "digest " << hex;
    }
}
