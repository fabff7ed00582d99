#include "quarn/core/teardown.hpp"

#include "quarn/core/runtime.hpp"

namespace quarn {

void close_menus_for_unload(Runtime&) {}
void clear_images_movie(Runtime& runtime) {
    if (runtime.seams.clear_images_movie != nullptr) {
        runtime.seams.clear_images_movie(runtime);
    }
}
std::vector<PendingSpeech> drain_speech_board(Runtime&) {
    return {};
}
void push_empty_speech_frame(Runtime&) {}
void release_speech_movie(Runtime&) {}
void withdraw_button_prompts(Runtime&) {}
void drop_help_text(Runtime&) {}
void speech_board_accept(Runtime&, SpeechRequest) {}

} // namespace quarn
