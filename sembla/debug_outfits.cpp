/*
 * Works on the player's clothes as lists of item and collection hashes read out of the game's
 * outfit slots. Listing borrows a slot and gives it back at once, while stripping may also leave a
 * captured slot in the caller's record. Restoring reads that kept slot, copies its items into a
 * new slot, has a stream slot made from the copy and passes both to an outfit chain. A strip
 * therefore has to come before a restore can do anything, and the release comes last, since it
 * empties the record that the restore reads.
 */
#include "sembla/debug_outfits.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/outfits.hpp"
#include "sembla/outfit_jobs.hpp"
#include "sembla/setting_values.hpp"

namespace sembla {

namespace {

constexpr std::string_view k_no_fit = "the game has no such item, or it doesn't fit";
constexpr std::string_view k_no_stream = "the game won't stream the outfit";

std::string item_text(const quarn::OutfitItem& item) {
    return "0x" + upper_hex(item.hash, 8) + ":0x" + upper_hex(item.collection, 8);
}

// The conversion takes no plus sign and, for an unsigned type, no minus, and the end check refuses
// leftovers: "12" gives 12, while "12a", "-1" and "4294967296" give none.
std::optional<std::size_t> decimal_index(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) {
        return std::nullopt;
    }
    return value;
}

// The player's current items, through a temporary outfit given back at once.
std::optional<std::vector<quarn::OutfitItem>> current_items(const quarn::PedRef& player) {
    const quarn::Result<std::uint32_t> outfit = quarn::capture_outfit(player);
    if (!outfit) {
        return std::nullopt;
    }
    std::vector<quarn::OutfitItem> items = quarn::outfit_items(*outfit);
    // The item list is already a copy of its own here, so the slot can go back before the list is
    // returned and no listing leaves a slot reserved.
    quarn::release_outfit(*outfit);
    return items;
}

std::string result_text(const quarn::Result<>& result) {
    return result ? std::string("Ok(())") : "Err(" + quarn::error_debug(result.error()) + ")";
}

// The remembered items in a new slot, which the chain's stream slot is then made from.
quarn::Result<std::uint32_t> copy_outfit(const std::vector<quarn::OutfitItem>& items) {
    const quarn::Result<std::uint32_t> outfit = quarn::alloc_outfit();
    if (!outfit) {
        return outfit;
    }
    for (const quarn::OutfitItem& item : items) {
        const quarn::Result<> added =
            quarn::edit_outfit(quarn::offsets::outfits::k_cmd_add_item, *outfit, item, k_no_fit);
        // One refused item fails the whole copy. The half-filled slot is given back first, because
        // the caller receives only the error and would have no number to release it by.
        if (!added) {
            quarn::release_outfit(*outfit);
            return std::unexpected(added.error());
        }
    }
    return outfit;
}

// Reads the remembered slot without changing it and queues a job only after each step has
// succeeded. The cheap checks, for an empty list and a missing script handle, come before the
// first slot is taken, so those two exits have nothing to give back.
quarn::Result<> start_restore(const RememberedOutfit& remembered, const quarn::Ctx& ctx,
                              LiveOutfitJobs& live, const quarn::PedRef& player) {
    const std::vector<quarn::OutfitItem> items = quarn::outfit_items(remembered.outfit);
    if (items.empty()) {
        return std::unexpected(quarn::FrameworkError::invalid_argument("the outfit is empty"));
    }
    const quarn::Result<quarn::ScriptHandle> handle = quarn::script_handle_of(player.entity);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    const quarn::Result<std::uint32_t> first = copy_outfit(items);
    if (!first) {
        return std::unexpected(first.error());
    }
    quarn::Result<StreamOutfit> stream = make_stream_outfit(*first);
    if (!stream) {
        quarn::release_outfit(*first);
        // The restore reports the game's refusal to stream as a bad argument, not a refusal.
        if (stream.error().what == k_no_stream) {
            return std::unexpected(quarn::FrameworkError::invalid_argument(k_no_stream));
        }
        return std::unexpected(stream.error());
    }
    // From here the job carries both slot numbers and this function releases neither. The
    // remembered slot is not among them, so it stays available for another restore.
    OutfitFlowJob job;
    job.flow = OutfitFlow::OutfitRestore;
    job.items = std::move(stream->items);
    job.ped = *handle;
    job.first_outfit = *first;
    job.stream_outfit = stream->outfit;
    job.live = live;
    start_outfit_chain(ctx, ctx.now_ms, std::move(job));
    return {};
}

} // namespace

// Without a dash the first part is the whole text, so "7" becomes 7 to 7. "2-5" becomes 2 to 5,
// and "2-3-4" is refused because its second part, "3-4", is not a plain number.
std::optional<ItemRange> parse_item_range(std::string_view text) {
    const std::size_t dash = text.find('-');
    const auto first = decimal_index(text.substr(0, dash));
    if (!first) {
        return std::nullopt;
    }
    if (dash == std::string_view::npos) {
        return ItemRange{*first, *first};
    }
    const auto last = decimal_index(text.substr(dash + 1));
    if (!last || *last < *first) {
        return std::nullopt;
    }
    return ItemRange{*first, *last};
}

void run_list_items() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return;
    }
    const auto items = current_items(*player);
    if (!items || !quarn::rt::debug_enabled()) {
        return;
    }
    std::string joined;
    for (const quarn::OutfitItem& item : *items) {
        joined += (joined.empty() ? "" : ",") + item_text(item);
    }
    quarn::rt::log("sembla: outfit items {}", joined);
}

void run_strip_item(RememberedOutfit& remembered, std::string_view text) {
    const std::optional<ItemRange> range = parse_item_range(text);
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!range || !player) {
        return;
    }
    // The capture has to happen before anything comes off, and only while nothing is remembered,
    // or a later strip would replace the full clothes with stripped ones. If it fails, the strip
    // still goes on and the next one tries again.
    if (!remembered.present) {
        const quarn::Result<std::uint32_t> kept = quarn::capture_outfit(*player);
        if (kept) {
            remembered = {true, *kept};
        }
    }
    const auto items = current_items(*player);
    if (!items) {
        return;
    }
    // The indices refer to the list read before the loop, so taking one item off does not shift
    // the others. With five items worn, the range 3-9 takes off items 3 and 4.
    for (std::size_t i = range->first; i <= range->last && i < items->size(); ++i) {
        (void)quarn::take_off_item(player->entity, (*items)[i].hash);
        quarn::rt::debug_log("sembla: took off item {} {}", i, item_text((*items)[i]));
    }
}

quarn::Result<> run_restore_outfit(const RememberedOutfit& remembered, const quarn::Ctx& ctx,
                                   LiveOutfitJobs& live) {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player || !remembered.present) {
        return {};
    }
    const quarn::Result<> result = start_restore(remembered, ctx, live, *player);
    quarn::rt::debug_log("sembla: restoring outfit: {}", result_text(result));
    return result;
}

void release_remembered_outfit(RememberedOutfit& remembered) {
    if (remembered.present) {
        quarn::release_outfit(remembered.outfit);
    }
    // With the record cleared, a second call releases nothing and a later strip can capture again.
    remembered = {};
}

} // namespace sembla
