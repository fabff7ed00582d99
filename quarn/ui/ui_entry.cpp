// The UI plugs into the core: its records in the runtime, the movies, the speech lines, and the
// seams of the driver's menu, images and speech phases and of unload's menu, images and speech
// steps.
#include "quarn/core/ui_entry.hpp"

#include "quarn/core/runtime.hpp"
#include "quarn/ui/menu_frame.hpp"
#include "quarn/ui/menu_input.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "quarn/ui/movie_seams.hpp"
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
    runtime.teardown.close_menus = close_menus;
}

} // namespace quarn
