/*
 * Finds game models through the game's own lookup function, rewrites indexes in its model hash
 * table, and asks it to stream models in or let them go. A redirect validates both models,
 * overwrites one table value and notes the replaced index in the game state, from where
 * restore_redirects plays it back. Streaming requests live in a list in the same state; the
 * helpers that work on the list take it by reference, so a caller that already holds the state can
 * use them without borrowing twice. The catalogue walks the model-info pool instead of the table,
 * and the focus functions save, change and give back one block of game memory.
 */
#include "quarn/game/streaming.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/ascii.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// A plausible model hash table has at most this many buckets, and a bucket this many entries.
constexpr std::uint32_t k_bucket_count_max = 0x100000;
constexpr std::uint32_t k_bucket_entries_max = 0x10000;

using ModelLookupFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t model, std::uint32_t* index,
                                                   std::uint64_t zero);
using RequestFn = std::uint64_t(QUARN_WINAPI*)(std::uint16_t* word, std::uint32_t* index,
                                               std::uint64_t array, std::uint32_t* scratch,
                                               std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                               void* record);
using RequestStateFn = std::uint8_t(QUARN_WINAPI*)(std::uint16_t* word);
using LoadedFn = std::uint8_t(QUARN_WINAPI*)(std::uint32_t index);
using ReleaseFn = void(QUARN_WINAPI*)(std::uint16_t* word);
using SetFocusFn = void(QUARN_WINAPI*)(const float* position);

// One bucket as two parallel arrays in game memory: entry k has its 8-byte hash at keys + 8 * k
// and its 4-byte model index at values + 4 * k. Both fields are plain addresses, and nothing here
// owns the memory.
struct Bucket {
    std::uint32_t count;
    std::uint64_t keys;
    std::uint64_t values;
};

// A count of 0 must not get through, because set_model_index divides by the result to choose a
// bucket.
std::optional<std::uint32_t> bucket_count() {
    const std::uint64_t table = game_address(offsets::model_table::k_table);
    if (table == 0) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> c = read_u32_checked(table);
    if (!c || *c < 1 || *c > k_bucket_count_max) {
        return std::nullopt;
    }
    return c;
}

// Bucket j with its arrays tested readable over the whole entry count.
std::optional<Bucket> read_bucket(std::uint64_t j) {
    // The table address is not tested for 0 here, so call this after bucket_count has succeeded,
    // and with j below that count.
    const std::uint64_t at = game_address(offsets::model_table::k_table) +
                             offsets::model_table::k_bucket_first +
                             j * offsets::model_table::k_bucket_size;
    const std::optional<std::uint32_t> n =
        read_u32_checked(at + offsets::model_table::k_bucket_count_field);
    const std::optional<std::uint64_t> keys =
        read_u64_checked(at + offsets::model_table::k_bucket_keys_field);
    const std::optional<std::uint64_t> values =
        read_u64_checked(at + offsets::model_table::k_bucket_values_field);
    // The count is bounded before it sizes the readability tests: at most 0x10000 entries, so 512
    // KiB of keys and 256 KiB of values. An empty bucket answers none just like a broken one, and
    // callers treat the two alike.
    if (!n || *n < 1 || *n > k_bucket_entries_max || !keys || !values ||
        !is_plausible_pointer(*keys, 8) || !is_plausible_pointer(*values, 8) ||
        !is_readable(*keys, std::uint64_t{*n} * 8) ||
        !is_readable(*values, std::uint64_t{*n} * 4)) {
        return std::nullopt;
    }
    return Bucket{*n, *keys, *values};
}

// Reads without a guard, relying on read_bucket having tested the whole key array; k must be below
// b.count.
std::uint64_t key_at(const Bucket& b, std::uint32_t k) {
    std::uint64_t key;
    std::memcpy(&key, reinterpret_cast<const void*>(b.keys + std::uint64_t{k} * 8), 8);
    return key;
}

