/*
 * Simulates the game's texture store in game memory: a slot table, a table of name entries, and
 * bucket heads that chain those entries by key. The constructor builds the tables, writes their
 * addresses and sizes to image offsets and places functions there, which forward to the active
 * store apart from the key function. A registration that passes its checks goes through add, which
 * fills a slot and links a name entry; loaded follows the same chain, and release empties the slot
 * and unlinks the entry. Registrations and releases are also recorded, refused ones included.
 */
#include "sim/game/sim_textures.hpp"

#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

constexpr std::uint64_t k_slot_stride = 16;
constexpr std::uint64_t k_name_entry_size = 16;
// The low 22 bits of an entry's slot word hold the slot number; all of them set means no slot, so
// loaded skips such an entry.
constexpr std::uint32_t k_slot_mask = 0x3FFFFF;
constexpr std::uint32_t k_chain_end = 0xFFFFFFFF;
constexpr std::uint32_t k_register_done = 4;
constexpr std::uint64_t k_store_size = 0x4000;
constexpr std::uint64_t k_dds_header = 128;
// The slot record each live slot's entry pointer leads to.
constexpr std::uint64_t k_dictionary_record_size = 64;

SimTextureStore* g_active = nullptr;

// Needs no active store, unlike the callbacks below, which reach theirs through g_active because
// the placed functions carry no object.
QUARN_WINAPI std::uint64_t sim_texture_key(std::uint32_t, const char* name) {
    return SimTextureStore::key_of(name);
}
QUARN_WINAPI std::uint32_t sim_register(std::uint64_t store, std::int32_t* out_slot,
                                        const std::uint8_t* request) {
    return g_active->register_request(store, out_slot, request);
}
QUARN_WINAPI void sim_release(std::uint64_t store, std::int32_t slot) {
    g_active->release(store, slot);
}
QUARN_WINAPI void sim_make_string(std::uint64_t* field, const char* text) {
    g_active->make_string(field, text);
}
QUARN_WINAPI void sim_release_string(std::uint64_t* field) {
    g_active->release_string(field);
}

// Copying the bytes out avoids any alignment demand on the request's address.
template <class T>
T field_at(const std::uint8_t* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

} // namespace

SimTextureStore* SimTextureStore::active() {
    return g_active;
}

// 64-bit FNV-1a: xor the byte in first, then multiply, wrapping modulo 2^64. The cast to an
// unsigned byte keeps characters above 0x7F from being sign-extended into the high bits.
std::uint64_t SimTextureStore::key_of(std::string_view name) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : name) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

SimTextureStore::SimTextureStore(SimGame& game, SimTextureOptions options)
    : game_(game), options_(options) {
    // Remembers the store that was active so the destructor can put it back; nested stores must
    // therefore be destroyed in reverse order of creation.
    outer_ = g_active;
    g_active = this;
    store_ = reinterpret_cast<std::uint64_t>(game_.game_alloc(k_store_size, 16));
    names_ =
        reinterpret_cast<std::uint64_t>(game_.game_alloc(k_name_entry_size * options_.names, 16));
    heads_ = reinterpret_cast<std::uint64_t>(game_.game_alloc(4 * options_.buckets, 8));
    slots_ = reinterpret_cast<std::uint64_t>(game_.game_alloc(k_slot_stride * options_.slots, 16));
    // Index 0 is a valid name entry, so an empty bucket needs the end marker rather than zero.
    for (std::uint32_t b = 0; b < options_.buckets; ++b) {
        reinterpret_cast<std::uint32_t*>(heads_)[b] = k_chain_end;
    }
    game_.write<std::uint64_t>(k_sim_texture_registrar, store_);
    game_.write<std::uint64_t>(k_sim_texture_names, names_);
    game_.write<std::uint64_t>(k_sim_texture_heads, heads_);
    game_.write<std::uint32_t>(k_sim_texture_buckets, options_.buckets);
    game_.write<std::uint64_t>(k_sim_texture_slots, slots_);
    game_.write<std::uint32_t>(k_sim_texture_stride, static_cast<std::uint32_t>(k_slot_stride));
    game_.write<std::uint32_t>(k_sim_texture_count, options_.slots);
    game_.place_function(k_sim_fn_texture_key, reinterpret_cast<void*>(&sim_texture_key));
    game_.place_function(k_sim_fn_texture_register, reinterpret_cast<void*>(&sim_register));
    game_.place_function(k_sim_fn_texture_release, reinterpret_cast<void*>(&sim_release));
    game_.place_function(k_sim_fn_make_texture_name, reinterpret_cast<void*>(&sim_make_string));
    game_.place_function(k_sim_fn_release_texture_name,
                         reinterpret_cast<void*>(&sim_release_string));
}

