/*
 * Drives the mod's menu: opening it looks for a preset that fits the first replace rule and builds
 * the main page, and later events are routed by kind and page id to the main, option or picker
 * pages. A search text refills a shown list from its full list or from the loaded presets, and the
 * page on top gets rows built from it. Picks are only staged on the `ModMenu`; the rules stay as
 * they are until Apply. The nearby highlight lives in the shared `ModState` and follows the
 * selected row whenever `on_frame` runs.
 */
#include "sembla/mod_menu.hpp"

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/main_page.hpp"
#include "sembla/option_pages.hpp"
#include "sembla/picker_pages.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

// Null when there are no rules. The pointer goes into the rule vector, so it must not be kept
// across a change of the rules.
const quarn::ReplaceRule* first_rule(const ModState& state) {
    const std::vector<quarn::ReplaceRule>& rules = state.replace_engine.rules;
    return rules.empty() ? nullptr : &rules.front();
}

// The current rule's look as a preset, when a preset of the folder wears its items.
void match_preset_at_open(ModState& state) {
    // A match that still holds is kept and the presets are not loaded. With the engine off
    // `matching_preset_name` gives no name, so the search below runs even if the stored preset
    // still fits.
    if (matching_preset_name(state)) {
        return;
    }
    const quarn::ReplaceRule* rule = first_rule(state);
    const quarn::GameModelReplacement* model = rule != nullptr ? rule->game_model() : nullptr;
    const auto* items =
        model != nullptr ? std::get_if<quarn::ClothingItems>(&model->clothing) : nullptr;
    // Only a rule that forces a list of items is searched for; one in a model's default outfit
    // leaves here with `matched_preset` untouched.
    if (items == nullptr) {
        return;
    }
    for (GildoraPreset& preset : load_gildora_presets()) {
        // Model 0 marks a clothes-only preset, which fits whatever model the rule uses. The first
        // fit wins, and when none fits the earlier `matched_preset` stays.
        if ((preset.model == 0 || preset.model == model->model) &&
            same_items_any_order(preset.items, items->items)) {
            // The rule's model is stored instead of the preset's. A clothes-only preset would
            // otherwise store 0, and `matching_preset_name` would compare that 0 with the rule's
            // model and find no match.
            state.matched_preset =
                MatchedPreset{std::move(preset.name), model->model, std::move(preset.items)};
            return;
        }
    }
}

// Starts again from `all` at each change, so models come back when the player shortens the search.
// `pages` must not be empty; `filter_changed` checks that.
void filter_models(const ModelList& all, ModelList& shown, std::string_view search,
                   bool (*match)(const std::pair<std::string, std::uint64_t>&, std::string_view),
                   quarn::PageStack& pages) {
    shown.clear();
    for (const auto& entry : all) {
        if (match(entry, search)) {
            shown.push_back(entry);
        }
    }
    pages.back().set_rows(model_rows(shown));
}

// Lowers both the search and the name, so case does not matter, and the text may stand anywhere in
// the name. An empty search keeps every preset.
void filter_presets(ModMenu& menu, std::string_view search, quarn::PageStack& pages) {
    const std::string needle = quarn::rt::lower_unicode(search);
    menu.shown_presets.clear();
    for (GildoraPreset& preset : load_gildora_presets()) {
        if (quarn::rt::lower_unicode(preset.name).find(needle) != std::string::npos) {
            menu.shown_presets.push_back(std::move(preset));
        }
    }
    pages.back().set_rows(preset_rows(menu.shown_presets));
}

void filter_nearby(ModMenu& menu, const quarn::Ctx& ctx, std::string_view search,
                   quarn::PageStack& pages) {
    // Ends the highlight before the list is refilled, since the selected row may then stand for
    // another ped. The next `on_frame` starts it for the entry selected by then.
    clear_highlight(menu, ctx);
    menu.nearby_shown.clear();
    for (const NearbyEntry& entry : menu.nearby_all) {
        if (next_ped_match(entry, search)) {
            menu.nearby_shown.push_back(entry);
        }
    }
    pages.back().set_rows(nearby_rows(menu.nearby_shown));
}