// The pointer goes into the vector, so it must not be kept across a push_back or a removal. The
// first match is enough, since add_model_request never adds a second entry for a model already in
// the list.
ModelRequest* find_request(std::vector<ModelRequest>& requests, std::uint64_t model) {
    for (ModelRequest& r : requests) {
        if (r.model == model) {
            return &r;
        }
    }
    return nullptr;
}

// Answers false as well when the game function cannot be found, so callers see such a model as
// still streaming.
bool model_loaded(std::uint32_t index) {
    const auto fn = game_function<LoadedFn>(offsets::streaming::k_fn_loaded);
    return fn != nullptr && fn(index) != 0;
}

// The width of 18 counts the "0x" prefix, which leaves 16 digits: 0xAB becomes 0x00000000000000ab.
std::string hash_text(std::uint64_t model) {
    return rt::format("{:#018x}", model);
}

} // namespace

Result<ModelInfo> lookup_model(std::uint64_t model) {
    const auto fn = game_function<ModelLookupFn>(offsets::model_table::k_fn_lookup);
    if (fn == nullptr) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    ModelInfo found;
    // The index starts out as k_no_index, so a lookup that leaves it untouched is caught by the
    // next test even if it answers an info address.
    found.info = fn(model, &found.index, 0);
    if (found.info == 0 || found.index == offsets::model_info::k_no_index) {
        return std::unexpected(FrameworkError(ErrorKind::UnknownModel));
    }
    const std::optional<std::uint8_t> kind =
        read_value_checked<std::uint8_t>(found.info + offsets::model_info::k_kind);
    if (!kind) {
        return std::unexpected(FrameworkError(ErrorKind::UnknownModel));
    }
    // The kind is just the masked low bits of the byte; the others may be set, so 0x16 still gives
    // kind 6.
    found.kind = *kind & offsets::model_info::k_kind_mask;
    return found;
}

std::uint32_t ped_model_tag(std::uint64_t model) {
    const Result<ModelInfo> info = lookup_model(model);
    if (!info || info->kind != offsets::model_info::k_kind_ped) {
        return 0;
    }
    return read_u32_checked(info->info + offsets::model_info::k_ped_tag).value_or(0);
}

std::string format_model_hash(std::uint64_t model) {
    return rt::format("model {:#018x}", model);
}

std::optional<std::uint32_t> set_model_index(std::uint64_t model, std::uint32_t new_index) {
    const std::optional<std::uint32_t> c = model == 0 ? std::nullopt : bucket_count();
    if (!c) {
        return std::nullopt;
    }
    // A hash belongs to the bucket given by its remainder: with 4 buckets, 0x1000000000000011 is
    // looked for in bucket 1 and nowhere else.
    const std::optional<Bucket> b = read_bucket(model % *c);
    if (!b) {
        return std::nullopt;
    }
    for (std::uint32_t k = 0; k < b->count; ++k) {
        if (key_at(*b, k) != model) {
            continue;
        }
        const std::uint64_t slot = b->values + std::uint64_t{k} * 4;
        // The old index must be read before the write, as it is what the caller needs for undoing.
        // The write is checked on its own because read_bucket tested the values for reading, not
        // for writing.
        const std::optional<std::uint32_t> previous = read_u32_checked(slot);
        if (!previous || !write_bytes_checked(
                             slot, std::as_bytes(std::span<const std::uint32_t>(&new_index, 1)))) {
            return std::nullopt;
        }
        return previous;
    }
    return std::nullopt;
}

