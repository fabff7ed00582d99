// Game events and entity tracking: the framework's polling of the game, which sends no
// notifications of its own.
//
// A `PlayerSnapshot` is what one player poll sees; `player_events` compares it with the previous
// one and turns the differences into `GameEvent`s (spawn, death, model, vehicle and seat, weapon,
// wanted level, interior, waypoint, zones). `scan_entities` lists the pools of the asked kinds and
// reports the entities that appeared and disappeared, from one merge of sorted lists. When they
// run and who hears of them is the driver's business (quarn/core/game_event_delivery.hpp); nothing
// here reads game memory unless called.
//
// Every game read goes through the guarded readers or the pool checks; a read that fails gives
// the absent value (no player, not armed, no vehicle, no position), never an error.
//
// Home thread only, inside the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"

namespace quarn {

enum class GameEventKind : std::uint8_t {
    PlayerSpawned = 0,
    PlayerDied = 1,
    PlayerModelChanged = 2,
    EnteredVehicle = 3,
    LeftVehicle = 4,
    SwitchedSeat = 5,
    WeaponChanged = 6,
    WantedLevelChanged = 7,
    InteriorChanged = 8,
    WaypointSet = 9,
    WaypointCleared = 10,
    WaypointReached = 11,
    ZoneEntered = 12,
    ZoneLeft = 13,
};
inline constexpr std::size_t k_game_event_kinds = 14;

// The event's name ("player_spawned" ...); empty for an index out of range.
std::string_view game_event_name(std::size_t index);

// A seat: role 0 driver, 1 passenger (index = the passenger seat), 2 not in a vehicle.
enum class SeatRole : std::uint8_t { Driver = 0, Passenger = 1, None = 2 };

// One polled event. Only the fields of its kind are meaningful:
//   PlayerSpawned          entity (the player ped)
//   PlayerModelChanged     old_model, new_model
//   EnteredVehicle         new_role, new_seat, entity (the vehicle)
//   LeftVehicle            old_role, old_seat
//   SwitchedSeat           old_role, old_seat, new_role, new_seat, entity (the vehicle)
//   WeaponChanged          old_flag (armed), old_value (hash), new_flag, new_value
//   WantedLevelChanged     old_value, new_value
//   InteriorChanged        old_flag (inside), old_value (id), new_flag, new_value
//   WaypointSet, WaypointReached   x, y
//   ZoneEntered, ZoneLeft  zone
struct GameEvent {
    GameEventKind kind = GameEventKind::PlayerSpawned;
    EntityRef entity;
    std::uint64_t old_model = 0;
    std::uint64_t new_model = 0;
    SeatRole old_role = SeatRole::None;
    std::uint8_t old_seat = 0;
    SeatRole new_role = SeatRole::None;
    std::uint8_t new_seat = 0;
    std::uint32_t old_flag = 0;
    std::uint32_t old_value = 0;
    std::uint32_t new_flag = 0;
    std::uint32_t new_value = 0;
    float x = 0.0f;
    float y = 0.0f;
    std::string zone;
};

// A removed entity as its handlers receive it: the model it had when first seen.
struct RemovedEntity {
    std::uint8_t has_model = 0;
    std::uint64_t model = 0;
    std::uint64_t address = 0;
    std::uint32_t generation = 0;
    EntityKind kind = EntityKind::None;
};

// A zone the player can enter. Shape 0 sphere: centre (a, b, c), radius d; shape 1 vertical
// cylinder: centre (a, b), radius c; any other shape a box from (a, b, c) to (d, e, f). Bounds
// are inside.
struct Zone {
    std::string name;
    std::uint32_t shape = 0;
    float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};
bool zone_contains(const Zone& zone, float x, float y, float z);

// What one player poll saw.
struct PlayerSnapshot {
    std::uint64_t valid = 2; // 1 alive with its generation, 0 not, 2 no snapshot yet
    std::uint64_t model = 0;
    std::uint32_t armed = 0;
    std::uint32_t weapon = 0;
    std::uint32_t in_interior = 0;
    std::uint32_t interior = 0;
    std::uint32_t position_valid = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    std::uint64_t vehicle = 0;
    std::uint32_t vehicle_generation = 0;
    SeatRole role = SeatRole::None;
    std::uint8_t seat = 0;
    std::uint64_t ped = 0; // 0: no live player ped
    std::uint32_t waypoint_set = 0;
    float waypoint_x = 0.0f, waypoint_y = 0.0f;
    std::uint32_t ped_generation = 0;
    std::uint32_t wanted = 0; // 0..6
    std::uint8_t dead = 0;
};

// The player as the game shows it now.
PlayerSnapshot take_player_snapshot();

// An entity the scan knows, with the model read when it was first seen.
struct KnownEntity {
    std::uint64_t address = 0;
    std::uint32_t generation = 0;
    std::uint8_t has_model = 0;
    std::uint64_t model = 0;
};

struct ReachedWaypoint {
    std::uint32_t set = 0;
    float x = 0.0f, y = 0.0f;
};

// The pollers' state (kept in the `Runtime`).
struct GameEventState {
    PlayerSnapshot previous;
    std::uint64_t last_poll_ms = 0;
    std::uint64_t last_scan_ms = 0;
    ReachedWaypoint reached;
    std::vector<std::string> inside_zones;
    // Per entity kind (ped .. building): whether scanned yet, and the known list, sorted by
    // address, then generation.
    std::uint8_t scanned[4] = {0, 0, 0, 0};
    std::vector<KnownEntity> known[4];
};

// The events of one poll, in delivery order: the change rules of `next` against `previous`
// (`previous.valid` must not be 2), then the waypoint-reached and zone events against `zones`.
// Updates the reached waypoint and the inside set in `state`.
std::vector<GameEvent> player_events(GameEventState& state, const PlayerSnapshot& previous,
                                     const PlayerSnapshot& next, const std::vector<Zone>& zones);

// What one entity scan found.
struct EntityChanges {
    std::vector<EntityRef> created;
    std::vector<RemovedEntity> removed;
};

// Scans the pools of `kinds` (sorted, no repeats) and merges them into the known lists.
EntityChanges scan_entities(GameEventState& state, const std::vector<EntityKind>& kinds);

} // namespace quarn
