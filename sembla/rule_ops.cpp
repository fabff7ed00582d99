/*
 * Moves replacement rules from the mod's state into the replace engine, and reads the engine's
 * first rule back as values and menu texts. The two functions that install rules work in a fixed
 * order: mesh display and names are cleared, the new rules are set, and then the engine is
 * switched and applied. The smaller functions edit or read the front rule in place and have a
 * fallback for an empty list. All of them share `state.replace_engine`; the game service and the
 * time come from `ctx`.
 */
#include "sembla/rule_ops.hpp"

#include <utility>

#include "quarn-rt/format.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/mesh_display.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/overlay/overlay_shared.hpp"
#include "sembla/rule_text.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {
namespace {

// Points into the engine's own vector, so the result must not be kept across a change of the
// rules. Null means that there is no rule.
const quarn::ReplaceRule* first_rule(const ModState& state) {
    const std::vector<quarn::ReplaceRule>& rules = state.replace_engine.rules;
    return rules.empty() ? nullptr : &rules.front();
}

// The player's built-in mesh and the overlay's frame go before the player's replacement changes.
void drop_mesh_display(ModState& state, const quarn::Ctx& ctx) {
    drop_player_mesh_install(state, ctx);
    empty_overlay_scene(overlay_shared());
}

// The rig is stored as a plain byte. A value that matches no case leaves the switch and reads as
// rigid, so the function has a text for every byte.
std::string rig_text(const quarn::Catalog& catalog, std::uint8_t rig) {
    switch (static_cast<RigKind>(rig)) {
    case RigKind::Humanoid:
        return quarn::tr(catalog, "rig.humanoid");
    case RigKind::Quadruped:
        return quarn::tr(catalog, "rig.quadruped");
    case RigKind::Rigid:
        break;
    }
    return quarn::tr(catalog, "rig.rigid");
}

// Scale 2.5 with the quadruped rig gives "2.50x / Quadruped Gallop".
std::string mesh_detail(const quarn::Catalog& catalog, float scale, std::uint8_t rig) {
    return quarn::rt::format("{:.2}x / {}", scale, rig_text(catalog, rig));
}

} // namespace

void apply_single_rule(ModState& state, const quarn::Ctx& ctx, quarn::ReplaceRule rule) {
    // A mesh rule skips this block, so a `mesh_file_name` set by the caller stays for
    // `rule_summary_texts`. The test has to come before `rule` is moved from below.
    if (rule.game_model() != nullptr) {
        drop_mesh_display(state, ctx);
        state.mesh_file_name.clear();
    }
    quarn::ReplaceEngine& engine = state.replace_engine;
    std::vector<quarn::ReplaceRule> rules;
    rules.push_back(std::move(rule));
    engine.set_rules(ctx.services->game(), ctx.now_ms, std::move(rules));
    // Set directly, so the steps that make the rule take effect follow by hand. They come after
    // `set_rules` because they must work from the new rule and not from the one it replaced.
    engine.enabled = 1;
    engine.apply_redirects(ctx.services->game(), ctx.now_ms);
    engine.swap_timer = 0;
    engine.swap_live_player(ctx.services->game(), ctx.now_ms);
}

void reload_rules(ModState& state, const quarn::Ctx& ctx, std::vector<ReplacementRule> rules,
                  bool enabled) {
    drop_mesh_display(state, ctx);
    // Must come before `load_rule_overlays`, which is given just `state` and so finds the new
    // rules there.
    state.mod_rules = std::move(rules);
    state.mesh_file_name.clear();

    quarn::ReplaceEngine& engine = state.replace_engine;
    // The counters and the registrations are reset together and before the mesh files are loaded
    // again. With a base slot of 40 and a counter at 50, the next file gets slot 40 again;
    // resetting after the load would hand out slots already taken.
    engine.next_host_slot = engine.overlay_base_slot;
    engine.mesh_slots.clear();
    state.rigs.clear();
    state.overlay_slots.clear();
    state.next_overlay_slot = k_reload_overlay_slot;
    state.overlay_in_use = false;

    std::vector<quarn::ReplaceRule> engine_rules = load_rule_overlays(state);
    engine.set_rules(ctx.services->game(), ctx.now_ms, std::move(engine_rules));
    engine.set_enabled(ctx.services->game(), ctx.now_ms, enabled);
}

