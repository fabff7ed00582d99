/*
 * Runs the game's outfit commands and carries unfinished outfit changes as jobs in the game state.
 * `apply_outfit` reads the source's items, rebuilds them in a copy, asks the game to stream it and
 * queues a job; `run_due_outfit_jobs` then steps the job until the copy has streamed, the ped has
 * been dressed and a fresh capture of its clothes matches. `finish` and `cancel_outfit_jobs` take
 * a job out of the list before they release its two slots and call its completion. The state is
 * borrowed in short scopes that end before a game command or completion runs, because a completion
 * may need the state itself.
 */
#include "quarn/game/outfits.hpp"

#include <algorithm>
#include <array>

#include "quarn-rt/abi.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// Scratch space the stream function writes into.
constexpr std::size_t k_stream_scratch_size = 32;

using OutfitRecordFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t outfit);
using LockWordFn = void(QUARN_WINAPI*)(std::uint64_t lock_word);
using StreamOutfitFn = std::uint8_t(QUARN_WINAPI*)(std::uint32_t outfit, std::uint32_t mode,
                                                   void* scratch_a, void* scratch_b);

// `results` is how many result slots the caller wants back: 0 when the answer is ignored, 1 to
// read `slots[0]`, 2 to read `slots[1]` as well.
Result<CommandResult> run(std::uint64_t command, const CommandArgs& args, std::uint32_t results) {
    return call_command(command, args, results);
}

CommandArgs one_slot(std::uint64_t value) {
    CommandArgs args;
    args.push_u64(value);
    return args;
}

// The two words go in the order `outfit_stream_key` received them, `word` first.
void push_key(CommandArgs& args, const OutfitKey& key) {
    args.push_u64(key.word);
    args.push_u64(key.word2);
}

// A failed call and an answer of 0 both come back as false. It does not test whether the key is
// streamed; `dress_ped` and the job step do that first.
bool dress_command(const ScriptHandle& handle, const OutfitKey& key) {
    CommandArgs args;
    args.push_handle(handle);
    push_key(args, key);
    args.push_u64(0);
    const Result<CommandResult> r = run(offsets::outfits::k_cmd_dress_ped, args, 1);
    return r && r->slots[0] != 0;
}

// An id that is no longer listed returns early, so a job's slots are released and its completion
// called once at most.
void finish(GameStateCell state, std::uint64_t id, OutfitOutcome outcome) {
    OutfitJob job;
    {
        auto held = state.borrow_mut();
        std::vector<OutfitJob>& jobs = held->outfit_jobs.jobs;
        const auto it =
            std::find_if(jobs.begin(), jobs.end(), [&](const OutfitJob& j) { return j.id == id; });
        if (it == jobs.end()) {
            return;
        }
        // Moved out before the erase, which would otherwise destroy the completion that still has
        // to be called.
        job = std::move(*it);
        jobs.erase(it);
    }
    release_outfit(job.context.caller_outfit);
    release_outfit(job.new_outfit);
    // Called last, with the borrow over and both slots released, so a completion may start another
    // outfit from here.
    if (job.context.completion) {
        job.context.completion->finished(job.context.ped, outcome);
    }
}

} // namespace

Result<std::uint32_t> alloc_outfit() {
    const Result<CommandResult> r = run(offsets::outfits::k_cmd_alloc, CommandArgs{}, 1);
    if (!r) {
        return std::unexpected(r.error());
    }
    // Only the low 16 bits decide whether there was a slot; the id handed out keeps 32 bits.
    if (static_cast<std::uint16_t>(r->slots[0]) == offsets::outfits::k_no_outfit) {
        return std::unexpected(FrameworkError::refused("no free outfit"));
    }
    return static_cast<std::uint32_t>(r->slots[0]);
}

void release_outfit(std::uint32_t outfit) {
    (void)run(offsets::outfits::k_cmd_release, one_slot(outfit), 0);
}

