/*
 * Shrinks an image by averaging blocks of source pixels. The constructor fixes the output size and
 * maps each source column and row to a box; add_pixels adds channel values into the sums of the
 * box hit, and finish divides them by the box's area. Each source pixel should be added at most
 * once, since finish divides by the area and not by a count of what arrived.
 */
#include "sembla/overlay/box_downscale.hpp"

#include <algorithm>

namespace sembla {
namespace {

// Source index -> box index over `source` entries for `boxes` boxes, and each box's width:
// box i covers [i * source / boxes, max((i + 1) * source / boxes, start + 1)), cut at source.
void box_tables(std::uint32_t source, std::uint32_t boxes, std::vector<std::uint16_t>& out_box,
                std::vector<std::uint32_t>& out_count) {
    out_box.assign(source, 0);
    out_count.assign(boxes, 0);
    for (std::uint32_t i = 0; i < boxes; ++i) {
        const auto start = static_cast<std::uint32_t>(std::uint64_t{i} * source / boxes);
        const auto next = static_cast<std::uint32_t>(std::uint64_t{i + 1} * source / boxes);
        // Taking at least one entry keeps a box from being empty unless the source is. With 1000
        // entries in 512 boxes, box 0 covers [0, 1) and box 1 covers [1, 3).
        const std::uint32_t end = std::min(std::max(next, start + 1), source);
        for (std::uint32_t s = start; s < end; ++s) {
            out_box[s] = static_cast<std::uint16_t>(i);
        }
        out_count[i] = end > start ? end - start : 0;
    }
}

} // namespace

TextureSize scaled_size(std::uint32_t width, std::uint32_t height) {
    if (width <= k_max_texture_side && height <= k_max_texture_side) {
        return {width, height};
    }
    const auto aspect = [](std::uint64_t side, std::uint64_t longer) {
        // Adding half the divisor rounds to nearest: 1000 x 333 gives (170496 + 500) / 1000 = 170.
        // A 16384 x 4 image would round to 0, which the clamp lifts to 1.
        const std::uint64_t scaled = (side * k_max_texture_side + longer / 2) / longer;
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(scaled, 1, k_max_texture_side));
    };
    if (height > width) {
        return {aspect(width, height), k_max_texture_side};
    }
    return {k_max_texture_side, aspect(height, width)};
}

BoxDownscale::BoxDownscale(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), out_(scaled_size(width, height)) {
    box_tables(width_, out_.width, column_box_, box_columns_);
    box_tables(height_, out_.height, row_box_, box_rows_);
    sums_.assign(std::size_t{out_.width} * out_.height * 4, 0);
}

void BoxDownscale::add_pixels(std::uint32_t y, std::uint32_t x_start, std::uint32_t x_step,
                              std::span<const std::uint32_t> pixels) {
    if (y >= height_) {
        return;
    }
    std::uint32_t* row = sums_.data() + std::size_t{row_box_[y]} * out_.width * 4;
    // The fast path reads width_ pixels without checking bounds, so only a span of exactly that
    // length may take it.
    if (x_start == 0 && x_step == 1 && pixels.size() == width_) {
        add_whole_row(row, pixels.data());
        return;
    }
    // 64 bits keep a large step from wrapping round to a column inside the row; x never decreases,
    // so the loop can stop at the first column past the edge.
    std::uint64_t x = x_start;
    for (const std::uint32_t pixel : pixels) {
        if (x >= width_) {
            break;
        }
        std::uint32_t* sum = row + std::size_t{column_box_[x]} * 4;
        sum[0] += pixel & 0xFF;
        sum[1] += (pixel >> 8) & 0xFF;
        sum[2] += (pixel >> 16) & 0xFF;
        sum[3] += pixel >> 24;
        x += x_step;
    }
}

// A whole source row: each box's columns are one contiguous run, summed before they are added.
// R and B, then G and A, are summed in pairs of 16-bit lanes; with sides of at most 16,384 a
// box is at most 64 columns wide, and no run shorter than 258 can carry one lane into the next.
void BoxDownscale::add_whole_row(std::uint32_t* row, const std::uint32_t* pixels) {
    // x carries on from box to box; the column counts add up to width_, so the runs cover the row
    // once.
    std::uint32_t x = 0;
    for (std::uint32_t box = 0; box < out_.width; ++box) {
        std::uint32_t red_blue = 0;
        std::uint32_t green_alpha = 0;
        for (const std::uint32_t end = x + box_columns_[box]; x < end; ++x) {
            // Pixel 0xFF804020 adds 0x00800020 here (B high, R low) and 0x00FF0040 below (A high,
            // G low).
            red_blue += pixels[x] & 0x00FF00FF;
            green_alpha += (pixels[x] >> 8) & 0x00FF00FF;
        }
        std::uint32_t* sum = row + std::size_t{box} * 4;
        sum[0] += red_blue & 0xFFFF;
        sum[1] += green_alpha & 0xFFFF;
        sum[2] += red_blue >> 16;
        sum[3] += green_alpha >> 16;
    }
}

DecodedTexture BoxDownscale::finish() const {
    DecodedTexture out;
    out.width = out_.width;
    out.height = out_.height;
    out.pixels.resize(std::size_t{out_.width} * out_.height);
    for (std::uint32_t y = 0; y < out_.height; ++y) {
        for (std::uint32_t x = 0; x < out_.width; ++x) {
            const std::size_t at = std::size_t{y} * out_.width + x;
            const std::uint32_t n = box_columns_[x] * box_rows_[y];
            std::uint32_t pixel = 0;
            for (unsigned c = 0; c < 4; ++c) {
                // Rounds half up: a sum of 10 over 4 pixels gives 12 / 4 = 3. With no pixel added
                // twice the result stays within 255, so the shift below can't spill into the next
                // channel. An empty box gives 0 instead of dividing by zero.
                const std::uint32_t value = n == 0 ? 0 : (sums_[at * 4 + c] + n / 2) / n;
                pixel |= value << (8 * c);
            }
            out.pixels[at] = pixel;
        }
    }
    return out;
}

DecodedTexture box_downscale(std::span<const std::uint32_t> pixels, std::uint32_t width,
                             std::uint32_t height) {
    BoxDownscale boxes(width, height);
    // Only complete rows are fed: 10 pixels at width 4 give 2 rows, and the last 2 pixels are
    // dropped.
    const std::size_t rows = width == 0 ? 0 : std::min<std::size_t>(height, pixels.size() / width);
    for (std::uint32_t y = 0; y < rows; ++y) {
        boxes.add_pixels(y, 0, 1, pixels.subspan(std::size_t{y} * width, width));
    }
    return boxes.finish();
}

} // namespace sembla
