/*
 * Checks that process_environment_block answers a block whose module lists can be walked by hand:
 * the real one on Windows, a simulated one elsewhere.
 */
#include <gtest/gtest.h>

#include "quarn-rt/sys.hpp"
#include "sim/windows/sim_windows.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace quarn::sim;

#if defined(_WIN32)

// The real process block has the layout the simulation copies: its lists find the real modules.
TEST(PebSeam, AnswersTheRealBlockWhoseListsMatchTheSimulatedLayout) {
    void* peb = quarn::rt::process_environment_block();
    ASSERT_NE(peb, nullptr);
    const auto* block = static_cast<const Peb*>(peb);
    const std::uint64_t kernel32 = find_module_by_hand(block, u"KERNEL32.DLL");
    EXPECT_EQ(kernel32, reinterpret_cast<std::uintptr_t>(GetModuleHandleW(L"kernel32.dll")));
    EXPECT_EQ(find_module_by_hand(block, u"ntdll.dll"),
              reinterpret_cast<std::uintptr_t>(GetModuleHandleW(L"ntdll.dll")));
}

#else

TEST(PebSeam, AnswersTheSimulatedBlock) {
    SimWindows windows;
    windows.add_module(0x180000000, u"kernel32.dll");
    quarn::rt::set_simulated_peb(windows.peb());
    void* peb = quarn::rt::process_environment_block();
    // Cleared before the assertion, because a failing ASSERT_EQ leaves the test at once and the
    // setting would outlive windows.
    quarn::rt::set_simulated_peb(nullptr);
    ASSERT_EQ(peb, windows.peb());
    // The module was added in lower case, so this also expects the search to ignore case.
    EXPECT_EQ(find_module_by_hand(static_cast<const Peb*>(peb), u"KERNEL32.dll"), 0x180000000u);
    EXPECT_EQ(quarn::rt::process_environment_block(), nullptr);
}

#endif
