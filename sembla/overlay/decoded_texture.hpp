// A decoded base-colour image: what the texture decoder makes of a mesh file's embedded image and
// what the overlay's rasteriser samples.
#pragma once

#include <cstdint>
#include <vector>

namespace sembla {

// Largest side of a decoded texture.
inline constexpr std::uint32_t k_max_texture_side = 512;

// RGBA8 pixels, row after row from the top; each value holds R in its lowest byte, then G, B
// and A (in memory: bytes R, G, B, A). width x height pixels, each side 1..512.
struct DecodedTexture {
    std::vector<std::uint32_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

} // namespace sembla
