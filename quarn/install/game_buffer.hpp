// New game GPU buffers made by the game's own buffer constructor, shaped after a buffer record
// the game already has (its flag words give the usage, bind flags, heap and format).
//
// The single-part install gives an outfit part new vertex and meshlet buffers this way when its
// own are too small. The template is read through guarded 2-byte reads only (its first flag word
// sits at 2 mod 4), and the constructor is called only with a plausible template and at least
// one whole element. What the game does with the arguments (upload, heap) is its own; the new
// buffers are never released by the mod. Game thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quarn {

// The constructor's nine arguments as the install passes them, for tests and logs.
struct GameBufferArgs {
    std::uint32_t element_count = 0; // length / 4
    std::uint32_t element_size = 4;
    std::uint32_t usage = 0;      // g & 3
    std::uint32_t bind_flags = 0; // f | 0x88
    std::uint32_t heap = 0;       // (g >> 3) & 3
    std::uint32_t format = 0;     // (g >> 7) & 0x3F
};
// The arguments for a template whose flag words are f (+0x0E) and g (+0x10) and a length.
GameBufferArgs game_buffer_args(std::uint16_t f, std::uint16_t g, std::uint64_t length);

// A new buffer record holding `bytes`: none without a call when the template is not plausible,
// its flag words do not read, or the length is below 4 or its element count above 32 bits; none
// when the answer is not plausible or its words at +0x38 and +0x28 are not.
std::optional<std::uint64_t> create_game_buffer(std::uint64_t template_buffer,
                                                std::span<const std::uint8_t> bytes);

} // namespace quarn
