// Map blips of the simulated game: the blip manager at its global, the request the game copies a
// blip from (its function table with the release slot), the functions that make, find, flag,
// name and remove a blip, and the record of each blip made.
//
// A blip's marker id sits at +320 of its record; its object (+0xB0) starts with the request
// table, so the framework's marker upkeep moves it like one of its own markers (position at
// object +0x10). The allocator is placed only when no one placed it before (the movie store has
// its own). One SimBlips is active at a time, on an active SimGame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::sim {

class SimGame;

inline constexpr std::uint64_t k_sim_blip_manager = 0x999ABD0; // global: the manager
inline constexpr std::uint64_t k_sim_fn_game_alloc = 0x4F97130;
inline constexpr std::uint64_t k_sim_blip_request_table = 0x66E0090;
inline constexpr std::uint64_t k_sim_fn_release_request = 0x66E1000; // the table's slot 4
inline constexpr std::uint64_t k_sim_fn_create_blip = 0xC1C150;
inline constexpr std::uint64_t k_sim_fn_marker_by_id = 0xC1A850;
inline constexpr std::uint64_t k_sim_fn_flag_blip = 0xC1BB10;
inline constexpr std::uint64_t k_sim_fn_set_marker_text = 0xC1B770;
inline constexpr std::uint64_t k_sim_fn_make_string = 0x375E010;
inline constexpr std::uint64_t k_sim_fn_release_string = 0xC1B950;
inline constexpr std::uint64_t k_sim_fn_remove_blip = 0x1F1400;

struct SimBlip {
    std::uint32_t id = 0;
    std::uint64_t address = 0;
    std::uint32_t hash = 0;
    std::uint32_t request_kind = 0;
    std::vector<std::uint32_t> flags;
    std::string text;
    bool removed = false;
    bool request_released = false;
};

class SimBlips {
public:
    explicit SimBlips(SimGame& game);
    ~SimBlips();
    SimBlips(const SimBlips&) = delete;
    SimBlips& operator=(const SimBlips&) = delete;
    static SimBlips* active();

    const std::vector<SimBlip>& blips() const { return blips_; }
    // Blips made and not removed.
    std::size_t shown() const;
    // Where the blip's object is now (x, y, z).
    void position(const SimBlip& blip, float out[3]) const;
    // Set to make the game's allocator answer null.
    bool refuse_alloc = false;

    // What the game callbacks do.
    std::uint64_t alloc(std::uint64_t size);
    std::uint64_t create(std::uint64_t manager, std::uint32_t hash, std::uint64_t request);
    std::uint64_t by_id(std::uint32_t id) const;
    void flag(std::uint64_t marker, std::uint32_t flag);
    void set_text(std::uint64_t marker, const char* text);
    void remove(std::uint64_t marker);
    void release_request(std::uint64_t request);

private:
    SimBlip* find(std::uint64_t address);

    SimGame& game_;
    std::uint64_t manager_ = 0;
    std::vector<SimBlip> blips_;
    std::uint32_t next_id_ = 0x500;
    SimBlips* outer_ = nullptr;
};

} // namespace quarn::sim
