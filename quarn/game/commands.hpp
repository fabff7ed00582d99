// Game script commands: the argument frame, the calling sequence, commands by hash, and the
// thunk that enters a game function past its prologue.
//
// A script command is a game handler that takes one `CommandContext`. Most are called at a fixed
// image offset of the measured build (each wrapper names its offset); one is found by its 64-bit
// hash in a `CommandTable` built once by scanning the game's function table.
//
// Slot encodings (every wrapper uses these):
//   integer   its value (a 32-bit value zero- or sign-extended as the wrapper writes it)
//   boolean   0 or 1
//   float     its IEEE bits in the low half, high half 0 (2.0f = 0x40000000)
//   handle    two slots: the `ScriptHandle` words in order
//   position  two slots: x (low half) and y (high half) of the first, z in the low half of the
//             second
//   out       the address of a buffer of ours
// Results come back in a 64-byte area zeroed before the call: the first slot, or the first two
// for a vector in the position encoding.
//
// All commands run on the runtime's home thread, inside the game's cheat-input call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

inline constexpr std::size_t k_command_arg_slots = 32;
inline constexpr std::size_t k_command_result_slots = 8;

// The argument frame of one call: zeroed at creation.
struct CommandArgs {
    std::array<std::uint64_t, k_command_arg_slots> slots{};
    std::uint32_t count = 0;

    // Appends the values. More than 32 slots in all is a programming error: fatal, "too many
    // command arguments".
    void push(std::span<const std::uint64_t> values);
    void push_u64(std::uint64_t value);
    void push_i32(std::int32_t value); // zero-extended: -1 is 0xFFFFFFFF
    void push_bool(bool value);
    void push_float(float value);
    void push_handle(const ScriptHandle& handle);
    void push_position(Vec3 position);
    void push_out(void* buffer);
};

// The record a handler receives (game layout).
struct CommandContext {
    std::uint64_t args;         // 0x00 a copy of the argument slots
    std::uint64_t results;      // 0x08 the result area
    std::uint32_t arg_count;    // 0x10
    std::uint32_t result_count; // 0x14 result slots the wrapper reads: 0, 1, or 2 (a vector)
};
static_assert(sizeof(CommandContext) == 0x18);
static_assert(offsetof(CommandContext, results) == 0x08);
static_assert(offsetof(CommandContext, arg_count) == 0x10);
static_assert(offsetof(CommandContext, result_count) == 0x14);

using CommandHandler = void(QUARN_WINAPI*)(CommandContext* context);

struct CommandResult {
    std::array<std::uint64_t, k_command_result_slots> slots{};

    std::int32_t as_i32() const { return static_cast<std::int32_t>(slots[0]); }
    bool as_bool() const { return (slots[0] & 0xFF) != 0; }
    float as_float() const;
    Vec3 as_vec3() const;
};

// Slot value helpers, exposed for the wrappers that build frames by hand.
std::uint64_t float_slot(float value);
std::array<std::uint64_t, 2> position_slots(Vec3 position);

// Runs the handler at image base + `offset` with a copy of `args` and a zeroed result area;
// `NotInGame` without a game image.
Result<CommandResult> call_command(std::uint64_t offset, const CommandArgs& args,
                                   std::uint32_t result_slots);
// A frame that starts with the entity's script handle (two slots); the error of
// `script_handle_of` when it has none, before anything is called.
Result<CommandArgs> entity_command_args(const EntityRef& entity);

// The game image as the table scan sees it. Offsets are from the image base; function-table
// entries are 12 bytes (begin, end, unwind offset).
struct CodeRegion {
    std::uint64_t image_base = 0;
    std::uint32_t table_offset = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t code_start = 0;
    std::uint32_t code_end = 0;

    // image base + offset when [offset, offset + length) does not wrap and lies inside
    // [code start, code end] or inside the function table (end bounds included), and the image
    // base is non-zero.
    std::optional<std::uint64_t> bytes_at(std::uint64_t offset, std::uint64_t length) const;
};

// The region from the host's `GameTable` when it is accepted and names one, else from the
// image's PE headers (executable sections, the host's ".quarn" section left out; the exception
// directory as the function table), else the built-in values of the measured build. A source
// whose code or table is not readable is passed over. The headers are read through the guarded
// readers: safe on a damaged or hostile image.
CodeRegion choose_code_region(std::uint64_t image_base, const quarn::rt::GameTable* table);
// The region from the PE headers alone, none when they do not give one.
std::optional<CodeRegion> code_region_from_headers(std::uint64_t image_base);

// Scans every function-table entry of the region for a script-command handler (a compare of
// the context's argument count with 0, a jump on sign to the body, a 64-bit immediate there:
// the hash), then sorts and drops hashes found at two different offsets. Reads at most 77 + 50
// bytes per entry, every one inside the region; with `checked` each read is also tested
// against the memory map (for a region not proven readable as a whole).
CommandTable scan_command_table(const CodeRegion& region, bool checked);
// `choose_code_region` of the running game, then `scan_command_table`.
CommandTable build_command_table();
// The handler offset of `hash`, by binary search.
std::optional<std::uint32_t> find_command(const CommandTable& table, std::uint64_t hash);

// Runs the go-back command (`offsets::commands::k_go_back_hash`: the command the mod's task copy
// sends a ped back to its spot with) on `ped` with the ped's handle, `word_a` and `word_b`
// (zero-extended) as the two slots of a position, the float 2.0 and four zero slots; no result is
// read. False, with nothing called, when the ped has no script handle (the table is then not built)
// or the hash is not in the table. The table is built into `table` on the first call and kept, also
// when empty. The owner keeps `table` in its mod state and lends it for the call only.
bool call_native_by_hash(std::optional<CommandTable>& table, const PedRef& ped,
                         std::uint64_t word_a, std::uint32_t word_b);
// The same with the table in the game state: it is borrowed for writing while the table is
// built or read and given back before the game handler runs (fatal "already borrowed" when the
// caller still holds the `Services`).
bool call_native_by_hash(GameStateCell state, const PedRef& ped, std::uint64_t word_a,
                         std::uint32_t word_b);

} // namespace quarn

extern "C" {
// Enters a game function at `body`, past its prologue of two register pushes and 0x28 bytes of
// stack: the thunk builds that frame itself, so the function's own epilogue returns the result
// to the caller. The first two arguments pass through unchanged. The thunk keeps every
// callee-saved register of the caller itself, whichever two the game function's epilogue pops.
QUARN_WINAPI std::uint64_t quarn_enter_game_body(std::uint64_t first, std::uint64_t second,
                                                 std::uint64_t body);
}

namespace quarn {
inline std::uint64_t enter_game_body(std::uint64_t first, std::uint64_t second,
                                     std::uint64_t body) {
    return quarn_enter_game_body(first, second, body);
}
} // namespace quarn
