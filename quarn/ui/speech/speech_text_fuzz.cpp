// libFuzzer target for what the speech host does with other mods' texts: cleaning, wrapping
// into a bubble's or a subtitle's box and writing the frame text. Built and run by tools/fuzz.
//
// The input is read as: one byte choosing the box (bit 0: subtitle, else bubble; bits 1..2: one
// to four lines for a bubble), then the name up to the first zero byte and the text after it.
// Every result is checked against the promises of the headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn-rt/utf8.hpp"
#include "quarn/ui/speech/font_metrics.hpp"
#include "quarn/ui/speech/layout.hpp"
#include "quarn/ui/speech/text.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A cleaned text is valid UTF-8 of the font's characters, words joined by single spaces.
void check_clean(std::string_view text) {
    check(quarn::rt::is_valid_utf8(text));
    check(text.empty() || (text.front() != ' ' && text.back() != ' '));
    check(text.find("  ") == std::string_view::npos);
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = quarn::rt::next_code_point(text, pos);
        check(c.has_value() && quarn::in_speech_font(*c) && *c != '\t' && *c != '\n' && *c != '\r');
    }
}

float pixels(std::string_view text, bool bold) {
    return quarn::text_width(text, bold) / quarn::k_speech_font_units *
           (bold ? quarn::k_speech_name_px : quarn::k_speech_text_px);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool subtitle = (data[0] & 1) != 0;
    const std::size_t max_lines = subtitle ? 2 : 1 + ((data[0] >> 1) & 3);
    const float width = subtitle ? 900.0f : 360.0f;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t zero = rest.find('\0');
    const std::string_view raw_name = rest.substr(0, zero);
    const std::string_view raw_text = zero == std::string_view::npos ? "" : rest.substr(zero + 1);

    const std::string name = quarn::clean_speech_text(raw_name);
    const std::string text = quarn::clean_speech_text(raw_text);
    check_clean(name);
    check_clean(text);
    check(quarn::clean_speech_text(text) == text);

    const quarn::SpeechBox box = quarn::wrap_speech_text(name, text, width, max_lines);
    check(box.lines >= 1 && box.lines <= max_lines);
    check(quarn::rt::is_valid_utf8(box.text) && quarn::rt::is_valid_utf8(box.name));
    check(box.width >= quarn::k_speech_box_min_width + quarn::k_speech_box_padding);
    const float usable = width - quarn::k_speech_wrap_margin;
    check(pixels(box.name, true) <= usable + 0.01f);
    std::size_t breaks = 0;
    std::size_t start = 0;
    for (std::size_t end = 0; end <= box.text.size(); ++end) {
        if (end == box.text.size() || box.text[end] == quarn::k_speech_line_break) {
            const std::string_view line = std::string_view(box.text).substr(start, end - start);
            check(pixels(line, false) <= usable + 0.01f);
            check(box.width >= pixels(line, false));
            breaks += end < box.text.size() ? 1 : 0;
            start = end + 1;
        }
    }
    check(breaks + 1 == box.lines);

    // The frame text keeps its fields whatever the texts held: 11 fields, one line.
    quarn::SpeechFrameBox frame_box;
    frame_box.kind = subtitle ? 's' : 'b';
    frame_box.box = box;
    const std::string frame = quarn::speech_frame_text({&frame_box, 1});
    std::size_t tabs = 0;
    for (const char c : frame) {
        check(c != '\n');
        tabs += c == '\t' ? 1 : 0;
    }
    check(tabs == 10);
    return 0;
}
