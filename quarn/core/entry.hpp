// The library's exported entry points, all in the Windows x64 convention.
//
// `quarn_input_hook` is assembly (entry_hook.S): it keeps the game's four integer and four
// vector argument registers around `run_input_hook` and then jumps (does not call) to the
// continuation in `QUARN_LINK`, so the game's own function runs with the game's arguments,
// stack and return address.
//
// Start-up runs once per process, from whichever of `quarn_early_init` and the first hook call
// comes first; the hook call that starts does not tick. Nothing moves `RunState` back to 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn-rt/abi.hpp"
#include "quarn/core/runtime.hpp"

extern "C" {
// Detour target of the game's cheat-input function; takes and returns whatever the game's does.
QUARN_WINAPI void quarn_input_hook();
// Lets the host start the runtime before the first frame (without a home thread).
QUARN_WINAPI void quarn_early_init();
// Asks for the action `name` (UTF-8, `length` bytes) on the next tick: 0 queued, -1 no such
// action, -2 stopped, -3 link not ready or not started, -4 not UTF-8. While a tick holds the
// busy byte, any UTF-8 name is queued and looked up when the driver takes the list.
QUARN_WINAPI std::int32_t quarn_queue_action(const std::uint8_t* name, std::size_t length);
// Stops the runtime for good: 0 unloaded, 1 nothing to do, -1 still busy after 250 tries.
QUARN_WINAPI std::int32_t quarn_unload();

// The body of every `quarn_input_hook` call: accepts the `GameTable`, and with the busy byte
// free starts the runtime (state 0) or ticks it (state 1).
QUARN_WINAPI void run_input_hook();
}

namespace quarn {

// The running runtime, or null (before start, or after a stopped start).
Runtime* current_runtime();

// Releases the runtime and puts every entry static and the log back to their state at load, so
// that each test starts a fresh process. Not exported by the DLL.
void reset_entry_for_tests();

} // namespace quarn
