// The parts of unload and of event delivery that belong to the in-game UI and the game-event
// tracking: closing menus, the images movie, the speech board and its movie, button prompts,
// the help line, the speech board's intake and the delivery of game and entity events.
//
// Each seam below does nothing until the module that owns its records fills it in; the game
// calls that need no such record (taking a subtitle line off the screen, clearing the help line)
// are made here, with every game pointer read through the guarded readers.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/events.hpp"

namespace quarn {

struct Runtime;

// Image offsets of the measured build.
inline constexpr std::uint64_t k_subtitle_object_offset = 0xAB7ECA0;
inline constexpr std::uint64_t k_remove_subtitle_offset = 0x116F130;
inline constexpr std::uint64_t k_help_object_offset = 0x78AEF28;
inline constexpr std::uint64_t k_clear_help_offset = 0x225D2C0;
// The help function's mode that clears the help line.
inline constexpr std::uint32_t k_clear_help_mode = 4;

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

// Takes one of the game's subtitle lines off the screen: the subtitle object read through the
// guarded readers (user range, 8-aligned); nothing when it does not pass.
void take_subtitle_off_screen(std::uint32_t game_line_id);
// Clears the help line: the help object read through the guarded readers; nothing when it does
// not pass.
void clear_game_help_line();

// Event delivery (seams).
void speech_board_accept(Runtime& runtime, SpeechRequest request);
void deliver_game_events(Runtime& runtime, std::uint64_t now_ms);

} // namespace quarn
