/*
 * Applies replacement rules in two ways: those with a game model redirect model indexes and swap
 * or dress peds, and the others fill a list of scene instances that tick hands to the outlets.
 * Enabling redirects first and then tries the player swap, which tick repeats on a timer;
 * disabling, or new rules while enabled, undoes all that through restore. Copies of ReplaceCaches
 * share one block of marks, whose generation changes with the rules. Borrows of caches and game
 * state are kept short and end before calls that borrow the same data again.
 */
#include "quarn/game/replace.hpp"

#include <algorithm>

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/cameras.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/outfits.hpp"
#include "quarn/game/player_ped.hpp"
#include "quarn/game/streaming.hpp"

namespace quarn {

// ---- ReplaceCaches --------------------------------------------------------------------------

struct ReplaceCaches::Block {
    // Starts at 1 for the object that allocates the block; the holder that brings it to 0 deletes
    // it. The count is a plain integer, so copies must stay on one thread.
    std::uint32_t holders = 1;
    rt::BorrowCount count;
    ReplaceCacheData data;
};

ReplaceCaches::ReplaceCaches() : block_(new Block) {}

// Shares the block instead of copying the data, so marks set through one copy are seen through
// all.
ReplaceCaches::ReplaceCaches(const ReplaceCaches& other) noexcept : block_(other.block_) {
    ++block_->holders;
}

ReplaceCaches& ReplaceCaches::operator=(const ReplaceCaches& other) noexcept {
    ++other.block_->holders; // first, so that assigning a copy to itself keeps the record
    if (--block_->holders == 0) {
        delete block_;
    }
    block_ = other.block_;
    return *this;
}

ReplaceCaches::~ReplaceCaches() {
    if (--block_->holders == 0) {
        delete block_;
    }
}

rt::SharedBorrow<ReplaceCacheData> ReplaceCaches::borrow(std::source_location where) const {
    return rt::BorrowRef<ReplaceCacheData>(block_->count, block_->data).borrow(where);
}

rt::ExclusiveBorrow<ReplaceCacheData> ReplaceCaches::borrow_mut(std::source_location where) const {
    return rt::BorrowRef<ReplaceCacheData>(block_->count, block_->data).borrow_mut(where);
}

// Begins a new rule set: the marks of the old one are dropped, and so are the remembered log
// texts, so a message can appear once more. The counter goes from 0xFFFFFFFF to 1, so a bump never
// yields 0.
void ReplaceCaches::bump_generation(std::source_location where) const {
    auto held = borrow_mut(where);
    held->generation = held->generation == 0xFFFFFFFF ? 1 : held->generation + 1;
    held->done.clear();
    held->failed.clear();
    held->streaming.clear();
    held->logged.clear();
}

std::uint32_t ReplaceCaches::generation() const {
    return borrow()->generation;
}

std::uint32_t ReplaceCaches::holders() const {
    return block_->holders;
}

void log_once(const ReplaceCaches& caches, std::string_view text) {
    {
        auto held = caches.borrow_mut();
        std::vector<std::string>& logged = held->logged;
        // The list stays sorted, since both this search and the insertion below use lower_bound;
        // appending at the end would break the duplicate test.
        const auto at = std::lower_bound(logged.begin(), logged.end(), text);
        if (at != logged.end() && *at == text) {
            return;
        }
        logged.insert(at, std::string(text));
    }
    // Logged after the block above has released the exclusive borrow, so the caches are free while
    // the logger runs.
    rt::log(text);
}

// ---- Rules ----------------------------------------------------------------------------------

namespace {

bool listed(const std::vector<std::uint64_t>& list, std::uint64_t model) {
    return std::find(list.begin(), list.end(), model) != list.end();
}

bool clothed(const GameModelReplacement& replacement) {
    return !std::holds_alternative<ClothingNone>(replacement.clothing);
}

// Unlike bump_generation, this keeps the generation and the logged texts, so peds are looked at
// again without repeating old messages.
void clear_marks(ReplaceCacheData& caches) {
    caches.done.clear();
    caches.failed.clear();
    caches.streaming.clear();
}

// Compares without asking the pool, so a match says the record names this ped, not that the ped is
// alive.
bool record_is(const PedRecord& record, std::uint64_t address, std::uint32_t generation) {
    return record.present != 0 && record.address == address && record.generation == generation;
}

bool record_live(const PedRecord& record) {
    if (record.present == 0) {
        return false;
    }
    const EntityHandle h = entity_handle(PoolIndex::Peds, record.address);
    return h.alive && h.generation == record.generation;
}

// Every ped model but the listed ones onto B's model index, with the undo list kept under the
// game state; answers how many were redirected.
std::uint64_t redirect_all_peds(const ReplaceCaches& caches, GameStateCell state,
                                std::uint64_t replacement,
                                const std::vector<std::uint64_t>& except) {
    Result<ModelInfo> info = lookup_model(replacement);
    // A model that exists but is not a ped is turned into an error here, so that both failures
    // share the one report below and no ped is given a non-ped index.
    if (info && info->kind != offsets::model_info::k_kind_ped) {
        info = std::unexpected(FrameworkError(ErrorKind::WrongModelKind));
    }
    if (!info) {
        log_once(caches, rt::format("replace: redirect_all_peds -> {} failed: {}",
                                    format_model_hash(replacement), error_display(info.error())));
        return 0;
    }
    const std::vector<std::uint64_t> models = all_ped_models();
    std::uint64_t count = 0;
    {
        // One exclusive borrow spans the loop, so nothing called inside it may borrow the game
        // state.
        auto held = state.borrow_mut();
        std::vector<RedirectUndo>& undo = held->redirect_undo;
        for (const std::uint64_t model : models) {
            if (listed(except, model)) {
                continue;
            }
            // Gives the index the model had before, or nothing when it could not be set; such a
            // model is neither counted nor recorded.
            const std::optional<std::uint32_t> previous = set_model_index(model, info->index);
            if (!previous) {
                continue;
            }
            // Only the first index is kept for undoing. Example: a model at index 7 goes to 12 and
            // later to 20; the second call reports 12 as previous, but the entry still says 7, the
            // index to return to.
            const bool known = std::any_of(undo.begin(), undo.end(),
                                           [&](const RedirectUndo& u) { return u.model == model; });
            if (!known) {
                undo.push_back({model, *previous});
            }
            ++count;
        }
    }
    rt::log("model redirect: {} ped models -> {} (id {:#x}, excluded {})", count,
            format_model_hash(replacement), info->index, except.size());
    return count;
}

// The redirects of one game-model rule.
std::uint64_t redirect_rule(const ReplaceCaches& caches, GameStateCell state,
                            const TargetFilter& target, std::uint64_t replacement) {
    std::uint64_t count = 0;
    if (const auto* one = std::get_if<TargetModel>(&target)) {
        // A model is never redirected to itself. This case logs its failure, whereas the list
        // cases below merely leave failing models out of the count.
        if (one->model != replacement) {
            const Result<> r = redirect_model(state, one->model, replacement);
            if (r) {
                ++count;
            } else {
                log_once(caches,
                         rt::format("replace: redirect {} -> {} failed: {}",
                                    format_model_hash(one->model), format_model_hash(replacement),
                                    error_display(r.error())));
            }
        }
    } else if (const auto* many = std::get_if<TargetModels>(&target)) {
        for (const std::uint64_t model : many->models) {
            if (model != replacement && redirect_model(state, model, replacement)) {
                ++count;
            }
        }
    } else if (const auto* peds = std::get_if<TargetPedsExcept>(&target)) {
        count += redirect_all_peds(caches, state, replacement, peds->except);
    } else if (const auto* cars = std::get_if<TargetVehiclesExcept>(&target)) {
        // Walks the whole vehicle catalogue, so one rule can cause many redirects; the replacement
        // itself is passed over even when the exception list does not name it.
        for (const VehicleModelEntry& vehicle : vehicle_catalogue()) {
            if (vehicle.model != replacement && !listed(cars->except, vehicle.model) &&
                redirect_model(state, vehicle.model, replacement)) {
                ++count;
            }
        }
    }
    return count;
}

} // namespace

// The kind matters only to the two filters with exceptions; a filter that names models matches
// them whatever the entity is. With skip_when_already an entity that already has the replacement
// model never matches, which stops a ped from being swapped for its own kind again and again.
bool target_matches(const TargetFilter& filter, std::uint64_t model, EntityKind kind,
                    bool skip_when_already, std::uint64_t replacement) {
    if (skip_when_already && model == replacement) {
        return false;
    }
    if (const auto* one = std::get_if<TargetModel>(&filter)) {
        return one->model == model;
    }
    if (const auto* many = std::get_if<TargetModels>(&filter)) {
        return listed(many->models, model);
    }
    if (const auto* peds = std::get_if<TargetPedsExcept>(&filter)) {
        return kind == EntityKind::Ped && !listed(peds->except, model);
    }
    if (const auto* cars = std::get_if<TargetVehiclesExcept>(&filter)) {
        return kind == EntityKind::Vehicle && !listed(cars->except, model);
    }
    return false;
}

// ---- ReplaceEngine --------------------------------------------------------------------------

ReplaceEngine::ReplaceEngine(std::unique_ptr<ReplaceOutlets> outlets)
    : outlets_(std::move(outlets)) {
    // tick clears this vector and fills it again, so the room reserved here is reused from frame
    // to frame.
    instances.reserve(k_initial_instance_room);
}

bool ReplaceEngine::has_game_model_rule() const {
    return std::any_of(rules.begin(), rules.end(),
                       [](const ReplaceRule& r) { return r.game_model() != nullptr; });
}

// Any rule without a game model counts as a mesh rule; the two tests are not opposites, as a mixed
// rule list satisfies both.
bool ReplaceEngine::has_mesh_rule() const {
    return std::any_of(rules.begin(), rules.end(),
                       [](const ReplaceRule& r) { return r.game_model() == nullptr; });
}

void ReplaceEngine::set_rules(GameStateCell state, std::uint64_t now,
                              std::vector<ReplaceRule> new_rules) {
    state.borrow_mut()->model_outfit_key = &model_outfit_key;
    // While disabled the rules are just stored; their redirects wait for set_enabled.
    if (enabled == 0) {
        rules = std::move(new_rules);
        caches.bump_generation();
        return;
    }
    // The old redirects are undone before the new ones are made. Otherwise a model that the new
    // rules no longer target would stay redirected.
    restore(state, now);
    rules = std::move(new_rules);
    caches.bump_generation();
    enabled = 1;
    apply_redirects(state, now);
    // With the timer at 0 the next tick tries the swap again at once instead of waiting a full
    // interval, which helps when the model is still streaming.
    swap_timer = 0;
    swap_live_player(state, now);
}

// Turning on does not restore first, so a repeated call applies the redirects again over the
// existing ones.
void ReplaceEngine::set_enabled(GameStateCell state, std::uint64_t now, bool on) {
    enabled = on ? 1 : 0;
    if (!on) {
        restore(state, now);
        return;
    }
    state.borrow_mut()->model_outfit_key = &model_outfit_key;
    apply_redirects(state, now);
    swap_timer = 0;
    swap_live_player(state, now);
}

void ReplaceEngine::tick(GameStateCell state, std::uint64_t now, float step) {
    if (enabled == 0) {
        return;
    }
    clock += step;
    swap_timer -= step;
    if (swap_timer <= 0) {
        // Set to the full interval rather than increased by it, so one long step leads to a single
        // attempt and not to a burst.
        swap_timer = k_swap_interval_s;
        if (has_game_model_rule()) {
            swap_live_player(state, now);
        }
    }
    if (!has_mesh_rule()) {
        // Clears once after the last mesh rule has gone; the flag then keeps later ticks from
        // clearing again.
        if (scene_shown != 0) {
            clear_scene();
        }
        return;
    }
    instances.clear();
    build_overlays(state, now, instances);
    last_instance_count = instances.size();
    if (outlets_) {
        if (const Result<Scene3dView> view = world_snapshot()) {
            // Instances past the limit are not submitted, while last_instance_count keeps the full
            // number that was built.
            const std::size_t n = std::min(instances.size(), k_max_submitted_instances);
            (void)outlets_->submit(*view, std::span<const Scene3dInstance>(instances.data(), n));
        }
    }
    scene_shown = 1; // also without a renderer, so that a later one is cleared
}

void ReplaceEngine::clear_scene() {
    scene_shown = 0;
    last_instance_count = 0;
    if (outlets_) {
        outlets_->clear();
    }
}

// Undoes everything the engine changed, in steps that do not depend on each other's success: jobs
// and marks, redirects, the player swap, hidden entities, the scene. It leaves the rules and the
// enabled flag to the callers.
void ReplaceEngine::restore(GameStateCell state, std::uint64_t now) {
    (void)now;
    // Jobs left running would keep two game outfit slots each, and nothing runs them after an
    // unload; their completions only drop the peds from pending.
    cancel_outfit_jobs(state);
    clear_marks(*caches.borrow_mut());
    redirect_count = 0;
    restore_redirects(state);

    if (swapped != 0) {
        // Dropped before the attempt, so a return that cannot happen now, such as with the player
        // in a vehicle, is not tried again by the next restore. The records stay in that case, and
        // a later swap still finds the own ped in them.
        swapped = 0;
        if (original_ped_alive(state)) {
            PedRecord own;
            PedRecord swap;
            {
                // Both records are copied out so that this shared borrow ends before the exclusive
                // one further down.
                auto held = state.borrow();
                own = held->own_ped;
                swap = held->swap_ped;
            }
            const bool own_live = record_live(own);
            const bool swap_live = record_live(swap);
            const std::optional<PedRef> player = player_ped();
            // Without a player this is a default result that is never used, because the condition
            // below tests the player too.
            const Result<PedRef> vehicle =
                player ? vehicle_of(player->address, player->generation) : Result<PedRef>();
            if (own_live && player && vehicle && vehicle->absent()) {
                // Read before the switch, while the player is still the swap ped; the own ped is
                // then put at this place and heading.
                const Result<Vec3> at = ped_position(player->address, player->generation);
                const Result<float> heading = ped_heading(player->address, player->generation);
                const PedRef own_ref = PedRef::make(own.address, own.generation);
                if (at && heading && player_switch(own_ref)) {
                    (void)set_ped_position(own.address, own.generation, *at);
                    (void)set_ped_heading(own.address, own.generation, *heading);
                    // Removed only once the player has left it. If the switch fails, this ped is
                    // still the player and has to stay.
                    if (swap_live) {
                        (void)remove_entity({swap.address, swap.generation, EntityKind::Ped});
                    }
                    {
                        auto held = state.borrow_mut();
                        held->own_ped = {};
                        held->swap_ped = {};
                    }
                    rt::log("player model: back to the player's own ped");
                }
            }
        }
    }

    std::vector<ScriptHandle> shown;
    // Swapping empties the member list before the loop, so each handle is handled once; a handle
    // that no longer resolves to an entity is skipped.
    shown.swap(hidden);
    for (const ScriptHandle& handle : shown) {
        if (const Result<EntityRef> entity = entity_from_handle(handle)) {
            (void)reset_entity_opacity(*entity);
        }
    }
    last_instance_count = 0;
    if (scene_shown != 0) {
        clear_scene();
    }
}

std::uint64_t ReplaceEngine::apply_redirects(GameStateCell state, std::uint64_t now) {
    std::uint64_t total = 0;
    for (const ReplaceRule& rule : rules) {
        const GameModelReplacement* replacement = rule.game_model();
        // Mesh rules change no model index and take no part in redirects.
        if (replacement == nullptr) {
            continue;
        }
        (void)keep_model_loaded(state, now, replacement->model);
        total += redirect_rule(caches, state, rule.target, replacement->model);
    }
    // Assigned, not added, so that it describes this pass alone; swap_live_player reads 0 as a
    // reason to try again.
    redirect_count = total;
    return total;
}

// One pass over the player and the peds nearby: retry redirects, wait out a cutscene, swap the
// player if a rule matches, otherwise dress the player and then the others. A pass that tries a
// swap stops there, and dressing is left to the next pass.
void ReplaceEngine::swap_live_player(GameStateCell state, std::uint64_t now) {
    if (redirect_count == 0 && has_game_model_rule()) {
        apply_redirects(state, now); // redirects that found nothing are tried again
    }
    if (cutscene_running()) {
        // Remembered so that the first pass after the cutscene can clear the marks; during it
        // nobody is swapped or dressed.
        caches.borrow_mut()->cutscene_seen = 1;
        return;
    }
    std::uint32_t generation = 0;
    {
        auto held = caches.borrow_mut();
        if (held->cutscene_seen != 0) {
            held->cutscene_seen = 0;
            clear_marks(*held); // everybody is dressed again after a cutscene
        }
        // Taken in the same borrow as the marks and given to the dressing calls, which tie their
        // work to this rule set.
        generation = held->generation;
    }

    const std::optional<PedRef> player = player_ped();
    const Result<std::uint64_t> model =
        player ? entity_model(player->entity)
               : Result<std::uint64_t>(std::unexpected(FrameworkError(ErrorKind::NotInGame)));
    if (player && model) {
        PedRecord swap;
        {
            auto held = state.borrow();
            swap = held->swap_ped;
        }
        // The swapped flag alone is not enough, since the player may have moved to another ped
        // since; address and generation must match the record.
        const bool on_own_swap_ped =
            swapped != 0 && record_is(swap, player->address, player->generation);
        for (const ReplaceRule& rule : rules) {
            const GameModelReplacement* replacement = rule.game_model();
            if (replacement == nullptr ||
                !target_matches(rule.target, *model, EntityKind::Ped, true, replacement->model)) {
                continue;
            }
            // Rules that lead back to each other leave both models on one model info, so the
            // ped made from the replacement reads as a target again: a ped made from this very
            // model is not swapped for another one made the same way.
            if (on_own_swap_ped && swap_model == replacement->model) {
                // Leaves just the swap loop, so the player can still be dressed below; the returns
                // in this loop end the whole pass.
                break;
            }
            const Result<PedRef> vehicle = vehicle_of(player->address, player->generation);
            if (!vehicle || !vehicle->absent()) {
                return; // no swap while the player is in a vehicle
            }
            const Result<> switched = switch_player_ped(state, now, replacement->model);
            if (switched) {
                swapped = 1;
                swap_model = replacement->model;
                {
                    auto held = caches.borrow_mut();
                    // The player is a new ped now, so finished and waiting marks are dropped,
                    // while failed ones are kept.
                    held->done.clear();
                    held->streaming.clear();
                }
                rt::log("replace: swapped live player {} -> {}", format_model_hash(*model),
                        format_model_hash(replacement->model));
            } else if (switched.error().kind != ErrorKind::ModelStreaming) {
                log_once(caches, rt::format("replace: live player swap failed: {}",
                                            error_display(switched.error())));
            }
            // Only the first matching rule is tried, whatever its outcome. After a swap, `player`
            // and `model` describe the ped left behind, so nothing below may use them.
            return;
        }
        for (const ReplaceRule& rule : rules) {
            const GameModelReplacement* replacement = rule.game_model();
            // Dressing looks for the replacement model, not the target: with a rule from A to B it
            // is the ped that is now B that gets the clothes. The first such rule with clothing
            // wins.
            if (replacement != nullptr && replacement->model == *model && clothed(*replacement)) {
                const ClothingSpec clothing = replacement->clothing;
                dress_from_rule(caches, state, now, *player, clothing, generation);
                break;
            }
        }
    }

    // Without any clothing rule the search for nearby peds would be wasted, so it is avoided here.
    const bool any_clothed = std::any_of(rules.begin(), rules.end(), [](const ReplaceRule& r) {
        return r.game_model() != nullptr && clothed(*r.game_model());
    });
    if (!any_clothed) {
        return;
    }
    const Result<std::vector<PedRef>> near = peds_near_player(k_dress_radius_m);
    if (!near) {
        return;
    }
    for (const PedRef& ped : *near) {
        // The list was taken before the first ped was dressed, so each entry is tested again when
        // its turn comes.
        if (!ped.entity.is_live()) {
            continue;
        }
        const Result<std::uint64_t> ped_model = entity_model(ped.entity);
        if (!ped_model) {
            continue;
        }
        for (const ReplaceRule& rule : rules) {
            const GameModelReplacement* replacement = rule.game_model();
            if (replacement != nullptr && replacement->model == *ped_model &&
                clothed(*replacement)) {
                const ClothingSpec clothing = replacement->clothing;
                dress_from_rule(caches, state, now, ped, clothing, generation);
                // One rule per ped: a later rule with the same replacement model does not dress it
                // a second time.
                break;
            }
        }
    }
}

} // namespace quarn
