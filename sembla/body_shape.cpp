/*
 * Picks the next ped that lacks the current muscle and weight settings and queues one clothing
 * change for it per step. The settings become a memo entry, the first target without that entry is
 * recorded, its clothes are read, the body pieces are swapped and the result goes to the outfit
 * chain. ModState carries what lasts between steps: settings, memo, busy flag and live jobs. The
 * outfits used for reading and probing are released within the step; the one filled with the new
 * clothes goes along with the job.
 */
#include "sembla/body_shape.hpp"

#include <algorithm>
#include <span>
#include <variant>

#include "quarn-rt/log.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/outfits.hpp"
#include "sembla/mod_state.hpp"
#include "sembla/outfit_jobs.hpp"
#include "sembla/rules.hpp"

namespace sembla {

namespace {

constexpr float k_nearby_radius = 40.0f;
constexpr std::uint32_t k_no_collection = 0;

struct Target {
    quarn::ScriptHandle handle;
    float distance = 0;
};

std::optional<quarn::ScriptHandle> player_handle() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return std::nullopt;
    }
    const quarn::Result<quarn::ScriptHandle> handle = quarn::script_handle_of(player->entity);
    return handle ? std::optional(*handle) : std::nullopt;
}

// The player is not filtered out, so when the pool lists it, its distance of 0 puts it at the
// front.
std::vector<quarn::ScriptHandle> nearby_handles() {
    const std::optional<quarn::PedRef> player = quarn::player_ped();
    if (!player) {
        return {};
    }
    std::vector<Target> near;
    for (const quarn::PedRef& ped : quarn::all_peds()) {
        // The pool entry is looked up again because a listed ped may be gone by now. A different
        // generation means the slot holds another entity.
        const quarn::EntityHandle live = quarn::entity_handle(quarn::PoolIndex::Peds, ped.address);
        if (!live.alive || live.generation != ped.generation) {
            continue;
        }
        const quarn::Result<float> distance = quarn::entity_distance(ped.entity, player->entity);
        // Written as a negated <= so that a NaN distance is rejected too; it would pass a plain >
        // test and then break the ordering the sort relies on. Exactly 40 still counts as near.
        if (!distance || !(*distance <= k_nearby_radius)) {
            continue;
        }
        if (const quarn::Result<quarn::ScriptHandle> handle = quarn::script_handle_of(ped.entity)) {
            near.push_back({*handle, *distance});
        }
    }
    // Stable, so peds at equal distance keep the pool's order.
    std::stable_sort(near.begin(), near.end(),
                     [](const Target& a, const Target& b) { return a.distance < b.distance; });
    std::vector<quarn::ScriptHandle> handles;
    for (const Target& t : near) {
        handles.push_back(t.handle);
    }
    return handles;
}

// The order of the result matters: the step takes the first ped without a matching memo entry. The
// list is built anew on each call, and an empty one makes the step switch stripping off.
std::vector<quarn::ScriptHandle> body_targets(const ModState& state) {
    switch (state.body_target) {
    case BodyTarget::Player:
        if (const std::optional<quarn::ScriptHandle> handle = player_handle()) {
            return {*handle};
        }
        return {};
    case BodyTarget::PickedCharacter: {
        const std::vector<quarn::ReplaceRule>& rules = state.replace_engine.rules;
        // Only the first rule counts, and only if its target is a single entity; other cases give
        // no target.
        if (!rules.empty()) {
            if (const auto* picked = std::get_if<quarn::TargetEntity>(&rules.front().target)) {
                return {picked->handle};
            }
        }
        return {};
    }
    case BodyTarget::NearbyPeds:
        return nearby_handles();
    case BodyTarget::Off:
        break;
    }
    return {};
}

// All four fields must match. A ped remembered with muscle 3 is due again once the setting is 4.
bool memo_holds(const std::vector<BodyShapeMemo>& memo, const BodyShapeMemo& entry) {
    return std::any_of(memo.begin(), memo.end(), [&](const BodyShapeMemo& m) {
        return m.ped == entry.ped && m.muscle == entry.muscle && m.weight == entry.weight &&
               m.strip == entry.strip;
    });
}

