// The scans over memory of the test process. Natively the memory map is the simulation's (pages
// the simulated game maps); under Windows (Wine) the scans ask the real VirtualQueryEx and walk
// the test process's real memory map, with the same pages allocated through it.
#include "quarn/game/memory_scan.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quarn/game/game_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

constexpr std::uint64_t k_target = 0x5EED5EED12345678;
constexpr std::uint64_t k_other_target = 0x0000123400005678;
// More steps than any scan of the test process needs; a scan that takes more is stuck.
constexpr int k_step_limit = 1000;

class MemoryScans : public quarn::testing::GameTest {
protected:
    MemoryScans() {
#if defined(_WIN32)
        EXPECT_TRUE(game.use_real_import(quarn::rt::GameImport::VirtualQueryEx));
        EXPECT_TRUE(game.use_real_import(quarn::rt::GameImport::GetCurrentProcess));
        quarn::rt::forget_game_imports();
#endif
    }
    // A fresh allocation of its own, committed with `protection` (or only reserved).
    std::uint64_t alloc(std::uint64_t size, std::uint32_t protection = k_page_readwrite,
                        bool commit = true) {
        const std::uint64_t base =
            game.virtual_alloc(0, size, k_mem_reserve | (commit ? k_mem_commit : 0), protection);
        EXPECT_NE(base, 0u);
        return base;
    }
    // Writes whatever the protection (guard and no-access pages included).
    void put(std::uint64_t address, const void* bytes, std::size_t size) {
        game.poke(address, bytes, size);
    }
    void put_word(std::uint64_t address, std::uint64_t value) {
        put(address, &value, 8);
    }
    template <class Scan>
    void run(Scan& scan) {
        int steps = 0;
        while (!scan.step()) {
            ASSERT_LT(++steps, k_step_limit);
        }
    }
};

std::vector<std::uint64_t> hit_addresses(const PointerScan& scan) {
    std::vector<std::uint64_t> addresses;
    for (const ScanHit& h : scan.hits) {
        addresses.push_back(h.address);
    }
    return addresses;
}

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

