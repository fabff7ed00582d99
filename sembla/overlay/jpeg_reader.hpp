// The JPEG side of the texture decoder: stb_image's decoder (stb_jpeg) behind a size guard,
// its samples turned into RGBA and scaled to at most 512 x 512.
//
// Safe on untrusted input. The decoder holds the whole image, and for a progressive file every
// coefficient as well, so an image above 16,777,216 pixels (4096 x 4096, the most a `.tex` side
// file may hold) is refused from its header, before anything is decoded. A file whose Huffman
// tables define more than 256 codes is refused before stb reads it: the packaged stb writes
// past its tables on such a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sembla/overlay/tex_decode.hpp"

namespace sembla {

inline constexpr std::uint64_t k_max_jpeg_pixels = 4096 * 4096;

// None when a Huffman table is oversized, stb rejects the file, a side is outside 1..16,384, the
// pixel count passes the limit, or the samples have a layout other than 1 to 4 bytes per pixel.
std::optional<DecodedTexture> decode_jpeg(std::span<const std::uint8_t> bytes);

} // namespace sembla
