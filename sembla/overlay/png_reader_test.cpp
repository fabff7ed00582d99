/*
 * Tests the two row helpers on bytes worked out by hand, then builds whole PNG files in memory and
 * checks what decode_png makes of them. The small images come through the downscale at their own
 * size, so their pixels can be compared exactly. Accepted variants, refused files and the side
 * limit each have their own test. The closing sweeps ask only that a damaged file gives no texture
 * or one whose sizes agree.
 */
#include "sembla/overlay/png_reader.hpp"

#include <gtest/gtest.h>

#include "sembla/overlay/png_test_support.hpp"

using namespace sembla;
using namespace sembla::test;

namespace {

// Packs expected pixels as the reader does, R in the lowest byte. The reader's own function is in
// an unnamed namespace and cannot be called from here.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The one pixel of a 1 x 1 image.
std::optional<std::uint32_t> single_pixel(const Bytes& file) {
    const std::optional<DecodedTexture> t = decode_png(file);
    // A refused file and a wrong size both give none, so comparing the result with a colour fails
    // for either.
    if (!t || t->width != 1 || t->height != 1) {
        return std::nullopt;
    }
    return t->pixels[0];
}

// A 4 x 2 grey image with rows 1 2 3 4 / 5 6 7 8 as one zlib stream of stored blocks.
Bytes grey_rows_stream() {
    // The 0 before each group of four is the row's filter byte.
    const Bytes raw = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8};
    return zlib_stored(raw);
}

Bytes chunk_list(std::initializer_list<Bytes> chunks) {
    return png_file(chunks);
}

} // namespace

