/*
 * Holds one movie in the game's UI and feeds it the text of each speech frame. update_speech_movie
 * has to run before a frame can be shown: it adopts a movie left by an earlier copy of the library
 * or loads a new one, and makes it ready once the game has it. push_speech_frame then sends texts
 * that differ from the last one remembered. Movie numbers are shared by the whole process, while
 * the other state lives in the SpeechMovie passed in. Setting cant_show ends the attempt for that
 * movie; nothing here clears it.
 */
#include "quarn/ui/speech/render.hpp"

#include <array>

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/ui/speech/board.hpp"
#include "quarn/ui/speech/movie_bytes.hpp"

namespace quarn {

namespace {

constexpr std::string_view k_host_text = "this mod draws every mod's speech lines";
constexpr std::string_view k_too_many = "too many movies";

// Process-wide: the numbers this copy of the library took or adopted, and the next number to
// try for a new movie.
constinit std::array<std::uint64_t, k_speech_movie_numbers / 64> g_used_numbers{};
// Only counts up, apart from the reset for tests. A number is spent even when it is skipped or its
// load fails.
constinit std::uint32_t g_next_number = 0;

// One bit for each number: 5 is bit 5 of word 0, and 64 would be bit 0 of word 1. The number must
// be below k_speech_movie_numbers to stay inside the array.
bool number_used(std::uint32_t n) {
    return (__atomic_load_n(&g_used_numbers[n / 64], __ATOMIC_ACQUIRE) >> (n % 64) & 1) != 0;
}

void mark_used(std::uint32_t n) {
    __atomic_fetch_or(&g_used_numbers[n / 64], std::uint64_t{1} << (n % 64), __ATOMIC_ACQ_REL);
}

void no_movie(SpeechMovie& movie, std::string_view why) {
    rt::log("speech: no movie ({}); lines go to the game's subtitles", why);
    movie.cant_show = true;
}

void loaded(SpeechMovie& movie, MovieSlot slot, std::uint32_t n) {
    mark_used(n);
    movie.slot = std::move(slot);
    movie.waiting_for_ui = false;
    rt::log("speech: movie loaded ({})", k_host_text);
}

// The previous copy's movie under a number this copy has not used.
bool adopt(SpeechMovie& movie, std::uint64_t store, std::uint32_t hash) {
    for (std::uint32_t n = 0; n < k_speech_movie_numbers; ++n) {
        if (number_used(n)) {
            continue;
        }
        const std::uint32_t id = speech_scene_id(movie.mod_index, n);
        // The name carries the hash of the movie's bytes, so a movie loaded from other bytes has
        // another name and isn't taken over.
        if (auto slot = adopt_movie(store, id, speech_movie_name(movie.mod_index, n, hash))) {
            loaded(movie, std::move(*slot), n);
            return true;
        }
    }
    return false;
}

void load_new(SpeechMovie& movie, std::uint64_t store, std::uint32_t hash) {
    while (true) {
        // The atomic step gives each caller a number of its own, even when two load at once.
        const std::uint32_t n = __atomic_fetch_add(&g_next_number, 1, __ATOMIC_ACQ_REL);
        if (n >= k_speech_movie_numbers) {
            no_movie(movie, k_too_many);
            return;
        }
        const std::uint32_t id = speech_scene_id(movie.mod_index, n);
        // An adopted movie may hold a number the counter has yet to reach, and another movie may
        // sit on the id; both are passed over.
        if (number_used(n) || scene_exists(store, id)) {
            continue;
        }
        auto slot =
            load_movie(speech_movie_bytes(), speech_movie_name(movie.mod_index, n, hash), id);
        if (!slot) {
            no_movie(movie, slot.error());
            return;
        }
        loaded(movie, std::move(*slot), n);
        return;
    }
}

void load(SpeechMovie& movie, std::uint64_t now_ms) {
    if (now_ms < movie.next_load_ms) {
        return;
    }
    const auto store = movie_store();
    if (!store) {
        // The game starts calling before its UI is up: wait for it rather than give up.
        if (!movie.waiting_for_ui) {
            rt::log("speech: no movie ({}); lines go to the game's subtitles", k_load_no_ui);
            movie.waiting_for_ui = true;
        }
        movie.next_load_ms = now_ms + k_speech_load_retry_ms;
        return;
    }
    const std::uint32_t hash = fnv1a_32(speech_movie_bytes());
    // Adoption comes first, or an earlier copy's scene would stay behind unused beside the new
    // one.
    if (!adopt(movie, *store, hash)) {
        load_new(movie, *store, hash);
    }
}

std::string value_text(const Result<GfxValue>& value) {
    if (!value) {
        return error_display(value.error());
    }
    switch (value->kind) {
    case GfxKind::Int:
        return rt::format("{}", value->int_value);
    case GfxKind::UInt:
        return rt::format("{}", value->uint_value);
    case GfxKind::Str:
        return value->text;
    default:
        return std::string(gfx_kind_name(value->kind));
    }
}

// The two answers only go to the log; movie_ready alone decides whether the movie can be shown.
void make_ready(SpeechMovie& movie) {
    MovieSlot& slot = movie.slot;
    const auto stage = get_movie_variable(slot.movie, slot.store, k_speech_stage_path);
    const auto empty = call_speech_frame(slot.movie, slot.store, "");
    rt::log("speech: movie ready (set up: {}, empty frame: {})", value_text(stage),
            value_text(empty));
    if (const auto made = movie_ready(slot); !made) {
        rt::log("speech: movie can't be shown ({}); lines go to the game's subtitles",
                made.error());
        movie.cant_show = true;
        return;
    }
    // The movie has just been given the empty frame. A text remembered while nothing was loaded
    // has to be forgotten, or push_speech_frame would take an equal frame as already sent.
    movie.last_frame.clear();
}

} // namespace

std::uint32_t speech_scene_id(std::uint32_t mod_index, std::uint32_t n) {
    // Each mod has 256 ids: mod 2 with number 3 gives the base plus 515. A number of 256 or more
    // would run into the next mod's range.
    return k_speech_scene_id_base + (mod_index << 8) + n;
}

std::string speech_movie_name(std::uint32_t mod_index, std::uint32_t n, std::uint32_t hash) {
    return rt::format("quarn_movie_{}_{}_{:08x}", mod_index, n, hash);
}

void update_speech_movie(SpeechMovie& movie, std::uint64_t now_ms) {
    if (movie.cant_show) {
        return;
    }
    if (!movie.slot.loaded()) {
        load(movie, now_ms);
    }
    if (movie.slot.loaded() && !movie.slot.ready && !movie.cant_show && movie_loaded(movie.slot)) {
        make_ready(movie);
    }
}

bool speech_movie_shows(const SpeechMovie& movie) {
    return !movie.cant_show && movie.slot.loaded() && movie.slot.ready;
}

// A movie that is loaded but not yet ready is neither shown nor unavailable.
bool speech_movie_unavailable(const SpeechMovie& movie) {
    return movie.cant_show || (movie.waiting_for_ui && !movie.slot.loaded());
}

void push_speech_frame(SpeechMovie& movie, std::string_view frame, SpeechDiagnostics& diagnostics) {
    if (frame == movie.last_frame) {
        return;
    }
    MovieSlot& slot = movie.slot;
    if (!slot.loaded()) {
        movie.last_frame = std::string(frame);
        return;
    }
    if (!slot.ready || movie.cant_show) {
        return;
    }
    const auto answer = call_speech_frame(slot.movie, slot.store, frame);
    if (!answer && answer.error().kind == ErrorKind::NotReady) {
        return; // the game is not done loading it: sent again next frame
    }
    if (answer && answer->kind == GfxKind::Int && answer->int_value < 0) {
        // last_frame stays as it was, so the frame is sent again next time, although only the
        // first failure is logged.
        if (!movie.failed_frame_logged) {
            movie.failed_frame_logged = true;
            rt::log("speech: the movie failed on the frame: {}; frame {}",
                    value_text(get_movie_variable(slot.movie, slot.store, k_speech_error_path)),
                    frame_for_log(frame));
        }
        return;
    }
    if (!answer && !movie.refused_frame_logged) {
        movie.refused_frame_logged = true;
        rt::log("speech: the movie didn't take the frame: {} ({}); frame {}",
                error_display(answer.error()),
                value_text(get_movie_variable(slot.movie, slot.store, k_speech_error_path)),
                frame_for_log(frame));
    }
    if (answer && answer->kind == GfxKind::Int && answer->int_value > 0 &&
        movie.last_frame.empty()) {
        diagnostics.log(rt::format("speech: drawing {} line(s)", answer->int_value));
    }
    // A refused frame gets here too, so it is not tried again until the text changes.
    movie.last_frame = std::string(frame);
}

void forget_speech_movie_numbers_for_tests() {
    for (std::uint64_t& word : g_used_numbers) {
        __atomic_store_n(&word, 0, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&g_next_number, 0, __ATOMIC_RELEASE);
}

} // namespace quarn
