// The speech font's metrics: the characters the speech movie's fonts hold and their advance
// widths, regular and bold, in 1/2048 em. The tables are generated at build time from the
// character table (assets/movies/speech/characters.txt) and the DejaVu Sans files the movie
// embeds (font_metrics.py), so the wrapping measures exactly what the movie draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn {

inline constexpr std::size_t k_speech_font_glyphs = 216;
// The advances' unit: 1/2048 em.
inline constexpr float k_speech_font_units = 2048.0f;
// What a character outside the font is shown and measured as.
inline constexpr char32_t k_speech_font_fallback = U'?';

// The font's characters in ascending order, the space first.
std::span<const char32_t, k_speech_font_glyphs> speech_font_code_points();

// Whether the font holds `c`.
bool in_speech_font(char32_t c);

// The advance of `c` in 1/2048 em, regular or bold; a character outside the font measures as "?".
std::uint16_t speech_advance(char32_t c, bool bold);

} // namespace quarn