SimTextureStore::~SimTextureStore() {
    g_active = outer_;
}

// Changes only the published word. store_ stays as it was, and register_request still compares
// against that.
void SimTextureStore::set_registrar(std::uint64_t value) {
    game_.write<std::uint64_t>(k_sim_texture_registrar, value);
}

// An entry is 16 bytes: the key at +0, the slot word at +8 and the index of the next entry at +12.
std::uint64_t* SimTextureStore::name_entry(std::uint32_t index) const {
    return reinterpret_cast<std::uint64_t*>(names_ + k_name_entry_size * index);
}

// With 16 buckets, key 37 falls in bucket 5. The bucket count must not be zero.
std::uint32_t* SimTextureStore::head(std::uint64_t key) const {
    return reinterpret_cast<std::uint32_t*>(heads_) + key % options_.buckets;
}

std::uint64_t* SimTextureStore::slot_entry(std::int32_t slot) const {
    return reinterpret_cast<std::uint64_t*>(slots_ +
                                            k_slot_stride * static_cast<std::uint64_t>(slot));
}

// Takes the lowest slot whose word is 0 and puts the key at the front of its chain. It doesn't
// look for an existing entry with that key; register_request asks loaded first, while load does
// not.
std::int32_t SimTextureStore::add(std::uint64_t key) {
    std::int32_t slot = -1;
    for (std::uint32_t s = 0; s < options_.slots; ++s) {
        if (*slot_entry(static_cast<std::int32_t>(s)) == 0) {
            slot = static_cast<std::int32_t>(s);
            break;
        }
    }
    // Both limits are checked before anything changes, so a refusal leaves the tables as they
    // were. Release does not give name entries back: with 4 names, a fifth add fails even when
    // slots are free again.
    if (slot < 0 || next_name_ >= options_.names) {
        return -1;
    }
    *slot_entry(slot) =
        reinterpret_cast<std::uint64_t>(game_.game_alloc(k_dictionary_record_size, 16));
    const std::uint32_t index = next_name_++;
    std::uint64_t* entry = name_entry(index);
    entry[0] = key;
    auto* words = reinterpret_cast<std::uint32_t*>(entry + 1);
    words[0] = static_cast<std::uint32_t>(slot);
    // The old head must be saved as the next link before the head is overwritten, or the entry
    // would link to itself.
    words[1] = *head(key);
    *head(key) = index;
    return slot;
}

std::int32_t SimTextureStore::load(std::string_view name) {
    return add(key_of(name));
}

bool SimTextureStore::loaded(std::string_view name) const {
    const std::uint64_t key = key_of(name);
    // A test may damage the chains: walk no further than the table holds.
    std::uint32_t steps = 0;
    for (std::uint32_t i = *head(key);
         i != k_chain_end && i < options_.names && steps < options_.names; ++steps) {
        const std::uint64_t* entry = name_entry(i);
        const auto* words = reinterpret_cast<const std::uint32_t*>(entry + 1);
        const std::uint32_t slot = words[0] & k_slot_mask;
        // A match needs the key and a slot that is in range and still occupied; names themselves
        // are not stored, so equal keys count as the same texture.
        if (entry[0] == key && slot != k_slot_mask && slot < options_.slots &&
            *slot_entry(static_cast<std::int32_t>(slot)) != 0) {
            return true;
        }
        i = words[1];
    }
    return false;
}

