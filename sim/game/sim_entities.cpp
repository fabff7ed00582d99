/*
 * Stands in for the game's entity functions: spawned entities are raw pool items whose table
 * pointer, index, axes and position are written at fixed byte offsets. The constructor places the
 * free functions below at their offsets in the game, and these forward to the SimEntities instance
 * in g_active, so an instance has to exist while they run. Position and heading live only in the
 * item's memory, while health and opacity are kept in a map by address and velocity in a map by
 * game index. A ped made through the game functions takes two calls in order: fill_record stores
 * the model index, position and heading, then create_ped spawns from them.
 */
#include "sim/game/sim_entities.hpp"

#include <cmath>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_command_context.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_pool.hpp"

namespace quarn::sim {

namespace {

constexpr std::uint64_t k_fn_script_handle = 0x2A6520;
constexpr std::uint64_t k_fn_entity_from_handle = 0x350170;
constexpr std::uint64_t k_handle_tag = 0x77;
// Byte offsets inside an entity, up to k_population; the two k_op offsets after them count bytes
// inside the function table instead.
constexpr std::uint64_t k_model_info = 0x20;
constexpr std::uint64_t k_axes = 0x40;
constexpr std::uint64_t k_forward = 0x50;
constexpr std::uint64_t k_position = 0x70;
constexpr std::uint64_t k_game_index = 0x9C;
constexpr std::uint64_t k_population = 0xE8;
constexpr std::uint64_t k_op_move = 0x178;
constexpr std::uint64_t k_op_turn = 0x180;
// Has to cover the highest entity field written here, the four bytes at 0xE8.
constexpr std::uint32_t k_item_size = 0x200;
constexpr std::uint32_t k_pool_index_step = 0x10000;

// The placed functions receive no instance argument, so this pointer is their only way to the
// world's state.
SimEntities* g_active = nullptr;

// Writes a handle of two words, the tag and the address; an entity in without_handle gets 0 in
// both.
QUARN_WINAPI void sim_script_handle(std::uint64_t entity, std::uint64_t* out, std::uint32_t) {
    const bool none = g_active != nullptr && g_active->without_handle.count(entity) != 0;
    out[0] = none ? 0 : k_handle_tag;
    out[1] = none ? 0 : entity;
}
// Checks the tag alone, so the handle of a deleted entity still yields its address; use alive() to
// learn whether the slot is occupied.
QUARN_WINAPI std::uint64_t sim_entity_from_handle(const std::uint64_t* handle) {
    return handle[0] == k_handle_tag ? handle[1] : 0;
}
QUARN_WINAPI void sim_set_position(std::uint64_t entity, const float* p, std::uint8_t, std::uint8_t,
                                   std::uint8_t) {
    // place() rewrites position and axes together, so the current heading is read back and passed
    // in to keep the entity's facing.
    g_active->place(entity, {p[0], p[1], p[2]}, g_active->heading(entity));
}
QUARN_WINAPI void sim_set_heading(std::uint64_t entity, float heading) {
    g_active->place(entity, g_active->position(entity), heading);
}
QUARN_WINAPI std::uint64_t sim_create_ped(void*) {
    return g_active->create_ped();
}
QUARN_WINAPI void sim_fill_record(void* record, const std::uint32_t* index, const float* m) {
    g_active->fill_record(record, *index, m);
}
QUARN_WINAPI void sim_delete(std::uint64_t entity, std::uint64_t) {
    g_active->remove(entity);
}
QUARN_WINAPI void sim_delete_object(std::uint64_t entity) {
    g_active->remove(entity);
}
QUARN_WINAPI std::uint64_t sim_vehicle_record(std::uint32_t index) {
    return g_active->vehicle_record(index);
}
QUARN_WINAPI void sim_player_switch(SimCommandContext* context) {
    // The ped's address comes straight from the third slot, without the tag check that entity_of
    // makes.
    context->results[0] = g_active->switch_player(context->args[2]) ? 1 : 0;
}
// The entity commands below take the entity's handle in their first two slots.
std::uint64_t entity_of(const SimCommandContext* c) {
    // A missing or wrongly tagged handle becomes 0, which set_opacity ignores.
    return c->arg_count >= 2 && c->args[0] == k_handle_tag ? c->args[1] : 0;
}
QUARN_WINAPI void sim_health(SimCommandContext* c) {
    // The unsigned cast stops a negative health from being sign-extended: -1 is stored as
    // 0xFFFFFFFF.
    c->results[0] = static_cast<std::uint32_t>(g_active->health(entity_of(c)));
}
QUARN_WINAPI void sim_opacity(SimCommandContext* c) {
    c->results[0] = g_active->opacity(entity_of(c));
}
QUARN_WINAPI void sim_set_opacity(SimCommandContext* c) {
    // Two slots hold the handle and the third the opacity, so a shorter call changes nothing.
    if (c->arg_count >= 3) {
        g_active->set_opacity(entity_of(c), static_cast<std::uint8_t>(c->args[2]));
    }
}
QUARN_WINAPI void sim_reset_opacity(SimCommandContext* c) {
    g_active->set_opacity(entity_of(c), 255);
}
QUARN_WINAPI std::uint64_t sim_physics(std::uint32_t game_index) {
    return g_active->physics_of(game_index);
}
// The argument is the address of a SimPosition block from sim_physics; a 0 answer from there means
// no block and must not be passed on.
QUARN_WINAPI void sim_velocity(std::uint64_t physics, float* out) {
    std::memcpy(out, reinterpret_cast<const void*>(physics), 3 * sizeof(float));
}

} // namespace

SimEntities* SimEntities::active() {
    return g_active;
}

SimEntities::SimEntities(SimGame& game, std::uint32_t items_per_pool) : game_(game) {
    // Pool 0 holds peds, 1 vehicles and 2 objects; pool 3 is reached only by calling spawn() with
    // its number.
    for (std::uint32_t i = 0; i < 4; ++i) {
        pools_[i] = &game.make_pool(i, {k_item_size, items_per_pool});
        auto* table = static_cast<std::uint64_t*>(game.game_alloc(0x200, 8));
        tables_[i] = reinterpret_cast<std::uintptr_t>(table);
        set_operations(i, k_sim_op_move, k_sim_op_turn);
    }
    game.place_function(k_sim_op_move, reinterpret_cast<void*>(&sim_set_position));
    game.place_function(k_sim_op_turn, reinterpret_cast<void*>(&sim_set_heading));
    game.place_function(k_sim_op_other, reinterpret_cast<void*>(&sim_set_position));
    game.place_function(k_fn_script_handle, reinterpret_cast<void*>(&sim_script_handle));
    game.place_function(k_fn_entity_from_handle, reinterpret_cast<void*>(&sim_entity_from_handle));
    game.place_function(k_sim_fn_create_ped, reinterpret_cast<void*>(&sim_create_ped));
    game.place_function(k_sim_fn_fill_record, reinterpret_cast<void*>(&sim_fill_record));
    game.place_function(k_sim_fn_after_create);
    game.place_function(k_sim_fn_delete_ped, reinterpret_cast<void*>(&sim_delete));
    game.place_function(k_sim_fn_delete_vehicle, reinterpret_cast<void*>(&sim_delete));
    game.place_function(k_sim_fn_delete_object, reinterpret_cast<void*>(&sim_delete_object));
    game.place_function(k_sim_fn_needed, nullptr, 0);
    game.place_function(k_sim_fn_vehicle_needed, nullptr, 0);
    game.place_function(k_sim_fn_ped_may_go, nullptr, 1);
    game.place_function(k_sim_fn_seat_record, nullptr, 0);
    game.place_function(k_sim_fn_vehicle_record, reinterpret_cast<void*>(&sim_vehicle_record));
    game.place_function(k_sim_cmd_player_switch, reinterpret_cast<void*>(&sim_player_switch));
    game.place_function(k_sim_cmd_health, reinterpret_cast<void*>(&sim_health));
    game.place_function(k_sim_cmd_opacity, reinterpret_cast<void*>(&sim_opacity));
    game.place_function(k_sim_cmd_set_opacity, reinterpret_cast<void*>(&sim_set_opacity));
    game.place_function(k_sim_cmd_reset_opacity, reinterpret_cast<void*>(&sim_reset_opacity));
    game.place_function(k_sim_fn_physics, reinterpret_cast<void*>(&sim_physics));
    game.place_function(k_sim_fn_velocity, reinterpret_cast<void*>(&sim_velocity));
    // No player exists until set_player or switch_player writes an address here.
    game.write<std::uint64_t>(k_sim_player_ped, 0);
    // Remembers the previous instance so that the destructor can make it active again.
    outer_ = g_active;
    g_active = this;
}

SimEntities::~SimEntities() {
    // Correct only if nested instances end in reverse order of creation; otherwise g_active could
    // point to a destroyed one.
    g_active = outer_;
}

// Entities hold a pointer to their pool's table, not a copy, so a change here also applies to
// those already spawned.
void SimEntities::set_operations(std::uint32_t pool, std::uint64_t move, std::uint64_t turn) {
    auto* table = reinterpret_cast<std::uint64_t*>(tables_[pool]);
    // Entries are eight bytes wide, so offset 0x178 is entry 47 and 0x180 is entry 48.
    table[k_op_move / 8] = game_.address(move);
    table[k_op_turn / 8] = game_.address(turn);
}

void SimEntities::dress(std::uint32_t pool, std::uint32_t slot) {
    std::uint8_t* item = pools_[pool]->item(slot);
    std::memcpy(item, &tables_[pool], 8);
    // Slot 2 of pool 1 gets 0x10003. Adding 1 keeps 0 from being an index, and pools of fewer than
    // 0x10000 items cannot overlap. forget_state uses the same formula and must change with it.
    const std::uint32_t index = slot + 1 + pool * k_pool_index_step;
    std::memcpy(item + k_game_index, &index, 4);
    const float up[3] = {0, 0, 1};
    // place() writes only the right and forward rows, so the up row at +0x60 is set once here.
    std::memcpy(item + k_axes + 0x20, up, sizeof up);
}

SimEntity SimEntities::spawn(std::uint32_t pool, SimPosition position, float heading) {
    const std::uint32_t slot = pools_[pool]->spawn();
    dress(pool, slot);
    const std::uint64_t address = pools_[pool]->item_address(slot);
    // A reused slot has the same address and game index as its former entity, and setters may have
    // stored values after the deletion, so both maps are cleared here as well as in remove().
    forget_state(pool, slot);
    place(address, position, heading);
    return {address, pools_[pool]->generation(slot), slot};
}

SimEntity SimEntities::spawn_ped(SimPosition position, float heading, std::uint32_t population) {
    SimEntity ped = spawn(0, position, heading);
    // The population value starts at bit 18 and the other bits are zero: 7 gives 0x1C0000. Only
    // its low 14 bits fit.
    const std::uint32_t word = population << 18;
    std::memcpy(pools_[0]->item(ped.slot) + k_population, &word, 4);
    return ped;
}

SimEntity SimEntities::spawn_vehicle(SimPosition position) {
    return spawn(1, position, 0);
}

SimEntity SimEntities::spawn_object(SimPosition position) {
    return spawn(2, position, 0);
}

void SimEntities::set_player(const SimEntity& ped) {
    game_.write<std::uint64_t>(k_sim_player_ped, ped.address);
}

void SimEntities::put_in_vehicle(const SimEntity& ped, const SimEntity& vehicle) {
    auto* record = static_cast<std::uint8_t*>(game_.game_alloc(0x900, 16));
    record[0x10] = 0x20;
    // An address ending in 0x0 is stored ending in 0x3, so a reader has to mask the low bits
    // before using it.
    const std::uint64_t tagged = vehicle.address | 0x3; // low bits are not part of the address
    std::memcpy(record + 0x898, &tagged, 8);
    // Peds are in pool 0, so slot + 1 is already the full game index that vehicle_record searches
    // for.
    vehicle_records_.push_back({ped.slot + 1, reinterpret_cast<std::uintptr_t>(record)});
}

SimPosition SimEntities::position(std::uint64_t entity) const {
    float p[3];
    std::memcpy(p, reinterpret_cast<const void*>(entity + k_position), sizeof p);
    return {p[0], p[1], p[2]};
}

// Undoes the forward row (-sin h, cos h) written by place(). The result lies between -pi and pi,
// so a heading of 4 reads back as about -2.28.
float SimEntities::heading(std::uint64_t entity) const {
    float f[2];
    std::memcpy(f, reinterpret_cast<const void*>(entity + k_forward), sizeof f);
    return std::atan2(-f[0], f[1]);
}

void SimEntities::place(std::uint64_t entity, SimPosition p, float heading) {
    // Sector 0: the offsets hold the whole coordinate.
    const float position[3] = {p.x, p.y, p.z};
    std::memcpy(reinterpret_cast<void*>(entity + k_position), position, sizeof position);
    std::memset(reinterpret_cast<void*>(entity + k_position + 12), 0, 4);
    // Headings are in radians: 0 gives right (1, 0, 0) and forward (0, 1, 0), and growing values
    // turn counterclockwise seen from above.
    const float right[3] = {std::cos(heading), std::sin(heading), 0};
    const float forward[3] = {-std::sin(heading), std::cos(heading), 0};
    std::memcpy(reinterpret_cast<void*>(entity + k_axes), right, sizeof right);
    std::memcpy(reinterpret_cast<void*>(entity + k_forward), forward, sizeof forward);
}

// Compares addresses without reading through them, so 0 or a stale value may be asked about. An
// old address counts as alive again once its slot is reused; SimEntity's generation tells the two
// apart.
bool SimEntities::alive(std::uint64_t entity) const {
    for (const SimPool* pool : pools_) {
        for (std::uint32_t slot = 0; slot < pool->item_count(); ++slot) {
            if (pool->item_address(slot) == entity) {
                return pool->alive(slot);
            }
        }
    }
    return false;
}

void SimEntities::forget_state(std::uint32_t pool, std::uint32_t slot) {
    states_.erase(pools_[pool]->item_address(slot));
    physics_.erase(slot + 1 + pool * k_pool_index_step);
}

void SimEntities::set_model_info(const SimEntity& entity, std::uint64_t info) {
    std::memcpy(reinterpret_cast<void*>(entity.address + k_model_info), &info, 8);
}

void SimEntities::set_health(std::uint64_t entity, std::int32_t health) {
    state(entity).health = health;
}

std::int32_t SimEntities::health(std::uint64_t entity) const {
    // Uses find rather than state(), which would insert an entry; an address without one answers
    // the default.
    const auto it = states_.find(entity);
    return it == states_.end() ? k_sim_default_health : it->second.health;
}

std::uint8_t SimEntities::opacity(std::uint64_t entity) const {
    const auto it = states_.find(entity);
    return it == states_.end() ? 255 : it->second.opacity;
}

void SimEntities::set_opacity(std::uint64_t entity, std::uint8_t opacity) {
    // Without this check, commands with bad handles would share a state entry under address 0, and
    // later reads through bad handles would return it.
    if (entity != 0) {
        state(entity).opacity = opacity;
    }
}

void SimEntities::set_velocity(std::uint64_t entity, SimPosition velocity) {
    std::uint32_t index = 0;
    std::memcpy(&index, reinterpret_cast<const void*>(entity + k_game_index), 4);
    // The reference points into the map, so filling it stores the new block. Later calls overwrite
    // that block, and an address already given out by physics_of shows the new velocity.
    SimPosition*& physics = physics_[index];
    if (physics == nullptr) {
        physics = static_cast<SimPosition*>(game_.game_alloc(sizeof(SimPosition)));
    }
    *physics = velocity;
}

std::uint64_t SimEntities::physics_of(std::uint32_t game_index) const {
    const auto it = physics_.find(game_index);
    return it == physics_.end() ? 0 : reinterpret_cast<std::uintptr_t>(it->second);
}

std::uint64_t SimEntities::create_ped() {
    // The flag is not cleared here, so creation keeps answering 0 until the caller resets it.
    if (refuse_creation) {
        return 0;
    }
    const SimEntity ped = spawn(0, last_record_position, last_record_heading);
    if (const SimModels* models = SimModels::active()) {
        set_model_info(ped, models->info_of_index(last_model_index));
    }
    return ped.address;
}

// Reads the matrix as rows of four floats, with forward starting at m[4] and position at m[12].
// The record must be readable for the full size of last_record.
void SimEntities::fill_record(void* record, std::uint32_t index, const float* m) {
    last_model_index = index;
    last_record_position = {m[12], m[13], m[14]};
    // The matrix's forward row is (-sin h, cos h).
    last_record_heading = std::atan2(-m[4], m[5]);
    std::memcpy(last_record.data(), record, last_record.size());
}

void SimEntities::remove(std::uint64_t entity) {
    for (std::uint32_t p = 0; p < pools_.size(); ++p) {
        SimPool* pool = pools_[p];
        for (std::uint32_t slot = 0; slot < pool->item_count(); ++slot) {
            // Requiring a live slot makes a second delete, or one with an unknown address, do
            // nothing.
            if (pool->item_address(slot) == entity && pool->alive(slot)) {
                pool->kill(slot);
                forget_state(p, slot);
                return;
            }
        }
    }
}

std::uint64_t SimEntities::vehicle_record(std::uint32_t game_index) const {
    for (const auto& [index, record] : vehicle_records_) {
        if (index == game_index) {
            return record;
        }
    }
    return 0;
}

bool SimEntities::switch_player(std::uint64_t ped) {
    // A refused or dead ped leaves the current player address as it was.
    if (refuse_switch || !alive(ped)) {
        return false;
    }
    game_.write<std::uint64_t>(k_sim_player_ped, ped);
    return true;
}

} // namespace quarn::sim
