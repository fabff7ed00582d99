// Outfits: the game's outfit slots (allocate, read, edit, release), capturing a ped's clothes,
// streaming tests, dressing a ped, and copying an outfit onto a ped through two waiting steps
// (the new outfit streams in, then the ped is seen wearing it) that end in the caller's
// completion.
//
// Every path that allocates a game outfit slot gives it back: at once on failure, when its job
// ends otherwise. The live jobs are kept in the game state (`OutfitJobList`); the driver runs
// the due ones each tick (`run_due_outfit_jobs`), and `cancel_outfit_jobs` ends them all with
// their slots given back, for the replace engine's restore and for unload, so that jobs left
// behind never keep the game's limited slots. Outfit records are read only under the game's
// lock word, and their item counts are clamped. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

// The most items an outfit reads as.
inline constexpr std::size_t k_outfit_items_max = 255;
// A job gives up this long after it started waiting, and looks again this often.
inline constexpr std::uint64_t k_outfit_job_timeout_ms = 10000;
inline constexpr std::uint64_t k_outfit_job_retry_ms = 1;

// `Refused` "no free outfit" when the game has no slot.
Result<std::uint32_t> alloc_outfit();
void release_outfit(std::uint32_t outfit);
// Runs `command` (`offsets::outfits::k_cmd_add_item` or `k_cmd_remove_item`) on the outfit;
// `Refused` with `refusal` when the game answers 0.
Result<> edit_outfit(std::uint64_t command, std::uint32_t outfit, OutfitItem item,
                     std::string_view refusal);
Result<OutfitKey> outfit_stream_key(std::uint32_t outfit);
bool outfit_key_streamed(const OutfitKey& key);
bool outfit_streamed(std::uint32_t outfit);
// Puts the streamed outfit on the ped: false (nothing done) while the key is not streamed;
// otherwise the game's accepted flag. The ped's script-handle error.
Result<bool> dress_ped(const OutfitKey& key, const EntityRef& ped);

// The outfit's items, at most 255; empty when the outfit does not exist.
std::vector<OutfitItem> outfit_items(std::uint32_t outfit);
// A new outfit holding the ped's current clothes. `Refused` "no free outfit" / "the ped's
// clothes can't be read"; the script-handle error (the outfit is released then).
Result<std::uint32_t> capture_outfit(const PedRef& ped);
// True when the handle names a live ped whose captured clothes, sorted, equal `sorted_items`.
bool ped_wears_items(const ScriptHandle& handle, std::span<const OutfitItem> sorted_items);

// Copies the source outfit onto the ped through a new outfit and starts its job; the context's
// completion learns the outcome. `InvalidArgument` "the outfit is empty"; `Refused` "no free
// outfit" / the add-item refusal / "the game won't stream the outfit"; the script-handle error.
Result<> apply_outfit(std::uint32_t source, GameStateCell state, std::uint64_t now,
                      const PedRef& ped, OutfitContext context);

struct OutfitJobAnswer {
    bool again = false;
    std::uint64_t due = 0;
};
// One run of the live job `id`: again (at `due`), or done. A job no longer in the list (ended or
// cancelled) answers done. Takes the game state itself, never across a game command.
OutfitJobAnswer step_outfit_job(GameStateCell state, std::uint64_t id, std::uint64_t now);
// Runs every job due at `now` once, in start order; a job started meanwhile waits.
void run_due_outfit_jobs(GameStateCell state, std::uint64_t now);
// Ends every live job: both of its outfit slots go back and its completion hears `Cancelled`.
// Answers how many jobs it ended.
std::size_t cancel_outfit_jobs(GameStateCell state);

} // namespace quarn
