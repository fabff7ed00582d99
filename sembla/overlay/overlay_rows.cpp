/*
 * Finds the runs of covered pixels in canvas rows and converts row pixels into the bytes of a
 * back-buffer format. Both jobs take one row at a time, in memory the caller owns, and keep no
 * state between calls; the span list is only appended to, so its size carries the frame's cap from
 * row to row. The conversion asks overlay_format_bytes first, and a 0 from it leaves the
 * destination untouched.
 */
#include "sembla/overlay/overlay_rows.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace sembla {

namespace {

constexpr std::uint32_t k_pitch_alignment = 256;
constexpr float k_byte_to_unit = 0.003921569f; // 1 / 255, as the format's conversion rounds it
constexpr std::uint16_t k_half_one = 0x3C00;
constexpr std::uint16_t k_half_infinity = 0x7C00;
constexpr float k_smallest_normal_half = 0x1p-14f;
constexpr float k_half_overflow = 65536.0f;
constexpr std::uint32_t k_float_exponent_mask = 0xFF;
constexpr std::uint32_t k_float_to_half_bias = 112; // 127 - 15
constexpr std::uint32_t k_ten_bit_alpha = 3u << 30;

// The canvas starts every frame at +infinity; any finite depth was drawn.
bool covered(float depth) {
    // An exponent field of all ones means infinity or NaN, so one integer test rejects both,
    // whatever the sign. Negative and denormal depths count as covered.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(depth);
    return ((bits >> 23) & k_float_exponent_mask) != k_float_exponent_mask;
}

std::uint8_t channel(std::uint32_t pixel, int index) {
    return static_cast<std::uint8_t>(pixel >> (8 * index));
}

// Little-endian stores (the library runs on x86-64 only), one move each.
static_assert(std::endian::native == std::endian::little);

void store32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

void store64(std::uint8_t* at, std::uint64_t value) {
    std::memcpy(at, &value, sizeof value);
}

// Repeating the top two bits at the bottom stretches the range to its full end: 255 gives 1020 | 3
// = 1023, where the shift alone would stop at 1020.
std::uint32_t widen_to_ten_bits(std::uint8_t c) {
    return (static_cast<std::uint32_t>(c) << 2) | (c >> 6);
}

constexpr std::uint16_t half_of(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t exponent = (bits >> 23) & k_float_exponent_mask;
    // Negative values leave here too, and results too small for a normal half become 0 instead of
    // a subnormal.
    if (exponent == 0 || value < k_smallest_normal_half) {
        return 0;
    }
    if (value >= k_half_overflow) {
        return k_half_infinity;
    }
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    // Rebiasing moves the exponent from an offset of 127 to one of 15: 0.25197 (channel value 128)
    // has exponent 125, so 13 << 10 = 0x3400, and its top ten mantissa bits add 8, giving 0x3408.
    return static_cast<std::uint16_t>(((exponent - k_float_to_half_bias) << 10) | (mantissa >> 13));
}

// The half float of every channel value, worked out once by the compiler (the same 32-bit
// float operations as at run time): a lookup per channel instead of a multiply and a conversion.
constexpr std::array<std::uint16_t, 256> make_squared_halves() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t c = 0; c < table.size(); ++c) {
        const float unit = static_cast<float>(c) * k_byte_to_unit;
        table[c] = half_of(unit * unit);
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> k_squared_halves = make_squared_halves();

std::uint16_t squared_half(std::uint8_t c) {
    return k_squared_halves[c];
}

} // namespace

std::uint32_t overlay_format_bytes(std::uint32_t format) {
    // A format added here needs its own case in convert_row as well, or its rows are left
    // unwritten.
    switch (format) {
    case k_format_r8g8b8a8_unorm:
    case k_format_r8g8b8a8_unorm_srgb:
    case k_format_b8g8r8a8_unorm:
    case k_format_b8g8r8a8_unorm_srgb:
    case k_format_r10g10b10a2_unorm:
        return 4;
    case k_format_r16g16b16a16_float:
        return 8;
    default:
        return 0;
    }
}

std::uint32_t overlay_row_pitch(std::uint32_t width, std::uint32_t bytes_per_pixel) {
    // 65 pixels of 4 bytes are 260; 260 + 255 = 515, and clearing the low eight bits leaves 512.
    // An exact multiple stays as it is.
    const std::uint32_t bytes = width * bytes_per_pixel;
    return (bytes + (k_pitch_alignment - 1)) & ~(k_pitch_alignment - 1);
}

std::size_t collect_row_spans(std::span<const float> depth_row, std::uint32_t row,
                              std::vector<RowSpan>& spans) {
    const std::size_t before = spans.size();
    const std::size_t n = depth_row.size();
    std::size_t column = 0;
    // The cap counts the whole list, earlier rows included, and is tested only before a run
    // starts, so the last span added is still complete.
    while (column < n && spans.size() < k_max_row_spans) {
        if (!covered(depth_row[column])) {
            ++column;
            continue;
        }
        const std::size_t first = column;
        while (column < n && covered(depth_row[column])) {
            ++column;
        }
        spans.push_back(
            {row, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(column)});
    }
    return spans.size() - before;
}

std::uint16_t overlay_half_float(float value) {
    return half_of(value);
}

void convert_row(std::span<std::uint8_t> destination, std::span<const std::uint32_t> source,
                 std::uint32_t format) {
    const std::uint32_t bytes = overlay_format_bytes(format);
    // The zero test must come before the division. Dividing the destination size, rather than
    // multiplying the pixel count, cannot overflow: 11 bytes / 4 = 2, too few for 3 pixels.
    if (source.empty() || bytes == 0 || destination.size() / bytes < source.size()) {
        return;
    }
    std::uint8_t* out = destination.data();
    switch (format) {
    case k_format_r8g8b8a8_unorm:
    case k_format_r8g8b8a8_unorm_srgb:
        // The canvas keeps R in the lowest byte: the bytes are already in this order.
        for (std::size_t i = 0; i < source.size(); ++i) {
            store32(out + 4 * i, source[i]);
        }
        break;
    case k_format_b8g8r8a8_unorm:
    case k_format_b8g8r8a8_unorm_srgb:
        for (std::size_t i = 0; i < source.size(); ++i) {
            const std::uint32_t p = source[i];
            // G and A stay in place while R and B trade bytes: 0x078000FF becomes 0x07FF0080.
            store32(out + 4 * i, (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF));
        }
        break;
    case k_format_r10g10b10a2_unorm:
        for (std::size_t i = 0; i < source.size(); ++i) {
            const std::uint32_t p = source[i];
            store32(out + 4 * i, widen_to_ten_bits(channel(p, 0)) |
                                     (widen_to_ten_bits(channel(p, 1)) << 10) |
                                     (widen_to_ten_bits(channel(p, 2)) << 20) | k_ten_bit_alpha);
        }
        break;
    case k_format_r16g16b16a16_float:
        for (std::size_t i = 0; i < source.size(); ++i) {
            const std::uint32_t p = source[i];
            // The shifted halves are widened to 64 bits first, since a shift by 32 or 48 would not
            // fit the int they are otherwise promoted to.
            store64(out + 8 * i, squared_half(channel(p, 0)) |
                                     (std::uint64_t{squared_half(channel(p, 1))} << 16) |
                                     (std::uint64_t{squared_half(channel(p, 2))} << 32) |
                                     (std::uint64_t{k_half_one} << 48));
        }
        break;
    default:
        break;
    }
}

} // namespace sembla