bool in_table(std::span<const std::uint32_t> table, std::uint32_t hash) {
    return std::find(table.begin(), table.end(), hash) != table.end();
}

// Matches by hash alone, so a piece goes whichever collection it is worn under.
void remove_kind(std::vector<quarn::OutfitItem>& items, std::span<const std::uint32_t> table) {
    std::erase_if(items, [&](const quarn::OutfitItem& item) { return in_table(table, item.hash); });
}

// One kind of piece at `level` into `items`: the nearest position that fits replaces every
// piece of the kind; none fitting leaves the kind as it was.
void put_kind(std::vector<quarn::OutfitItem>& items, std::uint32_t probe, std::uint8_t level,
              std::span<const std::uint32_t> table) {
    // Level 0 leaves the worn pieces of this kind alone; taking them off is the strip setting's
    // work.
    if (level == 0) {
        return;
    }
    // Level 3 of the 11 muscle pieces tries positions 2, 1, 3, 0, 4 and so on. If position 2 is
    // refused and 1 fits, the piece at 1 is used.
    for (const std::size_t position : body_search_order(level, table.size())) {
        if (const auto fitted = add_body_item(probe, table[position])) {
            remove_kind(items, table);
            items.push_back({fitted->first, fitted->second});
            return;
        }
    }
}

// Takes copies so that sorting leaves the callers' lists as they are. Order is ignored, but
// duplicates count.
bool same_items(std::vector<quarn::OutfitItem> a, std::vector<quarn::OutfitItem> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// The ped's clothes with the shape applied, or none when they cannot be read.
std::optional<std::vector<quarn::OutfitItem>> shaped_items(const ModState& state,
                                                           const quarn::PedRef& ped,
                                                           std::vector<quarn::OutfitItem>& worn) {
    const quarn::Result<std::uint32_t> captured = quarn::capture_outfit(ped);
    if (!captured) {
        return std::nullopt;
    }
    worn = quarn::outfit_items(*captured);
    // Given back before the probe is allocated, so the early return below has no slot to release.
    quarn::release_outfit(*captured);
    const quarn::Result<std::uint32_t> probe = quarn::alloc_outfit();
    if (!probe) {
        return std::nullopt;
    }
    std::vector<quarn::OutfitItem> shaped = worn;
    // Strip wins over the levels: with strip on and muscle at 5, pieces are only removed.
    if (state.body_shape_strip) {
        remove_kind(shaped, k_muscle_items);
        remove_kind(shaped, k_weight_items);
    } else {
        put_kind(shaped, *probe, state.body_muscle, k_muscle_items);
        put_kind(shaped, *probe, state.body_weight, k_weight_items);
    }
    quarn::release_outfit(*probe);
    return shaped;
}

// Erasing the ped's old entry first keeps one entry per ped and moves it to the back. In a full
// memo of 256, updating a known ped leaves 255 and pushes nobody out.
void remember_shape(std::vector<BodyShapeMemo>& memo, const BodyShapeMemo& entry) {
    std::erase_if(memo, [&](const BodyShapeMemo& m) { return m.ped == entry.ped; });
    if (memo.size() >= k_body_shape_memo_max) {
        drop_oldest_memo(memo);
    }
    memo.push_back(entry);
}

// Steps 11 to 14: the new clothes into the chain's two slots, and the chain queued.
void start_body_job(ModState& state, const quarn::Ctx& ctx, const quarn::PedRef& ped,
                    const std::vector<quarn::OutfitItem>& shaped) {
    const quarn::Result<std::uint32_t> first = quarn::alloc_outfit();
    if (!first) {
        return;
    }
    const std::uint32_t pieces = shaped.empty() ? 0 : add_items(*first, shaped);
    if (pieces == 0) {
        // No job holds this outfit yet, so it has to be released here.
        quarn::release_outfit(*first);
        return;
    }
    // The job receives a copy that shares this flag, so clearing it through the job also clears it
    // for the state.
    state.body_shape_busy.set(true);
    OutfitFlowJob job;
    job.flow = OutfitFlow::BodyShape;
    job.first_outfit = *first;
    job.pieces = pieces;
    job.busy = state.body_shape_busy;
    job.live = state.outfit_jobs;
    const quarn::Result<> started = stream_and_start_chain(ctx, ctx.now_ms, ped, std::move(job));
    if (!started) {
        // Without a running chain nothing else would clear the flag, and a flag left set holds
        // back later steps.
        state.body_shape_busy.set(false);
        quarn::rt::log("sembla: body shape failed: {}", quarn::error_display(started.error()));
    }
}

} // namespace

