/*
 * Creates a buffer through the game's own constructor, filled from the caller's bytes and set up
 * like an existing template buffer. Two 16-bit flag words are read from the template,
 * game_buffer_args unpacks them into constructor arguments, and the new object is checked before
 * its address is returned. A template that cannot be read, an unsuitable length or an implausible
 * result gives no value.
 */
#include "quarn/install/game_buffer.hpp"

#include "quarn-rt/abi.hpp"
#include "quarn/game/game_image.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"

namespace quarn {

namespace {

namespace vb = offsets::vertex_buffer;

constexpr std::uint32_t k_bind_bits = 0x88;
constexpr std::uint64_t k_element_size = 4;
// Offsets in the new buffer of two words that must hold plausible pointers before it is accepted.
constexpr std::uint64_t k_checked_words[2] = {0x38, 0x28};

// What the constructor reads its initial bytes from.
struct InitialData {
    std::uint64_t bytes = 0;
    std::uint64_t length = 0;
    std::uint64_t zero[3] = {};
};
// The constructor reads this struct by layout, so its size must stay at five 64-bit words.
static_assert(sizeof(InitialData) == 40);

using CreateBufferFn = QUARN_WINAPI std::uint64_t (*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                                      const InitialData*, std::uint32_t,
                                                      std::uint32_t, std::uint32_t, std::uint64_t,
                                                      std::uint64_t);

} // namespace

// The second word holds usage in bits 0 and 1, heap in bits 3 and 4, and format in bits 7 to 12:
// 0x189 gives usage 1, heap 1 and format 3. A length of 10 gives two elements, as the division
// drops the remainder.
GameBufferArgs game_buffer_args(std::uint16_t f, std::uint16_t g, std::uint64_t length) {
    GameBufferArgs a;
    a.element_count = static_cast<std::uint32_t>(length / k_element_size);
    a.element_size = static_cast<std::uint32_t>(k_element_size);
    a.usage = g & 3u;
    a.bind_flags = f | k_bind_bits;
    a.heap = (g >> 3) & 3u;
    a.format = (g >> 7) & 0x3Fu;
    return a;
}

std::optional<std::uint64_t> create_game_buffer(std::uint64_t template_buffer,
                                                std::span<const std::uint8_t> bytes) {
    // Requires at least one whole element, and a count that fits the constructor's 32-bit
    // argument.
    if (!is_plausible_pointer(template_buffer, 4) || bytes.size() < k_element_size ||
        bytes.size() / k_element_size > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    // Each flag word through a guarded read of its own 2 bytes: +0x0E is not 4-aligned.
    const std::optional<std::uint16_t> f =
        read_value_checked<std::uint16_t>(template_buffer + vb::k_flags);
    const std::optional<std::uint16_t> g =
        read_value_checked<std::uint16_t>(template_buffer + vb::k_type_flags);
    const auto create = game_function<CreateBufferFn>(vb::k_fn_create);
    if (!f || !g || create == nullptr) {
        return std::nullopt;
    }
    const GameBufferArgs a = game_buffer_args(*f, *g, bytes.size());
    // Points at the caller's bytes without copying them, so they must stay in place during the
    // call.
    const InitialData initial{reinterpret_cast<std::uint64_t>(bytes.data()), bytes.size(), {}};
    const std::uint64_t buffer = create(a.element_count, a.element_size, a.usage, &initial,
                                        a.bind_flags, a.heap, a.format, 0, 0);
    if (!is_plausible_pointer(buffer, 4)) {
        return std::nullopt;
    }
    // A plausible address alone is not enough: both words must also be readable and look like
    // pointers.
    for (const std::uint64_t at : k_checked_words) {
        const std::optional<std::uint64_t> w = read_u64_checked(buffer + at);
        if (!w || !is_plausible_pointer(*w, 4)) {
            return std::nullopt;
        }
    }
    return buffer;
}

} // namespace quarn
