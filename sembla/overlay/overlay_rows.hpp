// Turning a rasterised overlay frame into what the present-side draw copies: the runs of covered
// pixels of each canvas row, and canvas rows converted into a back buffer's pixel format.
//
// Plain data only: formats are DXGI format numbers, the pixels are bytes. The canvases are those
// of raster_fill.hpp (RGBA8 colour with R in the lowest byte; +infinity depth where nothing was
// drawn).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sembla {

// The back-buffer formats the draw copies into (DXGI format numbers).
inline constexpr std::uint32_t k_format_r16g16b16a16_float = 10;
inline constexpr std::uint32_t k_format_r10g10b10a2_unorm = 24;
inline constexpr std::uint32_t k_format_r8g8b8a8_unorm = 28;
inline constexpr std::uint32_t k_format_r8g8b8a8_unorm_srgb = 29;
inline constexpr std::uint32_t k_format_b8g8r8a8_unorm = 87;
inline constexpr std::uint32_t k_format_b8g8r8a8_unorm_srgb = 91;

// Bytes of one pixel of `format`: 4, 8 for the half-float format, 0 for a format the draw does
// not copy into.
std::uint32_t overlay_format_bytes(std::uint32_t format);

// The upload buffer's row pitch for a canvas `width` pixels wide: width x bytes per pixel raised
// to the next multiple of 256 (the copy's placement rule), computed in 32 bits.
std::uint32_t overlay_row_pitch(std::uint32_t width, std::uint32_t bytes_per_pixel);

// A run of covered pixels of one canvas row: columns first .. end - 1.
struct RowSpan {
    std::uint32_t row = 0;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// One copy is recorded per span, so a frame gets at most this many.
inline constexpr std::size_t k_max_row_spans = 65536;

// Appends the runs of covered pixels (finite depth) of one canvas row to `spans`, left to right,
// and answers how many it added. Once `spans` holds k_max_row_spans the walk stops: the rest of
// the frame gets no span.
std::size_t collect_row_spans(std::span<const float> depth_row, std::uint32_t row,
                              std::vector<RowSpan>& spans);

// Writes every pixel of `source` (one canvas row, RGBA8) converted into `format` at byte
// i x bytes per pixel of `destination`. Does nothing when `source` is empty, the format is not
// one of the six, or `destination` is shorter than the converted row.
//   R8G8B8A8 (and its sRGB form): the bytes unchanged; B8G8R8A8 (and sRGB): B, G, R, A;
//   R10G10B10A2: each colour widened to 10 bits as (c << 2) | (c >> 6), R in the low bits, alpha
//   3 (the canvas alpha is not used);
//   R16G16B16A16_FLOAT: each colour (c x 0.003921569)^2 as a half float, alpha 1.0.
void convert_row(std::span<std::uint8_t> destination, std::span<const std::uint32_t> source,
                 std::uint32_t format);

// The half float of the 32-bit float `value` as the half-float format's conversion makes it: 0
// for a zero exponent field and below 2^-14, infinity (0x7C00) from 65,536 on, otherwise the
// mantissa truncated to ten bits. For the values the conversion produces (0 to 1).
std::uint16_t overlay_half_float(float value);

} // namespace sembla
