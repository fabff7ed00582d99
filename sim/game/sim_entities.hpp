// Peds, vehicles and objects of the simulated game with the game functions that create, move,
// turn, switch and delete them, answering as the game does.
//
//   SimEntities world(game);          // pools 0..3, the functions at their image offsets
//   auto ped = world.spawn_ped({1, 2, 3}, 0.5f);
//   world.set_player(ped);
//
// Each entity gets a function table whose set-position (slot 0x178) and set-heading (0x180)
// operations write its position and forward row; its game index (+0x9C) is slot + 1 + 0x10000 x
// pool, so that indices of different pools differ (an entity listed in `without_handle` gets an
// empty one). Creating
// a ped takes the first free slot of the ped pool (a slot used before gets a new generation)
// and, while a SimModels is active, gives the new ped the model info of the creation record's
// model index. The script handle of an entity is (0x77, address). Deleting frees the slot.
//
// Per entity, reset when its slot is spawned again: health (the health command answers 200 until
// set), opacity (255; the set command stores its value, the reset command 255 again) and
// velocity. An entity whose velocity was set has a physics object: the physics function answers
// it for the entity's game index, and the velocity function (physics object, out) fills three
// floats; any other entity has none (0).
//
// One SimEntities is active at a time, on an active SimGame.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace quarn::sim {

class SimGame;
class SimPool;

inline constexpr std::uint64_t k_sim_player_ped = 0xAB56E38;
inline constexpr std::uint64_t k_sim_fn_create_ped = 0x3B6A750;
inline constexpr std::uint64_t k_sim_fn_fill_record = 0x9AC2E0;
inline constexpr std::uint64_t k_sim_fn_after_create = 0x128AC60;
inline constexpr std::uint64_t k_sim_fn_delete_ped = 0x124D700;
inline constexpr std::uint64_t k_sim_fn_delete_vehicle = 0x9EA7E0;
inline constexpr std::uint64_t k_sim_fn_delete_object = 0x24E6C40;
inline constexpr std::uint64_t k_sim_fn_needed = 0xB82E60;
inline constexpr std::uint64_t k_sim_fn_vehicle_needed = 0x2FAE00;
inline constexpr std::uint64_t k_sim_fn_ped_may_go = 0x4C8910;
inline constexpr std::uint64_t k_sim_cmd_player_switch = 0x44FCEA0;
inline constexpr std::uint64_t k_sim_fn_vehicle_record = 0x4DD7540;
inline constexpr std::uint64_t k_sim_fn_seat_record = 0x4DA6540;
inline constexpr std::uint64_t k_sim_op_move = 0x52AE150;
inline constexpr std::uint64_t k_sim_op_turn = 0x1A3A670;
inline constexpr std::uint64_t k_sim_op_other = 0x1000100; // an operation of no known kind
inline constexpr std::uint64_t k_sim_cmd_health = 0x3C09F50;
inline constexpr std::uint64_t k_sim_cmd_opacity = 0x3C097E0;
inline constexpr std::uint64_t k_sim_cmd_set_opacity = 0x3C12E30;
inline constexpr std::uint64_t k_sim_cmd_reset_opacity = 0x3C11D20;
inline constexpr std::uint64_t k_sim_fn_physics = 0x50BB780;
inline constexpr std::uint64_t k_sim_fn_velocity = 0x4E40A00;
inline constexpr std::int32_t k_sim_default_health = 200;
inline constexpr std::uint32_t k_sim_pool_items = 16;

struct SimEntity {
    std::uint64_t address = 0;
    std::uint32_t generation = 0;
    std::uint32_t slot = 0;
};

struct SimPosition {
    float x, y, z;
};

class SimEntities {
public:
    // Pools 0..3 of `items_per_pool` items each.
    explicit SimEntities(SimGame& game, std::uint32_t items_per_pool = k_sim_pool_items);
    ~SimEntities();
    SimEntities(const SimEntities&) = delete;
    SimEntities& operator=(const SimEntities&) = delete;
    static SimEntities* active();

    SimEntity spawn_ped(SimPosition position, float heading = 0, std::uint32_t population = 0);
    SimEntity spawn(std::uint32_t pool, SimPosition position = {}, float heading = 0);
    SimEntity spawn_vehicle(SimPosition position);
    SimEntity spawn_object(SimPosition position);
    void set_player(const SimEntity& ped);
    // The vehicle record the second vehicle lookup reads.
    void put_in_vehicle(const SimEntity& ped, const SimEntity& vehicle);
    // Entities of this pool get this set-position / set-heading operation instead.
    void set_operations(std::uint32_t pool, std::uint64_t move_offset, std::uint64_t turn_offset);

    SimPosition position(std::uint64_t entity) const;
    float heading(std::uint64_t entity) const;
    void place(std::uint64_t entity, SimPosition position, float heading);
    SimPool& pool(std::uint32_t index) { return *pools_[index]; }
    bool alive(std::uint64_t entity) const;
    // The model-info address the entity's +0x20 holds.
    void set_model_info(const SimEntity& entity, std::uint64_t info);

    void set_health(std::uint64_t entity, std::int32_t health);
    std::int32_t health(std::uint64_t entity) const;
    std::uint8_t opacity(std::uint64_t entity) const;
    void set_opacity(std::uint64_t entity, std::uint8_t opacity);
    void set_velocity(std::uint64_t entity, SimPosition velocity);
    // The physics object of a game index (0 for none), and its velocity.
    std::uint64_t physics_of(std::uint32_t game_index) const;

    // Entities whose script handle the game answers empty.
    std::set<std::uint64_t> without_handle;
    // Set to make the next ped creation answer 0.
    bool refuse_creation = false;
    // Set to make the player switch command answer 0.
    bool refuse_switch = false;
    // The creation record as the create call saw it.
    std::array<std::uint8_t, 1024> last_record{};
    std::uint32_t last_model_index = 0;
    SimPosition last_record_position{};
    float last_record_heading = 0; // created peds face this way

    // What the game callbacks do.
    std::uint64_t create_ped();
    void fill_record(void* record, std::uint32_t index, const float* matrix);
    void remove(std::uint64_t entity);
    std::uint64_t vehicle_record(std::uint32_t game_index) const;
    bool switch_player(std::uint64_t ped);

private:
    struct State {
        std::int32_t health = k_sim_default_health;
        std::uint8_t opacity = 255;
    };
    void dress(std::uint32_t pool, std::uint32_t slot);
    State& state(std::uint64_t entity) { return states_[entity]; }
    void forget_state(std::uint32_t pool, std::uint32_t slot);

    SimGame& game_;
    std::array<SimPool*, 4> pools_{};
    std::array<std::uint64_t, 4> tables_{};
    std::vector<std::pair<std::uint32_t, std::uint64_t>> vehicle_records_; // game index, record
    std::map<std::uint64_t, State> states_;
    std::map<std::uint32_t, SimPosition*> physics_; // by game index; game heap blocks
    SimEntities* outer_ = nullptr;
};

} // namespace quarn::sim
