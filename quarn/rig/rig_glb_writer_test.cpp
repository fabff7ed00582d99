/*
 * Checks the GLB writer against exact bytes and exact JSON text. A one-triangle input is the base
 * that most tests change in one respect, such as the index list, the vertex count or a factor,
 * before searching the resulting JSON for the expected fragment. The first test compares the
 * complete file and also reads it back through the glTF parser. The fixed positions in the helpers
 * rest on the JSON being the first chunk, directly after the 12-byte file header.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quarn/gltf/parse_glb.hpp"
#include "quarn/rig/rig_glb_writer.hpp"

namespace quarn {
namespace {

// Copies the bytes instead of casting the pointer, so the position needs no alignment. The value
// is read in host order, which matches the file on a little-endian host.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The JSON length sits at byte 12 and the text starts at 20, after the 12-byte file header and the
// 8-byte chunk header. The result still includes the padding spaces.
std::string json_of(const std::vector<std::uint8_t>& glb) {
    return std::string(reinterpret_cast<const char*>(glb.data()) + 20, u32_at(glb, 12));
}

// The one-triangle piece: (0,0,0), (1,0,0), (0,1,0), facing +Z, white.
struct Triangle {
    std::vector<float> positions{0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::vector<float> normals{0, 0, 1, 0, 0, 1, 0, 0, 1};
    std::vector<float> colors = std::vector<float>(12, 1.0f);
    std::vector<std::uint16_t> indices{0, 1, 2};

    // The spans borrow this object's vectors, so the triangle must outlive the returned input and
    // any write that uses it.
    RigGlbInput input() const {
        RigGlbInput in;
        in.positions = positions;
        in.normals = normals;
        in.colors = colors;
        in.indices = indices;
        in.vertex_count = 3;
        in.bounds_min = {0, 0, 0};
        in.bounds_max = {1, 1, 0};
        return in;
    }
};

// The text without padding. Its offsets follow from the block sizes: 6 index bytes padded to 8,
// two blocks of 9 floats (36 bytes) starting at 8 and 44, and 12 colour floats (48 bytes) starting
// at 80, which ends at 128.
constexpr std::string_view k_triangle_json =
    R"({"asset":{"version":"2.0","generator":"quarn bone_rig"},"scene":0,)"
    R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],"meshes":[{"primitives":[{)"
    R"("attributes":{"POSITION":1,"NORMAL":2,"COLOR_0":3},"indices":0,"material":0,"mode":4}]}],)"
    R"("materials":[{"pbrMetallicRoughness":{"baseColorFactor":[1,1,1,1],"metallicFactor":0,)"
    R"("roughnessFactor":0.6},"doubleSided":false}],"buffers":[{"byteLength":128}],)"
    R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":6,"target":34963},)"
    R"({"buffer":0,"byteOffset":8,"byteLength":36,"target":34962},)"
    R"({"buffer":0,"byteOffset":44,"byteLength":36,"target":34962},)"
    R"({"buffer":0,"byteOffset":80,"byteLength":48,"target":34962}],)"
    R"("accessors":[{"bufferView":0,"componentType":5123,"count":3,"type":"SCALAR"},)"
    R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
    R"({"bufferView":2,"componentType":5126,"count":3,"type":"VEC3"},)"
    R"({"bufferView":3,"componentType":5126,"count":3,"type":"VEC4"}]})";

TEST(RigGlbWriter, OneTriangleByteForByte) {
    const Triangle t;
    const std::vector<std::uint8_t> glb = write_rig_glb(t.input());
    // 933 characters are padded to 936, and 28 + 936 + 128 gives the 1092 bytes of the file.
    // Checking the expected text's own size first separates a mistake in the literal from one in
    // the writer.
    ASSERT_EQ(k_triangle_json.size(), 933u);
    ASSERT_EQ(glb.size(), 1092u);
    EXPECT_EQ(std::memcmp(glb.data(), "glTF", 4), 0);
    EXPECT_EQ(u32_at(glb, 4), 2u);
    EXPECT_EQ(u32_at(glb, 8), 1092u);
    EXPECT_EQ(u32_at(glb, 12), 936u);
    EXPECT_EQ(std::memcmp(glb.data() + 16, "JSON", 4), 0);
    EXPECT_EQ(json_of(glb), std::string(k_triangle_json) + "   ");
    // The BIN chunk header follows the JSON at 20 + 936 = 956: its length there, its type at 960
    // and its data from 964.
    EXPECT_EQ(u32_at(glb, 956), 128u);
    EXPECT_EQ(std::memcmp(glb.data() + 960, "BIN\0", 4), 0);
    const std::uint8_t* bin = glb.data() + 964;
    // Indices 0, 1 and 2 with the low byte first, then two zero bytes of padding.
    const std::uint8_t index_block[8] = {0, 0, 1, 0, 2, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bin, index_block, 8), 0);
    EXPECT_EQ(std::memcmp(bin + 8, t.positions.data(), 36), 0);
    EXPECT_EQ(std::memcmp(bin + 44, t.normals.data(), 36), 0);
    EXPECT_EQ(std::memcmp(bin + 80, t.colors.data(), 48), 0);

    // The glTF reader takes it back unchanged.
    const auto mesh = parse_glb(glb);
    ASSERT_TRUE(mesh) << glb_error_text(mesh.error());
    EXPECT_EQ(mesh->positions[1], (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(mesh->normals[2], (std::array<float, 3>{0, 0, 1}));
    // Four colour floats of 1 come back packed as four bytes of 255.
    EXPECT_EQ(mesh->colors[0], 0xFFFFFFFFu);
    EXPECT_EQ(mesh->indices, (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_EQ(mesh->materials.size(), 1u);
    EXPECT_EQ(mesh->materials[0].roughness, 0.6f);
    EXPECT_EQ(mesh->materials[0].metallic, 0.0f);
}

TEST(RigGlbWriter, FloatText) {
    struct Row {
        float value;
        std::string_view want;
    };
    // The rows cover both ends of the float range, signed zero and values that need rounding.
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold, so the literal is already 16777216
    // before it is written. 1e-45f becomes the smallest subnormal, whose shortest form needs just
    // one significant digit.
    const Row rows[] = {
        {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
        {-std::numeric_limits<float>::max(), "-340282350000000000000000000000000000000"},
        {-0.0f, "-0"},
        {0.0f, "0"},
        {0.6f, "0.6"},
        {1.0f / 3.0f, "0.33333334"},
        {1e-45f, "0.000000000000000000000000000000000000000000001"},
        {16777217.0f, "16777216"},
        {1.0f, "1"},
        {-2.5f, "-2.5"},
        {std::numeric_limits<float>::infinity(), "0"},
        {-std::numeric_limits<float>::infinity(), "0"},
        {std::numeric_limits<float>::quiet_NaN(), "0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        // Starting from a non-empty string shows that the function appends and leaves earlier text
        // in place.
        std::string out = "x";
        append_json_float(out, row.value);
        EXPECT_EQ(out, "x" + std::string(row.want));
    }
}

TEST(RigGlbWriter, IndexBlockPadding) {
    struct Row {
        std::vector<std::uint16_t> indices;
        std::string_view index_view;
        std::uint32_t positions_at;
    };
    // Three indices need two bytes of padding and four need none. With no indices the view has
    // length 0 and the positions start at 0 as well.
    const Row rows[] = {
        {{0, 1, 2}, R"({"buffer":0,"byteOffset":0,"byteLength":6,"target":34963})", 8},
        {{0, 1, 2, 2}, R"({"buffer":0,"byteOffset":0,"byteLength":8,"target":34963})", 8},
        {{}, R"({"buffer":0,"byteOffset":0,"byteLength":0,"target":34963})", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.indices.size());
        Triangle t;
        t.indices = row.indices;
        const std::vector<std::uint8_t> glb = write_rig_glb(t.input());
        const std::string json = json_of(glb);
        EXPECT_NE(json.find(row.index_view), std::string::npos) << json;
        const std::string positions_view =
            "{\"buffer\":0,\"byteOffset\":" + std::to_string(row.positions_at) +
            ",\"byteLength\":36,\"target\":34962}";
        EXPECT_NE(json.find(positions_view), std::string::npos) << json;
        // 28 covers the file header and both chunk headers, so this is the first byte of BIN data.
        const std::uint8_t* bin = glb.data() + 28 + json.size();
        EXPECT_EQ(std::memcmp(bin + row.positions_at, t.positions.data(), 36), 0);
        // Runs over the padding only: bytes 6 and 7 for three indices, nothing in the other two
        // rows.
        for (std::size_t i = 2 * row.indices.size(); i < row.positions_at; ++i) {
            EXPECT_EQ(bin[i], 0u) << i;
        }
        EXPECT_EQ(u32_at(glb, 8), glb.size());
    }
}

// The JSON chunk is the text padded with 0 to 3 spaces: none when its length is already a
// multiple of 4. Vertex counts of one to four digits move the length through every remainder.
TEST(RigGlbWriter, JsonPaddingOnlyToTheNextMultipleOfFour) {
    bool saw_unpadded = false;
    // The count appears in three accessors, so each further digit lengthens the text by 3
    // characters and shifts its remainder by 3 modulo 4. From 933 characters at one digit it grows
    // to 936 at two, which needs no padding, then to 939 and 942.
    for (std::uint64_t count : {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u}) {
        SCOPED_TRACE(count);
        const Triangle t;
        RigGlbInput in = t.input();
        // Changes only the JSON: the writer takes the count as given and does not compare it with
        // the arrays.
        in.vertex_count = count;
        const std::vector<std::uint8_t> glb = write_rig_glb(in);
        const std::string json = json_of(glb);
        ASSERT_EQ(json.size() % 4, 0u);
        const std::size_t text = json.find_last_not_of(' ') + 1;
        EXPECT_EQ(json[text - 1], '}');
        EXPECT_LT(json.size() - text, 4u);
        saw_unpadded = saw_unpadded || text == json.size();
    }
    // Without this, a writer that never met an exact multiple of 4 would pass, and the case of
    // adding four needless spaces would go untested.
    EXPECT_TRUE(saw_unpadded);
}

TEST(RigGlbWriter, MaterialAndEmptyBounds) {
    RigGlbInput in;
    in.base_color = {1, 0.5f, 0.25f, 1};
    in.metallic = 0.0f;
    in.roughness = 0.6f;
    const float big = std::numeric_limits<float>::max();
    // Inverted bounds, the state a minimum and maximum search is left in when it has seen no
    // values. They are finite, so the writer prints them in full instead of replacing them with 0.
    in.bounds_min = {big, big, big};
    in.bounds_max = {-big, -big, -big};
    const std::vector<std::uint8_t> glb = write_rig_glb(in);
    const std::string json = json_of(glb);
    EXPECT_NE(json.find(R"("baseColorFactor":[1,0.5,0.25,1],"metallicFactor":0,)"
                        R"("roughnessFactor":0.6})"),
              std::string::npos)
        << json;
    const std::string max = "340282350000000000000000000000000000000";
    EXPECT_NE(json.find("\"min\":[" + max + "," + max + "," + max + "],\"max\":[-" + max + ",-" +
                        max + ",-" + max + "]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("buffers":[{"byteLength":0}])"), std::string::npos);
    // With no indices and no vertices the BIN chunk is still present, but consists of its 8-byte
    // header alone.
    EXPECT_EQ(glb.size(), 28 + json.size());
}

TEST(RigGlbWriter, NonFiniteValuesAreWrittenAsZero) {
    const Triangle t;
    RigGlbInput in = t.input();
    // One bad value in each kind of field: an array element, a single factor and a bound. The
    // neighbouring values must stay as they were.
    in.base_color = {std::numeric_limits<float>::infinity(), 1, 1, 1};
    in.roughness = std::numeric_limits<float>::quiet_NaN();
    in.bounds_min = {-std::numeric_limits<float>::infinity(), 0, 0};
    const std::string json = json_of(write_rig_glb(in));
    EXPECT_NE(json.find(R"("baseColorFactor":[0,1,1,1])"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("roughnessFactor":0})"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("min":[0,0,0])"), std::string::npos) << json;
}

} // namespace
} // namespace quarn
