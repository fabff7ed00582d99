// Characters changed in place: a rule that targets the character picked in the menu and names a
// game model replaces that ped by a new one of the model (its stand-in) at the same spot, with
// the original's running task copied onto it (sembla/task_copy.hpp). The original is removed or,
// when the game refuses, hidden; the rule then points at the stand-in. A `StandInRecord` keeps
// each change so that the mod can keep the stand-in in step with a hidden original (task, face,
// speech), drop it when either side disappears, and put everything back on restore. A picked
// character that already has the model is dressed in the rule's clothing instead.
//
// Game memory is read through the guarded readers; every address taken from it must be
// plausible and aligned to 8, and a piece of work whose address is not is skipped. No failure
// stops the tick. Home thread only, inside the mod's tick, its actions or its hooks, with the
// `ModState` borrowed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/vec3.hpp"
#include "sembla/task_copy.hpp"

namespace sembla {

struct ModState;

// A stand-in is checked once this long after a change.
inline constexpr std::uint64_t k_stand_in_check_delay_ms = 3000;
// A hidden original without a script is removed late only this long after the change.
inline constexpr std::uint64_t k_late_removal_window_ms = 120000;
// A dressing waits this long after a change in place.
inline constexpr std::uint64_t k_dress_delay_ms = 1500;

// One character changed in place.
struct StandInRecord {
    std::optional<std::uint64_t> check_due; // the one task check after a change
    TaskSnapshot original_tasks;            // the original's tasks at the change
    CopiedTasks copied;                     // what the copy gave the stand-in
    quarn::ScriptHandle original;           // the picked character that was replaced
    std::uint64_t remove_deadline = 0;      // late removal of a hidden original only before it
    quarn::ScriptHandle stand_in;           // the new character
    std::array<std::uint64_t, 6> task_pointers{}; // the original's task slots
    std::uint64_t face_clip = 0;                  // the idle face clip last handed over
    std::uint64_t face_clip_time = 0;
    bool original_hidden = false; // its removal failed; it stays invisible
    bool scripted = false;        // ... while a script held it (a task in slot 3)
    bool stationary = false;      // it stood (nearly) still at the change
};

// The player's position, taken once per upkeep pass; absent without a live player.
struct PlayerSnapshot {
    bool present = false;
    quarn::Vec3 position;
};
PlayerSnapshot player_snapshot();

// The player's script handle, when the record holds a live ped that has one.
std::optional<quarn::ScriptHandle> player_script_handle(const std::optional<quarn::PedRef>& player);

// The tick's picked-character step, run every 6 ticks while the engine is on: when the first
// rule targets the picked character with a game model, dresses that character in the rule's
// clothing, or changes it in place.
void picked_character_step(ModState& state, const quarn::Ctx& ctx);

// Remembers that the character is not changed into `model` (no retry for that pair), logs why in
// English and tells the player the translated reason.
void report_not_changed(ModState& state, const quarn::ScriptHandle& picked, std::uint64_t model,
                        std::string_view log_text, std::string_view reason);

// One record's upkeep (every 250 ms): false when the record is to be dropped.
bool upkeep_stand_in(std::uint64_t now_ms, const PlayerSnapshot& player, StandInRecord& record);

// The former stand-ins left hidden: each is removed once the game lets it go.
void upkeep_leftover_stand_ins(ModState& state);

// The idle-face and speech hand-over from hidden originals to their stand-ins.
void stand_in_face_handover(ModState& state, std::uint64_t now_ms);

// Puts every character changed in place back (unload, Restore all).
void restore_changed_in_place(ModState& state, const quarn::Ctx& ctx);

// The build check of the face and speech hand-over, called before each of its steps: the mesh
// display's `lip_sync_build_ok` unless a test puts another in.
using LipSyncCheck = bool (*)();
LipSyncCheck& lip_sync_check();
// Forgets the face hand-over's own signature comparison (test programs).
void forget_face_build_check();

} // namespace sembla
