/*
 * Checks the vertex encoder by comparing its output with words worked out by hand, for header and
 * streams alike. Most tests build a declaration with layout_of, give it header words made by
 * names, encode a few vertices and read the result back through word_at or bytes_at. The position
 * bytes also go through unpack_position, so that encoder and decoder are held to one format. The
 * replaced operator new records the largest block requested, which lets the size test see whether
 * a refused encoding asked for its bytes; that test has to clear the record just before the call
 * it measures.
 */
#include "quarn/install/vertex_encoder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "quarn-rt/host_link.hpp"
#include "quarn/game/packed_position.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn;

// The largest block asked of the heap, so that a test can tell that a refused encoding never
// allocated its bytes.
namespace {
// Constant-initialised, so allocations made by static initialisers before main can already update
// it.
std::atomic<std::size_t> g_largest_allocation{0};
} // namespace

// These are the program's one allocator, so the block operator delete frees is always malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Raises the maximum without a lock. A failed exchange reloads seen with the current value, so
    // the loop ends either when this size is stored or when another thread has stored one at least
    // as large.
    std::size_t seen = g_largest_allocation.load();
    while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size)) {
    }
    // malloc(0) may return null, which operator new must not do, so an empty request takes one
    // byte.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    // Aborts where the standard operator would throw std::bad_alloc, so neither form of new ever
    // returns null.
    std::abort();
}
// The nothrow form too (std::stable_sort's temporary buffer takes it), or its blocks would come
// from another allocator than the one operator delete frees into.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // Forwarding also records the size, so a buffer obtained this way counts towards the maximum
    // too.
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
// The sized form has to be replaced along with the plain one, because the compiler may call either
// for a block from the operators above.
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// Gives the bits of a float, so header words are compared exactly: there is no tolerance, and 0
// and -0 differ.
std::uint32_t f32(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// A layout with the given slots: (slot, format, size), old offsets 0x1000 + 0x100 * slot.
struct SlotSpec {
    // Index into the layout's slot arrays and also the bit number in its mask.
    std::size_t slot;
    std::uint8_t format;
    // Bytes per vertex. With 0 the mask bit is still set, but the slot gets no stream.
    std::uint8_t size;
};
// Fills only the slots listed; the others keep the defaults of VertexLayout. The offsets differ
// from slot to slot and start at 0x1000, so a header word made by names identifies one slot and is
// never 0, the value for no stream.
VertexLayout layout_of(std::initializer_list<SlotSpec> slots) {
    VertexLayout layout;
    for (const SlotSpec& s : slots) {
        // The shift is done in 64 bits because slots above 31 are in use.
        layout.slot_mask |= 1ull << s.slot;
        layout.slot_formats[s.slot] = s.format;
        layout.slot_sizes[s.slot] = s.size;
        layout.slot_offsets[s.slot] = static_cast<std::uint32_t>(0x1000 + 0x100 * s.slot);
    }
    return layout;
}
// A header word naming the old offset of `slot` with `tag`.
std::uint32_t names(std::size_t slot, std::uint32_t tag) {
    // The offset is halved and shifted past the tag, which must fit in 8 bits. For slot 4 and tag
    // 4: 0x1400 / 2 = 0xA00, giving 0xA0004.
    return static_cast<std::uint32_t>((0x1000 + 0x100 * slot) / 2) << 8 | tag;
}

// Copies the four bytes, so `at` needs no alignment. The caller keeps at + 4 within the vector;
// nothing is checked here.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t w = 0;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
}

// Copies n bytes so that a whole packed vertex can be compared with a literal. The range must lie
// inside the vector.
std::vector<std::uint8_t> bytes_at(const std::vector<std::uint8_t>& bytes, std::size_t at,
                                   std::size_t n) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

} // namespace

