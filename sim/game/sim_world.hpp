// The simulated world a whole library runs against (quarn-host.exe --world): the game's models,
// entities, outfits, cameras and notifications on one SimGame, with a player and a few peds
// around it, advancing frame by frame.
//
//   SimWorld world(game);            // models loaded, the player and three peds placed
//   ... one frame of the library ...
//   world.advance();                 // streaming and outfits move on
//   std::printf("%s", world.report("world").c_str());
//
// Models: the four story characters (Jason, Lucia, Mandy, Vickie), two other ped models and a
// vehicle model, all loaded. The player is a Jason ped at (100, 200, 30); two Mandy peds and a
// Lucia ped stand within 30 m of it. Peds the library creates take their creation record's model
// info (SimEntities). Besides what SimModels, SimEntities, SimOutfits and SimCameras place, every
// game function the library reaches while a player exists is placed: the player poll's commands
// (ped state, interior, weapon, armed), the player record and the mod tick's skeleton, damage
// and weapon-slot lookups answer "nothing" (0), the help-line function only records its calls,
// the notification function records each text, and the game's clock function answers a value
// that moves on with every frame. The player wears three items and the outfits have free slots;
// the map waypoint exists (unset until its set function places it), the teleport's ground
// height, world request and ground probe answer "nothing", and so do the ped hold command and
// the function called after a city teleport, each recording its calls; so do the settings
// file's cheats and outfit inspection (the wanted level's reset and setter, the unstick and
// take-off-item commands). The map blips of SimBlips
// are made.
//
// Tasks (SimTasks): the task features' code signatures are in the image, the task system is not
// busy, every ped has a task tree (also the peds the library creates), and the first Mandy runs
// a task in slot 5 (types 2 and 1); the game's face and speech functions are placed.
//
// One SimWorld is active at a time, on an active SimGame; it makes its SimCameras after its
// SimOutfits, so the cameras count the game's lock words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/game/sim_blips.hpp"
#include "sim/game/sim_cameras.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_outfits.hpp"
#include "sim/game/sim_tasks.hpp"

namespace quarn::sim {

inline constexpr std::uint64_t k_sim_jason = 0xFBF1DAE41545B75D;
inline constexpr std::uint64_t k_sim_lucia = 0x6B13B6B43F959856;
inline constexpr std::uint64_t k_sim_mandy = 0x95460BFDB3907738;
inline constexpr std::uint64_t k_sim_vickie = 0x63073D1EE4A0783A;
inline constexpr std::uint64_t k_sim_walker = 0x2C0FFEE0DA7A0001;     // another ped model
inline constexpr std::uint64_t k_sim_jogger = 0x2C0FFEE0DA7A0002;     // and one more
inline constexpr std::uint64_t k_sim_car = 0x5CA7CA7CA7CA7001;        // a vehicle model
inline constexpr std::uint64_t k_sim_notification_object = 0x78AEF28; // global: the object
inline constexpr std::uint64_t k_sim_fn_notify = 0x225CA60;
inline constexpr std::uint64_t k_sim_fn_help = 0x225D2C0;
// The game's clock value, which moves on while the game runs: () -> u32.
inline constexpr std::uint64_t k_sim_fn_game_clock = 0x3E85810;
// The map waypoint object (flag u8 at +0x2E, x and y f32 at +0x14 and +0x18) and its set
// function: (object, const float* x y z 0, value, 0).
inline constexpr std::uint64_t k_sim_waypoint_object = 0x74FC268;
inline constexpr std::uint64_t k_sim_fn_set_waypoint = 0x22E06E0;
inline constexpr std::uint64_t k_sim_fn_after_city_teleport = 0x1AB9B20;
inline constexpr std::uint64_t k_sim_cmd_hold = 0x44C84E0;
// The player's clothes in a new world.
inline const std::vector<SimItem> k_sim_player_items = {
    {0x1A2B3C4D, 0x44E21C90}, {0x0BADF00D, 0x44E21C90}, {0x00C0FFEE, 0x12345678}};

class SimWorld {
public:
    // `pool_items`: room in each entity pool (the world's own peds take five).
    explicit SimWorld(SimGame& game, std::uint32_t pool_items = 64);
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;
    static SimWorld* active();

    // One frame: model streaming and outfit streaming move on, and the game's clock value by 1.
    void advance();
    std::uint32_t game_clock() const { return game_clock_; }

    // "<label>: player 0x<model hash, 16 lower-case digits> jason=I lucia=I mandy=I vickie=I"
    // (I: the index the model table holds for that hash now; the player's model 0 without a
    // player), then one "notify: <text>" line per notification so far and one
    // "blip: \"<text>\" shown" (or "removed") line per map blip made, each ending in '\n'.
    std::string report(std::string_view label) const;
    // One line per live ped, in pool order: "ped 0x<model> at (x, y, z) heading h opacity o
    // items [hash:collection ...]" (two decimals for positions, four for the heading).
    std::string ped_report();
    std::uint64_t player_model() const;
    const std::vector<std::string>& notifications() const { return notifications_; }

    SimModels& models() { return models_; }
    SimEntities& entities() { return entities_; }
    SimOutfits& outfits() { return outfits_; }
    SimCameras& cameras() { return cameras_; }
    SimTasks& tasks() { return tasks_; }
    SimBlips& blips() { return blips_; }
    const SimEntity& player() const { return player_; }
    // The peds around the player, in the order placed: Mandy, Mandy, Lucia.
    const std::vector<SimEntity>& peds() const { return peds_; }

    // What the notification function does.
    void notify(const char* text);
    // What the waypoint's set function does: the waypoint is set at (x, y).
    void set_waypoint(float x, float y);

private:
    // The player ped: a Jason ped, made the player.
    SimEntity make_player();
    SimEntity place_ped(std::uint64_t model, SimPosition position, float heading);

    SimGame& game_;
    SimModels models_;
    SimEntities entities_;
    SimOutfits outfits_;
    SimCameras cameras_;
    SimTasks tasks_;
    SimBlips blips_;
    SimEntity player_;
    std::vector<SimEntity> peds_;
    std::uint32_t game_clock_ = 1;
    std::vector<std::string> notifications_;
    std::uint8_t* waypoint_ = nullptr; // game heap
    SimWorld* outer_ = nullptr;
};

} // namespace quarn::sim
