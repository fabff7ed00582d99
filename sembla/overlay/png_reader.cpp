/*
 * Turns the bytes of a PNG into RGBA pixels, shrunk on the way by box sums. The chunks are first
 * gathered as views into the input, and sizes and formats are refused before anything is inflated.
 * The image data is then inflated into one buffer, where each row is unfiltered in place,
 * converted into a scratch row and added to the boxes, so no full-size RGBA image is held. Rows
 * must go top to bottom, because a filter reads the finished row above. Interlaced images repeat
 * this for each pass, the passes lying one after another in the buffer.
 */
#include "sembla/overlay/png_reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sembla/overlay/box_downscale.hpp"
#include "sembla/overlay/inflate.hpp"

namespace sembla {
namespace {

// Below this the file cannot hold a signature and one chunk.
constexpr std::size_t k_min_png_size = 20;
constexpr std::size_t k_chunk_overhead = 12; // length, type, checksum
constexpr std::size_t k_ihdr_size = 13;

// Values of header byte 9. The gaps, 1 and 5, and values above 6 reach the default branches below,
// which make decode_png refuse the image.
enum ColourType : std::uint8_t {
    k_grey = 0,
    k_rgb = 2,
    k_palette = 3,
    k_grey_alpha = 4,
    k_rgba = 6,
};

// Where a pass's pixels fall in the full image. A plain image is handled as one pass with start 0
// and step 1.
struct Adam7Pass {
    std::uint32_t x_start, y_start, x_step, y_step;
};
// Second entry as an example: columns 4, 12, 20 and so on of rows 0, 8, 16. Together the seven
// passes cover each pixel once.
constexpr Adam7Pass k_adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24 as an
// int would reach the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
std::uint32_t be16(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | p[1];
}
// Nothing is masked, so each argument must be at most 255 or it spills into the next channel.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// What the chunks said.
struct PngChunks {
    // Tells a file without IHDR from one that has it; decode_png refuses the first.
    bool have_header = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    bool interlaced = false;
    std::span<const std::uint8_t> palette; // complete R, G, B entries
    std::span<const std::uint8_t> transparency;
    // Views into the caller's bytes, in file order, not copies: the input must outlive this
    // struct.
    std::vector<std::span<const std::uint8_t>> image_data;
};

// The array reference takes four letters and the terminator, so a name of another length does not
// compile.
bool type_is(const std::uint8_t* type, const char (&name)[5]) {
    return std::memcmp(type, name, 4) == 0;
}

// None when a chunk makes the image invalid.
std::optional<PngChunks> read_chunks(std::span<const std::uint8_t> bytes) {
    PngChunks out;
    if (bytes.size() < k_min_png_size) {
        // Too short is reported as an empty result rather than none; decode_png still refuses it,
        // as have_header is false.
        return out;
    }
    // Positions are 64-bit and a length is 32-bit, so the sums below cannot wrap.
    std::uint64_t pos = sizeof k_png_signature;
    // The subtraction cannot wrap: `pos` starts at 8 with at least 20 bytes present, and later
    // moves only to an end already checked against the size.
    while (bytes.size() - pos >= k_chunk_overhead) {
        const std::uint8_t* head = bytes.data() + pos;
        const std::uint32_t length = be32(head);
        const std::uint8_t* type = head + 4;
        const std::uint64_t data_at = pos + 8;
        // The length counts the data alone, so the 4 checksum bytes are added. An IHDR at 8 has
        // its data at 16 and ends at 16 + 13 + 4 = 33.
        if (data_at + length + 4 > bytes.size()) {
            break; // a cut last chunk: keep what came before
        }
        const std::span<const std::uint8_t> data = bytes.subspan(data_at, length);
        pos = data_at + length + 4;
        if (type_is(type, "IHDR")) {
            // The size test comes first so that the indexes are in range. Bytes past the
            // thirteenth are ignored.
            if (data.size() < k_ihdr_size || data[10] != 0 || data[11] != 0 || data[12] > 1) {
                return std::nullopt;
            }
            out.have_header = true;
            out.width = be32(data.data());
            out.height = be32(data.data() + 4);
            out.bit_depth = data[8];
            out.colour_type = data[9];
            out.interlaced = data[12] == 1;
        } else if (type_is(type, "PLTE")) {
            // Rounds down to whole entries: 4 bytes leave one colour. A later PLTE replaces this
            // one.
            out.palette = data.first(data.size() / 3 * 3);
        } else if (type_is(type, "tRNS")) {
            out.transparency = data;
        } else if (type_is(type, "IDAT")) {
            // Empty parts are dropped, so a file whose IDATs are all empty counts as having no
            // image data.
            if (!data.empty()) {
                out.image_data.push_back(data);
            }
        } else if (type_is(type, "IEND")) {
            break;
        }
    }
    return out;
}

// A palette pixel is one sample, its index. The 0 for an unknown type is never used for sizes,
// because allowed_depth refuses such types first.
std::uint32_t samples_per_pixel(std::uint8_t colour_type) {
    switch (colour_type) {
    case k_grey:
    case k_palette:
        return 1;
    case k_grey_alpha:
        return 2;
    case k_rgb:
        return 3;
    case k_rgba:
        return 4;
    default:
        return 0;
    }
}

bool allowed_depth(std::uint8_t colour_type, std::uint8_t depth) {
    switch (colour_type) {
    case k_grey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case k_palette:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case k_rgb:
    case k_grey_alpha:
    case k_rgba:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// One image's pixel layout and the turning of its rows into RGBA.
class RowConverter {
public:
    explicit RowConverter(const PngChunks& png)
        : colour_type_(png.colour_type), depth_(png.bit_depth) {
        const std::span<const std::uint8_t> trns = png.transparency;
        if (colour_type_ == k_palette) {
            // All 256 slots are filled, so any index read from a row has a colour. Indexes past
            // the palette become black, with their tRNS alpha if there is one and 255 otherwise.
            const std::size_t entries = png.palette.size() / 3;
            for (std::size_t i = 0; i < 256; ++i) {
                const std::uint8_t* c = i < entries ? png.palette.data() + 3 * i : nullptr;
                const std::uint32_t alpha = i < trns.size() ? trns[i] : 255;
                lut_[i] = c != nullptr ? rgba(c[0], c[1], c[2], alpha) : rgba(0, 0, 0, alpha);
            }
        } else if (colour_type_ == k_grey) {
            has_key_ = trns.size() >= 2;
            // The key keeps all 16 bits even for shallow images: bytes 1, 7 give 263, which no
            // 8-bit sample equals, so nothing turns clear.
            key_[0] = has_key_ ? be16(trns.data()) : 0;
            if (depth_ <= 8) {
                const std::uint32_t levels = 1u << depth_;
                // Spreads the samples over 0 to 255 exactly: depth 2 has 4 levels and scale 85,
                // giving 0, 85, 170, 255. Depth 0 would divide by zero here, so allowed_depth must
                // have passed before construction.
                const std::uint32_t scale = 255 / (levels - 1);
                for (std::uint32_t s = 0; s < levels; ++s) {
                    const std::uint32_t alpha = has_key_ && s == key_[0] ? 0 : 255;
                    lut_[s] = rgba(s * scale, s * scale, s * scale, alpha);
                }
            }
        } else if (colour_type_ == k_rgb) {
            // Three 16-bit values are needed; a shorter tRNS is ignored. For the types with their
            // own alpha no key is set at all.
            has_key_ = trns.size() >= 6;
            for (int i = 0; i < 3 && has_key_; ++i) {
                key_[i] = be16(trns.data() + 2 * i);
            }
        }
    }

    // `count` pixels of the unfiltered row `row` into `out`.
    void convert(std::span<const std::uint8_t> row, std::uint32_t count, std::uint32_t* out) const {
        const std::uint8_t* p = row.data();
        switch (colour_type_) {
        case k_palette:
        case k_grey:
            // At 8 bits the byte is itself the table index, for grey as for palette.
            if (depth_ == 8) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    out[i] = lut_[p[i]];
                }
            } else if (depth_ == 16) {
                for (std::uint32_t i = 0; i < count; ++i) {
                    const std::uint32_t g = p[2 * i];
                    // Only the high byte is shown, but the key is compared with both: 0xAB12 does
                    // not match a key of 0xAB13 though both show as 0xAB.
                    const bool clear = has_key_ && be16(p + 2 * i) == key_[0];
                    out[i] = rgba(g, g, g, clear ? 0 : 255);
                }
            } else {
                convert_packed(p, count, out);
            }
            return;
        case k_rgb:
            convert_rgb(p, count, out);
            return;
        case k_grey_alpha:
            for (std::uint32_t i = 0; i < count; ++i) {
                // At 16 bits a pixel takes 4 bytes, and the high bytes of grey and alpha are at 0
                // and 2.
                const std::uint8_t* s = depth_ == 8 ? p + 2 * i : p + 4 * i;
                const std::uint32_t g = s[0];
                const std::uint32_t a = depth_ == 8 ? s[1] : s[2];
                out[i] = rgba(g, g, g, a);
            }
            return;
        case k_rgba:
            if (depth_ == 8) {
                std::memcpy(out, p, std::size_t{count} * 4); // little-endian: R lowest
            } else {
                for (std::uint32_t i = 0; i < count; ++i) {
                    const std::uint8_t* s = p + 8 * i;
                    out[i] = rgba(s[0], s[2], s[4], s[6]);
                }
            }
            return;
        default:
            return;
        }
    }

private:
    // 1-, 2- and 4-bit samples, a byte at a time, most significant first (as packed_sample).
    void convert_packed(const std::uint8_t* p, std::uint32_t count, std::uint32_t* out) const {
        const unsigned per_byte = 8 / depth_;
        const unsigned mask = (1u << depth_) - 1;
        std::uint32_t i = 0;
        for (; i < count; ++p) {
            const unsigned byte = *p;
            // The test on `i` stops inside the last byte, so its padding bits give no pixel: 5
            // pixels at 4 bits use half of the third byte.
            for (unsigned k = 0; k < per_byte && i < count; ++k, ++i) {
                // With depth 2, byte 0b10110100 and k = 1, the shift is 8 - 4 = 4, leaving 0b1011,
                // and the mask gives 3.
                out[i] = lut_[(byte >> (8 - depth_ * (k + 1))) & mask];
            }
        }
    }

    void convert_rgb(const std::uint8_t* p, std::uint32_t count, std::uint32_t* out) const {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (depth_ == 8) {
                const std::uint8_t* s = p + 3 * i;
                const bool clear =
                    has_key_ && s[0] == key_[0] && s[1] == key_[1] && s[2] == key_[2];
                out[i] = rgba(s[0], s[1], s[2], clear ? 0 : 255);
            } else {
                const std::uint8_t* s = p + 6 * i;
                // The key test needs both bytes of each sample, while the output takes only the
                // high ones at 0, 2 and 4.
                const bool clear = has_key_ && be16(s) == key_[0] && be16(s + 2) == key_[1] &&
                                   be16(s + 4) == key_[2];
                out[i] = rgba(s[0], s[2], s[4], clear ? 0 : 255);
            }
        }
    }

