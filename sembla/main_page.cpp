/*
 * Builds the rows of the mod's main menu page and carries out what the player does on them. The
 * rows are made from the mod state and from the choices staged in the menu; a row's number then
 * comes back to `activate_main_row` or `toggle_main_row`, which open a sub page or run an action.
 * Staged choices wait in the menu until `apply_staged` takes them out and turns them into a rule
 * for the replace engine. Building the rows borrows the state, so the actions end their own
 * mutable borrow, often by an inner block, before they refresh the page.
 */
#include "sembla/main_page.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/i18n/error_text.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/copy_nearest.hpp"
#include "sembla/menu_texts.hpp"
#include "sembla/mesh_display.hpp"
#include "sembla/option_pages.hpp"
#include "sembla/overlay/overlay_registration.hpp"
#include "sembla/overlay/overlay_rig.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/picker_pages.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/rule_text.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/setting_values.hpp"
#include "sembla/settings_writer.hpp"
#include "sembla/stand_ins.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

using quarn::MenuRow;
using quarn::RowKind;

// Turns the answer of a notification into the action's result. The action's changes are already
// made by then and stay made, even when this reports `NotInGame`.
quarn::Result<> shown(bool notified) {
    if (!notified) {
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
    }
    return {};
}

// Each row's description sits beside its label in the catalogue: "main.save" is explained by
// "main.save_desc".
std::string with_desc(std::string_view key) {
    return std::string(key) + "_desc";
}

// Label and description both come from `key`, so a new row needs both texts. `detail` is shown as
// given and has to be translated by the caller.
MenuRow row(const quarn::Catalog& catalog, std::string_view key, std::string detail, RowKind kind) {
    return {quarn::tr(catalog, key), std::move(detail), quarn::tr(catalog, with_desc(key)), kind};
}

RowKind checkbox(bool on) {
    return on ? RowKind::CheckboxOn : RowKind::CheckboxOff;
}

// Shows the most concrete result the engine has: mesh instances first, then redirects, then the
// rule's own summary. With 3 instances and 5 redirects only the instances are named.
std::string engine_detail(const quarn::Catalog& catalog, const ModState& state,
                          const RuleSummary& summary) {
    const quarn::ReplaceEngine& engine = state.replace_engine;
    if (engine.last_instance_count > 0) {
        return quarn::tr_plural(catalog, "label.mesh_instances", engine.last_instance_count);
    }
    if (engine.redirect_count > 0) {
        return quarn::tr_plural(catalog, "label.redirected", engine.redirect_count);
    }
    return summary.detail;
}

std::string rig_name(const quarn::Catalog&, RigKind rig) {
    return rig_text(rig);
}

// "1.00x | z=-1.00 | Humanoid".
std::string options_detail(const quarn::Catalog& catalog, const GlbOptions& options) {
    // The sign is written apart from the size so that a positive offset shows one too: 0.5 gives
    // "z=+0.50". `signbit` also sees the sign of a small negative value that rounds to zero, so
    // -0.001 reads "-0.00".
    const char* sign = std::signbit(options.z_offset) ? "-" : "+";
    return quarn::rt::format("{:.2}x | z={}{:.2} | {}", options.scale, sign,
                             std::fabs(options.z_offset), rig_name(catalog, options.rig));
}

// With the target off, the muscle and weight values are left out even if they are set. Otherwise
// the numbers appear as soon as one of them is not 0: muscle 0 and weight 3 gives the full
// summary, 0 and 0 the "unchanged" text.
std::string body_summary(const quarn::Catalog& catalog, const ModState& state) {
    std::string_view target_key;
    switch (state.body_target) {
    case BodyTarget::Off:
        return quarn::tr(catalog, "label.off");
    case BodyTarget::Player:
        target_key = "label.player";
        break;
    case BodyTarget::PickedCharacter:
        target_key = "label.picked_character";
        break;
    case BodyTarget::NearbyPeds:
        target_key = "label.peds_near_me";
        break;
    }
    const std::string target = quarn::tr(catalog, target_key);
    if (state.body_muscle == 0 && state.body_weight == 0) {
        return quarn::tr_args(catalog, "body.summary_unchanged", {{"target", target}});
    }
    return quarn::tr_args(catalog, "body.summary",
                          {{"target", target},
                           {"muscle", quarn::rt::format("{}", state.body_muscle)},
                           {"weight", quarn::rt::format("{}", state.body_weight)}});
}