TEST(PointerScanMake, ClampsSortsAndMergesTheRanges) {
    struct Row {
        const char* name;
        std::vector<ScanRange> ranges;
        std::vector<ScanRange> want;
        bool finished;
    };
    const Row rows[] = {
        {"touching ranges join",
         {{0x20000, 0x30000}, {0x30000, 0x40000}},
         {{0x20000, 0x40000}},
         false},
        {"8 bytes apart stay apart",
         {{0x20000, 0x30000}, {0x30008, 0x40000}},
         {{0x20000, 0x30000}, {0x30008, 0x40000}},
         false},
        {"unsorted, overlapping and contained",
         {{0x50000, 0x60000}, {0x20000, 0x58000}, {0x21000, 0x22000}, {0x90000, 0x91000}},
         {{0x20000, 0x60000}, {0x90000, 0x91000}},
         false},
        {"same start", {{0x20000, 0x30000}, {0x20000, 0x25000}}, {{0x20000, 0x30000}}, false},
        {"start below the user range", {{0, 0x20000}}, {{0x10000, 0x20000}}, false},
        {"wholly below the user range",
         {{0, 0x8000}, {0x20000, 0x30000}},
         {{0x20000, 0x30000}},
         false},
        {"end above the user range",
         {{0x7FFFFFFE0000, ~std::uint64_t{0}}},
         {{0x7FFFFFFE0000, 0x7FFFFFFF0000}},
         false},
        {"empty and reversed ranges: nothing to scan",
         {{0x30000, 0x20000}, {0x40000, 0x40000}, {0x7FFFFFFF0000, ~std::uint64_t{0}}},
         {},
         true},
        {"no ranges: the whole user range", {}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint64_t targets[] = {1, 2};
        const PointerScan scan = PointerScan::make(targets, row.ranges);
        EXPECT_EQ(scan.ranges, row.want);
        EXPECT_EQ(scan.targets, (std::vector<std::uint64_t>{1, 2}));
        EXPECT_EQ(scan.cursor, row.want.empty() ? 0x10000u : row.want[0].start);
        EXPECT_EQ(scan.finished, row.finished);
        EXPECT_TRUE(scan.hits.empty());
        EXPECT_EQ(scan.bytes_scanned, 0u);
    }
}

TEST_F(MemoryScans, PointerScanReadsWritableMemoryOnly) {
    const std::uint64_t writable = alloc(0x2000);
    const std::uint64_t read_only = alloc(0x1000);
    const std::uint64_t guard = alloc(0x1000, k_page_readwrite | k_page_guard);
    const std::uint64_t no_access = alloc(0x1000, k_page_noaccess);
    const std::uint64_t reserved = alloc(0x1000, k_page_readwrite, false);
    put_word(writable + 0x18, k_target);
    put_word(writable + 0x100, k_other_target);
    put_word(writable + 0x1FF8, k_target);
    put_word(read_only + 0x20, k_target);
    game.virtual_protect(read_only, 0x1000, k_page_readonly, nullptr);
    put_word(guard + 0x20, k_target);
    put_word(no_access + 0x20, k_target);

    const std::uint64_t targets[] = {k_target, k_other_target, k_target};
    const ScanRange ranges[] = {{writable, writable + 0x2000},
                                {read_only, read_only + 0x1000},
                                {guard, guard + 0x1000},
                                {no_access, no_access + 0x1000},
                                {reserved, reserved + 0x1000}};
    PointerScan scan = PointerScan::make(targets, ranges);
    EXPECT_TRUE(scan.step());
    const std::vector<ScanHit> want = {{writable + 0x18, k_target},
                                       {writable + 0x100, k_other_target},
                                       {writable + 0x1FF8, k_target}};
    EXPECT_EQ(scan.hits, want) << "once per word, in address order";
    EXPECT_EQ(scan.bytes_scanned, 0x2000u) << "skipped regions are not counted";
    EXPECT_TRUE(scan.step());
}

TEST_F(MemoryScans, PointerScanWordsInsideTheRangesOnly) {
    const std::uint64_t base = alloc(0x2000);
    for (std::uint64_t at = 0; at < 0x2000; at += 8) {
        put_word(base + at, k_target);
    }
    // [base + 3, base + 0x1004) and [base + 0x1800, base + 0x1810): the first words read are at
    // base + 8 and base + 0x1800, the last ones end at base + 0x1000 and base + 0x1810.
    const std::uint64_t targets[] = {k_target};
    const ScanRange ranges[] = {{base + 0x1800, base + 0x1810}, {base + 3, base + 0x1004}};
    PointerScan scan = PointerScan::make(targets, ranges);
    EXPECT_TRUE(scan.step());
    const std::vector<std::uint64_t> addresses = hit_addresses(scan);
    ASSERT_EQ(addresses.size(), 0x1FFu + 2);
    EXPECT_EQ(addresses.front(), base + 8);
    EXPECT_EQ(addresses[0x1FE], base + 0xFF8);
    EXPECT_EQ(addresses[0x1FF], base + 0x1800);
    EXPECT_EQ(addresses.back(), base + 0x1808);
    EXPECT_EQ(scan.bytes_scanned, (0x1004u - 3) + 0x10);
}

TEST_F(MemoryScans, PointerSliceStoppedMidRangeResumesThere) {
    // One step reads 192 MiB. The range starts 4 bytes into a region a little larger than that:
    // the first slice ends at the last multiple of 8 within its budget, so the word there is the
    // next slice's first.
    const std::uint64_t size = k_pointer_step_bytes + 0x10000;
    const std::uint64_t base = alloc(size);
    put_word(base + 8, k_target);
    put_word(base + k_pointer_step_bytes - 8, k_target);
    put_word(base + k_pointer_step_bytes, k_target);
    put_word(base + k_pointer_step_bytes + 8, k_target);
    const std::uint64_t targets[] = {k_target};
    const ScanRange ranges[] = {{base + 4, base + size}};
    PointerScan scan = PointerScan::make(targets, ranges);
    EXPECT_FALSE(scan.step());
    EXPECT_EQ(scan.cursor, base + k_pointer_step_bytes);
    EXPECT_EQ(scan.bytes_scanned, k_pointer_step_bytes - 4);
    EXPECT_EQ(hit_addresses(scan),
              (std::vector<std::uint64_t>{base + 8, base + k_pointer_step_bytes - 8}));
    EXPECT_TRUE(scan.step());
    EXPECT_EQ(
        hit_addresses(scan),
        (std::vector<std::uint64_t>{base + 8, base + k_pointer_step_bytes - 8,
                                    base + k_pointer_step_bytes, base + k_pointer_step_bytes + 8}));
    EXPECT_EQ(scan.bytes_scanned, size - 4);
    game.virtual_free(base, 0, k_mem_release);
}

TEST_F(MemoryScans, PointerScanStopsReadingOverTheHitCap) {
    // 128 Ki words of 0: the step stops at the hit that goes over the cap, and the scan is over.
    const std::uint64_t zeros = alloc(0x100000);
    const std::uint64_t targets[] = {0};
    const ScanRange ranges[] = {{zeros, zeros + 0x100000}};
    PointerScan scan = PointerScan::make(targets, ranges);
    EXPECT_TRUE(scan.step());
    ASSERT_EQ(scan.hits.size(), k_pointer_hit_cap + 1);
    EXPECT_EQ(scan.hits.front().address, zeros);
    EXPECT_EQ(scan.hits.back().address, zeros + k_pointer_hit_cap * 8);
    EXPECT_EQ(scan.cursor, zeros + (k_pointer_hit_cap + 1) * 8) << "nothing read past it";
    EXPECT_EQ(scan.bytes_scanned, (k_pointer_hit_cap + 1) * 8);
    EXPECT_TRUE(scan.finished);
    EXPECT_TRUE(scan.step());
    EXPECT_EQ(scan.hits.size(), k_pointer_hit_cap + 1);
}

TEST_F(MemoryScans, PointerScanOfTheWholeMemoryMap) {
    const std::uint64_t base = alloc(0x1000);
    put_word(base + 0x40, k_target);
    const std::uint64_t targets[] = {k_target};
    PointerScan scan = PointerScan::make(targets, {});
#if !defined(_WIN32)
    // The scan's own target list, made known to the simulated map as game memory.
    game.add_region(scan.targets.data(), 8, k_page_readwrite);
#endif
    EXPECT_EQ(scan.cursor, k_user_min);
    run(scan);
    const std::vector<std::uint64_t> addresses = hit_addresses(scan);
    EXPECT_TRUE(contains(addresses, base + 0x40));
    EXPECT_GE(scan.cursor, k_user_end);
    const auto own = [&](std::uint64_t a) {
        const auto targets_at = reinterpret_cast<std::uintptr_t>(scan.targets.data());
        const auto hits_at = reinterpret_cast<std::uintptr_t>(scan.hits.data());
        return (a >= targets_at && a < targets_at + 8) ||
               (a >= hits_at && a < hits_at + scan.hits.capacity() * sizeof(ScanHit));
    };
    EXPECT_TRUE(std::none_of(addresses.begin(), addresses.end(), own))
        << "the scan's own lists are not hits";
#if !defined(_WIN32)
    // The map knows the whole heap page of the target list, which may also hold the target in
    // memory an earlier test freed (a scan's hit list): true hits, but none of this test's.
    const std::uint64_t list_page =
        reinterpret_cast<std::uintptr_t>(scan.targets.data()) & ~0xFFFull;
    std::vector<std::uint64_t> planted = addresses;
    std::erase_if(planted, [&](std::uint64_t a) { return (a & ~0xFFFull) == list_page; });
    EXPECT_EQ(planted, (std::vector<std::uint64_t>{base + 0x40}));
#endif
}

#if !defined(_WIN32)
TEST_F(MemoryScans, FailedQueryEndsTheScans) {
    const std::uint64_t base = alloc(0x1000);
    put_word(base, k_target);
    const std::uint64_t targets[] = {k_target};
    const ScanRange ranges[] = {{base, base + 0x1000}};
    PointerScan pointers = PointerScan::make(targets, ranges);
    BlockScan blocks;
    blocks.source_address = base;
    game.inject(GameFault::VirtualQueryFails, {.times = 2});
    EXPECT_TRUE(pointers.step());
    EXPECT_TRUE(blocks.step());
    EXPECT_TRUE(pointers.hits.empty());
    EXPECT_EQ(blocks.compare_count, 0u);
    EXPECT_EQ(pointers.bytes_scanned, 0u);
}
#endif

TEST_F(MemoryScans, BlockScanFindsCopiesAtTheSourceOffset) {
    std::uint8_t sample[k_block_size];
    for (std::size_t i = 0; i < k_block_size; ++i) {
        sample[i] = static_cast<std::uint8_t>(i * 7 + 0x35);
    }
    const std::uint64_t region = alloc(0x40000);
    const std::uint64_t source = region + 0x1230;
    // The first candidate in an allocation of 0x20000 bytes: the source's low 16 bits.
    const auto candidate_in = [&](std::uint64_t base) {
        const std::uint64_t c = (base & ~(k_block_stride - 1)) | (source & (k_block_stride - 1));
        return c < base ? c + k_block_stride : c;
    };
    const std::uint64_t read_only = candidate_in(alloc(0x20000));
    const std::uint64_t guard = candidate_in(alloc(0x20000, k_page_readwrite | k_page_guard));
    const std::uint64_t no_access = candidate_in(alloc(0x20000, k_page_noaccess));
    const std::uint64_t copy = source + 0x10000;
    const std::uint64_t misplaced = source + 0x20000 + 0x10;
    const std::uint64_t short_copy = source + 0x30000;
    put(source, sample, k_block_size);
    put(copy, sample, k_block_size);
    put(misplaced, sample, k_block_size);
    put(short_copy, sample, k_block_size - 1); // all but the last byte
    put(read_only, sample, k_block_size);
    game.virtual_protect(read_only & ~std::uint64_t{0xFFF}, 0x1000, k_page_readonly, nullptr);
    put(guard, sample, k_block_size);
    put(no_access, sample, k_block_size);

    BlockScan scan;
    scan.source_address = source;
    std::memcpy(scan.sample.data(), sample, k_block_size);
    run(scan);
    EXPECT_TRUE(contains(scan.hits, copy));
    EXPECT_TRUE(contains(scan.hits, read_only)) << "read-only memory is searched";
    for (const std::uint64_t never : {source, misplaced, short_copy, guard, no_access}) {
        EXPECT_FALSE(contains(scan.hits, never)) << std::hex << never;
    }
    EXPECT_FALSE(contains(scan.hits, reinterpret_cast<std::uintptr_t>(scan.sample.data())));
#if !defined(_WIN32)
    // The simulated map knows nothing else that holds the sample.
    std::vector<std::uint64_t> want = {copy, read_only};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(scan.hits, want);
#endif
}

#if !defined(_WIN32)
TEST_F(MemoryScans, BlockSliceStoppedForTheBudgetResumes) {
    // One step compares 400,000 candidates, one per 64 KiB: a read-only region of 400,002 blocks
    // (26 GB of address space, of which only the pages touched are ever backed) runs into the
    // budget.
    const std::uint64_t blocks = k_block_step_compares + 2;
    const std::uint64_t base = alloc(blocks * k_block_stride, k_page_readonly);
    std::uint8_t sample[k_block_size];
    std::memset(sample, 0xA5, sizeof sample);
    const std::uint64_t offset = 0x800;
    const std::uint64_t last_of_step = base + (k_block_step_compares - 1) * k_block_stride + offset;
    const std::uint64_t first_of_next = last_of_step + k_block_stride;
    put(last_of_step, sample, sizeof sample);
    put(first_of_next, sample, sizeof sample);
    BlockScan scan;
    scan.source_address = base + offset; // zeros: never equal to the sample
    std::memcpy(scan.sample.data(), sample, sizeof sample);
    scan.cursor = base;
    EXPECT_FALSE(scan.step());
    EXPECT_EQ(scan.compare_count, k_block_step_compares);
    EXPECT_EQ(scan.hits, (std::vector<std::uint64_t>{last_of_step}));
    EXPECT_EQ(scan.cursor, first_of_next & ~(k_block_stride - 1)) << "the next one's 64 KiB";
    run(scan);
    EXPECT_EQ(scan.hits, (std::vector<std::uint64_t>{last_of_step, first_of_next}));
    // The scan goes on over the rest of the map, where only the image's few committed pages are
    // readable; like the region, the image begins on a 64 KiB boundary, and none of them is the
    // first page of its 64 KiB, where a candidate at this offset would lie.
    EXPECT_EQ(scan.compare_count, blocks);
    game.virtual_free(base, 0, k_mem_release);
}
#endif

TEST(AliasScanTargets, VertexDataThenMeshletWordsPerEntry) {
    const GeometryRollbackEntry entries[] = {
        {0x1000, 0x200, 0x7000000, 0x8000000},
        {0x3000, 0x400, 0x7100000, 0x8100000},
    };
    EXPECT_EQ(
        alias_scan_targets(entries),
        (std::vector<AliasTarget>{
            {0x7000000, 0x1000}, {0x8000000, 0x200}, {0x7100000, 0x3000}, {0x8100000, 0x400}}));
    EXPECT_TRUE(alias_scan_targets({}).empty());
}
