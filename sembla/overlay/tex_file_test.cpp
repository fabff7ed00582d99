/*
 * Checks how a side file's path is formed and which files count as a texture. `tex` builds files
 * whose pixel data need not match the sides in the header, so the tests can tell a file of the
 * exact size from one that is short, long or claims sides whose product wraps. The same rule is
 * tested on bytes in memory and on files read by path.
 */
#include "sembla/overlay/tex_file.hpp"

#include <gtest/gtest.h>

#include "sembla/overlay/overlay_files_test_support.hpp"

using namespace sembla;

namespace {

std::vector<std::uint8_t> tex(std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes) {
    std::vector<std::uint8_t> out;
    for (const std::uint32_t v : {width, height}) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    // The bytes added here are zero; the loop then gives the first 64 distinct values, so pixels
    // taken from a wrong offset would not compare equal.
    out.resize(8 + pixel_bytes);
    for (std::size_t i = 0; i < pixel_bytes && i < 64; ++i) {
        out[8 + i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return out;
}

} // namespace

TEST(TexSidePath, CutsTheExtensionOfTheFileNameOnly) {
    struct Case {
        std::string_view mesh, side;
    };
    // The dot must belong to the file name, but may be its first character: "dir\.glb" loses the
    // whole name. Only the last extension goes, so "a.b.vrm" keeps "a.b".
    const Case cases[] = {
        {"C:\\game\\mods\\models\\body.glb", "C:\\game\\mods\\models\\body.tex"},
        {"models/x.y/a.glb", "models/x.y/a.tex"},
        {"models\\x.y\\body", "models\\x.y\\body.tex"}, // a dotted folder keeps its name
        {"models/x.y/body", "models/x.y/body.tex"},
        {"a.b.vrm", "a.b.tex"},
        {"plain", "plain.tex"},
        {"", ".tex"},
        {"dir\\.glb", "dir\\.tex"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tex_side_path(c.mesh), c.side) << c.mesh;
    }
}

TEST(TexFile, AcceptsOnlyTheExactSize) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool ok;
    };
    // The large sides are chosen to fool narrower arithmetic. In 32 bits, 2^32 - 1 squared is 1,
    // and times 4 that matches the 4 bytes present; 2^30 x 4 becomes 0 and matches a bare header.
    const Case cases[] = {
        {"2 x 2 in 24 bytes", tex(2, 2, 16), true},
        {"one byte more", tex(2, 2, 17), false},
        {"one byte less", tex(2, 2, 15), false},
        {"1 x 1", tex(1, 1, 4), true},
        {"header alone", tex(0, 0, 0), false},
        {"zero width", tex(0, 5, 0), false},
        {"seven bytes", std::vector<std::uint8_t>(7, 1), false},
        // 4 x 2^31 x 2^31 wraps to 0 in 64 bits: the 8-byte file must not pass.
        {"2^31 x 2^31 in 8 bytes", tex(0x80000000u, 0x80000000u, 0), false},
        {"2^32 - 1 squared", tex(0xFFFFFFFFu, 0xFFFFFFFFu, 4), false},
        {"2^30 x 4 wraps 32 bits", tex(0x40000000u, 4, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BakedTexture> t = parse_tex_file(c.bytes);
        ASSERT_EQ(t.has_value(), c.ok);
        if (t) {
            EXPECT_EQ(t->rgba, std::vector<std::uint8_t>(c.bytes.begin() + 8, c.bytes.end()));
        }
    }
}

// 4096 x 4096 is the largest texture the 64 MiB + 8 limit lets through.
TEST(TexFile, HoldsAtMostSixteenMillionPixels) {
    EXPECT_TRUE(parse_tex_file(tex(4096, 4096, 4096 * 4096 * 4)));
    // This file is exactly as long as its header says, but 16,384 bytes over the limit, so the
    // limit alone refuses it.
    EXPECT_FALSE(parse_tex_file(tex(4096, 4097, 4096 * 4097 * 4)));
}

TEST(TexFile, ReadsThroughTheFileFunctions) {
    test::FileFolder files;
    const std::vector<std::uint8_t> good = tex(3, 2, 24);
    files.put("mods/models/car.tex", std::string(good.begin(), good.end()));
    files.put("mods/models/short.tex", std::string(good.begin(), good.end() - 1));
    // No car.glb is written: the mesh path only serves to form the side file's name.
    const std::optional<BakedTexture> t =
        read_tex_file(tex_side_path(files.path("mods/models/car.glb")));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 3u);
    EXPECT_EQ(t->height, 2u);
    EXPECT_EQ(t->rgba, std::vector<std::uint8_t>(good.begin() + 8, good.end()));
    EXPECT_FALSE(read_tex_file(files.path("mods/models/short.tex")));
    EXPECT_FALSE(read_tex_file(files.path("mods/models/none.tex")));
    // Past the read limit a file is absent, whatever its header says.
    files.put_sparse("mods/models/huge.tex", k_tex_file_limit + 1);
    EXPECT_FALSE(read_tex_file(files.path("mods/models/huge.tex")));
}

// Every prefix of a valid file and every value of its header bytes: accepted only when exact.
TEST(TexFile, TruncationAndCorruptionSweeps) {
    const std::vector<std::uint8_t> good = tex(3, 2, 24);
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(parse_tex_file(std::span(good).first(n))) << n;
    }
    // With one side unchanged, 24 pixel bytes fit a single value of the other, so only the
    // original byte value should be accepted.
    for (std::size_t at = 0; at < 8; ++at) {
        for (unsigned value = 0; value < 256; ++value) {
            std::vector<std::uint8_t> broken = good;
            broken[at] = static_cast<std::uint8_t>(value);
            const std::optional<BakedTexture> t = parse_tex_file(broken);
            if (t) {
                EXPECT_EQ(std::uint64_t{t->width} * t->height * 4 + 8, broken.size());
            }
        }
    }
}
