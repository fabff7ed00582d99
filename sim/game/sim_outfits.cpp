/*
 * Simulates the game's outfit commands and functions by placing callbacks in a SimGame; each
 * callback unpacks its arguments and works on the SimOutfits object in g_active. An outfit is
 * allocated, filled with items, streamed over a number of frames that advance() counts down, and
 * can then be put on a ped through its stream key. Ready-made assets take the same path to dress()
 * under a separate key range. The item lists sit in game memory behind a per-slot record, so code
 * that reads the record directly and the methods here see the same data.
 */
#include "sim/game/sim_outfits.hpp"

#include <algorithm>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_command_context.hpp"
#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

// Offsets handed to place_function by the constructor; the k_cmd ones take a command context, the
// k_fn ones plain arguments.
constexpr std::uint64_t k_cmd_alloc = 0x3E8F4A0;
constexpr std::uint64_t k_cmd_release = 0x3E8EE50;
constexpr std::uint64_t k_cmd_add = 0x3E82810;
constexpr std::uint64_t k_cmd_remove = 0x3E8F0B0;
constexpr std::uint64_t k_cmd_stream_key = 0x3E84BB0;
constexpr std::uint64_t k_cmd_key_streamed = 0x3E89020;
constexpr std::uint64_t k_cmd_dress = 0x3E82A30;
constexpr std::uint64_t k_cmd_capture = 0x3E83710;
constexpr std::uint64_t k_fn_record = 0x2772490;
constexpr std::uint64_t k_fn_lock = 0x4B40;
constexpr std::uint64_t k_fn_unlock = 0x4D9DAB0;
constexpr std::uint64_t k_fn_stream = 0x27993D0;
constexpr std::uint64_t k_cmd_wears_item = 0x3E8BF70;
constexpr std::uint64_t k_fn_variant_asset = 0x27946F0;
constexpr std::uint64_t k_fn_default_asset = 0x27AA9E0;
constexpr std::uint64_t k_fn_asset_key = 0x7A0E80;
constexpr std::uint32_t k_asset_key_kind = 29;
// An asset's key word is this base plus its number, an outfit's is k_key_base plus its id, so one
// word tells both kind and index: 0xA55E0002 is asset 2, 0x5003 is outfit 3.
constexpr std::uint64_t k_asset_key_base = 0xA55E0000;
constexpr std::uint64_t k_key_base = 0x5000;
constexpr std::uint32_t k_array_capacity = 512;
constexpr std::uint64_t k_handle_tag = 0x77;

// The placed callbacks have no object parameter, so they reach the simulation through this
// pointer; it must be set whenever one of them runs.
SimOutfits* g_active = nullptr;

// An item travels as one 64-bit argument, with the first member in the low half and the second in
// the high half: 0x0000000200000001 becomes {1, 2}.
SimItem item_of(std::uint64_t slot) {
    return {static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(slot >> 32)};
}
// A ped handle takes two argument words, the tag and then the ped, which is why the next argument
// of these commands is args[2]. A wrong tag gives 0, which dress() and capture() refuse.
std::uint64_t ped_of(const std::uint64_t* handle) {
    return handle[0] == k_handle_tag ? handle[1] : 0;
}

