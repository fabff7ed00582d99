/*
 * Picks the decoder from the leading bytes alone and passes it the whole input; the length is
 * tested before any byte is read, so empty input gives none.
 */
#include "sembla/overlay/tex_decode.hpp"

#include <cstring>

#include "sembla/overlay/jpeg_reader.hpp"
#include "sembla/overlay/png_reader.hpp"

namespace sembla {

std::optional<DecodedTexture> decode_texture(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= sizeof k_png_signature &&
        std::memcmp(bytes.data(), k_png_signature, sizeof k_png_signature) == 0) {
        return decode_png(bytes);
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        return decode_jpeg(bytes);
    }
    return std::nullopt;
}

} // namespace sembla
