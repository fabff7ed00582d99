/*
 * Checks that the forwarders reach the host's functions through two steps: a cell in QUARN_LINK
 * holds the address of a slot in g_locations, and the slot holds the function. The host_ functions
 * pass the call on to the C library or combine their arguments, and count it in g_calls. The test
 * therefore sees both the results and the number of calls that arrived.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "quarn-rt/host_link.hpp"

using namespace quarn::rt;

// The forwarders under the names the non-DLL builds give them.
extern "C" {
QUARN_WINAPI void* quarn_fwd_memcpy(void* dst, const void* src, std::size_t count);
QUARN_WINAPI void* quarn_fwd_memmove(void* dst, const void* src, std::size_t count);
QUARN_WINAPI void* quarn_fwd_memset(void* dst, int byte, std::size_t count);
QUARN_WINAPI int quarn_fwd_memcmp(const void* a, const void* b, std::size_t count);
QUARN_WINAPI int quarn_fwd_bcmp(const void* a, const void* b, std::size_t count);
QUARN_WINAPI std::uint64_t quarn_fwd___CxxFrameHandler3(std::uint64_t a, std::uint64_t b,
                                                        std::uint64_t c, std::uint64_t d);
}

namespace {

int g_calls = 0;
QUARN_WINAPI void* host_memcpy(void* dst, const void* src, std::size_t count) {
    ++g_calls;
    return std::memcpy(dst, src, count);
}
QUARN_WINAPI void* host_memmove(void* dst, const void* src, std::size_t count) {
    ++g_calls;
    return std::memmove(dst, src, count);
}
QUARN_WINAPI void* host_memset(void* dst, int byte, std::size_t count) {
    ++g_calls;
    return std::memset(dst, byte, count);
}
QUARN_WINAPI int host_memcmp(const void* a, const void* b, std::size_t count) {
    ++g_calls;
    return std::memcmp(a, b, count);
}
// Sums its four arguments so that a disturbed register shows in the result.
QUARN_WINAPI std::uint64_t host_frame_handler(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                              std::uint64_t d) {
    ++g_calls;
    // The decimal weights show the order too: 1, 2, 3, 4 gives 1234, while swapping the first two
    // would give 2134.
    return a * 1000 + b * 100 + c * 10 + d;
}

// Gives 10 for 1, 2, 3, 4, so the result alone tells which handler ran.
QUARN_WINAPI std::uint64_t other_frame_handler(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                               std::uint64_t d) {
    return a + b + c + d;
}

// The test picks slots by index, so this order must match its cell assignments.
void* g_locations[5] = {
    reinterpret_cast<void*>(&host_memcpy), reinterpret_cast<void*>(&host_memmove),
    reinterpret_cast<void*>(&host_memset), reinterpret_cast<void*>(&host_memcmp),
    reinterpret_cast<void*>(&host_frame_handler)};

} // namespace

TEST(Forwarders, EachJumpsThroughItsCellWithArgumentsAndResultUntouched) {
    const HostLink saved = QUARN_LINK;
    QUARN_LINK.memcpy = reinterpret_cast<Cell>(&g_locations[0]);
    QUARN_LINK.memmove = reinterpret_cast<Cell>(&g_locations[1]);
    QUARN_LINK.memset = reinterpret_cast<Cell>(&g_locations[2]);
    QUARN_LINK.memcmp = reinterpret_cast<Cell>(&g_locations[3]);
    QUARN_LINK.frame_handler = reinterpret_cast<Cell>(&g_locations[4]);
    g_calls = 0;

    char a[16] = "forwarded";
    char b[16] = {};
    EXPECT_EQ(quarn_fwd_memcpy(b, a, 10), b);
    EXPECT_STREQ(b, "forwarded");
    // The ranges overlap by eight bytes. The ninth letter lands on the old terminator at b[9], and
    // b[10] is still zero from the initializer.
    EXPECT_EQ(quarn_fwd_memmove(b + 1, b, 9), b + 1);
    EXPECT_STREQ(b, "fforwarded");
    EXPECT_EQ(quarn_fwd_memset(b, 'x', 3), b);
    EXPECT_STREQ(b, "xxxrwarded");
    EXPECT_EQ(quarn_fwd_memcmp("abc", "abd", 3) < 0, true);
    EXPECT_EQ(quarn_fwd_bcmp("abc", "abc", 3), 0);
    EXPECT_EQ(quarn_fwd___CxxFrameHandler3(1, 2, 3, 4), 1234u);
    // Six calls for five slots: bcmp has none of its own and arrives at host_memcmp.
    EXPECT_EQ(g_calls, 6);

    // The host may swap the function behind a cell at any time: nothing is cached.
    g_locations[4] = reinterpret_cast<void*>(&other_frame_handler);
    EXPECT_EQ(quarn_fwd___CxxFrameHandler3(1, 2, 3, 4), 10u);
    g_locations[4] = reinterpret_cast<void*>(&host_frame_handler);
    // The checks above are all non-fatal, so this restore runs even after one fails.
    QUARN_LINK = saved;
}
