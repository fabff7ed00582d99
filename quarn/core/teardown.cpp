/*
 * Forwards steps of unload, and the delivery of speech requests, through function pointers held in
 * the runtime, so the core can call them with no UI plugged in. A null pointer turns the step into
 * a no-op. Dropping the help text is the exception: it needs no pointer and edits the services
 * directly.
 */
#include "quarn/core/teardown.hpp"

#include "quarn/core/runtime.hpp"

namespace quarn {

void close_menus_for_unload(Runtime& runtime) {
    if (runtime.teardown.close_menus != nullptr) {
        runtime.teardown.close_menus(runtime);
    }
}
void clear_images_movie(Runtime& runtime) {
    if (runtime.teardown.clear_images != nullptr) {
        runtime.teardown.clear_images(runtime);
    }
}
std::vector<PendingSpeech> drain_speech_board(Runtime& runtime) {
    if (runtime.teardown.drain_speech != nullptr) {
        return runtime.teardown.drain_speech(runtime);
    }
    // With no board plugged in the list is empty, so the caller's loop over pending payloads does
    // nothing.
    return {};
}
void push_empty_speech_frame(Runtime& runtime) {
    if (runtime.teardown.push_empty_speech_frame != nullptr) {
        runtime.teardown.push_empty_speech_frame(runtime);
    }
}
void release_speech_movie(Runtime& runtime) {
    if (runtime.teardown.release_speech_movie != nullptr) {
        runtime.teardown.release_speech_movie(runtime);
    }
}
void withdraw_button_prompts(Runtime& runtime) {
    if (runtime.teardown.withdraw_button_prompts != nullptr) {
        runtime.teardown.withdraw_button_prompts(runtime);
    }
}
void drop_help_text(Runtime& runtime) {
    // The write borrow lasts only for this statement; the caller must not already hold the cell.
    runtime.services.borrow_mut()->prompts.help_text.reset();
}
void speech_board_accept(Runtime& runtime, const SpeechRequest& request, std::uint64_t now_ms) {
    if (runtime.seams.speech_request != nullptr) {
        runtime.seams.speech_request(runtime, request, now_ms);
    }
}

} // namespace quarn
