// The parts of unload and of event delivery that belong to the in-game UI: closing menus, the
// images movie, the speech board and its movie, button prompts, the help text and the speech
// board's intake.
//
// Each seam below does nothing until the module that owns its records fills it in; the game
// calls that need no such record (taking a subtitle line off the screen, clearing the help line)
// are the game interface's (quarn/game/game_text.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/core/events.hpp"

namespace quarn {

struct Runtime;

// A payload the speech board still held at unload.
struct PendingSpeech {
    std::uint8_t game_subtitle = 0; // 1: shown as a game subtitle line
    std::uint32_t game_line_id = 0;
};

// Unload, step by step (seams).
// Every menu: its text prompt dropped unanswered (clearing prompt-active), its pages dropped
// without calling the handler, its pending keys emptied, the menu movie hidden.
void close_menus_for_unload(Runtime& runtime);
// An empty image list to the pad-menu images movie.
void clear_images_movie(Runtime& runtime);
// Every pending payload moved out of the speech board.
std::vector<PendingSpeech> drain_speech_board(Runtime& runtime);
// An empty frame to the speech movie.
void push_empty_speech_frame(Runtime& runtime);
// The speech movie slot released (when in use and marked for release) and emptied.
void release_speech_movie(Runtime& runtime);
// This mod's live prompts emptied and its entries removed from the prompt board.
void withdraw_button_prompts(Runtime& runtime);
// The help text in the `Services` dropped.
void drop_help_text(Runtime& runtime);

// Event delivery (seam): a request for the speech board, at `now_ms`.
void speech_board_accept(Runtime& runtime, const SpeechRequest& request, std::uint64_t now_ms);

} // namespace quarn
