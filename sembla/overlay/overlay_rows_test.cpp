// The draw's row work without any graphics: runs of covered pixels, the conversion of canvas rows
// into the six back-buffer formats, and the upload buffer's row pitch.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "sembla/overlay/overlay_rows.hpp"

using namespace sembla;

namespace {

constexpr float k_empty = std::numeric_limits<float>::infinity();

// A canvas pixel of R, G, B, A bytes (R in the lowest byte, as the canvas keeps it).
std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Alpha is made unsigned first because a value such as 200 << 24 does not fit an int; the
    // other three stay below 2^24.
    return r | (g << 8) | (b << 16) | (static_cast<std::uint32_t>(a) << 24);
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t half_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

} // namespace

// One list collects the spans of all the calls below, so each count returned must cover only its
// own row while the total grows to 4.
TEST(RowSpans, RunsOfFiniteDepthLeftToRight) {
    std::vector<float> row(14, k_empty);
    for (int c = 3; c <= 9; ++c) {
        row[c] = 2.5f;
    }
    row[12] = 0.2f;
    std::vector<RowSpan> spans;
    EXPECT_EQ(collect_row_spans(row, 7, spans), 2u);
    EXPECT_EQ(spans, (std::vector<RowSpan>{{7, 3, 10}, {7, 12, 13}}));

    // Infinities of either sign and NaN are not covered; a fully covered row is one span; an
    // empty row adds nothing to what is there.
    std::vector<float> odd = {-k_empty, std::numeric_limits<float>::quiet_NaN(), 1.0f, -3.0f,
                              1e-40f};
    // Columns 0 and 1 are skipped; 1.0, -3.0 and the denormal 1e-40 form one run, as the sign and
    // size of a finite depth don't matter.
    EXPECT_EQ(collect_row_spans(odd, 8, spans), 1u);
    EXPECT_EQ(spans.back(), (RowSpan{8, 2, 5}));
    const std::vector<float> full(5, 1.0f);
    EXPECT_EQ(collect_row_spans(full, 9, spans), 1u);
    EXPECT_EQ(spans.back(), (RowSpan{9, 0, 5}));
    EXPECT_EQ(collect_row_spans(std::vector<float>(20, k_empty), 10, spans), 0u);
    EXPECT_EQ(spans.size(), 4u);
}

TEST(RowSpans, TheSixtyFiveThousandFiveHundredThirtySeventhIsNeverAdded) {
    // Every other pixel covered: 70,000 spans' worth in one row.
    std::vector<float> row(140000, k_empty);
    for (std::size_t c = 0; c < row.size(); c += 2) {
        row[c] = 1.0f;
    }
    std::vector<RowSpan> spans;
    EXPECT_EQ(collect_row_spans(row, 0, spans), k_max_row_spans);
    ASSERT_EQ(spans.size(), k_max_row_spans);
    // Counting from 0, span k starts at column 2k, so the last one kept (k = 65535) starts at
    // 131070.
    EXPECT_EQ(spans.back(), (RowSpan{0, 131070, 131071}));
    // The rest of the frame gets none.
    EXPECT_EQ(collect_row_spans(std::vector<float>(4, 1.0f), 1, spans), 0u);
    EXPECT_EQ(spans.size(), k_max_row_spans);
}

