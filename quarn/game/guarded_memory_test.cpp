#include <array>
#include <cstring>

#include "quarn/game/game_test_support.hpp"
#include "quarn/game/guarded_memory.hpp"

using namespace quarn;
using namespace quarn::sim;
using quarn::testing::g_query_count;

namespace {

// Pages of the image at offsets nothing else uses, one protection per page.
constexpr std::uint64_t k_area = 0x9000000;

class GuardedMemory : public quarn::testing::GameTest {
protected:
    // Commits one page at page index `i` of the area with `protection`.
    std::uint64_t page(int i, std::uint32_t protection) {
        game.commit(k_area + i * k_page_size, k_page_size, protection);
        return addr(k_area + i * k_page_size);
    }
    // Writes a word into a page whatever its protection.
    void put(std::uint64_t address, std::uint64_t value) { game.poke(address, &value, 8); }
};

} // namespace

TEST_F(GuardedMemory, RefusesOutsideTheUserRangeWithoutAQuery) {
    struct Row {
        std::uint64_t address, length;
    };
    const Row rows[] = {
        {0xFFFF, 1},
        {0, 8},
        {0x10000, 0},
        {0x7FFFFFFF0000, 1},
        {0x7FFFFFFEFFF8, 9}, // ends one past the top
        {0x7FFFFFFEFFFF, ~std::uint64_t{0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        g_query_count = 0;
        EXPECT_FALSE(is_readable(row.address, row.length));
        EXPECT_FALSE(is_writable(row.address, row.length));
        EXPECT_EQ(g_query_count, 0);
    }
}

TEST_F(GuardedMemory, ZeroLengthIsNeverReadableButWritableInsideTheRange) {
    const std::uint64_t rw = page(0, k_page_readwrite);
    EXPECT_FALSE(is_readable(rw, 0));
    EXPECT_TRUE(is_writable(rw, 0));
    EXPECT_TRUE(is_writable(0x10001, 0));
    EXPECT_FALSE(is_writable(0x10000, 0)); // its end is below the range's lowest end
}

TEST_F(GuardedMemory, PagesByStateAndProtection) {
    struct Row {
        const char* name;
        std::uint32_t protection; // 0: leave the page reserved
        bool readable, writable;
    };
    const Row rows[] = {
        {"read-write", k_page_readwrite, true, true},
        {"read-only", k_page_readonly, true, false},
        {"execute-read", k_page_execute_read, true, false},
        {"execute-read-write", k_page_execute_readwrite, true, true},
        {"execute only", k_page_execute, false, false},
        {"no access", k_page_noaccess, false, false},
        {"guard", k_page_readwrite | k_page_guard, false, false},
        {"reserved", 0, false, false},
    };
    int i = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t p = row.protection == 0 ? addr(k_area + 0x100 * k_page_size)
                                                    : page(2 * i++, row.protection);
        EXPECT_EQ(is_readable(p + 8, 16), row.readable);
        EXPECT_EQ(is_writable(p + 8, 16), row.writable);
        // The readers touch a refused page never: reserved, guard and no-access pages fault.
        EXPECT_EQ(read_u64_checked(p + 8).has_value(), row.readable);
        EXPECT_EQ(read_u32_checked(p + 8).has_value(), row.readable);
    }
    // Windows commits no private page as write-copy: such a page (in an image) is test memory
    // known to the map.
    alignas(4096) static std::uint8_t write_copy[2 * 4096];
    game.add_region(write_copy, 4096, k_page_writecopy);
    EXPECT_TRUE(is_readable(reinterpret_cast<std::uint64_t>(write_copy), 16));
    EXPECT_TRUE(is_writable(reinterpret_cast<std::uint64_t>(write_copy), 16));
    // Far outside anything the simulation mapped: free memory.
    EXPECT_FALSE(is_readable(0x7FF000000000, 8));
}

TEST_F(GuardedMemory, RangesAcrossPageBoundaries) {
    const std::uint64_t a = page(0, k_page_readwrite);
    page(1, k_page_readwrite);
    page(2, k_page_readonly);
    // page 3 stays reserved
    g_query_count = 0;
    EXPECT_TRUE(is_readable(a + k_page_size - 4, 8)); // two pages of one region
    EXPECT_EQ(g_query_count, 1);
    g_query_count = 0;
    EXPECT_TRUE(is_readable(a + 2 * k_page_size - 4, 8)); // read-write into read-only
    EXPECT_EQ(g_query_count, 2);
    EXPECT_FALSE(is_writable(a + 2 * k_page_size - 4, 8));
    EXPECT_TRUE(is_writable(a, 2 * k_page_size));
    EXPECT_FALSE(is_readable(a + 3 * k_page_size - 4, 8)); // into the reserved page
    EXPECT_FALSE(read_u64_checked(a + 3 * k_page_size - 4).has_value());
    EXPECT_TRUE(is_readable(a, 3 * k_page_size));
    EXPECT_FALSE(is_readable(a, 3 * k_page_size + 1));
}

TEST_F(GuardedMemory, FreedMemoryIsRefused) {
    void* block = reinterpret_cast<void*>(
        game.virtual_alloc(0, k_page_size, k_mem_commit | k_mem_reserve, k_page_readwrite));
    ASSERT_NE(block, nullptr);
    const auto at = reinterpret_cast<std::uint64_t>(block);
    put(at, 0x12345678);
    EXPECT_EQ(read_u64_checked(at), 0x12345678u);
    ASSERT_TRUE(game.virtual_free(at, 0, 0x8000)); // MEM_RELEASE
    EXPECT_FALSE(is_readable(at, 8));
    EXPECT_FALSE(read_u64_checked(at).has_value());
}

TEST_F(GuardedMemory, PointerReadersTestTheValue) {
    const std::uint64_t p = page(0, k_page_readwrite);
    struct Row {
        std::uint64_t value;
        bool ptr, ptr8;
    };
    const Row rows[] = {
        {0x10002, false, false},        {0x10004, true, false},
        {0x10008, true, true},          {0, false, false},
        {0xFFFC, false, false},         {0x7FFFFFFEFFF8, true, true},
        {0x7FFFFFFF0000, false, false}, {0xFFFF800000000000, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        put(p, row.value);
        EXPECT_EQ(read_ptr_checked(p).has_value(), row.ptr);
        EXPECT_EQ(read_ptr8_checked(p).has_value(), row.ptr8);
        EXPECT_EQ(read_u64_checked(p), row.value); // any value
        if (row.ptr) {
            EXPECT_EQ(read_ptr_checked(p), row.value);
        }
    }
}

TEST_F(GuardedMemory, AddressAlignmentRules) {
    const std::uint64_t p = page(0, k_page_readwrite);
    // read_ptr_checked does not test the address; the mesh subsystems' form does.
    put(p + 8, 0x20000);
    std::uint64_t odd_value = 0x30000;
    game.poke(p + 1, &odd_value, 8);
    EXPECT_EQ(read_ptr_checked(p + 1), 0x30000u);
    EXPECT_FALSE(mesh::read_ptr_checked(p + 1).has_value());
    put(p + 4, 0x40000);
    EXPECT_EQ(mesh::read_ptr_checked(p + 4), 0x40000u);
    // u64 needs 4-alignment only; u32 needs 4.
    EXPECT_EQ(read_u64_checked(p + 4), 0x40000u);
    EXPECT_FALSE(read_u64_checked(p + 2).has_value());
    EXPECT_FALSE(read_u32_checked(p + 2).has_value());
    EXPECT_EQ(read_u32_checked(p + 4), 0x40000u);
    // u16 needs 4 too: an odd or a 2-aligned address is refused without a query.
    g_query_count = 0;
    EXPECT_FALSE(read_u16_checked(p + 1).has_value());
    EXPECT_FALSE(read_u16_checked(p + 6).has_value());
    EXPECT_EQ(g_query_count, 0);
    EXPECT_EQ(read_u16_checked(p + 8), 0u);
    put(p + 16, 0xBEEF);
    EXPECT_EQ(read_u16_checked(p + 16), 0xBEEFu);
    // The last two bytes of a page before a reserved one read; nothing past them is touched.
    put(p + k_page_size - 8, 0xCAFEull << 32);
    EXPECT_EQ(read_u16_checked(p + k_page_size - 4), 0xCAFEu);
    EXPECT_FALSE(read_u16_checked(p + k_page_size).has_value());
}

TEST_F(GuardedMemory, WithoutTheQueryImportNothingIsReadable) {
    const std::uint64_t p = page(0, k_page_readwrite);
    put(p, 0x10008);
    game.set_import(quarn::rt::GameImport::VirtualQueryEx, nullptr);
    quarn::rt::forget_game_imports();
    EXPECT_FALSE(is_readable(p, 8));
    EXPECT_FALSE(is_writable(p, 8));
    EXPECT_FALSE(read_ptr_checked(p).has_value());
    EXPECT_FALSE(read_ptr8_checked(p).has_value());
    EXPECT_FALSE(read_u32_checked(p).has_value());
    EXPECT_FALSE(read_u64_checked(p).has_value());
}

TEST_F(GuardedMemory, CopiesTestTheWholeRangeFirst) {
    const std::uint64_t rw = page(0, k_page_readwrite);
    page(1, k_page_readonly);
    std::byte out[16];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_FALSE(read_bytes_checked(rw + 2 * k_page_size - 8, out)); // runs into reserved
    EXPECT_EQ(out[0], std::byte{0xAA});
    const std::byte data[8] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},
                               std::byte{5}, std::byte{6}, std::byte{7}, std::byte{8}};
    EXPECT_FALSE(write_bytes_checked(rw + k_page_size - 4, data)); // half on read-only
    EXPECT_EQ(game.read<std::uint32_t>(k_area + k_page_size - 4), 0u);
    EXPECT_EQ(game.read<std::uint32_t>(k_area + k_page_size), 0u);
    EXPECT_TRUE(write_bytes_checked(rw + 4, data));
    EXPECT_TRUE(read_bytes_checked(rw + 4, std::span<std::byte>(out, 8)));
    EXPECT_EQ(std::memcmp(out, data, 8), 0);
    EXPECT_EQ(read_value_checked<float>(rw + 4).has_value(), true);
    EXPECT_FALSE(read_value_checked<std::uint16_t>(rw + 2 * k_page_size - 1).has_value());
}