TEST(UnfilterScanline, UndoesEachFilter) {
    // `row` is the filtered input and `previous` the finished row above, so `expected` can serve
    // as the next row's `previous`.
    struct Case {
        const char* name;
        std::uint8_t filter;
        Bytes row;
        Bytes previous;
        std::size_t bpp;
        Bytes expected;
    };
    // The average case, traced: 10 + (0 + 1) / 2 = 10, 20 + (10 + 2) / 2 = 26, 30 + (26 + 3) / 2 =
    // 44, 40 + (44 + 4) / 2 = 64. Each left value is the result just computed, not the filtered
    // input.
    const Case cases[] = {
        {"none", 0, {10, 20, 30, 40}, {1, 2, 3, 4}, 1, {10, 20, 30, 40}},
        {"sub", 1, {10, 20, 30, 40}, {1, 2, 3, 4}, 1, {10, 30, 60, 100}},
        {"sub, 3 bytes a pixel", 1, {1, 2, 3, 4, 5, 6}, {}, 3, {1, 2, 3, 5, 7, 9}},
        {"sub wraps", 1, {200, 100}, {}, 1, {200, 44}},
        {"up", 2, {10, 20, 30, 40}, {1, 2, 3, 4}, 1, {11, 22, 33, 44}},
        {"up, first row", 2, {10, 20}, {}, 1, {10, 20}},
        {"average", 3, {10, 20, 30, 40}, {1, 2, 3, 4}, 1, {10, 26, 44, 64}},
        {"average without overflow", 3, {200, 0}, {0, 200}, 1, {200, 200}},
        {"average, first row", 3, {10, 20}, {}, 1, {10, 25}},
        {"Paeth", 4, {10, 20, 30, 40}, {1, 2, 3, 4}, 1, {11, 31, 61, 101}},
        // Left 0, above 6, corner 2: above and corner tie, above wins.
        {"Paeth prefers above to corner", 4, {254, 1}, {2, 6}, 1, {0, 7}},
        // Left 0, above 3, corner 2: left and corner tie, left wins.
        {"Paeth prefers left to corner", 4, {254, 1}, {2, 3}, 1, {0, 1}},
        {"Paeth, first row", 4, {1, 2, 3}, {}, 1, {1, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unfiltering works in place and the cases are const, so each runs on a copy.
        Bytes row = c.row;
        ASSERT_TRUE(unfilter_scanline(c.filter, row, c.previous, c.bpp));
        EXPECT_EQ(row, c.expected);
    }
    // One row serves both refusals, and the check after them shows that neither touched it.
    Bytes row = {1, 2};
    EXPECT_FALSE(unfilter_scanline(5, row, {}, 1));
    EXPECT_FALSE(unfilter_scanline(255, row, {}, 1));
    EXPECT_EQ(row, (Bytes{1, 2}));
}

TEST(PackedSample, ReadsMostSignificantBitsFirst) {
    const Bytes one = {0b10110100};
    const std::uint8_t bits[] = {1, 0, 1, 1, 0, 1, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(packed_sample(one, i, 1), bits[i]) << i;
    }
    // The same byte cut in pairs is 10, 11, 01, 00.
    const Bytes two = {0b10110100};
    EXPECT_EQ(packed_sample(two, 0, 2), 2);
    EXPECT_EQ(packed_sample(two, 1, 2), 3);
    EXPECT_EQ(packed_sample(two, 2, 2), 1);
    EXPECT_EQ(packed_sample(two, 3, 2), 0);
    const Bytes four = {0xAB, 0xCD};
    EXPECT_EQ(packed_sample(four, 0, 4), 0xA);
    // Index 3 is the low half of the second byte; index 4 would need a third byte.
    EXPECT_EQ(packed_sample(four, 3, 4), 0xD);
    EXPECT_EQ(packed_sample(four, 4, 4), 0) << "past the row";
    EXPECT_EQ(packed_sample(four, 0, 8), 0) << "not a packed depth";
    EXPECT_EQ(packed_sample(four, 0, 3), 0);
}

TEST(PngReader, ConvertsEveryColourModel) {
    struct Case {
        const char* name;
        std::uint8_t depth;
        std::uint8_t colour;
        Bytes raw; // filter byte and one pixel
        Bytes palette;
        Bytes trns;
        std::uint32_t expected;
    };
    // In the grey cases, 0xC0 has 11 in its top two bits, so the sample is 3 and shows as 3 * 85 =
    // 255; 0x50 at 4 bits is 5 and shows as 5 * 17 = 85. Near-miss keys, one off in the last byte,
    // prove that all 16 bits are compared. The types with their own alpha get a tRNS that would
    // match, to show that it is ignored.
    const Case cases[] = {
        {"grey 2-bit 3", 2, 0, {0, 0xC0}, {}, {}, rgba(255, 255, 255, 255)},
        {"grey 2-bit 3, key 3", 2, 0, {0, 0xC0}, {}, {0, 3}, rgba(255, 255, 255, 0)},
        {"grey 2-bit 3, key 2", 2, 0, {0, 0xC0}, {}, {0, 2}, rgba(255, 255, 255, 255)},
        {"grey 1-bit 1", 1, 0, {0, 0x80}, {}, {}, rgba(255, 255, 255, 255)},
        {"grey 4-bit 5", 4, 0, {0, 0x50}, {}, {}, rgba(85, 85, 85, 255)},
        {"grey 8-bit, key above 255", 8, 0, {0, 7}, {}, {1, 7}, rgba(7, 7, 7, 255)},
        {"grey 16-bit", 16, 0, {0, 0xAB, 0x12}, {}, {}, rgba(0xAB, 0xAB, 0xAB, 255)},
        {"grey 16-bit, key", 16, 0, {0, 0xAB, 0x12}, {}, {0xAB, 0x12}, rgba(0xAB, 0xAB, 0xAB, 0)},
        {"grey 16-bit, key off in the low byte",
         16,
         0,
         {0, 0xAB, 0x12},
         {},
         {0xAB, 0x13},
         rgba(0xAB, 0xAB, 0xAB, 255)},
        {"RGB 16-bit",
         16,
         2,
         {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         {},
         {},
         rgba(0x12, 0x56, 0x9A, 255)},
        {"RGB 16-bit, key",
         16,
         2,
         {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         {},
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         rgba(0x12, 0x56, 0x9A, 0)},
        {"RGB 16-bit, key off by one",
         16,
         2,
         {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         {},
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBD},
         rgba(0x12, 0x56, 0x9A, 255)},
        {"RGB 8-bit, key", 8, 2, {0, 1, 2, 3}, {}, {0, 1, 0, 2, 0, 3}, rgba(1, 2, 3, 0)},
        {"RGB 8-bit, short tRNS", 8, 2, {0, 1, 2, 3}, {}, {0, 1, 0, 2, 0}, rgba(1, 2, 3, 255)},
        {"palette", 8, 3, {0, 1}, {9, 8, 7, 6, 5, 4}, {}, rgba(6, 5, 4, 255)},
        {"palette alpha", 8, 3, {0, 1}, {9, 8, 7, 6, 5, 4}, {255, 17}, rgba(6, 5, 4, 17)},
        {"index past the palette", 4, 3, {0, 0x50}, {9, 8, 7, 6, 5, 4}, {}, rgba(0, 0, 0, 255)},
        {"index past the palette, tRNS covers it",
         4,
         3,
         {0, 0x50},
         {9, 8, 7, 6, 5, 4},
         {1, 2, 3, 4, 5, 60},
         rgba(0, 0, 0, 60)},
        {"palette image without PLTE", 8, 3, {0, 0}, {}, {}, rgba(0, 0, 0, 255)},
        {"grey and alpha", 8, 4, {0, 9, 200}, {}, {0, 9}, rgba(9, 9, 9, 200)},
        {"grey and alpha 16-bit", 16, 4, {0, 9, 1, 200, 2}, {}, {}, rgba(9, 9, 9, 200)},
        {"RGBA 16-bit", 16, 6, {0, 1, 0, 2, 0, 3, 0, 4, 0}, {}, {}, rgba(1, 2, 3, 4)},
        {"RGBA 8-bit", 8, 6, {0, 1, 2, 3, 4}, {}, {0, 1, 0, 2, 0, 3}, rgba(1, 2, 3, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = simple_png(1, 1, c.depth, c.colour, c.raw, c.palette, c.trns);
        // The result is optional, so a refused file fails here too instead of being read.
        EXPECT_EQ(single_pixel(file), c.expected);
    }
}

TEST(PngReader, PlacesAdam7PassesAndSkipsEmptyOnes) {
    // A 3 x 3 grey image, pixel (x, y) = 10 y + x; passes 2 and 3 lie outside it.
    const Bytes raw = {0, 0, 0, 2, 0, 20, 22, 0, 1, 0, 21, 0, 10, 11, 12};
    // In pass order the data splits into 0 | 0 for pass 1, 0 | 2 for pass 4, 0 | 20 22 for pass 5,
    // 0 | 1 and 0 | 21 for pass 6, and 0 | 10 11 12 for pass 7, the first number of each row being
    // its filter. An empty pass adds nothing, so reading a filter byte for one would shift all
    // that follows.
    const std::optional<DecodedTexture> t = decode_png(simple_png(3, 3, 8, 0, raw, {}, {}, 1));
    ASSERT_TRUE(t);
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
            const std::uint32_t v = 10 * y + x;
            EXPECT_EQ(t->pixels[y * 3 + x], rgba(v, v, v, 255)) << x << "," << y;
        }
    }
    // An interlaced 1 x 1 image is the first pass alone.
    EXPECT_EQ(single_pixel(simple_png(1, 1, 8, 0, Bytes{0, 77}, {}, {}, 1)), rgba(77, 77, 77, 255));
    // 14 bytes are left where the passes need 15, so the whole image is refused rather than
    // returned with a gap.
    EXPECT_FALSE(
        decode_png(simple_png(3, 3, 8, 0, std::span(raw).first(raw.size() - 1), {}, {}, 1)))
        << "the last pass cut short";
}

TEST(PngReader, ReadsChunksAsTheFileLaysThemOut) {
    const Bytes stream = grey_rows_stream();
    // Seven bytes are the 2-byte zlib header and the 5-byte header of the first stored block, so
    // the cut falls inside the stream just before its first raw byte.
    const Bytes head(stream.begin(), stream.begin() + 7);
    const Bytes tail(stream.begin() + 7, stream.end());
    const Bytes whole =
        chunk_list({ihdr(4, 2, 8, 0), png_chunk("IDAT", stream), png_chunk("IEND", {})});
    const std::optional<DecodedTexture> expected = decode_png(whole);
    ASSERT_TRUE(expected);
    // Index 5 is column 1 of the second row. This anchors the reference image, which the variants
    // below are compared with.
    EXPECT_EQ(expected->pixels[5], rgba(6, 6, 6, 255));
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes bad_crc = whole;
    // 8 signature bytes, 8 of length and type and 13 of data put the checksum's first byte at 29.
    bad_crc[8 + 8 + 13] ^= 0xFF; // the IHDR checksum
    Bytes cut_last = chunk_list({ihdr(4, 2, 8, 0), png_chunk("IDAT", stream)});
    const Bytes text = png_chunk("tEXt", {'a', 0, 'b'});
    // Two checksum bytes are missing, so this chunk ends past the input and reading stops; the
    // IDAT before it has already been taken.
    cut_last.insert(cut_last.end(), text.begin(), text.end() - 2);
    // Files laid out differently that must all decode to the same pixels as `whole`.
    const Case same[] = {
        {"IDATs split by a tEXt",
         chunk_list({ihdr(4, 2, 8, 0), png_chunk("IDAT", head), png_chunk("tEXt", {'k', 0, 'v'}),
                     png_chunk("IDAT", tail), png_chunk("IEND", {})})},
        {"checksums unchecked", bad_crc},
        {"a cut last chunk after complete data", cut_last},
        {"no IEND", chunk_list({ihdr(4, 2, 8, 0), png_chunk("IDAT", stream)})},
        {"a later IHDR wins",
         chunk_list({ihdr(9, 9, 16, 6), ihdr(4, 2, 8, 0), png_chunk("IDAT", stream)})},
        {"an empty IDAT",
         chunk_list({ihdr(4, 2, 8, 0), png_chunk("IDAT", {}), png_chunk("IDAT", stream)})},
        {"chunks after IEND ignored", chunk_list({ihdr(4, 2, 8, 0), png_chunk("IDAT", stream),
                                                  png_chunk("IEND", {}), png_chunk("IDAT", head)})},
    };
    for (const Case& c : same) {
        SCOPED_TRACE(c.name);
        const std::optional<DecodedTexture> t = decode_png(c.file);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->pixels, expected->pixels);
    }
    // A later PLTE replaces an earlier one.
    const Bytes two_palettes =
        chunk_list({ihdr(1, 1, 8, 3), png_chunk("PLTE", {1, 1, 1}), png_chunk("PLTE", {2, 3, 4, 5}),
                    png_chunk("IDAT", zlib_stored(Bytes{0, 0}))});
    // The second PLTE has 4 bytes: the first three form entry 0 and the odd one is dropped.
    EXPECT_EQ(single_pixel(two_palettes), rgba(2, 3, 4, 255));
}

TEST(PngReader, RefusesInvalidImages) {
    const Bytes stream = grey_rows_stream();
    const Bytes data = png_chunk("IDAT", stream);
    // Changes one byte of the IHDR data. The 8 bytes of length and type and the 4 of checksum are
    // stripped, because png_chunk adds its own.
    const auto header_with = [](std::size_t at, std::uint8_t value) {
        Bytes h = ihdr(4, 2, 8, 0);
        h[8 + at] = value;
        Bytes data_part(h.begin() + 8, h.end() - 4);
        return png_chunk("IHDR", data_part);
    };
    // The second row's filter byte is 5. The first row is valid, so the refusal comes after a row
    // has already been added to the boxes.
    Bytes filter5 = {0, 1, 2, 3, 4, 5, 5, 6, 7, 8};
    // 9 bytes where two rows of 5 need 10.
    Bytes short_data = {0, 1, 2, 3, 4, 0, 5, 6, 7};
    struct Case {
        const char* name;
        Bytes file;
    };
    // The refusals come from different stages: missing or malformed chunks, header values, then
    // the stream and its rows.
    const Case cases[] = {
        {"no IHDR", chunk_list({data, png_chunk("IEND", {})})},
        {"no IDAT", chunk_list({ihdr(4, 2, 8, 0), png_chunk("IEND", {})})},
        {"IHDR of 12 bytes", chunk_list({png_chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 2, 8, 0, 0, 0}), data})},
        {"compression method 1", chunk_list({header_with(10, 1), data})},
        {"filter method 1", chunk_list({header_with(11, 1), data})},
        {"interlace method 2", chunk_list({header_with(12, 2), data})},
        {"grey depth 3", chunk_list({header_with(8, 3), data})},
        {"RGB depth 4", chunk_list({ihdr(4, 2, 4, 2), data})},
        {"palette depth 16", chunk_list({ihdr(4, 2, 16, 3), data})},
        {"colour type 5", chunk_list({ihdr(4, 2, 8, 5), data})},
        {"width 0", chunk_list({ihdr(0, 2, 8, 0), data})},
        {"height 0", chunk_list({ihdr(4, 0, 8, 0), data})},
        {"filter type 5 on the second row", simple_png(4, 2, 8, 0, filter5)},
        {"a row short", simple_png(4, 2, 8, 0, short_data)},
        {"a broken stream", chunk_list({ihdr(4, 2, 8, 0), png_chunk("IDAT", {0x78, 0x01, 0x07})})},
        {"the IDAT cut", [&] {
             Bytes f = chunk_list({ihdr(4, 2, 8, 0), data});
             // Only checksum bytes are lost, but the chunk now ends past the input and is dropped
             // whole, which leaves no image data.
             f.resize(f.size() - 3);
             return f;
         }()},
        {"under 20 bytes", Bytes(k_png_signature, k_png_signature + 8)},
        {"signature only wrong", [&] {
             // A complete file with one signature byte changed, so nothing else can cause the
             // refusal.
             Bytes f = simple_png(4, 2, 8, 0, Bytes{0, 1, 2, 3, 4, 0, 5, 6, 7, 8});
             f[1] = 'Q';
             return f;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_png(c.file));
    }
    // 12 bytes where the rows take 10.
    const Bytes extra = {0, 1, 2, 3, 4, 0, 5, 6, 7, 8, 99, 99};
    EXPECT_TRUE(decode_png(simple_png(4, 2, 8, 0, extra))) << "bytes past the rows are ignored";
}

// 16,384 is the largest side; one more is refused whatever the data.
TEST(PngReader, SidesStopAt16384) {
    for (const std::uint32_t width : {16384u, 16385u}) {
        SCOPED_TRACE(width);
        // One filter byte and one grey byte for each pixel of the single row; the data is complete
        // for both widths.
        Bytes raw(1 + width, 0);
        const std::optional<DecodedTexture> t = decode_png(simple_png(width, 1, 8, 0, raw));
        if (width == 16384) {
            ASSERT_TRUE(t);
            // The width shrinks by 32, from 16384 to 512, while the height of 1 cannot go lower.
            EXPECT_EQ(t->width, 512u);
            EXPECT_EQ(t->height, 1u);
        } else {
            EXPECT_FALSE(t);
        }
    }
    // A row one pixel wide at 1 bit is a filter byte and a data byte, so the data is complete and
    // only the height can be at fault.
    EXPECT_FALSE(decode_png(simple_png(1, 16385, 1, 0, Bytes(2 * 16385, 0))));
}

// Every prefix of a file and every value of each header byte: a texture or none, never a crash.
TEST(PngReader, TruncationAndCorruptionSweeps) {
    // Each row is a filter byte and 3 bytes, as 5 pixels at 4 bits take 20 bits. The rows use
    // filters 0, 2 and 1, and the palette has three entries with alpha for two.
    const Bytes file =
        simple_png(5, 3, 4, 3, Bytes{0, 0x12, 0x30, 0x40, 2, 0x1F, 0x20, 0x30, 1, 0, 0, 0x10},
                   Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, Bytes{0, 128});
    ASSERT_TRUE(decode_png(file));
    // Starts from the empty input. Prefixes that still contain the whole IDAT chunk decode, so
    // either outcome is allowed.
    for (std::size_t n = 0; n < file.size(); ++n) {
        const std::optional<DecodedTexture> t = decode_png(std::span(file).first(n));
        if (t) {
            EXPECT_EQ(t->pixels.size(), std::size_t{t->width} * t->height) << n;
        }
    }
    // Covers the IHDR chunk from its length to its checksum, bytes 8 to 32. The step of 3 tries 86
    // values for each, from 0 to 255.
    for (std::size_t at = 8; at < 8 + 8 + 13 + 4; ++at) {
        for (unsigned value = 0; value < 256; value += 3) {
            // A fresh copy each time, so only one byte differs from the valid file.
            Bytes broken = file;
            broken[at] = static_cast<std::uint8_t>(value);
            const std::optional<DecodedTexture> t = decode_png(broken);
            if (t) {
                EXPECT_GE(t->width, 1u);
                EXPECT_LE(t->width, 512u);
                // A changed header may describe another valid image, so the size is not fixed; the
                // pixel count must still match the sides.
                EXPECT_EQ(t->pixels.size(), std::size_t{t->width} * t->height);
            }
        }
    }
}
