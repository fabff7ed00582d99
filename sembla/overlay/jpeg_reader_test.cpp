#include "sembla/overlay/jpeg_reader.hpp"

#include <gtest/gtest.h>

#include "sembla/overlay/png_test_support.hpp"
#include "sembla/overlay/tex_fixtures_test_support.hpp"

using namespace sembla;
using namespace sembla::test;

namespace {

Bytes fixture(const std::string& name) {
    return read_file_bytes(testdata_dir() / name);
}

// A DHT segment of one table (class 0, destination `destination`) with these code counts.
Bytes huffman_segment(std::uint8_t destination, const std::uint8_t (&counts)[16]) {
    unsigned codes = 0;
    for (const std::uint8_t c : counts) {
        codes += c;
    }
    const unsigned length = 2 + 17 + codes;
    Bytes out = {0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8),
                 static_cast<std::uint8_t>(length), destination};
    for (const std::uint8_t c : counts) {
        out.push_back(c);
    }
    for (unsigned i = 0; i < codes; ++i) {
        out.push_back(static_cast<std::uint8_t>(i));
    }
    return out;
}

Bytes with_inserted(const Bytes& file, std::size_t at, const Bytes& part) {
    Bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), part.begin(), part.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return out;
}

// 255 codes of 16 bits and one of 15: 256 codes, a complete table; 45 more overflow it.
constexpr std::uint8_t k_full_counts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255};
constexpr std::uint8_t k_over_counts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 45, 255};

} // namespace

// The packaged stb writes past its tables for a DHT of more than 256 codes; such a file is
// refused wherever stb would meet the segment, and a full table of 256 still decodes.
TEST(JpegReader, RefusesHuffmanTablesOfMoreThan256Codes) {
    const Bytes baseline = fixture("jpeg/grey_baseline.jpg");
    const Bytes progressive = fixture("jpeg/colour_progressive.jpg");
    const std::optional<DecodedTexture> plain = decode_jpeg(baseline);
    ASSERT_TRUE(plain);
    const std::optional<DecodedTexture> full =
        decode_jpeg(with_inserted(baseline, 2, huffman_segment(3, k_full_counts)));
    ASSERT_TRUE(full) << "an unused table of 256 codes";
    EXPECT_EQ(full->pixels, plain->pixels);
    const Bytes over = huffman_segment(3, k_over_counts);
    Bytes stray = {0x12, 0x34};
    stray.insert(stray.end(), over.begin(), over.end());
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"after SOI", with_inserted(baseline, 2, over)},
        {"after stray bytes", with_inserted(baseline, 2, stray)},
        {"between scans", with_inserted(progressive, progressive.size() - 2, over)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_jpeg(c.file));
    }
}

// Every prefix of a file and changes all over it: a texture of its size or none, never a crash.
TEST(JpegReader, TruncationAndCorruptionSweeps) {
    for (const JpegFixture& f : jpeg_fixtures()) {
        SCOPED_TRACE(f.name);
        const Bytes file = fixture(f.name);
        const auto check = [](const std::optional<DecodedTexture>& t) {
            if (t) {
                EXPECT_EQ(t->width, k_jpeg_fixture_width);
                EXPECT_EQ(t->height, k_jpeg_fixture_height);
                EXPECT_EQ(t->pixels.size(), std::size_t{t->width} * t->height);
            }
        };
        for (std::size_t n = 0; n < file.size(); n += 3) {
            check(decode_jpeg(std::span(file).first(n)));
        }
        for (std::size_t at = 2; at < file.size(); at += 5) {
            for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes broken = file;
                broken[at] ^= flip;
                const std::optional<DecodedTexture> t = decode_jpeg(broken);
                if (t) {
                    EXPECT_GE(t->width, 1u);
                    EXPECT_LE(t->width, 512u);
                    EXPECT_EQ(t->pixels.size(), std::size_t{t->width} * t->height);
                }
            }
        }
    }
}
