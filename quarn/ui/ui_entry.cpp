// The UI plugs into the core: its records in the runtime, the movies, the speech lines, and the
// seams of the driver's menu, pad-menu, button-prompt, images and speech phases and of unload's
// menu, images, button-prompt and speech steps.
#include "quarn/core/ui_entry.hpp"

#include "quarn/core/runtime.hpp"
#include "quarn/ui/button_prompt.hpp"
#include "quarn/ui/menu_frame.hpp"
#include "quarn/ui/menu_input.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "quarn/ui/movie_seams.hpp"
#include "quarn/ui/pad_menu.hpp"
#include "quarn/ui/speech/seams.hpp"

namespace quarn {

void init_ui(Runtime& runtime) {
    make_ui_state(runtime);
    plug_movies(runtime);
    plug_speech(runtime);
    DriverSeams& seams = runtime.seams;
    seams.menu_input = collect_menu_keys;
    seams.text_prompt = start_text_prompt;
    seams.menu_frame = run_menu_frame;
    seams.menu_is_open = menu_is_open;
    seams.open_menu = open_menu;
    seams.button_prompt_presses = button_prompt_presses;
    seams.chord_host_hold = chord_host_hold_phase;
    seams.pad_menu = pad_menu_phase;
    seams.prompt_board = prompt_board_phase;
    ui_state(runtime).hold_back_game_controls = hold_back_runtime_controls;
    runtime.teardown.close_menus = close_menus;
    runtime.teardown.withdraw_button_prompts = withdraw_prompts_for_unload;
}

} // namespace quarn