Result<> redirect_model(GameStateCell state, std::uint64_t a, std::uint64_t b) {
    if (a == b) {
        return {};
    }
    const Result<ModelInfo> from = lookup_model(a);
    if (!from) {
        return std::unexpected(from.error());
    }
    const Result<ModelInfo> to = lookup_model(b);
    if (!to) {
        return std::unexpected(to.error());
    }
    if (from->kind != to->kind) {
        return std::unexpected(FrameworkError::invalid_argument("models must have the same kind"));
    }
    // The table is first touched here, after both lookups and the kind comparison, so the errors
    // above leave the table and the undo list as they were.
    const std::optional<std::uint32_t> previous = set_model_index(a, to->index);
    if (!previous) {
        return std::unexpected(FrameworkError(ErrorKind::UnknownModel));
    }
    {
        auto held = state.borrow_mut();
        // On a second redirect of the same model, the index just replaced is an earlier
        // redirect's, not the original. With indexes 1, 2 and 3, going 1 -> 2 and then 2 -> 3
        // replaces 2 the second time, but the list keeps 1.
        const bool known = std::any_of(held->redirect_undo.begin(), held->redirect_undo.end(),
                                       [&](const RedirectUndo& u) { return u.model == a; });
        if (!known) {
            held->redirect_undo.push_back({a, *previous});
        }
    }
    rt::log("model redirect: {} -> {} (id {:#x} -> {:#x})", format_model_hash(a),
            format_model_hash(b), *previous, to->index);
    return {};
}

std::size_t restore_redirects(GameStateCell state) {
    std::vector<RedirectUndo> undo;
    {
        auto held = state.borrow_mut();
        // Swapping empties the shared list and ends the borrow before game memory is written. The
        // list holds a model at most once, so no entry can overwrite the result of another.
        undo.swap(held->redirect_undo);
    }
    std::size_t restored = 0;
    for (const RedirectUndo& entry : undo) {
        if (set_model_index(entry.model, entry.previous_index)) {
            ++restored;
        }
    }
    if (restored > 0) {
        rt::log("model redirects restored: {} model(s)", restored);
    }
    return restored;
}

Result<> add_model_request(std::vector<ModelRequest>& requests, std::uint64_t model,
                           std::uint32_t index, std::uint8_t keep, std::uint64_t now) {
    if (ModelRequest* existing = find_request(requests, model)) {
        // The flag can be added to an existing request but not taken away: asking again with keep
        // 0 changes nothing and sends nothing to the game.
        existing->flags |= keep;
        return {};
    }
    const auto fn = game_function<RequestFn>(offsets::streaming::k_fn_request);
    if (fn == nullptr) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    std::uint16_t word = 0;
    std::uint32_t model_index = index;
    std::uint32_t scratch = 0;
    std::array<std::uint8_t, 16> record{};
    // The game receives addresses of locals, so whatever it writes stays here; of these, just the
    // request word is used afterwards.
    fn(&word, &model_index, game_address(offsets::streaming::k_array), &scratch,
       offsets::streaming::k_request_arg_a, offsets::streaming::k_request_arg_b,
       offsets::streaming::k_request_arg_c, record.data());
    rt::log("{}: requested (id {:#x}, request word {:#06x})", format_model_hash(model), index,
            word);
    // The 0 is loaded_ms, meaning not yet seen loaded; keep_model_loaded fills it in.
    ModelRequest request{model, now, 0, word, keep};
    if (!request.word_valid()) {
        return std::unexpected(FrameworkError::refused("model request"));
    }
    requests.push_back(request);
    return {};
}

Result<> ensure_model_loaded(GameStateCell state, std::uint64_t now, std::uint64_t model,
                             std::uint32_t index) {
    auto held = state.borrow_mut();
    bool ask_loaded = true;
    if (ModelRequest* request = find_request(held->model_requests, model);
        request != nullptr && request->word_valid()) {
        // This name hides the state parameter inside the block; the borrow was taken above. A
        // model with a valid request counts as loaded only if the request's own state is non-zero
        // and the loaded check agrees, while one without a request goes straight to the loaded
        // check.
        const auto state = game_function<RequestStateFn>(offsets::streaming::k_fn_request_state);
        ask_loaded = state != nullptr && state(&request->request_word) != 0;
    }
    if (ask_loaded && model_loaded(index)) {
        return {};
    }
    // With a request already in the list this changes nothing, so callers can repeat the call
    // until the model is in. Even right after a successful request the answer is ModelStreaming.
    const Result<> added = add_model_request(held->model_requests, model, index, 0, now);
    if (!added) {
        return added;
    }
    return std::unexpected(FrameworkError(ErrorKind::ModelStreaming));
}

