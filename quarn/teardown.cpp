/*
 * Takes text off the game's screen through two game calls; the other steps here are empty bodies.
 * Each call turns a fixed image offset into a slot address, reads the object pointer kept there
 * and looks up the game function, and gives up quietly if one of these fails.
 */
#include "quarn/teardown.hpp"

#include "quarn-rt/abi.hpp"
#include "quarn/game_image.hpp"
#include "quarn/guarded_memory.hpp"
#include "quarn/runtime.hpp"

namespace quarn {

namespace {

using RemoveSubtitleFn = void(QUARN_WINAPI*)(std::uint64_t subtitles, std::uint32_t line,
                                             std::uint32_t zero);
using ClearHelpFn = void(QUARN_WINAPI*)(std::uint64_t help, std::uint32_t mode);

} // namespace

void close_menus_for_unload(Runtime&) {}
void clear_images_movie(Runtime&) {}
std::vector<PendingSpeech> drain_speech_board(Runtime&) {
    return {};
}
void push_empty_speech_frame(Runtime&) {}
void release_speech_movie(Runtime&) {}
void withdraw_button_prompts(Runtime&) {}
void drop_help_text(Runtime&) {}
void speech_board_accept(Runtime&, SpeechRequest) {}
void take_subtitle_off_screen(std::uint32_t game_line_id) {
    const std::uint64_t slot = game_address(k_subtitle_object_offset);
    if (slot == 0) {
        return;
    }
    // The slot only holds a pointer to the object, so the game function gets the value read, not
    // the slot's address.
    const auto subtitles = read_ptr8_checked(slot);
    const auto remove = game_function<RemoveSubtitleFn>(k_remove_subtitle_offset);
    if (subtitles && remove != nullptr) {
        remove(*subtitles, game_line_id, 0);
    }
}

void clear_game_help_line() {
    const std::uint64_t slot = game_address(k_help_object_offset);
    if (slot == 0) {
        return;
    }
    const auto help = read_ptr_checked(slot);
    const auto clear = game_function<ClearHelpFn>(k_clear_help_offset);
    // The object and the function are looked up separately, so one can be absent while the other
    // is found.
    if (help && clear != nullptr) {
        clear(*help, k_clear_help_mode);
    }
}

} // namespace quarn
