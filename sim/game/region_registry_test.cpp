/*
 * Walks one registry through reserve, commit, protect, decommit and release, and checks through
 * query that a run ends where the attributes or the allocation change. All steps share one map, so
 * each expectation rests on what the earlier calls left behind: the table needs the read-only page
 * set before it, and the last failing protect needs the page decommitted just above it.
 */
#include <gtest/gtest.h>

#include "sim/game/region_registry.hpp"
#include "sim/win_constants.hpp"

using namespace quarn::sim;

TEST(RegionRegistry, RunsEndAtAllocationsAndAttributeChanges) {
    RegionRegistry map;
    ASSERT_TRUE(map.reserve(0x100000, 0x10000, k_page_readwrite, k_mem_private));
    ASSERT_TRUE(map.reserve(0x110000, 0x10000, k_page_readwrite, k_mem_private));
    // The range 0x10F000 to 0x111000 takes the last page of the first allocation and the first
    // page of the second.
    EXPECT_FALSE(map.reserve(0x10F000, 0x2000, k_page_readwrite, k_mem_private)) << "overlap";
    ASSERT_TRUE(map.commit(0x100000, 0x10000, k_page_readwrite).has_value());
    ASSERT_TRUE(map.commit(0x110000, 0x10000, k_page_readwrite).has_value());
    // Changing this one page cuts the first allocation into three runs: 0x4000 bytes before it,
    // the page itself and 0xB000 bytes after it.
    EXPECT_EQ(map.protect(0x104000, 0x1000, k_page_readonly), k_page_readwrite);

    struct Row {
        std::uint64_t address;
        std::uint64_t base;
        std::uint64_t size;
        std::uint32_t state;
        std::uint32_t protect;
        std::uint64_t allocation;
    };
    const Row rows[] = {
        {0x100123, 0x100000, 0x4000, k_mem_commit, k_page_readwrite, 0x100000},
        {0x104FFF, 0x104000, 0x1000, k_mem_commit, k_page_readonly, 0x100000},
        {0x105000, 0x105000, 0xB000, k_mem_commit, k_page_readwrite, 0x100000},
        {0x110000, 0x110000, 0x10000, k_mem_commit, k_page_readwrite, 0x110000},
        {0x120000, 0x120000, k_user_space_end - 0x120000, k_mem_free, k_page_noaccess, 0},
        {0x0FF000, 0x0FF000, 0x1000, k_mem_free, k_page_noaccess, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.address);
        const MemoryBasicInformation info = map.query(row.address);
        EXPECT_EQ(info.base_address, row.base);
        EXPECT_EQ(info.region_size, row.size) << "same attributes, but never across allocations";
        EXPECT_EQ(info.state, row.state);
        EXPECT_EQ(info.protect, row.protect);
        EXPECT_EQ(info.allocation_base, row.allocation);
    }

    EXPECT_FALSE(map.protect(0x120000, 0x1000, k_page_readonly).has_value()) << "free memory";
    EXPECT_TRUE(map.decommit(0x102000, 0x1000));
    EXPECT_EQ(map.query(0x102000).state, k_mem_reserve);
    EXPECT_EQ(map.query(0x102000).protect, 0u);
    EXPECT_FALSE(map.protect(0x101000, 0x2000, k_page_readonly).has_value())
        << "a reserved page in the range";
    // The answer is the size of the whole allocation, although its pages lie in several runs by
    // now.
    EXPECT_EQ(map.release(0x100000), 0x10000u);
    EXPECT_EQ(map.query(0x100000).state, k_mem_free);
    EXPECT_EQ(map.query(0x100000).region_size, 0x10000u) << "free up to the next allocation";
}