    std::uint8_t colour_type_;
    std::uint8_t depth_;
    bool has_key_ = false;
    // 16-bit values in R, G, B order; grey uses the first alone. They mean nothing unless has_key_
    // is set.
    std::uint32_t key_[3] = {};
    // Ready RGBA for each sample value, filled for palette images and for grey up to 8 bits.
    std::uint32_t lut_[256] = {};
};

// Bytes of a row of `pixels` pixels at `bits` bits each, filter byte included.
std::uint64_t stride_of(std::uint64_t pixels, std::uint32_t bits) {
    return (pixels * bits + 7) / 8 + 1;
}

// Both sides are 0 for a pass that holds no pixels; such a pass has no bytes in the data, not even
// filter bytes.
struct PassSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
PassSize pass_size(const Adam7Pass& pass, std::uint32_t width, std::uint32_t height) {
    // Also keeps the unsigned subtractions below from wrapping.
    if (width <= pass.x_start || height <= pass.y_start) {
        return {};
    }
    // Rounds up: width 3 from column 0 in steps of 2 gives (3 + 1) / 2 = 2 pixels, columns 0 and
    // 2.
    return {(width - pass.x_start + pass.x_step - 1) / pass.x_step,
            (height - pass.y_start + pass.y_step - 1) / pass.y_step};
}

// Unfilters and converts `rows` rows of `count` pixels starting at `data`, handing row r to the
// boxes at (x_start + i * x_step, y_start + r * y_step). False on a bad filter type.
bool decode_rows(std::uint8_t* data, std::uint64_t stride, std::uint32_t rows, std::uint32_t count,
                 const Adam7Pass& place, std::size_t bytes_per_pixel, const RowConverter& converter,
                 std::vector<std::uint32_t>& scratch, BoxDownscale& boxes) {
    const std::size_t row_bytes = static_cast<std::size_t>(stride - 1);
    // Starts empty on each call, so the first row of an interlace pass does not see the last row
    // of the pass before.
    std::span<const std::uint8_t> previous;
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* line = data + r * stride;
        const std::span<std::uint8_t> row(line + 1, row_bytes);
        if (!unfilter_scanline(line[0], row, previous, bytes_per_pixel)) {
            return false;
        }
        // `scratch` must hold `count` pixels. It is as long as the full width, which no pass
        // exceeds.
        converter.convert(row, count, scratch.data());
        boxes.add_pixels(place.y_start + r * place.y_step, place.x_start, place.x_step,
                         {scratch.data(), count});
        // Points at the row after unfiltering, which is the form the next row's filter needs.
        previous = row;
    }
    return true;
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    // Worked in int, since a + b - c can be below 0 or above 255. For a = 0, b = 6, c = 2, p is 4
    // and the distances are 4, 2, 2; the tie goes to b. The order of the tests is part of the
    // format.
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

} // namespace

