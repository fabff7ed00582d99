/*
 * Checks accessor resolution and the component readers against small documents and byte arrays
 * built in memory. The resolution tests parse a JSON text with one buffer view and one accessor,
 * then look at whether a view or an error comes back. Most reader tests skip that step and fill an
 * AccessorView by hand, so one component type, stride or data length can be tried alone. A view
 * borrows its bytes, so the array behind it has to outlive the reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/gltf/accessor.hpp"
#include "quarn/gltf/json.hpp"

using namespace quarn;

namespace {

// A document with one buffer view over the whole of `bin_size` bytes (plus `view_extra`) and
// one accessor built from `accessor_members`.
struct Fixture {
    JsonDocument doc;
    std::vector<std::uint8_t> bin;
};

// A non-empty `view` replaces the default buffer view whole, so a row can leave out members or
// give a length that disagrees with `bin_size`.
Fixture fixture(std::string accessor_members, std::size_t bin_size = 64, std::string view = {}) {
    if (view.empty()) {
        view = "{\"buffer\":0,\"byteLength\":" + std::to_string(bin_size) + "}";
    }
    const std::string text =
        "{\"bufferViews\":[" + view + "],\"accessors\":[{" + accessor_members + "}]}";
    auto doc = parse_json(text);
    EXPECT_TRUE(doc) << text;
    Fixture f{std::move(*doc), std::vector<std::uint8_t>(bin_size)};
    for (std::size_t i = 0; i < bin_size; ++i) {
        // Each byte holds its own offset (modulo 256), so a value read back through a view tells
        // which byte it came from.
        f.bin[i] = static_cast<std::uint8_t>(i);
    }
    return f;
}

// The view in the result points into `f.bin`, so `f` has to stay alive while the view is used.
std::expected<AccessorView, GlbError> resolve(const Fixture& f) {
    return resolve_accessor(f.doc.root(), std::span<const std::uint8_t>(f.bin), 0);
}

} // namespace

TEST(GlbAccessor, Resolution) {
    struct Row {
        std::string members;
        std::size_t bin_size;
        std::string view;
        bool ok;
    };
    const std::string base = "\"bufferView\":0,\"componentType\":5126,\"type\":\"VEC3\"";
    // A VEC3 of floats takes 12 bytes, so five packed elements fill 60 exactly. With a stride only
    // the last element's own bytes must fit: at stride 16, four elements end at 3 * 16 + 12 = 60
    // and five at 76. A stride of 8 is below the element size and is refused; 0 means packed. Two
    // rows aim at 64-bit wrap-around: offset 18446744073709551615 plus length 2 would wrap to 1,
    // and 768614336404564651 * 24 to 8, both small enough to pass.
    const Row rows[] = {
        {base + ",\"count\":5", 60, "", true},  // last element ends at the view's end
        {base + ",\"count\":6", 60, "", false}, // one element too many
        {base + ",\"count\":5,\"byteOffset\":1", 60, "", false},
        {base + ",\"count\":0,\"byteOffset\":60", 60, "", true},
        {base + ",\"count\":0,\"byteOffset\":61", 60, "", false},
        {base + ",\"count\":1", 60, "{\"byteLength\":61}", false}, // view past the BIN chunk
        {base + ",\"count\":1", 60, "{\"byteLength\":12}", true},  // no buffer member: buffer 0
        {base + ",\"count\":1", 60, "{\"buffer\":1,\"byteLength\":12}", false},
        {base + ",\"count\":1", 60, "{\"buffer\":\"0\",\"byteLength\":12}", false},
        {base + ",\"count\":2", 60, "{\"byteLength\":60,\"byteStride\":8}", false},
        {base + ",\"count\":4", 60, "{\"byteLength\":60,\"byteStride\":16}", true},
        {base + ",\"count\":5", 60, "{\"byteLength\":60,\"byteStride\":16}", false},
        {base + ",\"count\":5", 60, "{\"byteLength\":60,\"byteStride\":0}", true},
        {base + ",\"count\":1", 60, "{\"byteOffset\":18446744073709551615,\"byteLength\":2}",
         false},
        {base + ",\"count\":1e30", 60, "", false},
        {base + ",\"count\":768614336404564651", 60, "{\"byteLength\":60,\"byteStride\":24}",
         false},
        {base + ",\"count\":-1", 60, "", false},
        {"\"componentType\":5126,\"type\":\"VEC3\",\"count\":1", 60, "", false}, // no bufferView
        {"\"bufferView\":1,\"componentType\":5126,\"type\":\"VEC3\",\"count\":1", 60, "", false},
        {"\"bufferView\":0,\"componentType\":5124,\"type\":\"SCALAR\",\"count\":1", 60, "", false},
        {"\"bufferView\":0,\"componentType\":5127,\"type\":\"SCALAR\",\"count\":1", 60, "", false},
        {"\"bufferView\":0,\"componentType\":5126,\"type\":\"vec3\",\"count\":1", 60, "", false},
        {"\"bufferView\":0,\"componentType\":5126,\"type\":3,\"count\":1", 60, "", false},
        {"\"bufferView\":0,\"componentType\":5126,\"type\":\"MAT4\",\"count\":1", 64, "", true},
        {base + ",\"count\":1,\"sparse\":{\"count\":1}", 60, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.members + " / " + row.view);
        const Fixture f = fixture(row.members, row.bin_size, row.view);
        const auto r = resolve(f);
        EXPECT_EQ(r.has_value(), row.ok);
        if (!r) {
            EXPECT_EQ(r.error(), GlbError::BadAccessor);
        }
    }
}

TEST(GlbAccessor, NoBinChunkIsCheckedFirst) {
    // This accessor also lacks its bufferView, componentType and type, so it is wrong even with a
    // bin; the missing chunk has to be the error reported.
    const Fixture f = fixture("\"count\":1");
    EXPECT_EQ(resolve_accessor(f.doc.root(), std::nullopt, 0).error(), GlbError::NoBinChunk);
    EXPECT_EQ(resolve_accessor(f.doc.root(), std::span<const std::uint8_t>(f.bin), 5).error(),
              GlbError::BadAccessor);
}

TEST(GlbAccessor, BufferZeroWithUriDoesNotCount) {
    auto doc = parse_json(R"({"buffers":[{"uri":"mesh.bin","byteLength":12}],
        "bufferViews":[{"buffer":0,"byteLength":12}],
        "accessors":[{"bufferView":0,"componentType":5126,"type":"VEC3","count":1}]})");
    ASSERT_TRUE(doc);
    const std::vector<std::uint8_t> bin(12);
    EXPECT_EQ(resolve_accessor(doc->root(), std::span<const std::uint8_t>(bin), 0).error(),
              GlbError::BadAccessor);
}

TEST(GlbAccessor, StrideSkipsBytes) {
    // Component c of element e sits at byte 1 + 4 * e + c, and the fixture's bytes equal their
    // offsets: element 1, component 1 reads 6, and element 2, component 0 reads 9.
    const Fixture f = fixture(
        "\"bufferView\":0,\"componentType\":5121,\"type\":\"VEC2\",\"count\":3,\"byteOffset\":1",
        16, "{\"byteLength\":16,\"byteStride\":4}");
    const auto v = resolve(f);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->stride, 4u);
    EXPECT_EQ(read_component_uint(*v, 0, 0), 1u);
    EXPECT_EQ(read_component_uint(*v, 1, 1), 6u);
    EXPECT_EQ(read_component_uint(*v, 2, 0), 9u);
}

TEST(GlbAccessor, Normalisation) {
    // Takes the bytes by reference because the view only borrows them. The stride is the whole
    // array, so element 1 starts just past its end.
    auto view_of = [](std::vector<std::uint8_t>& bytes, std::uint32_t type, bool normalized) {
        AccessorView v;
        v.data = bytes;
        v.count = 1;
        v.components = 1;
        v.component_type = type;
        v.stride = bytes.size();
        v.normalized = normalized;
        return v;
    };
    std::vector<std::uint8_t> b128{0x80};
    std::vector<std::uint8_t> b127{0x7F};
    std::vector<std::uint8_t> u16max{0xFF, 0xFF};
    std::vector<std::uint8_t> i16min{0x00, 0x80};
    std::vector<std::uint8_t> u32max{0xFF, 0xFF, 0xFF, 0xFF};
    // 0x80 is -128 as a signed byte, and -128 / 127 is about -1.008, so the clamp is what gives
    // exactly -1. The 16-bit minimum below, -32768 / 32767, needs it too.
    EXPECT_EQ(read_component_f32(view_of(b128, 5120, true), 0, 0), -1.0f);
    EXPECT_EQ(read_component_f32(view_of(b127, 5120, true), 0, 0), 1.0f);
    EXPECT_EQ(read_component_f32(view_of(b128, 5120, false), 0, 0), -128.0f);
    EXPECT_EQ(read_component_f32(view_of(b128, 5121, true), 0, 0), 128.0f / 255.0f);
    EXPECT_EQ(read_component_f32(view_of(u16max, 5123, true), 0, 0), 1.0f);
    EXPECT_EQ(read_component_f32(view_of(i16min, 5122, true), 0, 0), -1.0f);
    // The normalized flag has no effect on u32. Both sides round to 4294967296, the nearest float.
    EXPECT_EQ(read_component_f32(view_of(u32max, 5125, true), 0, 0), 4294967295.0f);
    EXPECT_EQ(read_component_uint(view_of(b128, 5120, false), 0, 0), std::nullopt);
    EXPECT_EQ(read_component_uint(view_of(u32max, 5126, false), 0, 0), std::nullopt);
    EXPECT_EQ(read_component_uint(view_of(u16max, 5123, false), 0, 0), 65535u);
    // Outside the data: nothing, never a read past it.
    EXPECT_EQ(read_component_f32(view_of(b127, 5120, true), 1, 0), std::nullopt);
    // A u16 needs two bytes and the array has one, so element 0 is refused although it is below
    // the count.
    EXPECT_EQ(read_component_f32(view_of(b127, 5123, true), 0, 0), std::nullopt);
}

TEST(GlbAccessor, ColorBytes) {
    auto color_of = [](float f) {
        std::vector<std::uint8_t> bytes(4);
        std::memcpy(bytes.data(), &f, 4);
        AccessorView v;
        v.data = bytes;
        v.count = 1;
        v.components = 1;
        v.component_type = 5126;
        v.stride = 4;
        return read_color_byte(v, 0, 0);
    };
    // 0.5 * 255 + 0.5 is exactly 128 before the floor; 1.5 is cut to 1 before scaling and gives
    // 255.
    EXPECT_EQ(color_of(0.5f), 128);
    EXPECT_EQ(color_of(1.5f), 255);
    EXPECT_EQ(color_of(-0.1f), 0);
    // NaN fails every ordered comparison, so the reader's test for "not >= 0" catches it before
    // the conversion to an integer.
    EXPECT_EQ(color_of(NAN), 0);
    EXPECT_EQ(color_of(1.0f), 255);
    // These bytes are 0xFF12 in little-endian order, so taking the low byte by mistake would show
    // as 0x12.
    std::vector<std::uint8_t> u16{0x12, 0xFF};
    AccessorView v;
    v.data = u16;
    v.count = 1;
    v.components = 1;
    v.component_type = 5123;
    v.stride = 2;
    EXPECT_EQ(read_color_byte(v, 0, 0), 0xFF);
    v.component_type = 5122;
    EXPECT_EQ(read_color_byte(v, 0, 0), std::nullopt);
}

TEST(GlbAccessor, ComponentsOfTypes) {
    EXPECT_EQ(accessor_components("SCALAR"), 1u);
    EXPECT_EQ(accessor_components("VEC2"), 2u);
    EXPECT_EQ(accessor_components("MAT2"), 4u);
    EXPECT_EQ(accessor_components("MAT3"), 9u);
    EXPECT_EQ(accessor_components("MAT4"), 16u);
    EXPECT_EQ(accessor_components("Scalar"), std::nullopt);
    EXPECT_EQ(accessor_components(""), std::nullopt);
}
