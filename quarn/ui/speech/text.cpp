/*
 * Turns other mods' texts into text the speech font can draw, and breaks it into boxes of limited
 * width and line count. Cleaning comes before wrapping, which splits at plain spaces only and so
 * relies on other white space having been folded. Wrapping works on code points, so a cut can't
 * split a UTF-8 sequence, and encodes the lines again at the end. Widths are sums of single
 * advances in font units, scaled to pixels by the text size.
 */
#include "quarn/ui/speech/text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quarn-rt/utf8.hpp"
#include "quarn/ui/speech/font_metrics.hpp"

namespace quarn {

namespace {

using CodePoints = std::vector<char32_t>;

// Malformed input becomes the fallback character. The loop relies on `next_code_point` moving
// `pos` on even when it returns nothing.
CodePoints decode(std::string_view text) {
    CodePoints out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        out.push_back(rt::next_code_point(text, pos).value_or(k_speech_font_fallback));
    }
    return out;
}

std::string encode(const CodePoints& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        rt::append_utf8(out, c);
    }
    return out;
}

// Pixel widths at a text size.
float pixels(float units, float size) {
    return units * size / k_speech_font_units;
}

// A plain sum with no kerning, which is why `fill_lines` can add up widths piece by piece.
float units_of(const CodePoints& text, bool bold) {
    float units = 0.0f;
    for (const char32_t c : text) {
        units += speech_advance(c, bold);
    }
    return units;
}

float line_pixels(const CodePoints& text) {
    return pixels(units_of(text, false), k_speech_text_px);
}

float char_pixels(char32_t c) {
    return pixels(speech_advance(c, false), k_speech_text_px);
}

struct Line {
    CodePoints text;
    float width = 0.0f;
};

// Greedy filling: words while they fit; a word wider than a whole line split between characters
// (at least one character a line, so a line narrower than any character still ends).
std::vector<Line> fill_lines(const CodePoints& text, float usable) {
    std::vector<Line> lines;
    Line line;
    const float space = char_pixels(U' ');
    const auto finish = [&] {
        lines.push_back(std::move(line));
        // Moving from the line leaves its width as it was, so it is reset for the next one.
        line = Line{};
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != U' ') {
            ++end;
        }
        const CodePoints word(text.begin() + static_cast<std::ptrdiff_t>(start),
                              text.begin() + static_cast<std::ptrdiff_t>(end));
        // Steps over the space. A run of spaces gives empty words, which are skipped.
        start = end + 1;
        if (word.empty()) {
            continue;
        }
        const float width = line_pixels(word);
        if (!line.text.empty()) {
            // An exact fit counts: with 100 usable, a line of 60, a space of 5 and a word of 35
            // share the line, while a word of 36 starts the next.
            if (line.width + space + width <= usable) {
                line.text.push_back(U' ');
                line.text.insert(line.text.end(), word.begin(), word.end());
                line.width += space + width;
                continue;
            }
            finish();
        }
        if (width <= usable) {
            line.text = word;
            line.width = width;
            continue;
        }
        // The rest of a split word stays in the open line, so the next word can still join it.
        for (const char32_t c : word) {
            const float w = char_pixels(c);
            if (!line.text.empty() && line.width + w > usable) {
                finish();
            }
            line.text.push_back(c);
            line.width += w;
        }
    }
    // A text without words still gives one empty line, so callers can count on at least one.
    if (!line.text.empty() || lines.empty()) {
        finish();
    }
    return lines;
}

// The last line kept when the text needs more: cut until it and "…" fit, then "…".
void end_with_ellipsis(Line& line, float usable) {
    const float ellipsis = char_pixels(k_speech_ellipsis);
    // With 100 usable, an ellipsis of 10 and a line of 95, one character of 8 goes: 87 + 10 fits.
    // The ellipsis is added even if it is wider than the line by itself.
    while (!line.text.empty() && line_pixels(line.text) + ellipsis > usable) {
        line.text.pop_back();
    }
    while (!line.text.empty() && line.text.back() == U' ') {
        line.text.pop_back();
    }
    line.text.push_back(k_speech_ellipsis);
    line.width = line_pixels(line.text);
}

} // namespace

// White space is only remembered and is written as one space before the next character, so none is
// left at either end: "  a \t b " becomes "a b". Malformed bytes and characters the font lacks
// become the fallback.
std::string clean_speech_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<char32_t> c = rt::next_code_point(text, pos);
        if (c && rt::is_unicode_white_space(*c)) {
            space = !out.empty();
            continue;
        }
        if (space) {
            out.push_back(' ');
            space = false;
        }
        rt::append_utf8(out, c && in_speech_font(*c) ? *c : k_speech_font_fallback);
    }
    return out;
}

std::string speech_display_text(std::string_view text, std::optional<char32_t> symbol) {
    std::string cleaned = clean_speech_text(text);
    if (!symbol) {
        return cleaned;
    }
    std::string out;
    rt::append_utf8(out, in_speech_font(*symbol) ? *symbol : k_speech_font_fallback);
    // No space after a symbol that stands alone, so the result doesn't end in one.
    if (!cleaned.empty()) {
        out.push_back(' ');
        out += cleaned;
    }
    return out;
}

// The result is in font units, not pixels; it still has to be scaled by the text size.
float text_width(std::string_view text, bool bold) {
    float units = 0.0f;
    for (std::size_t pos = 0; pos < text.size();) {
        units +=
            speech_advance(rt::next_code_point(text, pos).value_or(k_speech_font_fallback), bold);
    }
    return units;
}

SpeechBox wrap_speech_text(std::string_view name, std::string_view text, float width,
                           std::size_t max_lines) {
    const float usable = width - k_speech_wrap_margin;
    std::vector<Line> lines = fill_lines(decode(text), usable);
    // A limit of 0 counts as 1, so there is a last line to carry the ellipsis.
    const std::size_t keep = std::max<std::size_t>(max_lines, 1);
    if (lines.size() > keep) {
        lines.resize(keep);
        end_with_ellipsis(lines.back(), usable);
    }
    CodePoints short_name = decode(name);
    // The name is cut to one line without an ellipsis, measured in the bold font at its own size.
    while (!short_name.empty() && pixels(units_of(short_name, true), k_speech_name_px) > usable) {
        short_name.pop_back();
    }

    SpeechBox box;
    box.name = encode(short_name);
    box.lines = static_cast<std::uint32_t>(lines.size());
    float widest = pixels(units_of(short_name, true), k_speech_name_px);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) {
            box.text.push_back(k_speech_line_break);
        }
        box.text += encode(lines[i].text);
        widest = std::max(widest, lines[i].width);
    }
    // Rounded up so the box is never narrower than its content: a widest line of 200.3 with
    // padding of 20 gives 221.
    box.width = std::ceil(std::max(widest, k_speech_box_min_width) + k_speech_box_padding);
    // Tests the shortened name, so a name cut down to nothing takes no height.
    const float name_height = box.name.empty() ? 0.0f : k_speech_name_height;
    box.height =
        std::ceil(static_cast<float>(box.lines) * k_speech_text_px * k_speech_line_spacing +
                  name_height + k_speech_box_padding);
    return box;
}

} // namespace quarn
