// stb_image's JPEG decoder (baseline and progressive), compiled into the library on our heap.
//
// Only its JPEG part is built: no stdio, HDR, linear light, failure strings or thread-locals
// (a thread-local would pull emulated TLS, and with it imports, into the DLL). Sides above
// 16,384 are refused by the decoder itself. Its allocations go through operator new, so in the
// DLL they come from the host's heap. Callers judge an image's size from `jpeg_info` before
// asking for its samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace sembla {

inline constexpr int k_max_jpeg_side = 16384;

struct JpegInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0; // as stored in the file
};

// The frame header's size; none when the bytes are not a JPEG stb can read that far.
std::optional<JpegInfo> jpeg_info(std::span<const std::uint8_t> bytes);

struct StbFree {
    void operator()(std::uint8_t* samples) const;
};

// Decoded 8-bit samples, `components` per pixel (1 luminance, 3 RGB), rows from the top.
struct JpegSamples {
    std::unique_ptr<std::uint8_t, StbFree> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;
};

// The whole image; none when stb fails on it.
std::optional<JpegSamples> jpeg_samples(std::span<const std::uint8_t> bytes);

} // namespace sembla
