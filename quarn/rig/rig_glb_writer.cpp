/*
 * Builds a binary glTF file in memory from borrowed arrays, without checking them against each
 * other. The byte layout of the BIN chunk is computed first, because the JSON text quotes its
 * offsets and lengths. Those offsets count from the start of the BIN data, so the JSON's own
 * length never feeds back into them. Once the text is padded, the total size is known, checked
 * against the 32-bit limit and written ahead of the two chunks. The layout, the JSON text and the
 * final byte copying must keep the same block order: indices, positions, normals, colours.
 */
#include "quarn/rig/rig_glb_writer.hpp"

#include <cmath>
#include <cstring>

#include "quarn-rt/format.hpp"

namespace quarn {

namespace {

constexpr std::uint32_t k_glb_magic = 0x46546C67; // "glTF"
constexpr std::uint32_t k_glb_version = 2;
constexpr std::uint32_t k_chunk_json = 0x4E4F534A;     // "JSON"
constexpr std::uint32_t k_chunk_bin = 0x004E4942;      // "BIN\0"
// 12 bytes of file header plus 8 bytes (length and type) for each of the two chunks.
constexpr std::uint64_t k_header_bytes = 28;           // file header and both chunk headers
constexpr std::uint64_t k_max_file_bytes = 0xFFFFFFFF; // the header's total length is 32-bit
constexpr std::uint32_t k_target_indices = 34963;      // ELEMENT_ARRAY_BUFFER
constexpr std::uint32_t k_target_vertices = 34962;     // ARRAY_BUFFER
constexpr std::uint32_t k_component_u16 = 5123;
constexpr std::uint32_t k_component_f32 = 5126;

// Rounds up to a multiple of 4: 6 becomes 9 and then 8 once the low two bits are cleared, while 8
// stays 8.
std::uint64_t pad4(std::uint64_t n) {
    return (n + 3) & ~std::uint64_t{3};
}

// Shifting out the low byte first gives little-endian output on any host, so the magic 0x46546C67
// lands as the bytes 67 6C 54 46.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Copies the bytes in the host's order, which matches glTF's little-endian floats on a
// little-endian host. Unlike the numbers in the JSON, infinities and NaN pass through unchanged.
void put_floats(std::vector<std::uint8_t>& out, std::span<const float> values) {
    const std::size_t at = out.size();
    out.resize(at + values.size_bytes());
    if (!values.empty()) {
        std::memcpy(out.data() + at, values.data(), values.size_bytes());
    }
}

void append_u64(std::string& out, std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    int n = 0;
    // Digits come out lowest first and are appended in reverse below. The body runs before the
    // test so that 0 still yields one digit.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        out += digits[--n];
    }
}

void append_floats(std::string& out, std::span<const float> values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        append_json_float(out, values[i]);
    }
    out += ']';
}

void append_view(std::string& out, std::uint64_t offset, std::uint64_t length,
                 std::uint32_t target) {
    out += "{\"buffer\":0,\"byteOffset\":";
    append_u64(out, offset);
    out += ",\"byteLength\":";
    append_u64(out, length);
    out += ",\"target\":";
    append_u64(out, target);
    out += '}';
}

// Leaves the object open: the caller adds the closing brace, after the bounds in the case of the
// positions.
void append_accessor(std::string& out, std::uint32_t view, std::uint32_t component,
                     std::uint64_t count, std::string_view type) {
    out += "{\"bufferView\":";
    append_u64(out, view);
    out += ",\"componentType\":";
    append_u64(out, component);
    out += ",\"count\":";
    append_u64(out, count);
    out += ",\"type\":\"";
    out += type;
    out += '"';
}

struct BinLayout {
    std::uint64_t index_bytes;  // unpadded
    std::uint64_t positions_at; // P
    std::uint64_t normals_at;
    std::uint64_t colors_at;
    std::uint64_t length; // B before padding
};

// For 3 indices and 3 vertices: 6 index bytes, positions at 8, normals at 8 + 36 = 44, colours at
// 44 + 36 = 80, length 80 + 48 = 128. Only the index block needs padding, since the float blocks
// are multiples of 4 bytes long.
BinLayout bin_layout(const RigGlbInput& in) {
    BinLayout b;
    b.index_bytes = 2 * static_cast<std::uint64_t>(in.indices.size());
    b.positions_at = pad4(b.index_bytes);
    b.normals_at = b.positions_at + in.positions.size_bytes();
    b.colors_at = b.normals_at + in.normals.size_bytes();
    b.length = b.colors_at + in.colors.size_bytes();
    return b;
}