// A single vertex has bounds of zero extent, so each scale falls to the floor of 1e-12 and each
// axis gives 0 / 1e-12 + 0.5, truncated to 0. The size is the 128-byte header plus one 8-byte
// position.
TEST(VertexEncoder, MinimalLayoutGivesHeaderAndOnePosition) {
    VertexLayout layout = layout_of({{0, 16, 8}});
    layout.header[0] = names(0, 0x01);
    // Names the same stream as h[0] under another tag: both words must move, each with its own
    // tag.
    layout.header[5] = names(0, 0x2A);
    const std::array<float, 3> p[] = {{1, 2, 3}};
    const auto out = encode_vertices(layout, {.positions = p});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->bytes.size(), 136u);
    EXPECT_EQ(out->vertex_count, 1u);
    EXPECT_EQ(out->slot_offsets[0], 128u);
    for (std::size_t s = 1; s < k_slot_count; ++s) {
        EXPECT_EQ(out->slot_offsets[s], 0u) << s;
    }
    std::array<std::uint32_t, 32> expected{};
    // The stream starts at byte 128, and 128 / 2 = 64.
    expected[0] = 64u << 8 | 0x01;
    expected[5] = 64u << 8 | 0x2A;
    expected[24] = f32(1);
    expected[25] = f32(2);
    expected[26] = f32(3);
    expected[28] = expected[29] = expected[30] = f32(1e-12f);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(word_at(out->bytes, 4 * i), expected[i]) << "h[" << i << "]";
    }
    EXPECT_EQ(word_at(out->bytes, 128), 0u);
    EXPECT_EQ(word_at(out->bytes, 132), 0u);
}