Result<> edit_outfit(std::uint64_t command, std::uint32_t outfit, OutfitItem item,
                     std::string_view refusal) {
    CommandArgs args;
    args.push_u64(outfit);
    args.push_u64(item.slot());
    const Result<CommandResult> r = run(command, args, 1);
    // A call that failed keeps its own error; `refusal` is only for a command that ran and
    // answered 0.
    if (!r) {
        return std::unexpected(r.error());
    }
    if (r->slots[0] == 0) {
        return std::unexpected(FrameworkError::refused(refusal));
    }
    return {};
}

Result<OutfitKey> outfit_stream_key(std::uint32_t outfit) {
    const Result<CommandResult> r = run(offsets::outfits::k_cmd_stream_key, one_slot(outfit), 2);
    if (!r) {
        return std::unexpected(r.error());
    }
    return OutfitKey{r->slots[0], static_cast<std::uint32_t>(r->slots[1])};
}

bool outfit_key_streamed(const OutfitKey& key) {
    CommandArgs args;
    push_key(args, key);
    const Result<CommandResult> r = run(offsets::outfits::k_cmd_key_streamed, args, 1);
    return r && r->slots[0] != 0;
}

bool outfit_streamed(std::uint32_t outfit) {
    const Result<OutfitKey> key = outfit_stream_key(outfit);
    return key && outfit_key_streamed(*key);
}

// The key is tested before the ped, so a gone ped with an unstreamed key gives false, not an
// error.
Result<bool> dress_ped(const OutfitKey& key, const EntityRef& ped) {
    if (!outfit_key_streamed(key)) {
        return false;
    }
    const Result<ScriptHandle> handle = script_handle_of(ped);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    return dress_command(*handle, key);
}

std::vector<OutfitItem> outfit_items(std::uint32_t outfit) {
    std::vector<OutfitItem> items;
    const auto record_of = game_function<OutfitRecordFn>(offsets::outfits::k_fn_record);
    const auto lock = game_function<LockWordFn>(offsets::outfits::k_fn_lock);
    const auto unlock = game_function<LockWordFn>(offsets::outfits::k_fn_unlock);
    // All three functions must resolve before the lock is taken. Without them the list is empty,
    // which `apply_outfit` reports as an empty outfit.
    if (record_of == nullptr || lock == nullptr || unlock == nullptr) {
        return items;
    }
    const std::uint64_t lock_word = game_address(offsets::outfits::k_lock_word);
    lock(lock_word);
    const std::uint64_t record = record_of(outfit);
    // A missing record falls through to the unlock below. An early return between the two lock
    // calls would leave the game's lock held.
    if (record != 0) {
        // An unreadable count becomes 0 and a count of 300 becomes 255, which bounds the buffer
        // sized from it.
        const std::uint32_t count = std::min<std::uint32_t>(
            read_u32_checked(record + offsets::outfits::k_item_count).value_or(0),
            k_outfit_items_max);
        const std::optional<std::uint64_t> array =
            read_ptr_checked(record + offsets::outfits::k_item_array);
        if (count > 0 && array) {
            // The array is copied as raw bytes, so `OutfitItem` must keep the layout of the game's
            // own elements. A failed read clears the list, so blank items are not taken for
            // clothes.
            items.resize(count);
            if (!read_bytes_checked(*array, std::as_writable_bytes(std::span(items)))) {
                items.clear();
            }
        }
    }
    unlock(lock_word);
    return items;
}

