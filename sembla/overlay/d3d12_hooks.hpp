// Installing and removing the built-in overlay's Direct3D 12 hooks.
//
// Without an import table and without knowing the game's own swap chain, the installation finds
// the function tables the system's Direct3D 12 and DXGI libraries share between all objects of a
// class: it makes a throw-away device, direct queue, factory and swap chain on a hidden 64 x 64
// window, notes the swap chain's and the queue's tables, releases everything again, and patches
// three slots: Present (8) and Present1 (22) of the swap chain table and ExecuteCommandLists (10)
// of the queue table, each with one aligned 8-byte store after the previous function was saved,
// so that a render thread calling at that moment sees either function, and the detour always
// finds the saved one. Every failing step releases what the earlier ones made, in reverse, and
// gives a reason text.
//
// The mod core's unload hook calls `remove_overlay_hooks`; its status action reads
// `overlay_hooks_installed`.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace sembla {

// Installs the hooks and turns the overlay on; on failure a reason text of the table below, after
// logging "sembla: D3D12 fallback hook install failed: {reason}" (a module loaded with
// LoadLibraryW stays loaded, nothing else is left behind). With the hooks already installed it
// only turns the overlay on again, making nothing.
//   "kernel_peb_err"                    a kernel function is in neither kernel32 nor kernelbase
//   "d3d12_dll_missing", "dxgi_dll_missing", "user32_dll_missing"
//   "no_D3D12CreateDevice" ... "no_DefWindowProcW"   an export is missing
//   "dummy_hwnd_failed"                 the hidden window cannot be made
//   "dummy_d3d12_dev_err=0x..."         device creation failed (the result in lower-case hex)
//   "dummy_queue_err=0x...", "dummy_factory_err=0x...", "dummy_sc_err=0x..."
//   "vtable_patch_exec_failed", "vtable_patch_present_failed", "vtable_patch_present1_failed"
// Game thread.
std::expected<void, std::string> install_overlay_hooks();

// The unload hook's overlay part: turns the overlay off and marks the scene invalid; when the
// hooks are installed, puts the three slots back, waits (at most about 2 s, with a log line when
// it gives up) until no render thread is inside a detour, releases the draw's objects while
// holding the draw guard, releases the captured queue, empties the scene and the slot table under
// the lock and lets the next drawn frame log again. Without installed hooks it only clears the
// flags and the scene. Game thread.
void remove_overlay_hooks();

// Whether the three slots are patched (the status action's line).
bool overlay_hooks_installed();

struct SlotPatch {
    bool ok = false;
    std::uintptr_t previous = 0;
};

// Makes the 8 bytes at `slot` writable, swaps in `function` with one aligned 8-byte store and
// puts the old protection back. Fails, changing nothing, when the kernel functions are missing,
// the slot is not 8-aligned or its protection cannot be changed.
SlotPatch patch_vtable_slot(std::uintptr_t slot, std::uintptr_t function);

// `text` (UTF-8) as UTF-16 units followed by one 0 unit.
std::u16string to_wide_nul(std::string_view text);

// The failure reason of a missing export: "no_" + its name.
std::string missing_api_error(std::string_view function);

// How long the removal waits for render threads to leave the detours.
inline constexpr std::uint64_t k_detour_leave_wait_us = 2'000'000;

} // namespace sembla
