// The mesh upkeep on the player and nearby NPCs (`Soldiers`): external meshes from the NPC
// replacement models kept installed in the drawables of the player and of the NPCs near them,
// their textures bound and the outfit parts they replace kept hidden, and everything put back on
// unload or when the model list changes.
//
// The settings re-read writes the model list, the player's mesh name and model index, the
// excluded models, the atlas pixels, the NPC radius and the three flags; everything else is the
// upkeep's own. Every game word it changes is recorded with the value it replaced and the value
// it wrote, and put back only while the game still holds what was written; an install the game
// has rebuilt is forgotten, not undone. Home thread only, with the `ModState` that holds the
// record borrowed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/install/install_record.hpp"
#include "quarn/install/install_textures.hpp"
#include "quarn/ui/textures.hpp"
#include "sembla/overlay/npc_models.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"
#include "sembla/overlay/soldier_records.hpp"
#include "sembla/overlay/tex_file.hpp"

namespace sembla {

// The NPC search radius when the settings name none, and the least one used.
inline constexpr float k_default_npc_radius = 150.0f;
// Ticks the cycle rests after any install attempt, the player's or an NPC's.
inline constexpr std::uint32_t k_install_cooldown = 20;

struct Soldiers {
    // The model whose name equals `player_glb`, set by the settings re-read.
    std::optional<std::size_t> player_model_index;
    // Made once while `npc_debug_red` is on.
    std::optional<quarn::TextureDict> debug_red_texture;
    // The player's part whose setup the borrowing NPC parts are redirected to.
    std::optional<std::uint64_t> lender_part;
    // The player's current install; empty when there is none.
    std::optional<quarn::MeshInstallRecord> player_install;
    // The shared atlas's texture set, once made.
    TextureSet atlas_cache;
    // The replacement models (`npc_glbs`), set by the settings re-read.
    std::vector<NpcModelLevels> models;
    std::vector<NpcInstallRecord> npc_installs;
    // Keys of NPC part sets whose install failed at every level: not tried again.
    std::vector<std::vector<std::uint64_t>> failed_keys;
    // Model hashes the NPC pass never dresses (the two story characters).
    std::vector<std::uint64_t> excluded_models;
    std::vector<HiddenPartsEntry> hidden_parts;
    std::vector<InstalledPart> installed_parts;
    std::vector<InstalledPartInfo> part_infos;
    std::vector<LenderGroup> lenders;
    std::vector<ShaderIndexPatch> shader_index_patches;
    // Textures bound into borrowed shader groups.
    std::vector<quarn::TextureOverride> lender_overrides;
    // The per-draw texture entries of the current NPC cycle.
    std::vector<TextureMapEntry> cycle_texture_entries;
    std::vector<OffsetWordRestore> offset_word_restores;
    // Game asset ids kept streamed in (at most 64).
    std::vector<std::uint32_t> held_assets;
    std::vector<HdHoldRecord> hd_holds;
    std::vector<WordRestore> word_restores;
    std::vector<PaletteRecord> palette_records;
    std::vector<PaletteCopyRestore> palette_copies;
    // Emptied every 200 ticks.
    std::vector<PaletteState> palette_states;
    // The `player_glb` setting.
    std::optional<std::string> player_mesh_name;
    // The 2048 x 2048 atlas of the models' textures, when the settings re-read built one.
    std::optional<BakedTexture> atlas_pixels;
    // The `npc_radius` setting.
    float npc_radius = k_default_npc_radius;
    // Counts every texture-set name made (atlas, player and NPC names alike), before it is made.
    std::uint32_t texture_name_counter = 0;
    // Ticks during which the 20-tick cycle does nothing after an install attempt.
    std::uint32_t cooldown = 0;
    std::uint32_t tick_counter = 0; // wraps
    // NPC cycles to wait before the player's install is tried again.
    std::uint32_t player_retry = 0;
    // Debug lines written so far: texture entries (8 at most), part dumps (3), draw lists (6).
    std::uint32_t texture_entry_lines = 0;
    std::uint32_t part_dumps = 0;
    std::uint32_t draw_list_dumps = 0;
    // The settings' `npc_borrow_mid`, `npc_hold_hd` and `npc_debug_red`.
    bool npc_borrow_mid = false;
    bool npc_hold_hd = false;
    bool npc_debug_red = false;

    // One tick of the upkeep (see the header comment of sembla/overlay/soldiers.cpp).
    void tick(const quarn::Ctx& ctx);
    // Puts back every game word the upkeep changed (only where the game still holds what was
    // written) and forgets its installs; the models, their texture sets, the settings and the
    // counters stay. Safe at any time, also twice in a row.
    void restore_all(const quarn::Ctx& ctx);

    // The steps of `restore_all`, in their order.
    void restore_installed_parts();                     // 1
    void restore_player_install(const quarn::Ctx& ctx); // 11
    void restore_hidden_parts();                        // 12
    void restore_npc_installs(const quarn::Ctx& ctx);   // 13: last first, undone only while intact
    void restore_failed_keys();                         // 14

    // The steps of `tick`.
    void bind_textures();
    // With the debug switch on, at counter 200 (mod 400) before it moves: the last NPC
    // install's first three shader groups, while it is intact.
    void dump_host_groups() const;
    // Every 60 ticks: drops the NPC installs the game took back and the records of their parts,
    // and lets go of the high-detail holds that no longer hold (putting back those the game
    // left at the middle level).
    void housekeeping();
    bool keep_hd_hold(const HdHoldRecord& hold) const;
    static void put_back_hd_hold(const HdHoldRecord& hold);
    // Whether the tick goes on with the NPC cycle after the player's step.
    enum class StepEnd : std::uint8_t { Cycle, Tick };
    // Installs the player's mesh (`player_glb`), or keeps the install there: its other parts
    // hidden, and forgotten once the game rebuilt the parts.
    StepEnd player_step(const quarn::Ctx& ctx, const quarn::PedRef& player);
    void keep_player_install(const quarn::PedRef& player);

    // The atlas's texture set: the cached one, else (with atlas pixels) a new one named
    // "quarn_atlas_<milliseconds, hex>_<counter>", cached when it was made; an empty set without
    // pixels or when the diffuse is not made (the counter moves on all the same).
    TextureSet atlas_texture(quarn::ServicesCell& textures);
};

// The first model whose name equals `name` byte for byte.
std::optional<std::size_t> position_by_name(std::span<const NpcModelLevels> models,
                                            std::string_view name);

// True when the install holds at least one patch and every patch is still ours.
bool install_intact(const quarn::MeshInstallRecord& install);

} // namespace sembla
