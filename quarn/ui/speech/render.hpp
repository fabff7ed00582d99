// The speech movie of the speech host: loaded once (or taken over from the previous copy of the
// library after a reload), made ready once the game has loaded it, and sent one frame text a
// frame through `root.speech_frame`.
//
// Names and ids: n is the movie's number in this process (0..255); the scene id is 0x51554252 +
// (mod index << 8) + n and the name "quarn_movie_" index "_" n "_" and the FNV-1a hash of the
// movie's bytes in 8 hexadecimal digits, so that a copy loaded after a reload finds the scene of
// the copy before it by the name's key, whatever this copy's statics say. The numbers this copy
// took or adopted and the counter of new numbers are process-wide; a reloaded copy starts them
// empty. Home thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn/ui/movie.hpp"
#include "quarn/ui/speech/diagnostics.hpp"

namespace quarn {

inline constexpr std::uint32_t k_speech_scene_id_base = 0x51554252;
inline constexpr std::uint32_t k_speech_movie_numbers = 256;
// How often a load waits for the game's UI to come up.
inline constexpr std::uint64_t k_speech_load_retry_ms = 1000;

inline constexpr std::string_view k_speech_frame_path = "root.speech_frame";
inline constexpr std::string_view k_speech_stage_path = "root.speech_stage";
inline constexpr std::string_view k_speech_error_path = "root.speech_error";

struct SpeechMovie {
    MovieSlot slot;
    std::uint32_t mod_index = 0;
    // The movie can't be used for the rest of the run: lines go to the game's subtitles.
    bool cant_show = false;
    // The game's UI was not up at the last try (logged once); tried again every second.
    bool waiting_for_ui = false;
    std::uint64_t next_load_ms = 0;
    std::string last_frame; // the frame the movie took last
    bool failed_frame_logged = false;
    bool refused_frame_logged = false;
};

std::uint32_t speech_scene_id(std::uint32_t mod_index, std::uint32_t n);
std::string speech_movie_name(std::uint32_t mod_index, std::uint32_t n, std::uint32_t hash);

// While the slot is empty and the movie can be shown: takes over the previous copy's movie, or
// loads a new one under the first free number; logs "speech: movie loaded (...)" or "speech: no
// movie (...); lines go to the game's subtitles" (a failure sets can't-show; the game's UI not
// being up yet only delays the load). Once the game has loaded the movie: reads
// `root.speech_stage`, sends an empty frame, logs "speech: movie ready (...)" and makes it
// ready, or logs "speech: movie can't be shown (...)" and sets can't-show.
void update_speech_movie(SpeechMovie& movie, std::uint64_t now_ms);

// Whether frames reach the movie.
bool speech_movie_shows(const SpeechMovie& movie);
// Whether lines go to the game's subtitles instead: the movie can't be shown, or there is none
// yet because the game's UI is not up.
bool speech_movie_unavailable(const SpeechMovie& movie);

// Sends `frame` unless it is the frame sent last. Without a movie it only becomes the last frame;
// a movie not ready yet, or not loaded when called, gets it later. An answer below 0 is logged
// once a run ("speech: the movie failed on the frame: ...") and the frame is sent again later; a
// call error is logged once a run ("speech: the movie didn't take the frame: ..."); the first
// frame with boxes after an empty one logs "speech: drawing {} line(s)" within the budget.
void push_speech_frame(SpeechMovie& movie, std::string_view frame, SpeechDiagnostics& diagnostics);

// A reloaded copy starts with no movie numbers taken; tests start each case so.
void forget_speech_movie_numbers_for_tests();

} // namespace quarn
