// The replace engine's dressing: a rule's clothing put on the player and on nearby peds, once
// per rule generation, and the model outfit stream keys it uses.
#include <algorithm>
#include <array>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/format.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/outfits.hpp"
#include "quarn/game/replace.hpp"
#include "quarn/game/streaming.hpp"

namespace quarn {

namespace {

namespace ofs = offsets::outfits;

using AssetReferenceFn = void(QUARN_WINAPI*)(void* reference, std::uint64_t model,
                                             std::uint32_t variant);
using AssetKeyFn = void(QUARN_WINAPI*)(void* result, const void* reference, std::uint32_t kind,
                                       void* extra, void* extra_a, void* extra_b);

// A `then` later than `now` counts as age 0 instead of wrapping the unsigned subtraction: age(650,
// 250) is 400, age(100, 250) is 0.
constexpr std::uint64_t age(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

// Compares the ped alone, so marks of older generations go too; this is what lets it serve both
// mark types.
template <class Mark>
void drop_marks(std::vector<Mark>& marks, const ScriptHandle& ped) {
    std::erase_if(marks, [&](const Mark& m) { return m.ped == ped; });
}

// H's entries of `marks` replaced by (H, generation).
void mark(std::vector<DressMark>& marks, const ScriptHandle& ped, std::uint32_t generation) {
    // Dropping first keeps at most one entry per ped in a list, so repeated dressing does not make
    // the list grow.
    drop_marks(marks, ped);
    marks.push_back({ped, generation});
}

// A mark counts only for the generation it was made in: a ped marked for 3 is unmarked for 4.
bool marked(const std::vector<DressMark>& marks, const ScriptHandle& ped,
            std::uint32_t generation) {
    return std::find(marks.begin(), marks.end(), DressMark{ped, generation}) != marks.end();
}

// The end of one dressing job: the ped leaves pending and, unless the job was cancelled, is
// recorded as dressed, or (unless it is the player, who is tried again) as failed.
class DressCompletion final : public OutfitCompletion {
public:
    // The completion holds its own copy of the caches, so the shared record stays alive as long as
    // the job does. The generation is the one the job started in; a job that ends after a bump
    // therefore leaves a mark that `marked` does not match for the new generation.
    DressCompletion(ReplaceCaches caches, ScriptHandle ped, std::uint32_t generation,
                    bool is_player)
        : caches_(std::move(caches)), ped_(ped), generation_(generation), is_player_(is_player) {}

    void finished(const ScriptHandle&, OutfitOutcome outcome) override {
        auto held = caches_.borrow_mut();
        // This happens for every outcome, a cancelled one too: a ped left in pending would be
        // turned away by `dress_from_rule` on each later pass, and a new generation does not empty
        // that list.
        std::erase(held->pending, ped_);
        if (outcome == OutfitOutcome::Worn) {
            mark(held->done, ped_, generation_);
        } else if (outcome == OutfitOutcome::Failed && !is_player_) {
            mark(held->failed, ped_, generation_);
        }
    }

private:
    ReplaceCaches caches_;
    ScriptHandle ped_;
    std::uint32_t generation_;
    bool is_player_;
};

// These two forms go through an outfit job; the model forms are put on at once by `dress_asset`.
bool is_item_spec(const ClothingSpec& spec) {
    return std::holds_alternative<ClothingOutfitHash>(spec) ||
           std::holds_alternative<ClothingItems>(spec);
}

// Turns both item forms into one list, so `dress_items` needs a single loop. Any other form gives
// an empty list.
std::vector<OutfitItem> items_of(const ClothingSpec& spec) {
    if (const auto* one = std::get_if<ClothingOutfitHash>(&spec)) {
        return {one->item};
    }
    if (const auto* many = std::get_if<ClothingItems>(&spec)) {
        return many->items;
    }
    return {};
}

// Compares script handles, not addresses. With no player ped, or no handle for it, the answer is
// false.
bool player_handle_is(const ScriptHandle& handle) {
    const std::optional<PedRef> player = player_ped();
    if (!player) {
        return false;
    }
    const Result<ScriptHandle> own = script_handle_of(player->entity);
    return own && *own == handle;
}

// Puts the ped into its own model's default outfit first, so that the items go onto clothes of
// its model; true when the items are not to be added in this pass.
bool put_into_default_first(const ReplaceCaches& caches, std::uint64_t now, const PedRef& ped,
                            const ScriptHandle& handle, std::uint32_t generation) {
    const Result<std::uint64_t> model = entity_model(ped.entity);
    // A ped whose model cannot be read, or is listed in `k_no_default_first`, skips the default
    // outfit and gets its items in this pass.
    if (!model || std::find(ofs::k_no_default_first.begin(), ofs::k_no_default_first.end(),
                            *model) != ofs::k_no_default_first.end()) {
        return false;
    }
    std::optional<std::uint64_t> started;
    {
        // The block ends the shared borrow before the code below borrows the caches exclusively;
        // an overlap would be the fatal "already borrowed".
        auto held = caches.borrow();
        for (const StreamingMark& m : held->streaming) {
            if (m.ped == handle && m.generation == generation) {
                started = m.started_ms;
            }
        }
    }
    if (started) {
        // With the default outfit put on at 1000 ms, a pass at 1300 waits (300 < 400) and a pass
        // at 1400 goes on to the items (400 is not below 400).
        return age(now, *started) < k_default_outfit_settle_ms;
    }
    const std::optional<OutfitKey> key = stream_model_outfit(caches, *model, false, 0);
    // A model without a default outfit is no failure of the rule: the items are then added to
    // whatever the ped wears.
    if (!key) {
        return false;
    }
    // No mark is left while the outfit streams, so the next pass comes here again and finds the
    // key in the caches.
    if (!outfit_key_streamed(*key)) {
        return true;
    }
    const Result<bool> accepted = dress_ped(*key, ped.entity);
    // The settle time starts only when the game accepted the outfit. After a refusal there is no
    // mark, and the next pass dresses again.
    if (accepted && *accepted) {
        auto held = caches.borrow_mut();
        drop_marks(held->streaming, handle);
        held->streaming.push_back({handle, generation, now});
    }
    return true;
}

// Spread over several passes: default outfit, settling, then the job. Until `apply_outfit` accepts
// it, the outfit allocated here belongs to this function, and each early way out after the
// allocation must release it.
void dress_items(const ReplaceCaches& caches, GameStateCell state, std::uint64_t now,
                 const PedRef& ped, const ScriptHandle& handle, const ClothingSpec& spec,
                 std::uint32_t generation, bool is_player) {
    if (put_into_default_first(caches, now, ped, handle, generation)) {
        return;
    }
    // A ped that already wears the items is recorded as dressed without using an outfit slot or a
    // job.
    if (ped_wears_spec(ped, spec)) {
        mark(caches.borrow_mut()->done, handle, generation);
        return;
    }
    const Result<std::uint32_t> outfit = alloc_outfit();
    if (!outfit) {
        // Nothing is marked, so a later pass tries again.
        return;
    }
    std::size_t added = 0;
    for (const OutfitItem& item : items_of(spec)) {
        // A refused item does not stop the others: with one of three refused, `added` is 2 and the
        // job still runs.
        if (edit_outfit(ofs::k_cmd_add_item, *outfit, item,
                        "the game has no such item, or it doesn't fit")) {
            ++added;
        }
    }
    if (added == 0) {
        release_outfit(*outfit);
        // The player gets no failed mark, since that mark would keep it undressed for the rest of
        // the generation.
        if (!is_player) {
            mark(caches.borrow_mut()->failed, handle, generation);
        }
        return;
    }
    // The ped is pending before the job is handed over, so the completion finds an entry to remove
    // whenever it runs. The exclusive borrow ends with this statement and is not held across
    // `apply_outfit`.
    caches.borrow_mut()->pending.push_back(handle);
    OutfitContext context;
    context.completion = std::make_unique<DressCompletion>(caches, handle, generation, is_player);
    context.ped = handle;
    context.caller_outfit = *outfit;
    context.generation = generation;
    context.is_player = is_player ? 1 : 0;
    // When no job was taken on, the outfit is still ours and no completion will clear pending, so
    // both are undone here. No mark is left, so the next pass may try again.
    if (!apply_outfit(*outfit, state, now, ped, std::move(context))) {
        release_outfit(*outfit);
        std::erase(caches.borrow_mut()->pending, handle);
    }
}

void dress_asset(const ReplaceCaches& caches, const PedRef& ped, const ScriptHandle& handle,
                 std::uint64_t model, bool has_variant, std::uint32_t variant,
                 std::uint32_t generation) {
    const Result<std::uint64_t> worn_model = entity_model(ped.entity);
    // The outfit is put only on a ped of its own model. Another ped is left unmarked and is looked
    // at again if its model changes.
    if (!worn_model || *worn_model != model) {
        return;
    }
    const std::optional<OutfitKey> key = stream_model_outfit(caches, model, has_variant, variant);
    if (!key) {
        // Unlike in `dress_items`, the player is marked failed here too.
        mark(caches.borrow_mut()->failed, handle, generation);
        return;
    }
    if (!outfit_key_streamed(*key)) {
        return; // the next pass looks again
    }
    const Result<bool> accepted = dress_ped(*key, ped.entity);
    // A refused dressing leaves no mark and is tried again on the next pass.
    if (accepted && *accepted) {
        mark(caches.borrow_mut()->done, handle, generation);
    }
}

} // namespace

void dress_from_rule(const ReplaceCaches& caches, GameStateCell state, std::uint64_t now,
                     const PedRef& ped, const ClothingSpec& spec, std::uint32_t generation) {
    if (std::holds_alternative<ClothingNone>(spec)) {
        return;
    }
    const Result<ScriptHandle> handle = script_handle_of(ped.entity);
    if (!handle) {
        return;
    }
    bool dressed = false;
    {
        // `dressed` is copied out so that this borrow ends before the dressing code borrows the
        // caches exclusively.
        auto held = caches.borrow();
        if (std::find(held->pending.begin(), held->pending.end(), *handle) != held->pending.end() ||
            marked(held->failed, *handle, generation)) {
            return;
        }
        dressed = marked(held->done, *handle, generation);
    }
    if (is_item_spec(spec)) {
        const bool is_player = player_handle_is(*handle);
        // Dressed in this generation: only the player is looked at again, in case it lost the
        // items.
        if (dressed && (!is_player || ped_wears_spec(ped, spec))) {
            return;
        }
        dress_items(caches, state, now, ped, *handle, spec, generation, is_player);
    } else if (dressed) {
        return;
    } else if (const auto* def = std::get_if<ClothingModelDefault>(&spec)) {
        dress_asset(caches, ped, *handle, def->model, false, 0, generation);
    } else if (const auto* asset = std::get_if<ClothingModelAsset>(&spec)) {
        dress_asset(caches, ped, *handle, asset->model, true, asset->variant, generation);
    }
}

bool ped_wears_spec(const PedRef& ped, const ClothingSpec& spec) {
    if (const auto* one = std::get_if<ClothingOutfitHash>(&spec)) {
        Result<CommandArgs> args = entity_command_args(ped.entity);
        if (!args) {
            return false;
        }
        // Only the item's hash is passed, so its second field plays no part here, while the list
        // form below compares whole items.
        args->push_u64(one->item.hash);
        const Result<CommandResult> r = call_command(ofs::k_cmd_wears_item, *args, 1);
        return r && r->slots[0] != 0;
    }
    if (const auto* many = std::get_if<ClothingItems>(&spec)) {
        const Result<std::uint32_t> captured = capture_outfit(ped);
        if (!captured) {
            return false;
        }
        const std::vector<OutfitItem> worn = outfit_items(*captured);
        // The captured outfit takes a slot of its own. The items are already copied, so it goes
        // back before any return below.
        release_outfit(*captured);
        // The size test rejects extra clothes: two wanted items against three worn ones is false
        // even when both are among them. Order does not matter.
        return worn.size() == many->items.size() &&
               std::all_of(many->items.begin(), many->items.end(), [&](const OutfitItem& item) {
                   return std::find(worn.begin(), worn.end(), item) != worn.end();
               });
    }
    return true;
}

std::optional<OutfitKey> stream_model_outfit(const ReplaceCaches& caches, std::uint64_t model,
                                             bool has_variant, std::uint32_t variant) {
    {
        auto held = caches.borrow();
        for (const OutfitKeyEntry& e : held->outfit_keys) {
            // A default entry answers any default request whatever `variant` holds; a variant
            // entry needs the same number. An entry for variant 7 answers (true, 7) but neither
            // (true, 8) nor (false, 7).
            const bool same =
                e.has_variant != 0 ? has_variant && e.variant == variant : !has_variant;
            if (e.model == model && same) {
                return e.key;
            }
        }
    }
    const std::optional<OutfitKey> key = model_outfit_key(model, has_variant, variant);
    // A missing asset is not cached: the next call asks the game again, and only the log line is
    // held back.
    if (!key) {
        const FrameworkError missing = FrameworkError::refused(
            has_variant ? "model has no such outfit asset" : "model has no default outfit asset");
        log_once(caches, rt::format("replace: model outfit stream failed for {}: {}",
                                    format_model_hash(model), error_display(missing)));
        return std::nullopt;
    }
    caches.borrow_mut()->outfit_keys.push_back(
        {has_variant ? 1u : 0u, has_variant ? variant : 0u, model, *key});
    return key;
}

// Works in two steps: the game fills an asset reference for the model, then turns that reference
// into a key. It needs no caches, which lets the game state hold it as a plain function pointer.
std::optional<OutfitKey> model_outfit_key(std::uint64_t model, bool has_variant,
                                          std::uint32_t variant) {
    const auto reference_of = game_function<AssetReferenceFn>(
        has_variant ? ofs::k_fn_variant_asset : ofs::k_fn_default_asset);
    const auto key_of = game_function<AssetKeyFn>(ofs::k_fn_asset_key);
    if (reference_of == nullptr || key_of == nullptr) {
        return std::nullopt;
    }
    alignas(16) std::array<std::uint8_t, ofs::k_asset_reference_size> reference{};
    reference_of(reference.data(), model, has_variant ? variant : 0);
    std::uint32_t first = 0;
    std::memcpy(&first, reference.data(), sizeof first);
    // The buffer starts zeroed, so a first word still 0 after the call means that the model has no
    // such asset.
    if (first == 0) {
        return std::nullopt;
    }
    alignas(16) std::array<std::uint8_t, ofs::k_asset_key_record_size> result{};
    // The sizes are one name off: `extra` takes `k_asset_key_extra_a`, while `extra_a` and
    // `extra_b` both take `k_asset_key_extra_b`.
    alignas(16) std::array<std::uint8_t, ofs::k_asset_key_extra_a> extra{};
    alignas(16) std::array<std::uint8_t, ofs::k_asset_key_extra_b> extra_a{};
    alignas(16) std::array<std::uint8_t, ofs::k_asset_key_extra_b> extra_b{};
    key_of(result.data(), reference.data(), ofs::k_asset_key_kind, extra.data(), extra_a.data(),
           extra_b.data());
    OutfitKey key;
    std::memcpy(&key.word, result.data(), sizeof key.word);
    std::memcpy(&key.word2, result.data() + sizeof key.word, sizeof key.word2);
    // One nonzero word is enough for a key; only both at 0 count as none.
    if (key.word == 0 && key.word2 == 0) {
        return std::nullopt;
    }
    return key;
}

} // namespace quarn