QUARN_WINAPI void cmd_alloc(SimCommandContext* c) {
    c->results[0] = static_cast<std::uint64_t>(g_active->alloc());
}
QUARN_WINAPI void cmd_release(SimCommandContext* c) {
    g_active->release(static_cast<std::uint32_t>(c->args[0]));
}
QUARN_WINAPI void cmd_add(SimCommandContext* c) {
    c->results[0] = g_active->add(static_cast<std::uint32_t>(c->args[0]), item_of(c->args[1]));
}
QUARN_WINAPI void cmd_remove(SimCommandContext* c) {
    c->results[0] = g_active->remove(static_cast<std::uint32_t>(c->args[0]), item_of(c->args[1]));
}
// Answers a key for whatever id is given and starts no streaming; an unusable id only shows later,
// when streamed() answers false for its key.
QUARN_WINAPI void cmd_stream_key(SimCommandContext* c) {
    c->results[0] = k_key_base + c->args[0];
    c->results[1] = c->args[0];
}
QUARN_WINAPI void cmd_key_streamed(SimCommandContext* c) {
    c->results[0] = g_active->streamed(c->args[0]);
}
QUARN_WINAPI void cmd_dress(SimCommandContext* c) {
    c->results[0] = g_active->dress(ped_of(c->args), c->args[2]);
}
QUARN_WINAPI void cmd_capture(SimCommandContext* c) {
    c->results[0] = g_active->capture(ped_of(c->args), static_cast<std::uint32_t>(c->args[2]));
}
QUARN_WINAPI void cmd_wears_item(SimCommandContext* c) {
    c->results[0] = g_active->wears_item(ped_of(c->args), static_cast<std::uint32_t>(c->args[2]));
}
// Asset number 0 means none, and then both words are zero.
void write_reference(std::uint32_t* reference, std::uint32_t asset) {
    reference[0] = asset;
    reference[1] = asset == 0 ? 0 : 0x51;
}
QUARN_WINAPI void fn_variant_asset(std::uint32_t* reference, std::uint64_t model,
                                   std::uint32_t variant) {
    write_reference(reference, g_active->asset_of(model, variant));
}
QUARN_WINAPI void fn_default_asset(std::uint32_t* reference, std::uint64_t model, std::uint32_t) {
    write_reference(reference, g_active->asset_of(model, std::nullopt));
}
bool all_zero(const std::uint8_t* bytes, std::size_t size) {
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}
// Makes a key only for the expected kind with all three records zero; otherwise the key stays zero
// and no asset starts streaming.
QUARN_WINAPI void fn_asset_key(std::uint8_t* result, const std::uint32_t* reference,
                               std::uint32_t kind, const std::uint8_t* record_16,
                               const std::uint8_t* record_32a, const std::uint8_t* record_32b) {
    std::pair<std::uint64_t, std::uint32_t> key{0, 0};
    if (kind == k_asset_key_kind && all_zero(record_16, 16) && all_zero(record_32a, 32) &&
        all_zero(record_32b, 32)) {
        key = g_active->asset_key(reference[0]);
    }
    // The two parts are copied separately because the result is 12 packed bytes, while the pair
    // may carry padding after its second member.
    std::memcpy(result, &key.first, 8);
    std::memcpy(result + 8, &key.second, 4);
}
QUARN_WINAPI std::uint64_t fn_record(std::uint32_t outfit) {
    return g_active->record(outfit);
}
QUARN_WINAPI void fn_lock(std::uint64_t) {
    g_active->lock();
}
QUARN_WINAPI void fn_unlock(std::uint64_t) {
    g_active->unlock();
}
QUARN_WINAPI std::uint8_t fn_stream(std::uint32_t outfit, std::uint32_t, void*, void*) {
    // A refusal leaves the slot's streaming state untouched.
    if (g_active->refuse_stream) {
        return 0;
    }
    g_active->stream(outfit);
    return 1;
}

} // namespace

SimOutfits* SimOutfits::active() {
    return g_active;
}

// Each slot gets its record and item array once and keeps them for good, so a record's address
// stays the same when the slot is reused. The record holds the item count at +0x4C and the array's
// address at +0x50.
SimOutfits::SimOutfits(SimGame& game, std::uint32_t slots)
    : game_(game), slots_(slots), table_(slots) {
    for (Slot& s : table_) {
        s.record = static_cast<std::uint8_t*>(game.game_alloc(0x60, 8));
        s.array = static_cast<SimItem*>(game.game_alloc(k_array_capacity * 8, 8));
        const auto array = reinterpret_cast<std::uintptr_t>(s.array);
        std::memcpy(s.record + 0x50, &array, 8);
    }
    const std::pair<std::uint64_t, void*> functions[] = {
        {k_cmd_alloc, reinterpret_cast<void*>(&cmd_alloc)},
        {k_cmd_release, reinterpret_cast<void*>(&cmd_release)},
        {k_cmd_add, reinterpret_cast<void*>(&cmd_add)},
        {k_cmd_remove, reinterpret_cast<void*>(&cmd_remove)},
        {k_cmd_stream_key, reinterpret_cast<void*>(&cmd_stream_key)},
        {k_cmd_key_streamed, reinterpret_cast<void*>(&cmd_key_streamed)},
        {k_cmd_dress, reinterpret_cast<void*>(&cmd_dress)},
        {k_cmd_capture, reinterpret_cast<void*>(&cmd_capture)},
        {k_fn_record, reinterpret_cast<void*>(&fn_record)},
        {k_fn_lock, reinterpret_cast<void*>(&fn_lock)},
        {k_fn_unlock, reinterpret_cast<void*>(&fn_unlock)},
        {k_fn_stream, reinterpret_cast<void*>(&fn_stream)},
        {k_cmd_wears_item, reinterpret_cast<void*>(&cmd_wears_item)},
        {k_fn_variant_asset, reinterpret_cast<void*>(&fn_variant_asset)},
        {k_fn_default_asset, reinterpret_cast<void*>(&fn_default_asset)},
        {k_fn_asset_key, reinterpret_cast<void*>(&fn_asset_key)},
    };
    for (const auto& [offset, callback] : functions) {
        game.place_function(offset, callback);
    }
    // Remembers the object that was active before, so nested ones must be destroyed in reverse
    // order of creation.
    outer_ = g_active;
    g_active = this;
}

