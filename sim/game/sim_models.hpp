// The simulated game's models: the model hash table, model infos in the model-info pool, the
// model lookup, label texts and model streaming, laid out and answering as the game does.
//
//   SimModels models(game);                  // table, pool 4, lookup and streaming functions
//   models.add(0x1234, 6);                   // a ped model, index 1
//   models.advance();                        // one frame of streaming
//
// Model lookup goes through the hash table, so a redirect written into it is what later lookups
// see. Streaming: a request gives the next request word (0x100, 0x101, ...) and the model is
// loaded `load_frames` calls of `advance` later; models added as loaded are loaded from the
// start. The request-state test answers true for a request word given and not released.
//
// One SimModels is active at a time, on an active SimGame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarn::sim {

class SimGame;
class SimPool;

// Image offsets of the game's model and streaming functions and data.
inline constexpr std::uint64_t k_sim_fn_model_lookup = 0xBF810;
inline constexpr std::uint64_t k_sim_model_table = 0x76D5CD4;
inline constexpr std::uint64_t k_sim_fn_request = 0x7A0F90;
inline constexpr std::uint64_t k_sim_fn_request_state = 0x51E7FF0;
inline constexpr std::uint64_t k_sim_fn_loaded = 0x4F16110;
inline constexpr std::uint64_t k_sim_fn_release = 0x52D56F0;
inline constexpr std::uint64_t k_sim_fn_label_text = 0x10FBF80;
inline constexpr std::uint32_t k_sim_no_index = 0x3FFFFF;

struct SimModelOptions {
    std::uint32_t bucket_count = 4;
    std::uint32_t bucket_capacity = 32; // keys per bucket
    std::uint32_t info_size = 0x240;
    std::uint32_t info_count = 64;
};

class SimModels {
public:
    explicit SimModels(SimGame& game, SimModelOptions options = {});
    ~SimModels();
    SimModels(const SimModels&) = delete;
    SimModels& operator=(const SimModels&) = delete;
    static SimModels* active();

    // A model with its info in the model-info pool and its key in its bucket; answers its
    // index (1, 2, ... in order of adding).
    std::uint32_t add(std::uint64_t hash, std::uint8_t kind, bool loaded = false,
                      std::uint32_t label_1 = 0, std::uint32_t label_2 = 0);
    std::uint64_t info_of(std::uint64_t hash) const;
    // The tag a ped model's info holds (+540).
    void set_ped_tag(std::uint64_t hash, std::uint32_t tag);
    // The model info of a model index (0 for none).
    std::uint64_t info_of_index(std::uint32_t index) const;
    // The index the hash table holds for the hash now.
    std::uint32_t table_index(std::uint64_t hash) const;
    // The text the label function answers for a label hash.
    void set_label(std::uint32_t label, const std::string& text);

    void set_load_frames(std::uint32_t frames) { load_frames_ = frames; }
    // The next request answers this word instead of a fresh one.
    void set_next_request_word(std::uint16_t word) { forced_word_ = word; }
    void advance();
    bool loaded(std::uint32_t index) const;
    void set_loaded(std::uint32_t index, bool loaded);
    // Request words given and not released.
    std::vector<std::uint16_t> live_requests() const;

    std::uint64_t table_address() const;
    std::uint64_t bucket_address(std::uint32_t bucket) const;

    // What the game callbacks do.
    std::uint64_t lookup(std::uint64_t hash, std::uint32_t* index) const;
    void request(std::uint16_t* word, const std::uint32_t* index);
    bool request_live(std::uint16_t word) const;
    void release(std::uint16_t word);
    const char* label(std::uint32_t hash) const;

private:
    struct Model {
        std::uint64_t hash;
        std::uint64_t info;
        std::uint32_t index;
    };
    struct Streaming {
        std::uint32_t index;
        std::uint32_t frames_left;
    };
    SimGame& game_;
    SimModelOptions options_;
    SimPool* infos_;
    std::vector<std::uint64_t*> keys_;   // per bucket
    std::vector<std::uint32_t*> values_; // per bucket
    std::vector<std::uint32_t> fill_;    // per bucket
    std::vector<Model> models_;
    std::map<std::uint32_t, bool> loaded_;
    std::map<std::uint16_t, Streaming> requests_;
    std::map<std::uint32_t, const char*> labels_;
    std::uint32_t load_frames_ = 3;
    std::uint16_t next_word_ = 0x100;
    std::optional<std::uint16_t> forced_word_;
    SimModels* outer_ = nullptr;
};

} // namespace quarn::sim
