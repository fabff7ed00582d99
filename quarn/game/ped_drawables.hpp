// A ped's drawing records: its draw object, the draw object's render data, and a model's bone
// palette. The first steps of every reader and install that works on a ped's own drawables.
//
// Game memory is read through the guarded readers only; a ped that is gone, a pointer that is
// not plausible (a user address, a multiple of 4) or a record that is not readable over the
// length the readers need gives nothing or an empty list, never a fault. Home thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/game/entity_pool.hpp"

namespace quarn {

// Bytes of a draw object and of a render data that must be readable before either is used.
inline constexpr std::uint64_t k_draw_object_readable = 512;
inline constexpr std::uint64_t k_render_data_readable = 1024;
// Bone tags a model's matrix palette holds at most.
inline constexpr std::uint16_t k_palette_max = 1024;

// The ped's draw object (its word at +0x28): 0 unless the ped is live with its generation, its
// address and the draw object are plausible, and 512 bytes of the draw object are readable.
std::uint64_t ped_drawable(const PedRef& ped);
// The same for a ped's entity reference (kind ped, live with its generation).
std::uint64_t ped_drawable(const EntityRef& ped);
// The same for a ped known only by its address: it must be alive in the ped pool.
std::uint64_t ped_drawable(std::uint64_t ped);

// The draw object's render data: the word at +0x158, then the one at +0x150 when it differs;
// each only when plausible and readable over 1024 bytes. Empty for an implausible draw object.
std::vector<std::uint64_t> render_data_list(std::uint64_t draw_object);

// The model's bone tags (u32 each): the 16-bit count at +0x14 must be 1..1024 and the array at
// +0x28 plausible and readable over the whole count; otherwise empty.
std::vector<std::uint32_t> model_matrix_palette(std::uint64_t model);

} // namespace quarn
