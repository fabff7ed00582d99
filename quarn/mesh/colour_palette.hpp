// A colour palette for meshes without a texture: at most 256 representative colours of the
// vertex colours, and each vertex's index into them.
//
// Colours are grouped by a 15-bit key of their top five bits of red, green and blue; the 256
// most frequent groups are kept (equal counts in key order) as the average of their colours, and
// a colour whose group was dropped takes the nearest kept colour. Pure; any list is accepted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quarn {

// Colours a palette keeps at most.
inline constexpr std::size_t k_palette_colours_max = 256;

struct ColourPalette {
    std::vector<std::uint32_t> colours; // RGBA (red in the low byte), alpha always 255
    std::vector<std::uint8_t> indices;  // one per input colour
};

// The group key of an RGBA colour: (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3).
std::uint32_t colour_key(std::uint32_t rgba);

// The palette of `colours`: groups by key, their average colour (each channel's sum / count,
// truncated), sorted by count (largest first, equal counts in ascending key order), the first
// 256 kept. A colour's index is its group's entry; for a dropped group the kept colour with the
// smallest squared distance over red, green and blue (the first on a tie). Empty in, empty out.
ColourPalette build_colour_palette(std::span<const std::uint32_t> colours);

} // namespace quarn
