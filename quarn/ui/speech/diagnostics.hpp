// The speech lines' diagnostic log lines: at most 60 a run, so that a busy street cannot fill the
// log. The lines that report a lasting change of state (the host, the movie) are written
// directly and do not count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

inline constexpr std::uint32_t k_speech_diagnostic_budget = 60;
// Frame texts quoted in the log are cut to this many bytes.
inline constexpr std::size_t k_speech_logged_frame_max = 400;

class SpeechDiagnostics {
public:
    // Logs `line` while the budget lasts; once it is spent, one last line says so.
    void log(std::string_view line);
    std::uint32_t written() const { return written_; }
    bool spent() const { return written_ >= k_speech_diagnostic_budget; }

private:
    std::uint32_t written_ = 0;
    bool told_spent_ = false;
};

// A frame text as a log line can hold it: TAB, LF, CR and backslash written as escapes, other
// control bytes as "?", cut to `k_speech_logged_frame_max` bytes (at a character boundary).
std::string frame_for_log(std::string_view frame);

} // namespace quarn
