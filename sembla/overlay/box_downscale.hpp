// The box filter that brings a texture to at most 512 pixels a side, fed pixel by pixel.
//
// A decoder hands each source pixel to `BoxDownscale` as it makes it, in any order, so the
// whole source image is never held: memory is two small index tables and one 4-channel sum per
// output pixel. An image no larger than 512 x 512 keeps its size (each box is one pixel).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sembla/overlay/tex_decode.hpp"

namespace sembla {

struct TextureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const TextureSize&) const = default;
};

// The output size for a source of `width` x `height` (both at least 1): unchanged when both are
// at most 512; otherwise the longer side becomes 512 and the other keeps the aspect, rounded
// to nearest and limited to 1..512.
TextureSize scaled_size(std::uint32_t width, std::uint32_t height);

class BoxDownscale {
public:
    // Source sides 1..16384 (the decoders' limit, which the row sums rely on); the boxes
    // partition the source.
    BoxDownscale(std::uint32_t width, std::uint32_t height);

    TextureSize size() const { return out_; }

    // Adds source pixels (x_start + i * x_step, y) for i = 0..count - 1, each R in the lowest
    // byte; pixels outside the source are ignored.
    void add_pixels(std::uint32_t y, std::uint32_t x_start, std::uint32_t x_step,
                    std::span<const std::uint32_t> pixels);

    // Each channel of each box rounded to (sum + n / 2) / n over its n source pixels; pixels
    // never added count as 0.
    DecodedTexture finish() const;

private:
    void add_whole_row(std::uint32_t* row, const std::uint32_t* pixels);

    std::uint32_t width_;
    std::uint32_t height_;
    TextureSize out_;
    std::vector<std::uint16_t> column_box_;  // source column -> output column
    std::vector<std::uint16_t> row_box_;     // source row -> output row
    std::vector<std::uint32_t> box_columns_; // source columns in each output column
    std::vector<std::uint32_t> box_rows_;    // source rows in each output row
    std::vector<std::uint32_t> sums_;        // R, G, B, A sums per output pixel
};

// The whole-image form: `pixels` holds width x height source pixels, rows from the top (rows
// it lacks count as 0).
DecodedTexture box_downscale(std::span<const std::uint32_t> pixels, std::uint32_t width,
                             std::uint32_t height);

} // namespace sembla