quarn::Result<> filter_changed(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                               const quarn::MenuEvent& event) {
    if (pages.empty()) {
        return {};
    }
    // The page id picks the list, but the rows go to the page on top, so the event has to come
    // from that page. The target and replacement pages of a kind share one shown list.
    switch (event.page_id) {
    case k_page_peds_target:
    case k_page_peds_to:
        filter_models(menu.ped_models, menu.shown_ped_models, event.text, &next_model_match, pages);
        break;
    case k_page_vehicles_target:
    case k_page_vehicles_to:
        filter_models(menu.vehicle_models, menu.shown_vehicle_models, event.text, &next_text_match,
                      pages);
        break;
    case k_page_presets:
        filter_presets(menu, event.text, pages);
        break;
    case k_page_nearby:
        filter_nearby(menu, ctx, event.text, pages);
        break;
    default:
        break; // the text changes, the rows stay
    }
    return {};
}

// The nearby entry whose row is selected on the nearby page on top, if any.
const NearbyEntry* selected_nearby(const ModMenu& menu, const quarn::PageStack& pages) {
    if (pages.empty() || pages.back().page_id != k_page_nearby) {
        return nullptr;
    }
    const std::size_t row = pages.back().selected;
    // The list can be empty while the page still holds an index: with row 0 and size 0 the test
    // fails and the answer is null. The pointer lasts until `nearby_shown` is refilled.
    return row < menu.nearby_shown.size() ? &menu.nearby_shown[row] : nullptr;
}

} // namespace

quarn::Result<quarn::MenuPage> ModMenu::open(const quarn::Ctx&) {
    // The mutable borrow is a temporary that ends with this statement, before `main_page` is
    // handed the menu and the state handle in it.
    match_preset_at_open(*state.borrow_mut());
    return main_page(*this);
}

quarn::Result<> ModMenu::on_event(const quarn::Ctx& ctx, quarn::PageStack& pages,
                                  const quarn::MenuEvent& event) {
    switch (event.kind) {
    case quarn::MenuEventKind::Activated:
        if (event.page_id == k_page_main) {
            return activate_main_row(*this, ctx, pages, event.row);
        }
        if (is_option_page(event.page_id)) {
            return activate_option_row(state, ctx, pages, event.page_id, event.row);
        }
        // Whatever is neither the main page nor an option page lands here, so a new page of
        // another sort needs its own test above.
        return activate_picker_row(*this, ctx, pages, event.page_id, event.row);
    case quarn::MenuEventKind::Toggled:
        if (event.page_id == k_page_main) {
            return toggle_main_row(*this, ctx, pages, event.row, event.flag);
        }
        return toggle_option_row(state, pages, event.page_id, event.row, event.flag);
    case quarn::MenuEventKind::FilterChanged:
        return filter_changed(*this, ctx, pages, event);
    default:
        return {};
    }
}

void ModMenu::on_close(const quarn::Ctx& ctx) {
    clear_highlight(*this, ctx);
}

void ModMenu::on_frame(const quarn::Ctx& ctx, quarn::PageStack& pages) {
    auto held = state.borrow_mut();
    MenuHighlight& highlight = held->menu_highlight;
    if (const NearbyEntry* entry = selected_nearby(*this, pages)) {
        // Restarts only when the handle differs, so a running highlight is not begun anew each
        // frame. When the selection moves to another ped, the old highlight is cleared before the
        // new one starts.
        if (!highlight.active() || highlight.ped != entry->handle) {
            // Takes the overload for the highlight itself, because `held` already borrows the
            // state and the `ModMenu` overload would borrow it a second time.
            clear_highlight(highlight, ctx);
            start_highlight(highlight, ctx, entry->handle, entry->name);
        }
    } else {
        clear_highlight(highlight, ctx);
    }
    flash_highlight(highlight);
}

void stage_target(ModMenu& menu, quarn::PageStack& pages, TargetSpec target, std::string label) {
    quarn::rt::log("sembla: target picked, not applied yet: {}", label);
    // `label` is moved into the staged target on the next line, so the notification needs its own
    // copy.
    const std::string shown = label;
    menu.staged_target = StagedTarget{std::move(target), std::move(label)};
    // Must follow the staging: the main page's rows are rebuilt from `menu` in this call and show
    // the new pick.
    return_to_main_page(menu, pages);
    quarn::notify(quarn::tr_args(mod_catalog(), "notify.target_staged", {{"target", shown}}));
}

