// Characters changed in place: a rule that targets the character picked in the menu and names a
// game model replaces that ped by a new one of the model (its stand-in), which the mod keeps in
// step with the original and puts back on restore.
//
// The changing, the upkeep and the restore are not built yet. Until they are, every operation
// here keeps its contract emptily: the step changes nothing, no record is ever made, the upkeep
// keeps what it is given, and the restore has nothing to put back. Home thread only, inside the
// mod's tick or its hooks, with the `ModState` borrowed.
#pragma once

#include <cstdint>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/vec3.hpp"

namespace sembla {

struct ModState;

// One character changed in place.
struct StandInRecord {
    quarn::ScriptHandle original; // the picked character that was replaced
    quarn::ScriptHandle stand_in; // the new character
    bool original_hidden = false; // its removal failed; it stays invisible
};

// The player's position, taken once per upkeep pass; absent without a live player.
struct PlayerSnapshot {
    bool present = false;
    quarn::Vec3 position;
};
PlayerSnapshot player_snapshot();

// The tick's picked-character step, run every 6 ticks while the engine is on and its first rule
// targets the picked character with a game model: dresses that character in the rule's clothing,
// or changes it in place. Not built yet: changes nothing.
void picked_character_step(ModState& state, const quarn::Ctx& ctx);

// One record's upkeep (every 250 ms): false when the record is to be dropped. Not built yet:
// keeps every record.
bool upkeep_stand_in(std::uint64_t now_ms, const PlayerSnapshot& player, StandInRecord& record);

// The idle-face and speech hand-over from hidden originals to their stand-ins. Not built yet:
// hands nothing over.
void stand_in_face_handover(ModState& state, std::uint64_t now_ms);

// Puts every character changed in place back (unload, Restore all). Not built yet: no character
// is ever changed, so there is nothing to put back.
void restore_changed_in_place(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