// Wraps a staged choice's label, so the row does not read as if the choice were already in force.
std::string not_applied(const quarn::Catalog& catalog, const std::string& label) {
    return quarn::tr_args(catalog, "label.not_applied", {{"label", label}});
}

// The engine goes on with its rules: redirects, the swap timer and the live player.
void engage(ModState& state, const quarn::Ctx& ctx) {
    // `start_hook` takes the same steps when the mod is enabled at start; a change to their order
    // here belongs there as well. The engine has to hold its rules before this runs, as none are
    // passed in.
    quarn::ReplaceEngine& engine = state.replace_engine;
    engine.enabled = 1;
    engine.apply_redirects(ctx.services->game(), ctx.now_ms);
    engine.swap_timer = 0;
    engine.swap_live_player(ctx.services->game(), ctx.now_ms);
}

// Replaces the engine's whole list with this one rule. The rules are set before `engage`, so the
// redirects and the swap of the live player work from the new one.
void engage_rule(ModState& state, const quarn::Ctx& ctx, quarn::ReplaceRule rule) {
    std::vector<quarn::ReplaceRule> rules;
    rules.push_back(std::move(rule));
    state.replace_engine.set_rules(ctx.services->game(), ctx.now_ms, std::move(rules));
    engage(state, ctx);
}

// Keeps a missing choice apart from an empty label in the log: the first reads None, the second
// Some("").
std::string optional_text(const std::optional<std::string>& text) {
    return text ? quarn::rt::format("Some({:?})", *text) : std::string("None");
}

// Runs the rules already in the engine once more, without changing them. The cache generation is
// bumped before `engage`, so the redirects and the swap run under the new one.
quarn::Result<> apply_now(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages) {
    {
        auto state = menu.state.borrow_mut();
        state->replace_engine.caches.bump_generation();
        engage(*state, ctx);
    }
    refresh_main_page(menu, pages);
    return shown(quarn::notify(quarn::tr(mod_catalog(), "notify.applied")));
}

// Gives the new target the replacement already in use, whether a game model or a mesh. Only the
// first rule's replacement carries over; further rules go when `engage_rule` sets its list of one.
quarn::Result<> apply_target_only(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                  const TargetSpec& target) {
    {
        auto state = menu.state.borrow_mut();
        // Used when the engine has no rule to take a replacement from. The model appears twice
        // because the clothing names the model whose default outfit it means.
        quarn::Replacement replacement =
            quarn::GameModelReplacement{quarn::ClothingModelDefault{k_mandy_model}, k_mandy_model};
        if (!state->replace_engine.rules.empty()) {
            // This has to be a copy: `engage_rule` is about to replace the list it comes from.
            replacement = state->replace_engine.rules.front().replacement;
        }
        engage_rule(*state, ctx, {target, std::move(replacement)});
    }
    refresh_main_page(menu, pages);
    return shown(quarn::notify(
        quarn::tr_args(mod_catalog(), "notify.target_set", {{"target", target_text(target)}})));
}

