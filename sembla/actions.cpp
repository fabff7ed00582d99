/*
 * Turns a table of names and functions into the mod's registered actions. Registration copies each
 * row into a callable object, with a state handle where the row asks for one. A call goes through
 * `run_mod_action`, which hands the row back to its own function, so one function can serve
 * several rows that differ only in their models or variant. The functions that switch the engine
 * or its rules borrow the state in an inner block and show their notification after that borrow
 * has ended. Failures travel back as the returned `Result`.
 */
#include "sembla/actions.hpp"

#include <string>
#include <utility>
#include <vector>

#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/version.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/i18n/translate.hpp"
#include "quarn/install/ped_dumps.hpp"
#include "quarn/rig/host_renderer.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/copy_nearest.hpp"
#include "sembla/field_actions.hpp"
#include "sembla/mesh_display.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/rule_ops.hpp"
#include "sembla/rule_text.hpp"
#include "sembla/saved_swap.hpp"
#include "sembla/stand_ins.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {

namespace {

// The three `force_mandy_` rows at the end of the table carry these in `variant`;
// `force_mandy_variant` passes the row's value on unchanged.
constexpr std::uint32_t k_variant_efe7 = 0xEFE7506B;
constexpr std::uint32_t k_variant_ed9e = 0xED9ECA8E;
constexpr std::uint32_t k_variant_a63d = 0xA63DB1FA;

using quarn::Ctx;
using quarn::Result;

// An action's answer after its notification: shown, or the game has no notification object.
Result<> shown(bool notified) {
    // The action's work is already done by now, and a false answer here rolls nothing back.
    if (!notified) {
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
    }
    return {};
}

// Takes a catalogue key, not finished text: the words are looked up at the moment of the call.
Result<> notify_key(std::string_view key) {
    return shown(quarn::notify(quarn::tr(mod_catalog(), key)));
}

// Every holder of the table gets its handle at registration; a row without one does nothing.
Result<> missing_state(const ActionSpec& spec) {
    // The error carries the row's name, so it tells which action ran without its handle.
    return std::unexpected(quarn::FrameworkError::unsupported(spec.name));
}

// The built-in overlay stops drawing the player's mesh: one try of its lock, never a wait.
void empty_overlay() {
    empty_overlay_scene(overlay_shared());
}

// ---- The replace engine

Result<> toggle(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    // Flips the engine. Switching off also takes down the player's mesh install and empties the
    // overlay; switching on touches neither.
    if (handle == nullptr) {
        return missing_state(spec);
    }
    std::string_view text = "notify.on";
    {
        // The borrow ends with this block, before the notification calls into the game.
        auto state = handle->borrow_mut();
        // This is the state before the flip: with `enabled` at 1 the branch cleans up and
        // `set_enabled` below receives false.
        const bool on = state->replace_engine.enabled != 0;
        if (on) {
            drop_player_mesh_install(*state, ctx);
            empty_overlay();
            text = "notify.off";
        }
        state->replace_engine.set_enabled(ctx.services->game(), ctx.now_ms, !on);
    }
    return notify_key(text);
}

// Ends with the engine off whatever it was before, where `toggle` would flip it, and also restores
// what was changed in place.
Result<> restore_all(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    {
        auto state = handle->borrow_mut();
        drop_player_mesh_install(*state, ctx);
        restore_changed_in_place(*state, ctx);
        empty_overlay();
        // The flag is already 0 when `restore` runs.
        state->replace_engine.enabled = 0;
        state->replace_engine.restore(ctx.services->game(), ctx.now_ms);
    }
    return notify_key("notify.restored");
}

// The player's install and the overlay stay: the tick drops an install that no longer applies.
Result<> everyone_but_jason_mandy(const ActionSpec& spec, const ModStateHandle* handle,
                                  const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    {
        auto state = handle->borrow_mut();
        // The rule built below replaces with a game model, so a mesh file name no longer belongs
        // to it.
        state->mesh_file_name.clear();
        quarn::ReplaceEngine& engine = state->replace_engine;
        std::vector<quarn::ReplaceRule> rules;
        // The target is an exception list: a ped matches unless its model is Jason's.
        // `k_mandy_model` stands twice because the clothing names the model whose default outfit
        // is worn, and the last field the model itself.
        rules.push_back({quarn::TargetPedsExcept{{k_jason_model}},
                         quarn::GameModelReplacement{quarn::ClothingModelDefault{k_mandy_model},
                                                     k_mandy_model}});
        // Hands over a whole new list, so the engine's earlier rules are gone; the state's
        // `mod_rules` stay as they are.
        engine.set_rules(ctx.services->game(), ctx.now_ms, std::move(rules));
        // Raised before the two calls below, so both find the engine enabled.
        engine.enabled = 1;
        engine.apply_redirects(ctx.services->game(), ctx.now_ms);
        engine.swap_timer = 0;
        engine.swap_live_player(ctx.services->game(), ctx.now_ms);
    }
    return notify_key("notify.everyone_but_jason_mandy");
}

// The clothing a swap rule keeps from the current rule: forced items stay; no clothing stays
// only on a game-model rule; anything else becomes the new model's default outfit.
ClothingSpec swap_clothing(const ModState& state, std::uint64_t replacement) {
    ClothingSpec clothing = current_rule_clothing(state);
    const std::vector<quarn::ReplaceRule>& rules = state.replace_engine.rules;
    // Only the first rule counts. The empty check comes first because `front()` on an empty vector
    // is undefined.
    const bool model_rule = !rules.empty() && rules.front().game_model() != nullptr;
    if (std::holds_alternative<quarn::ClothingOutfitHash>(clothing) ||
        std::holds_alternative<quarn::ClothingItems>(clothing) ||
        (std::holds_alternative<quarn::ClothingNone>(clothing) && model_rule)) {
        return clothing;
    }
    // A default outfit or an asset belongs to one model and is not carried over: Vickie's default
    // becomes Mandy's default when the swap is to Mandy.
    return quarn::ClothingModelDefault{replacement};
}

// Serves the four swap rows; the row's `target` and `replacement` are all that differs between
// them.
Result<> swap_models(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    const std::string text = target_text(quarn::TargetModel{spec.target});
    {
        auto state = handle->borrow_mut();
        // Must be read before `apply_single_rule`, which replaces the rule this clothing comes
        // from.
        ClothingSpec clothing = swap_clothing(*state, spec.replacement);
        apply_single_rule(*state, ctx,
                          {quarn::TargetModel{spec.target},
                           quarn::GameModelReplacement{std::move(clothing), spec.replacement}});
    }
    const std::string model = model_display_name(spec.replacement);
    // Logged before the notification, so the line is there even when the action then answers
    // `NotInGame`.
    quarn::rt::log("sembla: {} -> {}", text, model);
    return shown(quarn::notify(
        quarn::tr_args(mod_catalog(), "notify.swap", {{"target", text}, {"model", model}})));
}

Result<> status(const ActionSpec& spec, const ModStateHandle* handle, const Ctx&) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    // A reading borrow that lasts until the function returns, through the log line and the
    // notification.
    const auto state = handle->borrow();
    const RuleSummary summary = rule_summary_texts(*state);
    // The counts are gathered inside this check, so without debug the caches and the overlay's
    // hook flag are not looked at.
    if (quarn::rt::debug_enabled()) {
        const quarn::ReplaceEngine& engine = state->replace_engine;
        // The caches have a borrow of their own, which ends with this statement.
        const std::size_t dressed = engine.caches.borrow()->done.size();
        const bool scene3d = quarn::emulator_export(quarn::Scene3dExport::Submit).has_value();
        const bool fallback = overlay_shared().hooks.hooks_installed.load() != 0;
        quarn::rt::log("sembla: v={} enabled={} rules={} redirected={} dressed={} "
                       "glb_instances={} scene3d={} fallback_d3d12={} primary=({} -> {} [{}])",
                       quarn::k_package_version, engine.enabled != 0, engine.rules.size(),
                       engine.redirect_count, dressed, engine.last_instance_count, scene3d,
                       fallback, summary.target, summary.replacement, summary.detail);
    }
    // What the status shows is in the log line; a missing notification object changes nothing.
    (void)quarn::notify(
        quarn::tr_args(mod_catalog(), "notify.status",
                       {{"target", summary.target}, {"replacement", summary.replacement}}));
    return {};
}

