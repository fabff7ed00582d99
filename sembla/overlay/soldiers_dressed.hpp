// The first pass of the mesh upkeep's NPC cycle: every ped near the player that already carries
// one of the upkeep's installs is kept working. Its other outfit parts are hidden again, lender
// groups are borrowed (`npc_borrow_mid`), game copies of the install's bone palette are
// refreshed, the high-level part switches to a diffuse shader, high-detail assets are kept
// loaded (`npc_hold_hd`), and the per-draw texture entries of each drawn object are collected.
// The end of the pass publishes the per-draw tables (sembla/overlay/ped_draw_tables.hpp).
//
// Every game word changed here is recorded and written only where writable (palette copies over
// the whole new palette); unreadable game data skips the part, entry or render data concerned.
// Home thread only, inside the upkeep's tick.
#pragma once

#include <cstdint>
#include <span>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "sembla/overlay/soldiers_lenders.hpp"

namespace sembla {

struct Soldiers;

// The key of a draw object's palette state: rotate-left 7 then XOR for each render data word,
// then rotate-left 17.
std::uint64_t palette_state_key(std::span<const std::uint64_t> words);

// The texture the debug red colour stands for, once the debug red dictionary is made and
// registered; made on first call (a failure is retried on the next).
std::uint64_t debug_red_diffuse(Soldiers& soldiers, quarn::ServicesCell& services);

// The first pass over `peds` (nearest first), then the end of the pass: the texture map from
// the cycle's entries; the substitutions, redirects and lender only while the player's install
// is intact (otherwise their counts and the lender 0); and, with the debug switch on at ticks
// 20 mod 400, the detours' counters line.
void keep_dressed_npcs(Soldiers& soldiers, quarn::ServicesCell& services,
                       const UpkeepPlayer& player, std::span<const quarn::PedRef> peds);

} // namespace sembla