// On success the caller owns the new slot and must release it. The slot is taken before the ped is
// looked up, so every later failure has to give it back.
Result<std::uint32_t> capture_outfit(const PedRef& ped) {
    const Result<std::uint32_t> outfit = alloc_outfit();
    if (!outfit) {
        return outfit;
    }
    const Result<ScriptHandle> handle = script_handle_of(ped.entity);
    if (!handle) {
        release_outfit(*outfit);
        return std::unexpected(handle.error());
    }
    CommandArgs args;
    args.push_handle(*handle);
    args.push_u64(*outfit);
    const Result<CommandResult> r = run(offsets::outfits::k_cmd_capture, args, 1);
    if (!r || r->slots[0] == 0) {
        release_outfit(*outfit);
        return std::unexpected(FrameworkError::refused("the ped's clothes can't be read"));
    }
    return outfit;
}

// Needs a free outfit slot for the moment of the capture; if there is none the answer is false,
// the same as for other clothes.
bool ped_wears_items(const ScriptHandle& handle, std::span<const OutfitItem> sorted_items) {
    if (handle.empty()) {
        return false;
    }
    const std::optional<PedRef> ped = ped_from_handle(handle);
    if (!ped) {
        return false;
    }
    const Result<std::uint32_t> captured = capture_outfit(*ped);
    if (!captured) {
        return false;
    }
    std::vector<OutfitItem> worn = outfit_items(*captured);
    release_outfit(*captured);
    // The capture comes in the game's order, so it is sorted to meet `sorted_items`. The
    // four-iterator `std::equal` compares lengths too, so a missing or extra item is a mismatch.
    std::sort(worn.begin(), worn.end());
    return std::equal(worn.begin(), worn.end(), sorted_items.begin(), sorted_items.end());
}

// The job takes over `context.caller_outfit` only once it is queued. After an error that slot
// still belongs to the caller, and the completion is not called.
Result<> apply_outfit(std::uint32_t source, GameStateCell state, std::uint64_t now,
                      const PedRef& ped, OutfitContext context) {
    const Result<ScriptHandle> handle = script_handle_of(ped.entity);
    if (!handle) {
        return std::unexpected(handle.error());
    }
    std::vector<OutfitItem> items = outfit_items(source);
    if (items.empty()) {
        return std::unexpected(FrameworkError::invalid_argument("the outfit is empty"));
    }
    const Result<std::uint32_t> copy = alloc_outfit();
    if (!copy) {
        return std::unexpected(copy.error());
    }
    // The first refused item releases the partly filled copy, so an incomplete outfit is never
    // streamed.
    for (const OutfitItem& item : items) {
        const Result<> added = edit_outfit(offsets::outfits::k_cmd_add_item, *copy, item,
                                           "the game has no such item, or it doesn't fit");
        if (!added) {
            release_outfit(*copy);
            return added;
        }
    }
    const auto stream = game_function<StreamOutfitFn>(offsets::outfits::k_fn_stream);
    std::array<std::uint8_t, k_stream_scratch_size> scratch_a{};
    std::array<std::uint8_t, k_stream_scratch_size> scratch_b{};
    // The function needs both scratch buffers, but only its answer is used here: 0 is a refusal.
    if (stream == nullptr ||
        stream(*copy, offsets::outfits::k_stream_mode, scratch_a.data(), scratch_b.data()) == 0) {
        release_outfit(*copy);
        return std::unexpected(FrameworkError::refused("the game won't stream the outfit"));
    }
    auto held = state.borrow_mut();
    OutfitJobList& list = held->outfit_jobs;
    OutfitJob job;
    job.id = list.next_id++;
    // Due at once, so the first run at or after `now` steps it. Started at 1000, it may wait for
    // the stream until 11000.
    job.due_ms = now;
    job.deadline_ms = now + k_outfit_job_timeout_ms;
    job.context = std::move(context);
    job.items = std::move(items);
    job.ped = *handle;
    job.new_outfit = *copy;
    list.jobs.push_back(std::move(job));
    return {};
}

