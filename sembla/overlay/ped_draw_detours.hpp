// The per-draw detours of the NPC mesh upkeep as the mod core meets them: the game-build check
// of the stand-ins' lip-sync hand-over, the virtual-table slot detour with its two tables, and
// the unload's removal of both kinds of detour. The tables and the three call-site detours
// themselves are in sembla/overlay/ped_draw_tables.hpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quarn-rt/abi.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"

namespace sembla {

// Whether the game holds, at the seven offsets the lip-sync hand-over calls into, the code of
// the build it was made for. Compared once per process (each range tested readable first; an
// unreadable one counts as a difference); on a difference, or without a game image, it logs
// "sembla: lip sync for stand-ins is off (unknown game build)" once and answers false from then
// on without reading again. Home thread.
bool lip_sync_build_ok();
// Forgets the comparison, for tests.
void reset_lip_sync_check_for_tests();

// Pairs of the slot detour.
inline constexpr std::size_t k_slot_detour_objects = 512;
inline constexpr std::size_t k_slot_detour_slots = 8;

// (object, saved pointer) pairs, and (slot address, wrapped function) pairs; a key of 0 is an
// unused pair. Keys are written last with release.
struct SlotDetourTables {
    PairSlot objects[k_slot_detour_objects];
    PairSlot slots[k_slot_detour_slots];
};
SlotDetourTables& slot_detour_tables();

// Serves slot 0 of a game class's function table. A listed object X gets its saved pointer
// written to X + 16 once (the pair is cleared by whoever claims it); then, when X's function
// table (its first word) is a listed slot, the call goes on into that slot's wrapped function
// with the arguments unchanged; otherwise it answers X.
QUARN_WINAPI std::uint64_t vtable_slot_detour(std::uint64_t object, std::uint64_t a2,
                                              std::uint64_t a3, std::uint64_t a4);

// The unload's step for the call-site detours: empties the per-draw tables (the call sites
// themselves are written back by the code that placed them). Game thread.
void remove_ped_draw_detours();

// The unload's step for the slot detour: empties the object pairs; then every slot pair whose
// slot still holds the detour gets its wrapped function back (`patch_vtable_slot`, the slot's
// protection put back after), a slot the game rewrote keeps the game's value, and every pair is
// cleared. Game thread.
void remove_vtable_slot_detours();

} // namespace sembla
