/*
 * Turns polled game state into events by comparing two readings. take_player_snapshot gathers the
 * player's state through game commands and checked reads, and player_events compares an older
 * snapshot with a newer one and lists what changed, in a fixed order. scan_entities does the like
 * for entity pools, matching what is alive now against the sorted list kept from the scan before.
 * GameEventState holds what two snapshots cannot show: the last reached waypoint, the zones the
 * player is in and the known entities per kind. A caller therefore has to pass the same state from
 * poll to poll.
 */
#include "quarn/game/game_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/markers.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

// Bounds of what the polls read: the passenger seats looked at, the wanted level.
constexpr std::int32_t k_max_passenger_seats = 15;
constexpr std::uint32_t k_max_wanted = 6;

// Waypoint distances (horizontal): reached while standing this close...
constexpr float k_waypoint_reach_m = 25.0f;
// ...or when the game clears it with the player this close (it clears on arrival).
constexpr float k_waypoint_clear_reach_m = 60.0f;

// The position in this table is the index game_event_name takes, so a name inserted in the middle
// renumbers the ones after it.
constexpr std::array<std::string_view, k_game_event_kinds> k_event_names = {
    "player_spawned",   "player_died",   "player_model_changed", "entered_vehicle",
    "left_vehicle",     "switched_seat", "weapon_changed",       "wanted_level_changed",
    "interior_changed", "waypoint_set",  "waypoint_cleared",     "waypoint_reached",
    "zone_entered",     "zone_left",
};

using IndexRecordFn = std::uint64_t(QUARN_WINAPI*)(std::uint32_t index);

// The vehicle `ped` sits in (quarn/game/entity_ops.hpp), alive in the vehicle pool; none otherwise.
std::optional<EntityRef> vehicle_of_ped(std::uint64_t ped, std::uint32_t generation) {
    const Result<PedRef> vehicle = vehicle_of(ped, generation);
    // A failed lookup and a ped on foot give the same answer, so callers cannot tell them apart.
    if (!vehicle || vehicle->absent()) {
        return std::nullopt;
    }
    return vehicle->entity;
}

// The game command at `offset` with `entity`'s handle first, then `extra` slots.
std::optional<CommandResult> entity_command(std::uint64_t offset, const EntityRef& entity,
                                            std::span<const std::uint64_t> extra,
                                            std::uint32_t result_slots) {
    // Failure to build the arguments and failure of the call both become nullopt, which callers
    // treat as "not known" and replace with their own default.
    Result<CommandArgs> args = entity_command_args(entity);
    if (!args) {
        return std::nullopt;
    }
    args->push(extra);
    Result<CommandResult> result = call_command(offset, *args, result_slots);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}

// The defaults are the driver's answer, which is why seat_of returns an empty Seat for the driver
// as well as for its fallbacks.
struct Seat {
    SeatRole role = SeatRole::Driver;
    std::uint8_t index = 0;
};

// Where `ped` sits in `vehicle`: the driver seat first, then the passenger seats; driver when no
// seat names it or the vehicle's handle cannot be made.
Seat seat_of(const EntityRef& ped, const EntityRef& vehicle) {
    const auto seats = entity_command(offsets::vehicle::k_cmd_passenger_seats, vehicle, {}, 1);
    if (!seats) {
        return {};
    }
    // The count comes from the game, so it is bounded before it drives the loop: a negative count
    // becomes 0 and 200 becomes 15. With 3 passenger seats the last one looked at is seat 2.
    const std::int32_t passengers = std::clamp(seats->as_i32(), 0, k_max_passenger_seats);
    for (std::int32_t seat = offsets::vehicle::k_driver_seat; seat < passengers; ++seat) {
        // The cast through 32 bits keeps a negative seat number from being sign-extended, so the
        // upper half of the slot is zero.
        const std::uint64_t seat_slot = static_cast<std::uint32_t>(seat);
        const auto occupant =
            entity_command(offsets::vehicle::k_cmd_seat_occupant, vehicle, {&seat_slot, 1}, 2);
        if (!occupant) {
            return {}; // the search ends and its notes are dropped
        }
        // The occupant comes back as a two-slot handle, hence the two result slots asked for
        // above. It is resolved to a ped and matched by address; an empty or unresolvable seat
        // just moves the search on.
        const ScriptHandle handle{{occupant->slots[0], occupant->slots[1]}};
        const std::optional<PedRef> found = ped_from_handle(handle);
        if (found && found->address == ped.address) {
            if (seat == offsets::vehicle::k_driver_seat) {
                return {};
            }
            return {SeatRole::Passenger, static_cast<std::uint8_t>(seat)};
        }
    }
    return {};
}

