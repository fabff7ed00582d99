// `Soldiers::restore_all`: the installed parts forgotten, the upkeep's game words put back
// (sembla/overlay/soldiers_restore_writes.hpp), then the installs undone while still in place.
#include "quarn/game/drawables.hpp"
#include "quarn/install/install_record.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/soldiers_restore_writes.hpp"

namespace sembla {

namespace {

// The installs: the player's, the hidden parts, the NPCs' last one first. Each install's own
// texture slots stay bound (its override list is emptied first): the game reloads them.
void restore_installs(Soldiers& s, const quarn::Ctx& ctx) {
    (void)ctx;
    std::optional<quarn::MeshInstallRecord> player = std::move(s.player_install);
    s.player_install.reset();
    if (player && install_intact(*player)) {
        player->overrides.clear();
        quarn::restore_mesh_install(*player);
    }
    s.player_retry = 0;
    for (HiddenPartsEntry& entry : s.hidden_parts) {
        quarn::restore_hidden_components(entry.hidden.records);
    }
    s.hidden_parts.clear();
    for (auto it = s.npc_installs.rbegin(); it != s.npc_installs.rend(); ++it) {
        if (install_intact(it->install)) {
            it->install.overrides.clear();
            quarn::restore_mesh_install(it->install);
        }
    }
    s.npc_installs.clear();
    s.failed_keys.clear();
}

} // namespace

void Soldiers::restore_all(const quarn::Ctx& ctx) {
    installed_parts.clear();
    restore_upkeep_writes(*this);
    restore_installs(*this, ctx);
}

} // namespace sembla
