// The game language switch: makes the game itself run in the language the `quarn.game_language`
// setting asks for, through the game's own settings function.
//
// It works only on the one game build whose code was measured: six byte strings of the game's
// code are compared once per process before anything is touched. Once the game is up the phase
// finds the requested language in the game's language table, copies the game's current settings,
// sets their language field and hands the copy to the game's apply-settings function; a later
// attempt confirms the switch. Attempts are 500 ms apart; a table that does not show up or
// settings that stay busy are counted and, at their limit, given up with one log line.
//
// Every game pointer is followed through the guarded readers (quarn/guarded_memory.hpp). The one
// write into game data (the flag byte of the language entry, when the edition lacks the
// language) is recorded and put back by `undo_language_writes` at unload.
//
// Home thread only, inside the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

struct Runtime;

// Attempts are this far apart.
inline constexpr std::uint64_t k_language_retry_ms = 500;
// A missing table or a differing build is given up after one minute of attempts...
inline constexpr std::uint32_t k_language_table_attempts = 120;
// ...busy settings after five minutes. Both count on one counter.
inline constexpr std::uint32_t k_language_settings_attempts = 600;

// One byte written into the game's data, with the byte it replaced.
struct LanguageFlagWrite {
    std::uint64_t address = 0;
    std::uint8_t written = 0;
    std::uint8_t replaced = 0;
};

// Whether the game's code is the measured build, and the image base. Not matching (and nothing
// remembered) while the link is not ready or names no image; otherwise compared once per process
// and remembered, with the line "language: game code differs from the measured build; language
// switching stays off" when it differs.
struct LanguageBuild {
    bool matches = false;
    std::uint64_t image_base = 0;
};
LanguageBuild language_build_ok();
// Forgets the comparison (tests: a new simulated game).
void forget_language_build_check();

// The state is the runtime's game language group: the requested language
// (`driver_game_language`; none: the phase does nothing), the next attempt time
// (`language_next_check_ms`), the failed-attempt counter (`language_value`), the done byte
// (`language_done`: switched, refused or given up) and the records of the bytes written
// (`language_flag_writes`).

// Counts one failed attempt; at `limit` logs "language: {reason}; `quarn.game_language`
// ignored" and sets the done byte.
void language_attempt_failed(Runtime& runtime, std::uint32_t limit, std::string_view reason);

// The driver's language-switch phase at `now_ms` (home thread, `Services` cell free). Does
// nothing without a requested language, once done, or before the next attempt time.
void game_language_phase(Runtime& runtime, std::uint64_t now_ms);

// Puts back, newest first, every byte the switch wrote that still holds what was written; the
// records are dropped. Called at unload.
void undo_language_writes(Runtime& runtime);

} // namespace quarn
