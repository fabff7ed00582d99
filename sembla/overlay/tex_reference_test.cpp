// Our decoders against zlib, libpng and libjpeg-turbo (native builds only), and the writing and
// checking of the fixtures the Windows tests decode.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstring>

#include "sembla/overlay/box_downscale.hpp"
#include "sembla/overlay/inflate.hpp"
#include "sembla/overlay/png_reader.hpp"
#include "sembla/overlay/png_test_support.hpp"
#include "sembla/overlay/tex_decode.hpp"
#include "sembla/overlay/tex_file.hpp"
#include "sembla/overlay/tex_fixtures_test_support.hpp"
#include "sembla/overlay/tex_reference_test_support.hpp"

using namespace sembla;
using namespace sembla::test;

namespace {

// The largest difference of one channel, and the mean over all channels.
struct Difference {
    // Ranges over 0 to 255 for images that can be compared; difference() uses 256 as the mark for
    // those that cannot.
    int max = 0;
    double mean = 0;
};
// Compares the four bytes of each pixel word separately, alpha included, so the channel order does
// not matter as long as both sides share it. For one pixel 0x04030201 against 0 the deltas are 1,
// 2, 3 and 4, which gives max 4 and mean 2.5.
Difference difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) {
        // 256 is one more than two bytes can differ by, so a size mismatch or an empty image
        // exceeds the tolerances used below. The reference decoders return an empty image on
        // failure, and this turns that into a failed comparison.
        return {256, 256};
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            const int x = static_cast<int>((a[i] >> (8 * c)) & 0xFF);
            const int y = static_cast<int>((b[i] >> (8 * c)) & 0xFF);
            const int delta = x > y ? x - y : y - x;
            d.max = std::max(d.max, delta);
            total += static_cast<std::uint64_t>(delta);
        }
    }
    d.mean = static_cast<double>(total) / static_cast<double>(a.size() * 4);
    return d;
}

// A smooth picture with some edges, as photographs and painted textures are.
std::vector<std::uint8_t> jpeg_source(std::uint32_t width, std::uint32_t height, int components) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Squares of 16 pixels alternate between 40 and 0: the one at the origin is raised by
            // 40, its right neighbour is not.
            const std::uint32_t edge = (x / 16 + y / 16) % 2 == 0 ? 40 : 0;
            // The ramp reaches at most 254 * 3 / 4 = 190, so with the edge added the sample is at
            // most 230 and the cast does not wrap. At width 48, x = 47 gives 249, then 186.
            out.push_back(static_cast<std::uint8_t>(x * 255 / width * 3 / 4 + edge));
            if (components == 3) {
                out.push_back(static_cast<std::uint8_t>(y * 255 / height * 3 / 4 + edge));
                // Channels are interleaved without row padding, the layout libjpeg_encode steps
                // through.
                out.push_back(static_cast<std::uint8_t>((x + y) * 127 / (width + height) + edge));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> fixture_jpeg(const JpegFixture& f) {
    const int components = f.colour ? 3 : 1;
    return libjpeg_encode(jpeg_source(k_jpeg_fixture_width, k_jpeg_fixture_height, components),
                          k_jpeg_fixture_width, k_jpeg_fixture_height, components, f.progressive);
}

std::vector<std::uint8_t> fixture_png(const PngFixture& f, std::uint32_t seed) {
    // A width of 9 leaves the last byte of a row partly used below 8 bits: one-sample rows take 9,
    // 18 or 36 bits at depths 1, 2 and 4, so 2, 3 or 5 bytes.
    return libpng_encode(
        random_png_source(f.colour, f.depth, 9, 7, f.interlaced, f.transparency, seed));
}

std::vector<std::uint8_t> split_png() {
    // The stream holds 30 rows of one filter byte and 120 sample bytes, 3630 bytes before
    // compression. Random samples hardly shrink, so they spread over dozens of chunks.
    PngSource source = random_png_source(PNG_COLOR_TYPE_RGB, 8, 40, 30, false, false, 77);
    source.idat_size = 100; // many IDAT chunks, the stream cut anywhere
    return libpng_encode(source);
}

std::vector<std::uint8_t> wide_png() {
    // At 600 pixels the width is over the 512 limit, so this fixture takes the scaling path of
    // decode_texture.
    return libpng_encode(random_png_source(PNG_COLOR_TYPE_RGBA, 8, 600, 10, false, false, 78));
}

// Chooses the deflate block type by fixture name: level 0 gives stored blocks and Z_FIXED the
// fixed Huffman codes. A name that matches neither comparison gets the default strategy at level
// 9, so a new fixture with other needs must have its own branch.
std::vector<std::uint8_t> zlib_fixture(const std::string& name) {
    const std::vector<std::uint8_t> text = sample_text(k_zlib_fixture_size);
    if (name == "zlib/stored.z") {
        return zlib_compress(text, 0);
    }
    if (name == "zlib/fixed.z") {
        return zlib_compress(text, 6, Z_FIXED);
    }
    return zlib_compress(text, 9);
}

// Writes the .tex layout: width, height, then the pixels, each as four bytes with the lowest
// first. A width of 300 (0x12C) becomes 2C 01 00 00, and a pixel comes out as R, G, B, A.
std::vector<std::uint8_t> tex_bytes(const DecodedTexture& t) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t v : {t.width, t.height}) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    for (const std::uint32_t p : t.pixels) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(p >> (8 * i)));
        }
    }
    return out;
}

