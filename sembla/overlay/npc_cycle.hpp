// The NPC cycle of the mesh upkeep, every 20 ticks after the player's step: its preparation (the
// peds near the player, the player's own drawables, the distance from the base area, the soldier
// family, the player's textured layouts) and its install pass, which makes at most one in-place
// install on one outfit part of one NPC at one detail level.
//
// Every game word is read through the guarded readers; a ped, part or table that does not read
// shrinks the candidates and never stops the cycle. Home thread only, inside `Soldiers::tick`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/vec3.hpp"
#include "sembla/overlay/soldiers.hpp"

namespace sembla {

// The radius the peds are searched in at least.
inline constexpr float k_npc_radius_min = 10.0f;
// Parts of an NPC's part list taken at most.
inline constexpr std::size_t k_npc_parts_max = 64;
// The bone palette sizes of a part whose model is preferred as a host.
inline constexpr std::uint16_t k_palette_count_min = 20;
inline constexpr std::uint16_t k_palette_count_max = 1024;
// Vertex-element bits a lender's layout may have that the part's lacks.
inline constexpr std::uint64_t k_layout_free_bits = 0x600;

// What one cycle works with; dropped at its end.
struct NpcCycle {
    quarn::PedRef player;
    quarn::Vec3 player_position;
    std::vector<quarn::PedRef> peds; // nearest first
    std::vector<std::uint64_t> player_drawables;
    float base_distance = 0;
    std::vector<std::uint64_t> family;
    std::vector<std::uint64_t> player_layouts;
};

NpcCycle prepare_npc_cycle(Soldiers& soldiers, const quarn::PedRef& player,
                           quarn::Vec3 player_position);

// The install pass over the cycle's peds; stops at the first attempt (true when one was made).
bool npc_install_pass(Soldiers& soldiers, const quarn::Ctx& ctx, const NpcCycle& cycle);

// Where one install attempt goes.
struct NpcInstallTarget {
    quarn::PedRef ped;
    std::uint64_t model_hash = 0;
    std::uint64_t lod = 0;  // the detail-level offset
    std::uint32_t part = 0; // the one host part
    std::size_t model = 0;  // index into the models
    std::vector<std::uint64_t> parts;
    std::vector<std::uint64_t> key;
};
// Tries the model's levels on the part, from the first the level allows, until one installs;
// records it (or the failed key) and sets the cooldown.
void npc_install_attempt(Soldiers& soldiers, const quarn::Ctx& ctx, const NpcInstallTarget& target);

// True when the list holds the pair.
bool contains_part(std::span<const InstalledPart> list, const InstalledPart& part);
// FNV-1a 64 over the draw object's 8 little-endian bytes.
std::uint64_t draw_object_hash(std::uint64_t draw_object);
// The model a draw object wears: its hash modulo the model count (which is not 0).
std::size_t model_index_of(std::uint64_t draw_object, std::size_t model_count);
// A lender's layout mask suits a part's when every bit of the lender's but 9 and 10 is the
// part's too.
bool layouts_compatible(std::uint64_t lender, std::uint64_t part);
// The part's model has a bone palette worth preferring: drawable +0x50, its first word, that
// record's first word give the model, whose palette address is plausible and whose palette
// count is 20..1024.
bool palette_usable(std::uint64_t drawable);
// The part of `mask` with the largest count (the third for the high level, the second for the
// middle one; 0 past the list), ties to the later part.
std::uint32_t largest_part(std::span<const std::uint32_t> mask,
                           std::span<const std::array<std::uint32_t, 3>> counts, std::uint64_t lod);
// The model hash of a ped: the word at +0x60 of its model info; 0 without one.
std::uint64_t ped_model_hash(std::uint64_t ped);

} // namespace sembla