// Puts an in-game model on the target and decides which clothing goes with it. Chosen pieces carry
// over to the new model unless they are those of the matched preset, a default outfit is moved to
// the new model, and other kinds of clothing stay as they are.
quarn::Result<> apply_model(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                            const TargetSpec& target, std::uint64_t model) {
    {
        auto state = menu.state.borrow_mut();
        // A game model takes the mesh's place, so the page's mesh row goes back to its "browse"
        // text.
        state->mesh_file_name.clear();
        // Read before `engage_rule`, which replaces the rule the clothing comes from.
        ClothingSpec clothing = current_rule_clothing(*state);
        if (const auto* items = std::get_if<quarn::ClothingItems>(&clothing)) {
            // A preset's look belongs to its model: the new model wears its own outfit.
            if (state->matched_preset &&
                same_items_any_order(items->items, state->matched_preset->items)) {
                // With preset pieces A and B, clothing of B and A still counts as the preset's and
                // is dropped along with the match. If the player has since swapped B for C, the
                // pieces are the player's own choice and go on to the new model.
                state->matched_preset.reset();
                clothing = quarn::ClothingModelDefault{model};
            }
        } else if (std::holds_alternative<quarn::ClothingModelDefault>(clothing)) {
            // A default outfit names its model, so keeping the old value would ask for the
            // previous model's outfit on the new one.
            clothing = quarn::ClothingModelDefault{model};
        }
        engage_rule(*state, ctx, {target, quarn::GameModelReplacement{std::move(clothing), model}});
    }
    refresh_main_page(menu, pages);
    return shown(quarn::notify(quarn::tr_args(mod_catalog(), "notify.in_game_model",
                                              {{"model", model_display_name(model)}})));
}

// Registers the file with the overlay, then makes a rule from the slot it got. A file that fails
// to load is reported to the player and returns early, before the rules and the shown file name
// change.
quarn::Result<> apply_mesh(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                           const TargetSpec& target, const std::string& file) {
    const quarn::Catalog catalog = mod_catalog();
    {
        auto state = menu.state.borrow_mut();
        // Comes before the registration, so an earlier mesh install on the player is taken down
        // before the new file comes in.
        drop_player_mesh_install(*state, ctx);
        const quarn::Result<std::uint32_t> slot = register_overlay_mesh(*state, file);
        if (!slot) {
            return shown(quarn::notify(
                quarn::tr_args(catalog, "notify.load_failed",
                               {{"file", file}, {"error", quarn::error_text(slot.error())}})));
        }
        quarn::OverlayEntry entry = overlay_entry_for(*slot, state->glb_options, target);
        // A vehicle target keeps the plain entry; every other target has its entry passed through
        // the rig registration, which works from the same file and options.
        if (!std::holds_alternative<quarn::TargetVehiclesExcept>(target)) {
            entry = register_overlay_rig(*state, file, state->glb_options, entry);
        }
        // The choice is recorded in three places that have to agree: the file name for the page,
        // the mod's own rule with file and options, and the engine's rule with the registered
        // entry.
        state->mesh_file_name = file;
        state->mod_rules = {MeshRule{target, {file}, state->glb_options}};
        engage_rule(*state, ctx, {target, quarn::MeshReplacement{entry}});
    }
    refresh_main_page(menu, pages);
    return shown(quarn::notify(quarn::tr_args(catalog, "notify.external_mesh", {{"file", file}})));
}

// Dresses the target in a preset. `target` is taken by value because a vehicle target is rewritten
// below, and the rule, the notification and the check for a picked entity all have to see the
// rewritten one.
quarn::Result<> apply_preset(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                             TargetSpec target, const GildoraPreset& preset) {
    std::uint64_t model = preset.model;
    {
        auto state = menu.state.borrow_mut();
        state->pending_dress.on = false;
        // A preset is a character's look, so a target of vehicles becomes all peds except Jason's
        // model.
        if (std::holds_alternative<quarn::TargetVehiclesExcept>(target)) {
            target = quarn::TargetPedsExcept{{k_jason_model}};
        }
        // Model 0 means that the preset names none. The first rule's game model is used then, or
        // Mandy's when there is no rule or its replacement has no game model. From here on `model`
        // is the one to use, not `preset.model`.
        if (model == 0) {
            const quarn::GameModelReplacement* current =
                state->replace_engine.rules.empty()
                    ? nullptr
                    : state->replace_engine.rules.front().game_model();
            model = current != nullptr ? current->model : k_mandy_model;
        }
        // A preset without pieces wears the default outfit of the model settled above, not an
        // empty list of items.
        ClothingSpec clothing = quarn::ClothingModelDefault{model};
        if (!preset.items.empty()) {
            clothing = quarn::ClothingItems{preset.items};
        }
        apply_single_rule(*state, ctx,
                          {target, quarn::GameModelReplacement{std::move(clothing), model}});
        // Stores the settled model, since the preset's own may be 0. The pieces are kept so that
        // `apply_model` can later tell the preset's clothing from the player's.
        state->matched_preset = MatchedPreset{preset.name, model, preset.items};
    }
    quarn::rt::log("sembla: appearance preset '{}' -> {}, {} pieces", preset.name,
                   upper_hex(model, 16), preset.items.size());
    refresh_main_page(menu, pages);
    // A single picked entity gets its own wording; any other target gets the "saved" text.
    const bool picked = std::holds_alternative<quarn::TargetEntity>(target);
    return shown(quarn::notify(
        quarn::tr_args(mod_catalog(), picked ? "notify.preset_on_picked" : "notify.preset_on_saved",
                       {{"preset", preset.name}, {"model", model_display_name(model)}})));
}