void stage_replacement(ModMenu& menu, quarn::PageStack& pages, StagedReplacement replacement) {
    // Built first, because the replacement is moved into the menu before the notification is sent.
    const std::string text = staged_replacement_text(replacement);
    quarn::rt::log("sembla: replacement picked, not applied yet: {}", text);
    menu.staged_replacement = std::move(replacement);
    return_to_main_page(menu, pages);
    quarn::notify(
        quarn::tr_args(mod_catalog(), "notify.replacement_staged", {{"replacement", text}}));
}

std::string staged_replacement_text(const StagedReplacement& replacement) {
    const quarn::Catalog catalog = mod_catalog();
    if (const auto* model = std::get_if<StagedModel>(&replacement)) {
        return quarn::tr_args(catalog, "label.in_game",
                              {{"model", model_display_name(model->model)}});
    }
    if (const auto* preset = std::get_if<GildoraPreset>(&replacement)) {
        return quarn::tr_args(catalog, "label.preset", {{"preset", preset->name}});
    }
    // The mesh file is the one alternative left after the two tests above, so this `std::get`
    // finds it. A new alternative in `StagedReplacement` needs its own branch before this line.
    return quarn::tr_args(catalog, "label.glb",
                          {{"file", std::get<StagedMeshFile>(replacement).file}});
}

void return_to_main_page(ModMenu& menu, quarn::PageStack& pages) {
    // The bound ends the loop even if Back leaves the same page on top. If the main page is not
    // reached, the refresh below changes nothing.
    for (int i = 0; i < k_max_back_presses && !pages.empty() && pages.back().page_id != k_page_main;
         ++i) {
        (void)quarn::apply_menu_key(pages, quarn::MenuKey::Back);
    }
    refresh_main_page(menu, pages);
}

void refresh_main_page(ModMenu& menu, quarn::PageStack& pages) {
    if (!pages.empty() && pages.back().page_id == k_page_main) {
        pages.back().set_rows(main_page_rows(menu));
    }
}

void clear_highlight(ModMenu& menu, const quarn::Ctx& ctx) {
    clear_highlight(menu.state.borrow_mut()->menu_highlight, ctx);
}

std::optional<std::string> matching_preset_name(const ModState& state) {
    const quarn::ReplaceRule* rule = first_rule(state);
    if (state.replace_engine.enabled == 0 || !state.matched_preset || rule == nullptr) {
        return std::nullopt;
    }
    const MatchedPreset& preset = *state.matched_preset;
    const quarn::GameModelReplacement* model = rule->game_model();
    // `game_model()` is null for a rule that does not replace by a game model, and such a rule
    // wears no preset. Otherwise the models must agree before the clothes are compared.
    if (model == nullptr || model->model != preset.model) {
        return std::nullopt;
    }
    if (const auto* items = std::get_if<quarn::ClothingItems>(&model->clothing)) {
        if (same_items_any_order(items->items, preset.items)) {
            return preset.name;
        }
    } else if (const auto* dflt = std::get_if<quarn::ClothingModelDefault>(&model->clothing)) {
        // A preset without items means the model's own outfit, so it matches a default outfit of
        // that same model. A preset with items does not match here, even for the right model.
        if (dflt->model == preset.model && preset.items.empty()) {
            return preset.name;
        }
    }
    return std::nullopt;
}

bool next_model_match(const std::pair<std::string, std::uint64_t>& entry, std::string_view search) {
    return ped_search_matches(entry.second, entry.first, "", search);
}

// Matches by name or by hex id, ignoring case and outer spaces; an empty search matches
// everything. For the id 63073D1EE4A0783A the search " 0x4A0 " becomes "0x4a0", then "4a0", which
// is found in "63073d1ee4a0783a".
bool next_text_match(const std::pair<std::string, std::uint64_t>& entry, std::string_view search) {
    const std::string text = quarn::rt::ascii_lower(quarn::rt::trim_ascii_space(search));
    if (text.empty() || quarn::rt::ascii_lower(entry.first).find(text) != std::string::npos) {
        return true;
    }
    std::string_view digits = text;
    if (digits.size() > 1 && digits.starts_with("0x")) {
        digits.remove_prefix(2);
    }
    // A bare "0x" leaves no digits and is refused here, as an empty text would be found in every
    // id. The id is padded to 16 digits, so leading zeros can be searched too.
    return !digits.empty() &&
           quarn::rt::format("{:016x}", entry.second).find(digits) != std::string::npos;
}

bool next_ped_match(const NearbyEntry& entry, std::string_view search) {
    return ped_search_matches(entry.model, entry.name, entry.search_tags, search);
}

} // namespace sembla
