/*
 * Tests the chunk walk on files assembled byte by byte, then runs the whole parser over damaged
 * copies of a valid triangle file. The hand-built files start with a declared length of 0, take
 * their chunks, and get the real length written in last. The sweeps cut or overwrite bytes and
 * check that parse_glb either fails or returns a mesh that still holds together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/gltf/container.hpp"
#include "quarn/gltf/glb_writer_test_support.hpp"
#include "quarn/gltf/parse_glb.hpp"

using namespace quarn;
using quarn::test::put_u32;

namespace {

std::vector<std::uint8_t> header(std::uint32_t magic, std::uint32_t version, std::uint32_t length) {
    std::vector<std::uint8_t> out;
    put_u32(out, magic);
    put_u32(out, version);
    put_u32(out, length);
    return out;
}

// Writes the data without padding, so the next chunk header may start at an offset that isn't a
// multiple of 4.
void add_chunk(std::vector<std::uint8_t>& out, std::uint32_t type, std::string_view data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    put_u32(out, type);
    out.insert(out.end(), data.begin(), data.end());
}

// Overwrites bytes 8 to 11, the header's length field, so `out` must already hold the 12-byte
// header. Chunks added later aren't counted.
void set_length(std::vector<std::uint8_t>& out) {
    const auto n = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) {
        out[8 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
}

std::string text_of(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

} // namespace

TEST(GlbContainer, HeaderErrors) {
    EXPECT_EQ(read_glb_container(std::vector<std::uint8_t>(11, 0)).error(), GlbError::Truncated);
    EXPECT_EQ(read_glb_container(header(0x46546C66, 2, 12)).error(), GlbError::BadMagic);
    EXPECT_EQ(read_glb_container(header(k_glb_magic, 1, 12)).error(), GlbError::BadVersion);
    EXPECT_EQ(read_glb_container(header(k_glb_magic, 2, 12)).error(), GlbError::NoJsonChunk);
    // A declared 11 is less than the header itself, and a declared 13 is more than the 12 bytes
    // given; both count as truncated.
    EXPECT_EQ(read_glb_container(header(k_glb_magic, 2, 11)).error(), GlbError::Truncated);
    EXPECT_EQ(read_glb_container(header(k_glb_magic, 2, 13)).error(), GlbError::Truncated);
    // 19 bytes are one short of the 12-byte header plus an 8-byte chunk header, so no chunk can
    // start.
    auto short_chunk = header(k_glb_magic, 2, 19);
    short_chunk.resize(19, 0);
    EXPECT_EQ(read_glb_container(short_chunk).error(), GlbError::NoJsonChunk);
}

TEST(GlbContainer, ChunkWalk) {
    // BIN first, an unknown chunk, two JSON chunks with lengths that are not multiples of 4.
    auto file = header(k_glb_magic, 2, 0);
    // Three bytes of data put the next chunk header at 12 + 8 + 3 = 23; a walk that rounded up to
    // 24 would misread it.
    add_chunk(file, k_glb_chunk_bin, "abc");
    add_chunk(file, 0x12345678, "zz");
    add_chunk(file, k_glb_chunk_json, "{\"a\":1}");
    add_chunk(file, k_glb_chunk_json, "{}");
    add_chunk(file, k_glb_chunk_bin, "second");
    set_length(file);
    file.push_back(0xEE); // past the declared length: never looked at
    const auto chunks = read_glb_container(file);
    ASSERT_TRUE(chunks);
    EXPECT_EQ(text_of(chunks->json), "{\"a\":1}");
    ASSERT_TRUE(chunks->bin);
    EXPECT_EQ(text_of(*chunks->bin), "abc");
}

TEST(GlbContainer, NoBinChunkIsNotAnErrorHere) {
    auto file = header(k_glb_magic, 2, 0);
    add_chunk(file, k_glb_chunk_json, "{}");
    set_length(file);
    const auto chunks = read_glb_container(file);
    ASSERT_TRUE(chunks);
    EXPECT_FALSE(chunks->bin);
}

TEST(GlbContainer, ChunkPastDeclaredLengthIsTruncated) {
    auto file = header(k_glb_magic, 2, 0);
    add_chunk(file, k_glb_chunk_json, "{}");
    add_chunk(file, k_glb_chunk_bin, "abcd");
    set_length(file);
    // The last chunk is 8 header bytes and 4 data bytes, so 12 from the end is the low byte of its
    // size. Its data starts at 30 and would end at 35, past the declared 34.
    file[file.size() - 12] = 5; // BIN chunk claims 5 bytes, 4 are there
    EXPECT_EQ(read_glb_container(file).error(), GlbError::Truncated);
    // A huge chunk length cannot wrap the 64-bit end check.
    for (int i = 0; i < 4; ++i) {
        file[file.size() - 12 + i] = 0xFF;
    }
    EXPECT_EQ(read_glb_container(file).error(), GlbError::Truncated);
}

TEST(GlbContainer, MissingJsonChunk) {
    auto file = header(k_glb_magic, 2, 0);
    add_chunk(file, k_glb_chunk_bin, "abcd");
    set_length(file);
    EXPECT_EQ(read_glb_container(file).error(), GlbError::NoJsonChunk);
}

// Every prefix of a valid file fails cleanly: the declared length no longer fits.
TEST(GlbContainer, TruncationSweep) {
    const auto file = quarn::test::triangle_glb();
    ASSERT_TRUE(parse_glb(file));
    // Prefixes under 12 bytes fail the header size check, longer ones the declared length; both
    // must give the same code.
    for (std::size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        const auto r = parse_glb(std::span(file.data(), n));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), GlbError::Truncated);
    }
}

// Prefixes with the length field patched to match: the chunk walk itself must fail cleanly.
TEST(GlbContainer, TruncationSweepWithMatchingLength) {
    const auto file = quarn::test::triangle_glb();
    // Starts at 12 because set_length needs a whole header to write into. A cut inside the BIN
    // chunk's header passes the walk with no BIN chunk, so there parse_glb has to fail in a later
    // step.
    for (std::size_t n = 12; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        set_length(cut);
        EXPECT_FALSE(parse_glb(cut)); // crashes or leaks are what this catches
    }
}

// Every byte of the header and both chunk headers, set to a range of values.
TEST(GlbContainer, CorruptionSweepOverHeaderFields) {
    const auto file = quarn::test::triangle_glb();
    // Byte 12 holds the first chunk's size. That chunk's data starts at 12 + 8 = 20, so the second
    // chunk header starts at 20 + json_len.
    const std::uint32_t json_len = load_u32_le(file.data() + 12);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < 20; ++i) {
        positions.push_back(i);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        positions.push_back(20 + json_len + i);
    }
    for (const std::size_t pos : positions) {
        for (const int value : {0x00, 0x01, 0x03, 0x7F, 0x80, 0xFE, 0xFF}) {
            SCOPED_TRACE(testing::Message() << "byte " << pos << " = " << value);
            auto bad = file;
            bad[pos] = static_cast<std::uint8_t>(value);
            const auto r = parse_glb(bad);
            // A value may equal the byte already there; the file is then unchanged and must still
            // parse.
            if (bad == file) {
                EXPECT_TRUE(r);
            } else if (r) {
                EXPECT_GE(r->positions.size(), 1u);
                EXPECT_EQ(r->indices.size() % 3, 0u);
            }
        }
    }
}