bool unfilter_scanline(std::uint8_t filter, std::span<std::uint8_t> row,
                       std::span<const std::uint8_t> previous, std::size_t bytes_per_pixel) {
    if (filter > 4) {
        return false;
    }
    const std::size_t n = row.size();
    // A distance of 0 would make each byte its own left neighbour.
    const std::size_t bpp = std::max<std::size_t>(bytes_per_pixel, 1);
    std::uint8_t* x = row.data();
    // With no usable row above, the bytes above count as 0; the "up" filter then leaves the row as
    // it is.
    const bool above = previous.size() >= n && n > 0;
    const std::uint8_t* b = previous.data();
    switch (filter) {
    case 1: // sub
        // Runs left to right because x[i - bpp] must already be unfiltered. The first pixel has no
        // left neighbour and stays.
        for (std::size_t i = bpp; i < n; ++i) {
            x[i] = static_cast<std::uint8_t>(x[i] + x[i - bpp]);
        }
        break;
    case 2: // up
        for (std::size_t i = 0; above && i < n; ++i) {
            x[i] = static_cast<std::uint8_t>(x[i] + b[i]);
        }
        break;
    case 3: // average
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned left = i >= bpp ? x[i - bpp] : 0;
            const unsigned up = above ? b[i] : 0;
            // The sum is kept in unsigned so its ninth bit survives the halving: 200 and 200
            // average to 200. Only the final addition wraps at 256.
            x[i] = static_cast<std::uint8_t>(x[i] + ((left + up) >> 1));
        }
        break;
    case 4: // Paeth
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t left = i >= bpp ? x[i - bpp] : 0;
            const std::uint8_t up = above ? b[i] : 0;
            // The corner needs both a row above and a pixel to the left; otherwise it is 0.
            const std::uint8_t corner = above && i >= bpp ? b[i - bpp] : 0;
            x[i] = static_cast<std::uint8_t>(x[i] + paeth(left, up, corner));
        }
        break;
    default:
        break;
    }
    return true;
}