Result<bool> keep_model_loaded(GameStateCell state, std::uint64_t now, std::uint64_t model) {
    const Result<ModelInfo> info = lookup_model(model);
    if (!info) {
        return std::unexpected(info.error());
    }
    auto held = state.borrow_mut();
    const Result<> added =
        add_model_request(held->model_requests, model, info->index, k_request_keep_loaded, now);
    if (!added) {
        return std::unexpected(added.error());
    }
    const bool loaded = model_loaded(info->index);
    // Looked up after adding, because a push_back may have moved the entries.
    ModelRequest* request = find_request(held->model_requests, model);
    if (loaded && request != nullptr && request->loaded_ms == 0) {
        request->loaded_ms = now;
        // Guards the unsigned subtraction: times 1000 and 1250 give 250 ms, and a clock reading
        // earlier than the request gives 0 instead of a huge number.
        const std::uint64_t waited = now > request->request_ms ? now - request->request_ms : 0;
        rt::log("{}: loaded after {} ms", format_model_hash(model), waited);
    }
    return loaded;
}

void release_model(GameStateCell state, std::uint64_t model) {
    auto held = state.borrow_mut();
    release_model_request(held->model_requests, model);
}

void release_model_request(std::vector<ModelRequest>& requests, std::uint64_t model) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // An entry whose flags equal the keep flag is passed over, so the search goes on and may
        // end without releasing anything.
        if (requests[i].model != model || requests[i].flags == k_request_keep_loaded) {
            continue;
        }
        // The word is saved first because the last entry is then copied over this one. Removal
        // this way does not keep the list's order, and the return matters: going on would skip the
        // entry just moved into place i.
        const std::uint16_t word = requests[i].request_word;
        requests[i] = requests.back();
        requests.pop_back();
        release_request_word(word);
        return;
    }
}

// Works on its own copy of the word, so a change the game makes to it reaches no list entry.
// Without the game function nothing happens.
void release_request_word(std::uint16_t word) {
    if (const auto fn = game_function<ReleaseFn>(offsets::streaming::k_fn_release)) {
        fn(&word);
    }
}

std::vector<ModelListing> list_models() {
    std::vector<ModelListing> models;
    const std::optional<std::uint32_t> c = bucket_count();
    if (!c) {
        return models;
    }
    for (std::uint64_t j = 0; j < *c; ++j) {
        const std::optional<Bucket> b = read_bucket(j);
        if (!b) {
            // A bucket that is empty or fails its checks costs only its own entries; the walk goes
            // on with the next.
            continue;
        }
        for (std::uint32_t k = 0; k < b->count; ++k) {
            const std::uint64_t model = key_at(*b, k);
            if (const Result<ModelInfo> info = lookup_model(model)) {
                models.push_back({model, info->kind});
            }
        }
    }
    return models;
}

std::vector<std::uint64_t> all_ped_models() {
    std::vector<std::uint64_t> peds;
    for (const ModelListing& m : list_models()) {
        if (m.kind == offsets::model_info::k_kind_ped) {
            peds.push_back(m.model);
        }
    }
    std::sort(peds.begin(), peds.end());
    return peds;
}