// Fills armed and weapon, or leaves both untouched when the ped holds nothing that counts as a
// weapon.
void read_weapon(const EntityRef& ped, PlayerSnapshot& out) {
    std::uint32_t weapon = 0;
    // The command writes the weapon through this pointer while it runs, so the local has to
    // outlive the call. Slot 0 of the result tells separately whether it succeeded.
    const std::uint64_t extra[] = {reinterpret_cast<std::uint64_t>(&weapon), 0, 0};
    const auto result = entity_command(offsets::weapons::k_cmd_current, ped, extra, 1);
    if (!result || result->slots[0] == 0 || weapon == 0 || weapon == offsets::weapons::k_unarmed ||
        weapon == offsets::weapons::k_object) {
        return;
    }
    const std::uint64_t mode = offsets::weapons::k_armed_mode;
    const auto armed = entity_command(offsets::weapons::k_cmd_armed, ped, {&mode, 1}, 1);
    // The weapon is recorded even when it is not armed; flagged_change later ignores the value
    // while the flag is 0.
    out.armed = armed && armed->slots[0] != 0 ? 1 : 0;
    out.weapon = weapon;
}

// Goes from the ped to its game index, then through a game function to the player record. Each
// step that fails gives level 0, so an unreadable record looks the same as not being wanted. It
// takes a bare address, so the caller must first make sure the ped is still the same one.
std::uint32_t read_wanted(std::uint64_t ped) {
    const auto index = read_u32_checked(ped + offsets::entity::k_game_index);
    const auto player_record = game_function<IndexRecordFn>(offsets::player::k_fn_record);
    if (!index || player_record == nullptr) {
        return 0;
    }
    const std::uint64_t record = player_record(*index);
    if (record == 0) {
        return 0;
    }
    return std::min(read_u32_checked(record + offsets::player::k_record_wanted).value_or(0),
                    k_max_wanted);
}

void read_waypoint(PlayerSnapshot& out) {
    if (const std::optional<WaypointPosition> w = waypoint_position()) {
        out.waypoint_set = 1;
        out.waypoint_x = w->x;
        out.waypoint_y = w->y;
    }
}

// Stays squared to avoid a square root, so callers compare with a squared limit. Offsets of 15 and
// 20 give 225 + 400 = 625, which is exactly 25 * 25 and still counts as reached.
float horizontal_distance_sq(float x0, float y0, float x1, float y1) {
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    return dx * dx + dy * dy;
}

// Exact float comparison works here because the remembered coordinates are copied from a snapshot
// and never recalculated.
bool is_reached(const ReachedWaypoint& reached, float x, float y) {
    return reached.set != 0 && reached.x == x && reached.y == y;
}

GameEvent make(GameEventKind kind) {
    GameEvent e;
    e.kind = kind;
    return e;
}

GameEvent seat_event(GameEventKind kind, const PlayerSnapshot& o, const PlayerSnapshot& n) {
    GameEvent e = make(kind);
    e.old_role = o.role;
    e.old_seat = o.seat;
    e.new_role = n.role;
    e.new_seat = n.seat;
    return e;
}