// Restore all: every change of the mod undone and the engine switched off.
quarn::Result<> restore_all(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages) {
    {
        auto state = menu.state.borrow_mut();
        // The mod's direct changes go back first and the overlay's scene is emptied before the
        // engine restores. `enabled` is cleared ahead of `restore`, the order the unload uses too.
        drop_player_mesh_install(*state, ctx);
        restore_changed_in_place(*state, ctx);
        empty_overlay_scene(overlay_shared());
        state->replace_engine.enabled = 0;
        state->replace_engine.restore(ctx.services->game(), ctx.now_ms);
    }
    refresh_main_page(menu, pages);
    (void)quarn::notify(quarn::tr(mod_catalog(), "notify.restored"));
    // Succeeds even when the notification could not be shown, unlike the apply actions, which go
    // through `shown`.
    return {};
}

// Forgets the saved swap in the store and then in memory. The copy in memory is dropped only once
// the store has been cleared, so a failure leaves the two in agreement. The engine is not called,
// so a replacement in force is not taken back here.
quarn::Result<> clear_saved(ModMenu& menu, const quarn::Ctx& ctx) {
    {
        auto services = ctx.services->borrow_mut();
        // Without a store there is nothing to clear from, and the player's saved swap must not be
        // reported as gone.
        if (!services->store) {
            return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
        }
        if (const quarn::Result<> cleared = clear_saved_swap(*services->store, ctx.now_ms);
            !cleared) {
            return cleared;
        }
    }
    menu.state.borrow_mut()->saved_swap.reset();
    (void)quarn::notify(quarn::tr(mod_catalog(), "notify.saved_cleared"));
    return {};
}

// Switches the engine through its own `set_enabled`, where `engage` and `restore_all` set the
// field directly and make the follow-up calls themselves.
quarn::Result<> set_enabled(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                            bool on) {
    if (!on) {
        // The overlay stops drawing before the engine gives the originals back.
        empty_overlay_scene(overlay_shared());
    }
    // The borrow lasts only for this statement, so the refresh on the next line finds the state
    // free.
    menu.state.borrow_mut()->replace_engine.set_enabled(ctx.services->game(), ctx.now_ms, on);
    refresh_main_page(menu, pages);
    return {};
}

// A failed write is told to the player and not returned as an error. The page is refreshed in both
// cases, so the checkbox shows what the state holds after the attempt, not what was asked for.
quarn::Result<> set_remember(ModMenu& menu, quarn::PageStack& pages, bool on) {
    const quarn::Result<> written = set_remember_in_file(*menu.state.borrow_mut(), on);
    refresh_main_page(menu, pages);
    const quarn::Catalog catalog = mod_catalog();
    if (!written) {
        (void)quarn::notify(quarn::tr_args(catalog, "notify.remember_failed",
                                           {{"error", quarn::error_text(written.error())}}));
    } else {
        (void)quarn::notify(quarn::tr(catalog, on ? "notify.remember_on" : "notify.remember_off"));
    }
    return {};
}

void push(quarn::PageStack& pages, quarn::MenuPage page) {
    pages.push_back(std::move(page));
}

} // namespace

