// The per-draw detours of the NPC mesh upkeep: the call-site detours of the ped draw, shader
// group and texture lookup, and the virtual-table slot detour with its object table.
//
// Not built yet: until they are, no detour is ever put in, so their removal writes nothing.
#pragma once

namespace sembla {

// Empties the per-draw tables and writes the five saved bytes back at each detoured call site
// (only while the detour's call is still there). Not built yet: nothing to remove.
void remove_ped_draw_detours();

// Empties the slot detour's object table and writes the saved function back into each hooked
// slot that still holds the detour. Not built yet: nothing to remove.
void remove_vtable_slot_detours();

// Whether the game's code at the signatures of the stand-ins' face and speech hand-over is the
// build it was made for. Not built yet: answers false, so the hand-over stays off.
bool lip_sync_build_ok();

} // namespace sembla
