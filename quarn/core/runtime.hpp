// The `Runtime`: the framework's one record per process. Made once by `start_runtime`, owned by
// the entry statics (quarn/core/entry.hpp) for the life of the process, ticked by the driver and
// stopped by unload; never moved and never released while the library is loaded.
//
// Only the holder of the process-wide busy byte touches it. The groups of the record whose types
// belong to other modules (the speech board and movie slots, the mod's info and settings) join
// it with those modules; until then the driver reaches them through its `DriverSeams`. The
// in-game UI keeps its records (the menus' page stacks) in a box of its own that only it knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/config.hpp"
#include "quarn-rt/keys.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/core/events.hpp"
#include "quarn/core/game_event_delivery.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/services.hpp"
#include "quarn/game/game_events.hpp"
#include "quarn/game/game_language.hpp"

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

struct Runtime;
struct PendingSpeech;

// What the phases of one driver call share: the time, the key state read once, and the press
// list (action indices without repeats, in the order found).
struct TickFrame {
    std::uint64_t now_ms = 0;
    rt::KeyState keys{};
    std::vector<std::size_t> presses;
};

// A driver phase that another module owns, called with the `Services` cell free.
using PhaseFn = void (*)(Runtime& runtime, TickFrame& frame);

// The seams through which the driver reaches the subsystems that own a phase (button prompts,
// menus, the pad menu, text prompts, speech, services upkeep). Each module
// fills its own at start-up; a seam left null makes its phase do nothing.
struct DriverSeams {
    PhaseFn button_prompt_presses = nullptr; // phase 4: filters and adds prompt presses
    PhaseFn menu_input = nullptr;            // phase 6: menu keys, press filtering, input capture
    PhaseFn chord_host_hold = nullptr;       // phase 7: the pad-menu host's control hold
    PhaseFn services_upkeep = nullptr;       // phase 10
    PhaseFn pad_menu = nullptr;              // phase 16, only with the `pad_menu` setting on
    PhaseFn text_prompt = nullptr;           // phase 17
    PhaseFn menu_frame = nullptr;            // phase 18
    PhaseFn prompt_board = nullptr;          // phase 19: the board and the help line
    PhaseFn images_movie = nullptr;          // phase 20
    PhaseFn speech = nullptr;                // phase 21, timed as "speech"
    // Whether menu `menu` (an index into `Runtime::menus`) is open; null: every menu is closed.
    bool (*menu_is_open)(const Runtime& runtime, std::size_t menu) = nullptr;
    // Opens menu `menu`, or closes it when it is open.
    void (*open_menu)(Runtime& runtime, std::size_t menu, std::uint64_t now_ms) = nullptr;
    // Event delivery (phase 13): a decoded `quarn.speech` request for the speech board.
    void (*speech_request)(Runtime& runtime, const SpeechRequest& request,
                           std::uint64_t now_ms) = nullptr;
};

// The steps of unload that another module owns (quarn/core/teardown.hpp calls them); a seam left
// null makes its step do nothing.
struct TeardownSeams {
    // Every menu closed without calling its handler, its text prompt dropped unanswered and its
    // movie hidden.
    void (*close_menus)(Runtime& runtime) = nullptr;
    // An empty image list to the images movie, which hides its pictures.
    void (*clear_images)(Runtime& runtime) = nullptr;
    // This mod's live prompts emptied and its entries taken off the prompt board.
    void (*withdraw_button_prompts)(Runtime& runtime) = nullptr;
    // The speech board's current lines moved out; an empty frame to the speech movie; the speech
    // movie's slot released or forgotten.
    std::vector<PendingSpeech> (*drain_speech)(Runtime& runtime) = nullptr;
    void (*push_empty_speech_frame)(Runtime& runtime) = nullptr;
    void (*release_speech_movie)(Runtime& runtime) = nullptr;
};

// The in-game UI's records (the menus' page stacks with their input state and text prompts, the
// images movie's state): made by `init_ui` (quarn/core/ui_entry.hpp), known only to the UI,
// released with the runtime.
struct UiState;
struct UiStateRelease {
    void (*release)(UiState* state) = nullptr;
    void operator()(UiState* state) const {
        if (release != nullptr) {
            release(state);
        }
    }
};
using UiBox = std::unique_ptr<UiState, UiStateRelease>;

// The game-facing key-state source: GetAsyncKeyState while the game is in the foreground, else
// the game's own key buffer through the guarded readers.
rt::KeyStateSource game_key_source();

