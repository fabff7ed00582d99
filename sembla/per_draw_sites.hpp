// The seven game call sites of the per-draw ped textures: each of the game's five-byte relative
// calls into a wrapped function (sembla/overlay/ped_draw_tables.hpp) is rewritten to call a
// 16-byte stub on a relay page near the image, which jumps on to the detour. The NPC mesh list
// puts them in, the unload takes them out.
//
// Every site is read only after the memory map says it is readable, so another game build gives
// a refusal text, never a fault. Each site is written through `patch_bytes` with the game's own
// call as the expected bytes; when a later site fails, the sites already written are put back at
// once. A site that cannot be put back stays recorded (and the hooks count as installed), so the
// unload writes back exactly the recorded sites that still hold our call. The bytes saved from a
// site are never overwritten while the site is recorded. Home thread only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "quarn-rt/win32.hpp"

namespace sembla {

inline constexpr std::size_t k_per_draw_site_count = 7;
// The most redirects one relay page takes (16-byte stubs on a 4 KiB page).
inline constexpr std::size_t k_max_branch_redirects = 256;
inline constexpr std::size_t k_relay_stub_size = 16;
inline constexpr std::size_t k_call_size = 5;

// One call site: its image offset, the image offset of the function it calls, and the address
// of the detour it is to call instead.
struct PerDrawSite {
    std::uint64_t site = 0;
    std::uint64_t original = 0;
    std::uint64_t handler = 0;
};

// The seven sites in their order: the three draw calls, the two part setups, the two lookups.
std::array<PerDrawSite, k_per_draw_site_count> per_draw_sites();

using CallBytes = std::array<std::uint8_t, k_call_size>;

// What the install did, process-wide: the bytes found at each site (for the unload), the call
// written there, whether the site holds it by our hand, the base and relay page used.
struct PerDrawSiteState {
    std::array<PerDrawSite, k_per_draw_site_count> sites{};
    std::array<CallBytes, k_per_draw_site_count> saved{};
    std::array<CallBytes, k_per_draw_site_count> written{};
    std::array<bool, k_per_draw_site_count> recorded{};
    std::uint64_t image_base = 0;
    std::uint64_t relay_page = 0;
    std::atomic<bool> installed{false};
};
PerDrawSiteState& per_draw_site_state();

// The 16-byte stub that jumps through the 8 bytes that follow its jump: FF 25 00 00 00 00, the
// handler's address, CC CC.
std::array<std::uint8_t, k_relay_stub_size> relay_stub(std::uint64_t handler);

// Puts the sites in unless they are in already: ok, or the reason they are not (every site
// unchanged unless the texts say otherwise). On success the detours' game base is `image_base`.
std::expected<void, std::string> install_per_draw_sites(const quarn::rt::Win32Api* api,
                                                        std::uint64_t image_base,
                                                        std::span<const PerDrawSite> sites);

// The NPC mesh list's step: with the hooks not installed, installs the seven sites against the
// game image in the host link; a failure is logged as "sembla: per-draw ped textures not
// hooked: " with the reason, and the next call tries again.
void ensure_per_draw_hooks();

// The unload's share: when installed (the flag taken and cleared), every recorded site that
// still holds our call gets its saved bytes back; a site the game rewrote keeps the game's
// bytes. Skipped (flag kept) without the Win32 functions.
void remove_per_draw_sites(const quarn::rt::Win32Api* api);

// Forgets everything, for tests (the process's one state between cases).
void reset_per_draw_sites_for_tests();

} // namespace sembla