// The order of the rows is a contract with the `k_row_` constants: `activate_main_row` and
// `toggle_main_row` know a row only by its index. A row added or moved here needs the constants
// changed with it. Callers must not hold a mutable borrow of the state.
std::vector<MenuRow> main_page_rows(const ModMenu& menu) {
    const quarn::Catalog catalog = mod_catalog();
    const auto state = menu.state.borrow();
    const RuleSummary summary = rule_summary_texts(*state);
    // One staged half is enough to make the apply row read as pending.
    const bool staged = menu.staged_target || menu.staged_replacement;
    std::vector<MenuRow> rows;
    rows.reserve(15);
    rows.push_back(row(catalog, "main.enabled", engine_detail(catalog, *state, summary),
                       checkbox(state->replace_engine.enabled != 0)));
    // A staged choice hides the rule's current value until it is applied or dropped; the
    // replacement row below works the same way.
    rows.push_back(
        row(catalog, "main.target",
            menu.staged_target ? not_applied(catalog, menu.staged_target->label) : summary.target,
            RowKind::Submenu));
    rows.push_back(row(catalog, "main.in_game",
                       menu.staged_replacement
                           ? not_applied(catalog, staged_replacement_text(*menu.staged_replacement))
                           : summary.replacement,
                       RowKind::Submenu));
    rows.push_back(row(catalog, "main.glb",
                       state->mesh_file_name.empty() ? quarn::tr(catalog, "label.browse_models")
                                                     : state->mesh_file_name,
                       RowKind::Submenu));
    rows.push_back(row(catalog, "main.clothing", clothing_text(current_rule_clothing(*state)),
                       RowKind::Submenu));
    rows.push_back(row(catalog, "main.glb_opts", options_detail(catalog, state->glb_options),
                       RowKind::Submenu));
    rows.push_back(row(catalog, "main.facial",
                       facial_summary_text(state->facial_target, state->facial_state),
                       RowKind::Submenu));
    rows.push_back(row(catalog, "main.body", body_summary(catalog, *state), RowKind::Submenu));
    // Both forms fill the same single place, so the rows after it keep their indices whether or
    // not something is staged.
    rows.push_back(
        staged ? row(catalog, "main.apply", quarn::tr(catalog, "label.pending"), RowKind::Action)
               : row(catalog, "main.apply_now", "", RowKind::Action));
    rows.push_back(row(catalog, "main.restore", "", RowKind::Action));
    rows.push_back(row(catalog, "main.copy_nearest", "", RowKind::Action));
    // The detail stays empty when the current look matches no preset.
    rows.push_back(row(catalog, "main.gd_preset", matching_preset_name(*state).value_or(""),
                       RowKind::Submenu));
    rows.push_back(row(catalog, "main.save", "", RowKind::Action));
    rows.push_back(row(catalog, "main.remember", "", checkbox(state->remember)));
    rows.push_back(row(catalog, "main.clear_saved", "", RowKind::Action));
    return rows;
}

// The page is a snapshot: its texts are built now and do not follow later changes of the state,
// which is why the actions refresh it.
quarn::MenuPage main_page(const ModMenu& menu) {
    quarn::MenuPage page;
    page.title = quarn::tr(mod_catalog(), "main.title");
    page.rows = main_page_rows(menu);
    page.page_id = k_page_main;
    return page;
}

