// Test and benchmark support, native builds only: zlib, libpng and libjpeg-turbo as the
// references our decoders are compared and measured against. Each failure of a reference gives
// an empty answer rather than ending the program.
#pragma once

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace sembla::test {

// A zlib stream of `data` at `level` with `strategy` (Z_DEFAULT_STRATEGY, Z_FIXED, ...).
inline std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data, int level,
                                               int strategy = Z_DEFAULT_STRATEGY) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z{};
    // 15 window bits select the 32 KiB window and the zlib wrapper with its header and Adler-32
    // trailer; 8 is zlib's default memory level.
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) {
        return {};
    }
    // deflateBound depends on the parameters just set, so it comes after the init. A buffer of
    // that size lets one Z_FINISH call do the whole job without a loop.
    std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
    // zlib declares the input pointer non-const but does not write through it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    // The count must be read from the stream state; it trims the buffer from the upper bound to
    // the bytes really written.
    out.resize(z.total_out);
    deflateEnd(&z);
    // Z_STREAM_END alone means the stream is complete; Z_OK here would mean that output space ran
    // out.
    return result == Z_STREAM_END ? out : std::vector<std::uint8_t>{};
}

// zlib's inflate of a stream known to give `size` bytes; empty on failure.
inline std::vector<std::uint8_t> zlib_uncompress(std::span<const std::uint8_t> stream,
                                                 std::size_t size) {
    std::vector<std::uint8_t> out(size);
    uLongf length = static_cast<uLongf>(size);
    // length goes in as the capacity and comes back as the number of bytes produced. A stream that
    // gives more than size fails inside uncompress, and one that gives less is caught by the
    // second condition.
    if (uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK ||
        length != size) {
        return {};
    }
    return out;
}

// What a PNG holds before encoding: rows of packed samples as the format stores them (sub-byte
// samples most significant first, 16-bit big-endian), without filter bytes.
struct PngSource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 8;
    // One of libpng's PNG_COLOR_TYPE values; together with depth it fixes how many bits a pixel
    // takes in rows.
    int colour = PNG_COLOR_TYPE_RGBA;
    bool interlaced = false;
    // Rows follow one another with no gap, each starting on a byte boundary, so the vector holds
    // height times the stride that libpng_encode computes.
    std::vector<std::uint8_t> rows;
    std::vector<png_color> palette;
    // May be shorter than the palette; PNG treats the remaining entries as opaque. When it is not
    // empty, libpng_encode ignores the key.
    std::vector<std::uint8_t> palette_alpha;
    // The key counts only while this is true. Grey images use its gray member, RGB images its red,
    // green and blue.
    bool has_key = false;
    png_color_16 key{};
    int compression = 6;
    std::size_t idat_size = 8192; // libpng's buffer, and so the largest IDAT chunk
};

namespace detail {
inline void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// The output lives in memory, so there is nothing to flush. Passing no function would make libpng
// fall back to its stdio flush, which expects a file behind the pointer.
inline void png_flush(png_structp) {}
// libpng requires that an error handler does not return. The jump lands at the setjmp of the
// function that made the png struct, which cleans up and returns an empty result.
inline void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
inline void png_quiet(png_structp, png_const_charp) {}

// The position libpng reads from; pos stays at or below bytes.size(), because png_take checks
// before it advances.
struct PngReadCursor {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};
inline void png_take(png_structp png, png_bytep data, png_size_t length) {
    auto* in = static_cast<PngReadCursor*>(png_get_io_ptr(png));
    // Subtracting keeps the test free of overflow, which pos + length would not be. png_error does
    // not return, so a truncated file never reaches the copy.
    if (in->bytes.size() - in->pos < length) {
        png_error(png, "read past the end");
    }
    std::copy_n(in->bytes.data() + in->pos, length, data);
    in->pos += length;
}
} // namespace detail