// The middle row, traced: x = 0.5 / (1 / 16777215) + 0.5 = 8388608 = 0x800000, and y gives the
// same. z = 32767.5 + 0.5 = 0x8000. Word 0 is then 0x80000000 and word 1 is 0x80008000, stored low
// byte first.
TEST(VertexEncoder, PositionsQuantiseAgainstTheirBounds) {
    struct Row {
        const char* name;
        std::vector<std::array<float, 3>> positions;
        std::size_t vertex;
        std::vector<std::uint8_t> packed;
    };
    const Row rows[] = {
        {"top of the box is R",
         {{0, 0, 0}, {1, 1, 1}},
         1,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"middle of (0,0,0)-(1,2,3)",
         {{0, 0, 0}, {1, 2, 3}, {0.5f, 1, 1.5f}},
         2,
         {0x00, 0x00, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80}},
        {"not a number takes the minimum",
         {{2, 2, 2}, {4, 4, 4}, {k_nan, 3, 3}},
         2,
         // x: the NaN counted 0 in the bounds, so the box runs from 0 and x = 0 quantises to 0
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto out = encode_vertices(layout_of({{0, 16, 8}}), {.positions = row.positions});
        ASSERT_TRUE(out);
        EXPECT_EQ(bytes_at(out->bytes, 128 + 8 * row.vertex, 8), row.packed);
    }
    // The header keeps the 32-bit scales of the unrounded ones.
    const std::array<float, 3> box[] = {{0, 0, 0}, {1, 2, 3}};
    const auto out = encode_vertices(layout_of({{0, 16, 8}}), {.positions = box});
    ASSERT_TRUE(out);
    EXPECT_EQ(word_at(out->bytes, 4 * 28), f32(static_cast<float>(1.0 / 16777215)));
    EXPECT_EQ(word_at(out->bytes, 4 * 29), f32(static_cast<float>(2.0 / 16777215)));
    EXPECT_EQ(word_at(out->bytes, 4 * 30), f32(static_cast<float>(3.0 / 65535)));
}

// The encoder writes axis order 0 only, so the other orders are tried by changing h[27] in a copy
// of the header. The packed bytes stay the same, and the decoder alone moves the components.
TEST(VertexEncoder, EncodedPositionsDecodeUnderEveryAxisOrder) {
    const std::vector<std::array<float, 3>> p = {
        {-1.5f, 0.25f, 2}, {0.75f, -3, 1.125f}, {0.1f, 0.2f, 0.3f}, {2, 1, -0.5f}};
    const auto out = encode_vertices(layout_of({{0, 16, 8}}), {.positions = p});
    ASSERT_TRUE(out);
    VertexHeader header{};
    std::memcpy(header.data(), out->bytes.data(), 128);
    struct Row {
        std::uint32_t order;
        std::array<std::size_t, 3> from; // decoded component k is input component from[k]
    };
    for (const Row row : {Row{0, {0, 1, 2}}, Row{1, {0, 2, 1}}, Row{2, {2, 1, 0}}}) {
        SCOPED_TRACE(row.order);
        header[27] = row.order;
        for (std::size_t i = 0; i < p.size(); ++i) {
            SCOPED_TRACE(i);
            const Vec3 v = unpack_position(
                header,
                std::span<const std::byte, 8>(
                    reinterpret_cast<const std::byte*>(out->bytes.data() + 128 + 8 * i), 8));
            const float got[3] = {v.x, v.y, v.z};
            for (std::size_t k = 0; k < 3; ++k) {
                // Within one quantisation step of the axis it came from, and the decode's own
                // 32-bit rounding.
                const float step = std::bit_cast<float>(header[28 + row.from[k]]);
                // The extra 1e-6 matters on the 24-bit axes: x spans 3.5, so its step is about
                // 2.1e-7, no larger than the spacing of floats near 2.
                EXPECT_NEAR(got[k], p[i][row.from[k]], step + 1e-6f) << "component " << k;
            }
        }
    }
}

// Covers the slot table in one layout. The attribute lists are shorter than the three positions,
// so the last vertex shows the default of each slot, and the header mixes words that must move
// with words that must stay.
TEST(VertexEncoder, FullLayoutFollowsTheSlotTable) {
    VertexLayout layout = layout_of({
        {0, 16, 8},
        {4, 24, 4},
        {5, 24, 0},
        {9, 24, 4},
        {10, 41, 4},
        {12, 24, 4},
        {16, 28, 4},
        {20, 30, 4},
        {21, 30, 4},
        {24, 28, 4},
        {25, 28, 4},
        {26, 28, 4},
        {28, 16, 8},
        {29, 38, 4},
        {30, 38, 8},
        {31, 16, 4},
    });
    layout.slot_sizes[40] = 4; // mask bit clear: no stream
    layout.slot_offsets[40] = 0x1000 + 0x100 * 40;
    // h[11] names this shared offset. It must follow slot 24 to 272 / 2 = 136, not slot 25 to 288
    // / 2 = 144.
    layout.slot_offsets[25] = layout.slot_offsets[24]; // the first of two equal offsets wins
    layout.header[0] = names(0, 0x01);
    layout.header[1] = names(4, 0x04);
    layout.header[2] = names(16, 0x10);
    layout.header[4] = names(20, 0x14);
    layout.header[6] = names(28, 0x1C);
    layout.header[7] = 0x00999977;      // names no slot: kept
    layout.header[8] = names(40, 0x28); // a slot without a stream: kept
    layout.header[9] = names(5, 0x05);  // a slot of size 0: kept
    layout.header[10] = names(0, 0x33);
    layout.header[11] = names(24, 0x18);
    layout.header[22] = names(31, 0x1F);
    layout.header[23] = 0xDEADBEEF;
    // With T = 0.5, u = 0.0625 becomes 0.125 * 32767 = 4095.875, truncated to 0x0FFF, and v =
    // -0.125 becomes -8191.75, truncated toward zero to -8191 = 0xE001. Together they make the
    // word 0xE0010FFF expected below.
    layout.header[31] = f32(0.5f); // T
    layout.header[27] = 5;         // written as 0
    const std::vector<std::array<float, 3>> p = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    const std::vector<std::array<float, 3>> normals = {{0, 0, 1}, {-1, -1, -1}};
    const std::vector<std::array<float, 2>> uvs = {{0.0625f, -0.125f}};
    const std::vector<std::uint32_t> colours = {0x11223344, 0x55667788};
    const std::vector<std::array<std::uint16_t, 4>> bones = {{7, 300, 9, 9}, {300, 1, 2, 3}};
    const std::vector<std::array<float, 4>> weights = {{0, 0.5f, 0, 0},
                                                       {0.25f, 0.25f, 0.25f, 0.25f}};
    const VertexStreams streams{p, normals, uvs, colours, bones, weights};
    const auto out = encode_vertices(layout, streams);
    ASSERT_TRUE(out);
    // Streams of 3 vertices each, every one at the next multiple of 16.
    std::array<std::uint32_t, k_slot_count> offsets{};
    // Slot 0 takes 3 * 8 = 24 bytes and ends at 152, so slot 4 starts at 160; its 12 bytes end at
    // 172, so slot 9 starts at 176.
    offsets[0] = 128;
    offsets[4] = 160;
    offsets[9] = 176;
    offsets[10] = 192;
    offsets[12] = 208;
    offsets[16] = 224;
    offsets[20] = 240;
    offsets[21] = 256;
    offsets[24] = 272;
    offsets[25] = 288;
    offsets[26] = 304;
    offsets[28] = 320;
    offsets[29] = 352;
    offsets[30] = 368;
    offsets[31] = 400;
    EXPECT_EQ(out->slot_offsets, offsets);
    // The last stream starts at 400 and holds 12 bytes. No padding follows it.
    EXPECT_EQ(out->bytes.size(), 412u);
    const std::uint32_t header[32] = {64u << 8 | 0x01,
                                      80u << 8 | 0x04,
                                      112u << 8 | 0x10,
                                      0,
                                      120u << 8 | 0x14,
                                      0,
                                      160u << 8 | 0x1C,
                                      0x00999977,
                                      names(40, 0x28),
                                      names(5, 0x05),
                                      64u << 8 | 0x33,
                                      136u << 8 | 0x18,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      0,
                                      200u << 8 | 0x1F,
                                      0xDEADBEEF};
    // Stops before h[24..31], the position values, axis order and T, which the table leaves at 0.
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(word_at(out->bytes, 4 * i), header[i]) << "h[" << i << "]";
    }
    EXPECT_EQ(word_at(out->bytes, 4 * 27), 0u);
    EXPECT_EQ(word_at(out->bytes, 4 * 31), f32(0.5f));
    const float half_root2 = 0.70710677f;
    struct Row {
        const char* name;
        std::size_t slot;
        std::vector<std::uint32_t> words; // per vertex, one or more words each
    };
    // Bone bytes of vertex 0, traced: only weight 1 is above 0, so byte 1 is min(300, 255) = 0xFF
    // and the others fall back to bone slot 0, which is 7. That reads 0x0707FF07. The weight bytes
    // add up to 255 for each vertex: four equal weights give 64, 64, 64 and 63.
    const Row rows[] = {
        {"normal 1010102, default (1, 0, 0)", 4, {0xFFF80200, 0xC0000000, 0xE00803FF}},
        {"tangent from the normal",
         9,
         {0xE0000200, pack_normal_1010102(0, half_root2, -half_root2), 0xE0000200}},
        {"octahedral normal, default (0, 0, 1)", 10, {0xA0080200, 0xA002ACAB, 0xA0080200}},
        {"unknown slot: zeros", 12, {0, 0, 0}},
        {"weights, default (1, 0, 0, 0)", 16, {0x0000FF00, 0x3F404040, 0x000000FF}},
        {"bone bytes by weight", 20, {0x0707FF07, 0x030201FF, 0}},
        {"first bone bytes", 21, {0x07070707, 0xFFFFFFFF, 0}},
        {"colour, default white", 24, {0x11223344, 0x55667788, 0xFFFFFFFF}},
        {"second colour off", 25, {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF}},
        {"zeros", 26, {0, 0, 0}},
        {"uv floats", 28, {f32(0.0625f), f32(-0.125f), 0, 0, 0, 0}},
        {"uv as two i16 over T", 29, {0xE0010FFF, 0, 0}},
        {"uv as four i16 over T", 30, {0xE0010FFF, 0xE0010FFF, 0, 0, 0, 0}},
        {"uv floats in 4 bytes: zeros", 31, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::size_t w = 0; w < row.words.size(); ++w) {
            // Stream sizes here are multiples of 4 bytes, so the words of successive vertices
            // follow one another without gaps.
            EXPECT_EQ(word_at(out->bytes, offsets[row.slot] + 4 * w), row.words[w]) << "word " << w;
        }
    }
    // The second colour carries the colour only for the middle detail level with the setting on.
    struct Mid {
        VertexEncodeOptions options;
        std::uint32_t first;
    };
    // Only the first case meets both conditions. Its colour 0x11223344 keeps the low three bytes
    // and gets 0xFF as the top one.
    for (const Mid m : {Mid{{24, true}, 0xFF223344}, Mid{{24, false}, 0x00FFFFFF},
                        Mid{{48, true}, 0x00FFFFFF}, Mid{{0, true}, 0x00FFFFFF}}) {
        SCOPED_TRACE(m.options.lod_offset * 2 + m.options.npc_mid_ch25);
        const auto mid = encode_vertices(layout, streams, m.options);
        ASSERT_TRUE(mid);
        EXPECT_EQ(word_at(mid->bytes, offsets[25]), m.first);
        // Byte 8 is the third vertex, which has no colour in the list: the default white when the
        // slot is on, the fixed bytes when it is off.
        EXPECT_EQ(word_at(mid->bytes, offsets[25] + 8),
                  m.options.lod_offset == 24 && m.options.npc_mid_ch25 ? 0xFFFFFFFFu : 0x00FFFFFFu);
    }
}

