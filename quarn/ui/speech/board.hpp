// The speech board: per speaker the line being said, a short queue and a memory of recent texts,
// so that ambient chatter stays sparse. Every mod keeps one, fed by the `quarn.speech` requests
// of the bus; only the speech host draws what it holds.
//
// Plain bookkeeping over times in milliseconds: the board reads no game memory. Whoever hands it
// a request has checked the speaker against its pool; the lines it ends that were on the game's
// subtitles are listed in `subtitles_off` for the caller to take off the screen. Home thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/events.hpp"
#include "quarn/ui/speech/text.hpp"

namespace quarn {

// 32-bit FNV-1a.
std::uint32_t fnv1a_32(std::span<const std::uint8_t> bytes);
std::uint32_t fnv1a_32(std::string_view text);

// Limits and times of the board.
inline constexpr std::size_t k_speech_max_speakers = 48;
inline constexpr std::size_t k_speech_queue_limit = 4;
inline constexpr std::uint64_t k_speech_gap_ms = 350;          // a line's end to the next start
inline constexpr std::uint64_t k_speech_talked_ms = 25000;     // no ambient line after a line
inline constexpr std::uint64_t k_speech_talked_cut_ms = 5000;  // ... after a line cut short
inline constexpr std::uint64_t k_speech_ambient_gap_ms = 3000; // between two ambient lines
inline constexpr std::uint64_t k_speech_repeat_ms = 6000;      // a text is not said again
// A line's display time, in seconds: automatic ones from their length.
inline constexpr float k_speech_auto_per_char = 0.055f;
inline constexpr float k_speech_auto_base = 1.5f;
inline constexpr float k_speech_auto_min = 2.0f;
inline constexpr float k_speech_auto_max = 9.0f;
inline constexpr float k_speech_min_seconds = 0.5f;
inline constexpr float k_speech_max_seconds = 30.0f;

// How a say request went.
enum class LineState : std::uint8_t { Started, Queued, Interrupted };
// Why it was dropped.
enum class SpeechDrop : std::uint8_t {
    AmbientOff,
    AmbientGap,
    TooManySpeakers,
    SaidThat,
    TalkedLately,
    QueueFull,
    NoSpeaker, // the speaker is 0 or no live ped of that generation
};
// "started", "queued", "interrupted".
std::string_view line_state_text(LineState state);
// "ambient lines are off", "another ambient line just started", "too many speakers", "the ped
// just said that", "the ped talked lately", "the ped's queue is full", "the ped isn't there".
std::string_view speech_drop_text(SpeechDrop drop);
using SayOutcome = std::expected<LineState, SpeechDrop>;

// How a line is shown, decided once per line.
enum class SpeechMode : std::uint8_t { Undecided = 0, Bubble = 1, Subtitle = 2, Hidden = 3 };
// "Undecided", "Bubble", "Subtitle", "Hidden".
std::string_view speech_mode_name(SpeechMode mode);

// Line of sight as last probed.
enum class SpeechSight : std::uint8_t { Covered = 0, InSight = 1, Unknown = 2 };

struct SpeechSpeaker {
    std::uint64_t address = 0;
    std::uint32_t generation = 0;
    friend constexpr bool operator==(const SpeechSpeaker&, const SpeechSpeaker&) = default;
};

// The speaker a request names: its address and the low 32 bits of its generation.
SpeechSpeaker speaker_of(const SpeechRequest& request);

// The layout's state of the current line, reset when a line starts.
struct SpeechLayoutState {
    bool sight_checked = false;
    std::uint64_t sight_checked_ms = 0;
    float factor = 0.0f; // the bubble's smoothed distance factor
    SpeechSight sight = SpeechSight::Unknown;
    SpeechMode mode = SpeechMode::Undecided;
    // The line wrapped for the box of its mode: it depends on nothing else, so it is wrapped once.
    std::optional<SpeechBox> box;
};

struct SpeechLine {
    SpeechRequest request;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
};

struct TextMemory {
    std::uint32_t hash = 0;
    std::uint64_t until_ms = 0;
};

// One speaker.
struct SpeechSlot {
    SpeechSpeaker speaker;
    std::vector<SpeechRequest> queue; // highest priority first, at most 4
    std::vector<TextMemory> history;
    std::optional<SpeechLine> line;
    std::uint64_t next_start_ms = 0;
    std::uint64_t talked_until_ms = 0;
    // The game's line id while the current line is on the game's subtitles.
    std::optional<std::uint32_t> game_subtitle;
    SpeechLayoutState layout;
};

// A line taken off the board, with what it left on the game's subtitles.
struct EndedLine {
    SpeechSpeaker speaker;
    SpeechLine line;
    std::optional<std::uint32_t> game_subtitle;
};

class SpeechBoard {
public:
    // `[speech]` secs, copied every frame (0: automatic display times).
    float secs = 0.0f;

    // A say request at `now_ms`. `ambient_on` is the `[speech]` ambient setting.
    SayOutcome say(const SpeechRequest& request, bool ambient_on, std::uint64_t now_ms);
    // Ends the speaker's line now, as when the speaker is gone; its queue stays.
    void clear(SpeechSpeaker speaker, std::uint64_t now_ms);
    // Drops every line, current or waiting, that `sender` asked for.
    void clear_mod(std::string_view sender, std::uint64_t now_ms);
    // The speaker is gone: its line ends now and its waiting lines are dropped.
    void speaker_gone(SpeechSpeaker speaker, std::uint64_t now_ms);

    // Makes `request` the slot's current line from `now_ms`.
    void start_line(SpeechSlot& slot, SpeechRequest request, std::uint64_t now_ms);

    // Once a frame: lines that reached their end end (next start 350 ms later, no ambient line
    // for 25 s), waiting lines whose time has come start, and slots with nothing left to
    // remember are removed.
    void advance(std::uint64_t now_ms);

    // Ends the speaker's current line now (next start 350 ms later, no ambient line until 5 s
    // after the line's planned end or now) and answers it; none without a current line.
    std::optional<EndedLine> take_pending(SpeechSpeaker speaker, std::uint64_t now_ms);
    // `take_pending` for every speaker with a current line, in slot order.
    std::vector<EndedLine> drain_pending(std::uint64_t now_ms);
    // Drops every waiting line.
    void drop_queues();

    std::span<SpeechSlot> slots() { return slots_; }
    std::span<const SpeechSlot> slots() const { return slots_; }
    SpeechSlot* find(SpeechSpeaker speaker);
    std::size_t lines_being_said() const;
    std::size_t lines_waiting() const;

    // The game's subtitle lines of lines the board ended itself (by time, by a more important
    // line, by `clear`, `clear_mod` or `speaker_gone`), for the caller to take off the screen.
    std::vector<std::uint32_t> subtitles_off;

private:
    SpeechSlot* slot_for(SpeechSpeaker speaker, std::optional<SpeechDrop>& out_drop);
    void end_now(SpeechSlot& slot, std::uint64_t now_ms);

    bool ambient_started_ = false;
    std::uint64_t last_ambient_ms_ = 0;
    std::vector<SpeechSlot> slots_;
};

// A line's display time in ms: the request's seconds when above 0, else 0.055 s a character +
// 1.5 s within 2..9 s; at least `secs` (a NaN is ignored); within 0.5..30 s.
std::uint64_t speech_duration_ms(const SpeechRequest& request, float secs);

} // namespace quarn
