// Outfit inspection from the mod's settings file: `list_items` logs the player's items,
// `strip_item` takes items off by index (remembering the clothes the first time), and
// `restore_outfit` dresses the player in the remembered clothes through the outfit-restore job.
// Each does nothing while the player does not exist. Home thread, inside the settings
// application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn/core/services.hpp"
#include "quarn/error.hpp"

namespace sembla {

class LiveOutfitJobs;

// The clothes the first `strip_item` captured, in an outfit slot kept reserved until the
// unload gives it back (`release_remembered_outfit`).
struct RememberedOutfit {
    bool present = false;
    std::uint32_t outfit = 0;
};

// An item index, or a range of two joined by a dash (both ends included), in decimal.
struct ItemRange {
    std::size_t first = 0;
    std::size_t last = 0;
};
// None for anything else (empty parts, signs, a range running backwards, more than 32 bits).
std::optional<ItemRange> parse_item_range(std::string_view text);

// `list_items` on true: with the debug switch, "sembla: outfit items " and the items
// ("0x" + 8 hex digits, item ":" collection, joined with ",").
void run_list_items();

// `strip_item`: takes off the items of the range that the player wears (a range past the last
// item is cut there; one beyond takes nothing off), each logged with the debug switch as
// "sembla: took off item <index> <item>". The first call ever keeps the clothes in `remembered`.
void run_strip_item(RememberedOutfit& remembered, std::string_view text);

// `restore_outfit` on true: with a remembered outfit and a player, a chain of the
// outfit-restore flow dresses the player in its items. The result (logged with the debug switch
// as "sembla: restoring outfit: " and the result) is `InvalidArgument` "the outfit is empty",
// the add command's refusal, `InvalidArgument` "the game won't stream the outfit", or ok once
// the chain is queued. Nothing (ok, no line) without a player or a remembered outfit.
quarn::Result<> run_restore_outfit(const RememberedOutfit& remembered, const quarn::Ctx& ctx,
                                   LiveOutfitJobs& live);

// The unload's share: the remembered slot goes back to the game and is forgotten.
void release_remembered_outfit(RememberedOutfit& remembered);

} // namespace sembla
