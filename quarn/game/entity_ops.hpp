// Operations on game entities: the player ped, the vehicle a ped sits in, creating peds (and the
// checks of vehicle creation), moving, turning and removing entities, the list of entities this
// runtime spawned, radius queries, and the waypoint teleport with the calls that settle it.
//
// Every operation verifies its references against their pools first (`EntityGone` otherwise)
// and answers success or a `FrameworkError` whose text says what was refused; a failure leaves
// the game as it was. Game pointers are followed through the guarded readers, and an entity's
// own operations are read from its function table only after that table tested readable. Home
// thread only, except the spawned list, which is process-wide under its own host lock word.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

// The game's player ped pointer (0 when there is none or no game).
std::uint64_t player_ped_address();
// The player: that ped when alive in the ped pool.
std::optional<PedRef> player_ped();

// The vehicle the ped is in (kind vehicle), or an absent record (kind `None`); `EntityGone`
// when the ped is not live.
Result<PedRef> vehicle_of(std::uint64_t ped, std::uint32_t generation);

// Creates a ped of the model at the position, facing `heading` (radians). `InvalidArgument`
// "position and heading must be finite"; `UnknownModel`; `WrongModelKind` (not a ped model);
// `ModelStreaming` while the model streams in (it is requested); `Refused` "ped creation". The
// new ped is registered as spawned and recorded for spawn dressing.
Result<PedRef> create_ped(GameStateCell state, std::uint64_t now, std::uint64_t model,
                          Vec3 position, float heading);
// The checks and streaming of vehicle creation. The game call that creates a vehicle is not
// known for this build: once the model is loaded the answer is `Unsupported` "creating
// vehicles", with nothing created.
Result<EntityRef> create_vehicle(GameStateCell state, std::uint64_t now, std::uint64_t model,
                                 Vec3 position, float heading);

// Removes the entity when this runtime may: vehicles no mission or player needs, objects this
// runtime spawned, peds this runtime spawned or ambient ones the game lets go; never the player
// or a building. `Refused` / `Unsupported` with the reason otherwise.
Result<> remove_entity(const EntityRef& entity);

Result<> set_ped_position(std::uint64_t ped, std::uint32_t generation, Vec3 position);
// The heading is wrapped into (-pi, pi] first.
Result<> set_ped_heading(std::uint64_t ped, std::uint32_t generation, float heading);
// For the entity kinds whose set-position (or set-heading) operation is one of the game's known
// ones; `Unsupported` "moving this kind of entity" / "turning this kind of entity" otherwise.
Result<> move_entity(const EntityRef& entity, Vec3 position);
Result<> turn_entity(const EntityRef& entity, float heading);
// `EntityGone` for the first of the two that is stale.
Result<float> entity_distance(const EntityRef& a, const EntityRef& b);

// The heading reduced modulo 2 pi into (-pi, pi].
float wrap_heading(float heading);

// The process-wide list of entities this runtime created. Registering also drops the pairs that
// are no longer a live ped or object of their generation.
void register_spawned(std::uint64_t address, std::uint32_t generation);
bool unregister_spawned(std::uint64_t address, std::uint32_t generation);
bool is_spawned(std::uint64_t address, std::uint32_t generation);
// Empties the list (unload, and test programs).
void forget_spawned();

// Records the spawn for dressing in the model's default outfit, when the game state can give
// the model's outfit key.
void record_spawn(GameStateCell state, std::uint64_t now, std::uint64_t entity,
                  std::uint32_t generation, std::uint64_t model);

// A game creation record: zeroed, over-aligned (the host's pointer in the 8 bytes before it).
void* alloc_creation_record();
// The game's clean-up of a record from `alloc_creation_record`, then the block goes back the
// way it came. Null does nothing.
void release_creation_record(void* record);

struct RadiusHit {
    float distance;
    EntityRef entity;
};
// The live items of one pool within a radius of a centre, one at a time, in pool order; the
// step of the radius queries below.
class RadiusScan {
public:
    RadiusScan(PoolIndex pool, Vec3 centre, float radius, std::span<const std::uint64_t> exclude);
    std::optional<RadiusHit> next();

private:
    std::vector<std::uint64_t> items_;
    std::size_t at_ = 0;
    EntityKind kind_;
    Vec3 centre_;
    float radius_;
    std::vector<std::uint64_t> exclude_;
};
inline std::optional<RadiusHit> nearest_in_radius(RadiusScan& scan) {
    return scan.next();
}
// Every hit, nearest first (ties keep pool order).
std::vector<RadiusHit> entities_within(PoolIndex pool, Vec3 centre, float radius,
                                       std::span<const std::uint64_t> exclude);
// `InvalidArgument` "the radius must be >= 0" for a negative radius.
Result<std::vector<EntityRef>> entities_near(PoolIndex pool, Vec3 centre, float radius);
// Peds near a point without the player, nearest first.
Result<std::vector<PedRef>> peds_near(Vec3 centre, float radius);
// Peds near the player without the player and the player's vehicle; `EntityGone` without one.
Result<std::vector<PedRef>> peds_near_player(float radius);
std::vector<PedRef> all_peds();

// Moves the ped above the map waypoint and records the ground settle for the driver.
// `EntityGone`; `NotFound` without a waypoint; `Refused` "get out of the vehicle first".
Result<> teleport_to_waypoint(GameStateCell state, std::uint64_t now, const PedRef& ped);

// What puts a teleported ped on the ground, asked on every driver call until the ground is there:
// the game's request to stream the world in around `position`, and the height its ground probe
// finds below `from` (none while the ground there has not streamed in, or when not finite).
void request_world_at(Vec3 position);
std::optional<float> probe_ground(Vec3 from);

} // namespace quarn
