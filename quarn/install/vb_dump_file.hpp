// The vertex-buffer dump file "quarn_vbdump.bin": one game geometry's declaration, stream layout,
// vertex bytes and meshlet words in one file, read by the developer's offline tools.
//
// Layout, all numbers little-endian:
//     0   4   magic "VBD1"
//     4   8   declaration slot mask
//    12   4   vertex capacity (the layout's capacity word >> 10)
//    16  52   format code of each slot
//    68 208   52 stream offsets (u32)
//   276  52   52 slot sizes
//   328   4   V, the vertex byte count that follows
//   332   4   M, the meshlet byte count that follows
//   336   V   the vertex bytes (their 128-byte header included)
//   336+V M   the meshlet words
//
// How to write one: fill a `VbDumpHeader` from the geometry's declaration and layout, size the
// vertex range with `vb_dump_vertex_bytes` and the meshlet range with `vb_dump_meshlet_bytes`,
// copy those bytes out of the game through the guarded readers (only when the whole range is
// readable), and hand both spans to `encode_vb_dump_file`; the result is the whole file, to be
// written over "quarn_vbdump.bin" in the game executable's folder. The encoder reads no game
// memory and cannot fail: spans longer than the cap are cut at 64 MiB.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/game/drawables.hpp"

namespace quarn {

inline constexpr std::string_view k_vb_dump_file_name = "quarn_vbdump.bin";
// Bytes before the vertex data.
inline constexpr std::size_t k_vb_dump_header_size = 336;
// Each of V and M is capped here: a layout read from stale memory can announce gigabytes.
inline constexpr std::uint64_t k_vb_dump_range_max = 64ull << 20;

struct VbDumpHeader {
    std::uint64_t slot_mask = 0;
    std::uint32_t vertex_capacity = 0; // vertices, not the raw capacity word
    std::array<std::uint8_t, k_slot_count> slot_formats{};
    std::array<std::uint32_t, k_slot_count> slot_offsets{};
    std::array<std::uint8_t, k_slot_count> slot_sizes{};
};

// V: the largest of 128 and offset + size x vertex capacity over the slots of the mask, capped
// at 64 MiB. Computed in 64 bits, so no layout overflows it.
std::uint64_t vb_dump_vertex_bytes(const VbDumpHeader& header);
// M: 4 x the meshlet buffer's element count, capped at 64 MiB.
std::uint64_t vb_dump_meshlet_bytes(std::uint32_t meshlet_elements);

// The whole file: the header, then the vertex bytes and the meshlet bytes, each cut at 64 MiB;
// V and M in the header are the lengths actually written.
std::vector<std::uint8_t> encode_vb_dump_file(const VbDumpHeader& header,
                                              std::span<const std::uint8_t> vertex_bytes,
                                              std::span<const std::uint8_t> meshlet_bytes);

} // namespace quarn
