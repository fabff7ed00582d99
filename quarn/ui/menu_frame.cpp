/*
 * Runs the menus and the text prompt frame by frame on the runtime's `MenuStack`s. open_menu and
 * start_text_prompt put a first page on a stack; run_menu_frame then applies the keys waiting in
 * `pending`, routes the events to the prompt or the handler, and sends a changed view to the
 * movie. Outside unload, emptying `pages` is half of a closing: frame_one_menu still has to answer
 * a leftover prompt and call on_close. The `Services` cell is borrowed in short scopes that end
 * before a handler or answer runs.
 */
#include "quarn/ui/menu_frame.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "quarn-rt/log.hpp"
#include "quarn-rt/pad_gameinput.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/i18n/framework_strings.hpp"
#include "quarn/i18n/languages.hpp"
#include "quarn/ui/menu_input.hpp"

namespace quarn {

namespace {

// What a prompt answers: undecided, or decided with the text or nothing.
using PromptOutcome = std::optional<std::optional<std::string>>;

void log_handler_error(std::string_view tmpl, const Result<>& result) {
    if (!result) {
        rt::log(tmpl, error_display(result.error()));
    }
}

void answer_prompt(Runtime& runtime, PromptAnswer answer, std::optional<std::string> text,
                   std::uint64_t now) {
    const Result<> result = std::move(answer).answer(runtime.ctx(now), std::move(text));
    log_handler_error("text prompt: the answer's handler failed: {}", result);
}

// The first `count` characters of `text` (an invalid sequence counting as one).
std::string first_chars(std::string_view text, std::size_t count) {
    // A byte offset that moves by whole code points, so the cut never splits a multi-byte
    // character; text shorter than `count` comes back whole.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        (void)rt::next_code_point(text, pos);
    }
    return std::string(text.substr(0, pos));
}

// "0x1234", or `absent` when the reading is not there.
void append_word(std::string& out, bool there, std::uint16_t word, std::string_view absent) {
    if (there) {
        // The width of 6 counts the 0x prefix, which leaves four padded digits: 0 gives 0x0000.
        out += rt::format("{:#06x}", word);
    } else {
        out += absent;
    }
}

std::string pad_sources_text(const rt::ControllerReading& reading) {
    std::string text = "pad sources: xinput/bus ";
    append_word(text, reading.xinput.connected != 0, reading.xinput.buttons, "none");
    text += ", gameinput ";
    append_word(text, reading.game_input.connected == rt::k_part_present,
                reading.game_input.buttons, rt::game_input_status_text(rt::game_input_status()));
    text += ", game pad ";
    append_word(text, reading.game.connected == rt::k_part_present, reading.game.buttons, "none");
    text += reading.any_key != 0 ? ", keyboard busy" : ", keyboard idle";
    return text;
}

// A fresh input state for a menu that just got its first page: the keys and the controller are
// read again, so that whatever is down now counts only after a new press.
void start_input(Runtime& runtime, MenuStack& stack, std::uint64_t now, bool log_sources) {
    const rt::KeyState keys = rt::read_key_state(runtime.key_source);
    const rt::ControllerReading reading = rt::read_controller(runtime.pad_source, keys, now);
    if (log_sources) {
        rt::log("menu opened; {}", pad_sources_text(reading));
    }
    reset_menu_input(stack, keys, reading, pad_menu_chord(), now);
    // Keys collected before this page existed must not act on it when the pending keys are next
    // applied.
    stack.pending.clear();
}

// Empties the stack but leaves `was_open` as it is: frame_one_menu later finds the stack closed
// with the flag set, and then logs the closing and calls on_close.
void close_open_menu(Runtime& runtime, MenuStack& stack, std::uint64_t now) {
    stack.pages.clear();
    stack.pending.clear();
    stack.key_latches.clear();
    stack.pad_latches.clear();
    stack.capture_until_ms = now + k_menu_capture_ms;
    raise_bus_capture(runtime, stack.capture_until_ms);
    // A prompt on this stack stays in place; frame_one_menu finds it on a closed stack and answers
    // it with nothing. The handler hears no event for a page that wasn't its own.
    if (!stack.prompt) {
        MenuEvent closed;
        closed.kind = MenuEventKind::MenuClosed;
        log_handler_error("menu: {}",
                          stack.handler->on_event(runtime.ctx(now), stack.pages, closed));
    }
}

void open_closed_menu(Runtime& runtime, MenuStack& stack, std::uint64_t now) {
    if (stack.cant_show) {
        rt::log("menu: not opened, it can't be shown (see the earlier `menu:` line)");
        notify(tr(framework_catalog(), "runtime.menu_unsupported"));
        return;
    }
    // The handler can refuse; the stack is then left as it was, so a failed opening brings no
    // on_close of its own.
    Result<MenuPage> root = stack.handler->open(runtime.ctx(now));
    if (!root) {
        rt::log("menu: can't open: {}", error_display(root.error()));
        return;
    }
    stack.reset(std::move(*root));
    start_input(runtime, stack, now, true);
    stack.capture_until_ms = now + k_menu_capture_ms;
    raise_bus_capture(runtime, stack.capture_until_ms);
    hold_back_controls(runtime);
}

void set_prompt_active(Runtime& runtime, bool active) {
    runtime.services.borrow_mut()->prompt_active = active ? 1 : 0;
}

// An event of the prompt's page: typing changes the text, OK answers it, Cancel and Back answer
// nothing.
void prompt_event(MenuStack& stack, const MenuEvent& event, PromptOutcome& outcome) {
    switch (event.kind) {
    case MenuEventKind::FilterChanged:
        // The event carries the whole new text, not just the last character, so it replaces
        // `typed`, and the rows are rebuilt to show it beside OK.
        stack.prompt->typed = event.text;
        stack.pages.back().set_rows(text_prompt_rows(stack.prompt->typed));
        break;
    case MenuEventKind::Activated:
        // Row 0 is OK because text_prompt_rows puts it first; reordering those rows would swap
        // accepting and cancelling.
        if (event.row == 0) {
            outcome.emplace(stack.prompt->typed);
        } else {
            outcome.emplace(std::nullopt);
        }
        stack.pages.clear();
        break;
    case MenuEventKind::MenuClosed:
        outcome.emplace(std::nullopt);
        break;
    default:
        break;
    }
}

// Step 2: the pending keys, until the stack is empty (the rest are dropped).
void apply_pending_keys(Runtime& runtime, MenuStack& stack, PromptOutcome& outcome,
                        std::uint64_t now) {
    const std::vector<MenuKey> keys = std::exchange(stack.pending, {});
    for (const MenuKey key : keys) {
        // Checked before every key, as the one before may have closed the menu: with Back and Down
        // waiting on a root page, Down is dropped.
        if (!stack.is_open()) {
            break;
        }
        // Typed characters stay out of the log; named keys such as Down or Back are written.
        if (!is_menu_char(key)) {
            rt::log("menu: {}", menu_key_name(key));
        }
        const std::optional<MenuEvent> event = stack.input(key);
        if (!event) {
            continue;
        }
        // The prompt may sit on a registered menu's stack, whose handler must not hear of keys
        // meant for the prompt.
        if (stack.prompt) {
            prompt_event(stack, *event, outcome);
        } else {
            log_handler_error("menu: {}",
                              stack.handler->on_event(runtime.ctx(now), stack.pages, *event));
        }
    }
}

// One stack's pass: cancel, keys, prompt answer, handler, controls, movie. The prompt is settled
// before the handler's turn, and the movie comes last so that it shows what the earlier steps
// changed.
void frame_one_menu(Runtime& runtime, MenuStack& stack, bool cancel, bool closing,
                    std::uint64_t now) {
    PromptOutcome outcome;
    if (cancel && stack.prompt) {
        stack.pages.clear();
        stack.pending.clear();
        outcome.emplace(std::nullopt);
    }
    if (stack.is_open()) {
        apply_pending_keys(runtime, stack, outcome, now);
    }
    // A prompt ends on its own outcome, or when its pages are gone without one, as after the movie
    // failed in the frame before; it is then answered with nothing.
    if (stack.prompt && (outcome || !stack.is_open())) {
        // Moved out, and the prompt cleared, before the call, so the answer's handler runs in a
        // state where no prompt is showing.
        PromptAnswer answer = std::move(stack.prompt->answer);
        stack.prompt.reset();
        set_prompt_active(runtime, false);
        answer_prompt(runtime, std::move(answer), outcome ? std::move(*outcome) : std::nullopt,
                      now);
    }
    // `was_open` is set past the prompt check, so a stack that showed just a prompt brings no
    // on_close for its handler.
    if (stack.is_open() && !stack.prompt) {
        stack.handler->on_frame(runtime.ctx(now), stack.pages);
        stack.was_open = true;
    } else if (stack.was_open) {
        stack.was_open = false;
        rt::log("menu: closed");
        stack.handler->on_close(runtime.ctx(now));
    }
    if (stack.is_open()) {
        stack.capture_until_ms = now + k_menu_capture_ms;
    }
    // The deadline moves on with each open frame: a menu last open at 1000 ms keeps the controls
    // held back in frames up to 1349 ms. `closing` ends that at once.
    if (now < stack.capture_until_ms && !closing) {
        raise_bus_capture(runtime, stack.capture_until_ms);
        hold_back_controls(runtime);
    }
    show_menu_movie(stack);
}

bool any_menu_open(const UiState& ui) {
    return std::any_of(ui.menus.begin(), ui.menus.end(),
                       [](const MenuStack& stack) { return stack.is_open(); });
}

// Runs at the end of a stack's pass, so on_close or the prompt's empty answer follows in the next
// frame.
void cant_show(MenuStack& stack, std::string_view error) {
    rt::log("menu: can't be shown: {}", error);
    stack.cant_show = true;
    stack.pages.clear();
}

void log_page(const PageView& view) {
    std::string labels;
    for (const MenuRow& row : view.rows) {
        if (!labels.empty()) {
            labels += " | ";
        }
        labels += row.label;
    }
    rt::log("menu: page \"{}\" [{}]: {}", view.title, strings_language().code, labels);
}

} // namespace