// The current vehicle, when the event that names it may be raised.
std::optional<EntityRef> live_vehicle(const PlayerSnapshot& n) {
    if (n.role == SeatRole::None || n.vehicle == 0) {
        return std::nullopt;
    }
    // The snapshot may be older than this moment, so the vehicle is checked again, and the event
    // carries the generation read now.
    const EntityHandle h = entity_handle(PoolIndex::Vehicles, n.vehicle);
    if (!h.alive) {
        return std::nullopt;
    }
    return EntityRef{n.vehicle, h.generation, EntityKind::Vehicle};
}

// Raises nothing if the ped has died out of its pool since the snapshot, so the event never names
// an entity whose handle was not alive here.
void push_spawned(std::vector<GameEvent>& out, const PlayerSnapshot& n) {
    const EntityHandle h = entity_handle(PoolIndex::Peds, n.ped);
    if (!h.alive) {
        return;
    }
    GameEvent e = make(GameEventKind::PlayerSpawned);
    e.entity = {n.ped, h.generation, EntityKind::Ped};
    out.push_back(std::move(e));
}

void push_entered(std::vector<GameEvent>& out, GameEventKind kind, const PlayerSnapshot& o,
                  const PlayerSnapshot& n) {
    const std::optional<EntityRef> vehicle = live_vehicle(n);
    if (!vehicle) {
        return;
    }
    GameEvent e = seat_event(kind, o, n);
    e.entity = *vehicle;
    out.push_back(std::move(e));
}

// A vehicle is identified by address and generation together, because an address can be used again
// for another vehicle. Leaving needs no live vehicle, as that event names none, while entering and
// switching are dropped when live_vehicle finds nothing.
void vehicle_rules(std::vector<GameEvent>& out, const PlayerSnapshot& o, const PlayerSnapshot& n) {
    const bool was_in = o.role != SeatRole::None;
    const bool is_in = n.role != SeatRole::None;
    if (!was_in && is_in) {
        push_entered(out, GameEventKind::EnteredVehicle, o, n);
    } else if (was_in && !is_in) {
        out.push_back(seat_event(GameEventKind::LeftVehicle, o, n));
    } else if (was_in && is_in) {
        if (o.vehicle == n.vehicle && o.vehicle_generation == n.vehicle_generation) {
            // The role is compared as well as the seat because the driver and the first passenger
            // both have index 0. The index matters only between passenger seats, for example 0 to
            // 1.
            const bool moved =
                o.role != n.role || (o.role == SeatRole::Passenger && o.seat != n.seat);
            if (moved) {
                push_entered(out, GameEventKind::SwitchedSeat, o, n);
            }
        } else {
            // Going straight from one vehicle to another within one poll gives two events, the
            // leaving first.
            out.push_back(seat_event(GameEventKind::LeftVehicle, o, n));
            push_entered(out, GameEventKind::EnteredVehicle, o, n);
        }
    }
}

// The weapon and interior rule on (flag, value) pairs.
bool flagged_change(std::uint32_t old_flag, std::uint32_t old_value, std::uint32_t new_flag,
                    std::uint32_t new_value) {
    // Values count only while both flags are set. Armed with 5 then armed with 7 is a change,
    // armed then unarmed is a change whatever the values, and unarmed with 5 then unarmed with 7
    // is not.
    if (old_flag != 0 && new_flag != 0) {
        return old_value != new_value;
    }
    return (old_flag != 0) != (new_flag != 0);
}

GameEvent flagged_event(GameEventKind kind, std::uint32_t old_flag, std::uint32_t old_value,
                        std::uint32_t new_flag, std::uint32_t new_value) {
    GameEvent e = make(kind);
    e.old_flag = old_flag;
    e.old_value = old_value;
    e.new_flag = new_flag;
    e.new_value = new_value;
    return e;
}

GameEvent waypoint_event(GameEventKind kind, float x, float y) {
    GameEvent e = make(kind);
    e.x = x;
    e.y = y;
    return e;
}

