// The mod's side of its mesh display: turning the mod's rules into the replace engine's rules
// (each mesh file registered for overlay drawing, sembla/overlay/overlay_registration.hpp, with
// its avatar rig, sembla/overlay/overlay_rig.hpp), undoing the mesh built into the player's
// drawable, and telling the player when a mesh is drawn as an overlay instead. Home thread only,
// with the `ModState` borrowed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/game/replace.hpp"
#include "sembla/rules.hpp"

namespace sembla {

struct ModState;

// Metres an overlay is drawn to when the rule sets no maximum: vehicles, everything else.
inline constexpr float k_vehicle_overlay_distance = 240.0f;
inline constexpr float k_overlay_distance = 75.0f;

// The engine's rules for the state's `mod_rules`, in their order: a model rule as it is, a mesh
// rule with one overlay entry per file that registers (none: no rule), the single-mesh kind for
// one entry and the list kind for more. A file that fails is logged ("sembla: failed to load
// '{file}': {error}") and left out. Sets `mesh_file_name` to the first file (even when that one
// failed) for one entry, to all the rule's files joined by "|" for more.
std::vector<quarn::ReplaceRule> load_rule_overlays(ModState& state);

// The placement of one registered mesh file of a rule.
quarn::OverlayEntry overlay_entry_for(std::uint32_t slot, const GlbOptions& options,
                                      const TargetSpec& target);

// Undoes the player's built-in mesh (when there is one) and forgets its file and the failed
// attempt, so that the tick tries again.
void drop_player_mesh_install(ModState& state, const quarn::Ctx& ctx);

// Logs that `file` is drawn by the overlay renderer because of `why`, keeps the reason and shows
// the player a notice once per file (until another file falls back).
void notify_overlay_fallback(ModState& state, std::string_view file, std::string_view why);

} // namespace sembla