void set_rule_clothing(ModState& state, const quarn::Ctx& ctx, ClothingSpec clothing) {
    quarn::ReplaceEngine& engine = state.replace_engine;
    if (!engine.rules.empty()) {
        // Null for a rule that draws meshes; `clothing` is then not stored anywhere.
        if (auto* model =
                std::get_if<quarn::GameModelReplacement>(&engine.rules.front().replacement)) {
            model->clothing = std::move(clothing);
        }
    }
    // Outside the condition on purpose: the generation also rises when there is no rule or when it
    // draws meshes.
    engine.caches.bump_generation();
    if (engine.enabled != 0) {
        engine.tick(ctx.services->game(), ctx.now_ms, k_clothing_tick_s);
    }
}

// Returns a copy, so the caller may change the rules afterwards and still use the target.
TargetSpec current_target_or_default(const ModState& state) {
    if (const quarn::ReplaceRule* rule = first_rule(state)) {
        return rule->target;
    }
    return quarn::TargetPedsExcept{{k_jason_model}};
}

ClothingSpec current_rule_clothing(const ModState& state) {
    if (const quarn::ReplaceRule* rule = first_rule(state)) {
        if (const quarn::GameModelReplacement* model = rule->game_model()) {
            return model->clothing;
        }
    }
    return quarn::ClothingNone{};
}

void apply_glb_options_to_rule(ModState& state) {
    if (state.replace_engine.rules.empty()) {
        return;
    }
    quarn::ReplaceRule& rule = state.replace_engine.rules.front();
    // Builds a whole new entry from the slot, the options and the rule's target, and takes over
    // nothing else from the old one. The target matters because vehicles get other values than
    // peds, such as the maximum distance.
    const auto placed = [&](const quarn::OverlayEntry& entry) {
        return overlay_entry_for(entry.mesh_slot, state.glb_options, rule.target);
    };
    if (auto* one = std::get_if<quarn::MeshReplacement>(&rule.replacement)) {
        one->entry = placed(one->entry);
    } else if (auto* pool = std::get_if<quarn::MeshesReplacement>(&rule.replacement)) {
        for (quarn::OverlayEntry& entry : pool->entries) {
            entry = placed(entry);
        }
    }
}

RuleSummary rule_summary_texts(const ModState& state) {
    const quarn::Catalog catalog = mod_catalog();
    const quarn::ReplaceRule* rule = first_rule(state);
    if (rule == nullptr) {
        return {quarn::tr(catalog, "label.none"), quarn::tr(catalog, "label.none"),
                quarn::tr(catalog, "label.default")};
    }
    RuleSummary summary;
    summary.target = target_text(rule->target);
    if (const quarn::GameModelReplacement* model = rule->game_model()) {
        summary.replacement =
            quarn::tr_args(catalog, "label.in_game", {{"model", model_display_name(model->model)}});
        summary.detail = clothing_text(model->clothing);
    } else if (const auto* one = std::get_if<quarn::MeshReplacement>(&rule->replacement)) {
        // The name belongs to the state and not to the rule, so it can be empty while a mesh rule
        // is active. The text then names the slot, for example "GLB: slot 7".
        const std::string file =
            state.mesh_file_name.empty()
                ? quarn::tr_args(catalog, "label.glb_slot",
                                 {{"slot", quarn::rt::format("{}", one->entry.mesh_slot)}})
                : state.mesh_file_name;
        summary.replacement = quarn::tr_args(catalog, "label.glb", {{"file", file}});
        summary.detail = mesh_detail(catalog, one->entry.scale, one->entry.animation_mode);
    } else if (const auto* pool = std::get_if<quarn::MeshesReplacement>(&rule->replacement)) {
        summary.replacement = quarn::tr_plural(catalog, "label.glb_pool", pool->entries.size());
        summary.detail = mesh_detail(catalog, state.glb_options.scale,
                                     static_cast<std::uint8_t>(state.glb_options.rig));
    }
    return summary;
}

} // namespace sembla