// Handles setting, moving and clearing; reaching a waypoint that is still set is left to
// player_events. A moved waypoint raises WaypointSet again with no WaypointCleared between.
void waypoint_rules(std::vector<GameEvent>& out, GameEventState& state, const PlayerSnapshot& o,
                    const PlayerSnapshot& n) {
    if (n.waypoint_set != 0) {
        if (!(o.waypoint_set != 0 && o.waypoint_x == n.waypoint_x &&
              o.waypoint_y == n.waypoint_y)) {
            out.push_back(waypoint_event(GameEventKind::WaypointSet, n.waypoint_x, n.waypoint_y));
        }
        return;
    }
    if (o.waypoint_set == 0) {
        return;
    }
    // The waypoint is already gone from the new snapshot, so its old coordinates are measured
    // against the player's new position. Offsets of 36 and 48 give 3600, just within the 60 m
    // limit. The is_reached test prevents a second event when the 25 m rule has already fired, and
    // Reached goes out ahead of Cleared.
    if (n.position_valid != 0 && !is_reached(state.reached, o.waypoint_x, o.waypoint_y) &&
        horizontal_distance_sq(n.x, n.y, o.waypoint_x, o.waypoint_y) <=
            k_waypoint_clear_reach_m * k_waypoint_clear_reach_m) {
        out.push_back(waypoint_event(GameEventKind::WaypointReached, o.waypoint_x, o.waypoint_y));
        state.reached = {1, o.waypoint_x, o.waypoint_y};
    }
    out.push_back(make(GameEventKind::WaypointCleared));
}

// Compares each zone with the remembered membership, so an event is raised on crossing the border
// and not on every poll spent inside. Membership is kept by name alone: a zone that is moved or
// reshaped under the same name keeps its state until the next test.
void zone_rules(std::vector<GameEvent>& out, GameEventState& state, const PlayerSnapshot& n,
                const std::vector<Zone>& zones) {
    auto& inside = state.inside_zones;
    for (const Zone& zone : zones) {
        const bool in = zone_contains(zone, n.x, n.y, n.z);
        const auto found = std::find(inside.begin(), inside.end(), zone.name);
        if (in && found == inside.end()) {
            inside.push_back(zone.name);
            GameEvent e = make(GameEventKind::ZoneEntered);
            e.zone = zone.name;
            out.push_back(std::move(e));
        } else if (!in && found != inside.end()) {
            inside.erase(found);
            GameEvent e = make(GameEventKind::ZoneLeft);
            e.zone = zone.name;
            out.push_back(std::move(e));
        }
    }
    // Forgets zones that are no longer in the list, without a ZoneLeft event. If the name is added
    // again later, the player can enter it afresh.
    std::erase_if(inside, [&](const std::string& name) {
        return std::none_of(zones.begin(), zones.end(),
                            [&](const Zone& zone) { return zone.name == name; });
    });
}

// Orders by address, then generation. The merge in scan_kind relies on both lists being in this
// order.
bool before(const KnownEntity& a, const KnownEntity& b) {
    return a.address != b.address ? a.address < b.address : a.generation < b.generation;
}

KnownEntity with_model(std::uint64_t address, std::uint32_t generation, EntityKind kind) {
    KnownEntity entity{address, generation, 0, 0};
    if (const Result<std::uint64_t> model = entity_model({address, generation, kind})) {
        // has_model separates a failed read from a model value of 0.
        entity.has_model = 1;
        entity.model = *model;
    }
    return entity;
}

