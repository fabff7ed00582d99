/*
 * Connects the movie code to a runtime's UI records by filling function pointers and giving a
 * movie to each menu stack that lacks one.
 */
#include "quarn/ui/movie_seams.hpp"

#include "quarn-rt/host_link.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/ui/images_movie.hpp"
#include "quarn/ui/menu_movie_bridge.hpp"
#include "quarn/ui/menu_stack.hpp"

namespace quarn {

void plug_movies(Runtime& runtime) {
    UiState& ui = ui_state(runtime);
    ui.make_menu_movie = &make_bridge_menu_movie;
    for (MenuStack& stack : ui.menus) {
        // A stack that already has a movie keeps it, so a repeated call replaces none.
        if (!stack.movie) {
            stack.movie = make_bridge_menu_movie(stack.number);
        }
    }
    ui.images.mod_index = mod_slot(QUARN_LINK.mod_slot).index;
    runtime.seams.images_movie = &images_phase;
    runtime.teardown.clear_images = &clear_images_for_unload;
}

} // namespace quarn
