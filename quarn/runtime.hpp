// The `Runtime`: the framework's one record per process. Made once by `start_runtime`, owned by
// the entry statics (quarn/entry.hpp) for the life of the process, ticked by the driver and
// stopped by unload; never moved and never released while the library is loaded.
//
// Only the holder of the process-wide busy byte touches it. The groups of the record whose types
// belong to other modules (the speech board and movie slots, the mod's info and settings, the
// event lists, the hotkey state, the hooks, the menus) join it with those modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/events.hpp"
#include "quarn/registry.hpp"
#include "quarn/services.hpp"

namespace quarn {

// A hotkey press seen on a thread other than the home thread, waiting for the home thread.
struct QueuedPress {
    std::uint64_t action; // index into `Runtime::actions`
    std::uint64_t seen_ms;
};

// An action that asked to be run again (its model still streams in).
struct WaitingAction {
    std::uint64_t action;
    std::uint64_t first_request_ms;
};

struct SpeechSettings {
    float size = 1.0f;
    float seconds = 0.0f; // 0 lets the speech layer choose
    float distance = 25.0f;
    std::uint8_t mode = 0; // 0 auto, 1 bubbles, 2 subtitles
    std::uint8_t enabled = 1;
    std::uint8_t ambient = 1;
    std::uint8_t reserved = 0;
};

inline constexpr std::uint16_t k_default_pad_menu_chord = 0x0022; // View + DPadDown
inline constexpr std::uint64_t k_default_pad_menu_hold_ms = 600;
inline constexpr std::uint64_t k_default_model_wait_ms = 5000;

struct Runtime {
    // The registered actions, in registration order; an index is an action's identity.
    std::vector<ActionEntry> actions;

    // The bus event handlers from the registry, in registration order.
    std::vector<BusEventBinding> bus_event_handlers;

    // Home-thread state.
    std::vector<QueuedPress> queued_presses;
    std::vector<std::uint32_t> reported_threads;
    std::uint64_t last_home_call = 0;
    std::uint32_t home_thread_id = 0; // the first hook call's thread; 0 after an early start
    std::uint32_t home_switch_count = 0;

    std::vector<WaitingAction> waiting_actions;

    // Taken out (left empty) when they run.
    std::vector<Hook> start_hooks;
    std::vector<Hook> unload_hooks;

    std::string package_id;
    std::optional<std::string> game_language_override; // none: follow the game
    std::uint64_t model_wait_ms = k_default_model_wait_ms;
    std::uint64_t profile_ms = 0;
    std::uint64_t pad_menu_hold_ms = k_default_pad_menu_hold_ms;
    std::uint16_t pad_menu_chord = k_default_pad_menu_chord;
    std::uint8_t pad_menu_chord_set = 1;
    // Copies of the settings; nothing reads these three from here.
    std::uint8_t log_file = 1;
    std::uint8_t update = 1;
    std::uint8_t profile_actions = 0;
    std::uint16_t pad_menu = 1;

    // Game language state: the copy of the override the driver reads, and its bookkeeping.
    std::optional<std::string> driver_game_language;
    std::uint64_t language_next_check_ms = 0;
    std::uint32_t language_value = 0;
    std::uint8_t language_done = 0;

    SpeechSettings speech;

    ServicesCell services;

    // The pad-menu host's own copies and state.
    std::uint16_t pad_host_chord = k_default_pad_menu_chord;
    std::uint64_t pad_host_hold_ms = k_default_pad_menu_hold_ms;
    std::uint64_t pad_host_election_ms = 0;
    std::uint8_t pad_host = 0;
    std::uint8_t pad_host_hold = 0;

    // Driver bookkeeping: ticks run and the time of the last one.
    std::uint64_t tick_count = 0;
    std::uint64_t last_tick_ms = 0;

    // Index of the action named exactly `name` (same length, then the host's memcmp cell).
    std::optional<std::size_t> find_action(std::string_view name) const;

    // One frame of the framework at `now_ms`. The per-frame driver (home-thread gate, hotkeys,
    // queued actions, jobs, menus) replaces this body; until then a tick beats the bus heartbeat,
    // dispatches the events and counts itself.
    void tick(std::uint64_t now_ms);

    // Delivers the events since the last call (quarn/events.hpp): the bus ring first (speech
    // requests to the speech board, then the bus event handlers), then the game and entity
    // events. Home thread, inside the driver, with the `Services` cell free.
    void dispatch_events(std::uint64_t now_ms);

    // A `Ctx` of this runtime's `Services` at `now_ms`.
    Ctx ctx(std::uint64_t now_ms) { return Ctx{&services, now_ms}; }
};

} // namespace quarn