// The PNG file libpng writes for `source`, with every filter type allowed; empty on failure.
inline std::vector<std::uint8_t> libpng_encode(const PngSource& source) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::png_fail,
                                              detail::png_quiet);
    png_infop info = png_create_info_struct(png);
    // Bits per row rounded up to whole bytes: nine 1-bit grey pixels take (9 + 7) / 8 = 2 bytes,
    // forty 8-bit RGB pixels take 120. random_png_source must pack with the same stride, or the
    // row pointers below would miss the rows.
    const std::size_t stride = (std::size_t{source.width} * source.depth *
                                    (source.colour == PNG_COLOR_TYPE_GRAY      ? 1
                                     : source.colour == PNG_COLOR_TYPE_PALETTE ? 1
                                     : source.colour == PNG_COLOR_TYPE_GA      ? 2
                                     : source.colour == PNG_COLOR_TYPE_RGB     ? 3
                                                                               : 4) +
                                7) /
                               8;
    std::vector<png_bytep> rows(source.height);
    for (std::uint32_t y = 0; y < source.height; ++y) {
        rows[y] = const_cast<png_bytep>(source.rows.data() + y * stride);
    }
    // Errors in the libpng calls below come back here. The vectors are built before this point, so
    // the jump skips no destructor, and png and info keep their values for the cleanup.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, detail::png_append, detail::png_flush);
    png_set_compression_level(png, source.compression);
    png_set_compression_buffer_size(png, source.idat_size);
    // Set explicitly because libpng by default leaves palette images and depths below 8
    // unfiltered.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, source.width, source.height, source.depth, source.colour,
                 source.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!source.palette.empty()) {
        png_set_PLTE(png, info, source.palette.data(), static_cast<int>(source.palette.size()));
    }
    // tRNS has two forms: a list of alphas for palette entries, or a single colour that counts as
    // transparent.
    if (!source.palette_alpha.empty()) {
        png_set_tRNS(png, info, source.palette_alpha.data(),
                     static_cast<int>(source.palette_alpha.size()), nullptr);
    } else if (source.has_key) {
        // libpng takes a non-const pointer to the key, and source is const, hence the copy.
        png_color_16 key = source.key;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_set_rows(png, info, rows.data());
    // No transform is asked for, since the rows already have PNG's own packing and byte order.
    // They are whole rows even for an interlaced image; libpng picks out the pixels of each Adam7
    // pass.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A random image of `colour` and `depth` for libpng to encode: every sample value may occur;
// a palette of fewer entries than the depth allows, indices only into it; with `transparency`
// a tRNS chunk (alphas for part of the palette, or a key that some pixels hit exactly and one
// misses in only its low byte).
inline PngSource random_png_source(int colour, int depth, std::uint32_t width, std::uint32_t height,
                                   bool interlaced, bool transparency, std::uint32_t seed) {
    PngSource source;
    source.width = width;
    source.height = height;
    source.depth = depth;
    source.colour = colour;
    source.interlaced = interlaced;
    // The shifts and xors in next() never leave zero, so the added 1 gives seed 0 a usable start.
    std::uint32_t state = seed * 2654435761u + 1;
    // Each call advances the shared state, so the image depends on the order of the draws. An
    // extra draw anywhere changes what a given seed produces, and with it the fixtures when they
    // are rewritten.
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const int samples = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_PALETTE ? 1
                        : colour == PNG_COLOR_TYPE_GA                                     ? 2
                        : colour == PNG_COLOR_TYPE_RGB                                    ? 3
                                                                                          : 4;
    // All ones over the depth: 1, 3, 15, 255 or 65535. That lets it serve as a mask for random
    // samples.
    const std::uint32_t max_value = (1u << depth) - 1;
    std::uint32_t palette_size = 0;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        // Between 1 and 2^depth entries, for example 1 to 4 at depth 2.
        palette_size = 1 + next() % (max_value + 1);
        for (std::uint32_t i = 0; i < palette_size; ++i) {
            const std::uint32_t c = next();
            source.palette.push_back({static_cast<png_byte>(c), static_cast<png_byte>(c >> 8),
                                      static_cast<png_byte>(c >> 16)});
        }
        if (transparency) {
            // At least one alpha and no more than the palette has entries, the limit PNG sets for
            // this chunk.
            const std::uint32_t count = 1 + next() % palette_size;
            for (std::uint32_t i = 0; i < count; ++i) {
                source.palette_alpha.push_back(static_cast<std::uint8_t>(next()));
            }
        }
    }
    std::vector<std::uint32_t> values(std::size_t{width} * height * samples);
    for (std::uint32_t& v : values) {
        // Indices are reduced modulo the palette size, since one past its end would make the file
        // invalid.
        v = colour == PNG_COLOR_TYPE_PALETTE ? next() % palette_size : next() & max_value;
    }
    // PNG allows a key only for grey and RGB; types with an alpha channel may have no tRNS, and
    // palettes got their alphas above.
    if (transparency && (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_RGB)) {
        source.has_key = true;
        // Pixel 0 is the key; every fifth pixel repeats it; pixel 1 differs in its low byte.
        for (std::size_t p = 5; p < std::size_t{width} * height; p += 5) {
            for (int s = 0; s < samples; ++s) {
                values[p * samples + s] = values[s];
            }
        }
        // Checks that the key is compared at full depth. With key 0x1234 and sample 0x1235 both
        // cut to 0x12, yet only the first is transparent. A single-pixel image has no pixel 1 to
        // change.
        if (depth == 16 && std::size_t{width} * height > 1) {
            for (int s = 0; s < samples; ++s) {
                values[samples + s] = values[s];
            }
            values[samples] ^= 1;
        }
        if (colour == PNG_COLOR_TYPE_GRAY) {
            source.key.gray = static_cast<png_uint_16>(values[0]);
        } else {
            source.key.red = static_cast<png_uint_16>(values[0]);
            source.key.green = static_cast<png_uint_16>(values[1]);
            source.key.blue = static_cast<png_uint_16>(values[2]);
        }
    }
    const std::size_t stride = (std::size_t{width} * samples * depth + 7) / 8;
    // Zeroed first because samples below 8 bits are ORed in; unused bits at the end of a row stay
    // zero.
    source.rows.assign(stride * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = source.rows.data() + y * stride;
        for (std::size_t i = 0; i < std::size_t{width} * samples; ++i) {
            const std::uint32_t v = values[std::size_t{y} * width * samples + i];
            if (depth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else if (depth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = i * depth;
                // Shifts the sample to its place, counted from the top bit. At depth 2, sample 5
                // starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, so the value 3 sets 0x30. Depths
                // 1, 2 and 4 divide 8, so no sample crosses a byte.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - depth - bit % 8));
            }
        }
    }
    return source;
}

// An image without pixels stands for a failed decoding, which callers test for.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> pixels; // R in the lowest byte
};