std::uint8_t packed_sample(std::span<const std::uint8_t> row, std::size_t index,
                           std::uint8_t bit_depth) {
    // Also keeps a depth of 0 from the division below.
    if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4) {
        return 0;
    }
    const std::size_t per_byte = 8 / bit_depth;
    if (index / per_byte >= row.size()) {
        return 0;
    }
    // Index 3 at depth 4 is in byte 1 with shift 8 - 4 * 2 = 0, so 0xCD gives 0xD.
    const unsigned shift = static_cast<unsigned>(8 - bit_depth * (index % per_byte + 1));
    return static_cast<std::uint8_t>((row[index / per_byte] >> shift) & ((1u << bit_depth) - 1));
}

std::optional<DecodedTexture> decode_png(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof k_png_signature ||
        std::memcmp(bytes.data(), k_png_signature, sizeof k_png_signature) != 0) {
        return std::nullopt;
    }
    const std::optional<PngChunks> png = read_chunks(bytes);
    // The side limit also keeps the size products below far inside 64 bits.
    if (!png || !png->have_header || png->width == 0 || png->width > k_max_png_side ||
        png->height == 0 || png->height > k_max_png_side || png->image_data.empty() ||
        !allowed_depth(png->colour_type, png->bit_depth)) {
        return std::nullopt;
    }
    const std::uint32_t bits = png->bit_depth * samples_per_pixel(png->colour_type);
    // The filters work on whole bytes, so pixels under 8 bits use a distance of 1; 16-bit RGB has
    // 48 bits and uses 6.
    const std::size_t bytes_per_pixel = std::max<std::uint32_t>(1, (bits + 7) / 8);
    const std::uint64_t stride = stride_of(png->width, bits);
    const std::uint64_t expected = stride * png->height;
    // A 4 x 2 grey image at 8 bits expects 5 * 2 = 10 bytes, so the lower bound sets its limit.
    const std::uint64_t limit = std::min<std::uint64_t>(
        std::max<std::uint64_t>(2 * expected, k_min_inflate_limit), k_max_inflate_limit);
    // The bytes the rows take; more than the limit can never be there, so nothing is inflated.
    std::uint64_t needed = expected;
    if (png->interlaced) {
        // Passes have their own filter bytes and row padding, so the total differs from the plain
        // one: 3 x 3 grey at 8 bits needs 15 bytes instead of 12.
        needed = 0;
        for (const Adam7Pass& pass : k_adam7) {
            const PassSize size = pass_size(pass, png->width, png->height);
            needed += size.width == 0 ? 0 : stride_of(size.width, bits) * size.height;
        }
    }
    if (needed > limit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> joined;
    std::span<const std::uint8_t> stream = png->image_data.front();
    // A single part is read straight from the input; several must be joined, as the stream may be
    // split at any byte.
    if (png->image_data.size() > 1) {
        for (const std::span<const std::uint8_t> part : png->image_data) {
            joined.insert(joined.end(), part.begin(), part.end());
        }
        stream = joined;
    }
    auto inflated =
        zlib_inflate(stream, static_cast<std::size_t>(limit), static_cast<std::size_t>(needed));
    // Releases the joined copy before the rows are decoded. `stream` may point into it and must
    // not be read after this.
    std::vector<std::uint8_t>().swap(joined);
    // This keeps decode_rows inside the data. Bytes beyond the rows are accepted and ignored.
    if (!inflated || inflated->total < needed) {
        return std::nullopt;
    }
    const RowConverter converter(*png);
    std::vector<std::uint32_t> scratch(png->width);
    BoxDownscale boxes(png->width, png->height);
    std::uint8_t* data = inflated->bytes.data();
    if (!png->interlaced) {
        const Adam7Pass whole{0, 0, 1, 1};
        if (!decode_rows(data, stride, png->height, png->width, whole, bytes_per_pixel, converter,
                         scratch, boxes)) {
            return std::nullopt;
        }
        return boxes.finish();
    }
    for (const Adam7Pass& pass : k_adam7) {
        const PassSize size = pass_size(pass, png->width, png->height);
        // A zero width means a zero height as well, so one test is enough.
        if (size.width == 0) {
            continue;
        }
        const std::uint64_t pass_stride = stride_of(size.width, bits);
        if (!decode_rows(data, pass_stride, size.height, size.width, pass, bytes_per_pixel,
                         converter, scratch, boxes)) {
            return std::nullopt;
        }
        // The next pass begins right after this one's last row.
        data += pass_stride * size.height;
    }
    return boxes.finish();
}

} // namespace sembla
