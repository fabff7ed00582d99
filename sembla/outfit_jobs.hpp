// The mod's outfit jobs: putting a list of outfit items on a ped in two stages on the framework's
// schedule, for three flows (restoring the player's remembered outfit, the body shape, dressing
// the picked character).
//
// A flow fills one game outfit slot with the items and a second one with the items as the game
// listed them, asks the game to stream the second, and queues its first-stage job: it waits up
// to 10 s for the outfit to stream in, dresses the ped in it and queues the second stage, which
// waits up to 10 s for the ped to be seen wearing the items. Every job chain owns its two slots
// and gives them back at its end, whatever the outcome.
//
// The live chains are also listed in `LiveOutfitJobs`, a list shared by reference count between
// the mod's state and the jobs: the unload hook ends them there (`cancel_live_outfit_jobs`),
// giving their slots back, because unload leaves queued jobs behind for good and each would keep
// two of the game's few outfit slots. A job whose entry was cancelled answers done without
// touching the game. The jobs never borrow the `ModState`. Home thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/core/schedule.hpp"
#include "quarn/core/services.hpp"
#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/replace.hpp"
#include "sembla/body_shape.hpp"

namespace sembla {

enum class OutfitFlow : std::uint8_t { OutfitRestore, BodyShape, PickedCharacter };

// The outfit slots of the live job chains, shared by reference count.
class LiveOutfitJobs {
public:
    LiveOutfitJobs();
    LiveOutfitJobs(const LiveOutfitJobs& other) noexcept;
    LiveOutfitJobs& operator=(LiveOutfitJobs other) noexcept;
    ~LiveOutfitJobs();

    // Lists a chain holding the two slots; answers its id.
    std::uint64_t add(std::uint32_t first_outfit, std::uint32_t stream_outfit);
    bool holds(std::uint64_t id) const;
    // Takes the chain out of the list: false when it was not there (cancelled).
    bool take(std::uint64_t id);
    std::size_t size() const;
    // Every listed chain's slots go back; the list is emptied. Answers how many there were.
    std::size_t cancel_all();

private:
    struct Entry {
        std::uint64_t id;
        std::uint32_t first_outfit;
        std::uint32_t stream_outfit;
    };
    struct Block {
        std::uint32_t holders = 1;
        std::uint64_t next_id = 1;
        std::vector<Entry> entries;
    };
    Block* block_;
};

// The state of one job of a chain, both stages.
struct OutfitFlowJob {
    OutfitFlow flow = OutfitFlow::OutfitRestore;
    bool wearing = false; // the second stage
    std::vector<quarn::OutfitItem> items;
    quarn::ScriptHandle ped;
    std::uint32_t first_outfit = 0;
    std::uint32_t stream_outfit = 0;
    std::uint32_t pieces = 0;
    std::optional<SharedFlag> busy; // the body-shape flow's `body_shape_busy`
    LiveOutfitJobs live;
    std::uint64_t id = 0;

    quarn::JobAnswer run(const quarn::WaitTiming& timing, const quarn::Ctx& ctx, std::uint64_t now);
};

// One run of each of the six jobs.
quarn::JobAnswer outfit_restore_wait_stream(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                            const quarn::Ctx& ctx, std::uint64_t now);
quarn::JobAnswer outfit_restore_wait_ped(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                         const quarn::Ctx& ctx, std::uint64_t now);
quarn::JobAnswer body_shape_wait_stream(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                        const quarn::Ctx& ctx, std::uint64_t now);
quarn::JobAnswer body_shape_wait_ped(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                     const quarn::Ctx& ctx, std::uint64_t now);
quarn::JobAnswer dress_picked_wait_stream(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                          const quarn::Ctx& ctx, std::uint64_t now);
quarn::JobAnswer dress_picked_wait_ped(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                       const quarn::Ctx& ctx, std::uint64_t now);

// Adds every item to the outfit through the game's add command; answers how many it took.
std::uint32_t add_items(std::uint32_t outfit, const std::vector<quarn::OutfitItem>& items);
// The game's answer to streaming the outfit.
bool stream_outfit(std::uint32_t outfit);

// The second slot of a chain: a new outfit with the items of `first` as the game lists them,
// asked to stream. `InvalidArgument` "the outfit is empty"; the add command's refusal (the new
// slot released); `Refused` "the game won't stream the outfit" (released). On success the new
// slot and the items.
struct StreamOutfit {
    std::uint32_t outfit = 0;
    std::vector<quarn::OutfitItem> items;
};
quarn::Result<StreamOutfit> make_stream_outfit(std::uint32_t first);

// Lists the chain in `live` and queues its first stage due `now`. The flow's two slots then
// belong to the chain.
void start_outfit_chain(const quarn::Ctx& ctx, std::uint64_t now, OutfitFlowJob job);

// Dresses `ped` in what `job.first_outfit` holds: the second slot made (`make_stream_outfit`)
// and the chain of `job`'s flow started. On failure nothing is queued, the first slot is released
// and the error answered. `job` brings its flow, first slot, pieces, live list and busy flag.
quarn::Result<> stream_and_start_chain(const quarn::Ctx& ctx, std::uint64_t now,
                                       const quarn::PedRef& ped, OutfitFlowJob job);

// Dresses the picked character in its rule's clothing (`ClothingOutfitHash` or `ClothingItems`;
// any other does nothing): the items that fit go into a chain of the picked-character flow. The
// outcome goes to the log only.
void dress_picked_character(const quarn::Ctx& ctx, std::uint64_t now, LiveOutfitJobs& live,
                            const quarn::PedRef& ped, const quarn::ClothingSpec& clothing);

// Ends the live chains of the three flows (unload); answers how many.
std::size_t cancel_live_outfit_jobs(LiveOutfitJobs& live);

} // namespace sembla
