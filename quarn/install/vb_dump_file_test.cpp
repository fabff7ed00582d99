/*
 * Checks the size functions and the encoder against numbers worked out by hand. One shared
 * three-slot layout feeds the tests, and the range table varies copies of it. File offsets are
 * written as literals instead of coming from the encoder, so a field that moves there fails here.
 */
#include "quarn/install/vb_dump_file.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace quarn;

namespace {

template <typename T>
T at(const std::vector<std::uint8_t>& file, std::size_t offset) {
    // Copies the bytes out because a field need not be aligned for T. The offset is not checked,
    // so the tests assert the file's size before they read.
    T value{};
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

// Slots 0 (position), 16 (weights) and 20 (bone slots) of a 1,000-vertex layout.
VbDumpHeader three_slots() {
    VbDumpHeader h;
    h.slot_mask = 1ull << 0 | 1ull << 16 | 1ull << 20;
    h.vertex_capacity = 1000;
    // The slots follow each other without gaps: 128 + 8 x 1000 = 8128, then 8128 + 4 x 1000 =
    // 12128, and the last one ends at 16128.
    h.slot_offsets[0] = 128;
    h.slot_sizes[0] = 8;
    h.slot_offsets[16] = 8128;
    h.slot_sizes[16] = 4;
    h.slot_offsets[20] = 12128;
    h.slot_sizes[20] = 4;
    h.slot_formats[0] = 7;
    h.slot_formats[16] = 28;
    h.slot_formats[20] = 30;
    return h;
}

std::vector<std::uint8_t> counting(std::size_t length, std::uint8_t start) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The value wraps after 255, so the pattern repeats every 256 bytes and a range shifted by
        // less than that no longer matches.
        bytes[i] = static_cast<std::uint8_t>(start + i);
    }
    return bytes;
}

} // namespace

TEST(PedDump, DumpFileLayout) {
    const VbDumpHeader h = three_slots();
    const std::uint64_t v = vb_dump_vertex_bytes(h);
    const std::uint64_t m = vb_dump_meshlet_bytes(100);
    ASSERT_EQ(v, 16128u);
    ASSERT_EQ(m, 400u);
    const std::vector<std::uint8_t> vertices = counting(v, 1);
    const std::vector<std::uint8_t> meshlets = counting(m, 0x80);
    const std::vector<std::uint8_t> file = encode_vb_dump_file(h, vertices, meshlets);
    // 336 header bytes + 16128 vertex bytes + 400 meshlet bytes.
    ASSERT_EQ(file.size(), 16864u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(file.data()), 4), "VBD1");
    EXPECT_EQ(at<std::uint64_t>(file, 4), h.slot_mask);
    EXPECT_EQ(at<std::uint32_t>(file, 12), 1000u);
    // Runs over all slots, so the undeclared ones must come out as the zeros the header holds.
    for (std::size_t s = 0; s < k_slot_count; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(file[16 + s], h.slot_formats[s]);
        EXPECT_EQ(at<std::uint32_t>(file, 68 + 4 * s), h.slot_offsets[s]);
        EXPECT_EQ(file[276 + s], h.slot_sizes[s]);
    }
    EXPECT_EQ(at<std::uint32_t>(file, 328), 16128u);
    EXPECT_EQ(at<std::uint32_t>(file, 332), 400u);
    EXPECT_TRUE(std::equal(vertices.begin(), vertices.end(), file.begin() + 336));
    EXPECT_TRUE(std::equal(meshlets.begin(), meshlets.end(), file.begin() + 336 + 16128));
}

TEST(PedDump, DumpFileRanges) {
    struct Row {
        const char* name;
        std::uint64_t mask;
        std::uint32_t capacity;
        std::uint8_t size20;
        std::uint64_t expected;
    };
    // Slot 16 alone ends at 8128 + 4 x 1000 = 12128, although slot 20 reaches further. With
    // capacity 0 each slot ends at its own offset. The last row asks for nearly 256 MiB and gets
    // the cap.
    const Row rows[] = {
        {"undeclared slots count nothing", 1ull << 16, 1000, 4, 12128},
        {"no slot keeps the header", 0, 1000, 4, 128},
        {"no vertex: the largest offset", 1ull << 0 | 1ull << 20, 0, 4, 12128},
        {"a wide slot", 1ull << 20, 1000, 255, 12128 + 255000},
        {"a huge capacity is capped", 1ull << 20, 0x3FFFFF, 64, 64ull << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VbDumpHeader h = three_slots();
        h.slot_mask = row.mask;
        h.vertex_capacity = row.capacity;
        h.slot_sizes[20] = row.size20;
        EXPECT_EQ(vb_dump_vertex_bytes(h), row.expected);
    }
    EXPECT_EQ(vb_dump_meshlet_bytes(0), 0u);
    EXPECT_EQ(vb_dump_meshlet_bytes(0xFFFFFFFF), 64ull << 20);
}

TEST(PedDump, DumpFileWithoutMeshlets) {
    // 200 bytes do not match the 16128 the layout calls for: the encoder records the length of the
    // span it is given and does not work it out from the header.
    const std::vector<std::uint8_t> vertices = counting(200, 3);
    const std::vector<std::uint8_t> file = encode_vb_dump_file(three_slots(), vertices, {});
    ASSERT_EQ(file.size(), 336u + 200u);
    EXPECT_EQ(at<std::uint32_t>(file, 328), 200u);
    EXPECT_EQ(at<std::uint32_t>(file, 332), 0u);
    EXPECT_EQ(file.back(), vertices.back());
}
