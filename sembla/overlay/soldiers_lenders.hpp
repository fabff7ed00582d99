// Lender shader groups of the mesh upkeep: an NPC part carrying an installed mesh is still drawn
// with its own shader group, which often has no diffuse texture, so with `npc_borrow_mid` on the
// upkeep borrows a group of the player's own installed parts that has one (a lender), binds the
// NPC model's textures into it, points the NPC part's entries and per-part slots at it, and
// lists the part for the per-draw detours. The lender check drops all of that once a lender's
// group is no longer among the player's parts.
//
// Every game word changed here is recorded (sembla/overlay/upkeep_writes.hpp) and written only
// where writable. Game memory is read through the guarded readers; unreadable data skips the
// part, entry or render data concerned. Home thread only, inside the upkeep's tick.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/game/drawables.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/install/install_textures.hpp"
#include "sembla/overlay/npc_cycle.hpp"
#include "sembla/overlay/npc_models.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"
#include "sembla/overlay/soldier_records.hpp"

namespace sembla {

struct Soldiers;

// The detail-level word offsets of a part entry: highest and middle level.
inline constexpr std::uint64_t k_level_high = 48;
inline constexpr std::uint64_t k_level_mid = 24;

// Equal apart from bits 9 and 10 (`k_layout_free_bits`; compatibility is `layouts_compatible`,
// sembla/overlay/npc_cycle.hpp).
constexpr bool layout_near(std::uint64_t a, std::uint64_t b) {
    return (a & ~k_layout_free_bits) == (b & ~k_layout_free_bits);
}

// A player part whose group could lend its diffuse shader (only while choosing).
struct LenderCandidate {
    std::uint64_t shader_group = 0;
    std::uint64_t layout_mask = 0;
    std::uint64_t player_part = 0;
    std::uint16_t diffuse_shader = 0;
    std::uint32_t score = 0; // the player part's vertex count at the highest level
    friend constexpr bool operator==(const LenderCandidate&, const LenderCandidate&) = default;
};

// Sorts the candidates by score, highest first (equal scores keep their order), then picks the
// first whose mask equals `layout`, else the first equal to it apart from bits 9 and 10, else
// the first. None for an empty list.
std::optional<LenderCandidate> pick_lender_candidate(std::vector<LenderCandidate>& candidates,
                                                     std::uint64_t layout);
// Among the player's textured slots whose group is no lender's group yet: the first whose mask
// equals `layout`, else the first equal apart from bits 9 and 10, else the first compatible one.
std::optional<quarn::TextureSlots> pick_texture_slot(std::span<const quarn::TextureSlots> slots,
                                                     std::uint64_t layout,
                                                     std::span<const LenderGroup> lenders);

// The key a part's textures are bound under: (model, level), or (all ones, 1) with the atlas.
struct TextureKey {
    std::uint64_t model_key = 0;
    std::uint64_t level_key = 0;
    friend constexpr bool operator==(const TextureKey&, const TextureKey&) = default;
};
TextureKey texture_key(const InstalledPartInfo& info, bool atlas);
// The last part info of `drawable`.
const InstalledPartInfo* part_info_of(std::span<const InstalledPartInfo> infos,
                                      std::uint64_t drawable);

// The game texture of a set entry's dictionary (registered as a texture dictionary); none when
// it does not resolve.
std::optional<std::uint64_t> set_texture(const quarn::TextureDict& dictionary);

// Binds the set (diffuse, and normal and specular where present and resolved) into the group,
// recording each replaced slot in `overrides`; false, binding nothing, for an empty set or a
// diffuse that does not resolve. Logs (debug) "sembla: borrowed group {group} (shader {s}) ->
// character {model key} level {level key}: {group description}".
bool bind_borrowed_group_textures(std::uint64_t model_key, std::uint64_t level_key,
                                  std::uint64_t group, std::uint16_t diffuse_shader,
                                  const TextureSet& set,
                                  std::vector<quarn::TextureOverride>& overrides);

// The shader groups the player's parts draw with: per render data, for each of its first
// min(count, 64) part entries (the whole table readable), the +56 word when not 0 and the group
// (+16) of the drawable at +48 when that reads.
std::vector<std::uint64_t> player_shader_groups(std::uint64_t draw_object);
// True when every lender's group is among `groups`.
bool lender_groups_present(std::span<const LenderGroup> lenders,
                           std::span<const std::uint64_t> groups);

// The lender check of every tick (only while lenders exist): when a lender's group is no longer
// among the player's (`player_draw_object` 0: the player is gone), logs "sembla: lender shader
// group gone (player parts streamed out): dropping borrowed groups", empties the per-draw tables'
// counts and lender, puts back every borrowed word still as written and every shader index patch
// of a still installed part, and forgets the lenders, their overrides and the lender part.
void lender_check(Soldiers& soldiers, std::uint64_t player_draw_object);
// The same for the game's player ped (image global), whose draw object counts only while the
// ped is alive.
void lender_check(Soldiers& soldiers);

// The NPC cycle's own lists, filled by the borrowing and published at the end of the first pass.
struct BorrowLists {
    std::vector<GroupRedirect> redirects;
    std::vector<SubstitutionPair> substitutions;
};

// The player as the NPC cycle sees it: its ped and draw object (0 when it has none).
struct UpkeepPlayer {
    quarn::PedRef ped;
    std::uint64_t draw_object = 0;
};

// Model `info.model`'s texture set of level `info.level`; an empty set when either is out of
// range.
TextureSet texture_set_of(const Soldiers& soldiers, const InstalledPartInfo& info);
// The saved indices of a shader index patch, each with the value written.
std::vector<SavedIndex> saved_indices(std::span<const quarn::ShaderIndexWrite> writes);

// One installed NPC part: `ped` with `draw_object`, part `part` whose drawable at detail level
// `level` (48 or 24) is `drawable`. Finds or makes the lender for its texture key and layout,
// switches the drawable's geometries to the lender's diffuse shader once, lists the part, and
// points the NPC's per-part slots and part entries at the lender.
void borrow_installed_part(Soldiers& soldiers, quarn::ServicesCell& services,
                           const UpkeepPlayer& player, const quarn::PedRef& ped,
                           std::uint64_t draw_object, std::uint32_t part, std::uint64_t level,
                           std::uint64_t drawable, BorrowLists& lists);

} // namespace sembla