// Finds created and removed entities of one kind by merging two sorted lists. The kind's value
// doubles as pool index and as index into the state arrays, so the enumerations have to stay
// aligned.
void scan_kind(GameEventState& state, EntityKind kind, EntityChanges& out) {
    const std::size_t k = static_cast<std::size_t>(kind);
    std::vector<KnownEntity> fresh;
    for (const std::uint64_t address : Pool::live_items(static_cast<PoolIndex>(kind))) {
        const EntityHandle h = entity_handle(kind, address);
        if (h.alive) {
            fresh.push_back({address, h.generation, 0, 0});
        }
    }
    std::sort(fresh.begin(), fresh.end(), before);
    std::vector<KnownEntity>& known = state.known[k];
    // The first scan of a kind only sets the baseline: models are read and stored, but entities
    // that already existed are not reported as created.
    if (state.scanned[k] == 0) {
        for (KnownEntity& entity : fresh) {
            entity = with_model(entity.address, entity.generation, kind);
        }
        state.scanned[k] = 1;
        known = std::move(fresh);
        return;
    }
    std::size_t i = 0;
    std::size_t j = 0;
    // With 1, 2, 4 known and 2, 3, 4 fresh, the merge reports 1 removed, passes 2, reports 3
    // created and passes 4. A reused address with a higher generation sorts after the old entry,
    // so it gives a removal and a creation.
    while (i < fresh.size() || j < known.size()) {
        if (j == known.size() || (i < fresh.size() && before(fresh[i], known[j]))) {
            fresh[i] = with_model(fresh[i].address, fresh[i].generation, kind);
            out.created.push_back({fresh[i].address, fresh[i].generation, kind});
            ++i;
        } else if (i == fresh.size() || before(known[j], fresh[i])) {
            const KnownEntity& gone = known[j];
            out.removed.push_back(
                {gone.has_model, gone.model, gone.address, gone.generation, kind});
            ++j;
        } else {
            // The model is carried over from the first sighting and not read again. A removed
            // entity can then still be reported with its model, taken from the stored entry.
            fresh[i].has_model = known[j].has_model;
            fresh[i].model = known[j].model;
            ++i;
            ++j;
        }
    }
    known = std::move(fresh);
}

} // namespace

std::string_view game_event_name(std::size_t index) {
    return index < k_event_names.size() ? k_event_names[index] : std::string_view{};
}

// The meaning of the fields depends on the shape, and borders count as inside. Shape 0 is a sphere
// around (a, b, c) with radius d; shape 1 is a circle around (a, b) with radius c and no height
// limit. Other values are a box from (a, b, c) to (d, e, f), which contains nothing if a lower
// bound exceeds its upper one.
bool zone_contains(const Zone& zone, float x, float y, float z) {
    switch (zone.shape) {
    case 0: {
        const float dz = z - zone.c;
        return horizontal_distance_sq(zone.a, zone.b, x, y) + dz * dz <= zone.d * zone.d;
    }
    case 1:
        return horizontal_distance_sq(zone.a, zone.b, x, y) <= zone.c * zone.c;
    default:
        return x >= zone.a && x <= zone.d && y >= zone.b && y <= zone.e && z >= zone.c &&
               z <= zone.f;
    }
}

// Optional parts that cannot be read keep their defaults, so one failed command does not spoil the
// rest. Without a live player ped it returns before ped is filled in, and player_events takes a
// ped of 0 as no player.
PlayerSnapshot take_player_snapshot() {
    PlayerSnapshot out;
    out.valid = 0;
    const std::uint64_t ped = player_ped_address();
    if (ped == 0) {
        return out;
    }
    const EntityHandle first = entity_handle(PoolIndex::Peds, ped);
    if (!first.alive) {
        return out;
    }
    const EntityRef player{ped, first.generation, EntityKind::Ped};
    if (const auto state = entity_command(offsets::ped::k_cmd_state, player, {}, 1)) {
        out.dead = state->as_i32() == offsets::ped::k_state_dead ||
                           state->as_i32() == offsets::ped::k_state_dying
                       ? 1
                       : 0;
    }
    // The handle is taken a second time after the state command. A changed generation means the
    // address now belongs to another ped, so valid stays 0, the model is not read and the wanted
    // level becomes 0.
    const EntityHandle again = entity_handle(PoolIndex::Peds, ped);
    const bool same = again.alive && again.generation == first.generation;
    if (same) {
        out.valid = 1;
        out.model = entity_model(player).value_or(0);
    }
    if (const Result<Vec3> p = ped_position(ped, first.generation)) {
        out.position_valid = 1;
        out.x = p->x;
        out.y = p->y;
        out.z = p->z;
    }
    if (const std::optional<EntityRef> vehicle = vehicle_of_ped(ped, first.generation)) {
        out.vehicle = vehicle->address;
        out.vehicle_generation = vehicle->generation;
        const Seat seat = seat_of(player, *vehicle);
        out.role = seat.role;
        out.seat = seat.index;
    }
    read_weapon(player, out);
    out.wanted = same ? read_wanted(ped) : 0;
    if (const auto interior = entity_command(offsets::ped::k_cmd_interior, player, {}, 1)) {
        out.interior = static_cast<std::uint32_t>(interior->slots[0]);
        out.in_interior = out.interior != 0 ? 1 : 0;
    }
    read_waypoint(out);
    out.ped = ped;
    out.ped_generation = first.generation;
    return out;
}