void open_menu(Runtime& runtime, std::size_t menu, std::uint64_t now) {
    UiState& ui = ui_state(runtime);
    if (menu >= ui.menus.size()) {
        return;
    }
    for (std::size_t m = 0; m < ui.menus.size(); ++m) {
        if (m != menu && ui.menus[m].is_open()) {
            return; // one menu at a time
        }
    }
    MenuStack& stack = ui.menus[menu];
    if (stack.is_open()) {
        close_open_menu(runtime, stack, now);
    } else {
        open_closed_menu(runtime, stack, now);
    }
}

bool menu_is_open(const Runtime& runtime, std::size_t menu) {
    const UiState& ui = ui_state(runtime);
    return menu < ui.menus.size() && ui.menus[menu].is_open();
}

std::vector<MenuRow> text_prompt_rows(std::string_view typed) {
    const Catalog catalog = framework_catalog();
    return {
        MenuRow{tr(catalog, "prompt.ok"), std::string(typed), tr(catalog, "prompt.enter_accepts"),
                RowKind::Action},
        MenuRow{tr(catalog, "prompt.cancel"), "", tr(catalog, "prompt.escape_cancels"),
                RowKind::Action},
    };
}

void start_text_prompt(Runtime& runtime, TickFrame& frame) {
    std::optional<TextPromptRequest> request;
    {
        auto services = runtime.services.borrow_mut();
        // Taken out inside a scope of its own: the request is handled once, and the cell is free
        // again before an answer runs.
        request = std::exchange(services->text_prompt, std::nullopt);
    }
    if (!request) {
        return;
    }
    const std::uint64_t now = frame.now_ms;
    UiState& ui = ui_state(runtime);
    if (ui.menus.empty()) {
        add_menu_stack(ui, empty_menu_handler(), std::nullopt);
    }
    const bool open = any_menu_open(ui);
    if (open || ui.menus.front().cant_show) {
        rt::log("text prompt `{}`: not shown, {}", request->title,
                open ? "the mod's menu is open" : "the menu can't be shown");
        answer_prompt(runtime, std::move(request->answer), std::nullopt, now);
        return;
    }
    MenuStack& host = ui.menus.front();
    // The typed text starts as what the search field shows: the initial text's first 40
    // characters, so that Enter and the first Erase answer from the same text.
    std::string typed = first_chars(request->initial_text, k_search_max_chars);
    MenuPage page;
    page.title = std::move(request->title);
    page.rows = text_prompt_rows(typed);
    page.filter = typed;
    page.page_id = k_prompt_page_id;
    host.reset(std::move(page));
    start_input(runtime, host, now, false);
    host.prompt = TextPrompt{std::move(typed), std::move(request->answer)};
    set_prompt_active(runtime, true);
}

