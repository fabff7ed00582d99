// One menu as the framework runs it (`MenuStack`: its pages, its input state, its text prompt,
// its movie and its handler) and the UI's records in the runtime (`UiState`).
//
// A menu is open while its page stack holds pages. At most one menu is open at a time; the
// runtime's menus are the registered ones, in registration order, then the slots the framework
// adds itself (the text prompt's when the mod registered none). Home thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/registry.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/text_prompt_request.hpp"
#include "quarn/ui/button_prompt_board.hpp"
#include "quarn/ui/images_movie.hpp"
#include "quarn/ui/menu.hpp"
#include "quarn/ui/menu_view.hpp"
#include "quarn/ui/pad_menu.hpp"
#include "quarn/ui/speech/phase.hpp"

namespace quarn {

// Which controller reading drives the menu (`menu_pad_state`, quarn/ui/menu_input.hpp).
enum class PadSourceKind : std::uint8_t {
    GamePad = 0,
    GameInput = 1,
    XInput = 2, // with the bus pad word
    None = 255,
};

// A navigation bit's timer: whether it ran and the last time the bit was held.
struct RepeatTimer {
    bool active = false;
    std::uint64_t last_held_ms = 0;
};

struct KeyRelease {
    std::uint8_t key = 0; // key index, or pad button index in the pad list
    std::uint64_t at_ms = 0;
};

struct PadLatch {
    std::uint8_t button = 0;
    std::optional<std::uint64_t> next_repeat_ms; // repeatable buttons only
};

// The text prompt while it shows on a menu.
struct TextPrompt {
    std::string typed;
    PromptAnswer answer;
};

struct MenuStack {
    MenuStack(MenuBox handler_box, std::optional<std::size_t> action_index, std::size_t menu_number)
        : handler(std::move(handler_box)), action(action_index), number(menu_number) {}

    // The controller's source state.
    bool idle_timer = false;
    std::uint64_t idle_since_ms = 0;
    std::uint16_t held_mask = 0; // game-pad and GameInput buttons held since the menu opened
    bool keyboard_busy = false;  // a key was down at the last read
    PadSourceKind active_source = PadSourceKind::None;

    // Navigation bits: one timer each for the keys and for the pad, the bits held last frame by
    // each, and which source owns each bit (set: the keys).
    std::array<RepeatTimer, 8> key_repeat{};
    std::array<RepeatTimer, 8> pad_repeat{};
    std::uint8_t key_nav_held = 0;
    std::uint8_t pad_nav_held = 0;
    std::uint8_t keys_own = 0;

    // The view the movie shows, none while hidden or never shown.
    std::optional<PageView> last_view;

    PageStack pages;

    // Keys and buttons down and already counted, and the recent releases that make a new press
    // within 50 ms a bounce.
    std::vector<std::uint8_t> key_latches;
    std::vector<KeyRelease> key_releases;
    std::vector<PadLatch> pad_latches;
    std::vector<KeyRelease> pad_releases;

    // Keys collected this frame, applied by the menu frame.
    std::vector<MenuKey> pending;

    std::optional<TextPrompt> prompt;

    // This menu's movie behind the seam; none: the menu is not drawn.
    std::unique_ptr<MenuMovie> movie;

    MenuBox handler;
    std::optional<std::size_t> action; // the action that opens it; none for the prompt's slot
    std::size_t number;                // position in the runtime's menus

    // Until then the game's controls stay held back (the press that closed the menu must not
    // reach the game).
    std::uint64_t capture_until_ms = 0;
    // Pad-menu chord buttons masked while they stay held.
    std::uint16_t chord_mask = 0;
    // The movie can't be shown in this game build: the menu refuses to open until unload.
    bool cant_show = false;
    // `on_frame` has run since the menu opened, so its closing is still to be reported.
    bool was_open = false;

    bool is_open() const { return !pages.empty(); }
    // Drops every page and pushes `page`.
    void reset(MenuPage page);
    // One key on the top page (`apply_menu_key`).
    std::optional<MenuEvent> input(MenuKey key) { return apply_menu_key(pages, key); }
    std::optional<PageView> view() const { return page_view(pages); }
};

// The UI's records inside the runtime, and the seams to the parts of the UI built elsewhere.
struct UiState {
    std::vector<MenuStack> menus;
    // The driver call that last held the game's controls back: once a call is enough.
    std::uint64_t held_back_tick = 0;
    // The movie bridge's maker of a menu's movie; null: menus are not drawn.
    MenuMovieFactory make_menu_movie = nullptr;
    // Switches the game's own control actions off for this frame; null does nothing.
    void (*hold_back_game_controls)(Runtime& runtime) = nullptr;
    // The images layer (quarn/ui/images_movie.hpp).
    ImagesState images;
    // The pad menu's election, chord and picker (quarn/ui/pad_menu.hpp).
    PadMenuState pad_menu;
    // The prompt board used without a bus, made on first use (quarn/ui/button_prompt_board.hpp).
    std::unique_ptr<ButtonPromptBoard> private_prompt_board;
    // The speech lines (quarn/ui/speech/phase.hpp).
    SpeechState speech;
};

// The runtime's UI records; fatal when `init_ui` has not made them.
UiState& ui_state(Runtime& runtime);
const UiState& ui_state(const Runtime& runtime);

// Appends a menu stack (its movie from `make_menu_movie`) and answers its index.
std::size_t add_menu_stack(UiState& ui, MenuBox handler, std::optional<std::size_t> action);

// Makes the UI's records from the runtime's menu registrations, moving their handlers into the
// stacks, each with its movie from `make_menu_movie` (none: menus are not drawn). `init_ui` does
// this; tests that change a runtime's registrations call it themselves.
void make_ui_state(Runtime& runtime, MenuMovieFactory make_menu_movie = nullptr);

} // namespace quarn
