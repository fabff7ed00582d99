// Button prompts in the runtime: the driver's press phase (a press on a prompted button runs the
// prompt's action; an action bound to prompts runs only while one of them is held), the help
// line's upkeep, and unload's withdrawal from the board (quarn/ui/button_prompt_board.hpp). Home
// thread (the press phase also on the game thread that calls before the home-thread gate), under
// the busy byte.
#pragma once

#include "quarn/ui/button_prompt_board.hpp"

namespace quarn {

struct Runtime;
struct TickFrame;

// The driver's button-prompt phase: the last input device, the buttons newly pressed, the hits
// of this mod's live prompts, the presses of prompt-bound actions, and the control actions the
// hit prompts switch off. Nothing when the mod registered no prompt.
void button_prompt_presses(Runtime& runtime, TickFrame& frame);

// The driver's prompt-board phase: every 2000 ms a look for the PlayStation prompt mod, then the
// board's live prompts and, when this mod has the smallest owner id among them, the help line
// brought up to date (a changed text clears the old one; no prompts left clears it once). Runs
// while the mod registered prompts or still shows a help text.
void prompt_board_phase(Runtime& runtime, TickFrame& frame);

// Unload's step: this mod's live prompts emptied, then its entries zeroed on the board (the bus
// region's under its lock, or the private board, made first when missing); a blank board is
// initialised first, a foreign one left alone.
void withdraw_prompts_for_unload(Runtime& runtime);

// The private board, made blank with its magic on first use.
ButtonPromptBoard& private_board(Runtime& runtime);

} // namespace quarn
