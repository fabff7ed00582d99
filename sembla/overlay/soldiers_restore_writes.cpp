/*
 * Puts back the game words that the mesh upkeep changed and empties the lists that recorded them.
 * The one entry point runs its steps in a fixed order on the shared Soldiers state, and each list
 * is emptied once its records have been handled, so a second run finds nothing left in it to undo.
 * The helpers decide whether assets can be released and which shader patches may still be written
 * back.
 */
#include "sembla/overlay/soldiers_restore_writes.hpp"

#include <algorithm>

#include "quarn-rt/abi.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/install/install_textures.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"
#include "sembla/overlay/soldiers.hpp"
#include "sembla/overlay/upkeep_writes.hpp"

namespace sembla {

namespace {

namespace os = quarn::offsets::asset_store;

using AssetFn = void(QUARN_WINAPI*)(std::uint32_t store, std::uint32_t id, std::uint32_t mode);

// A zero image base or an unreadable store id skips the release calls, but the list is emptied all
// the same.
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
            // An index past the end of the key names no drawable and is skipped.
            if (p < npc.key.size()) {
                out.push_back(npc.key[p]);
            }
        }
    }
    return out;
}

// A patch on a drawable outside the intact installs is forgotten without a write. Going newest
// first unwinds repeated patches in turn.
void undo_shader_patches(Soldiers& s) {
    const std::vector<std::uint64_t> kept = kept_part_drawables(s);
    for (auto it = s.shader_index_patches.rbegin(); it != s.shader_index_patches.rend(); ++it) {
        if (std::find(kept.begin(), kept.end(), it->drawable) != kept.end()) {
            undo_shader_index_patch(*it);
        }
    }
    s.shader_index_patches.clear();
}

} // namespace

void restore_upkeep_writes(Soldiers& s) {
    clear_per_draw_tables();
    s.lender_part.reset();
    for (auto it = s.hd_holds.rbegin(); it != s.hd_holds.rend(); ++it) {
        undo_hd_hold(*it);
    }
    s.hd_holds.clear();
    undo_offset_words(s.offset_word_restores);
    undo_words(s.word_restores);
    s.palette_records.clear();
    s.palette_states.clear();
    for (auto it = s.palette_copies.rbegin(); it != s.palette_copies.rend(); ++it) {
        undo_palette_copy(*it);
    }
    s.palette_copies.clear();
    release_held_assets(s.held_assets);
    // Chooses by s.npc_installs, so that list must still be filled at this point.
    undo_shader_patches(s);
    s.lenders.clear();
    quarn::restore_texture_overrides(s.lender_overrides);
    s.part_infos.clear();
}

} // namespace sembla