TEST_F(GuardedMemory, WalkReaderAnswersAsThePlainReadersWithFewerQueries) {
    // Pages 0 and 1 one read-write region, 2 read-only, 3 reserved, 4 guard, 5 read-write.
    const std::uint64_t a = page(0, k_page_readwrite);
    page(1, k_page_readwrite);
    page(2, k_page_readonly);
    page(4, k_page_readwrite | k_page_guard);
    page(5, k_page_readwrite);
    for (std::uint64_t i = 0; i < 6 * k_page_size / 8; i += 5) {
        if (i * 8 / k_page_size != 3 && i * 8 / k_page_size != 4) {
            put(a + 8 * i, 0x1111111100000000ull + i);
        }
    }
    RegionWalkReader reader;
    int plain_queries = 0;
    for (std::uint64_t at = a - 8; at < a + 6 * k_page_size + 8; at += 4) {
        SCOPED_TRACE(at - a);
        g_query_count = 0;
        const auto plain64 = read_u64_checked(at);
        const auto plain32 = read_u32_checked(at);
        plain_queries += g_query_count;
        EXPECT_EQ(reader.u64(at), plain64);
        EXPECT_EQ(reader.u32(at), plain32);
        std::array<std::byte, 24> walked{}, plain{};
        EXPECT_EQ(reader.read(at, walked), read_bytes_checked(at, plain));
        EXPECT_EQ(walked, plain);
    }
    EXPECT_FALSE(reader.u64(a + 2).has_value()) << "misaligned";
    // Inside one region only the first read asks the map.
    RegionWalkReader walk;
    g_query_count = 0;
    for (std::uint64_t at = a; at < a + 2 * k_page_size; at += 8) {
        ASSERT_TRUE(walk.u64(at).has_value());
    }
    EXPECT_EQ(walk.queries(), 1u);
    EXPECT_EQ(g_query_count, 1);
    EXPECT_GT(plain_queries, 1000);
}