std::vector<VehicleModelEntry> vehicle_catalogue() {
    std::vector<VehicleModelEntry> entries;
    for (const std::uint64_t info : Pool::live_items(PoolIndex::ModelInfos)) {
        const std::optional<std::uint8_t> kind =
            read_value_checked<std::uint8_t>(info + offsets::model_info::k_kind);
        // The hash comes from the info record itself, so redirects, which change just the table's
        // indexes, do not alter the catalogue.
        const std::optional<std::uint64_t> model =
            read_u64_checked(info + offsets::model_info::k_hash);
        if (!kind || !model ||
            (*kind & offsets::model_info::k_kind_mask) != offsets::model_info::k_kind_vehicle) {
            continue;
        }
        const std::uint32_t label_1 =
            read_u32_checked(info + offsets::model_info::k_label_1).value_or(0);
        const std::uint32_t label_2 =
            read_u32_checked(info + offsets::model_info::k_label_2).value_or(0);
        entries.push_back({label_text(label_1).value_or(std::string()),
                           label_text(label_2).value_or(std::string()), *model});
    }
    // Holds the lower-cased labels beside the entry so that they are built once per entry and not
    // in each comparison of the sort.
    struct Keyed {
        std::string second;
        std::string first;
        VehicleModelEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (VehicleModelEntry& e : entries) {
        // Braced initializers are evaluated left to right, so both labels are lower-cased before
        // the entry is moved from.
        keyed.push_back(
            {rt::ascii_lower(e.second_label), rt::ascii_lower(e.first_label), std::move(e)});
    }
    // The presence of a first label outranks the texts, and the final comparison by hash gives
    // entries with equal texts a fixed order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const bool a_first = !a.entry.first_label.empty();
        const bool b_first = !b.entry.first_label.empty();
        if (a_first != b_first) {
            return a_first;
        }
        if (a.second != b.second) {
            return a.second < b.second;
        }
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return a.entry.model < b.entry.model;
    });
    entries.clear();
    for (Keyed& k : keyed) {
        entries.push_back(std::move(k.entry));
    }
    return entries;
}

std::string model_display_text(const VehicleModelEntry& entry) {
    const bool first = !entry.first_label.empty();
    const bool second = !entry.second_label.empty();
    if (first && second) {
        return entry.second_label + " " + entry.first_label;
    }
    if (second) {
        return entry.second_label + " (" + hash_text(entry.model) + ")";
    }
    if (first) {
        return entry.first_label;
    }
    return hash_text(entry.model);
}

Result<> set_streaming_focus(GameStateCell state, std::uint64_t now, Vec3 position,
                             std::uint64_t milliseconds) {
    const std::uint64_t focus = game_address(offsets::streaming::k_focus);
    const auto fn = game_function<SetFocusFn>(offsets::streaming::k_fn_set_focus);
    // Both buffers are copies of the whole focus block: this one must be taken before the game
    // call overwrites it, and the one after the call records what the game really stored, which
    // restore_streaming_focus later compares byte for byte.
    std::array<std::byte, offsets::streaming::k_focus_size> before{};
    if (focus == 0 || fn == nullptr || !read_bytes_checked(focus, before)) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    const float at[4] = {position.x, position.y, position.z, 0.0f};
    fn(at);
    std::array<std::byte, offsets::streaming::k_focus_size> after{};
    if (!read_bytes_checked(focus, after)) {
        return std::unexpected(FrameworkError(ErrorKind::NotInGame));
    }
    {
        auto held = state.borrow_mut();
        StreamingFocus& record = held->streaming_focus;
        // State 1 means a change is already in force, so the bytes just read are that change's and
        // must not replace the saved ones. The end time is replaced in either case: 2000 ms from
        // time 100 gives 2100, and a further 10 ms from 200 brings it down to 210.
        if (record.state != 1) {
            record.record.saved = before;
        }
        record.state = 1;
        record.record.written = after;
        record.give_back_ms = now + milliseconds;
    }
    rt::log("streaming focus at ({:.1}, {:.1}, {:.1}) for {} ms", position.x, position.y,
            position.z, milliseconds);
    return {};
}

bool restore_streaming_focus(const StreamingFocusRecord& record) {
    const std::uint64_t focus = game_address(offsets::streaming::k_focus);
    // The tests run in order and stop at the first failure, so nothing is written once the game
    // has put a different focus there. The function works from the record alone and leaves the
    // game state as it is.
    std::array<std::byte, offsets::streaming::k_focus_size> now_there{};
    if (focus == 0 || !read_bytes_checked(focus, now_there) || now_there != record.written ||
        !write_bytes_checked(focus, record.saved)) {
        return false;
    }
    rt::log("streaming focus given back");
    return true;
}

} // namespace quarn
