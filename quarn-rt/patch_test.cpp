/*
 * Checks the patching primitives without a game or a Win32 table. Tables of addresses pin down the
 * arithmetic of `encode_rel32` and the blocks, widths and order that `plan_code_stores` picks.
 * `write_code` then runs on aligned stack buffers, first alone and then against a thread that
 * keeps reading the same bytes. `patch_bytes` and `alloc_relay_page` are called with a null table
 * only, to see that they refuse.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "quarn-rt/patch.hpp"

using namespace quarn::rt;

TEST(EncodeRel32, DistanceLimitsAndByteOrder) {
    struct Row {
        std::uintptr_t site;
        std::uintptr_t target;
        bool fits;
        std::int32_t distance;
    };
    // High enough that the farthest backward row stays positive: 0x140000005 - 0x80000001 =
    // 0xC0000004, with no wrap below zero.
    const std::uintptr_t site = 0x140000000;
    // The distance counts from the end of the five bytes, so a target 0x10 below the site gives
    // -0x15. The first four rows sit on both sides of each signed 32-bit limit.
    const Row rows[] = {
        {site, site + 5 + 0x7FFFFFFF, true, 0x7FFFFFFF},
        {site, site + 5 + 0x80000000ull, false, 0},
        {site, site + 5 - 0x80000000ull, true, INT32_MIN},
        {site, site + 5 - 0x80000001ull, false, 0},
        {site, site - 0x10, true, -0x15},
        {site, site + 5, true, 0},
        {~std::uintptr_t{0} - 4, 0, false, 0},                 // site + 5 wraps
        {~std::uintptr_t{0} - 5, ~std::uintptr_t{0}, true, 0}, // ends at the last byte
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.site << " -> " << row.target);
        const auto bytes = encode_rel32(row.site, row.target, k_opcode_jmp_rel32);
        ASSERT_EQ(bytes.has_value(), row.fits);
        if (!bytes) {
            continue;
        }
        EXPECT_EQ((*bytes)[0], 0xE9);
        std::int32_t distance = 0;
        // The distance starts at byte 1, which is not aligned for an int32, so it is copied out
        // instead of read through a cast pointer.
        std::memcpy(&distance, bytes->data() + 1, 4);
        EXPECT_EQ(distance, row.distance);
    }
    const auto call = encode_rel32(0x1000, 0x1234, k_opcode_call_rel32);
    ASSERT_TRUE(call);
    // 0x1234 - (0x1000 + 5) = 0x22F, stored with the low byte first: 2F 02 00 00.
    EXPECT_EQ(*call, (std::array<std::uint8_t, 5>{0xE8, 0x2F, 0x02, 0x00, 0x00}));
}

TEST(CodeStores, OneAtomicStoreWhenTheBlockHoldsThePatch) {
    struct Row {
        std::uintptr_t target;
        std::size_t length;
        std::vector<CodeStore> stores;
    };
    // The 8-byte word is expected whenever it holds the whole patch, although its 16-byte block
    // would hold it too. Six bytes at 0x1006 end at 0x100B and cross 0x1008, so they need the
    // wider store; 40 bytes at 0x1001 end at 0x1028 and touch three blocks.
    const Row rows[] = {
        {0x1000, 5, {{0x1000, 8}}},
        {0x1003, 5, {{0x1000, 8}}},  // bytes 3..7: still one word
        {0x1004, 5, {{0x1000, 16}}}, // crosses the word, not the 16-byte block
        {0x100B, 5, {{0x1008, 8}}},
        {0x1006, 6, {{0x1000, 16}}},
        {0x1008, 8, {{0x1008, 8}}},
        {0x1002, 2, {{0x1000, 8}}},
        {0x1007, 2, {{0x1000, 16}}},
        {0x100C, 5, {{0x1010, 16}, {0x1000, 16}}}, // last block first, the first bytes last
        {0x1001, 40, {{0x1020, 16}, {0x1010, 16}, {0x1000, 16}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.target << " +" << row.length);
        const std::vector<CodeStore> stores = plan_code_stores(row.target, row.length);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // planned size.
        ASSERT_EQ(stores.size(), row.stores.size());
        for (std::size_t i = 0; i < stores.size(); ++i) {
            EXPECT_EQ(stores[i].block, row.stores[i].block) << i;
            EXPECT_EQ(stores[i].width, row.stores[i].width) << i;
        }
    }
}

TEST(CodeStores, NeighbouringBytesAreKept) {
    // Covers every start within a 16-byte block and half of the next. The farthest patch ends
    // before byte 23 + 21 = 44, so the blocks it touches stay inside the 64-byte page.
    for (std::size_t offset = 0; offset < 24; ++offset) {
        for (std::size_t length : {1u, 2u, 5u, 8u, 14u, 21u}) {
            SCOPED_TRACE(testing::Message() << offset << " +" << length);
            alignas(16) std::uint8_t page[64];
            for (std::size_t i = 0; i < sizeof(page); ++i) {
                // The background runs from 0x90 to 0xCF and the patch from 0x10 to at most 0x24,
                // so a byte that was skipped or written in the wrong place cannot match by chance.
                page[i] = static_cast<std::uint8_t>(0x90 + i);
            }
            std::uint8_t want[64];
            std::memcpy(want, page, sizeof(page));
            std::vector<std::uint8_t> patch(length);
            for (std::size_t i = 0; i < length; ++i) {
                patch[i] = static_cast<std::uint8_t>(0x10 + i);
                want[offset + i] = patch[i];
            }
            write_code(reinterpret_cast<std::uintptr_t>(page) + offset, patch);
            EXPECT_EQ(std::memcmp(page, want, sizeof(page)), 0);
        }
    }
}

// A thread reading the bytes of a jump while it is written sees the old or the new jump whole.
TEST(CodeStores, AJumpIsNeverSeenHalfWritten) {
    // At each of these offsets the five bytes lie within one 16-byte block, which the test depends
    // on. Offset 12 would reach into the next block and need two stores, and a reader could then
    // see a mixture.
    for (std::size_t offset : {0u, 3u, 6u, 11u}) {
        SCOPED_TRACE(offset);
        alignas(16) std::uint8_t page[32] = {};
        auto* site = page + offset;
        // The two jumps differ in all five bytes, so any mixture of them equals neither.
        const std::array<std::uint8_t, 5> a = {0xE9, 0x11, 0x11, 0x11, 0x11};
        const std::array<std::uint8_t, 5> b = {0xE8, 0xEE, 0xEE, 0xEE, 0xEE};
        std::memcpy(site, a.data(), 5);
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::thread reader([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                // The same 16-byte atomic read the processor's instruction fetch amounts to.
                unsigned __int128 block = 0;
                // `movdqa` faults on an address that is not a multiple of 16, so the read starts
                // at the block and the jump is cut out of the copy afterwards.
                const auto address = reinterpret_cast<std::uintptr_t>(site) & ~std::uintptr_t{15};
                __asm__ __volatile__("movdqa (%1), %%xmm0\n\tmovdqu %%xmm0, %0"
                                     : "=m"(block)
                                     : "r"(address)
                                     : "xmm0", "memory");
                std::uint8_t seen[5];
                std::memcpy(seen,
                            reinterpret_cast<std::uint8_t*>(&block) +
                                (reinterpret_cast<std::uintptr_t>(site) - address),
                            5);
                if (std::memcmp(seen, a.data(), 5) != 0 && std::memcmp(seen, b.data(), 5) != 0) {
                    torn.fetch_add(1);
                }
            }
        });
        // The site starts as `a` and the first round writes `b`, so every write really changes the
        // bytes.
        for (int i = 0; i < 20000; ++i) {
            write_code(reinterpret_cast<std::uintptr_t>(site), (i % 2 == 0) ? b : a);
        }
        // Must come before the join, since the reader leaves its loop only on this flag.
        stop = true;
        reader.join();
        EXPECT_EQ(torn.load(), 0);
    }
}

TEST(PatchBytes, RefusesWithoutTheWin32Table) {
    alignas(16) std::uint8_t code[16] = {0x48, 0x8B};
    const std::uint8_t now[] = {0xE9, 0x00};
    const std::uint8_t was[] = {0x48, 0x8B};
    // The bytes in place equal the expected ones, so the missing table is the one reason left to
    // refuse, and the unchanged first byte shows that nothing was written.
    const auto result = patch_bytes(nullptr, reinterpret_cast<std::uintptr_t>(code), 0, now, was);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "host Win32 APIs unavailable");
    EXPECT_EQ(code[0], 0x48);
    EXPECT_EQ(alloc_relay_page(nullptr, 0x140000000).error(), "host Win32 APIs unavailable");
    EXPECT_EQ(rx_protect_error(), "VirtualProtect(RX) on trampoline failed");
}

TEST(RedirectList, EmptyWithRoom) {
    const std::vector<BranchRedirect> list = redirect_list(37);
    EXPECT_TRUE(list.empty());
    EXPECT_GE(list.capacity(), 37u);
}
