// The fixtures under testdata/ decode to the pixels stored beside them, in both builds: under
// Wine this checks mingw's build of the inflate, the PNG reader and stb_image.
#include <gtest/gtest.h>

#include <cstring>

#include "sembla/overlay/inflate.hpp"
#include "sembla/overlay/png_test_support.hpp"
#include "sembla/overlay/tex_decode.hpp"
#include "sembla/overlay/tex_file.hpp"
#include "sembla/overlay/tex_fixtures_test_support.hpp"

using namespace sembla;
using namespace sembla::test;

namespace {

// Names are relative to the testdata folder and keep their extension. A name added here needs its
// expected pixels stored beside it, or the decoding test stops at that fixture.
std::vector<std::string> image_fixtures() {
    std::vector<std::string> names;
    for (const PngFixture& f : png_fixtures()) {
        names.push_back(f.name);
    }
    names.push_back(k_png_split_fixture);
    names.push_back(k_png_wide_fixture);
    for (const JpegFixture& f : jpeg_fixtures()) {
        names.push_back(f.name);
    }
    return names;
}

} // namespace

TEST(Fixtures, ZlibStreamsInflateToTheirText) {
    // The text is generated again, not read from a file, so changing `sample_text` means writing
    // the streams anew. Its exact size is also the inflate limit.
    const std::vector<std::uint8_t> text = sample_text(k_zlib_fixture_size);
    for (const std::string& name : zlib_fixtures()) {
        SCOPED_TRACE(name);
        const Bytes stream = read_file_bytes(testdata_dir() / name);
        ASSERT_FALSE(stream.empty());
        const auto out = zlib_inflate(stream, text.size());
        ASSERT_TRUE(out) << inflate_error_text(out.error());
        EXPECT_EQ(out->bytes, text);
    }
}

TEST(Fixtures, ImagesDecodeToTheStoredPixels) {
    for (const std::string& name : image_fixtures()) {
        SCOPED_TRACE(name);
        const Bytes file = read_file_bytes(testdata_dir() / name);
        // The suffix follows the whole name, as in "png/c0_d1.png.tex", unlike `tex_side_path`,
        // which would replace the extension.
        const auto expected = parse_tex_file(read_file_bytes(testdata_dir() / (name + ".tex")));
        ASSERT_TRUE(expected);
        const std::optional<DecodedTexture> decoded = decode_texture(file);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, expected->width);
        EXPECT_EQ(decoded->height, expected->height);
        // Must stop the test on a mismatch, since the memcmp below reads this many bytes from both
        // buffers.
        ASSERT_EQ(decoded->pixels.size() * 4, expected->rgba.size());
        // Comparing raw memory works because a pixel holds red in its lowest byte, which a
        // little-endian machine stores first, as the file does.
        EXPECT_EQ(std::memcmp(decoded->pixels.data(), expected->rgba.data(), expected->rgba.size()),
                  0);
    }
}
