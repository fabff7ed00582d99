// The simulated game's outfit slots and the commands and functions around them, answering as
// the game does.
//
//   SimOutfits outfits(game, 4);     // four outfit slots
//   std::uint32_t id = outfits.make({{1, 2}, {3, 4}});
//
// An outfit's record (from the record function, under the lock word) holds its item count at
// 0x4C and its item array at 0x50. Asking the game to stream an outfit starts it streaming; it
// is streamed `stream_frames` calls of `advance` later (its key is (0x5000 + id, id)). Dressing
// a ped in a streamed key makes the ped wear that outfit's items; capturing copies what the ped
// wears into an outfit. Item hash 0 is refused by the add command. The one-item test command
// answers whether the ped wears an item of that hash. The remove command takes out every item of
// the hash whose collection is the one given, or any collection when it is given as 0; the items
// listed in `refused` are refused by the add command too.
//
// Outfit assets of models: the two asset functions write a 16-byte reference whose first word is
// the asset's id (1, 2, ... in order of adding) for the model's default asset, or for one of its
// variants, and leave it zeroed when the model has none; the key function turns a reference into
// the key (0xA55E0000 + id, id) when its kind argument is 29 and its three extra records arrive
// zeroed, else a zeroed key. A key starts streaming the first time it is made and is streamed
// `stream_frames` calls of `advance` later; dressing a ped in it makes the ped wear the asset's
// items.
//
// One SimOutfits is active at a time, on an active SimGame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quarn::sim {

class SimGame;

struct SimItem {
    std::uint32_t hash;
    std::uint32_t collection;
    friend constexpr bool operator==(const SimItem&, const SimItem&) = default;
};

class SimOutfits {
public:
    SimOutfits(SimGame& game, std::uint32_t slots);
    ~SimOutfits();
    SimOutfits(const SimOutfits&) = delete;
    SimOutfits& operator=(const SimOutfits&) = delete;
    static SimOutfits* active();

    // A slot holding `items` (the game's own outfit, not allocated through the commands).
    std::uint32_t make(const std::vector<SimItem>& items);
    std::vector<SimItem> items(std::uint32_t outfit) const;
    std::uint32_t free_slots() const;
    std::uint32_t used_slots() const { return slots_ - free_slots(); }
    void set_items(std::uint32_t outfit, const std::vector<SimItem>& items);
    std::vector<SimItem> worn(std::uint64_t ped) const;
    void set_worn(std::uint64_t ped, const std::vector<SimItem>& items);
    void set_stream_frames(std::uint32_t frames) { stream_frames_ = frames; }
    void advance();
    // An outfit asset of `model`: its default one, or variant `variant`. Answers its id.
    std::uint32_t add_asset(std::uint64_t model, std::optional<std::uint32_t> variant,
                            const std::vector<SimItem>& items);
    // Keys made so far (every call of the key function that answered one).
    int keys_made() const { return keys_made_; }
    std::vector<SimItem> refused;
    bool refuse_dress = false;
    bool refuse_stream = false;
    int lock_depth() const { return lock_depth_; }
    int locked_reads() const { return locked_reads_; }

    // What the game callbacks do.
    std::int64_t alloc();
    void release(std::uint32_t outfit);
    bool add(std::uint32_t outfit, SimItem item);
    bool remove(std::uint32_t outfit, SimItem item);
    bool streamed(std::uint64_t key_word) const;
    void stream(std::uint32_t outfit);
    bool dress(std::uint64_t ped, std::uint64_t key_word);
    bool capture(std::uint64_t ped, std::uint32_t outfit);
    std::uint64_t record(std::uint32_t outfit);
    bool wears_item(std::uint64_t ped, std::uint32_t hash) const;
    std::uint32_t asset_of(std::uint64_t model, std::optional<std::uint32_t> variant) const;
    // The key of an asset reference: (word, word2), both 0 for none.
    std::pair<std::uint64_t, std::uint32_t> asset_key(std::uint32_t asset);
    void lock() { ++lock_depth_; }
    void unlock() { --lock_depth_; }

private:
    struct Slot {
        bool used = false;
        std::uint8_t* record = nullptr;
        SimItem* array = nullptr;
        std::uint32_t frames_left = 0;
        bool streaming = false;
        bool streamed = false;
    };
    SimGame& game_;
    std::uint32_t slots_;
    std::vector<Slot> table_;
    struct Asset {
        std::uint64_t model;
        std::optional<std::uint32_t> variant;
        std::vector<SimItem> items;
        bool streaming = false;
        std::uint32_t frames_left = 0;
    };
    const Asset* asset_of_key(std::uint64_t key_word) const;
    std::map<std::uint64_t, std::vector<SimItem>> worn_;
    std::vector<Asset> assets_;
    int keys_made_ = 0;
    std::uint32_t stream_frames_ = 2;
    int lock_depth_ = 0;
    int locked_reads_ = 0;
    SimOutfits* outer_ = nullptr;
};

} // namespace quarn::sim
