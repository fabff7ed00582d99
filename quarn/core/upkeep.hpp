// The services upkeep: the driver's phase that looks after the records the game services and the
// store leave in the `Services`, once per home-thread call, and drops the records that are done.
//
// In this order, each step doing nothing while its record is off or its list empty:
//  1. invincibility: applied again to a new player ped (or generation); the ped's damage factors
//     checked once a second and zeroed again when the game changed one;
//  2. weapon-slot upkeep: the limit lifted on the player ped, again once a second or for a new ped;
//  3. teleport settle: the world around the target asked for and the ground probed each call; the
//     ped put 1 m above the ground once found, or left at its height after 5001 ms;
//  4. streaming focus: given back at its time;
//  5. model requests: an automatic request (not kept loaded) 60 s old is released;
//  6. marker attachments: each marker moved to its entity's position;
//  7. movie releases: one release step a second per movie until it is released;
//  8. store: `KeyValueStore::autosave`;
//  9. dress requests: a spawn dressed once its outfit has streamed, dropped after 15001 ms;
// 10. vehicle setups: the seat setup once seating is ready; removed at 3000 ms with their
//     creation record and automatic model request given back;
// 11. seat requests and 12. weapon draws: polled, kept while they answer true.
//
// An entity that is gone ends its records: liveness is the pool's answer for the recorded
// generation, asked before any game call on the entity, and entity memory is read only through
// the guarded readers. Nothing here reports to a caller; the outcomes are log lines.
#pragma once

#include <cstdint>

#include "quarn/core/runtime.hpp"
#include "quarn/core/services.hpp"

namespace quarn {

// Time limits and periods of the steps, in ms.
inline constexpr std::uint64_t k_invincibility_check_ms = 1000;
inline constexpr std::uint64_t k_weapon_slot_period_ms = 1000;
inline constexpr std::uint64_t k_teleport_settle_ms = 5001;
inline constexpr std::uint64_t k_unused_model_request_ms = 60000;
inline constexpr std::uint64_t k_movie_release_retry_ms = 1000;
inline constexpr std::uint64_t k_dress_request_ms = 15001;
inline constexpr std::uint64_t k_vehicle_setup_ms = 3000;

// One upkeep call at `now` over `services`, which the caller holds for writing.
void upkeep_services(Services& services, std::uint64_t now);

// The driver's `services_upkeep` seam: takes the runtime's `Services` for writing (fatal when
// somebody holds them) and runs `upkeep_services` at the frame's time.
void run_services_upkeep(Runtime& runtime, TickFrame& frame);

} // namespace quarn