// ---- The saved swap

Result<> copy_nearest(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    // The handle is passed on with no borrow open on it here.
    return copy_nearest_npc(ctx, *handle);
}

Result<> save_settings(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    // A failed save returns its own error and skips the notification, so the player is not told of
    // a save that did not happen.
    if (const Result<> saved = save_rule_and_remember(ctx, *handle); !saved) {
        return saved;
    }
    return notify_key("notify.saved");
}

Result<> clear_saved(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    {
        // Covers the work on the store only; it is released before the state is borrowed and the
        // notification shown.
        auto services = ctx.services->borrow_mut();
        if (!services->store) {
            return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotReady));
        }
        if (const Result<> cleared = clear_saved_swap(*services->store, ctx.now_ms); !cleared) {
            return cleared;
        }
    }
    // Reached only once the stored copy is cleared: a missing store or a failed clear leaves the
    // remembered swap in place.
    handle->borrow_mut()->saved_swap.reset();
    return notify_key("notify.saved_cleared");
}

// ---- The rule's clothing

Result<> force_clothing(const ModStateHandle* handle, const Ctx& ctx, ClothingSpec clothing) {
    // Callers check `handle` first, since it is dereferenced here without a check. The answer is
    // success in each case, which is why `clear_clothing` can drop it.
    auto state = handle->borrow_mut();
    set_rule_clothing(*state, ctx, std::move(clothing));
    return {};
}

// Forces the preset as a list of items, `ClothingItems`, not as a single `ClothingOutfitHash`.
Result<> force_outfit_hash(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    return force_clothing(handle, ctx, quarn::ClothingItems{preset_jason_items()});
}

Result<> force_female_outfit(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    return force_clothing(handle, ctx, quarn::ClothingItems{preset_female_items()});
}

