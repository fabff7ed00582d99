// `Soldiers::restore_all`: everything the mesh upkeep did to the game and to the per-draw
// tables, undone in one pass, and its installs forgotten.
//
// The per-draw tables are emptied first, so that the render path stops substituting before any
// group, slot or part entry goes back. Every word goes back only while it still holds what the
// upkeep wrote there, each list newest first; the held assets are let go only after the part
// entries that named their drawables are back. An install the game has rebuilt meanwhile is
// dropped without undo, since the memory it changed is no longer the install's.

#include <algorithm>

#include "quarn/game/drawables.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/install/install_textures.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/upkeep_writes.hpp"

namespace sembla {

namespace {

namespace os = quarn::offsets::asset_store;

using AssetFn = void(QUARN_WINAPI*)(std::uint32_t store, std::uint32_t id, std::uint32_t mode);

void release_held_assets(std::vector<std::uint32_t>& held) {
    const std::uint64_t base = quarn::game_image_base();
    const std::optional<std::uint32_t> store =
        base != 0 ? quarn::read_u32_checked(base + os::k_store_id) : std::nullopt;
    if (store) {
        const auto release = quarn::game_function<AssetFn>(os::k_fn_release);
        for (const std::uint32_t id : held) {
            release(*store, id, os::k_mode);
        }
    }
    held.clear();
}

// The part drawables of the intact NPC installs: the key entries at the used part indices.
std::vector<std::uint64_t> kept_part_drawables(const Soldiers& s) {
    std::vector<std::uint64_t> out;
    for (const NpcInstallRecord& npc : s.npc_installs) {
        if (!install_intact(npc.install)) {
            continue;
        }
        for (const std::uint32_t p : npc.install.used_parts) {
            if (p < npc.key.size()) {
                out.push_back(npc.key[p]);
            }
        }
    }
    return out;
}

void undo_shader_patches(Soldiers& s) {
    const std::vector<std::uint64_t> kept = kept_part_drawables(s);
    for (auto it = s.shader_index_patches.rbegin(); it != s.shader_index_patches.rend(); ++it) {
        if (std::find(kept.begin(), kept.end(), it->drawable) != kept.end()) {
            undo_shader_index_patch(*it);
        }
    }
    s.shader_index_patches.clear();
}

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
    clear_per_draw_tables();
    lender_part.reset();
    for (auto it = hd_holds.rbegin(); it != hd_holds.rend(); ++it) {
        undo_hd_hold(*it);
    }
    hd_holds.clear();
    undo_offset_words(offset_word_restores);
    undo_words(word_restores);
    palette_records.clear();
    palette_states.clear();
    for (auto it = palette_copies.rbegin(); it != palette_copies.rend(); ++it) {
        undo_palette_copy(*it);
    }
    palette_copies.clear();
    release_held_assets(held_assets);
    undo_shader_patches(*this);
    lenders.clear();
    quarn::restore_texture_overrides(lender_overrides);
    part_infos.clear();
    restore_installs(*this, ctx);
}

} // namespace sembla
