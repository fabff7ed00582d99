// The mod's own game textures: one process-wide table of 256 texture addresses.
//
// Every texture the mod puts into a game shader is listed here, so that a later bind or a dump
// can tell the mod's textures from the game's. An entry is 0 while free and is taken by a
// compare-exchange of 0 against the address, so that two callers never take one entry; reads
// are plain atomic loads. When all entries are taken, further textures are not listed. An entry
// is freed again when the mod releases its texture. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

inline constexpr std::size_t k_own_texture_slots = 256;

// True when `texture` (not 0) is listed.
bool is_own_texture(std::uint64_t texture);
// Lists `texture` in the first free entry unless it is listed already; false for 0 or a full
// table (then it is not listed).
bool remember_own_texture(std::uint64_t texture);
// Frees the entry that lists `texture` (compare-exchange of the address against 0), so that a
// released texture is no longer taken for the mod's own; false when it was not listed.
bool forget_own_texture(std::uint64_t texture);
// How many entries are taken.
std::size_t own_texture_count();
// Empties the table. For test programs, which make new textures between cases.
void forget_own_textures();

} // namespace quarn
