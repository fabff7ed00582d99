/*
 * Tests the detour on a simulated game image: the bytes at the function and on the trampoline
 * page, the recorded entries and the text of each refusal. The hook's cells and the table belong
 * to the process, not to a test, so the fixture empties the table at the start and resets both at
 * the end. The function is readable only once a test has made a SimFragmentDraw; without one, an
 * install is refused. The table test needs no hook, as it calls the recorder directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quarn-rt/format.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sembla/overlay/fragment_hook.hpp"
#include "sim/game/sim_fragment_draw.hpp"
#if !defined(_WIN32)
#include "quarn-rt/sys.hpp"
#include "sim/windows/sim_system.hpp"
#include "sim/windows/sim_windows.hpp"
#endif

namespace sembla {
namespace {

using quarn::sim::k_sim_fn_fragment_draw;
using quarn::sim::SimFragmentDrawFn;

// Written out here instead of taken from the offsets header, so that a changed byte there makes a
// test fail.
constexpr std::array<std::uint8_t, 19> k_prologue = {0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41,
                                                     0x54, 0x56, 0x57, 0x55, 0x53, 0x48, 0x81,
                                                     0xEC, 0xC8, 0x01, 0x00, 0x00};

class FragmentDrawHook : public quarn::testing::GameTest {
protected:
    FragmentDrawHook() {
#if !defined(_WIN32)
        quarn::rt::set_simulated_peb(windows.peb());
#endif
        // An EXPECT, since googletest's ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(quarn::rt::resolve_win32_api(api));
        clear_fragment_draws();
    }
    ~FragmentDrawHook() override {
        // Runs while `api` and the simulated system still exist: members are destroyed after this
        // body, and the base class with the game image after them.
        reset_fragment_draw_hook_for_tests(&api);
        clear_fragment_draws();
#if !defined(_WIN32)
        quarn::rt::set_simulated_peb(nullptr);
#endif
    }

    std::uint64_t target() const {
        return game.address(k_sim_fn_fragment_draw);
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> bytes_at(std::uint64_t address) const {
        std::array<std::uint8_t, N> out{};
        std::memcpy(out.data(), reinterpret_cast<const void*>(address), N);
        return out;
    }
    // Builds the expected patch byte by byte, independently of the hook's own code: for 0x0102 the
    // address part is 02 01 and six zeros.
    static std::vector<std::uint8_t> jump(std::uint64_t to) {
        std::vector<std::uint8_t> out = {0xFF, 0x25, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) {
            out.push_back(static_cast<std::uint8_t>(to >> (8 * i)));
        }
        return out;
    }
    std::vector<std::uint8_t> head(std::uint64_t address, std::size_t n) const {
        const auto* p = reinterpret_cast<const std::uint8_t*>(address);
        return {p, p + n};
    }
    // Turns success and failure into one string, so that a single comparison covers both and a
    // failing test prints the reason.
    std::string install() {
        const auto done = install_prologue_detour(&api);
        return done ? std::string("ok") : done.error();
    }

    quarn::rt::Win32Api api{};
#if !defined(_WIN32)
    quarn::sim::SimWindows windows{&game};
    quarn::sim::SimSystem system{game, windows};
#endif
};

// The central case: in, used from threads while it goes in and out, and out again.
TEST_F(FragmentDrawHook, UnloadPutsThePrologueBack) {
    quarn::sim::SimFragmentDraw draw(game);
    ASSERT_EQ(install(), "ok");
    EXPECT_TRUE(fragment_draw_hook_installed());
    EXPECT_EQ(head(target(), 14), jump(reinterpret_cast<std::uint64_t>(&fragment_draw_detour)));
    const std::uint64_t page = fragment_draw_continuation.load();
    std::vector<std::uint8_t> trampoline(k_prologue.begin(), k_prologue.end());
    // 0x4E51223 is the function's offset 0x4E51210 plus the 19 bytes (0x13) the trampoline has
    // already run.
    const std::vector<std::uint8_t> on = jump(game.image_base() + 0x4E51223);
    trampoline.insert(trampoline.end(), on.begin(), on.end());
    EXPECT_EQ(head(page, trampoline.size()), trampoline);
    EXPECT_EQ(install(), "ok"); // in already: nothing else happens
    EXPECT_EQ(fragment_draw_continuation.load(), page);

    // Threads call on while the patch goes in and out; each flip waits until no thread is
    // inside the function. A flip under a running call is not tested: a thread part-way through
    // the prologue, or between decoding the jump and reading its address, would meet the other
    // bytes, which no store can prevent. What is tested is that every call between flips runs
    // whole, through the detour or not, with its arguments.
    const auto fn = reinterpret_cast<SimFragmentDrawFn>(target());
    constexpr int k_threads = 4;
    std::atomic<int> wrong{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> stop{false};
    std::array<std::atomic<bool>, k_threads> inside{};
    std::array<std::atomic<std::size_t>, k_threads> made{};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            // Every argument follows from the thread number, so a mixed-up call can be told later:
            // thread 2 passes a = 102, b = 306, key 0x7020 and 2.25.
            const std::uint64_t a = 100 + t;
            const std::uint64_t key = 0x7000 + 16 * t;
            while (!stop.load()) {
                // Raised before `hold` is read, while the flip raises `hold` before it reads this
                // flag. With sequentially consistent atomics at least one side sees the other, so
                // no thread enters the function during a change.
                inside[t].store(true);
                if (hold.load()) {
                    // Lowered again while held, or the flip would wait for this thread for ever.
                    inside[t].store(false);
                    std::this_thread::yield();
                    continue;
                }
                if (fn(a, a * 3, key, 0.25f + static_cast<float>(t)) !=
                    quarn::sim::k_sim_fragment_draw_answer) {
                    ++wrong;
                }
                inside[t].store(false);
                ++made[t];
            }
        });
    }
    const auto flip = [&](auto change) {
        hold.store(true);
        for (auto& in : inside) {
            while (in.load()) {
                std::this_thread::yield();
            }
        }
        change();
        hold.store(false);
        // Gives the threads time to make calls in the new state before the next flip.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto calls_made = [&] {
        std::size_t n = 0;
        for (const auto& m : made) {
            n += m.load();
        }
        return n;
    };
    // The hook is in at this point, so the first hundred calls start before any flip.
    while (calls_made() < 100) {
        std::this_thread::yield();
    }
    // Each round ends with an install, so the hook is in again when the threads stop.
    for (int round = 0; round < 20; ++round) {
        flip([&] { remove_fragment_draw_hook(&api); });
        flip([&] { EXPECT_EQ(install(), "ok"); });
    }
    stop.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    const std::vector<quarn::sim::SimFragmentDrawCall> calls = draw.calls();
    // Every call reached the game's function exactly once, with the hook in or out: a lost call or
    // a doubled one would change the count.
    ASSERT_EQ(calls.size(), calls_made());
    for (const auto& c : calls) {
        // An `a` below 100 would wrap round to a huge number, which the next check catches too.
        const std::uint64_t t = c.a - 100;
        ASSERT_LT(t, std::uint64_t{k_threads});
        ASSERT_EQ(c.b, c.a * 3);
        ASSERT_EQ(c.c, 0x7000 + 16 * t);
        ASSERT_EQ(c.d, 0.25f + static_cast<float>(t));
    }
    // The detour saw every thread's fragment at least once, each in one entry.
    const std::vector<FragmentDraw> seen = take_fragment_draws();
    // Each thread has a key of its own, so no two threads race to record the same fragment and the
    // count is exact.
    EXPECT_EQ(seen.size(), std::size_t{k_threads});
    for (const FragmentDraw& d : seen) {
        // For key 0x7020 this gives 2 * 3 + 300 = 306, three times that thread's `a` of 102. The
        // fourth word is not compared: the call passes a float there, which the Windows x64
        // convention puts in a vector register, while the recorder takes an integer one.
        EXPECT_EQ(d.second, (d.fragment_type - 0x7000) / 16 * 3 + 300);
    }

    remove_fragment_draw_hook(&api);
    EXPECT_FALSE(fragment_draw_hook_installed());
    EXPECT_EQ(bytes_at<19>(target()), k_prologue);
    EXPECT_EQ(fn(1, 2, 3, 4.0f), quarn::sim::k_sim_fragment_draw_answer);

    // A patch someone put over ours stays.
    ASSERT_EQ(install(), "ok");
    // Covers only the first 5 of our 14 bytes, which is enough for the removal's comparison to
    // fail.
    const std::uint8_t foreign[] = {0xE9, 0x10, 0x20, 0x30, 0x40};
    std::uint32_t old = 0;
    ASSERT_NE(api.VirtualProtect(reinterpret_cast<void*>(target()), 5, 0x40, &old), 0);
    std::memcpy(reinterpret_cast<void*>(target()), foreign, sizeof foreign);
    remove_fragment_draw_hook(&api);
    // Counts as removed although the foreign bytes stay in place.
    EXPECT_FALSE(fragment_draw_hook_installed());
    EXPECT_EQ(head(target(), 5), std::vector<std::uint8_t>(std::begin(foreign), std::end(foreign)));
}

TEST_F(FragmentDrawHook, WrongOrUnreadablePrologueIsRefused) {
    // Comes before the SimFragmentDraw is made, while there is no readable function yet.
    EXPECT_EQ(install(), quarn::rt::format("prologue at {:#x} is not readable", target()));
    quarn::sim::SimFragmentDraw draw(game);
    struct Row {
        const char* name;
        // Bytes laid over the start of the prologue; the rest keeps its usual values, as the
        // expected lists show.
        std::vector<std::uint8_t> first;
        std::string error;
    };
    const std::string expected_list = "[41, 57, 41, 56, 41, 55, 41, 54, 56, 57, 55, 53, 48, 81, "
                                      "ec, c8, 01, 00, 00]";
    const Row rows[] = {
        {"jump", {0xE9}, "already patched"},
        {"call", {0xE8}, "already patched"},
        {"indirect jump", {0xFF, 0x25}, "already patched"},
        {"other",
         {0x48},
         quarn::rt::format("prologue at {:#x} mismatch: expected {}, found [48, 57, 41, 56, 41, "
                           "55, 41, 54, 56, 57, 55, 53, 48, 81, ec, c8, 01, 00, 00]",
                           target(), expected_list)},
        {"indirect call",
         {0xFF, 0x15},
         quarn::rt::format("prologue at {:#x} mismatch: expected {}, found [ff, 15, 41, 56, 41, "
                           "55, 41, 54, 56, 57, 55, 53, 48, 81, ec, c8, 01, 00, 00]",
                           target(), expected_list)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole prologue goes back first, or bytes of the row before would remain: after FF
        // 25, the row with 48 alone would show 25 as its second byte instead of 57.
        game.write_code(k_sim_fn_fragment_draw, k_prologue);
        game.write_code(k_sim_fn_fragment_draw, row.first);
        EXPECT_EQ(install(), row.error);
        EXPECT_FALSE(fragment_draw_hook_installed());
        // A refused install must not have written anything.
        EXPECT_EQ(head(target(), row.first.size()), row.first);
    }
}

TEST_F(FragmentDrawHook, OneEntryPerFragmentAndSixtyFourAtMost) {
    for (int i = 0; i < 50; ++i) {
        record_fragment_draw(1, 0xB0, 0xF00, 0xD0);
    }
    // With 0xF00 these make 70 different keys for 64 entries: k = 1 to 63 fill the rest of the
    // table, and 64 to 69 are dropped.
    for (std::uint64_t k = 1; k < 70; ++k) {
        record_fragment_draw(1, k, 0xF00 + 16 * k, k + 1);
    }
    const std::vector<FragmentDraw> seen = take_fragment_draws();
    ASSERT_EQ(seen.size(), 64u);
    EXPECT_EQ(seen[0].second, 0xB0u);
    EXPECT_EQ(seen[0].fragment_type, 0xF00u);
    EXPECT_EQ(seen[0].fourth, 0xD0u);
    EXPECT_EQ(seen[63].fragment_type, 0xF00u + 16 * 63);
    EXPECT_EQ(seen[63].fourth, 64u);
    // The take cleared the keys and second words, not the fourth.
    EXPECT_TRUE(take_fragment_draws().empty());
    // Entry 5 was filled by k = 5, whose fourth argument was 6.
    EXPECT_EQ(fragment_draw_table().entries[5].fourth.load(), 6u);
    // This is the key of k = 64, dropped above for want of room; it gets in now because the take
    // freed the entries.
    record_fragment_draw(1, 2, 0xF00 + 16 * 64, 3);
    ASSERT_EQ(take_fragment_draws().size(), 1u);
}

#if !defined(_WIN32)
TEST_F(FragmentDrawHook, FailedProtectionChangeLeavesItUnhookedAndTriesAgain) {
    quarn::sim::SimFragmentDraw draw(game);
    // The trampoline page's change goes through; the one at the function fails.
    system.inject(quarn::sim::SystemFault::VirtualProtectFails, {.times = 1, .skip = 1});
    EXPECT_EQ(install(), quarn::rt::format("VirtualProtect(RWX) at {:#x} failed", target()));
    EXPECT_FALSE(fragment_draw_hook_installed());
    // The page was made by this failed install, so it was freed and its address withdrawn.
    EXPECT_EQ(fragment_draw_continuation.load(), 0u);
    EXPECT_EQ(bytes_at<19>(target()), k_prologue);
    // The injected fault was good for one failure, so the same call now succeeds.
    ASSERT_EQ(install(), "ok");
    EXPECT_EQ(head(target(), 14), jump(reinterpret_cast<std::uint64_t>(&fragment_draw_detour)));

    // The trampoline page's own change failing gives the page back.
    reset_fragment_draw_hook_for_tests(&api);
    // The reset left our jump in the function; without this the install would stop at "already
    // patched" and never reach the protection change.
    game.write_code(k_sim_fn_fragment_draw, k_prologue);
    system.inject(quarn::sim::SystemFault::VirtualProtectFails, {.times = 1});
    EXPECT_EQ(install(), "VirtualProtect(RX) on trampoline failed");
    EXPECT_FALSE(fragment_draw_hook_installed());
    EXPECT_EQ(bytes_at<19>(target()), k_prologue);
}
#endif

} // namespace
} // namespace sembla