std::vector<std::size_t> body_search_order(std::uint8_t level, std::size_t size) {
    std::vector<std::size_t> order;
    if (level == 0 || size == 0) {
        return order;
    }
    // The guard above matters because both subtractions are unsigned and would wrap at 0. The
    // minimum pulls a level past the table back to its end: level 30 of 11 entries starts at 10.
    const auto k = static_cast<std::int64_t>(std::min<std::size_t>(level - 1u, size - 1));
    const auto n = static_cast<std::int64_t>(size);
    // Signed arithmetic lets k - d drop below 0 and be filtered out. Distances up to n - 1 reach
    // both ends from any start.
    for (std::int64_t d = 0; d < n; ++d) {
        for (const std::int64_t at : {k - d, k + d}) {
            // At distance 0 both candidates are k, and the search through `order` drops the
            // second.
            if (at >= 0 && at < n &&
                std::find(order.begin(), order.end(), static_cast<std::size_t>(at)) ==
                    order.end()) {
                order.push_back(static_cast<std::size_t>(at));
            }
        }
    }
    return order;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> add_body_item(std::uint32_t probe,
                                                                     std::uint32_t hash) {
    namespace outfits = quarn::offsets::outfits;
    // The collection that worked is returned with the hash, because the real outfit needs the same
    // pair.
    for (const std::uint32_t collection : {DEFAULT_ITEM_COLLECTION, k_no_collection}) {
        if (!quarn::edit_outfit(outfits::k_cmd_add_item, probe, {hash, collection}, "")) {
            continue;
        }
        // The removal passes the bare hash, not the collection the add used; the game's answer
        // is its own.
        (void)quarn::edit_outfit(outfits::k_cmd_remove_item, probe, {hash, k_no_collection},
                                 "the outfit has no such item");
        return std::pair{hash, collection};
    }
    return std::nullopt;
}

void drop_oldest_memo(std::vector<BodyShapeMemo>& memo) {
    if (!memo.empty()) {
        memo.erase(memo.begin());
    }
}

void body_shape_step(ModState& state, const quarn::Ctx& ctx) {
    const BodyShapeMemo shape{{}, state.body_muscle, state.body_weight, state.body_shape_strip};
    // With nothing to apply, the targets are not even looked up and the memo stays as it is.
    if (shape.muscle == 0 && shape.weight == 0 && !shape.strip) {
        return;
    }
    std::optional<BodyShapeMemo> next;
    for (const quarn::ScriptHandle& handle : body_targets(state)) {
        BodyShapeMemo entry = shape;
        entry.ped = handle;
        if (!memo_holds(state.body_shape_memo, entry)) {
            next = entry;
            break;
        }
    }
    if (!next) {
        // Only the strip switch ends by itself. The levels stay set, so a ped that comes near
        // later is still shaped.
        state.body_shape_strip = false;
        return;
    }
    // Kept whatever happens next: the same shape is not tried on this ped again until a
    // setting changes.
    remember_shape(state.body_shape_memo, *next);
    const std::optional<quarn::PedRef> ped = quarn::ped_from_handle(next->ped);
    if (!ped) {
        return;
    }
    std::vector<quarn::OutfitItem> worn;
    const std::optional<std::vector<quarn::OutfitItem>> shaped = shaped_items(state, *ped, worn);
    if (!shaped) {
        return;
    }
    // A piece that was already worn is removed and appended again, which changes only the order;
    // the comparison ignores that and no job is started.
    if (same_items(*shaped, worn)) {
        quarn::rt::log("sembla: body shape: nothing to change (or no piece fits this character)");
        return;
    }
    start_body_job(state, ctx, *ped, *shaped);
}

} // namespace sembla
