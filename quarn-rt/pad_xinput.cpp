/*
 * Hands out the address of XInputGetState behind a small atomic state machine. xinput_get_state
 * claims the lookup, runs resolve_xinput_get_state, stores the pointer and then publishes found or
 * failed. The resolver itself touches none of the shared state, so it can also be called alone.
 */
#include "quarn-rt/pad_xinput.hpp"

#include <array>
#include <atomic>
#include <string_view>

#include "quarn-rt/win32.hpp"

namespace quarn::rt {
namespace {

// Newest first: xinput1_4 ships with Windows 8 and later, 9_1_0 and 1_3 with older systems
// and the DirectX redistributable.
constexpr std::array<std::string_view, 3> k_xinput_modules = {"xinput1_4.dll", "xinput9_1_0.dll",
                                                              "xinput1_3.dll"};
// The same names as LoadLibraryW takes them.
constexpr std::array<const char16_t*, 3> k_xinput_module_paths = {
    u"xinput1_4.dll", u"xinput9_1_0.dll", u"xinput1_3.dll"};
constexpr std::string_view k_get_state_export = "XInputGetState";
constexpr std::string_view k_load_library_export = "LoadLibraryW";

using LoadLibraryWFn = void*(QUARN_WINAPI*)(const char16_t* name);

// k_failed is as final as k_found: without it, a system lacking XInput would go through the whole
// search again on each call.
enum : std::uint8_t { k_not_tried = 0, k_resolving = 1, k_found = 2, k_failed = 3 };

constinit std::atomic<std::uint8_t> g_state{k_not_tried};
// Not atomic itself: the lookup writes it while holding k_resolving, and readers touch it after an
// acquire load has seen k_found.
constinit XInputGetStateFn g_get_state = nullptr;

XInputGetStateFn as_get_state(std::uintptr_t address) {
    return reinterpret_cast<XInputGetStateFn>(address);
}

} // namespace

XInputGetStateFn resolve_xinput_get_state() {
    for (const std::string_view name : k_xinput_modules) {
        if (const auto address = module_export(name, k_get_state_export)) {
            return as_get_state(*address);
        }
    }
    const auto load_library = kernel_export(k_load_library_export);
    if (!load_library) {
        return nullptr;
    }
    const auto load = reinterpret_cast<LoadLibraryWFn>(*load_library);
    for (const char16_t* path : k_xinput_module_paths) {
        void* const module = load(path);
        if (module == nullptr) {
            continue;
        }
        // A module that loads but lacks the export does not end the search; the next name is
        // tried.
        if (const auto address =
                find_export(reinterpret_cast<std::uintptr_t>(module), k_get_state_export)) {
            return as_get_state(*address);
        }
    }
    return nullptr;
}

XInputGetStateFn xinput_get_state() {
    for (;;) {
        std::uint8_t state = g_state.load(std::memory_order_acquire);
        if (state == k_found) {
            return g_get_state;
        }
        if (state == k_failed) {
            return nullptr;
        }
        if (state == k_resolving) {
            __builtin_ia32_pause();
            continue;
        }
        // One thread wins this exchange; a loser goes round again and either waits or takes the
        // finished answer.
        if (!g_state.compare_exchange_strong(state, k_resolving, std::memory_order_acquire)) {
            continue;
        }
        g_get_state = resolve_xinput_get_state();
        // The pointer is written before this release store, so whoever sees k_found also sees the
        // pointer.
        g_state.store(g_get_state != nullptr ? k_found : k_failed, std::memory_order_release);
        return g_get_state;
    }
}

// Must not run beside xinput_get_state: the pointer could be cleared between another thread's
// state check and its return.
void forget_xinput_for_tests() {
    g_get_state = nullptr;
    g_state.store(k_not_tried, std::memory_order_release);
}

} // namespace quarn::rt
