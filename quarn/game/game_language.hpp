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
// Every game pointer is followed through the guarded readers (quarn/game/guarded_memory.hpp). The
// one write into game data (the flag byte of the language entry, when the edition lacks the
// language) is recorded and put back by `undo_language_writes` at unload.
//
// Also here: the lookup of the game's language records, read in place.
//
// Home thread only, inside the driver.
#pragma once

#include "quarn/game/offsets.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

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

// A plausible record table holds a power of two of at most this many records.
inline constexpr std::uint32_t k_max_language_records = 256;

// The address of the game's language record for `hash`: none unless the table pointer is a
// plausible user address, the count is a power of two from 1 to 256, the hash is not 0 and a
// readable record's first word equals it.
std::optional<std::uint64_t> game_language_record(std::uint64_t image_base, std::uint32_t hash);
// The flag byte of the current language's record (the current hash when `build_ok` and not 0,
// else the default hash, whose record also stands in when the current one is missing); none
// when no record is found or its byte is 0.
std::optional<std::uint8_t> current_game_language(std::uint64_t image_base, bool build_ok);

// The switch's state: the runtime's game language group.
struct LanguageSwitchState {
    // The driver's copy of `quarn.game_language`; none: the switch does nothing.
    std::optional<std::string> requested;
    std::uint64_t next_check_ms = 0;
    std::uint32_t failed_attempts = 0;
    // Switched, refused or given up.
    std::uint8_t done = 0;
    // The bytes written into game data, oldest first.
    std::vector<LanguageFlagWrite> flag_writes;
};

// Counts one failed attempt; at `limit` logs "language: {reason}; `quarn.game_language`
// ignored" and sets the done byte.
void language_attempt_failed(LanguageSwitchState& state, std::uint32_t limit,
                             std::string_view reason);

// One attempt of the switch at `now_ms`: the driver's phase 11 (home thread, `Services` cell
// free). Does nothing without a requested language, once done, or before the next attempt time.
void run_language_switch(LanguageSwitchState& state, std::uint64_t now_ms);

// Puts back, newest first, every byte the switch wrote that still holds what was written; the
// records are dropped. Called at unload.
void undo_language_writes(LanguageSwitchState& state);

} // namespace quarn
