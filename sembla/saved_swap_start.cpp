// The start hook's part of the saved swap: the one-time cleanup of old saves, and loading the
// own or the sibling's saved swap into the state.
#include <algorithm>
#include <array>

#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

using quarn::rt::trim_unicode;

constexpr std::string_view k_key_migrated = "swap.migrated";

// The words a sibling's store takes as true, letter case included.
constexpr std::array<std::string_view, 4> k_sibling_true_words = {"1", "on", "yes", "true"};

bool is_sibling_true(std::string_view text) {
    const std::string_view word = trim_unicode(text);
    return std::find(k_sibling_true_words.begin(), k_sibling_true_words.end(), word) !=
           k_sibling_true_words.end();
}

// The items of an "items" clothing value, as the older versions wrote them: "0x"-prefixed
// item:collection pieces; a piece that does not read is skipped.
std::vector<quarn::OutfitItem> saved_items(const SavedSwap& swap) {
    std::vector<quarn::OutfitItem> items;
    if (swap.clothing_kind != "items" || !swap.clothing_val) {
        return items;
    }
    const std::string_view text = *swap.clothing_val;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view piece = text.substr(start, end - start);
        const std::size_t colon = piece.find(':');
        if (colon != std::string_view::npos) {
            const auto item = parse_hex_u64_prefixed(piece.substr(0, colon));
            const auto collection = parse_hex_u64_prefixed(piece.substr(colon + 1));
            if (item && collection) {
                items.push_back(
                    {static_cast<std::uint32_t>(*item), static_cast<std::uint32_t>(*collection)});
            }
        }
        start = end + 1;
    }
    return items;
}

bool preset_matches(const GildoraPreset& preset, const SavedSwap& swap, std::uint64_t model,
                    std::span<const quarn::OutfitItem> items) {
    if (preset.items.empty()) {
        return preset.model == model &&
               (!swap.clothing_kind || *swap.clothing_kind == "model_default");
    }
    return swap.clothing_kind == "items" && swap.clothing_val &&
           (preset.model == model || preset.model == 0) &&
           same_items_any_order(preset.items, items);
}

bool targets_everyone(const SavedSwap& swap) {
    if (!swap.from) {
        return false;
    }
    const std::string_view from = trim_unicode(*swap.from);
    return from == "*" || from.starts_with("all:") || from.starts_with("*-");
}

// Once per store: an old save of the mod's own making is dropped, and the stamp is written.
// Answers whether one was dropped.
bool migrate_old_save(quarn::KeyValueStore& store, std::uint64_t now) {
    bool dropped = false;
    if (store.get_bool("swap.saved") == true) {
        const SavedSwap swap = load_saved_swap(store);
        if (saved_by_older_version(swap, load_gildora_presets())) {
            quarn::rt::log("sembla: dropped a rule an older version saved by itself (from={} "
                           "to={})",
                           swap.from.value_or(""), swap.to.value_or(""));
            (void)clear_saved_swap(store, now);
            dropped = true;
        }
    }
    (void)store.set_string(k_key_migrated, k_swap_migration_stamp, now);
    // A failed write leaves the store changed; its autosave tries again.
    (void)store.save();
    return dropped;
}

std::optional<SavedSwap> sibling_swap() {
    const quarn::Result<std::string> text =
        quarn::read_package_file(k_sibling_swap_package, quarn::k_store_file);
    if (!text) {
        return std::nullopt;
    }
    std::optional<SavedSwap> swap = sibling_saved_swap(*text);
    if (swap) {
        quarn::rt::log("sembla: using the swap saved by Tandrel");
    }
    return swap;
}

// The saved swap the start brings back, when `remember` lets it.
std::optional<SavedSwap> start_swap(const ModState& state, quarn::KeyValueStore& store) {
    if (!state.remember) {
        quarn::rt::log("sembla: Remember rules between sessions is off: saved rule not loaded");
        return std::nullopt;
    }
    const std::optional<bool> saved = store.get_bool("swap.saved");
    if (saved == true) {
        return load_saved_swap(store);
    }
    if (saved == false) {
        return std::nullopt;
    }
    return sibling_swap();
}

} // namespace

bool saved_by_older_version(const SavedSwap& swap, std::span<const GildoraPreset> presets) {
    if (swap.source) {
        return false;
    }
    const std::vector<quarn::OutfitItem> items = saved_items(swap);
    if (const auto model = swap.to ? parse_hex_u64_prefixed(*swap.to) : std::nullopt) {
        for (const GildoraPreset& preset : presets) {
            if (preset_matches(preset, swap, *model, items)) {
                return true;
            }
        }
    }
    return targets_everyone(swap) && !items.empty();
}

std::optional<SavedSwap> sibling_saved_swap(std::string_view store_text) {
    // The sibling's store is a framework store like ours: its values carry the store's escapes.
    const quarn::StoreText parsed = quarn::parse_store_text(store_text);
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        for (const auto& [k, v] : parsed.pairs) {
            if (k == key) {
                return v;
            }
        }
        return std::nullopt;
    };
    const std::optional<std::string> saved = value("swap.saved");
    if (!saved || !is_sibling_true(*saved)) {
        return std::nullopt;
    }
    SavedSwap swap;
    const std::optional<std::string> enabled = value("swap.enabled");
    swap.enabled = !enabled || is_sibling_true(*enabled);
    swap.from = value("swap.from");
    swap.to = value("swap.to");
    swap.clothing_kind = value("swap.clothing_kind");
    swap.clothing_val = value("swap.clothing_val");
    return swap;
}

void load_start_swap(ModState& state, const quarn::Ctx& ctx) {
    bool dropped = false;
    std::optional<SavedSwap> swap;
    {
        auto services = ctx.services->borrow_mut();
        if (!services->store) {
            return;
        }
        quarn::KeyValueStore& store = *services->store;
        if (!store.get(k_key_migrated)) {
            dropped = migrate_old_save(store, ctx.now_ms);
        }
        swap = start_swap(state, store);
    }
    if (dropped) {
        quarn::notify(quarn::tr(mod_catalog(), "notify.legacy_preset_removed"));
    }
    if (!swap) {
        return;
    }
    state.mod_rules.clear();
    state.mod_rules.push_back(rule_from_saved_swap(state, *swap));
    state.enabled_at_start = swap->enabled;
    state.saved_swap = std::move(swap);
}

} // namespace sembla
