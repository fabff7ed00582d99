/*
 * Turns one packed vertex into a position in two stages: decode_packed_position computes the
 * vertex address and copies the header and the 8 bytes out of game memory, then unpack_position
 * does the arithmetic on those copies alone.
 */
#include "quarn/game/packed_position.hpp"

#include <bit>
#include <cstring>

#include "quarn/game/guarded_memory.hpp"

namespace quarn {

namespace {

namespace vd = offsets::vertex_data;

float header_float(const VertexHeader& header, std::size_t word) {
    return std::bit_cast<float>(header[word]);
}

// One axis: the stored integer times its scale plus its offset, as two rounded f32 steps.
float axis(const VertexHeader& header, std::uint32_t stored, std::size_t axis_index) {
    const float scaled =
        static_cast<float>(stored) * header_float(header, vd::k_position_scales + axis_index);
    return scaled + header_float(header, vd::k_position_offsets + axis_index);
}

} // namespace

Vec3 unpack_position(const VertexHeader& header, std::span<const std::byte, 8> packed) {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    // Copied rather than cast, since a span of bytes promises no alignment for a u32.
    std::memcpy(&w0, packed.data(), 4);
    std::memcpy(&w1, packed.data() + 4, 4);
    // Example: w0 = 0x00012305 and w1 = 0x00070002 give a = 0x123 (291), b = 0x0002 shifted up by
    // 8 with 0x05 below it = 0x205 (517), and c = 7. The widest value has 24 bits, which an f32
    // holds exactly.
    const std::uint32_t a = w0 >> 8;
    const std::uint32_t b = (w1 & 0xFFFF) << 8 | (w0 & 0xFF);
    const std::uint32_t c = w1 >> 16;
    const float x = axis(header, a, 0);
    const float y = axis(header, b, 1);
    const float z = axis(header, c, 2);
    switch (header[vd::k_axis_order]) {
    case 0:
        return {x, y, z};
    case 1:
        return {x, z, y};
    default:
        return {z, y, x};
    }
}

std::optional<Vec3> decode_packed_position(std::uint64_t vertex_data, std::uint64_t offset,
                                           std::uint64_t index) {
    std::uint64_t at = 0;
    // Each step feeds the next through `at`, and the first overflow ends the chain; a wrapped sum
    // could otherwise name a readable but unrelated address.
    if (__builtin_mul_overflow(index, vd::k_position_size, &at) ||
        __builtin_add_overflow(at, offset, &at) || __builtin_add_overflow(at, vertex_data, &at)) {
        return std::nullopt;
    }
    VertexHeader header{};
    std::array<std::byte, 8> packed{};
    if (!read_bytes_checked(vertex_data, std::as_writable_bytes(std::span(header))) ||
        !read_bytes_checked(at, packed)) {
        return std::nullopt;
    }
    return unpack_position(header, packed);
}

} // namespace quarn
