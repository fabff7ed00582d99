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
std::vector<PendingSpeech> drain_speech_board(Runtime&) {
    return {};
}
void push_empty_speech_frame(Runtime&) {}
void release_speech_movie(Runtime&) {}
void withdraw_button_prompts(Runtime& runtime) {
    if (runtime.teardown.withdraw_button_prompts != nullptr) {
        runtime.teardown.withdraw_button_prompts(runtime);
    }
}
void drop_help_text(Runtime& runtime) {
    runtime.services.borrow_mut()->prompts.help_text.reset();
}
void speech_board_accept(Runtime&, SpeechRequest) {}

} // namespace quarn
