// The PNG reader of the texture decoder: the whole PNG colour model (grey, RGB, palette, grey
// with alpha, RGBA; every allowed bit depth; PLTE and tRNS; the five filters; Adam7).
//
// Safe on untrusted input. Chunk checksums are not checked. Reading stops at IEND or at a chunk
// that would end past the input (what came before it is used); IDAT data is one stream
// whatever chunks stand between. Sides above 16,384 are refused before anything is inflated,
// the inflated data may be at most twice its expected size (at least 64 KiB, at most 128 MiB),
// and rows go straight into the downscale's box sums: memory is the inflated data plus at most
// 512 x 512 sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sembla/overlay/tex_decode.hpp"

namespace sembla {

inline constexpr std::uint32_t k_max_png_side = 16384;
// Inflate limits: twice the expected data, within these bounds.
inline constexpr std::size_t k_min_inflate_limit = 64 * 1024;
inline constexpr std::size_t k_max_inflate_limit = 128 * 1024 * 1024;

inline constexpr std::uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Undoes one row's filter in place against the row above (`previous`, empty for the first row
// of an image or pass; otherwise at least as long as `row`). `bytes_per_pixel` is that of a
// complete pixel, at least 1. False for a filter type above 4 (the row is then unchanged).
bool unfilter_scanline(std::uint8_t filter, std::span<std::uint8_t> row,
                       std::span<const std::uint8_t> previous, std::size_t bytes_per_pixel);

// Sample `index` of a row packed at 1, 2 or 4 bits, the first sample in the most significant
// bits; 0 for any other bit depth or an index past the row.
std::uint8_t packed_sample(std::span<const std::uint8_t> row, std::size_t index,
                           std::uint8_t bit_depth);

// A PNG file (signature included) decoded and scaled to at most 512 x 512; none for anything
// the reader does not accept.
std::optional<DecodedTexture> decode_png(std::span<const std::uint8_t> bytes);

} // namespace sembla