// The same bones and weights as vertex 0 of the full layout, but as u32 words: 300 stays 300 where
// the byte form gives 255.
TEST(VertexEncoder, WideBoneSlotsAreNotClamped) {
    const VertexLayout layout = layout_of({{0, 16, 8}, {20, 3, 16}, {21, 3, 16}, {22, 3, 16}});
    const std::array<float, 3> p[] = {{0, 0, 0}};
    const std::array<std::uint16_t, 4> bones[] = {{7, 300, 9, 9}};
    const std::array<float, 4> weights[] = {{0, 0.5f, 0, 0}};
    const auto out =
        encode_vertices(layout, {.positions = p, .bone_slots = bones, .weights = weights});
    ASSERT_TRUE(out);
    const std::uint32_t wide[4] = {7, 300, 7, 7};
    const std::uint32_t first[4] = {7, 7, 7, 7};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(word_at(out->bytes, out->slot_offsets[20] + 4 * k), wide[k]);
        EXPECT_EQ(word_at(out->bytes, out->slot_offsets[21] + 4 * k), first[k]);
        EXPECT_EQ(word_at(out->bytes, out->slot_offsets[22] + 4 * k), 0u); // not a bone slot
    }
    // Sixteen bytes in another format: zeros.
    const auto other =
        encode_vertices(layout_of({{20, 30, 16}}), {.positions = p, .bone_slots = bones});
    ASSERT_TRUE(other);
    // The layout has no slot 0, so slot 20 is the first stream and starts right after the header.
    // The positions still supply the vertex count.
    EXPECT_EQ(bytes_at(other->bytes, 128, 16), std::vector<std::uint8_t>(16, 0));
}

