/*
 * Checks the zlib decompressor and its Adler-32 against data whose plain bytes are known in
 * advance. Input comes from fixture files, from helper encoders, and from far_match_stream, which
 * splices a hand-written fixed-code block onto a stored stream. Tests compare the output bytes,
 * the total and the exact error code, and probe each limit at its edge: distance, output size and
 * kept prefix. The closing sweep cuts and alters streams, where the outcome is less specific, so
 * it only asserts failure or a bounded total.
 */
#include "sembla/overlay/inflate.hpp"

#include <gtest/gtest.h>

#include "sembla/overlay/png_test_support.hpp"
#include "sembla/overlay/tex_fixtures_test_support.hpp"

using namespace sembla;
using namespace sembla::test;

namespace {

// Adler-32 straight from its definition, one modulo per byte.
std::uint32_t plain_adler(std::span<const std::uint8_t> bytes) {
    // The sum starts at a = 1 and b = 0, so empty input gives 1. Reducing at each byte keeps both
    // sums below 65521, so each fits in 16 bits and the packing below cannot overlap.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (const std::uint8_t v : bytes) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

Bytes dynamic_fixture() {
    return read_file_bytes(testdata_dir() / "zlib/dynamic.z");
}

// `count` stored bytes, then one fixed-code block with a 258-byte match at `distance`.
Bytes far_match_stream(std::size_t count, std::uint32_t distance, Bytes& out_expected) {
    // The distance must be 1 to 32768. With 0 the code search below would run past entry 0, and
    // above 32768 the remainder no longer fits the 13 extra bits. A distance greater than `count`
    // is allowed and yields a deliberately invalid stream.
    out_expected = sample_text(count);
    const Bytes stored = zlib_stored(out_expected);
    // The stored stream without its checksum and with its last block no longer last.
    Bytes stream(stored.begin(), stored.end() - 4);
    // Walks the stored blocks from just after the two-byte zlib header. Each has one header byte,
    // a little-endian 16-bit length, its complement, then the data, hence the step of 5 + length.
    // Zeroing the header byte clears the final-block bit, so that decoding goes on into the
    // appended block.
    for (std::size_t at = 2; at < stream.size();) {
        const std::size_t length = stream[at + 1] | (stream[at + 2] << 8);
        stream[at] = 0;
        at += 5 + length;
    }
    // Stored data ends on a byte boundary, so this block can be built separately and appended as
    // whole bytes. The first bit marks it as final, and the next two choose type 1, the fixed
    // codes.
    BitWriter block;
    block.bits(1, 1);
    block.bits(1, 2);
    fixed_literal(block, 285); // length 258
    // Distance codes 26..29 cover 8193..32768 with 12 or 13 extra bits.
    static constexpr std::uint32_t base[30] = {
        1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    // Picks the largest base not above the distance and sends the remainder as extra bits. For
    // 32768 that is code 29, base 24577 and remainder 8191, which just fills 13 bits; for 11 it is
    // code 6, base 9 and remainder 2 in 2 bits.
    std::uint32_t code = 29;
    while (base[code] > distance) {
        --code;
    }
    block.code(code, 5);
    block.bits(distance - base[code], code < 4 ? 0 : code / 2 - 1);
    fixed_literal(block, 256);
    const Bytes body = block.take();
    stream.insert(stream.end(), body.begin(), body.end());
    // Extends the expected text as a decoder would. When the distance is under 258 the source
    // overlaps the bytes being added: distance 10 repeats the last ten bytes over and over.
    // Indexing is used because push_back may move the storage. If the distance is too great, there
    // is no valid output to add.
    if (distance <= out_expected.size()) {
        const std::size_t from = out_expected.size() - distance;
        for (std::size_t i = 0; i < 258; ++i) {
            out_expected.push_back(out_expected[from + i]);
        }
    }
    put_be32(stream, adler32(out_expected));
    return stream;
}

} // namespace

TEST(Adler32, MatchesItsDefinition) {
    EXPECT_EQ(adler32(std::span<const std::uint8_t>()), 1u);
    const std::string_view wiki = "Wikipedia";
    // The low half, 0x0398 or 920, is 1 plus the nine character values, which add up to 919.
    EXPECT_EQ(adler32({reinterpret_cast<const std::uint8_t*>(wiki.data()), wiki.size()}),
              0x11E60398u);
    // Long runs of 0xFF push the sums towards their 32-bit bound before each modulo.
    const Bytes ones(100'000, 0xFF);
    EXPECT_EQ(adler32(ones), plain_adler(ones));
    const Bytes text = sample_text(50'000);
    // Feeding the first part's result in as the starting value must equal one pass over the whole
    // text.
    EXPECT_EQ(adler32(std::span(text).subspan(20'000), adler32(std::span(text).first(20'000))),
              plain_adler(text));
}

// Streams made by zlib (stored, fixed and dynamic blocks) and by hand.
TEST(Inflate, DecodesEveryBlockType) {
    const Bytes text = sample_text(k_zlib_fixture_size);
    for (const std::string& name : zlib_fixtures()) {
        SCOPED_TRACE(name);
        const auto out = zlib_inflate(read_file_bytes(testdata_dir() / name), 1 << 20);
        ASSERT_TRUE(out) << inflate_error_text(out.error());
        EXPECT_EQ(out->bytes, text);
        EXPECT_EQ(out->total, text.size());
    }
    const Bytes empty;
    // A limit of 0 is enough for an empty output, since the limit is the largest size allowed.
    const auto nothing = zlib_inflate(zlib_stored(empty), 0);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->bytes.empty());
    const Bytes runs(70'000, 'q');
    const auto runs_out = zlib_inflate(zlib_runs(runs), runs.size());
    ASSERT_TRUE(runs_out);
    EXPECT_EQ(runs_out->bytes, runs);
}

TEST(Inflate, MatchDistancesReachTheWholeWindowAndNoFurther) {
    struct Case {
        std::size_t count;
        std::uint32_t distance;
        bool ok;
    };
    // With 40000 bytes the match starts at offset 7232, so older output exists but lies out of
    // reach. In the last case a 258-byte match at distance 10 must read bytes it has itself just
    // written.
    const Case cases[] = {
        {40'000, 32'768, true},  // the largest distance DEFLATE has
        {32'768, 32'768, true},  // back to the very first byte
        {32'767, 32'768, false}, // one before the start
        {10, 11, false},         {10, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " bytes, distance " << c.distance);
        Bytes expected;
        const Bytes stream = far_match_stream(c.count, c.distance, expected);
        const auto out = zlib_inflate(stream, 1 << 20);
        if (c.ok) {
            ASSERT_TRUE(out) << inflate_error_text(out.error());
            EXPECT_EQ(out->bytes, expected);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error(), InflateError::BadDistance);
        }
    }
}

TEST(Inflate, LimitCountsEveryOutputByte) {
    const Bytes text = sample_text(k_zlib_fixture_size);
    const Bytes stream = dynamic_fixture();
    EXPECT_TRUE(zlib_inflate(stream, text.size()));
    const auto over = zlib_inflate(stream, text.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), InflateError::TooLong);
    // The same limit one byte short is tried on stored data, which reaches the output without
    // Huffman decoding.
    const auto stored_over = zlib_inflate(zlib_stored(text), text.size() - 1);
    ASSERT_FALSE(stored_over);
    EXPECT_EQ(stored_over.error(), InflateError::TooLong);
}

// Past the kept bytes the stream is still decoded through the sliding window and checked.
TEST(Inflate, KeepsOnlyTheFirstBytesAndStillChecksTheRest) {
    const Bytes text = sample_text(300'000);
    const Bytes streams[] = {zlib_stored(text), zlib_runs(Bytes(300'000, 7)),
                             read_file_bytes(testdata_dir() / "zlib/dynamic.z")};
    const Bytes expected[] = {text, Bytes(300'000, 7), sample_text(k_zlib_fixture_size)};
    for (std::size_t s = 0; s < 3; ++s) {
        // The values run from keeping nothing to a `keep` above even the output limit, which must
        // act as a cap and not as an expected size.
        for (const std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{4000},
                                       std::size_t{40'000}, std::size_t{1} << 30}) {
            SCOPED_TRACE(testing::Message() << "stream " << s << " keep " << keep);
            const auto out = zlib_inflate(streams[s], 1 << 20, keep);
            ASSERT_TRUE(out) << inflate_error_text(out.error());
            EXPECT_EQ(out->total, expected[s].size());
            const std::size_t kept = std::min(keep, expected[s].size());
            EXPECT_EQ(out->bytes, Bytes(expected[s].begin(), expected[s].begin() + kept));
            Bytes broken = streams[s];
            // The last byte belongs to the stored checksum, so the data still decodes in full.
            // Even with `keep` 0 the mismatch must be found, which requires summing the bytes that
            // were dropped.
            broken.back() ^= 1;
            const auto bad = zlib_inflate(broken, 1 << 20, keep);
            ASSERT_FALSE(bad);
            EXPECT_EQ(bad.error(), InflateError::BadChecksum);
        }
    }
}

TEST(Inflate, RejectsBrokenStreams) {
    const Bytes data = sample_text(100);
    const Bytes good = zlib_stored(data);
    struct Case {
        const char* name;
        Bytes stream;
        InflateError error;
    };
    // Returns a changed copy and leaves `good` intact, so each case differs from a valid stream in
    // one byte.
    const auto with = [&good](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // Header bytes read as a big-endian number must divide by 31: 0x7801 is 31 * 991, and 0x7802
    // leaves 1. 0x78BB is 31 * 997, so that case passes the check and is refused for its
    // dictionary bit, 0x20. In the block type case, 0x07 sets the final bit and both type bits.
    const Case cases[] = {
        {"method 7", with(0, 0x77), InflateError::BadHeader},
        {"window above 32 KiB", with(0, 0x88), InflateError::BadHeader},
        {"header check", with(1, 0x02), InflateError::BadHeader},
        {"preset dictionary", {0x78, 0xBB, 0, 0, 0, 0}, InflateError::BadHeader},
        {"block type 3", {0x78, 0x01, 0x07, 0, 0, 0, 0}, InflateError::BadBlock},
        {"stored length check", with(5, 0x00), InflateError::BadBlock},
        {"checksum", with(good.size() - 1, good.back() ^ 0x80), InflateError::BadChecksum},
        {"empty", {}, InflateError::Truncated},
        // Fixed codes: literal 286 (eight bits 11000110, reversed in the stream).
        {"length symbol 286", {0x78, 0x01, 0x1B, 0x03, 0, 0, 0, 0}, InflateError::BadCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = zlib_inflate(c.stream, 1 << 20);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), c.error) << inflate_error_text(out.error());
    }
}

// Every prefix fails cleanly; every one-byte change fails or gives output within the limit.
TEST(Inflate, TruncationAndCorruptionSweeps) {
    const Bytes streams[] = {dynamic_fixture(), read_file_bytes(testdata_dir() / "zlib/fixed.z"),
                             zlib_stored(sample_text(300))};
    for (const Bytes& stream : streams) {
        // An empty stream would skip both loops below and let the test pass without checking
        // anything.
        ASSERT_FALSE(stream.empty());
        for (std::size_t n = 0; n < stream.size(); ++n) {
            const auto out = zlib_inflate(std::span(stream).first(n), 1 << 20);
            ASSERT_FALSE(out) << "prefix " << n;
        }
        // Every seventh byte is altered in three ways: lowest bit, one higher bit, all bits.
        // Success is tolerated because a change need not make a stream invalid; what must hold is
        // the limit on the total.
        for (std::size_t at = 0; at < stream.size(); at += 7) {
            for (const std::uint8_t flip : {0x01, 0x10, 0xFF}) {
                Bytes broken = stream;
                broken[at] ^= flip;
                const auto out = zlib_inflate(broken, 50'000);
                if (out) {
                    EXPECT_LE(out->total, 50'000u);
                }
            }
        }
    }
}
