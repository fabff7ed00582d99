/*
 * Redirects a game function into a recorder by overwriting its first bytes, and gathers what the
 * recorder sees in a fixed table of atomics that is drained later. An install checks the prologue,
 * finds or builds the trampoline page, publishes its address for the stub and only then writes the
 * jump. A removal writes the old bytes back but leaves the page published, so a later install uses
 * it again. Draw threads share only the table and the published address with the home thread; the
 * other cells are plain variables.
 */
#include "sembla/overlay/fragment_hook.hpp"

#include <array>
#include <cstring>
#include <span>

#include "quarn-rt/format.hpp"
#include "quarn-rt/patch.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/vehicle_text.hpp"

namespace sembla {

// C linkage from the header, for the stub.
constinit std::atomic<std::uint64_t> fragment_draw_continuation{0};

namespace {

namespace o = quarn::offsets::fragment_draw;
using quarn::rt::format;

// Longer than the 14-byte patch: the trampoline replays the whole prologue and comes back behind
// it, never into the jump's own bytes.
constexpr std::size_t k_prologue_size = o::k_prologue.size();
// An indirect jump with displacement 0 reads its destination from the 8 bytes right behind it, so
// it reaches any 64-bit address without changing a register.
constexpr std::array<std::uint8_t, 6> k_jump_indirect = {0xFF, 0x25, 0, 0, 0, 0};
constexpr std::uint32_t k_mem_release = 0x8000;

constinit FragmentDrawTable g_table;
// The key of an entry a draw has claimed and is filling; no fragment type lies there.
constexpr std::uint64_t k_entry_busy = ~std::uint64_t{0};
// The trampoline cell: the relay page while the patch is in, else 0. Home thread only.
constinit std::uint64_t g_trampoline = 0;
// The address that was patched, kept for the removal; it has a meaning only while g_trampoline is
// not 0.
constinit std::uint64_t g_target = 0;

using Patch = std::array<std::uint8_t, k_fragment_patch_size>;

// FF 25 00 00 00 00, then `to`.
Patch jump_to(std::uint64_t to) {
    Patch bytes{};
    std::memcpy(bytes.data(), k_jump_indirect.data(), k_jump_indirect.size());
    std::memcpy(bytes.data() + k_jump_indirect.size(), &to, sizeof to);
    return bytes;
}

std::span<const std::uint8_t> prologue_head() {
    return std::span(o::k_prologue).first(k_fragment_patch_size);
}

// Needs at least two bytes. It only picks the error text: FF 15, for instance, is not matched here
// and is reported as a mismatch.
bool looks_patched(std::span<const std::uint8_t> found) {
    return found[0] == quarn::rt::k_opcode_jmp_rel32 ||
           found[0] == quarn::rt::k_opcode_call_rel32 ||
           (found[0] == k_jump_indirect[0] && found[1] == k_jump_indirect[1]);
}

// Compares all 19 bytes although the patch covers 14: the trampoline is filled from the constant,
// not from what was found, so a difference in the last 5 would make it run other code than the
// function has.
std::expected<void, std::string> check_prologue(std::uint64_t target) {
    std::array<std::uint8_t, k_prologue_size> found{};
    if (!quarn::read_bytes_checked(target, std::as_writable_bytes(std::span(found)))) {
        return std::unexpected(format("prologue at {:#x} is not readable", target));
    }
    if (found == o::k_prologue) {
        return {};
    }
    if (looks_patched(found)) {
        return std::unexpected(std::string("already patched"));
    }
    return std::unexpected(format("prologue at {:#x} mismatch: expected {}, found {}", target,
                                  quarn::byte_list(o::k_prologue), quarn::byte_list(found)));
}

// The trampoline page: the one made by an earlier install, else a new one written and made
// execute-read. `fresh` says which.
std::expected<std::uint64_t, std::string> trampoline_page(const quarn::rt::Win32Api* api,
                                                          std::uint64_t base, std::uint64_t target,
                                                          bool& fresh) {
    fresh = false;
    // An earlier page already holds the same prologue and the same way back, so it needs no
    // writing.
    if (const std::uint64_t page = fragment_draw_continuation.load(std::memory_order_acquire)) {
        return page;
    }
    const std::expected<std::uintptr_t, std::string> page = quarn::rt::alloc_relay_page(api, base);
    if (!page) {
        return std::unexpected(page.error());
    }
    auto* bytes = reinterpret_cast<std::uint8_t*>(*page);
    std::memcpy(bytes, o::k_prologue.data(), k_prologue_size);
    // The page ends up with 33 bytes: 19 of prologue, then a 14-byte jump to target + 19.
    const Patch on = jump_to(target + k_prologue_size);
    std::memcpy(bytes + k_prologue_size, on.data(), on.size());
    std::uint32_t old = 0;
    if (api->VirtualProtect(bytes, quarn::rt::k_relay_page_size, quarn::rt::k_page_execute_read,
                            &old) == 0) {
        api->VirtualFree(bytes, 0, k_mem_release);
        return std::unexpected(quarn::rt::rx_protect_error());
    }
    // The code was written as data, so the instruction cache is flushed before a thread can run
    // it.
    api->FlushInstructionCache(api->GetCurrentProcess(), bytes, quarn::rt::k_relay_page_size);
    fresh = true;
    return *page;
}

} // namespace

FragmentDrawTable& fragment_draw_table() {
    return g_table;
}

extern "C" QUARN_WINAPI void record_fragment_draw(std::uint64_t, std::uint64_t b, std::uint64_t c,
                                                  std::uint64_t d) {
    // These two values mark a free and a busy entry, so neither can serve as a key.
    if (c == 0 || c == k_entry_busy) {
        return;
    }
    for (FragmentDrawEntry& e : g_table.entries) {
        std::uint64_t key = e.key.load(std::memory_order_relaxed);
        if (key == c) {
            return;
        }
        // A free entry is claimed first, so that two threads never mix their words in one.
        if (key == 0 &&
            e.key.compare_exchange_strong(key, k_entry_busy, std::memory_order_acquire)) {
            e.second.store(b, std::memory_order_relaxed);
            e.fourth.store(d, std::memory_order_relaxed);
            // Pairs with the acquire load in take_fragment_draws: whoever sees this key also sees
            // the two words stored before it.
            e.key.store(c, std::memory_order_release);
            return;
        }
        // A failed exchange has loaded the entry's present key: if another thread has just
        // published this fragment, the work is done. A busy mark or another key sends the scan on
        // to the next entry.
        if (key == c) {
            return;
        }
    }
}

std::vector<FragmentDraw> take_fragment_draws() {
    std::vector<FragmentDraw> out;
    for (FragmentDrawEntry& e : g_table.entries) {
        const std::uint64_t key = e.key.load(std::memory_order_acquire);
        if (key == k_entry_busy) {
            continue; // a draw is filling it: it stays for the next tick
        }
        if (key != 0) {
            out.push_back({e.second.load(std::memory_order_relaxed), key,
                           e.fourth.load(std::memory_order_relaxed)});
        }
        // The fourth word can stay: it is handed out only with a key, and the next claim
        // overwrites it before publishing one.
        e.second.store(0, std::memory_order_relaxed);
        e.key.store(0, std::memory_order_relaxed);
    }
    return out;
}

void clear_fragment_draws() {
    for (FragmentDrawEntry& e : g_table.entries) {
        e.second.store(0, std::memory_order_relaxed);
        e.key.store(0, std::memory_order_relaxed);
        e.fourth.store(0, std::memory_order_relaxed);
    }
}

// A jump still in the function stays there, so the next install answers "already patched" until
// the prologue is written back.
void reset_fragment_draw_hook_for_tests(const quarn::rt::Win32Api* api) {
    g_trampoline = 0;
    g_target = 0;
    const std::uint64_t page = fragment_draw_continuation.exchange(0);
    if (page != 0 && api != nullptr) {
        api->VirtualFree(reinterpret_cast<void*>(page), 0, k_mem_release);
    }
}

std::expected<void, std::string> install_prologue_detour() {
    return install_prologue_detour(quarn::rt::win32_api());
}

std::expected<void, std::string> install_prologue_detour(const quarn::rt::Win32Api* api) {
    if (g_trampoline != 0) {
        return {};
    }
    const std::uint64_t base = quarn::game_image_base();
    if (base == 0) {
        return std::unexpected(std::string("game image unavailable"));
    }
    if (api == nullptr) {
        return std::unexpected(std::string("host Win32 APIs unavailable"));
    }
    const std::uint64_t target = base + o::k_fn;
    // Checked before a page is asked for, so a refused function costs no allocation.
    if (std::expected<void, std::string> same = check_prologue(target); !same) {
        return same;
    }
    bool fresh = false;
    const std::expected<std::uint64_t, std::string> page =
        trampoline_page(api, base, target, fresh);
    if (!page) {
        return std::unexpected(page.error());
    }
    // Published before the patch goes in: a draw thread can take the jump the moment it lands, and
    // the stub would otherwise find 0 as its way on.
    fragment_draw_continuation.store(*page, std::memory_order_release);
    const Patch patch = jump_to(reinterpret_cast<std::uint64_t>(&fragment_draw_detour));
    const std::expected<bool, std::string> written =
        quarn::rt::patch_bytes(api, target, 0, patch, prologue_head());
    // A page kept from an earlier install stays published after a failure, since a thread from
    // that time may still be in the detour.
    if (!written) {
        // Nothing was patched, so no draw thread can be on the way to a fresh page.
        if (fresh) {
            fragment_draw_continuation.store(0, std::memory_order_release);
            api->VirtualFree(reinterpret_cast<void*>(*page), 0, k_mem_release);
        }
        return std::unexpected(written.error());
    }
    // Set only after the write succeeded, because this cell is what fragment_draw_hook_installed
    // answers from.
    g_trampoline = *page;
    g_target = target;
    return {};
}

bool fragment_draw_hook_installed() {
    return g_trampoline != 0;
}

void remove_fragment_draw_hook() {
    remove_fragment_draw_hook(quarn::rt::win32_api());
}

void remove_fragment_draw_hook(const quarn::rt::Win32Api* api) {
    if (g_trampoline == 0 || api == nullptr) {
        return;
    }
    const Patch ours = jump_to(reinterpret_cast<std::uint64_t>(&fragment_draw_detour));
    // Only while our jump is what the function starts with; readable first, since the game may
    // have been unmapped under a foreign loader.
    std::array<std::uint8_t, k_fragment_patch_size> now{};
    if (quarn::read_bytes_checked(g_target, std::as_writable_bytes(std::span(now))) &&
        now == ours) {
        (void)quarn::rt::patch_bytes(api, g_target, 0, prologue_head(), ours);
    }
    // Cleared even when the bytes were left alone, so the next install runs its checks again and
    // reports a foreign patch as an error.
    g_trampoline = 0;
}

} // namespace sembla