std::string json_text(const RigGlbInput& in, const BinLayout& bin) {
    std::string j;
    j.reserve(1024);
    j += "{\"asset\":{\"version\":\"2.0\",\"generator\":\"quarn bone_rig\"},\"scene\":0,"
         "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{"
         "\"attributes\":{\"POSITION\":1,\"NORMAL\":2,\"COLOR_0\":3},\"indices\":0,"
         "\"material\":0,\"mode\":4}]}],\"materials\":[{\"pbrMetallicRoughness\":{"
         "\"baseColorFactor\":";
    append_floats(j, in.base_color);
    j += ",\"metallicFactor\":";
    append_json_float(j, in.metallic);
    j += ",\"roughnessFactor\":";
    append_json_float(j, in.roughness);
    j += "},\"doubleSided\":false}],\"buffers\":[{\"byteLength\":";
    append_u64(j, bin.length);
    j += "}],\"bufferViews\":[";
    // The order of these views fixes their numbers, 0 to 3. The accessors below refer to them by
    // number and follow the same order, and the primitive's attributes name the accessors as 1, 2
    // and 3.
    append_view(j, 0, bin.index_bytes, k_target_indices);
    j += ',';
    append_view(j, bin.positions_at, in.positions.size_bytes(), k_target_vertices);
    j += ',';
    append_view(j, bin.normals_at, in.normals.size_bytes(), k_target_vertices);
    j += ',';
    append_view(j, bin.colors_at, in.colors.size_bytes(), k_target_vertices);
    j += "],\"accessors\":[";
    append_accessor(j, 0, k_component_u16, in.indices.size(), "SCALAR");
    j += "},";
    append_accessor(j, 1, k_component_f32, in.vertex_count, "VEC3");
    j += ",\"min\":";
    append_floats(j, in.bounds_min);
    j += ",\"max\":";
    append_floats(j, in.bounds_max);
    j += "},";
    append_accessor(j, 2, k_component_f32, in.vertex_count, "VEC3");
    j += "},";
    append_accessor(j, 3, k_component_f32, in.vertex_count, "VEC4");
    j += "}]}";
    return j;
}

} // namespace

void append_json_float(std::string& out, float value) {
    // Negative zero is finite, so it keeps its sign and comes out as "-0".
    if (!std::isfinite(value)) {
        value = 0;
    }
    const rt::FormatArg arg(value);
    rt::format_to(out, "{}", std::span<const rt::FormatArg>(&arg, 1));
}

std::vector<std::uint8_t> write_rig_glb(const RigGlbInput& in) {
    const BinLayout bin = bin_layout(in);
    std::string json = json_text(in, bin);
    json.resize(static_cast<std::size_t>(pad4(json.size())), ' ');
    const std::uint64_t bin_padded = pad4(bin.length);
    const std::uint64_t total = k_header_bytes + json.size() + bin_padded;
    // Checked before anything is allocated for the file. Passing it also makes the 32-bit casts of
    // the total and of both chunk lengths below lossless.
    if (total > k_max_file_bytes) {
        return {};
    }

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(total));
    put_u32(out, k_glb_magic);
    put_u32(out, k_glb_version);
    put_u32(out, static_cast<std::uint32_t>(total));
    put_u32(out, static_cast<std::uint32_t>(json.size()));
    put_u32(out, k_chunk_json);
    out.insert(out.end(), json.begin(), json.end());
    put_u32(out, static_cast<std::uint32_t>(bin_padded));
    put_u32(out, k_chunk_bin);
    for (const std::uint16_t index : in.indices) {
        out.push_back(static_cast<std::uint8_t>(index));
        out.push_back(static_cast<std::uint8_t>(index >> 8));
    }
    // Fills the gap up to the positions: two zero bytes after an odd number of indices, none after
    // an even number.
    out.resize(out.size() + static_cast<std::size_t>(bin.positions_at - bin.index_bytes), 0);
    put_floats(out, in.positions);
    put_floats(out, in.normals);
    put_floats(out, in.colors);
    out.resize(static_cast<std::size_t>(total), 0);
    return out;
}

} // namespace quarn
