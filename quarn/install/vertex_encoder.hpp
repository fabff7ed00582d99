// The vertex encoder: a mesh's vertex attributes written as the vertex bytes of a host geometry's
// declaration, the form the game draws from, and the small operations around it.
//
// Vertex bytes: a header of 32 u32 words h[0..31], then from byte 128 one stream per attribute
// slot that the declaration uses (its mask bit set and its size not 0), each at a multiple of 16,
// holding (slot size) bytes per vertex. h[0..22] describe streams (0: none; else a tag in the low
// byte and the stream's byte offset / 2 in bits 8..31), h[23] and h[31] (the texture-coordinate
// scale T) are the host's, h[24..26] the position offsets, h[27] the axis order (0 here) and
// h[28..30] the position scales. Every size, offset and bit below is the game's format.
//
// Safe on any layout: the declaration may come from stale game memory, so the output's length is
// computed first and an encoding above 64 MiB fails before anything is allocated; attribute lists
// shorter than the positions give their defaults, never a read past their end. Bytes are the same
// in every build: the arithmetic is spelled out per step (no fused multiply-add is possible on the
// targets' base instruction set) and positions are quantised in double precision.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/game/drawables.hpp"

namespace quarn {

// Vertices an encoding holds at most: the game indexes them with 16 bits.
inline constexpr std::uint32_t k_encoded_vertices_max = 65535;
// Bytes an encoding may have at most: the cap of the vertex-buffer dump file, far above what any
// real geometry holds (a layout from stale memory could otherwise ask for some 870 MB).
inline constexpr std::uint64_t k_encoded_bytes_max = 64ull << 20;
// The position quantisation ranges of the three axes (24, 24 and 16 bits).
inline constexpr std::array<std::uint32_t, 3> k_position_ranges = {16777215, 16777215, 65535};

// The DXGI format numbers of a declaration's slots that the encoder knows.
namespace vertex_formats {
inline constexpr std::uint8_t k_r32g32b32a32_uint = 3;
inline constexpr std::uint8_t k_r32g32_float = 16;
inline constexpr std::uint8_t k_r10g10b10a2_unorm = 24;
inline constexpr std::uint8_t k_r8g8b8a8_unorm = 28;
inline constexpr std::uint8_t k_r16g16_sint = 38;
inline constexpr std::uint8_t k_r32_float = 41; // carries an octahedral normal
} // namespace vertex_formats

enum class VertexEncodeError : std::uint8_t {
    VertexCount,      // no vertex, or more than 65535
    TooLarge,         // the bytes would exceed 64 MiB
    OffsetOutOfReach, // a header word would have to name a stream at 32 MiB or beyond
};
std::string_view vertex_encode_error_text(VertexEncodeError error);

// A mesh's vertex attributes. The positions give the vertex count n; every other list may be
// shorter (or empty): a vertex past its end takes the slot's default.
struct VertexStreams {
    std::span<const std::array<float, 3>> positions; // in the order (z, y, x) of the model's axes
    std::span<const std::array<float, 3>> normals;
    std::span<const std::array<float, 2>> uvs;
    std::span<const std::uint32_t> colours; // RGBA, red in the low byte
    std::span<const std::array<std::uint16_t, 4>> bone_slots;
    std::span<const std::array<float, 4>> weights;
};

// What slot 25 (a second colour) depends on: the install's detail-level offset and the
// `npc_mid_ch25` setting. With the middle level (offset 24) and the setting on, it carries the
// vertex colour made opaque; otherwise the bytes FF FF FF 00.
struct VertexEncodeOptions {
    std::uint64_t lod_offset = 0;
    bool npc_mid_ch25 = false;
};

struct EncodedVertices {
    std::vector<std::uint8_t> bytes;                        // header included
    std::array<std::uint32_t, k_slot_count> slot_offsets{}; // 0: the slot got no stream
    std::uint32_t vertex_count = 0;
};

// Encodes the streams for `layout` (the host's header copy, stream offsets, slot mask, formats
// and sizes). Per slot, in slot order, by its size z and format:
//   0 (z 8): position, per axis q = (v - min) / scale + 0.5 clamped to [0, R] and truncated,
//     scale = max((max - min) / R, 1e-12) over the positions' bounds (a non-finite coordinate
//     counts 0 in the bounds and is replaced by the axis minimum); word 0 = qx << 8 | (qy & 0xFF),
//     word 1 = qy >> 8 | qz << 16;
//   4 (z 4): the normal, 1010102 (format 24, default (1, 0, 0)) or octahedral (format 41,
//     default (0, 0, 1));
//   9, 10 (z 4): format 24 a tangent made from the normal (default (0, 0, 1)), 1010102; format 41
//     the normal, octahedral;
//   16 (format 28, z 4): `quantize_weights` of the weights (default (1, 0, 0, 0));
//   20: z 4 byte i = min(bone slot i, 255) when weight i > 0, else min(bone slot 0, 255); format
//     3, z 16 the same as u32 words, not clamped (bone slots default to 0);
//   21: z 4 four bytes min(bone slot 0, 255); format 3, z 16 four u32 words bone slot 0;
//   24 (format 28, z 4): the colour (default 0xFFFFFFFF); 25 (format 28, z 4): see the options;
//   28..31: format 16, z 8 (u, v) as f32; format 38, z 4 (u / T', v / T') as i16; another format,
//     z 8 (u / T', v / T', u / T', v / T') as i16; T' = max(h[31] as f32, 1e-6), an i16 being
//     x clamped to [-1, 1] times 32767, truncated toward zero (0 for NaN);
//   any other slot, format or size: zeros.
// Header: h[0..22] that match the old offset of a slot given a stream (the first in slot order)
// are moved to its new offset with their tag kept; others stay. Fails for n = 0 or n > 65535,
// bytes above 64 MiB, or a moved header word that cannot hold its stream's offset.
std::expected<EncodedVertices, VertexEncodeError>
encode_vertices(const VertexLayout& layout, const VertexStreams& streams,
                const VertexEncodeOptions& options = {});

// A normal as 10:10:10:2: per component u = c * 0.5 + 0.5, q = 0 for u < 0 or NaN, else
// truncate(min(u, 1) * 1023 + 0.5); qx | qy << 10 | qz << 20 | 3 << 30. Not normalised first.
std::uint32_t pack_normal_1010102(float x, float y, float z);
// A normal folded onto the octahedron: (u, v) = (x, y) / (|x| + |y| + |z|) (0 when that sum is
// not above 1e-12), folded for z < 0; q = truncate(clamp((c + 1) * 0.5 * 1023 + 0.5, 0, 1023));
// qu | qv << 10 | 512 << 20 | 1 << 31.
std::uint32_t pack_normal_octahedral(float x, float y, float z);

// Scale i = max((maxima[o] - minima[o]) / ranges[o], 1e-12) with o = order[i] (a NaN quotient
// gives 1e-12). An order index above 2 is a broken promise of the caller: fatal.
std::array<float, 3> axis_quant_scales(const std::array<std::uint32_t, 3>& order,
                                       const std::array<float, 3>& maxima,
                                       const std::array<float, 3>& minima,
                                       const std::array<float, 3>& ranges);
// Lane i = values[order[i]]. An order index above 3 is fatal.
std::array<float, 4> permute_lanes_f32(const std::array<std::uint32_t, 4>& order,
                                       const std::array<float, 4>& values);
std::array<std::uint16_t, 4> permute_lanes_u16(const std::array<std::uint32_t, 4>& order,
                                               const std::array<std::uint16_t, 4>& values);

} // namespace quarn