// libpng's reading of a PNG as 8-bit RGBA: palettes and low depths expanded, tRNS to alpha,
// 16-bit samples cut to their high byte. Empty on any error.
inline RgbaImage libpng_decode(std::span<const std::uint8_t> bytes) {
    RgbaImage image;
    detail::PngReadCursor cursor{bytes, 0};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::png_fail, detail::png_quiet);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // On error the partly filled image is dropped in favour of a new empty one. Both image and
    // rows exist before the setjmp, so they are destroyed normally.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &cursor, detail::png_take);
    // Raises libpng's default limit of a million pixels per side to the largest size PNG permits.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    // libpng applies transforms in its own order and expands before it strips 16-bit samples, so a
    // tRNS key is matched against the full sample.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Fills in opaque alpha only where the expanded image has none; alpha from the file or from
    // tRNS is kept.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Must be asked for before png_read_update_info, so that png_read_image runs all the Adam7
    // passes and returns whole rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    // The rows below have room for exactly four bytes per pixel, so another layout must be turned
    // away before libpng writes into them.
    if (png_get_rowbytes(png, info) != std::size_t{image.width} * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    image.pixels.resize(std::size_t{image.width} * image.height);
    rows.resize(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // libpng writes R, G, B, A in that byte order straight into the words, which puts R lowest
        // on a little-endian host.
        rows[y] = reinterpret_cast<png_bytep>(image.pixels.data() + std::size_t{y} * image.width);
    }
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so a file cut off after its last row also counts as an error.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

namespace detail {
struct JpegError {
    // Has to stay the first member: jpeg_fail turns the library's pointer to it back into a
    // pointer to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
// Replaces libjpeg's default handler, which would end the process. Like that one it must not
// return.
inline void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Drops warnings and trace messages. libjpeg reports much damaged data as warnings and carries on,
// so such a file can still yield an image.
inline void jpeg_quiet(j_common_ptr, int) {}
} // namespace detail

// A JPEG of 8-bit samples (`components` 1 grey or 3 RGB), quality 90, 4:2:0 for colour.
inline std::vector<std::uint8_t> libjpeg_encode(std::span<const std::uint8_t> samples,
                                                std::uint32_t width, std::uint32_t height,
                                                int components, bool progressive) {
    jpeg_compress_struct c{};
    detail::JpegError error;
    // Fills in the default handlers, two of which are then replaced. The error manager must be in
    // place before jpeg_create_compress, which may already report through it.
    c.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = detail::jpeg_fail;
    error.manager.emit_message = detail::jpeg_quiet;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_compress(&c);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&c);
    // With a null buffer the library allocates the output with malloc and leaves it to the caller
    // to free. The size is final only after jpeg_finish_compress, so the copy is made after that.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space to be set already. For RGB it chooses YCbCr with chroma halved both
    // ways; it also resets quality and scan layout, so those calls have to follow it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    if (progressive) {
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the next
    // row.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() +
                                            std::size_t{c.next_scanline} * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

namespace detail {
// The decoding proper, apart from the caller's objects, so that nothing a longjmp could leave
// half-changed lives in the frame that called setjmp.
[[gnu::noinline]] inline bool libjpeg_read(jpeg_decompress_struct& d,
                                           std::span<const std::uint8_t> bytes, RgbaImage& image,
                                           std::vector<std::uint8_t>& row) {
    // The library reads straight from these bytes without copying them, so they must outlive the
    // decoding.
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    // Belongs between these two calls: reading the header sets a default colour space, and
    // starting the decompression fixes the choice along with the output size.
    d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    image.width = d.output_width;
    image.height = d.output_height;
    image.pixels.resize(std::size_t{image.width} * image.height);
    row.resize(std::size_t{image.width} * d.output_components);
    while (d.output_scanline < d.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const std::uint32_t y = d.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&d, rows, 1);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* s = row.data() + std::size_t{x} * d.output_components;
            const std::uint32_t r = s[0];
            const std::uint32_t g = d.output_components == 1 ? s[0] : s[1];
            const std::uint32_t b = d.output_components == 1 ? s[0] : s[2];
            image.pixels[std::size_t{y} * image.width + x] = r | (g << 8) | (b << 16) | 0xFF000000u;
        }
    }
    jpeg_finish_decompress(&d);
    // Reached only when no error occurred; a fatal one leaves through jpeg_fail and never returns
    // a value.
    return true;
}
} // namespace detail

// libjpeg-turbo's decoding as RGBA (grey repeated, alpha 255); empty on error.
inline RgbaImage libjpeg_decode(std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct d{};
    detail::JpegError error;
    d.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = detail::jpeg_fail;
    error.manager.emit_message = detail::jpeg_quiet;
    RgbaImage image;
    std::vector<std::uint8_t> row;
    jpeg_create_decompress(&d);
    // After a jump setjmp yields 1, so the read is not started again and ok is false. Both
    // outcomes go on to the same destroy call.
    const bool ok = setjmp(error.jump) == 0 && detail::libjpeg_read(d, bytes, image, row);
    jpeg_destroy_decompress(&d);
    // A failed decoding may have set the size and some pixels already, so a new empty image is
    // returned instead.
    return ok ? image : RgbaImage{};
}

} // namespace sembla::test
