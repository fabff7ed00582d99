// Small lookups into the game that several features share: the check that the running game is
// the build the task features were measured on, the task-system busy gate, the texture-dictionary
// store and asset table, a game table index check, and a byte-replacing copy for paths.
//
// No helper reports an error: a failed check answers false, none or 0. Every game pointer is
// followed through the guarded readers. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// True when all twelve code signatures of the measured build match. Compared once per process
// (through the host's memcmp cell, stopping at the first difference, which is logged as
// "game: task features are off (unknown game build: <name> differs)"); later calls answer from
// the cache.
bool game_build_matches();
// Forgets the cached outcome. For test programs, which change the game image between cases.
void forget_game_build_check();

// True on another game build (so the task features stay off), or while the task system's busy
// flag is set; false when its record pointer is not plausible. A record whose flag cannot be
// read counts as busy.
bool task_system_busy();

// The game's 64-bit key of a texture-dictionary name; NUL bytes of the name are dropped. 0
// without a game image.
std::uint64_t texture_slot_of(std::string_view name);

// The entry address of a slot of the game's texture-dictionary store: the slot below the slot
// count, the stride at least 8, the base and the slot's word plausible and 8-aligned.
std::optional<std::uint64_t> store_slot_entry(std::uint32_t slot);

struct AssetEntry {
    std::uint32_t kind;  // 9 = texture dictionary
    std::uint32_t value; // the entry's word at 0x90
    friend constexpr bool operator==(const AssetEntry&, const AssetEntry&) = default;
};
// The asset table's entry `index` (264 bytes each); none for a negative index (the game is not
// read), an index not below the entry count, or an implausible table.
std::optional<AssetEntry> asset_entry(std::int32_t index);

struct TableIndex {
    bool found = false;
    std::int32_t index = -1;
};
// The game's index of `value` in its 56-byte-entry table: found when not negative and below
// min(count, 512) of a present table.
TableIndex game_table_index(std::uint64_t value);

// A copy of `bytes` with every byte equal to `from` replaced by `to` (path separators).
std::string replace_byte(std::string_view bytes, char from, char to);

} // namespace quarn
