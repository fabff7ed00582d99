// The speech lines' part of every driver call and of unload: the board fed by the bus's speech
// requests, the speech-host election, and on the host the hide reasons, the movie, the layout of
// each frame, the game's subtitles where the movie can't be used, and a statistics line.
//
// Only the host draws (bubbles, subtitles, the game's subtitle fall-back); every mod runs its
// board, so that a mod that becomes the host knows what is being said. Home thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn/core/events.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/teardown.hpp"
#include "quarn/ui/speech/board.hpp"
#include "quarn/ui/speech/diagnostics.hpp"
#include "quarn/ui/speech/layout.hpp"
#include "quarn/ui/speech/render.hpp"
#include "quarn/ui/speech/world.hpp"

namespace quarn {

inline constexpr std::uint64_t k_speech_election_ms = 1000;
inline constexpr std::uint64_t k_speech_hide_check_ms = 250;
// The game's clock standing still this long means the game is paused.
inline constexpr std::uint64_t k_speech_paused_ms = 300;
inline constexpr std::uint64_t k_speech_statistics_ms = 10000;
inline constexpr std::string_view k_speech_host_export = "speech_host";

enum class SpeechHide : std::uint8_t { None, Menu, Cutscene, Paused };
// "", "menu", "cutscene", "game paused".
std::string_view speech_hide_text(SpeechHide hide);

struct SpeechState {
    SpeechBoard board;
    SpeechMovie movie;
    SpeechDiagnostics diagnostics;
    std::unique_ptr<SpeechWorld> world = std::make_unique<GameSpeechWorld>();

    // The election: none until the first one.
    std::optional<bool> host;
    std::uint64_t next_election_ms = 0;

    // The hide reason and what the pause test remembers of the game's clock.
    SpeechHide hide = SpeechHide::None;
    std::uint64_t next_hide_check_ms = 0;
    std::optional<std::uint32_t> clock_value;
    std::uint64_t clock_since_ms = 0;

    std::uint64_t last_layout_ms = 0;
    std::uint64_t last_now_ms = 0;

    // The statistics of the period since the last statistics line.
    std::uint64_t next_statistics_ms = 0;
    SpeechSkips skipped;
    std::uint32_t drawn = 0;
    bool busy = false;
};

// What a frame of the speech lines reads of the runtime.
struct SpeechFrameInput {
    std::uint64_t now_ms = 0;
    SpeechSettings settings;
    rt::BusAttachment bus;
    bool prompt_showing = false;
    bool menu_shown = false;
};

// The host rule over the bus's exports: the live `speech_host` export of kind 5 with the largest
// unsigned decimal value (one that does not read counts 0; the first of equal ones) is the host;
// `own_slot` is this mod's slot (none when it holds no slot).
bool choose_speech_host(std::span<const rt::BusExportInfo> exports,
                        std::optional<std::uint32_t> own_slot);
// The election over the bus: without a bus this mod is the host.
bool elect_speech_host(const rt::BusAttachment& bus, std::uint64_t now_ms);

// A decoded `quarn.speech` request: say (the speaker checked against the ped pool first),
// clear, or clear for one mod. Nothing while `[speech]` is off.
void accept_speech_request(SpeechState& state, const SpeechSettings& settings,
                           const SpeechRequest& request, std::uint64_t now_ms);

// One frame of the speech lines (driver phase).
void run_speech_frame(SpeechState& state, const SpeechFrameInput& input);

// Unload: every current line taken off the board, with the game's subtitle lines it leaves
// (those the board ended before and not yet taken off too).
std::vector<PendingSpeech> drain_speech_for_unload(SpeechState& state);

} // namespace quarn
