#include "sembla/overlay/jpeg_reader.hpp"

#include <vector>

#include "sembla/overlay/box_downscale.hpp"
#include "sembla/overlay/stb_jpeg.hpp"

namespace sembla {
namespace {

bool acceptable_size(std::uint32_t width, std::uint32_t height) {
    return width >= 1 && height >= 1 && width <= k_max_jpeg_side && height <= k_max_jpeg_side &&
           std::uint64_t{width} * height <= k_max_jpeg_pixels;
}

std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// One row of `components`-byte samples (1 luminance, 2 luminance and alpha, 3 RGB, 4 RGBA).
void convert_row(const std::uint8_t* s, std::uint32_t count, std::uint32_t components,
                 std::uint32_t* out) {
    for (std::uint32_t i = 0; i < count; ++i, s += components) {
        switch (components) {
        case 1:
            out[i] = rgba(s[0], s[0], s[0], 255);
            break;
        case 2:
            out[i] = rgba(s[0], s[0], s[0], s[1]);
            break;
        case 3:
            out[i] = rgba(s[0], s[1], s[2], 255);
            break;
        default:
            out[i] = rgba(s[0], s[1], s[2], s[3]);
            break;
        }
    }
}

} // namespace

std::optional<DecodedTexture> decode_jpeg(std::span<const std::uint8_t> bytes) {
    const std::optional<JpegInfo> info = jpeg_info(bytes);
    if (!info || !acceptable_size(info->width, info->height)) {
        return std::nullopt;
    }
    const std::optional<JpegSamples> samples = jpeg_samples(bytes);
    if (!samples || !acceptable_size(samples->width, samples->height) || samples->components < 1 ||
        samples->components > 4) {
        return std::nullopt;
    }
    const std::uint32_t width = samples->width;
    const std::uint32_t stride = width * samples->components;
    std::vector<std::uint32_t> row(width);
    BoxDownscale boxes(width, samples->height);
    for (std::uint32_t y = 0; y < samples->height; ++y) {
        convert_row(samples->data.get() + std::size_t{y} * stride, width, samples->components,
                    row.data());
        boxes.add_pixels(y, 0, 1, row);
    }
    return boxes.finish();
}

} // namespace sembla
