/*
 * Caps the diagnostic lines of a run with a counter that only grows, and turns a frame text into a
 * single printable log line.
 */
#include "quarn/ui/speech/diagnostics.hpp"

#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/log.hpp"

namespace quarn {

void SpeechDiagnostics::log(std::string_view line) {
    if (spent()) {
        if (!told_spent_) {
            told_spent_ = true;
            rt::log("speech: {} diagnostic lines written; no more this run",
                    k_speech_diagnostic_budget);
        }
        return;
    }
    ++written_;
    rt::write_log_line(line);
}

std::string frame_for_log(std::string_view frame) {
    // The cut counts raw bytes, before escaping, so the result can be longer than the limit: 400
    // tabs become 800 characters.
    const std::size_t cut = rt::utf8_cut(frame, k_speech_logged_frame_max);
    std::string out;
    out.reserve(cut + 16);
    for (const char c : frame.substr(0, cut)) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            // Without the cast, a signed char would put UTF-8 bytes from 0x80 up below 0x20.
            out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
        }
    }
    if (cut < frame.size()) {
        out += "...";
    }
    return out;
}

} // namespace quarn
