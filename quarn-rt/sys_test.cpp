/*
 * Tests the heap's address and size arithmetic, then its calls through the host's cells, and
 * finally the text written when an allocation fails. HeapTest points the cells at fakes that
 * record requests in a FakeHeap, reached through g_heap. Fatal paths run as death tests, whose
 * statement executes in a child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/sys.hpp"
#include "sim/host/fatal_probe.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;

TEST(HeapConvention, OverAlignedBlockPlacement) {
    struct Row {
        std::uintptr_t host;
        std::size_t alignment;
        std::uintptr_t block;
    };
    // The expected block is the first multiple of the alignment at least 8 bytes past the host's
    // address. Even an aligned 0x1000 moves up to 0x1020, because the host's pointer needs room in
    // front.
    const Row rows[] = {
        {0x1000, 32, 0x1020}, {0x1010, 32, 0x1020},   {0x1000, 64, 0x1040},
        {0x1030, 64, 0x1040}, {0x1040, 4096, 0x2000}, {0x1FF0, 4096, 0x2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.host << " align " << row.alignment);
        const std::uintptr_t block = aligned_block_address(row.host, row.alignment);
        EXPECT_EQ(block, row.block);
        EXPECT_GE(block, row.host + 8) << "room for the host's pointer";
        EXPECT_EQ(block % row.alignment, 0u);
    }
}

TEST(HeapConvention, RequestSizeOverflowIsRefused) {
    // The request is size + alignment + 8, here 100 + 32 + 8. With alignment 32 the extra is 40,
    // so SIZE_MAX - 40 just fits and SIZE_MAX - 39 is one too many.
    EXPECT_EQ(aligned_request_size(100, 32), std::optional<std::size_t>(140));
    EXPECT_FALSE(aligned_request_size(SIZE_MAX - 39, 32).has_value());
    EXPECT_FALSE(aligned_request_size(SIZE_MAX, 64).has_value());
    EXPECT_EQ(aligned_request_size(SIZE_MAX - 40, 32), std::optional<std::size_t>(SIZE_MAX));
}

namespace {

// A host whose cells record what the library asked of them.
struct FakeHeap {
    std::vector<std::size_t> alloc_sizes;
    std::vector<void*> freed;
    bool fail = false;
    int aborts = 0;
};
// The cells carry plain functions without a context argument, so the fakes find the current test's
// heap here.
FakeHeap* g_heap = nullptr;

QUARN_WINAPI void* fake_alloc(std::size_t size) {
    // Recorded before the failure check, so a refused request is listed as well.
    g_heap->alloc_sizes.push_back(size);
    return g_heap->fail ? nullptr : std::malloc(size);
}
QUARN_WINAPI void fake_free(void* block) {
    g_heap->freed.push_back(block);
    std::free(block);
}
// The host's abort ends the process; the library spins forever when it returns.
QUARN_WINAPI void fake_abort() {
    ++g_heap->aborts;
    // Exits at once with a non-zero code, which a death test needs to count as a death.
    std::_Exit(3);
}

// A cell takes the address of a variable that holds the function, so these must outlive every use
// of the link.
void* g_alloc_location = reinterpret_cast<void*>(&fake_alloc);
void* g_free_location = reinterpret_cast<void*>(&fake_free);
void* g_abort_location = reinterpret_cast<void*>(&fake_abort);

class HeapTest : public testing::Test {
protected:
    void SetUp() override {
        saved_ = QUARN_LINK;
        g_heap = &heap_;
        QUARN_LINK.alloc = reinterpret_cast<Cell>(&g_alloc_location);
        QUARN_LINK.free = reinterpret_cast<Cell>(&g_free_location);
        QUARN_LINK.abort = reinterpret_cast<Cell>(&g_abort_location);
    }
    void TearDown() override {
        // The link is restored before heap_ is destroyed, so no cell still leads to the fakes.
        QUARN_LINK = saved_;
        g_heap = nullptr;
    }
    HostLink saved_;
    FakeHeap heap_;
};

} // namespace

TEST_F(HeapTest, OverAlignedBlockKeepsTheHostPointerBeforeIt) {
    void* block = heap_alloc(100, 64);
    ASSERT_EQ(heap_.alloc_sizes, std::vector<std::size_t>{100 + 64 + 8});
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    // Read before the free: the word in front of the block holds the pointer that heap_free must
    // give back to the host.
    void* host = static_cast<void**>(block)[-1];
    std::memset(block, 0xAB, 100); // the whole block lies inside the host's
    heap_free(block, 64);
    EXPECT_EQ(heap_.freed, std::vector<void*>{host});
}

TEST_F(HeapTest, SmallAlignmentHandsTheBlockItself) {
    void* block = heap_alloc(24);
    EXPECT_EQ(heap_.alloc_sizes, std::vector<std::size_t>{24});
    heap_free(block);
    EXPECT_EQ(heap_.freed, std::vector<void*>{block});
}

TEST_F(HeapTest, NullAllocationIsFatal) {
    heap_.fail = true;
    EXPECT_DEATH(heap_alloc(16), "");
}

TEST_F(HeapTest, OverflowingAlignedSizeIsFatalWithoutAsking) {
    // Alignment 64 adds 72 bytes, but only 8 are left below SIZE_MAX.
    EXPECT_DEATH(heap_alloc(SIZE_MAX - 8, 64), "");
    EXPECT_TRUE(heap_.alloc_sizes.empty());
}

TEST(FatalError, AllocationFailureWritesThePanicLineThenAborts) {
    quarn::sim::SimHost host;
    reset_log_for_tests();
    quarn::sim::probe_fatal_output(host);
    // The log is opened and the fault injected inside the statement, so both stay in the child.
    // The doubled backslashes match escapes printed as text, while a single one before n is a real
    // line break. The last pattern puts the abort directly after the end of a message.
    EXPECT_DEATH(
        {
            const std::u16string path = quarn::sim::GameFolder::windows_path("quarn.log");
            open_log(path.c_str());
            quarn::sim::Fault always;
            always.times = quarn::sim::k_always;
            host.inject(quarn::sim::HostFault::AllocFails, always);
            heap_alloc(64);
        },
        testing::AllOf(testing::HasSubstr("debugger: quarn: FATAL: panicked at quarn-rt/sys.cpp:"),
                       testing::HasSubstr(":\\nout of memory\\r\\n\n"),
                       testing::HasSubstr("log file: quarn: FATAL: panicked at quarn-rt/sys.cpp:"),
                       testing::HasSubstr(":\\nout of memory\\r\\n\nabort cell called")));
    reset_log_for_tests();
}
