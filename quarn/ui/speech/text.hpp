// The speech lines' texts in the speech font: cleaning, measuring and wrapping into a box.
//
// Texts come from other mods' bus events and are untrusted: any bytes are taken, invalid UTF-8
// and every character the font does not hold become "?", and white space (TAB, LF and CR
// included) becomes single spaces, so a cleaned text can never break the frame text's fields
// and lines. Widths use the font's own advances (font_metrics.hpp), as the movie draws them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// Sizes of a box's texts and padding, in pixels at scale 100.
inline constexpr float k_speech_text_px = 20.0f; // the line text, regular
inline constexpr float k_speech_name_px = 17.0f; // the name, bold
inline constexpr float k_speech_line_spacing = 1.17f;
inline constexpr float k_speech_name_height = 22.0f;
inline constexpr float k_speech_wrap_margin = 20.0f; // the wrap width minus this is usable
inline constexpr float k_speech_box_padding = 24.0f; // added to the box's width and height
inline constexpr float k_speech_box_min_width = 40.0f;

// The ellipsis that ends a text cut at its last line.
inline constexpr char32_t k_speech_ellipsis = U'\u2026';
// Between the lines of a box's text.
inline constexpr char k_speech_line_break = '\r';

// Runs of Unicode white space become one space between words (none at either end); a character
// the font does not hold, and each invalid UTF-8 sequence, becomes "?".
std::string clean_speech_text(std::string_view text);

// The cleaned text; with a symbol, the symbol, a space and the text, or the symbol alone when
// the text is empty.
std::string speech_display_text(std::string_view text, std::optional<char32_t> symbol);

// The sum of the advances of the text's characters in 1/2048 em (regular or bold); a character
// outside the font, or an invalid sequence, measures as "?".
float text_width(std::string_view text, bool bold);

// A text wrapped for its box.
struct SpeechBox {
    std::string name;        // shortened to fit; may be empty
    std::string text;        // the lines joined by CR
    std::uint32_t lines = 1; // at least 1
    float width = 0.0f;      // pixels at scale 100
    float height = 0.0f;
};

// Wraps a cleaned `text` under a cleaned `name` into at most `max_lines` lines of `width` - 20
// pixels (20 px text, 17 px bold name): words fill a line while they fit, a word that does not
// starts the next line, a word wider than a line is split between characters. A text that
// needs more lines keeps `max_lines` of them, the last cut until it and "…" fit and ending in
// "…". The name loses characters from its end until it fits. Box width =
// ceil(max(widest line, name, 40) + 24); height = ceil(lines x 20 x 1.17 + 22 with a name +
// 24).
SpeechBox wrap_speech_text(std::string_view name, std::string_view text, float width,
                           std::size_t max_lines);

} // namespace quarn
