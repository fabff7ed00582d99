// The small operations that hand the mod's rules to the replace engine or change the engine's
// first rule in place, and the menu's three texts for that rule.
//
// The engine's first `ReplaceRule` is "the current rule": the menu shows it, Save settings keeps
// it, the clothing actions change it. `mod_rules` are the rules the settings file (or the saved
// swap) gave; `reload_rules` rebuilds the engine from them, `apply_single_rule` runs one rule in
// their place until the next reload.
//
// Home thread only, with the `ModState` borrowed by the caller. The only state shared with the
// render thread is the overlay scene, which these operations empty with a single try of its lock
// and never wait for.
#pragma once

#include <string>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/game/replace.hpp"
#include "sembla/rules.hpp"

namespace sembla {

struct ModState;

// The built-in overlay renderer's first slot after a rule reload, whatever the base slot is.
inline constexpr std::uint32_t k_reload_overlay_slot = 32;
// `set_rule_clothing` runs the engine once with this elapsed time, so the swap pass is due.
inline constexpr float k_clothing_tick_s = 0.11f;

// Makes `rule` the engine's only rule and switches the engine on (redirects, swap timer 0, the
// live player swapped). A game-model rule first undoes the player's built-in mesh, empties the
// overlay scene and forgets `mesh_file_name`. `mod_rules` stay as they are.
void apply_single_rule(ModState& state, const quarn::Ctx& ctx, quarn::ReplaceRule rule);

// Replaces `mod_rules` by `rules` and rebuilds the engine from them: the player's built-in mesh
// undone, the overlay scene emptied, `mesh_file_name` and every mesh registration forgotten (the
// slot counters back to their first values), the mesh files registered again, then the engine's
// rules set and the engine switched to `enabled`.
void reload_rules(ModState& state, const quarn::Ctx& ctx, std::vector<ReplacementRule> rules,
                  bool enabled);

// The engine's first rule, when it replaces by a game model, wears `clothing`; otherwise the
// clothing is dropped. Either way every ped is dressed again (a new rule generation), and an
// enabled engine runs one tick at once.
void set_rule_clothing(ModState& state, const quarn::Ctx& ctx, ClothingSpec clothing);

// The first rule's target; everyone except Jason when the engine has no rule.
TargetSpec current_target_or_default(const ModState& state);

// The first rule's clothing when it replaces by a game model; else none.
ClothingSpec current_rule_clothing(const ModState& state);

// Every overlay entry of the first rule, when it draws meshes, takes its placement from
// `glb_options`; its mesh slot stays and its rig is dropped. A game-model rule is left alone.
void apply_glb_options_to_rule(ModState& state);

// The menu's texts for the current rule.
struct RuleSummary {
    std::string target;
    std::string replacement;
    std::string detail;
    friend bool operator==(const RuleSummary&, const RuleSummary&) = default;
};
// No rule: "None", "None", "Default". A game-model rule: its target, "In-Game: <model>", its
// clothing. One mesh: its target, "GLB: <mesh_file_name>" (or its slot), its scale with two
// decimals, "x / " and its rig. A pool of meshes: its target, "GLB Pool (n meshes)" and the
// detail from `glb_options`, not from the entries.
RuleSummary rule_summary_texts(const ModState& state);

} // namespace sembla
