/*
 * Makes the UI's records, one menu stack for each registration, and hands them out. make_ui_state
 * has to run before ui_state, which otherwise ends in a fatal error.
 */
#include "quarn/ui/menu_stack.hpp"

#include "quarn-rt/sys.hpp"

namespace quarn {

void MenuStack::reset(MenuPage page) {
    pages.clear();
    pages.push_back(std::move(page));
}

UiState& ui_state(Runtime& runtime) {
    if (!runtime.ui) {
        rt::fatal_error("the UI's records are not made");
    }
    return *runtime.ui;
}

const UiState& ui_state(const Runtime& runtime) {
    if (!runtime.ui) {
        rt::fatal_error("the UI's records are not made");
    }
    return *runtime.ui;
}

std::size_t add_menu_stack(UiState& ui, MenuBox handler, std::optional<std::size_t> action) {
    const std::size_t number = ui.menus.size();
    // The next append may move the stacks and leave this reference dangling, so callers get the
    // index instead.
    MenuStack& stack = ui.menus.emplace_back(std::move(handler), action, number);
    if (ui.make_menu_movie != nullptr) {
        stack.movie = ui.make_menu_movie(number);
    }
    return number;
}

void make_ui_state(Runtime& runtime, MenuMovieFactory make_menu_movie) {
    runtime.ui = UiBox(new UiState, UiStateRelease{[](UiState* state) { delete state; }});
    // Set before the loop, since add_menu_stack reads it to give each stack its movie.
    runtime.ui->make_menu_movie = make_menu_movie;
    for (MenuRegistration& menu : runtime.menus) {
        // A registration without a handler gets one that opens nothing.
        MenuBox handler = menu.handler ? std::move(menu.handler) : empty_menu_handler();
        add_menu_stack(*runtime.ui, std::move(handler), menu.action);
    }
}

} // namespace quarn
