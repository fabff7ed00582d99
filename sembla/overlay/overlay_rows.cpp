#include "sembla/overlay/overlay_rows.hpp"

#include <bit>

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
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(depth);
    return ((bits >> 23) & k_float_exponent_mask) != k_float_exponent_mask;
}

std::uint8_t channel(std::uint32_t pixel, int index) {
    return static_cast<std::uint8_t>(pixel >> (8 * index));
}

void store16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void store32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t widen_to_ten_bits(std::uint8_t c) {
    return (static_cast<std::uint32_t>(c) << 2) | (c >> 6);
}

std::uint16_t squared_half(std::uint8_t c) {
    const float unit = static_cast<float>(c) * k_byte_to_unit;
    return overlay_half_float(unit * unit);
}

} // namespace

std::uint32_t overlay_format_bytes(std::uint32_t format) {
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
    const std::uint32_t bytes = width * bytes_per_pixel;
    return (bytes + (k_pitch_alignment - 1)) & ~(k_pitch_alignment - 1);
}

std::size_t collect_row_spans(std::span<const float> depth_row, std::uint32_t row,
                              std::vector<RowSpan>& spans) {
    const std::size_t before = spans.size();
    const std::size_t n = depth_row.size();
    std::size_t column = 0;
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
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t exponent = (bits >> 23) & k_float_exponent_mask;
    if (exponent == 0 || value < k_smallest_normal_half) {
        return 0;
    }
    if (value >= k_half_overflow) {
        return k_half_infinity;
    }
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    return static_cast<std::uint16_t>(((exponent - k_float_to_half_bias) << 10) | (mantissa >> 13));
}

void convert_row(std::span<std::uint8_t> destination, std::span<const std::uint32_t> source,
                 std::uint32_t format) {
    const std::uint32_t bytes = overlay_format_bytes(format);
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
            std::uint8_t* at = out + 8 * i;
            store16(at, squared_half(channel(p, 0)));
            store16(at + 2, squared_half(channel(p, 1)));
            store16(at + 4, squared_half(channel(p, 2)));
            store16(at + 6, k_half_one);
        }
        break;
    default:
        break;
    }
}

} // namespace sembla
