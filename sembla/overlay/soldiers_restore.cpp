// `Soldiers::restore_all`, one small step per kind of record, in the order the upkeep's writes
// must come off: the part lists first, then the tables, the game words and the borrowed groups
// (sembla/overlay/soldiers_restore_writes.hpp), then the installs (the player's, the hidden
// parts, the NPCs' last first) and the failed keys.
#include <ranges>

#include "quarn/game/drawables.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/soldiers_restore_writes.hpp"
#include "sembla/overlay/upkeep_install.hpp"

namespace sembla {
namespace {

// Undoes an install that is still in place, leaving the textures it bound where they are;
// one that is not is only forgotten.
void undo_if_intact(quarn::MeshInstallRecord& install, const quarn::Ctx& ctx) {
    if (!install_intact(install)) {
        return;
    }
    install.overrides.clear();
    quarn::restore_mesh_install(install, services_texture_context(*ctx.services));
}

} // namespace

void Soldiers::restore_all(const quarn::Ctx& ctx) {
    restore_installed_parts();
    restore_upkeep_writes(*this); // the tables first, then the upkeep's game words
    restore_player_install(ctx);
    restore_hidden_parts();
    restore_npc_installs(ctx);
    restore_failed_keys();
}

// The parts the upkeep keeps dressed: only forgotten, their words go back with the tables.
void Soldiers::restore_installed_parts() {
    installed_parts.clear();
}

// The player's install, undone while it is intact; its retry count starts again.
void Soldiers::restore_player_install(const quarn::Ctx& ctx) {
    std::optional<quarn::MeshInstallRecord> install = std::move(player_install);
    player_install.reset();
    if (install) {
        undo_if_intact(*install, ctx);
    }
    player_retry = 0;
}

// The hidden parts of the player and the NPCs, each put back only where still hidden.
void Soldiers::restore_hidden_parts() {
    std::vector<HiddenPartsEntry> entries = std::move(hidden_parts);
    hidden_parts.clear();
    for (const HiddenPartsEntry& entry : entries) {
        quarn::restore_hidden_components(entry.hidden.records);
    }
}

// The NPC installs, last first, each undone only while intact.
void Soldiers::restore_npc_installs(const quarn::Ctx& ctx) {
    std::vector<NpcInstallRecord> installs = std::move(npc_installs);
    npc_installs.clear();
    for (NpcInstallRecord& npc : std::views::reverse(installs)) {
        undo_if_intact(npc.install, ctx);
    }
}

// The model keys that failed to install may be tried again.
void Soldiers::restore_failed_keys() {
    failed_keys.clear();
}

} // namespace sembla
