// The vehicle fragment draw hook: a detour at the start of the game's fragment draw function
// that records every distinct fragment type drawn, so that the tick can adopt the high-detail
// fragments the vehicle entity does not lead to (vehicle_adoption.hpp).
//
// The function's first 14 bytes become an absolute jump to `fragment_draw_detour`, written with
// one 16-byte compare-exchange (the function is 16-byte aligned), so a draw thread meets either
// the old prologue or the whole jump. The trampoline, on a relay page near the image, runs the
// 19 prologue bytes and jumps on to the function + 19. The page is never freed once the patch
// was in: a draw thread may still be inside the detour when the unload puts the prologue back,
// so the detour's way on (`fragment_draw_continuation`) stays valid for the process's life.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/win32.hpp"

namespace sembla {

inline constexpr std::size_t k_fragment_draw_entries = 64;
// The patch: FF 25 00 00 00 00 and the detour's address.
inline constexpr std::size_t k_fragment_patch_size = 14;

// One recorded draw: the call's second argument, its third (the fragment type: the key, 0 for a
// free entry) and its fourth. A draw claims a free entry by a compare-exchange of its key to a
// busy mark, fills it and writes the key last, with release.
struct FragmentDrawEntry {
    std::atomic<std::uint64_t> second{0};
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::uint64_t> fourth{0};
};
static_assert(sizeof(FragmentDrawEntry) == 24);
struct FragmentDrawTable {
    FragmentDrawEntry entries[k_fragment_draw_entries];
};
FragmentDrawTable& fragment_draw_table();

struct FragmentDraw {
    std::uint64_t second = 0;
    std::uint64_t fragment_type = 0;
    std::uint64_t fourth = 0;
};
// The entries recorded since the last call, in table order; clears the first two words of every
// entry but one a draw is still filling (which stays for the next call).
std::vector<FragmentDraw> take_fragment_draws();

// The detour's body: records (b, c, d) under key c once, in the first free entry; a full table
// records nothing (nor does a key of 0 or all ones). Two draws racing for one entry never mix
// their words; at worst a fragment is recorded twice. Allocates nothing, takes no lock, writes no
// log; any draw thread.
extern "C" QUARN_WINAPI void record_fragment_draw(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                                  std::uint64_t d);
// The assembly stub the patch jumps to: keeps the four argument registers (integer and vector,
// since an argument may be a float), calls `record_fragment_draw` with shadow space on an
// aligned stack, restores them and tail-jumps into the trampoline, so the game sees its own
// function's result, stack and return address.
extern "C" void fragment_draw_detour();
// The trampoline the stub jumps on to; 0 until the first install's page is made.
extern "C" std::atomic<std::uint64_t> fragment_draw_continuation;

// Puts the detour in (once per process: while it is in, success at once). Errors, as texts:
// "game image unavailable", "host Win32 APIs unavailable", "prologue at {:#x} is not readable",
// "already patched" (E8 or E9 first, or FF 25), "prologue at {:#x} mismatch: expected [..],
// found [..]", the relay page's error, "VirtualProtect(RX) on trampoline failed",
// "VirtualProtect(RWX) at {:#x} failed". Every error leaves the function unpatched and the hook
// not installed, so a later call tries again. Home thread.
std::expected<void, std::string> install_prologue_detour();
std::expected<void, std::string> install_prologue_detour(const quarn::rt::Win32Api* api);

// Whether the detour is in (the trampoline cell is set).
bool fragment_draw_hook_installed();

// The unload hook's first step: puts the prologue back, only while our jump is still there (a
// patch someone else put over it is left alone), with the same one-store write, and marks the
// hook removed; without the Win32 functions it does nothing (the hook stays marked in). Home
// thread.
void remove_fragment_draw_hook();
void remove_fragment_draw_hook(const quarn::rt::Win32Api* api);

// Empties the table, for tests.
void clear_fragment_draws();
// Forgets the hook without touching the function, and gives the trampoline page back (a test's
// simulated image goes away with its page); tests only, with no draw thread about.
void reset_fragment_draw_hook_for_tests(const quarn::rt::Win32Api* api);

} // namespace sembla
