// Small operations on one entity through game commands and game functions: health, opacity,
// tint, taking off a clothing item, three ped task commands, damage factors and invincibility,
// a vehicle's damage-state flags, the head position of a ped, vehicle seat readiness and setup,
// the weapon-slot limit, and the two player requests the driver polls each tick (seat the player
// in a vehicle; draw a weapon).
//
// Every operation verifies its entity first; the command wrappers answer the script-handle
// error unchanged and otherwise the game's own answer. Game records are read and written
// through the guarded readers (a write only after its range tested writable); the inventory
// walk clamps its group count. The polls never answer errors: they log once when they give up.
// Home thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quarn/error.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

Result<std::int32_t> entity_health(const EntityRef& entity); // below 1: dead
Result<> take_off_item(const EntityRef& entity, std::uint32_t item_hash);
Result<> reset_entity_opacity(const EntityRef& entity);
Result<std::uint8_t> entity_opacity(const EntityRef& entity); // the game's answer clamped
Result<> set_entity_opacity(const EntityRef& entity, std::uint8_t opacity);
Result<> set_entity_tint(const EntityRef& entity, std::uint8_t red, std::uint8_t green,
                         std::uint8_t blue);
Result<> unstick_ped(const PedRef& ped);

// A ped task the caller keeps: the ped's handle and the game's task number.
struct TaskMarker {
    ScriptHandle ped;
    std::uint32_t task = 0;
    friend constexpr bool operator==(const TaskMarker&, const TaskMarker&) = default;
};
Result<TaskMarker> task_marker(const PedRef& ped, std::uint32_t task);
// Holds the ped for 30 s when `timed`, else until told otherwise.
Result<TaskMarker> hold_ped(const PedRef& ped, bool timed);
Result<TaskMarker> park_ped(const PedRef& ped);

using DamageFactors = std::array<float, offsets::damage::k_factor_count>;
// The ped's 19 damage factors; none when the game has no record or table for it.
std::optional<DamageFactors> damage_factors(std::uint64_t ped, std::uint64_t value);

struct InvincibilityRecord {
    std::uint8_t present = 0;
    std::uint64_t ped = 0;
    std::uint64_t value = 0; // the caller's, passed to the game unchanged
    std::uint32_t generation = 0;
    DamageFactors previous{};
};
// Sets the 19 factors to 0 and answers the previous ones (1.0 each when unreadable, and when
// every one read was 0, so that a later restore does not keep the ped invincible).
InvincibilityRecord make_invincible(std::uint64_t ped, std::uint32_t generation,
                                    std::uint64_t value);
// Sets the 19 factors to 0 through the game's setter, without reading them first.
void zero_damage_factors(std::uint64_t ped);

// The caller's borrow-checked cell of an invincibility record.
class InvincibilityCell {
public:
    class Held {
    public:
        explicit Held(InvincibilityCell& cell);
        ~Held() { cell_.held_ = false; }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        InvincibilityRecord* operator->() const { return &cell_.record_; }

    private:
        InvincibilityCell& cell_;
    };
    // Fatal "already borrowed" while held.
    Held borrow_mut() { return Held(*this); }
    const InvincibilityRecord& peek() const { return record_; }

private:
    bool held_ = false;
    InvincibilityRecord record_;
};
// Makes the ped invincible once per (ped, generation).
void keep_invincible(InvincibilityCell& cell, std::uint64_t ped, std::uint32_t generation,
                     std::uint64_t value);

// `EntityGone`; `Refused` "the vehicle has no damage state".
Result<> set_vehicle_damage_flags(std::uint64_t vehicle, std::uint32_t generation);
// The world position of the ped's head: the head bone's model-space translation in its
// skeleton, placed by the ped's axes (right, forward, up) and position. `Refused` "the ped has
// no skeleton", "the ped has no head bone", "the ped's skeleton isn't readable" or "the ped's head
// bone isn't readable" (its transform slot or transform unreadable, out of range or not
// finite); the error of the ped's axes or position.
Result<Vec3> head_position(const PedRef& ped);

bool vehicle_seating_ready(std::uint64_t vehicle);
// The game's seat setup of a vehicle this runtime created, from its creation record; the caller
// checks first that the vehicle is live and `vehicle_seating_ready`.
void set_up_vehicle_seats(std::uint64_t vehicle, std::uint64_t creation_record);
void lift_weapon_slot_limit(std::uint64_t ped);

// One tick of a pending request: true keeps it, false drops it.
bool poll_seat_request(std::uint64_t now, std::span<const VehicleSetup> setups,
                       const SeatRequest& request);
bool poll_weapon_draw(std::uint64_t now, const WeaponDrawRequest& request);

} // namespace quarn
