#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "quarn-rt/host_link.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;

namespace {

void leak_a_block() {
    quarn::sim::SimHost host;
    cell_function<AllocFn>(QUARN_LINK.alloc)(32);
}

void free_twice() {
    quarn::sim::SimHost host;
    void* block = cell_function<AllocFn>(QUARN_LINK.alloc)(8);
    cell_function<FreeFn>(QUARN_LINK.free)(block);
    cell_function<FreeFn>(QUARN_LINK.free)(block);
}

} // namespace

// The end of a SimHost fails the running test, so that `SimHost host;` alone guards a test.
TEST(SimHostReport, EndOfTestFailsOnALeakAndADoubleFree) {
    EXPECT_NONFATAL_FAILURE(leak_a_block(), "leak: 1 blocks still live (32 bytes)");
    EXPECT_NONFATAL_FAILURE(free_twice(), "double free of a block of 8 bytes");
}
