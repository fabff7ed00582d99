// Start-up: turns a loaded library into a running mod, once per process.
#pragma once

#include <cstdint>

#include "quarn-rt/engine.hpp"
#include "quarn/runtime.hpp"

namespace quarn {

inline constexpr char k_package_id[] = "quarn-sembla";
inline constexpr char k_package_version[] = "0.3.22";

struct StartResult {
    rt::RunState state; // Running with a runtime, Stopped without one
    Runtime* runtime;   // a heap block owned by the entry statics from here on
};

// Called only by the entry points, with the busy byte held and `RunState` 0. `home_thread_id`
// counts only when `from_hook`.
//
// This is the smallest start-up: it checks the link record (Stopped, silently, when it is not
// usable), opens `quarn.log` beside the game executable and returns a running runtime with no
// actions, its store, and its place on the inter-mod bus (`join_bus_at_startup`, offering
// `speech_host`). The full sequence (the settings sources, the banner, the language, the mod's
// own initialisation, the hotkey overrides, the exports it builds) replaces it.
StartResult start_runtime(bool from_hook, std::uint32_t home_thread_id);

} // namespace quarn