std::uint32_t SimTextureStore::register_request(std::uint64_t store, std::int32_t* out_slot,
                                                const std::uint8_t* request) {
    Registration seen;
    seen.store = store;
    seen.key = field_at<std::uint64_t>(request, 0x00);
    const auto text = field_at<std::uint64_t>(request, 0x08);
    const auto text_length = field_at<std::uint32_t>(request, 0x10);
    if (text != 0) {
        // The text's length comes from the request, so no terminator is needed.
        seen.name.assign(reinterpret_cast<const char*>(text), text_length);
    }
    seen.buffer = field_at<std::uint64_t>(request, 0x18);
    seen.length = field_at<std::uint64_t>(request, 0x20);
    seen.flag_a = field_at<std::uint32_t>(request, 0x28);
    seen.flag_b = field_at<std::uint32_t>(request, 0x2C);
    // The length test comes before the compare, so a buffer shorter than the 128 bytes of magic
    // and header is never read.
    const bool dds = seen.buffer != 0 && seen.length >= k_dds_header &&
                     std::memcmp(reinterpret_cast<const void*>(seen.buffer), "DDS ", 4) == 0;
    std::int32_t slot = -1;
    // A forced failure uses up one count whether or not the request would have passed.
    if (fail_next_ > 0) {
        --fail_next_;
    } else if (store == store_ && !seen.name.empty() && dds && !loaded(seen.name) &&
               key_of(seen.name) == seen.key) {
        slot = add(seen.key);
    }
    if (slot >= 0) {
        *out_slot = slot;
        seen.answer = k_register_done;
    }
    // Read back after the possible write, so a refused request records whatever the caller already
    // had there; out_slot must be valid either way.
    seen.slot = *out_slot;
    registrations_.push_back(seen);
    return seen.answer;
}

void SimTextureStore::release(std::uint64_t store, std::int32_t slot) {
    releases_.push_back({store, slot});
    // The negative test comes before the cast, and a refused release has already been recorded.
    if (store != store_ || slot < 0 || static_cast<std::uint32_t>(slot) >= options_.slots) {
        return;
    }
    *slot_entry(slot) = 0;
    // Only the slot is known, not its key, so every bucket is searched. Leaving the entry linked
    // would make loaded answer true for the old key once add reuses the slot.
    for (std::uint32_t b = 0; b < options_.buckets; ++b) {
        // Points at the word that leads to the current entry, be it a bucket head or a next link,
        // so both unlink alike. In a chain 5, 3, end where entry 5 matches, the head becomes 3 and
        // entry 3 is tested next.
        std::uint32_t* link = reinterpret_cast<std::uint32_t*>(heads_) + b;
        while (*link != k_chain_end) {
            auto* words = reinterpret_cast<std::uint32_t*>(name_entry(*link) + 1);
            if ((words[0] & k_slot_mask) == static_cast<std::uint32_t>(slot)) {
                *link = words[1];
            } else {
                link = &words[1];
            }
        }
    }
}

// The field receives the copy's address at +0 and a 32-bit length without the terminator at +8, so
// "abc" stores 3; the four bytes after that are untouched.
void SimTextureStore::make_string(std::uint64_t* field, const char* text) {
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(game_.game_alloc(length + 1, 1));
    std::memcpy(copy, text, length);
    field[0] = reinterpret_cast<std::uint64_t>(copy);
    const auto length32 = static_cast<std::uint32_t>(length);
    std::memcpy(field + 1, &length32, sizeof length32);
    ++live_strings_;
}

void SimTextureStore::release_string(std::uint64_t* field) {
    // A zero pointer marks a field already released, so releasing it twice lowers the live count
    // once.
    if (field[0] != 0) {
        --live_strings_;
    }
    field[0] = 0;
}

} // namespace quarn::sim