void run_menu_frame(Runtime& runtime, TickFrame& frame) {
    const std::uint64_t now = frame.now_ms;
    bool cancel = false;
    bool closing = false;
    {
        auto services = runtime.services.borrow_mut();
        // The cancel flag is consumed even when no prompt shows, so it can't hit a later one;
        // `closing` is just read.
        cancel = std::exchange(services->cancel_prompt, std::uint8_t{0}) != 0;
        closing = services->closing != 0;
    }
    UiState& ui = ui_state(runtime);
    for (MenuStack& stack : ui.menus) {
        frame_one_menu(runtime, stack, cancel, closing, now);
    }
    runtime.services.borrow_mut()->menu_shown = any_menu_open(ui) ? 1 : 0;
}

void show_menu_movie(MenuStack& stack) {
    std::optional<PageView> view = stack.view();
    // A menu that was never shown has neither a view nor a last view; the two compare equal and
    // nothing is loaded.
    if (view == stack.last_view || stack.cant_show || !stack.movie) {
        return;
    }
    MenuMovie& movie = *stack.movie;
    if (view && !movie.loaded()) {
        const auto loaded = movie.load();
        if (!loaded) {
            cant_show(stack, loaded.error());
            return;
        }
        rt::log("menu: movie loaded");
    }
    if (!movie.loaded()) {
        stack.last_view = std::move(view); // nothing to hide
        return;
    }
    MovieAnswer answer = MovieAnswer::Failed;
    if (!view) {
        answer = movie.hide();
    } else {
        if (!movie.ready()) {
            const auto ready = movie.make_ready();
            if (!ready) {
                cant_show(stack, ready.error());
                return;
            }
            if (!*ready) {
                return; // the game is still loading it
            }
            rt::log("menu: on screen");
        }
        answer = movie.show(*view);
    }
    switch (answer) {
    case MovieAnswer::NotLoaded:
        return; // not stored: sent again next frame
    // Still stored below, so a refused update is logged once and not sent again every frame.
    case MovieAnswer::Failed:
        rt::log("menu: the movie didn't take the update");
        break;
    case MovieAnswer::Done:
        if (!stack.last_view) {
            if (!view) {
                break;
            }
            rt::log("menu: shown");
        }
        // Logged on the first showing or a new title; moving the selection within a page adds no
        // line.
        if (view && (!stack.last_view || stack.last_view->title != view->title)) {
            log_page(*view);
        }
        break;
    }
    stack.last_view = std::move(view);
}

void close_menus(Runtime& runtime) {
    UiState& ui = ui_state(runtime);
    for (MenuStack& stack : ui.menus) {
        if (stack.prompt) {
            stack.prompt.reset(); // dropped: its answer never runs
            set_prompt_active(runtime, false);
        }
        // With the pages gone the view is empty, which makes show_menu_movie hide a movie that was
        // showing; on_close is not called.
        stack.pages.clear();
        stack.pending.clear();
        show_menu_movie(stack);
    }
    runtime.services.borrow_mut()->menu_shown = 0;
}

} // namespace quarn
