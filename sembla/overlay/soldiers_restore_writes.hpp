// The game words the mesh upkeep's first pass and borrowing changed, put back by
// `Soldiers::restore_all` (sembla/overlay/soldiers.hpp) between its first step (the installed
// parts) and the undo of the installs.
//
// The per-draw tables are emptied first, so that the render path stops substituting before any
// group, slot or part entry goes back. Every word goes back only while it still holds what the
// upkeep wrote there, each list newest first; the held assets are let go only after the part
// entries that named their drawables are back. Home thread only.
#pragma once

namespace sembla {

struct Soldiers;

// In order: the per-draw tables, counts and lender emptied (and the lender part cleared); the
// held entries (all four words or none); the part entry words; the slot words; the palette
// records and states dropped; the palette copies (whole or not at all); the held assets let go;
// the shader indices of the parts of intact NPC installs; the lenders dropped and their textures
// put back (the override list stays for a later restore); the part infos dropped.
void restore_upkeep_writes(Soldiers& soldiers);

} // namespace sembla
