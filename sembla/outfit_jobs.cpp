/*
 * Dresses a ped in an outfit through a chain of two polling jobs: the first waits until a second,
 * streamed copy of the outfit is ready and sends the dress command, the next waits until the ped
 * wears the items. A chain holds two outfit slots from start to end and is listed under an id in a
 * LiveOutfitJobs block that its handles share. The entry leaves the list before the slots are
 * released, so a finished chain and a cancelled one each give them back once. The flow stored in
 * the job decides how the outcome is logged.
 */
#include "sembla/outfit_jobs.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/debug_switch.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/outfits.hpp"

namespace sembla {

namespace {

namespace outfits = quarn::offsets::outfits;

// Scratch space the stream function writes into: two zeroed 32-byte blocks.
constexpr std::size_t k_stream_scratch_size = 32;
constexpr std::string_view k_no_fit = "the game has no such item, or it doesn't fit";
constexpr std::string_view k_not_changed = "the ped didn't change in time";

using StreamOutfitFn = std::uint8_t(QUARN_WINAPI*)(std::uint32_t outfit, std::uint32_t mode,
                                                   void* scratch_a, void* scratch_b);

// Call this only after the job's id has left the live list. cancel_all() releases the same pair
// for each entry it finds, so an entry still listed would have its slots released twice.
void release_slots(const OutfitFlowJob& job) {
    quarn::release_outfit(job.first_outfit);
    quarn::release_outfit(job.stream_outfit);
}

// The dress command with the ped's handle and the stream outfit's key: EntityGone when the game
// answers 0.
quarn::Result<> dress_in_stream_outfit(const OutfitFlowJob& job) {
    const quarn::Result<quarn::OutfitKey> key = quarn::outfit_stream_key(job.stream_outfit);
    if (!key) {
        return std::unexpected(key.error());
    }
    quarn::CommandArgs args;
    args.push_handle(job.ped);
    args.push_u64(key->word);
    args.push_u64(key->word2);
    args.push_u64(0);
    const quarn::Result<quarn::CommandResult> r =
        quarn::call_command(outfits::k_cmd_dress_ped, args, 1);
    if (!r) {
        return std::unexpected(r.error());
    }
    // The command can run and still answer 0, so its result slot is tested apart from the error of
    // the call itself.
    if (r->slots[0] == 0) {
        return std::unexpected(quarn::FrameworkError::entity_gone(0));
    }
    return {};
}

std::string result_debug(const quarn::Result<>& result) {
    return result ? std::string("Ok(())") : "Err(" + quarn::error_debug(result.error()) + ")";
}

// The end of a chain: its outcome to the log of its flow. A ped that did not change in time is
// told in plain words; other failures in the error's display text.
void end_chain(OutfitFlowJob& job, const quarn::Result<>& outcome, bool not_changed = false) {
    // Empty on success; the branches below read it only when the outcome is an error.
    const std::string failure = outcome ? std::string()
                                        : (not_changed ? std::string(k_not_changed)
                                                       : quarn::error_display(outcome.error()));
    switch (job.flow) {
    case OutfitFlow::OutfitRestore:
        // Restores are logged in debug mode only, success and failure alike.
        if (quarn::rt::debug_enabled()) {
            quarn::rt::log("sembla: outfit restored: {}", result_debug(outcome));
        }
        break;
    case OutfitFlow::BodyShape:
        // Cleared on success and failure alike, before the outcome is logged. The flag is
        // optional, hence the test.
        if (job.busy) {
            job.busy->set(false);
        }
        if (outcome) {
            quarn::rt::log("sembla: body shape applied ({} pieces)", job.pieces);
        } else {
            quarn::rt::log("sembla: body shape failed: {}", failure);
        }
        break;
    case OutfitFlow::PickedCharacter:
        if (outcome) {
            quarn::rt::log("sembla: picked character dressed ({} pieces)", job.pieces);
        } else {
            quarn::rt::log("sembla: dressing the picked character failed: {}", failure);
        }
        break;
    }
}

// A cancelled chain's job ends without touching the game: its slots went back already.
bool cancelled(const OutfitFlowJob& job) {
    // Ids count upward within a block, so one that has left the list is not handed out again and
    // cannot match a newer chain.
    return !job.live.holds(job.id);
}

// First step of a chain. An answer of true with a time asks for another run then; an empty answer
// ends this job. Cancellation is tested first because the slot numbers may belong to another
// outfit once they were released.
quarn::JobAnswer wait_stream(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                             const quarn::Ctx& ctx, std::uint64_t now) {
    if (cancelled(job)) {
        return {};
    }
    const bool streamed = quarn::outfit_streamed(job.stream_outfit);
    // Readiness wins over the deadline. With a deadline of 1000 and a period of 50, a poll at 980
    // that finds nothing returns 1030; if the outfit is ready at 1030 the ped is still dressed,
    // otherwise the chain fails there.
    if (!streamed && now < timing.deadline) {
        return {true, now + timing.retry_period};
    }
    quarn::Result<> dressed =
        streamed ? dress_in_stream_outfit(job)
                 : quarn::Result<>(std::unexpected(
                       quarn::FrameworkError::refused("the outfit didn't stream in in time")));
    // A timeout and a refused dress command end the same way: off the list first, then the slots,
    // then the log.
    if (!dressed) {
        job.live.take(job.id);
        release_slots(job);
        end_chain(job, dressed);
        return {};
    }
    // The chain goes on as a new job under the same id, so the entry stays listed and both slots
    // stay held. The old job is moved from and must not be read after this.
    OutfitFlowJob next = std::move(job);
    // run() picks the step by this flag, so it has to be set before the job is queued.
    next.wearing = true;
    // Sorted once here, so each poll of wait_ped hands over the items in order.
    std::sort(next.items.begin(), next.items.end());
    quarn::Schedule::push_job(*ctx.services, now, 0, std::move(next));
    return {};
}

// Last step of a chain. As in wait_stream, a change seen on a late poll still counts as success.
// Both slots stay held until the ped wears the items or the deadline has passed, and either way
// they are released here.
quarn::JobAnswer wait_ped(OutfitFlowJob& job, const quarn::WaitTiming& timing, std::uint64_t now) {
    if (cancelled(job)) {
        return {};
    }
    const bool worn = quarn::ped_wears_items(job.ped, job.items);
    if (!worn && now < timing.deadline) {
        return {true, now + timing.retry_period};
    }
    job.live.take(job.id);
    release_slots(job);
    end_chain(job,
              worn
                  ? quarn::Result<>()
                  : quarn::Result<>(std::unexpected(quarn::FrameworkError::refused(k_not_changed))),
              !worn);
    return {};
}

} // namespace

// ---- LiveOutfitJobs ----------------------------------------------------------------------------

LiveOutfitJobs::LiveOutfitJobs() : block_(new Block) {}

// Copies share one block, so a job's handle and its owner's see the same entries. The block lives
// as long as any handle does, including those inside queued jobs.
LiveOutfitJobs::LiveOutfitJobs(const LiveOutfitJobs& other) noexcept : block_(other.block_) {
    ++block_->holders;
}

// The argument is already a counted handle. After the swap it carries the old block, and its
// destructor drops that count. Assigning a handle to itself raises the count by one and lowers it
// again, so the block survives.
LiveOutfitJobs& LiveOutfitJobs::operator=(LiveOutfitJobs other) noexcept {
    std::swap(block_, other.block_);
    return *this;
}

LiveOutfitJobs::~LiveOutfitJobs() {
    if (--block_->holders == 0) {
        delete block_;
    }
}

std::uint64_t LiveOutfitJobs::add(std::uint32_t first_outfit, std::uint32_t stream_outfit) {
    const std::uint64_t id = block_->next_id++;
    block_->entries.push_back({id, first_outfit, stream_outfit});
    return id;
}

bool LiveOutfitJobs::holds(std::uint64_t id) const {
    return std::any_of(block_->entries.begin(), block_->entries.end(),
                       [&](const Entry& e) { return e.id == id; });
}

// Only removes the entry; releasing the two outfits is left to the caller.
bool LiveOutfitJobs::take(std::uint64_t id) {
    return std::erase_if(block_->entries, [&](const Entry& e) { return e.id == id; }) > 0;
}

std::size_t LiveOutfitJobs::size() const {
    return block_->entries.size();
}

std::size_t LiveOutfitJobs::cancel_all() {
    // The list is emptied before anything is released, so from here on holds() is false for these
    // chains. Their jobs stay queued and end on their next run without touching the game.
    const std::vector<Entry> entries = std::exchange(block_->entries, {});
    for (const Entry& e : entries) {
        quarn::release_outfit(e.first_outfit);
        quarn::release_outfit(e.stream_outfit);
    }
    // Counts chains, not slots: two live chains release four outfits and return 2.
    return entries.size();
}

// ---- The jobs ----------------------------------------------------------------------------------

quarn::JobAnswer OutfitFlowJob::run(const quarn::WaitTiming& timing, const quarn::Ctx& ctx,
                                    std::uint64_t now) {
    switch (flow) {
    case OutfitFlow::OutfitRestore:
        return wearing ? outfit_restore_wait_ped(*this, timing, ctx, now)
                       : outfit_restore_wait_stream(*this, timing, ctx, now);
    case OutfitFlow::BodyShape:
        return wearing ? body_shape_wait_ped(*this, timing, ctx, now)
                       : body_shape_wait_stream(*this, timing, ctx, now);
    case OutfitFlow::PickedCharacter:
        // Leaves the switch for the return below it, which serves this flow.
        break;
    }
    return wearing ? dress_picked_wait_ped(*this, timing, ctx, now)
                   : dress_picked_wait_stream(*this, timing, ctx, now);
}

// The six named steps all forward to wait_stream or wait_ped. What differs between flows is
// settled in end_chain.
quarn::JobAnswer outfit_restore_wait_stream(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                            const quarn::Ctx& ctx, std::uint64_t now) {
    return wait_stream(job, timing, ctx, now);
}

quarn::JobAnswer outfit_restore_wait_ped(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                         const quarn::Ctx&, std::uint64_t now) {
    return wait_ped(job, timing, now);
}

quarn::JobAnswer body_shape_wait_stream(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                        const quarn::Ctx& ctx, std::uint64_t now) {
    return wait_stream(job, timing, ctx, now);
}

quarn::JobAnswer body_shape_wait_ped(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                     const quarn::Ctx&, std::uint64_t now) {
    return wait_ped(job, timing, now);
}

quarn::JobAnswer dress_picked_wait_stream(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                          const quarn::Ctx& ctx, std::uint64_t now) {
    return wait_stream(job, timing, ctx, now);
}

quarn::JobAnswer dress_picked_wait_ped(OutfitFlowJob& job, const quarn::WaitTiming& timing,
                                       const quarn::Ctx&, std::uint64_t now) {
    return wait_ped(job, timing, now);
}

// ---- Building a chain --------------------------------------------------------------------------

std::uint32_t add_items(std::uint32_t outfit, const std::vector<quarn::OutfitItem>& items) {
    // Refused items are skipped, so three items of which one doesn't fit give 2.
    // make_stream_outfit is stricter and gives up at the first refusal.
    std::uint32_t added = 0;
    for (const quarn::OutfitItem& item : items) {
        if (quarn::edit_outfit(outfits::k_cmd_add_item, outfit, item, k_no_fit)) {
            ++added;
        }
    }
    return added;
}

bool stream_outfit(std::uint32_t outfit) {
    const auto stream = quarn::game_function<StreamOutfitFn>(outfits::k_fn_stream);
    std::array<std::uint8_t, k_stream_scratch_size> scratch_a{};
    std::array<std::uint8_t, k_stream_scratch_size> scratch_b{};
    // A function that can't be found counts as a refusal. A nonzero answer means the request was
    // accepted; the outfit may still be loading, which is what wait_stream polls for.
    return stream != nullptr &&
           stream(outfit, outfits::k_stream_mode, scratch_a.data(), scratch_b.data()) != 0;
}

// Builds the second outfit from what the first one really holds, not from the list once asked for,
// so wait_ped doesn't wait for pieces the game refused. The first outfit stays the caller's on
// every path; the new one is released here on failure.
quarn::Result<StreamOutfit> make_stream_outfit(std::uint32_t first) {
    StreamOutfit out;
    out.items = quarn::outfit_items(first);
    // Tested before the allocation, so this exit has nothing to give back.
    if (out.items.empty()) {
        return std::unexpected(quarn::FrameworkError::invalid_argument("the outfit is empty"));
    }
    const quarn::Result<std::uint32_t> outfit = quarn::alloc_outfit();
    if (!outfit) {
        return std::unexpected(outfit.error());
    }
    for (const quarn::OutfitItem& item : out.items) {
        const quarn::Result<> added =
            quarn::edit_outfit(outfits::k_cmd_add_item, *outfit, item, k_no_fit);
        if (!added) {
            quarn::release_outfit(*outfit);
            return std::unexpected(added.error());
        }
    }
    if (!stream_outfit(*outfit)) {
        quarn::release_outfit(*outfit);
        return std::unexpected(quarn::FrameworkError::refused("the game won't stream the outfit"));
    }
    out.outfit = *outfit;
    return out;
}

void start_outfit_chain(const quarn::Ctx& ctx, std::uint64_t now, OutfitFlowJob job) {
    job.wearing = false;
    // Listed before it is queued; a job whose id is missing takes itself for cancelled on its
    // first run.
    job.id = job.live.add(job.first_outfit, job.stream_outfit);
    quarn::Schedule::push_job(*ctx.services, now, 0, std::move(job));
}

// Takes over job.first_outfit: released here on failure, by the chain's end or a cancel otherwise.
quarn::Result<> stream_and_start_chain(const quarn::Ctx& ctx, std::uint64_t now,
                                       const quarn::PedRef& ped, OutfitFlowJob job) {
    // Resolved first, so a ped without a handle costs no second outfit.
    const quarn::Result<quarn::ScriptHandle> handle = quarn::script_handle_of(ped.entity);
    quarn::Result<StreamOutfit> stream =
        handle ? make_stream_outfit(job.first_outfit)
               : quarn::Result<StreamOutfit>(std::unexpected(handle.error()));
    if (!stream) {
        quarn::release_outfit(job.first_outfit);
        return std::unexpected(stream.error());
    }
    job.items = std::move(stream->items);
    job.ped = *handle;
    job.stream_outfit = stream->outfit;
    start_outfit_chain(ctx, now, std::move(job));
    return {};
}

void dress_picked_character(const quarn::Ctx& ctx, std::uint64_t now, LiveOutfitJobs& live,
                            const quarn::PedRef& ped, const quarn::ClothingSpec& clothing) {
    std::vector<quarn::OutfitItem> items;
    if (const auto* list = std::get_if<quarn::ClothingItems>(&clothing)) {
        items = list->items;
    } else if (const auto* one = std::get_if<quarn::ClothingOutfitHash>(&clothing)) {
        items = {one->item};
    } else {
        // Other kinds of clothing name no items, so no chain starts.
        return;
    }
    const quarn::Result<std::uint32_t> first = quarn::alloc_outfit();
    if (!first) {
        return;
    }
    const std::uint32_t pieces = add_items(*first, items);
    // A partial fit goes on: with three of five pieces accepted, the chain runs and reports 3.
    // Only when nothing fits is the outfit released here.
    if (pieces == 0) {
        quarn::release_outfit(*first);
        quarn::rt::log("sembla: none of the {} pieces fit the picked character", items.size());
        return;
    }
    OutfitFlowJob job;
    job.flow = OutfitFlow::PickedCharacter;
    job.first_outfit = *first;
    job.pieces = pieces;
    job.live = live;
    // On failure the first outfit has already been released inside this call, so only the log is
    // left to do.
    const quarn::Result<> started = stream_and_start_chain(ctx, now, ped, std::move(job));
    if (!started) {
        quarn::rt::log("sembla: dressing the picked character failed: {}",
                       quarn::error_display(started.error()));
    }
}

std::size_t cancel_live_outfit_jobs(LiveOutfitJobs& live) {
    return live.cancel_all();
}

} // namespace sembla