// The order of the steps is the order of the events, and state changes along the way, so each pair
// of snapshots should be passed once.
std::vector<GameEvent> player_events(GameEventState& state, const PlayerSnapshot& o,
                                     const PlayerSnapshot& n, const std::vector<Zone>& zones) {
    std::vector<GameEvent> out;
    if (n.ped == 0) {
        return out; // no player: nothing else is looked for in this poll
    }
    // At most one branch runs: a different ped counts as a spawn even if it is dead, and the same
    // ped coming back to life is also a spawn.
    if (n.ped != o.ped || n.ped_generation != o.ped_generation) {
        push_spawned(out, n);
    } else if (o.dead == 0 && n.dead != 0) {
        out.push_back(make(GameEventKind::PlayerDied));
    } else if (o.dead != 0 && n.dead == 0) {
        push_spawned(out, n);
    }
    // Both snapshots must be valid, otherwise a model that was not read would look like a change
    // to or from 0.
    if (o.valid == 1 && n.valid == 1 && o.model != n.model) {
        GameEvent e = make(GameEventKind::PlayerModelChanged);
        e.old_model = o.model;
        e.new_model = n.model;
        out.push_back(std::move(e));
    }
    vehicle_rules(out, o, n);
    if (flagged_change(o.armed, o.weapon, n.armed, n.weapon)) {
        out.push_back(
            flagged_event(GameEventKind::WeaponChanged, o.armed, o.weapon, n.armed, n.weapon));
    }
    if (o.wanted != n.wanted) {
        // The flags are unused for this event and stay 0; only the two levels carry meaning.
        out.push_back(flagged_event(GameEventKind::WantedLevelChanged, 0, o.wanted, 0, n.wanted));
    }
    if (flagged_change(o.in_interior, o.interior, n.in_interior, n.interior)) {
        out.push_back(flagged_event(GameEventKind::InteriorChanged, o.in_interior, o.interior,
                                    n.in_interior, n.interior));
    }
    // Runs before the distance test below, so a waypoint placed right beside the player gives
    // WaypointSet first and WaypointReached second in the same poll.
    waypoint_rules(out, state, o, n);
    // Without a position neither distance nor zones can be judged. Returning here keeps the zone
    // membership as it was, so a failed read does not look like leaving every zone.
    if (n.position_valid == 0) {
        return out;
    }
    if (n.waypoint_set != 0 && !is_reached(state.reached, n.waypoint_x, n.waypoint_y) &&
        horizontal_distance_sq(n.x, n.y, n.waypoint_x, n.waypoint_y) <=
            k_waypoint_reach_m * k_waypoint_reach_m) {
        out.push_back(waypoint_event(GameEventKind::WaypointReached, n.waypoint_x, n.waypoint_y));
        state.reached = {1, n.waypoint_x, n.waypoint_y};
    }
    zone_rules(out, state, n, zones);
    return out;
}

EntityChanges scan_entities(GameEventState& state, const std::vector<EntityKind>& kinds) {
    EntityChanges out;
    for (const EntityKind kind : kinds) {
        // Later kinds are skipped without notice, before scan_kind uses the value as an index.
        if (kind <= EntityKind::Building) {
            scan_kind(state, kind, out);
        }
    }
    return out;
}

} // namespace quarn
