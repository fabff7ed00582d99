// Packed vertex positions in the game's vertex bytes.
//
// The vertex bytes begin with a header of 32 u32 words; a packed position is 8 bytes: A in bits
// 8..31 of the first word, B from the low byte of the first word and the low 16 bits of the
// second shifted up by 8, C in the high 16 bits of the second. Each is multiplied by its axis
// scale (header words 28..30, f32) and added to its axis offset (words 24..26, f32); header word
// 27 orders the result: 0 gives (A, B, C), 1 gives (A, C, B), any other value (C, B, A).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quarn/game/offsets.hpp"
#include "quarn/game/vec3.hpp"

namespace quarn {

using VertexHeader = std::array<std::uint32_t, offsets::vertex_data::k_header_words>;

// The position packed in `packed` under `header` (a copy of the vertex bytes' first 128 bytes).
// Pure: no game memory is touched.
Vec3 unpack_position(const VertexHeader& header, std::span<const std::byte, 8> packed);

// The position of vertex `index` of the stream at `offset` in the game's vertex bytes at
// `vertex_data`: the header and the vertex's 8 bytes are read only after each tested readable;
// none when either is not, or when the address does not fit in 64 bits.
std::optional<Vec3> decode_packed_position(std::uint64_t vertex_data, std::uint64_t offset,
                                           std::uint64_t index);

} // namespace quarn
