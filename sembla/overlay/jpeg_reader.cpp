#include "sembla/overlay/jpeg_reader.hpp"

#include <cstddef>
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

// Marker codes the walk below tells apart.
constexpr std::uint8_t k_marker_dht = 0xC4;
constexpr std::uint8_t k_marker_sos = 0xDA;
constexpr std::uint8_t k_marker_eoi = 0xD9;
constexpr std::uint8_t k_marker_rst0 = 0xD0;
constexpr std::uint8_t k_marker_rst7 = 0xD7;
constexpr std::uint8_t k_marker_tem = 0x01;
// A Huffman table defines at most 256 codes, the size of stb's tables.
constexpr unsigned k_max_huffman_codes = 256;

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool at_end() const { return pos_ >= bytes_.size(); }
    std::size_t pos() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }
    // 0 past the end, as stb reads.
    std::uint32_t u8() { return pos_ < bytes_.size() ? bytes_[pos_++] : (++pos_, 0); }
    std::uint32_t u16() {
        const std::uint32_t high = u8();
        return (high << 8) | u8();
    }
    std::uint32_t peek() const { return pos_ < bytes_.size() ? bytes_[pos_] : 0; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// A DHT segment read as stb reads it: tables follow one another while its length lasts,
// whatever they claim. False when a table defines more codes than a table holds.
bool huffman_segment_fits(ByteReader& in) {
    std::int64_t left = static_cast<std::int64_t>(in.u16()) - 2;
    while (left > 0 && !in.at_end()) {
        in.u8(); // class and destination
        unsigned codes = 0;
        for (int i = 0; i < 16; ++i) {
            codes += in.u8();
        }
        if (codes > k_max_huffman_codes) {
            return false;
        }
        in.seek(in.pos() + codes);
        left -= 17 + static_cast<std::int64_t>(codes);
    }
    return true;
}

// Moves past a scan's entropy-coded data to the next marker's 0xFF (stuffed 0xFF 0x00 bytes and
// restart markers belong to the data).
void skip_entropy_data(ByteReader& in) {
    while (!in.at_end()) {
        if (in.u8() != 0xFF) {
            continue;
        }
        while (in.peek() == 0xFF && !in.at_end()) {
            in.u8();
        }
        const std::uint32_t next = in.peek();
        if (next != 0 && (next < k_marker_rst0 || next > k_marker_rst7)) {
            in.seek(in.pos() - 1);
            return;
        }
    }
}

// stb_image 2.27, as packaged, trusts a DHT segment's code counts and writes past its tables
// when they add up to more than 256. Every DHT segment stb could meet is checked first, the
// markers walked as stb walks them.
bool huffman_tables_fit(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    in.seek(2); // SOI
    while (!in.at_end()) {
        if (in.u8() != 0xFF) {
            continue; // stb looks past stray bytes for the next marker
        }
        std::uint32_t marker = in.u8();
        while (marker == 0xFF && !in.at_end()) {
            marker = in.u8();
        }
        if (marker == k_marker_eoi || marker == k_marker_tem ||
            (marker >= k_marker_rst0 && marker <= k_marker_rst7)) {
            return true;
        }
        if (marker == k_marker_dht) {
            if (!huffman_segment_fits(in)) {
                return false;
            }
            continue;
        }
        const std::uint32_t length = in.u16();
        if (length < 2) {
            return true;
        }
        in.seek(in.pos() + length - 2);
        if (marker == k_marker_sos) {
            skip_entropy_data(in);
        }
    }
    return true;
}

} // namespace

std::optional<DecodedTexture> decode_jpeg(std::span<const std::uint8_t> bytes) {
    if (!huffman_tables_fit(bytes)) {
        return std::nullopt;
    }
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
