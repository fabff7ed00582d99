// The runtime's own heap and fatal path over the simulated host, as every library test uses them.
#include <gtest/gtest.h>

#include "quarn-rt/sys.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::sim;

TEST(RuntimeOverSimHost, OverAlignedBlocksGoBackWhole) {
    SimHost host;
    void* block = quarn::rt::heap_alloc(100, 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
    EXPECT_EQ(host.live_blocks(), 1u);
    EXPECT_EQ(host.live_bytes(), 100u + 64 + 8);
    quarn::rt::heap_free(block, 64);
    EXPECT_EQ(host.live_blocks(), 0u);
    EXPECT_TRUE(host.take_problems().empty());
}

TEST(RuntimeOverSimHost, FatalErrorReachesTheAbortCell) {
    SimHost host;
    EXPECT_DEATH(quarn::rt::fatal_error("test"), "abort cell");
}
