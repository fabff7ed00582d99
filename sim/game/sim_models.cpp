/*
 * Stands in for the game's model functions: callbacks placed at the game's image offsets forward
 * to the active SimModels, which answers from a hash table laid out in game memory and from its
 * own lists. `add` fills both; a lookup goes from hash to bucket to index to info; a request
 * starts a countdown that `advance` runs until the model counts as loaded. The callbacks are plain
 * functions without an object, so they reach their state through `g_active`. Instances nest, so
 * they must be destroyed in the reverse order of their making.
 */
#include "sim/game/sim_models.hpp"

#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_pool.hpp"

namespace quarn::sim {

namespace {

constexpr std::uint32_t k_model_info_pool = 4;
// Byte offsets inside one model info. The furthest field starts at 540 and ends at 544, so
// `info_size` must be at least that; the default 0x240 is 576.
constexpr std::uint64_t k_info_hash = 0x60;
constexpr std::uint64_t k_info_kind = 153;
constexpr std::uint64_t k_info_label_1 = 0x118;
constexpr std::uint64_t k_info_label_2 = 0x11C;
constexpr std::uint64_t k_info_ped_tag = 540;
// Buckets start 8 bytes into the table and lie 88 bytes apart: bucket 2 is at 8 + 2 * 88 = 184.
constexpr std::uint64_t k_bucket_first = 8;
constexpr std::uint64_t k_bucket_size = 88;

SimModels* g_active = nullptr;

QUARN_WINAPI std::uint64_t sim_lookup(std::uint64_t hash, std::uint32_t* index, std::uint64_t) {
    return g_active == nullptr ? 0 : g_active->lookup(hash, index);
}
// Answers 1 even when no SimModels is active; `word` is then left unwritten.
QUARN_WINAPI std::uint64_t sim_request(std::uint16_t* word, std::uint32_t* index, std::uint64_t,
                                       std::uint32_t*, std::uint8_t, std::uint8_t, std::uint8_t,
                                       void*) {
    if (g_active != nullptr) {
        g_active->request(word, index);
    }
    return 1;
}
QUARN_WINAPI std::uint8_t sim_request_state(std::uint16_t* word) {
    return g_active != nullptr && g_active->request_live(*word) ? 1 : 0;
}
QUARN_WINAPI std::uint8_t sim_loaded(std::uint32_t index) {
    return g_active != nullptr && g_active->loaded(index) ? 1 : 0;
}
QUARN_WINAPI void sim_release(std::uint16_t* word) {
    if (g_active != nullptr) {
        g_active->release(*word);
    }
}
QUARN_WINAPI const char* sim_label(std::uint32_t hash, std::uint32_t) {
    return g_active == nullptr ? nullptr : g_active->label(hash);
}

} // namespace

SimModels* SimModels::active() {
    return g_active;
}

SimModels::SimModels(SimGame& game, SimModelOptions options) : game_(game), options_(options) {
    PoolSpec spec;
    spec.item_size = options.info_size;
    spec.item_count = options.info_count;
    infos_ = &game.make_pool(k_model_info_pool, spec);
    game.write<std::uint32_t>(k_sim_model_table, options.bucket_count);
    // Both arrays get their full capacity at once, so the addresses stored in the table stay good
    // while `add` fills them.
    for (std::uint32_t j = 0; j < options.bucket_count; ++j) {
        auto* keys = static_cast<std::uint64_t*>(game.game_alloc(options.bucket_capacity * 8, 8));
        auto* values = static_cast<std::uint32_t*>(game.game_alloc(options.bucket_capacity * 4, 8));
        keys_.push_back(keys);
        values_.push_back(values);
        fill_.push_back(0);
        // In a bucket the key count is at +0, the key array's address at +4 and the value array's
        // at +20. `write` takes an image offset, while the two stored pointers are real addresses.
        const std::uint64_t bucket = k_sim_model_table + k_bucket_first + j * k_bucket_size;
        game.write<std::uint32_t>(bucket, 0);
        game.write<std::uint64_t>(bucket + 4, reinterpret_cast<std::uintptr_t>(keys));
        game.write<std::uint64_t>(bucket + 20, reinterpret_cast<std::uintptr_t>(values));
    }
    game.place_function(k_sim_fn_model_lookup, reinterpret_cast<void*>(&sim_lookup));
    game.place_function(k_sim_fn_request, reinterpret_cast<void*>(&sim_request));
    game.place_function(k_sim_fn_request_state, reinterpret_cast<void*>(&sim_request_state));
    game.place_function(k_sim_fn_loaded, reinterpret_cast<void*>(&sim_loaded));
    game.place_function(k_sim_fn_release, reinterpret_cast<void*>(&sim_release));
    game.place_function(k_sim_fn_label_text, reinterpret_cast<void*>(&sim_label));
    // The instance active until now, which the destructor makes active again.
    outer_ = g_active;
    g_active = this;
}

SimModels::~SimModels() {
    g_active = outer_;
}

std::uint32_t SimModels::add(std::uint64_t hash, std::uint8_t kind, bool loaded,
                             std::uint32_t label_1, std::uint32_t label_2) {
    const std::uint32_t slot = infos_->spawn();
    std::uint8_t* info = infos_->item(slot);
    std::memcpy(info + k_info_hash, &hash, 8);
    info[k_info_kind] = kind;
    std::memcpy(info + k_info_label_1, &label_1, 4);
    std::memcpy(info + k_info_label_2, &label_2, 4);
    // Indices start at 1, one past the position in `models_`.
    const auto index = static_cast<std::uint32_t>(models_.size() + 1);
    models_.push_back({hash, infos_->item_address(slot), index});
    // With four buckets 0x1234 (4660) goes to bucket 0, since 4660 % 4 is 0. A hash added twice
    // takes two places, and searches find the first.
    const std::uint32_t j = static_cast<std::uint32_t>(hash % options_.bucket_count);
    const std::uint32_t k = fill_[j]++;
    keys_[j][k] = hash;
    values_[j][k] = index;
    // The count in game memory is raised last, once the key and value it covers are in place.
    game_.write<std::uint32_t>(k_sim_model_table + k_bucket_first + j * k_bucket_size, fill_[j]);
    loaded_[index] = loaded;
    return index;
}

std::uint64_t SimModels::info_of(std::uint64_t hash) const {
    for (const Model& m : models_) {
        if (m.hash == hash) {
            return m.info;
        }
    }
    return 0;
}

void SimModels::set_ped_tag(std::uint64_t hash, std::uint32_t tag) {
    if (const std::uint64_t info = info_of(hash); info != 0) {
        game_.poke(info + k_info_ped_tag, &tag, sizeof tag);
    }
}

std::uint64_t SimModels::info_of_index(std::uint32_t index) const {
    for (const Model& m : models_) {
        if (m.index == index) {
            return m.info;
        }
    }
    return 0;
}

// Reads the very arrays the table in game memory points to, so a value overwritten there shows
// here.
std::uint32_t SimModels::table_index(std::uint64_t hash) const {
    const std::uint32_t j = static_cast<std::uint32_t>(hash % options_.bucket_count);
    for (std::uint32_t k = 0; k < fill_[j]; ++k) {
        if (keys_[j][k] == hash) {
            return values_[j][k];
        }
    }
    return k_sim_no_index;
}

// Copies the text with its terminator into game memory, because `label` hands out the bare pointer
// and the caller's string may be gone by then.
void SimModels::set_label(std::uint32_t label, const std::string& text) {
    auto* copy = static_cast<char*>(game_.game_alloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    labels_[label] = copy;
}

void SimModels::advance() {
    for (auto& [word, streaming] : requests_) {
        // The model loads on the call that takes the count from 1 to 0. The request stays live
        // afterwards, until it is released.
        if (streaming.frames_left > 0 && --streaming.frames_left == 0) {
            loaded_[streaming.index] = true;
        }
    }
}

// An index nobody has set counts as not loaded.
bool SimModels::loaded(std::uint32_t index) const {
    const auto it = loaded_.find(index);
    return it != loaded_.end() && it->second;
}

void SimModels::set_loaded(std::uint32_t index, bool loaded) {
    loaded_[index] = loaded;
}

std::vector<std::uint16_t> SimModels::live_requests() const {
    std::vector<std::uint16_t> words;
    for (const auto& [word, streaming] : requests_) {
        words.push_back(word);
    }
    return words;
}

std::uint64_t SimModels::table_address() const {
    return game_.address(k_sim_model_table);
}

std::uint64_t SimModels::bucket_address(std::uint32_t bucket) const {
    return table_address() + k_bucket_first + bucket * k_bucket_size;
}

// Finds the info by the index the table holds, not by the hash: if the value stored for model 1's
// hash is overwritten with 2, this answers index 2 and model 2's info. On a miss it answers 0 and
// leaves `index` unwritten.
std::uint64_t SimModels::lookup(std::uint64_t hash, std::uint32_t* index) const {
    const std::uint32_t found = table_index(hash);
    if (found == k_sim_no_index) {
        return 0;
    }
    for (const Model& m : models_) {
        if (m.index == found) {
            *index = found;
            return m.info;
        }
    }
    return 0;
}

void SimModels::request(std::uint16_t* word, const std::uint32_t* index) {
    // A forced word is used once and doesn't use up a number from the running sequence.
    const std::uint16_t given = forced_word_ ? *forced_word_ : next_word_++;
    forced_word_.reset();
    *word = given;
    // A word whose low 14 bits are zero, such as 0x4000, is handed out but not recorded, so the
    // request isn't live and loads nothing.
    if ((given & 0x3FFF) != 0) {
        requests_[given] = {*index, load_frames_};
        // `advance` skips counts that are already zero, so a load of zero frames has to finish
        // here.
        if (load_frames_ == 0) {
            loaded_[*index] = true;
        }
    }
}

bool SimModels::request_live(std::uint16_t word) const {
    return requests_.count(word) != 0;
}

// Dropping the entry drops its countdown too: a request released early no longer loads its model,
// while a model already loaded stays loaded.
void SimModels::release(std::uint16_t word) {
    requests_.erase(word);
}

const char* SimModels::label(std::uint32_t hash) const {
    const auto it = labels_.find(hash);
    return it == labels_.end() ? nullptr : it->second;
}

} // namespace quarn::sim
