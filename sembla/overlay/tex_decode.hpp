// Texture images embedded in mesh files, decoded for the overlay and the in-game install.
//
// `decode_texture` takes PNG (our own reader) or JPEG (stb_image's decoder) bytes and gives 8-bit
// RGBA pixels no larger than 512 x 512, box-filtered down from larger images. Anything else
// gives no texture. It is safe on untrusted input: texture bytes come from mesh files in
// players' download folders. Any bytes give a texture or none, never a crash or a hang, and
// memory stays bounded whatever the file claims:
// - PNG: sides up to 16,384; the inflated image data at most twice its expected size (at least
//   64 KiB, at most 128 MiB); rows go straight into the downscale's box sums, so no full-size
//   image is ever held;
// - JPEG: at most 16,777,216 pixels (4096 x 4096, the most a `.tex` side file may hold), judged
//   from the header before anything is decoded, since the decoder holds the whole image and, for
//   a progressive file, every coefficient.
// A pure function: no shared state, no log line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sembla/overlay/decoded_texture.hpp"

namespace sembla {

// PNG when the bytes begin with the PNG signature, JPEG when they begin FF D8, else none.
std::optional<DecodedTexture> decode_texture(std::span<const std::uint8_t> bytes);

} // namespace sembla