SimOutfits::~SimOutfits() {
    g_active = outer_;
}

std::uint32_t SimOutfits::make(const std::vector<SimItem>& items) {
    const auto id = static_cast<std::uint32_t>(alloc());
    set_items(id, items);
    return id;
}

std::vector<SimItem> SimOutfits::items(std::uint32_t outfit) const {
    if (outfit >= slots_ || !table_[outfit].used) {
        return {};
    }
    std::uint32_t count;
    std::memcpy(&count, table_[outfit].record + 0x4C, 4);
    // The count is read from game memory, where others can write it, so it is capped at the
    // array's 512 items.
    return {table_[outfit].array, table_[outfit].array + std::min(count, k_array_capacity)};
}

std::uint32_t SimOutfits::free_slots() const {
    std::uint32_t n = 0;
    for (const Slot& s : table_) {
        n += s.used ? 0 : 1;
    }
    return n;
}

// Requires an id below slots_, which is not checked here. An empty list only zeroes the count; old
// items stay in the array but are no longer counted.
void SimOutfits::set_items(std::uint32_t outfit, const std::vector<SimItem>& items) {
    Slot& s = table_[outfit];
    const auto count = static_cast<std::uint32_t>(items.size());
    std::memcpy(s.record + 0x4C, &count, 4);
    if (count > 0) {
        std::memcpy(s.array, items.data(), std::min(count, k_array_capacity) * 8);
    }
}

std::vector<SimItem> SimOutfits::worn(std::uint64_t ped) const {
    const auto it = worn_.find(ped);
    return it == worn_.end() ? std::vector<SimItem>{} : it->second;
}

void SimOutfits::set_worn(std::uint64_t ped, const std::vector<SimItem>& items) {
    worn_[ped] = items;
}

// Counts one frame. With stream_frames_ at 2, a slot goes 2, 1, 0 and turns streamed on the second
// call; the test for frames_left above 0 keeps a finished countdown from wrapping.
void SimOutfits::advance() {
    for (Slot& s : table_) {
        if (s.streaming && s.frames_left > 0 && --s.frames_left == 0) {
            s.streamed = true;
        }
    }
    // Assets have no streamed flag; streamed() derives it from a started countdown that has
    // reached 0.
    for (Asset& a : assets_) {
        if (a.streaming && a.frames_left > 0) {
            --a.frames_left;
        }
    }
}

// Returns the asset's number, its index plus one, which leaves 0 free to mean no asset.
std::uint32_t SimOutfits::add_asset(std::uint64_t model, std::optional<std::uint32_t> variant,
                                    const std::vector<SimItem>& items) {
    assets_.push_back({model, variant, items});
    return static_cast<std::uint32_t>(assets_.size());
}

