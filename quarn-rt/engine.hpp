// The library's exported entry points.
//
// All use the Windows x64 convention. `quarn_input_hook` itself is assembly (engine_hook.S): it
// keeps the game's argument registers around `run_input_hook` and jumps on to the game's code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn-rt/abi.hpp"

extern "C" {
// Detour target of the game's cheat-input function; takes and returns whatever the game's does.
QUARN_WINAPI void quarn_input_hook();
// Lets the host start the runtime before the first frame.
QUARN_WINAPI void quarn_early_init();
// Asks for the action `name` (UTF-8, `length` bytes) on the next tick: 0 queued, -1 no such
// action, -2 stopped, -3 link not ready or not started, -4 not UTF-8.
QUARN_WINAPI std::int32_t quarn_queue_action(const std::uint8_t* name, std::size_t length);
// Stops the runtime: 0 unloaded, 1 nothing to do, -1 still busy.
QUARN_WINAPI std::int32_t quarn_unload();

// The body of every `quarn_input_hook` call.
QUARN_WINAPI void run_input_hook();
}
