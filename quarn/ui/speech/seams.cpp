/*
 * Fills the runtime's function pointers with thin adapters that each fetch the same speech record
 * from the runtime's UI state and hand it to the speech code. Requests and ticks come in through
 * `seams`, the unload steps through `teardown`.
 */
#include "quarn/ui/speech/seams.hpp"

#include "quarn-rt/host_link.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/core/teardown.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "quarn/ui/speech/phase.hpp"

namespace quarn {

namespace {

SpeechState& speech(Runtime& runtime) {
    return ui_state(runtime).speech;
}

void accept(Runtime& runtime, const SpeechRequest& request, std::uint64_t now_ms) {
    accept_speech_request(speech(runtime), runtime.speech, request, now_ms);
}

void phase(Runtime& runtime, TickFrame& frame) {
    SpeechFrameInput input;
    input.now_ms = frame.now_ms;
    input.settings = runtime.speech;
    {
        // The borrow ends with this block, so the speech frame runs from `input` without holding
        // the services.
        const auto services = runtime.services.borrow();
        input.bus = services->bus;
        input.prompt_showing = services->prompt_active != 0;
        input.menu_shown = services->menu_shown != 0;
    }
    run_speech_frame(speech(runtime), input);
}

std::vector<PendingSpeech> drain(Runtime& runtime) {
    return drain_speech_for_unload(speech(runtime));
}

void push_empty(Runtime& runtime) {
    SpeechState& state = speech(runtime);
    push_speech_frame(state.movie, "", state.diagnostics);
}

void release(Runtime& runtime) {
    forget_movie_at_unload(speech(runtime).movie.slot);
}

} // namespace

void plug_speech(Runtime& runtime) {
    // Set before the hooks are plugged: the movie's scene id and name are derived from this index.
    speech(runtime).movie.mod_index = mod_slot(QUARN_LINK.mod_slot).index;
    runtime.seams.speech_request = &accept;
    runtime.seams.speech = &phase;
    runtime.teardown.drain_speech = &drain;
    runtime.teardown.push_empty_speech_frame = &push_empty;
    runtime.teardown.release_speech_movie = &release;
}

} // namespace quarn
