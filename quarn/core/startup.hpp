// Start-up: turns a loaded library into a running mod, once per process.
//
// In this order: the link check; the three settings sources (the host's configuration text,
// `quarn.toml` beside the game executable, the mod's `settings.toml` later) with the `[quarn]`
// and `[speech]` tables; the log file and the banner; the language; the exit of a disabled mod;
// the saved settings; the mod's own initialisation through a `Registry`; the `[keys]` overrides;
// the warnings and the actions in the log; the exports; the `Runtime`, whose place on the
// inter-mod bus (region, slot, published exports) is taken last.
//
// Start-up never fails on a setting: every problem becomes one "config: " line, written together
// after the mod's initialisation and the hotkey overrides.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/version.hpp"

namespace quarn {

inline constexpr std::string_view k_settings_file = "settings.toml";
inline constexpr std::string_view k_quarn_toml = "quarn.toml";

struct StartResult {
    rt::RunState state; // Running with a runtime, Stopped without one
    Runtime* runtime;   // a heap block owned by the entry statics from here on
};

// Called only by the entry points, with the busy byte held and `RunState` 0. `home_thread_id`
// counts only when `from_hook`. Stopped (silently, nothing logged) when the link record is not
// usable; Stopped after the disabled line when `quarn.enabled` is false.
StartResult start_runtime(bool from_hook, std::uint32_t home_thread_id);

// The pad-menu chord in use: as start-up read it (View + DPadDown until then), then as the pad
// menu's election sets it (the elected host's chord); the menu input masks its buttons.
std::uint16_t pad_menu_chord();
void set_pad_menu_chord(std::uint16_t chord);

// Mod count and index from the host's mod-slot word: high half the count (0 counts as 1), low
// half the index.
struct ModSlot {
    std::uint32_t index;
    std::uint32_t count;
};
ModSlot mod_slot(std::uint32_t word);

// The mod's title for its menu export: the package id without a leading "quarn_" or "quarn-",
// cut into words at "_", "-" and blanks, each word's first character upper-cased, joined by one
// blank; the whole id when no word is left. "quarn-sembla" gives "Sembla".
std::string mod_title(std::string_view package_id);

// The exports of start-up, in order: with a menu, the first menu (named after its action, the
// mod's title as text), `pad_host` ("4") and `pad_chord` (`chord_text` of the chord, ";", the
// hold time in ms); always `speech_host` ("1").
std::vector<rt::ExportEntry> startup_exports(std::span<const MenuRegistration> menus,
                                             std::span<const ActionEntry> actions,
                                             std::string_view title, std::uint16_t chord,
                                             std::uint64_t hold_ms);

// Puts the start-up statics (the chord cell) back to their state at load. Not exported.
void reset_startup_for_tests();

} // namespace quarn
