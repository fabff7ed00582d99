// Opening and closing menus, the text prompt, and the menu frame: once a frame, after actions and
// jobs, the keys collected for the open menu are applied to its pages, the events go to its
// handler (or to the text prompt that shows on it), the handler's per-frame operation runs, the
// game's controls stay held back while the menu is in use, and its movie is brought up to date.
//
// Failures are logged and never stop the frame: handler errors "menu: {}", an open that fails
// "menu: can't open: {}", answer errors "text prompt: the answer's handler failed: {}". A menu
// whose movie can't be shown closes and refuses to open again until unload. Home thread only;
// handlers and answers are called with the `Services` cell free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quarn/core/runtime.hpp"
#include "quarn/ui/menu_stack.hpp"

namespace quarn {

// The page id of a text prompt's page.
inline constexpr std::uint32_t k_prompt_page_id = 165;

// Opens menu `menu`, or closes it when it is open; nothing while another menu is open or for an
// index beyond the menus. Closing drops the pages and tells the handler MenuClosed (unless a
// text prompt shows on it); opening asks the handler for its root page, logs
// "menu opened; pad sources: ..." and starts a fresh input state. Either way the game's controls
// stay held back for 350 ms.
void open_menu(Runtime& runtime, std::size_t menu, std::uint64_t now);

// Whether menu `menu` holds pages.
bool menu_is_open(const Runtime& runtime, std::size_t menu);

// The prompt page's two rows: OK with the typed text as its detail, and Cancel.
std::vector<MenuRow> text_prompt_rows(std::string_view typed);

// The driver's text-prompt phase: a waiting request is taken out of the `Services` and shown on
// the first menu (a slot with the empty handler is made when the mod registered none), or, while
// a menu is open or the menu can't be shown, logged "text prompt `{}`: not shown, {}" and
// answered with nothing at once.
void start_text_prompt(Runtime& runtime, TickFrame& frame);

// The driver's menu-frame phase, for every menu in order; then the `Services`' menu-shown byte
// says whether any menu holds pages.
void run_menu_frame(Runtime& runtime, TickFrame& frame);

// Brings the movie up to date with the menu's view: nothing when the view equals the last one
// sent, when the menu can't be shown or when there is no movie behind the seam; otherwise loads
// the movie on the first view, makes it ready, shows the view or hides the menu, and keeps the
// view unless the movie was not loaded yet (then it is sent again next frame).
void show_menu_movie(MenuStack& stack);

// Unload's menu step: every menu's text prompt dropped unanswered (clearing prompt-active), its
// pages dropped without calling the handler, its pending keys emptied and its movie hidden.
void close_menus(Runtime& runtime);

} // namespace quarn
