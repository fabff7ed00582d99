// The GLB container: the 12-byte header and the chunk walk.
//
// Safe on untrusted input: every length is checked against the declared length and the bytes
// given, in 64 bits; nothing is copied (the chunks are views into the caller's bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "quarn/mesh/glb_mesh.hpp"

namespace quarn {

inline constexpr std::uint32_t k_glb_magic = 0x46546C67; // "glTF"
inline constexpr std::uint32_t k_glb_version = 2;
inline constexpr std::uint32_t k_glb_chunk_json = 0x4E4F534A; // "JSON"
inline constexpr std::uint32_t k_glb_chunk_bin = 0x004E4942;  // "BIN\0"

struct GlbChunks {
    std::span<const std::uint8_t> json;
    std::optional<std::span<const std::uint8_t>> bin; // none when the file has no BIN chunk
};

// The first JSON chunk and the first BIN chunk, borrowed from `bytes`; codes 0 to 3 on failure.
// Bytes past the declared length are never looked at.
std::expected<GlbChunks, GlbError> read_glb_container(std::span<const std::uint8_t> bytes);

// Little-endian unsigned 32-bit word at `offset` (the caller has checked the range).
std::uint32_t load_u32_le(const std::uint8_t* at);

} // namespace quarn