// The variant must match exactly: nullopt finds only an asset added without one. Among duplicates
// the earliest added wins.
std::uint32_t SimOutfits::asset_of(std::uint64_t model,
                                   std::optional<std::uint32_t> variant) const {
    for (std::size_t i = 0; i < assets_.size(); ++i) {
        if (assets_[i].model == model && assets_[i].variant == variant) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    return 0;
}

std::pair<std::uint64_t, std::uint32_t> SimOutfits::asset_key(std::uint32_t asset) {
    if (asset == 0 || asset > assets_.size()) {
        return {0, 0};
    }
    Asset& a = assets_[asset - 1];
    // Only the first key request starts the countdown; asking again gives the same key without
    // restarting it.
    if (!a.streaming) {
        a.streaming = true;
        a.frames_left = stream_frames_;
    }
    ++keys_made_;
    return {k_asset_key_base + asset, asset};
}

const SimOutfits::Asset* SimOutfits::asset_of_key(std::uint64_t key_word) const {
    // A word below the base wraps to a huge number and fails the upper bound, so outfit keys give
    // null here, as does the bare base.
    const std::uint64_t asset = key_word - k_asset_key_base;
    return asset >= 1 && asset <= assets_.size() ? &assets_[asset - 1] : nullptr;
}

bool SimOutfits::wears_item(std::uint64_t ped, std::uint32_t hash) const {
    const auto it = worn_.find(ped);
    return it != worn_.end() && std::any_of(it->second.begin(), it->second.end(),
                                            [&](const SimItem& i) { return i.hash == hash; });
}

// Takes the lowest free slot, or answers 0xFFFF when all are in use.
std::int64_t SimOutfits::alloc() {
    for (std::uint32_t id = 0; id < slots_; ++id) {
        if (!table_[id].used) {
            // Clears the streaming state left by the slot's last use but carries over its record
            // and array.
            table_[id] = {true, table_[id].record, table_[id].array, 0, false, false};
            set_items(id, {});
            return id;
        }
    }
    return 0xFFFF;
}

void SimOutfits::release(std::uint32_t outfit) {
    if (outfit < slots_) {
        table_[outfit].used = false;
    }
}

// Refuses a zero hash and items listed in `refused`. Duplicates are accepted and stored again.
bool SimOutfits::add(std::uint32_t outfit, SimItem item) {
    if (outfit >= slots_ || !table_[outfit].used || item.hash == 0 ||
        std::find(refused.begin(), refused.end(), item) != refused.end()) {
        return false;
    }
    std::vector<SimItem> now = items(outfit);
    now.push_back(item);
    set_items(outfit, now);
    return true;
}

bool SimOutfits::remove(std::uint32_t outfit, SimItem item) {
    if (outfit >= slots_ || !table_[outfit].used) {
        return false;
    }
    std::vector<SimItem> now = items(outfit);
    // Collection 0 matches any collection. If hash 7 is held with collections 1 and 2, removing 7
    // with collection 0 drops both, with collection 2 just one.
    const std::size_t removed = std::erase_if(now, [&](const SimItem& held) {
        return held.hash == item.hash &&
               (item.collection == 0 || held.collection == item.collection);
    });
    set_items(outfit, now);
    return removed > 0;
}

bool SimOutfits::streamed(std::uint64_t key_word) const {
    // Asset keys are tried first; anything else is read as an outfit key, where a word below
    // k_key_base wraps and fails the slot check.
    if (const Asset* a = asset_of_key(key_word)) {
        return a->streaming && a->frames_left == 0;
    }
    const std::uint64_t id = key_word - k_key_base;
    return id < slots_ && table_[id].used && table_[id].streamed;
}

// A repeated call starts the countdown afresh and drops the streamed state. With zero frames the
// outfit is ready at once, since advance() skips a countdown already at 0.
void SimOutfits::stream(std::uint32_t outfit) {
    if (outfit < slots_) {
        table_[outfit].streaming = true;
        table_[outfit].frames_left = stream_frames_;
        table_[outfit].streamed = stream_frames_ == 0;
    }
}

bool SimOutfits::dress(std::uint64_t ped, std::uint64_t key_word) {
    if (refuse_dress || ped == 0 || !streamed(key_word)) {
        return false;
    }
    if (const Asset* a = asset_of_key(key_word)) {
        worn_[ped] = a->items;
        return true;
    }
    // Copies the items held now, not those at streaming time; later changes to the outfit do not
    // reach the ped.
    worn_[ped] = items(static_cast<std::uint32_t>(key_word - k_key_base));
    return true;
}

bool SimOutfits::capture(std::uint64_t ped, std::uint32_t outfit) {
    if (ped == 0 || outfit >= slots_ || !table_[outfit].used) {
        return false;
    }
    // A ped with no worn list yields an empty one, so the capture empties the outfit and still
    // succeeds.
    set_items(outfit, worn(ped));
    return true;
}

std::uint64_t SimOutfits::record(std::uint32_t outfit) {
    // Counts every lookup made under the lock, even one that then answers 0.
    if (lock_depth_ > 0) {
        ++locked_reads_;
    }
    if (outfit >= slots_ || !table_[outfit].used) {
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(table_[outfit].record);
}

} // namespace quarn::sim
