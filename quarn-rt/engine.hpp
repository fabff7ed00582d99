// The process-wide entry state that needs no runtime record: the busy byte, `RunState`, the
// link check, the accepted `GameTable` and `PendingActions`. The exported entry points that use
// them live in quarn/core/entry.hpp.
//
// The busy byte makes start-up, every tick, the name check of a queued action and unload
// mutually exclusive. It is taken only by an atomic exchange and released by a plain store of 0
// by its holder; `RunState` is written only by that holder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-rt/host_link.hpp"

namespace quarn::rt {

enum class RunState : std::uint64_t { NotStarted = 0, Running = 1, Stopped = 2 };

// True when the host records are usable: `QUARN_LINK` itself carries "QUARLNK1" and a non-zero
// filled word. It reads the exported record, not a pointer start-up stores, so that an unload
// before the first start can still see the record and keep the runtime from ever starting.
bool link_ready();

// Takes the busy byte; false when another caller holds it (nobody waits here).
bool take_busy();
void release_busy();

// Read by anyone; written only by the holder of the busy byte. It moves 0 -> 1 or 2 and 1 -> 2.
RunState run_state();
void set_run_state(RunState state);

// Accepts the record in `QUARN_GAME_TABLE` when its magic matches and its version is 1; a null
// cell or a record that does not match keeps whatever was accepted earlier.
void accept_game_table();
// The accepted record, or null.
const GameTable* accepted_game_table();

// PendingActions: names queued for the next tick, under their own host lock word, so that a
// producer never needs the busy byte.
// Appends `name` under the lock, then sets the pending byte.
void queue_pending_action(std::string name);
// The pending byte: 1 after a name was queued, until the driver takes the list.
bool pending_actions_waiting();
// Moves the queued names out, oldest first. The pending byte is cleared before the lock is
// taken, so a name queued meanwhile sets it again and is not forgotten.
std::vector<std::string> take_pending_actions();

// Puts every static above back to its state at load (frees the queued names), so that each test
// starts a fresh process. Not exported by the DLL.
void reset_entry_state_for_tests();

} // namespace quarn::rt