// Copies what it needs out of the job and drops the borrow before any game command; later changes
// find the job again by id, since the list may have changed.
OutfitJobAnswer step_outfit_job(GameStateCell state, std::uint64_t id, std::uint64_t now) {
    OutfitJob::Stage stage;
    std::uint32_t copy = 0;
    std::uint64_t deadline = 0;
    ScriptHandle ped;
    std::vector<OutfitItem> items;
    {
        auto held = state.borrow();
        const std::vector<OutfitJob>& jobs = held->outfit_jobs.jobs;
        const auto it =
            std::find_if(jobs.begin(), jobs.end(), [&](const OutfitJob& j) { return j.id == id; });
        if (it == jobs.end()) {
            return {};
        }
        stage = it->stage;
        copy = it->new_outfit;
        deadline = it->deadline_ms;
        ped = it->ped;
        if (stage == OutfitJob::Stage::Wearing) {
            items = it->items;
        }
    }
    const auto again = [&](std::uint64_t due, bool wearing) {
        auto held = state.borrow_mut();
        for (OutfitJob& j : held->outfit_jobs.jobs) {
            if (j.id == id) {
                j.due_ms = due;
                // Entering the second wait sorts the items once for `ped_wears_items` and starts a
                // new deadline: a copy dressed at 3000 has until 13000 to be seen on the ped.
                if (wearing && j.stage == OutfitJob::Stage::Streaming) {
                    j.stage = OutfitJob::Stage::Wearing;
                    j.deadline_ms = now + k_outfit_job_timeout_ms;
                    std::sort(j.items.begin(), j.items.end());
                }
            }
        }
        return OutfitJobAnswer{true, due};
    };
    if (stage == OutfitJob::Stage::Streaming) {
        const bool streamed = outfit_streamed(copy);
        // The deadline itself no longer waits. For a job started at 0, the run at 9999 retries and
        // the run at 10000 fails, unless the copy has streamed by then.
        if (!streamed && now < deadline) {
            return again(now + k_outfit_job_retry_ms, false);
        }
        // A default `Result` holds a key, not an error, so the test below has to ask `streamed` as
        // well.
        const Result<OutfitKey> key = streamed ? outfit_stream_key(copy) : Result<OutfitKey>();
        // An accepted command only moves the job on to checking the clothes; a refused one fails
        // the job without a retry.
        if (streamed && key && dress_command(ped, *key)) {
            return again(now + k_outfit_job_retry_ms, true);
        }
        finish(state, id, OutfitOutcome::Failed);
        return {};
    }
    // False also covers a ped that is gone and a capture that found no slot, so those cases wait
    // for the deadline too.
    const bool worn = ped_wears_items(ped, items);
    if (!worn && now < deadline) {
        return again(now + k_outfit_job_retry_ms, false);
    }
    finish(state, id, worn ? OutfitOutcome::Worn : OutfitOutcome::Failed);
    return {};
}

void run_due_outfit_jobs(GameStateCell state, std::uint64_t now) {
    // Ids are collected first because a step can erase jobs and a completion can add some, which
    // would invalidate a walk over the live list. An id that has vanished by its turn does
    // nothing.
    std::vector<std::uint64_t> due;
    {
        auto held = state.borrow();
        for (const OutfitJob& j : held->outfit_jobs.jobs) {
            if (j.due_ms <= now) {
                due.push_back(j.id);
            }
        }
    }
    for (const std::uint64_t id : due) {
        (void)step_outfit_job(state, id, now);
    }
}

std::size_t cancel_outfit_jobs(GameStateCell state) {
    std::vector<OutfitJob> jobs;
    {
        auto held = state.borrow_mut();
        // Swapping empties the live list before any completion runs, so a job started by a
        // completion lands in the fresh list and is not cancelled here.
        jobs.swap(held->outfit_jobs.jobs);
    }
    for (OutfitJob& job : jobs) {
        release_outfit(job.context.caller_outfit);
        release_outfit(job.new_outfit);
        if (job.context.completion) {
            job.context.completion->finished(job.context.ped, OutfitOutcome::Cancelled);
        }
    }
    return jobs.size();
}

} // namespace quarn