std::vector<std::uint32_t> tex_pixels(const BakedTexture& t) {
    std::vector<std::uint32_t> out(t.rgba.size() / 4);
    // Copying the bytes avoids alignment and aliasing trouble. The words match the decoders'
    // pixels on a little-endian host, because tex_bytes puts the lowest byte first.
    std::memcpy(out.data(), t.rgba.data(), out.size() * 4);
    return out;
}

} // namespace

TEST(InflateReference, GivesZlibsInputBackAtEveryLevelAndStrategy) {
    // Well beyond deflate's 32 KiB window, so matches have to reach back across data that was
    // output long before.
    const std::vector<std::uint8_t> text = sample_text(300'000);
    // Noise hardly compresses, and 70,000 bytes exceed the 65,535 a stored block can hold, so at
    // level 0 the stream needs more than one block.
    std::vector<std::uint8_t> noise(70'000);
    std::uint32_t state = 9;
    for (std::uint8_t& b : noise) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator modulo a power of two repeat
        // after short periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    // The cast gives both pointers the same type, which the braced list needs: text is const and
    // noise is not.
    for (const std::vector<std::uint8_t>* data :
         {&text, const_cast<const std::vector<std::uint8_t>*>(&noise)}) {
        for (const int strategy :
             {Z_DEFAULT_STRATEGY, Z_FIXED, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE}) {
            for (const int level : {0, 1, 6, 9}) {
                SCOPED_TRACE(testing::Message() << "size " << data->size() << " strategy "
                                                << strategy << " level " << level);
                const std::vector<std::uint8_t> stream = zlib_compress(*data, level, strategy);
                // An empty stream means zlib_compress failed; stopping here keeps that from
                // looking like an error of our inflate.
                ASSERT_FALSE(stream.empty());
                const auto out = zlib_inflate(stream, data->size());
                ASSERT_TRUE(out) << inflate_error_text(out.error());
                EXPECT_EQ(out->bytes, *data);
                // The qualified name is zlib's function, started from 1 as Adler-32 requires; the
                // unqualified call with one argument is ours.
                EXPECT_EQ(adler32(*data), ::adler32(1, data->data(), data->size()));
            }
        }
    }
}

// Every valid file gives what libpng gives: all fifteen colour type and depth pairs, plain and
// Adam7, with and without transparency, at sizes where the passes and packed bytes fall short.
TEST(PngReference, EveryFileGivesLibpngsPixels) {
    struct Pair {
        int colour, depth;
    };
    // The first number is the PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6
    // RGBA.
    const Pair pairs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                          {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    struct Size {
        std::uint32_t width, height;
    };
    // No side exceeds 512, so nothing is scaled and the pixels can be compared one to one. With
    // Adam7, 1x1 fills only the first pass, and 3x5 leaves the second empty because that pass
    // starts at column 4.
    const Size sizes[] = {{1, 1}, {3, 5}, {17, 9}, {64, 33}, {5, 70}};
    std::uint32_t seed = 1;
    int compared = 0;
    for (const Pair& p : pairs) {
        for (const Size& s : sizes) {
            for (const bool interlaced : {false, true}) {
                for (const bool transparency : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "colour " << p.colour << " depth " << p.depth << " " << s.width
                                 << "x" << s.height << (interlaced ? " adam7" : "")
                                 << (transparency ? " tRNS" : "") << " seed " << seed);
                    // The trace above was built before the increment, so it names the seed of the
                    // failing image. For colour types 4 and 6 random_png_source adds no tRNS
                    // chunk, so there the transparency loop only brings a second random image.
                    const std::vector<std::uint8_t> file = libpng_encode(random_png_source(
                        p.colour, p.depth, s.width, s.height, interlaced, transparency, seed++));
                    ASSERT_FALSE(file.empty());
                    const RgbaImage reference = libpng_decode(file);
                    ASSERT_FALSE(reference.pixels.empty());
                    const std::optional<DecodedTexture> ours = decode_texture(file);
                    ASSERT_TRUE(ours);
                    EXPECT_EQ(ours->width, reference.width);
                    EXPECT_EQ(ours->height, reference.height);
                    EXPECT_EQ(ours->pixels, reference.pixels);
                    ++compared;
                }
            }
        }
    }
    // 300 comparisons; shortening one of the lists without changing this product fails the test.
    EXPECT_EQ(compared, 15 * 5 * 2 * 2);
}

// Larger than 512: the box filter over libpng's full image equals our straight-to-sums decode.
TEST(PngReference, ScaledImagesEqualTheBoxFilterOfLibpngsPixels) {
    struct Case {
        int colour, depth;
        std::uint32_t width, height;
        bool interlaced;
    };
    // The cases put one or both sides over the limit: 1030 is more than twice 512, 700x1300
    // exceeds it both ways, 9x1500 only in height, and 513x1 by a single pixel.
    const Case cases[] = {{6, 8, 1030, 20, false},
                          {3, 4, 700, 1300, true},
                          {0, 16, 9, 1500, true},
                          {2, 8, 513, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.colour << "/" << c.depth << " " << c.width << "x" << c.height);
        const std::vector<std::uint8_t> file = libpng_encode(
            random_png_source(c.colour, c.depth, c.width, c.height, c.interlaced, false, 5));
        const RgbaImage full = libpng_decode(file);
        ASSERT_FALSE(full.pixels.empty());
        const DecodedTexture expected = box_downscale(full.pixels, full.width, full.height);
        const std::optional<DecodedTexture> ours = decode_texture(file);
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->width, expected.width);
        EXPECT_EQ(ours->height, expected.height);
        // Equality is exact, so the decoder's sums must round the same way as box_downscale does
        // over the full image.
        EXPECT_EQ(ours->pixels, expected.pixels);
    }
}

// stb's decoding stays within a small tolerance of libjpeg-turbo's: their inverse transforms and
// chroma upsampling differ in rounding only.
TEST(JpegReference, DecodesCloseToLibjpegTurbo) {
    struct Case {
        std::uint32_t width, height;
        bool colour, progressive;
    };
    // Colour at 4:2:0 is coded in units of 16x16 pixels. 48x32 fills them exactly, while 333x97
    // and 17x3 end in partial ones. 512 is the largest side that is not scaled, which the size
    // checks below rely on.
    const Case cases[] = {{48, 32, false, false}, {48, 32, false, true}, {48, 32, true, false},
                          {48, 32, true, true},   {333, 97, true, true}, {512, 512, true, false},
                          {17, 3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << (c.colour ? " colour" : " grey")
                     << (c.progressive ? " progressive" : " baseline"));
        const int components = c.colour ? 3 : 1;
        const std::vector<std::uint8_t> file =
            libjpeg_encode(jpeg_source(c.width, c.height, components), c.width, c.height,
                           components, c.progressive);
        ASSERT_FALSE(file.empty());
        const RgbaImage reference = libjpeg_decode(file);
        const std::optional<DecodedTexture> ours = decode_texture(file);
        ASSERT_TRUE(ours);
        ASSERT_EQ(ours->width, c.width);
        ASSERT_EQ(ours->height, c.height);
        // A failed reference needs no check of its own, since difference() then returns 256 for
        // both figures.
        const Difference d = difference(ours->pixels, reference.pixels);
        EXPECT_LE(d.max, c.colour ? 48 : 4);
        // The mean catches a general shift that the wide maximum lets through: R, G and B all off
        // by 3 with equal alpha give a mean of 2.25, which fails for colour.
        EXPECT_LE(d.mean, c.colour ? 1.5 : 0.5);
    }
}

// The committed fixtures are what the references make of them; our decodings (stored beside
// them) equal libpng's exactly and stay near libjpeg-turbo's.
TEST(Fixtures, StoredFixturesAgreeWithTheReferences) {
    const std::vector<std::uint8_t> text = sample_text(k_zlib_fixture_size);
    for (const std::string& name : zlib_fixtures()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(zlib_uncompress(read_file_bytes(testdata_dir() / name), text.size()), text);
    }
    std::vector<std::string> pngs;
    for (const PngFixture& f : png_fixtures()) {
        pngs.push_back(f.name);
    }
    // At 40x30 the split file is stored unscaled, so it can join the direct comparison.
    pngs.push_back(k_png_split_fixture);
    for (const std::string& name : pngs) {
        SCOPED_TRACE(name);
        const RgbaImage reference = libpng_decode(read_file_bytes(testdata_dir() / name));
        const auto expected = parse_tex_file(read_file_bytes(testdata_dir() / (name + ".tex")));
        ASSERT_TRUE(expected);
        EXPECT_EQ(tex_pixels(*expected), reference.pixels);
    }
    const RgbaImage wide = libpng_decode(read_file_bytes(testdata_dir() / k_png_wide_fixture));
    const auto wide_expected = parse_tex_file(
        read_file_bytes(testdata_dir() / (std::string(k_png_wide_fixture) + ".tex")));
    ASSERT_TRUE(wide_expected);
    // This .tex file holds the reduced image, so libpng's pixels go through the box filter first.
    // 600 and 10 must stay the size that wide_png uses.
    EXPECT_EQ(tex_pixels(*wide_expected), box_downscale(wide.pixels, 600, 10).pixels);
    for (const JpegFixture& f : jpeg_fixtures()) {
        SCOPED_TRACE(f.name);
        const RgbaImage reference = libjpeg_decode(read_file_bytes(testdata_dir() / f.name));
        const auto expected = parse_tex_file(read_file_bytes(testdata_dir() / (f.name + ".tex")));
        ASSERT_TRUE(expected);
        EXPECT_LE(difference(tex_pixels(*expected), reference.pixels).max, f.colour ? 48 : 4);
    }
}

// Writes the fixtures afresh: run with --gtest_also_run_disabled_tests
// --gtest_filter=Fixtures.DISABLED_WriteTestdata after a change to the list.
TEST(Fixtures, DISABLED_WriteTestdata) {
    for (const std::string& name : zlib_fixtures()) {
        write_file_bytes(testdata_dir() / name, zlib_fixture(name));
    }
    // The ASSERT macros leave only this lambda, so one bad image does not stop the fixtures after
    // it. Decoding comes before both writes, so a file our decoder refuses leaves the stored pair
    // untouched.
    const auto write_image = [](const std::string& name, const std::vector<std::uint8_t>& file) {
        ASSERT_FALSE(file.empty()) << name;
        const std::optional<DecodedTexture> decoded = decode_texture(file);
        ASSERT_TRUE(decoded) << name;
        write_file_bytes(testdata_dir() / name, file);
        // The expected pixels are our own decoding; StoredFixturesAgreeWithTheReferences is what
        // ties them to libpng and libjpeg-turbo.
        write_file_bytes(testdata_dir() / (name + ".tex"), tex_bytes(*decoded));
    };
    std::uint32_t seed = 100;
    for (const PngFixture& f : png_fixtures()) {
        // Seeds follow the order of the list, starting at 100. An entry inserted in the middle
        // changes the image of each later one, while one added at the end leaves the others as
        // they were.
        write_image(f.name, fixture_png(f, seed++));
    }
    write_image(k_png_split_fixture, split_png());
    write_image(k_png_wide_fixture, wide_png());
    for (const JpegFixture& f : jpeg_fixtures()) {
        write_image(f.name, fixture_jpeg(f));
    }
}

#endif
