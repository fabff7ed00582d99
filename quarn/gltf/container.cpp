/*
 * Splits a GLB byte range into its JSON and BIN chunks without copying them. The header fields are
 * checked first, and the declared length, not the size of the input, then bounds the walk over the
 * chunks.
 */
#include "quarn/gltf/container.hpp"

namespace quarn {

std::uint32_t load_u32_le(const std::uint8_t* at) {
    // Each byte is widened before its shift: promoted to int instead, a top byte of 0x80 or more
    // would reach the sign bit.
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

std::expected<GlbChunks, GlbError> read_glb_container(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t k_header = 12;
    constexpr std::uint64_t k_chunk_header = 8;
    if (bytes.size() < k_header) {
        return std::unexpected(GlbError::Truncated);
    }
    if (load_u32_le(bytes.data()) != k_glb_magic) {
        return std::unexpected(GlbError::BadMagic);
    }
    if (load_u32_le(bytes.data() + 4) != k_glb_version) {
        return std::unexpected(GlbError::BadVersion);
    }
    const std::uint64_t length = load_u32_le(bytes.data() + 8);
    if (length < k_header || length > bytes.size()) {
        return std::unexpected(GlbError::Truncated);
    }
    if (length < k_header + k_chunk_header) {
        return std::unexpected(GlbError::NoJsonChunk);
    }
    std::optional<std::span<const std::uint8_t>> json;
    std::optional<std::span<const std::uint8_t>> bin;
    std::uint64_t offset = k_header;
    // One to seven bytes left after the last chunk can't hold a chunk header and are ignored.
    while (offset + k_chunk_header <= length) {
        const std::uint64_t size = load_u32_le(bytes.data() + offset);
        const std::uint32_t type = load_u32_le(bytes.data() + offset + 4);
        const std::uint64_t data = offset + k_chunk_header;
        // `data` is at most `length` and both lengths come from 32-bit fields, so the 64-bit sum
        // can't wrap.
        if (data + size > length) {
            return std::unexpected(GlbError::Truncated);
        }
        const auto chunk =
            bytes.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(size));
        if (type == k_glb_chunk_json && !json) {
            json = chunk;
        } else if (type == k_glb_chunk_bin && !bin) {
            bin = chunk;
        }
        // The size isn't rounded up to a multiple of 4. Even an empty chunk advances by 8, so the
        // loop ends.
        offset = data + size;
    }
    if (!json) {
        return std::unexpected(GlbError::NoJsonChunk);
    }
    return GlbChunks{*json, bin};
}

} // namespace quarn
