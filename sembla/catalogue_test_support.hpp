// The tests' model catalogue: invented records (sembla/testdata/model_catalogue_fixture.tsv),
// made into tables by the same generator as the library's own and linked into the test program.
#pragma once

#include <cstdint>

#include "sembla/catalogue_tables.hpp"

namespace sembla {

CatalogTables fixture_model_catalogue();

namespace fixture {
// Records of the fixture, by what they are.
inline constexpr std::uint64_t k_frog = 0x1000000000000010;        // amphibian
inline constexpr std::uint64_t k_worker_only = 0x1000000000000015; // second table, worker
inline constexpr std::uint64_t k_gull = 0x1000000000000020;        // bird
inline constexpr std::uint64_t k_crab = 0x2000000000000030;        // crab
inline constexpr std::uint64_t k_extra = 0x2000000000000040;       // extra
inline constexpr std::uint64_t k_fish = 0x3000000000000050;        // fish
inline constexpr std::uint64_t k_gang = 0x3000000000000060;        // gang, no asset name
inline constexpr std::uint64_t k_bee = 0x4000000000AB0070;         // insect
inline constexpr std::uint64_t k_hero = 0x5000000000000080;        // main character
inline constexpr std::uint64_t k_deer = 0x6000000000000090;        // mammal
inline constexpr std::uint64_t k_courier = 0x70000000000000A0;     // mission
inline constexpr std::uint64_t k_passer_by = 0x80000000000000B0;   // other
inline constexpr std::uint64_t k_jogger = 0x90000000000000C0;      // pedestrian
inline constexpr std::uint64_t k_lizard = 0xA0000000000000D0;      // reptile
inline constexpr std::uint64_t k_storyteller = 0xB0000000000000E0; // story character
inline constexpr std::uint64_t k_dock_worker = 0xC0000000000000F0; // worker, no asset name
inline constexpr std::uint64_t k_stranger = 0xD000000000000100;    // no category
inline constexpr std::uint64_t k_story_only = 0xE000000000000001;  // second table, story character
} // namespace fixture

} // namespace sembla