// The game-facing controller source: the foreground test, the game's controller slots and image
// through the guarded readers, and the pad word of the bus region `services` are attached to
// (0 without one). Reads the attachment under a shared borrow, so call it with the cell free.
rt::PadSource game_pad_source(ServicesCell& services);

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
    ModInfo info;

    // The registered actions, in registration order; an index is an action's identity.
    std::vector<ActionEntry> actions;

    // The merged settings: host text, quarn.toml, the accepted settings.toml pairs.
    std::vector<rt::SettingsEntry> settings;

    // Per action, in action order: its final hotkeys (the `[keys]` override or the defaults,
    // without repeats) and its press state.
    std::vector<rt::ActionKeys> action_keys;

    // The bus event handlers from the registry, in registration order.
    std::vector<BusEventBinding> bus_event_handlers;
    // The game and entity event handlers, in registration order.
    std::vector<std::unique_ptr<GameEventHandler>> game_event_handlers;
    std::vector<EntityCreatedBinding> entity_created_handlers;
    std::vector<EntityRemovedBinding> entity_removed_handlers;
    // The pollers behind them (quarn/game/game_events.hpp, quarn/core/game_event_delivery.hpp).
    GameEventState game_events;

    // Home-thread state.
    std::vector<QueuedPress> queued_presses;
    std::vector<std::uint32_t> reported_threads;
    std::uint64_t last_home_call = 0;
    std::uint32_t home_thread_id = 0; // the first hook call's thread; 0 after an early start
    std::uint32_t home_switch_count = 0;

    std::vector<WaitingAction> waiting_actions;

    // Run once each, in registration order, then taken out.
    std::vector<Hook> start_hooks;
    std::vector<Hook> unload_hooks;

    // The registered button prompts, in registration order; an index is a prompt's identity.
    std::vector<ButtonPromptRegistration> button_prompts;

    // One per registered menu, in registration order: the action that opens it and its handler.
    // `init_ui` moves the handlers into the UI's menu stacks; the action indexes stay here for
    // the driver.
    std::vector<MenuRegistration> menus;

    std::string package_id;
    std::uint64_t model_wait_ms = k_default_model_wait_ms;
    // The profile settings, until `share_profile_settings` hands them to the `Services`.
    std::uint64_t profile_ms = 0;
    std::uint8_t profile_actions = 0;
    // The pad menu: on or off, its chord and how long the chord is held, as this mod's settings
    // say. The chord in use is the process-wide cell (`pad_menu_chord`, quarn/core/startup.hpp),
    // which the pad menu's election sets to the elected host's chord.
    std::uint16_t pad_menu = 1;
    std::uint16_t pad_menu_chord = k_default_pad_menu_chord;
    std::uint64_t pad_menu_hold_ms = k_default_pad_menu_hold_ms;

    // The game language switch: `quarn.game_language` (none: follow the game) and the switch's
    // bookkeeping (quarn/game/game_language.hpp).
    LanguageSwitchState language;

    SpeechSettings speech;

    ServicesCell services;

    // The pad-menu host's copy of the hold time; its election and hold state come with it.
    std::uint64_t pad_host_hold_ms = k_default_pad_menu_hold_ms;

    DriverSeams seams;
    TeardownSeams teardown;
    rt::KeyStateSource key_source = game_key_source();
    rt::PadSource pad_source = game_pad_source(services);
    UiBox ui;

    // Driver bookkeeping: ticks run and the time of the last one.
    std::uint64_t tick_count = 0;
    std::uint64_t last_tick_ms = 0;

    // Index of the action named exactly `name` (same length, then the host's memcmp cell).
    std::optional<std::size_t> find_action(std::string_view name) const;

    // One driver call at `now_ms` (quarn/core/driver.cpp): the phases before the home-thread gate
    // on any thread, the rest on the home thread only. Called by the entry point, under the busy
    // byte, with the `Services` cell free.
    void tick(std::uint64_t now_ms);

    // Runs action `index` (fatal when out of range) with a `Ctx` at `now_ms`; `first_request_ms`
    // is when it was first asked for. An action whose model still streams in is put on the
    // waiting list until `model_wait_ms` have passed (quarn/core/run_action.cpp).
    void run_action(std::size_t index, std::uint64_t first_request_ms, std::uint64_t now_ms);

    // A runtime started from the hook: the calling thread is the home thread and counts as having
    // called at `now_ms`, so that another game thread does not take over on its first call.
    void adopt_home_thread(std::uint32_t thread_id, std::uint64_t now_ms);

    // Hands the profile settings start-up put in this record (`profile_ms`, `profile_actions`)
    // to the `Services`, where the driver and the handlers' timing read them.
    void share_profile_settings();

    // Delivers the events since the last call (quarn/core/events.hpp): the bus ring first (speech
    // requests to the speech board, then the bus event handlers), then the game and entity
    // events. Home thread, inside the driver, with the `Services` cell free.
    void dispatch_events(std::uint64_t now_ms);

    // A `Ctx` of this runtime's `Services` at `now_ms`.
    Ctx ctx(std::uint64_t now_ms) { return Ctx{&services, now_ms}; }
};

} // namespace quarn