TEST(VertexEncoder, CountsAndSizesAreBounded) {
    const VertexLayout minimal = layout_of({{0, 16, 8}});
    // One vertex more than the limit, so that spans of this list reach both sides of it.
    std::vector<std::array<float, 3>> p(65536, {1, 2, 3});
    EXPECT_EQ(encode_vertices(minimal, {.positions = std::span(p).first(0)}).error(),
              VertexEncodeError::VertexCount);
    EXPECT_EQ(encode_vertices(minimal, {.positions = p}).error(), VertexEncodeError::VertexCount);
    const auto most = encode_vertices(minimal, {.positions = std::span(p).first(65535)});
    ASSERT_TRUE(most);
    EXPECT_EQ(most->bytes.size(), 128u + 8 * 65535);
    // A declaration from stale memory: every slot present at 255 bytes, some 870 MB. Refused
    // before its bytes are asked for.
    VertexLayout stale;
    stale.slot_mask = ~0ull;
    // One such slot takes 255 * 65535 = 16711425 bytes, so five of them already pass the 67108864
    // allowed.
    stale.slot_sizes.fill(255);
    // Cleared after p and the accepted encoding are built, so that their blocks do not count
    // against the refused call.
    g_largest_allocation = 0;
    EXPECT_EQ(encode_vertices(stale, {.positions = std::span(p).first(65535)}).error(),
              VertexEncodeError::TooLarge);
    EXPECT_LT(g_largest_allocation.load(), 1u << 20);
    // 1024 bytes a vertex fit in 64 MiB; 1025 do not.
    VertexLayout big = layout_of({{1, 0, 255}, {2, 0, 255}, {3, 0, 255}, {5, 0, 255}, {6, 0, 4}});
    // The total includes padding: each 255-byte stream occupies 16711440 bytes, so slot 6 starts
    // at 66845888 and its 262140 bytes end at 67108028, just under the limit. At 5 bytes a vertex
    // the end would be 67173563.
    EXPECT_TRUE(encode_vertices(big, {.positions = std::span(p).first(65535)}));
    big.slot_sizes[6] = 5;
    EXPECT_EQ(encode_vertices(big, {.positions = std::span(p).first(65535)}).error(),
              VertexEncodeError::TooLarge);
    // A header word can name a stream only below 32 MiB.
    big.slot_sizes[6] = 4;
    // Slot 6 starts at 66845888, and half of that does not fit in the 24 bits above the tag. The
    // same layout encoded before because no header word named the slot.
    big.header[3] = names(6, 0x06);
    EXPECT_EQ(encode_vertices(big, {.positions = std::span(p).first(65535)}).error(),
              VertexEncodeError::OffsetOutOfReach);
    // Slot 2 starts at 16711568, whose half, 8355784, does fit.
    big.header[3] = names(2, 0x02);
    const auto named = encode_vertices(big, {.positions = std::span(p).first(65535)});
    ASSERT_TRUE(named);
    EXPECT_EQ(word_at(named->bytes, 12), (named->slot_offsets[2] / 2) << 8 | 0x02);
}

