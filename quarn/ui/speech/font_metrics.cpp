#include "quarn/ui/speech/font_metrics.hpp"

#include <algorithm>
#include <optional>

namespace quarn {

namespace speech_font_data {
// Generated at build time (font_metrics.py).
extern const char32_t k_code_points[k_speech_font_glyphs];
extern const std::uint16_t k_advances_regular[k_speech_font_glyphs];
extern const std::uint16_t k_advances_bold[k_speech_font_glyphs];
} // namespace speech_font_data

namespace {

namespace data = speech_font_data;

// Printable ASCII is the table's first run (the generator checks that the table starts at the
// space and ascends), so it is found by subtraction; the rest by a binary search.
constexpr char32_t k_first = U' ';
constexpr char32_t k_ascii_end = 0x7F;

std::optional<std::size_t> glyph_index(char32_t c) {
    if (c >= k_first && c < k_ascii_end) {
        return static_cast<std::size_t>(c - k_first);
    }
    const char32_t* end = data::k_code_points + k_speech_font_glyphs;
    const char32_t* at = std::lower_bound(data::k_code_points, end, c);
    if (at == end || *at != c) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(at - data::k_code_points);
}

} // namespace

std::span<const char32_t, k_speech_font_glyphs> speech_font_code_points() {
    return std::span<const char32_t, k_speech_font_glyphs>(data::k_code_points,
                                                           k_speech_font_glyphs);
}

bool in_speech_font(char32_t c) {
    return glyph_index(c).has_value();
}

std::uint16_t speech_advance(char32_t c, bool bold) {
    const std::size_t index = glyph_index(c).value_or(k_speech_font_fallback - k_first);
    return bold ? data::k_advances_bold[index] : data::k_advances_regular[index];
}

} // namespace quarn
