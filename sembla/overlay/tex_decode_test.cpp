/*
 * Checks the downscale first by itself, then through `decode_texture`. A table pins the output
 * sizes of `scaled_size`; the pixels of `box_downscale` are then compared with `plain_box_filter`,
 * a slow second implementation. That one also takes its size from `scaled_size`, so a wrong size
 * would show in the table and not in the comparison. The last tests feed whole files, one valid
 * PNG and a set of inputs that must give no texture.
 */
#include "sembla/overlay/tex_decode.hpp"

#include <gtest/gtest.h>

#include "sembla/overlay/box_downscale.hpp"
#include "sembla/overlay/png_test_support.hpp"

using namespace sembla;
using namespace sembla::test;

namespace {

// A xorshift generator: the same seed gives the same pixels in every run, so a mismatch can be
// repeated. The seed must not be 0, which the three shifts would keep at 0 for good.
std::vector<std::uint32_t> random_pixels(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint32_t> out(count);
    for (std::uint32_t& p : out) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        p = seed;
    }
    return out;
}

// The box filter straight from its definition, for one output pixel at a time.
DecodedTexture plain_box_filter(const std::vector<std::uint32_t>& pixels, std::uint32_t w,
                                std::uint32_t h) {
    const TextureSize out = scaled_size(w, h);
    DecodedTexture t;
    t.width = out.width;
    t.height = out.height;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint32_t y0 = y * h / out.height;
        // A box ends where the next begins, so each source row counts once. 10 columns into 3 give
        // 0-3, 3-6 and 6-10. The inner max keeps a box from being empty, which would make n zero
        // below.
        const std::uint32_t y1 = std::min(std::max((y + 1) * h / out.height, y0 + 1), h);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint32_t x0 = x * w / out.width;
            const std::uint32_t x1 = std::min(std::max((x + 1) * w / out.width, x0 + 1), w);
            const std::uint32_t n = (x1 - x0) * (y1 - y0);
            std::uint32_t pixel = 0;
            for (unsigned c = 0; c < 4; ++c) {
                std::uint32_t sum = 0;
                for (std::uint32_t sy = y0; sy < y1; ++sy) {
                    for (std::uint32_t sx = x0; sx < x1; ++sx) {
                        sum += (pixels[std::size_t{sy} * w + sx] >> (8 * c)) & 0xFF;
                    }
                }
                // Adding n / 2 rounds to nearest. A box full of 255 still gives 255, so no channel
                // spills into the next.
                pixel |= ((sum + n / 2) / n) << (8 * c);
            }
            t.pixels.push_back(pixel);
        }
    }
    return t;
}

} // namespace

TEST(Downscale, KeepsTheAspectWithinFiveHundredTwelve) {
    struct Case {
        std::uint32_t w, h, out_w, out_h;
    };
    // The longer side becomes 512 and the other is rounded to nearest: 300 x 512 / 1000 = 153.6
    // gives 154, and 699 x 512 / 700 = 511.3 gives 511. A side never falls below 1 (1 x 5000), and
    // small images keep their size.
    const Case cases[] = {
        {1024, 512, 512, 256},  {300, 1000, 154, 512},    {10, 2000, 3, 512},
        {1, 5000, 1, 512},      {513, 1, 512, 1},         {512, 512, 512, 512},
        {100, 7, 100, 7},       {16384, 16384, 512, 512}, {16384, 1, 512, 1},
        {1000, 1000, 512, 512}, {700, 699, 512, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(scaled_size(c.w, c.h), (TextureSize{c.out_w, c.out_h}));
    }
}

TEST(Downscale, AveragesEachBoxWithRounding) {
    // Reds 1, 2, 2, 2 in the first 2 x 2 box: (7 + 2) / 4 = 2.
    std::vector<std::uint32_t> pixels(1024 * 2, 0xFF000000);
    pixels[0] = 0xFF000001;
    pixels[1] = 0xFF000002;
    // Index 1024 starts the second row, so these two lie under the first two.
    pixels[1024] = 0xFF000002;
    pixels[1025] = 0xFF000002;
    const DecodedTexture t = box_downscale(pixels, 1024, 2);
    ASSERT_EQ(t.width, 512u);
    ASSERT_EQ(t.height, 1u);
    EXPECT_EQ(t.pixels[0], 0xFF000002u);
    EXPECT_EQ(t.pixels[1], 0xFF000000u);
    // Boxes of unequal size (300 into 154 columns, 1000 into 512 rows) and the definition agree.
    for (const TextureSize size :
         {TextureSize{300, 1000}, TextureSize{10, 2000}, TextureSize{1030, 517},
          TextureSize{513, 1}, TextureSize{3, 3}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        // The width serves as the seed. In the 513 x 1 case only the last box holds two pixels.
        const auto source = random_pixels(std::size_t{size.width} * size.height, size.width);
        const DecodedTexture ours = box_downscale(source, size.width, size.height);
        const DecodedTexture plain = plain_box_filter(source, size.width, size.height);
        EXPECT_EQ(ours.width, plain.width);
        EXPECT_EQ(ours.height, plain.height);
        EXPECT_EQ(ours.pixels, plain.pixels);
    }
}

// A 1024 x 512 PNG comes out 512 x 256, the average of its 2 x 2 boxes.
TEST(DecodeTexture, ScalesLargeImagesDown) {
    Bytes raw;
    for (std::uint32_t y = 0; y < 512; ++y) {
        // Each PNG row starts with its filter byte; 0 leaves the samples as they are.
        raw.push_back(0);
        for (std::uint32_t x = 0; x < 1024; ++x) {
            raw.push_back(static_cast<std::uint8_t>(x % 2 == 0 ? 10 : 20));
        }
    }
    const std::optional<DecodedTexture> t = decode_texture(simple_png(1024, 512, 8, 0, raw));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 512u);
    EXPECT_EQ(t->height, 256u);
    EXPECT_EQ(t->pixels.size(), 512u * 256u);
    EXPECT_EQ(t->pixels[300], 0xFF0F0F0Fu) << "(10 + 20 + 10 + 20 + 2) / 4 = 15";
}

TEST(DecodeTexture, AnythingButPngAndJpegGivesNone) {
    const Bytes png_only_signature(k_png_signature, k_png_signature + 8);
    // The empty input, the single byte and the GIF match neither signature and end in
    // `decode_texture` itself. The others pass that test, so the PNG or JPEG decoder has to refuse
    // them.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}},
        {"FF D8 and garbage", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"FF D8 alone", {0xFF, 0xD8}},
        {"a PNG signature alone", png_only_signature},
        {"a PNG signature and garbage",
         [] {
             Bytes b(k_png_signature, k_png_signature + 8);
             b.resize(64, 0xAB);
             return b;
         }()},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode_texture(bytes));
    }
}