// Octahedral (-1, -1, -1), traced: dividing by 3 gives -1/3 twice, the fold for z < 0 turns both
// into -2/3, and 1/3 * 0.5 * 1023 + 0.5 = 171 = 0xAB. In the (0, 0, -1) row the fold sends (0, 0)
// to (1, 1), so a zero counts as positive. A NaN makes the sum fail its test against 1e-12, so
// that row packs like the zero vector.
TEST(VertexEncoder, NormalPackings) {
    struct Row {
        std::array<float, 3> n;
        std::uint32_t packed_1010102;
        std::uint32_t octahedral;
    };
    const Row rows[] = {
        {{0, 0, 1}, 0xFFF80200, 0xA0080200},
        {{0, 0, -1}, 0xC0080200, 0xA00FFFFF},
        {{1, 0, 0}, 0xE00803FF, 0xA00803FF},
        {{-1, 0, 0}, 0xE0080000, 0xA0080000},
        {{-1, -1, -1}, 0xC0000000, 0xA002ACAB},
        {{2, 2, 2}, 0xFFFFFFFF, 0xA00AAAAA}, // 1010102 is not normalised first
        {{0, 0, 0}, 0xE0080200, 0xA0080200},
        {{k_nan, 0, 0}, 0xE0080000, 0xA0080200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.n[0] << ", " << row.n[1] << ", " << row.n[2]);
        EXPECT_EQ(pack_normal_1010102(row.n[0], row.n[1], row.n[2]), row.packed_1010102);
        EXPECT_EQ(pack_normal_octahedral(row.n[0], row.n[1], row.n[2]), row.octahedral);
    }
}

namespace {

// The debugger copy of the log on stderr, where a death test looks for the fatal line.
QUARN_WINAPI void debug_to_stderr(const char* text) {
    // stderr is not fully buffered, so the text is not held back when the process dies right
    // afterwards.
    std::fputs(text, stderr);
}

} // namespace

// The order index picks the element from all three arrays at once: lane 0 with order 0 is (4 - 0)
// / 2 = 2, lane 1 is (10 - 2) / 4 = 2, and axis 2 has no extent and takes the floor. Reversing the
// order reverses the result.
TEST(VertexEncoder, AxisScalesAndLanePermutations) {
    const std::array<float, 3> maxima = {4, 10, 1};
    const std::array<float, 3> minima = {0, 2, 1};
    const std::array<float, 3> ranges = {2, 4, 8};
    EXPECT_EQ(axis_quant_scales({0, 1, 2}, maxima, minima, ranges),
              (std::array<float, 3>{2, 2, 1e-12f}));
    EXPECT_EQ(axis_quant_scales({2, 1, 0}, maxima, minima, ranges),
              (std::array<float, 3>{1e-12f, 2, 2}));
    EXPECT_EQ(axis_quant_scales({0, 0, 0}, {k_nan, 1, 1}, minima, ranges)[0], 1e-12f);
    EXPECT_EQ(permute_lanes_f32({3, 2, 1, 0}, {1, 2, 3, 4}), (std::array<float, 4>{4, 3, 2, 1}));
    // An order may repeat an index; it need not be a true permutation.
    EXPECT_EQ(permute_lanes_u16({0, 0, 2, 2}, {5, 6, 7, 8}),
              (std::array<std::uint16_t, 4>{5, 5, 7, 7}));
    quarn::sim::SimHost host;
    // Must be set before the death checks below, and host must outlive them: the fatal text
    // reaches stderr through this cell, and EXPECT_DEATH matches against stderr.
    host.set_cell_function(&quarn::rt::HostLink::output_debug_string,
                           reinterpret_cast<void*>(&debug_to_stderr));
    EXPECT_DEATH(axis_quant_scales({0, 3, 1}, maxima, minima, ranges), "axis order index above 2");
    // Index 3 is valid for four lanes, so 4 is the first that is fatal here, while the three-axis
    // function already refuses 3.
    EXPECT_DEATH(permute_lanes_u16({0, 1, 2, 4}, {5, 6, 7, 8}), "lane index above 3");
}
