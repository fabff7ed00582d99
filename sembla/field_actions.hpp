// The actions that are tools for testing on the spot: teleporting to the city, gathering Mandy
// peds around the player, spawning the target model in front of the player, and writing or
// forcing the player's outfit items. Each is an `ActionBody` of the mod's action table.
// Home thread only.
#pragma once

#include "sembla/actions.hpp"

namespace sembla {

// Where `tp_city` puts the waypoint before teleporting there.
inline constexpr float k_city_x = 1600.0f;
inline constexpr float k_city_y = -300.0f;
// `gather_mandys`: the radius searched, the ring's radius and the most peds placed.
inline constexpr float k_gather_radius_m = 120.0f;
inline constexpr float k_gather_ring_m = 3.2f;
inline constexpr std::uint32_t k_gather_most = 6;
// `spawn_from`: how far ahead of the player the ped appears.
inline constexpr float k_spawn_ahead_m = 2.5f;
// `force_outfit_test` with fewer than two items worn forces this one item.
inline constexpr std::uint32_t k_test_outfit_hash = 0xD83CAFFB;

quarn::Result<> tp_city(const ActionSpec& spec, const ModStateHandle* state, const quarn::Ctx& ctx);
quarn::Result<> gather_mandys(const ActionSpec& spec, const ModStateHandle* state,
                              const quarn::Ctx& ctx);
quarn::Result<> spawn_from(const ActionSpec& spec, const ModStateHandle* state,
                           const quarn::Ctx& ctx);
quarn::Result<> dump_outfit(const ActionSpec& spec, const ModStateHandle* state,
                            const quarn::Ctx& ctx);
quarn::Result<> force_outfit_test(const ActionSpec& spec, const ModStateHandle* state,
                                  const quarn::Ctx& ctx);

} // namespace sembla