// Takes both staged choices out at once, so they are used up even if the action fails: after a
// mesh that did not load, the next press finds nothing staged and runs `apply_now`. A missing half
// is filled from the current rule: a lone target keeps the replacement, a lone replacement keeps
// the target.
quarn::Result<> apply_staged(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages) {
    std::optional<StagedTarget> target = std::exchange(menu.staged_target, std::nullopt);
    std::optional<StagedReplacement> replacement =
        std::exchange(menu.staged_replacement, std::nullopt);
    if (!target && !replacement) {
        return apply_now(menu, ctx, pages);
    }
    // A target alone is replaced by Mandy; only a replacement without anyone to replace waits.
    if (!target && menu.state.borrow()->replace_engine.rules.empty()) {
        // The exchange above removed it, so it is put back to wait for a target. There is no
        // target to put back in this case.
        menu.staged_replacement = std::move(replacement);
        return shown(quarn::notify(quarn::tr(mod_catalog(), "notify.pick_both")));
    }
    quarn::rt::log("sembla: Apply: target {}, replacement {}",
                   optional_text(target ? std::optional(target->label) : std::nullopt),
                   optional_text(replacement ? std::optional(staged_replacement_text(*replacement))
                                             : std::nullopt));
    TargetSpec spec;
    {
        // The borrow has to end with this block, as each apply function below borrows the state
        // mutably again. When no target was staged, the check above has made sure that the engine
        // has a rule.
        auto state = menu.state.borrow_mut();
        spec = target ? target->target : current_target_or_default(*state);
        state->pending_dress.on = false;
    }
    if (!replacement) {
        return apply_target_only(menu, ctx, pages, spec);
    }
    if (const auto* model = std::get_if<StagedModel>(&*replacement)) {
        return apply_model(menu, ctx, pages, spec, model->model);
    }
    if (const auto* mesh = std::get_if<StagedMeshFile>(&*replacement)) {
        return apply_mesh(menu, ctx, pages, spec, mesh->file);
    }
    // The preset is the alternative left after the two checks. `std::get` throws on any other, so
    // a new kind of staged replacement needs its own branch before this line.
    return apply_preset(menu, ctx, pages, spec, std::get<GildoraPreset>(*replacement));
}

// Returns nothing: a failed save reaches the player as a notification with its error text, and the
// row still counts as handled.
void save_settings_row(const ModStateHandle& handle, const quarn::Ctx& ctx) {
    const quarn::Catalog catalog = mod_catalog();
    const quarn::Result<> saved = save_rule_and_remember(ctx, handle);
    if (saved) {
        (void)quarn::notify(quarn::tr(catalog, "notify.saved"));
    } else {
        (void)quarn::notify(quarn::tr_args(catalog, "notify.save_failed",
                                           {{"error", quarn::error_text(saved.error())}}));
    }
}

// Rows that open a page push it and succeed; action rows return the result of their action. The
// two checkbox rows have no case here, as `toggle_main_row` handles them, so they fall to the
// default and do nothing, like an index out of range.
quarn::Result<> activate_main_row(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                  std::size_t row) {
    switch (row) {
    case k_row_target:
        push(pages, build_target_page());
        return {};
    case k_row_in_game:
        push(pages, build_to_page());
        return {};
    case k_row_glb:
        push(pages, glb_files_page(menu));
        return {};
    case k_row_clothing:
        push(pages, clothing_page(menu.state));
        return {};
    case k_row_glb_options:
        push(pages, glb_options_page(menu.state));
        return {};
    case k_row_facial:
        push(pages, facial_page(menu.state));
        return {};
    case k_row_body:
        push(pages, body_page(menu.state));
        return {};
    case k_row_apply:
        return apply_staged(menu, ctx, pages);
    case k_row_restore:
        return restore_all(menu, ctx, pages);
    case k_row_copy_nearest:
        // On failure the error goes straight back and the page keeps its rows; only a successful
        // copy needs them rebuilt.
        if (const quarn::Result<> copied = copy_nearest_npc(ctx, menu.state); !copied) {
            return copied;
        }
        refresh_main_page(menu, pages);
        return {};
    case k_row_gd_preset:
        push(pages, presets_page(menu));
        return {};
    case k_row_save:
        save_settings_row(menu.state, ctx);
        return {};
    case k_row_clear_saved:
        return clear_saved(menu, ctx);
    default:
        return {};
    }
}

// Handles the two checkbox rows, with `on` as the value asked for. Any other row is ignored and
// answers ok.
quarn::Result<> toggle_main_row(ModMenu& menu, const quarn::Ctx& ctx, quarn::PageStack& pages,
                                std::size_t row, bool on) {
    if (row == k_row_enabled) {
        return set_enabled(menu, ctx, pages, on);
    }
    if (row == k_row_remember) {
        return set_remember(menu, pages, on);
    }
    return {};
}

} // namespace sembla