// Unequal channel values make a swapped channel show, and the alphas 7 and 200 show whether a
// format carries alpha through or replaces it.
TEST(RowConversion, EachFormatsPixels) {
    const std::vector<std::uint32_t> source = {rgba(255, 0, 128, 7), rgba(1, 2, 3, 200)};
    struct Row {
        std::uint32_t format;
        std::uint32_t first;
        std::uint32_t second;
    };
    // The first 10-bit word adds up from 0xC0000000 for alpha, 514 << 20 = 0x20200000 for B, 0 for
    // G and 0x3FF for R: 0xE02003FF.
    const Row rows[] = {
        {k_format_r8g8b8a8_unorm, rgba(255, 0, 128, 7), rgba(1, 2, 3, 200)},
        {k_format_r8g8b8a8_unorm_srgb, rgba(255, 0, 128, 7), rgba(1, 2, 3, 200)},
        {k_format_b8g8r8a8_unorm, rgba(128, 0, 255, 7), rgba(3, 2, 1, 200)},
        {k_format_b8g8r8a8_unorm_srgb, rgba(128, 0, 255, 7), rgba(3, 2, 1, 200)},
        // 10 bits (c << 2) | (c >> 6): 255 -> 1023, 128 -> 514; alpha always 3.
        {k_format_r10g10b10a2_unorm, 0xE02003FFu, 0xC0000000u | (12u << 20) | (8u << 10) | 4u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        std::vector<std::uint8_t> out(8, 0xEE);
        convert_row(out, source, row.format);
        EXPECT_EQ(word_at(out, 0), row.first);
        EXPECT_EQ(word_at(out, 4), row.second);
    }
}

TEST(RowConversion, HalfFloatsSquareAndTruncate) {
    // Channel values 0 and 1 give 0, 2 gives 0x0408, 128 gives 0x3408, 255 gives 0x3C00.
    const std::vector<std::uint32_t> source = {rgba(0, 1, 2, 0), rgba(128, 255, 64, 255)};
    std::vector<std::uint8_t> out(16, 0xEE);
    convert_row(out, source, k_format_r16g16b16a16_float);
    // Each pixel takes eight bytes, so R, G, B and A of the first sit at 0, 2, 4 and 6, and those
    // of the second at 8 to 14.
    EXPECT_EQ(half_at(out, 0), 0);
    EXPECT_EQ(half_at(out, 2), 0);
    // (2 x 0.003921569)^2 = 6.15e-5 lies just above 2^-14 = 6.10e-5, so 2 is the smallest channel
    // value that is not flushed to 0.
    EXPECT_EQ(half_at(out, 4), 0x0408);
    EXPECT_EQ(half_at(out, 6), 0x3C00) << "alpha is always 1.0";
    EXPECT_EQ(half_at(out, 8), 0x3408);
    EXPECT_EQ(half_at(out, 10), 0x3C00);
    EXPECT_EQ(half_at(out, 12), 0x2C08) << "(64 / 255)^2 = 0.06299, truncated";
    EXPECT_EQ(half_at(out, 14), 0x3C00);

    EXPECT_EQ(overlay_half_float(0.0f), 0);
    EXPECT_EQ(overlay_half_float(0x1p-15f), 0) << "below 2^-14";
    EXPECT_EQ(overlay_half_float(0x1p-14f), 0x0400);
    // The largest finite half: exponent 30 with all ten mantissa bits set. The next check takes
    // the first value that goes to infinity.
    EXPECT_EQ(overlay_half_float(65504.0f), 0x7BFF);
    EXPECT_EQ(overlay_half_float(65536.0f), 0x7C00);
}

// Each case trips one reason to refuse: 11 / 4 and 23 / 8 both give 2, under the 3 pixels asked
// for, while the unlisted formats get destinations large enough that only the format can stop
// them.
TEST(RowConversion, NothingWrittenForShortDestinationsEmptyRowsAndOtherFormats) {
    const std::vector<std::uint32_t> source(3, rgba(9, 9, 9, 9));
    struct Row {
        const char* name;
        std::size_t destination;
        std::size_t pixels;
        std::uint32_t format;
    };
    const Row rows[] = {
        {"one byte short", 11, 3, k_format_r8g8b8a8_unorm},
        {"short for eight-byte pixels", 23, 3, k_format_r16g16b16a16_float},
        {"empty source", 16, 0, k_format_r8g8b8a8_unorm},
        {"R32G32B32A32_FLOAT", 64, 3, 2},
        {"B5G6R5", 16, 3, 85},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> out(row.destination, 0xEE);
        convert_row(out, std::span(source).first(row.pixels), row.format);
        // Every byte must keep its 0xEE, which also rules out a partly written row.
        EXPECT_EQ(out, std::vector<std::uint8_t>(row.destination, 0xEE));
    }
}

TEST(RowConversion, RowPitchAndPixelSizes) {
    EXPECT_EQ(overlay_row_pitch(1000, 4), 4096u);
    EXPECT_EQ(overlay_row_pitch(1, 4), 256u);
    EXPECT_EQ(overlay_row_pitch(64, 4), 256u);
    // One pixel past 64 makes 260 bytes and needs a second block of 256, while 3840 x 8 = 30720 is
    // exactly 120 x 256 and gets no padding.
    EXPECT_EQ(overlay_row_pitch(65, 4), 512u);
    EXPECT_EQ(overlay_row_pitch(3840, 8), 30720u);
    EXPECT_EQ(overlay_format_bytes(k_format_r16g16b16a16_float), 8u);
    for (std::uint32_t format : {24u, 28u, 29u, 87u, 91u}) {
        EXPECT_EQ(overlay_format_bytes(format), 4u) << format;
    }
    // 90 lies between the accepted 87 and 91, so a range test in place of the list of formats
    // would fail here.
    for (std::uint32_t format : {0u, 2u, 11u, 85u, 90u, 0xFFFFFFFFu}) {
        EXPECT_EQ(overlay_format_bytes(format), 0u) << format;
    }
}
