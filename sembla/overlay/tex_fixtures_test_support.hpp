// Test support: the fixtures under testdata/, shared by the test that writes them (native, with
// zlib, libpng and libjpeg-turbo) and the tests that decode them in both builds.
//
// Each image fixture X (PNG or JPEG) has its expected decoding beside it as X.tex, in the side
// file format. The zlib fixtures inflate to `sample_text`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sembla::test {

inline std::filesystem::path testdata_dir() {
    return std::filesystem::path(SEMBLA_OVERLAY_TESTDATA);
}

// Text-like bytes with repeats near and far, the same in every build.
inline std::vector<std::uint8_t> sample_text(std::size_t size) {
    static constexpr const char* k_words[] = {"quarn ",   "sembla ", "texture ", "mesh ",
                                              "overlay ", "\n",      "pixel ",   "row "};
    std::vector<std::uint8_t> out;
    std::uint32_t state = 12345;
    while (out.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* word = k_words[(state >> 16) % 8];
        for (const char* c = word; *c != 0 && out.size() < size; ++c) {
            out.push_back(static_cast<std::uint8_t>(*c));
        }
        if ((state >> 8) % 7 == 0 && out.size() < size) {
            out.push_back(static_cast<std::uint8_t>(state >> 24)); // a byte that breaks matches
        }
    }
    return out;
}

inline constexpr std::size_t k_zlib_fixture_size = 20000;
// Stored (level 0), fixed codes (Z_FIXED) and dynamic codes (level 9).
inline const std::vector<std::string>& zlib_fixtures() {
    static const std::vector<std::string> names = {"zlib/stored.z", "zlib/fixed.z",
                                                   "zlib/dynamic.z"};
    return names;
}

// Every colour type and bit depth pair, plain and Adam7; then the special ones.
struct PngFixture {
    std::string name;
    std::uint8_t colour;
    std::uint8_t depth;
    bool interlaced;
    bool transparency; // a tRNS chunk (key colour or palette alphas)
};
inline const std::vector<PngFixture>& png_fixtures() {
    static const std::vector<PngFixture> list = [] {
        struct Pair {
            std::uint8_t colour, depth;
        };
        const Pair pairs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
        std::vector<PngFixture> out;
        for (const Pair& p : pairs) {
            for (const bool interlaced : {false, true}) {
                const bool trns = p.colour == 0 || p.colour == 2 || p.colour == 3;
                out.push_back({"png/c" + std::to_string(p.colour) + "_d" + std::to_string(p.depth) +
                                   (interlaced ? "_adam7" : "") + ".png",
                               p.colour, p.depth, interlaced, trns && interlaced});
            }
        }
        return out;
    }();
    return list;
}
// Several IDAT chunks, and a source larger than 512 that is scaled down.
inline constexpr const char* k_png_split_fixture = "png/split_idat.png";
inline constexpr const char* k_png_wide_fixture = "png/wide_600x10.png";

struct JpegFixture {
    std::string name;
    bool colour;
    bool progressive;
};
inline const std::vector<JpegFixture>& jpeg_fixtures() {
    static const std::vector<JpegFixture> list = {{"jpeg/grey_baseline.jpg", false, false},
                                                  {"jpeg/grey_progressive.jpg", false, true},
                                                  {"jpeg/colour_baseline.jpg", true, false},
                                                  {"jpeg/colour_progressive.jpg", true, true}};
    return list;
}
inline constexpr std::uint32_t k_jpeg_fixture_width = 48;
inline constexpr std::uint32_t k_jpeg_fixture_height = 32;

} // namespace sembla::test
