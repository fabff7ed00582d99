// The NPC mesh list of the mod's settings file (`npc_glbs`): the replacement models of the mesh
// upkeep loaded with their detail levels, their MID/LOW texture atlas, and the per-draw ped
// texture hooks the upkeep's textures need. Home thread, inside the settings application.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quarn/core/services.hpp"
#include "sembla/overlay/soldiers.hpp"

namespace sembla {

// True when `names` equal, in order, the names of the loaded models.
bool same_npc_models(const Soldiers& soldiers, std::span<const std::string> names);

// The NPC pass's excluded models become the two story characters. Unless the names are those of
// the loaded models: every upkeep change put back
// (`Soldiers::restore_all`), each name loaded with its levels, and the atlas built from them
// when it applies (`build_npc_atlas`, with `player_mesh` as the player's mesh name), else none.
// Debug lines "sembla: atlas samples c0 .. c1 .. c2 .. low0 .." (with an atlas) and "sembla:
// MID/LOW texture atlas: built" / "not used". Then, for a list that is not empty, the per-draw
// hooks are put in when they are not yet (`ensure_per_draw_hooks`).
void run_npc_glbs(Soldiers& soldiers, const quarn::Ctx& ctx, std::span<const std::string> names,
                  std::string_view player_mesh);

} // namespace sembla