// The clothing names Mandy's model whatever model the current rule turns its target into.
Result<> force_mandy_default(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    return force_clothing(handle, ctx, quarn::ClothingModelDefault{k_mandy_model});
}

Result<> force_mandy_variant(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    // A row without a variant gets the same answer as one without a handle; this must come before
    // `*spec.variant`, because reading an empty optional is undefined.
    if (handle == nullptr || !spec.variant) {
        return missing_state(spec);
    }
    return force_clothing(handle, ctx, quarn::ClothingModelAsset{k_mandy_model, *spec.variant});
}

// Tells the player when it is done, unlike the forcing actions above, which end without a
// notification.
Result<> clear_clothing(const ActionSpec& spec, const ModStateHandle* handle, const Ctx& ctx) {
    if (handle == nullptr) {
        return missing_state(spec);
    }
    (void)force_clothing(handle, ctx, quarn::ClothingNone{});
    return notify_key("notify.clothing_cleared");
}

// The player's drawables into the log (debug lines: with the debug switch off the log stays as
// it was, though the player is still told).
Result<> probe_native_mesh(const ActionSpec&, const ModStateHandle*, const Ctx&) {
    // Looked up first, so without a player there is neither a dump nor a notification.
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return std::unexpected(quarn::FrameworkError(quarn::ErrorKind::NotInGame));
    }
    quarn::dump_ped_drawables(player->entity);
    return notify_key("notify.probe_written");
}

// An action's handler: its row of the table and, for the rows that hold one, a state handle.
struct ModAction {
    // A copy of the row; its `name` still views the string literal in the table, which lives as
    // long as the program.
    ActionSpec spec;
    // Empty for rows with `holds_state` false, whose function then receives a null pointer.
    std::optional<ModStateHandle> state;

    Result<> operator()(const Ctx& ctx) const { return run_mod_action(spec, state, ctx); }
};

} // namespace

// The initializers go by position, so the variant rows write two zeros to step over `target` and
// `replacement`. `constinit` has the table ready before any dynamic initialisation runs.
constinit const ActionSpec k_mod_actions[24] = {
    {"toggle", true, &toggle},
    {"restore_all", true, &restore_all},
    {"everyone_but_jason_mandy", true, &everyone_but_jason_mandy},
    {"status", true, &status},
    {"probe_native_mesh", false, &probe_native_mesh},
    {"copy_nearest", true, &copy_nearest},
    {"save_settings", true, &save_settings},
    {"clear_saved", true, &clear_saved},
    {"swap_jason_mandy", true, &swap_models, k_jason_model, k_mandy_model},
    {"swap_jason_lucia", true, &swap_models, k_jason_model, k_lucia_model},
    {"swap_lucia_jason", true, &swap_models, k_lucia_model, k_jason_model},
    {"swap_lucia_mandy", true, &swap_models, k_lucia_model, k_mandy_model},
    {"tp_city", false, &tp_city},
    {"gather_mandys", false, &gather_mandys},
    {"spawn_from", true, &spawn_from},
    {"dump_outfit", false, &dump_outfit},
    {"force_outfit_test", true, &force_outfit_test},
    {"force_outfit_hash", true, &force_outfit_hash},
    {"force_female_outfit", true, &force_female_outfit},
    {"force_mandy_default", true, &force_mandy_default},
    {"force_mandy_efe7", true, &force_mandy_variant, 0, 0, k_variant_efe7},
    {"force_mandy_ed9e", true, &force_mandy_variant, 0, 0, k_variant_ed9e},
    {"force_mandy_a63d", true, &force_mandy_variant, 0, 0, k_variant_a63d},
    {"clear_clothing", true, &clear_clothing},
};

// Compares whole names, case included. The result points into the table and stays valid for the
// program's life.
const ActionSpec* find_mod_action(std::string_view name) {
    for (const ActionSpec& spec : k_mod_actions) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

Result<> run_mod_action(const ActionSpec& spec, const std::optional<ModStateHandle>& state,
                        const Ctx& ctx) {
    // The pointer leads into the caller's optional, so a function must not keep it beyond the
    // call.
    return spec.body(spec, state ? &*state : nullptr, ctx);
}

Result<> run_mod_action_once(const ActionSpec& spec, std::optional<ModStateHandle>&& state,
                             const Ctx& ctx) {
    // Stored first, so that the handle is released after a failure as well.
    const Result<> result = run_mod_action(spec, state, ctx);
    // Binding to an rvalue reference moves nothing by itself: without this reset the caller's
    // optional would keep its handle.
    state.reset();
    return result;
}

void register_mod_actions(quarn::Registry& registry, const ModStateHandle& state) {
    for (const ActionSpec& spec : k_mod_actions) {
        // Starts without a handle, so actions that do not use the state do not count among its
        // holders.
        ModAction action{spec, std::nullopt};
        if (spec.holds_state) {
            action.state = state;
        }
        registry.register_action(spec.name, {}, quarn::ActionHandler::from(std::move(action)));
    }
}

} // namespace sembla
