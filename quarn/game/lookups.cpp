/*
 * Answers questions about the running game by reading its memory or calling its own functions at
 * known offsets. The memory lookups share one shape: turn an offset into an address, read through
 * the guarded readers, give up when a value is missing, and form an entry's address once the index
 * has passed its bound. The task gate asks the build comparison first, so on a differing build no
 * task offset is read. The outcome of that comparison is the only mutable state kept here.
 */
#include "quarn/game/lookups.hpp"

#include <algorithm>
#include <array>

#include "quarn-rt/abi.hpp"
#include "quarn/game/build_signature.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

constexpr std::string_view k_task_features_off =
    "game: task features are off (unknown game build: {} differs)";

// A plausible texture store has slots of at least this many bytes.
constexpr std::uint32_t k_texture_store_min_stride = 8;

using TextureSlotFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t kind, const char* name);
using GameTableIndexFn = std::int32_t(QUARN_WINAPI*)(std::uint64_t value);

// `check_build_signatures` stores its outcome here through a reference; while it is NotCompared,
// the next `game_build_matches` compares again.
constinit BuildCheck g_task_build_check = BuildCheck::NotCompared;

} // namespace

bool game_build_matches() {
    return check_build_signatures(g_task_build_check, offsets::tasks::k_signatures,
                                  k_task_features_off);
}

void forget_game_build_check() {
    g_task_build_check = BuildCheck::NotCompared;
}

bool task_system_busy() {
    if (!game_build_matches()) {
        return true;
    }
    const std::uint64_t global = game_address(offsets::tasks::k_system_record);
    const std::optional<std::uint64_t> record =
        global == 0 ? std::nullopt : read_ptr8_checked(global);
    if (!record) {
        return false;
    }
    const std::optional<std::uint8_t> flag =
        read_value_checked<std::uint8_t>(*record + offsets::tasks::k_system_busy_flag);
    // `!flag` is tested first, so the dereference happens only when the read gave a value.
    return !flag || *flag != 0;
}

std::uint64_t texture_slot_of(std::string_view name) {
    const auto fn = game_function<TextureSlotFn>(offsets::texture_store::k_fn_slot);
    if (fn == nullptr) {
        return 0;
    }
    // The copy gives the game a terminated string, which the view need not be, and the local keeps
    // `c_str()` valid during the call. The view's own size as the limit means no cut.
    const std::string text = to_c_string(name, name.size());
    return fn(offsets::texture_store::k_slot_kind, text.c_str());
}

std::optional<std::uint64_t> store_slot_entry(std::uint32_t slot) {
    const std::uint64_t base_global = game_address(offsets::texture_store::k_base);
    if (base_global == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> count =
        read_u32_checked(game_address(offsets::texture_store::k_count));
    const std::optional<std::uint32_t> stride =
        read_u32_checked(game_address(offsets::texture_store::k_stride));
    // With a count of 3, slots 0 to 2 pass. A stride of 0 would put all slots on the same word, so
    // the stride is tested before any address is formed.
    if (!count || !stride || slot >= *count || *stride < k_texture_store_min_stride) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> base = read_ptr8_checked(base_global);
    if (!base) {
        return std::nullopt;
    }
    // Widening the slot first keeps the product from wrapping at 32 bits. Slot 2 with a stride of
    // 16 reads the word at base + 32 and answers the pointer held there, not the slot's own
    // address.
    return read_ptr8_checked(*base + std::uint64_t{slot} * *stride);
}

std::optional<AssetEntry> asset_entry(std::int32_t index) {
    // Turning negatives away first lets the casts to unsigned below keep the value.
    if (index < 0) {
        return std::nullopt;
    }
    const std::uint64_t global = game_address(offsets::assets::k_table);
    const std::optional<std::uint64_t> table =
        global == 0 ? std::nullopt : read_ptr8_checked(global);
    if (!table) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> count = read_u32_checked(*table + offsets::assets::k_count);
    if (!count || static_cast<std::uint32_t>(index) >= *count) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> entries =
        read_ptr_checked(*table + offsets::assets::k_entries);
    if (!entries) {
        return std::nullopt;
    }
    // With 264-byte entries, index 2 starts 528 bytes after the first entry.
    const std::uint64_t entry =
        *entries + static_cast<std::uint64_t>(index) * offsets::assets::k_entry_size;
    const std::optional<std::uint32_t> kind = read_u32_checked(entry);
    const std::optional<std::uint32_t> value =
        read_u32_checked(entry + offsets::assets::k_entry_value);
    // Both words must be readable, so a half-read entry is not returned.
    if (!kind || !value) {
        return std::nullopt;
    }
    return AssetEntry{*kind, *value};
}

TableIndex game_table_index(std::uint64_t value) {
    const auto fn = game_function<GameTableIndexFn>(offsets::game_table::k_fn_index);
    if (fn == nullptr) {
        return {};
    }
    const std::int32_t index = fn(value);
    if (index < 0) {
        return {false, index};
    }
    const std::optional<std::uint64_t> table =
        read_u64_checked(game_address(offsets::game_table::k_table));
    const std::optional<std::uint32_t> count =
        read_u32_checked(game_address(offsets::game_table::k_count));
    if (!table || *table == 0 || !count) {
        return {false, index};
    }
    // The cap applies on top of the game's own count: with a count of 1000, index 511 is found and
    // 512 is not. An index that fails here is still returned, with `found` false.
    const std::uint32_t limit = std::min(*count, offsets::game_table::k_limit);
    return {static_cast<std::uint32_t>(index) < limit, index};
}

std::string replace_byte(std::string_view bytes, char from, char to) {
    std::string out(bytes);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

} // namespace quarn
