// The menus inside a running runtime: opened by their hotkey, driven by keys and pad buttons
// through the driver's phases, shown through the movie double, closed and unloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn-rt/keys.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/test_mod_test_support.hpp"
#include "quarn/ui/menu_frame.hpp"
#include "quarn/ui/menu_test_support.hpp"
#include "sim/game/sim_commands.hpp"
#include "sim/game/sim_movie_store.hpp"

namespace {

using namespace quarn;
using namespace quarn::testing;

// Letter codes run in alphabet order from k_key_a, so m, the thirteenth letter, is at offset 12.
const std::uint8_t k_key_b = rt::k_key_a + 1;
const std::uint8_t k_key_c = rt::k_key_a + 2;
const std::uint8_t k_key_m = rt::k_key_a + 12;

using Trace = std::vector<std::string>;

// Each row opens the menu with another state of the game's own pad. The keyboard is busy in all
// three because F8 itself is down when start_input reads the keys.
TEST_F(MenuFrameTest, F8OpensTheMenuAndLogsItsPadSources) {
    struct Row {
        const char* name;
        bool pad_slot;
        std::uint16_t pad_buttons;
        const char* sources;
    };
    // Words are four hexadecimal digits; GameInput is not found natively, so its status shows.
    const Row table[] = {
        {"no controller", false, 0,
         "pad sources: xinput/bus none, gameinput no GameInputCreate, game pad none, "
         "keyboard busy"},
        {"the game's pad at rest", true, 0,
         "pad sources: xinput/bus none, gameinput no GameInputCreate, game pad 0x0000, "
         "keyboard busy"},
        {"the game's pad holding A and LB", true, rt::k_pad_a | rt::k_pad_lb,
         "pad sources: xinput/bus none, gameinput no GameInputCreate, game pad 0x1100, "
         "keyboard busy"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        if (row.pad_slot) {
            pad(row.pad_buttons);
        } else {
            pad_off();
        }
        const std::size_t mark = log_mark();
        open_with_f8();
        EXPECT_EQ(count_log(std::string("menu opened; ") + row.sources, mark), 1u);
        EXPECT_TRUE(menu().is_open());
        tap(rt::k_key_f8); // closes
        EXPECT_FALSE(menu().is_open());
        pad_off();
        // Lets the 350 ms hold after the closing run out before the next row opens the menu again.
        frames(30);
    }
}

TEST_F(MenuFrameTest, KeysNavigateAndEscapeClosesOnceWithOneCloseLine) {
    root.rows[1].kind = RowKind::CheckboxOff;
    open_with_f8();
    const std::size_t mark = log_mark();
    // Down moves the selection to row 1 inside the stack and Enter toggles it. Down is therefore
    // in the log but not in the handler's trace.
    tap(static_cast<std::uint8_t>(rt::k_key_down));
    tap(rt::k_key_enter);
    tap(rt::k_key_escape);
    frames(5);
    EXPECT_EQ(count_log("menu: Down", mark), 1u);
    EXPECT_EQ(count_log("menu: Select", mark), 1u);
    EXPECT_EQ(count_log("menu: Back", mark), 1u);
    EXPECT_EQ(count_log("menu: closed", mark), 1u);
    EXPECT_EQ(g_menu_trace, (Trace{"open", "event Toggled 1 on", "event MenuClosed", "close"}));
    EXPECT_FALSE(menu().is_open());
}

// The hotkey closes through open_menu, which tells the handler MenuClosed; on_close comes from
// frame_one_menu, which clears `was_open` first, so further frames don't repeat it.
TEST_F(MenuFrameTest, F8AgainClosesWithMenuClosedAndOneOnClose) {
    open_with_f8();
    frames(3);
    tap(rt::k_key_f8);
    frames(3);
    EXPECT_EQ(g_menu_trace, (Trace{"open", "event MenuClosed", "close"}));
    EXPECT_EQ(count_log("menu: closed"), 1u);
}

TEST_F(MenuFrameTest, HandlerErrorsAreLoggedAndTheMenuStaysOpen) {
    const FrameworkError boom = FrameworkError::failed("boom");
    script->on_event = [&](PageStack&, const MenuEvent&) -> Result<> {
        return std::unexpected(boom);
    };
    open_with_f8();
    tap(rt::k_key_enter);
    // Counted before the closing F8: the handler fails on MenuClosed as well, which logs the same
    // line again.
    EXPECT_EQ(count_log("menu: " + error_display(boom)), 1u);
    EXPECT_TRUE(menu().is_open());

    tap(rt::k_key_f8);
    script->open = [&]() -> Result<MenuPage> { return std::unexpected(boom); };
    frames(30);
    open_with_f8();
    EXPECT_EQ(count_log("menu: can't open: " + error_display(boom)), 1u);
    EXPECT_FALSE(menu().is_open());
    // The one line belongs to the first menu; an opening that failed never set `was_open`, so it
    // has no closing to report.
    EXPECT_EQ(count_log("menu: closed"), 1u);
}

// F5 is pressed once with the menu open and once well after it closed. The second press has to run
// the action, which shows that F5 is bound and that the open menu held off the first.
TEST_F(MenuFrameTest, OtherActionsDoNotRunWhileTheMenuIsOpen) {
    open_with_f8();
    tap(rt::k_key_f5);
    tap(rt::k_key_escape);
    frames(3);
    EXPECT_TRUE(std::find(g_trace.begin(), g_trace.end(), "action:jump") == g_trace.end());
    frames(30);
    tap(rt::k_key_f5);
    EXPECT_TRUE(std::find(g_trace.begin(), g_trace.end(), "action:jump") != g_trace.end());
}

TEST_F(MenuFrameTest, TheBPressThatClosesTheMenuNeverReachesTheGame) {
    open_with_f8();
    frames(2);
    pad(rt::k_pad_b);
    frame(); // Back: the menu closes
    ASSERT_FALSE(menu().is_open());
    // Held for 300 ms, then let go: every frame until 350 ms after the release the bus capture
    // lies ahead and the game's controls are held back.
    const std::uint64_t released_at = now() + 300;
    while (now() < released_at) {
        const int before = g_hold_backs;
        frame();
        EXPECT_GT(capture_word(), now());
        EXPECT_EQ(g_hold_backs, before + 1);
    }
    pad_off();
    // frame() moves the clock first, so the bound looks at the time the next frame will have, and
    // the last one checked is still short of released_at + 350.
    while (now() + k_frame_ms < released_at + 350) {
        const int before = g_hold_backs;
        frame();
        EXPECT_GT(capture_word(), now()) << now() - released_at;
        EXPECT_EQ(g_hold_backs, before + 1);
    }
    frames(2);
    const int settled = g_hold_backs;
    frames(5);
    EXPECT_EQ(g_hold_backs, settled);
    EXPECT_LE(capture_word(), now());
}

TEST_F(MenuFrameTest, AHeldDpadMovesOnceThenRepeats) {
    open_with_f8();
    // The open menu keeps its own page: emptying `root` now leaves its three rows, as the
    // selection at the end shows.
    root.rows.clear();
    pad(rt::k_pad_down);
    const std::uint64_t start = now() + k_frame_ms;
    while (now() < start + 640) {
        frame();
    }
    pad_off();
    frame();
    // At 0, then after 350 ms, then every 90 ms (each at the first frame due): 0, 352, 448,
    // 544, 640 within the 640 ms.
    EXPECT_EQ(count_log("menu: Down"), 5u);
    // The selection wraps after the last row: 0, 1, 2, 0, 1, 2.
    EXPECT_EQ(menu().pages.back().selected, 2u); // five moves down 3 rows
}

TEST_F(MenuFrameTest, TheBusPadWordDrivesTheMenuWithoutAControllerOfItsOwn) {
    runtime->pad_source.in_foreground = [](void*) { return true; };
    open_with_f8();
    // The buttons fill the low 16 bits and a time in ms the bits above. The word is stamped with
    // the time the coming frame will have, not the current one.
    region->pad_word = (now() + k_frame_ms) << 16 | rt::k_pad_down;
    frame();
    region->pad_word = (now() + k_frame_ms) << 16;
    frame();
    EXPECT_EQ(count_log("menu: Down"), 1u);
    EXPECT_EQ(menu().pages.back().selected, 1u);
}

TEST_F(MenuFrameTest, ALetterThatIsTheMenuHotkeyGoesIntoTheSearchText) {
    runtime->action_keys[1].hotkeys = {{0, 0, 0, k_key_m}, {0, 0, 0, rt::k_key_f8}};
    root.filter = "";
    tap(k_key_m); // opens: no search text yet to type into
    ASSERT_TRUE(menu().is_open());
    tap(k_key_m);
    EXPECT_TRUE(menu().is_open());
    // Had M acted as the hotkey, the menu would have closed; the typed letter shows in the filter
    // and as one FilterChanged event.
    EXPECT_EQ(menu().pages.back().filter, "m");
    tap(rt::k_key_f8); // a hotkey that types nothing still closes it
    EXPECT_FALSE(menu().is_open());
    EXPECT_EQ(g_menu_trace,
              (Trace{"open", "event FilterChanged \"m\"", "event MenuClosed", "close"}));
}

TEST_F(MenuFrameTest, TheMenuShownByteFollowsTheOpenMenu) {
    EXPECT_EQ(runtime->services.borrow()->menu_shown, 0);
    open_with_f8();
    EXPECT_EQ(runtime->services.borrow()->menu_shown, 1);
    tap(rt::k_key_escape);
    // run_menu_frame writes the byte after the stacks' passes, so it drops in the frame that
    // handles Escape, while the controls are still held back.
    EXPECT_EQ(runtime->services.borrow()->menu_shown, 0);
}

// ---- the movie ---------------------------------------------------------------------------------

TEST_F(MenuFrameTest, AChangedViewSendsOneUpdateAndAnUnchangedOneNone) {
    // The first view takes the movie through its stages in order: load, ready, show. The recorded
    // show names the title and the selected row.
    open_with_f8();
    EXPECT_EQ(movie->calls, (Trace{"load", "ready", "show Root 0"}));
    EXPECT_EQ(count_log("menu: movie loaded"), 1u);
    EXPECT_EQ(count_log("menu: on screen"), 1u);
    EXPECT_EQ(count_log("menu: shown"), 1u);
    EXPECT_EQ(count_log("menu: page \"Root\" [en]: row 0 | row 1 | row 2"), 1u);
    // Equal views stop at the comparison with `last_view`, so ten more frames send nothing.
    frames(10);
    EXPECT_EQ(movie->calls.size(), 3u);
    tap(static_cast<std::uint8_t>(rt::k_key_down));
    frames(10);
    EXPECT_EQ(movie->calls, (Trace{"load", "ready", "show Root 0", "show Root 1"}));
    EXPECT_EQ(count_log("menu: page \"Root\" [en]: row 0 | row 1 | row 2"), 1u); // same title
    tap(rt::k_key_escape);
    frames(3);
    EXPECT_EQ(movie->calls.back(), "hide");
    EXPECT_EQ(movie->calls.size(), 5u);
}

TEST_F(MenuFrameTest, AfterMovieNotLoadedTheViewIsSentAgainNextFrame) {
    // NotLoaded leaves `last_view` untouched, so the same view goes out in every frame until the
    // movie takes it.
    movie->answer = MovieAnswer::NotLoaded;
    open_with_f8();
    const std::size_t sent = movie->calls.size();
    frame();
    EXPECT_EQ(movie->calls.size(), sent + 1);
    movie->answer = MovieAnswer::Done;
    // The first of these frames sends the view and stores it; the second finds it unchanged.
    // Together with the try above that makes sent + 2.
    frame();
    frame();
    EXPECT_EQ(movie->calls.size(), sent + 2);
    EXPECT_EQ(movie->calls.back(), "show Root 0");
    EXPECT_EQ(count_log("menu: shown"), 1u);
}

TEST_F(MenuFrameTest, AFailedUpdateIsLoggedAndNotRepeated) {
    // Failed, unlike NotLoaded, is stored as sent: the calls stay at load, ready and one show, and
    // the line is logged once.
    movie->answer = MovieAnswer::Failed;
    open_with_f8();
    frames(3);
    EXPECT_EQ(count_log("menu: the movie didn't take the update"), 1u);
    EXPECT_EQ(movie->calls.size(), 3u);
}

TEST_F(MenuFrameTest, AMovieStillLoadingIsMadeReadyOnALaterFrame) {
    // Two frames answer that the movie is still loading, so the third is the first that can show.
    movie->loading_frames = 2;
    keys.hold(rt::k_key_f8);
    frame(); // opens; the movie loads and is not ready yet
    keys.release_all();
    frame(); // still not ready
    EXPECT_EQ(movie->calls, (Trace{"load", "ready", "ready"}));
    frame();
    // Loading isn't repeated; make_ready is asked again each frame, and the show follows in the
    // frame where it succeeds.
    EXPECT_EQ(movie->calls, (Trace{"load", "ready", "ready", "ready", "show Root 0"}));
}

TEST_F(MenuFrameTest, AMovieThatCantBeShownClosesTheMenuUntilUnload) {
    struct Row {
        const char* name;
        std::optional<std::string> load_error, ready_error;
    };
    // One row fails at load and the other at make_ready; both have to end in `cant_show` and a
    // closed menu.
    const Row table[] = {{"load", "the game's UI isn't up yet", std::nullopt},
                         {"ready", std::nullopt, "out of memory"}};
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // Nothing in the menu frame takes `cant_show` back, so the test clears it and plugs in a
        // new movie for each row.
        menu().cant_show = false;
        menu().movie = std::make_unique<RecordingMovie>(movie);
        movie->load_error = row.load_error;
        movie->ready_error = row.ready_error;
        const std::size_t mark = log_mark();
        open_with_f8();
        // A row sets one of its two errors; the other adds an empty string, so the sum is the
        // expected message.
        EXPECT_EQ(count_log("menu: can't be shown: " + row.load_error.value_or("") +
                                row.ready_error.value_or(""),
                            mark),
                  1u);
        EXPECT_FALSE(menu().is_open());
        // Logged a frame after the failure, when frame_one_menu finds the stack empty and
        // `was_open` still set.
        EXPECT_EQ(count_log("menu: closed", mark), 1u);
        frames(30);
        const std::size_t calls = movie->calls.size();
        open_with_f8();
        EXPECT_EQ(
            count_log("menu: not opened, it can't be shown (see the earlier `menu:` line)", mark),
            1u);
        EXPECT_FALSE(menu().is_open());
        EXPECT_EQ(movie->calls.size(), calls);
        frames(30);
    }
}

TEST_F(MenuFrameTest, WithNothingBehindTheSeamTheMenuWorksUndrawn) {
    // Without a movie, show_menu_movie returns at once. That is no failure, so `cant_show` stays
    // false while keys and events work as before.
    menu().movie.reset();
    open_with_f8();
    tap(static_cast<std::uint8_t>(rt::k_key_down));
    EXPECT_EQ(menu().pages.back().selected, 1u);
    tap(rt::k_key_escape);
    EXPECT_FALSE(menu().cant_show);
    EXPECT_EQ(g_menu_trace, (Trace{"open", "event MenuClosed", "close"}));
}

// Outside the test because the factory lambda captures nothing; cleared at the start so a repeated
// run begins empty.
std::vector<std::size_t> g_movie_numbers;

TEST_F(MenuFrameTest, EachMenuGetsAMovieOfItsOwnNumberAndANullHandlerOpensNothing) {
    g_movie_numbers.clear();
    // Action 0, which F5 runs, gets a menu whose handler is null, with a deleter that does
    // nothing.
    runtime->menus.push_back({0, MenuBox(nullptr, [](MenuHandler*) {})}); // a second menu on jump
    make_ui_state(*runtime, [](std::size_t number) -> std::unique_ptr<MenuMovie> {
        g_movie_numbers.push_back(number);
        return std::make_unique<RecordingMovie>(std::make_shared<MovieScript>());
    });
    EXPECT_EQ(g_movie_numbers, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(ui().menus.size(), 2u);
    EXPECT_NE(ui().menus[1].movie, nullptr);
    tap(rt::k_key_f5);
    EXPECT_FALSE(ui().menus[1].is_open());
    EXPECT_EQ(count_log("menu: can't open: " + error_display(FrameworkError(ErrorKind::NotFound))),
              1u);
}

// ---- unload ------------------------------------------------------------------------------------

TEST_F(MenuFrameTest, UnloadHidesTheOpenMenuWithoutTellingTheHandler) {
    open_with_f8();
    // close_menus drops the pages without a handler call, so the trace must stay at this length,
    // without MenuClosed or close.
    const std::size_t trace = g_menu_trace.size();
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_EQ(movie->calls.back(), "hide");
    EXPECT_EQ(trace_from(trace), Trace{});
    EXPECT_FALSE(menu().is_open());
    EXPECT_EQ(runtime->services.borrow()->menu_shown, 0);
}

// ---- the text prompt ---------------------------------------------------------------------------

class TextPromptTest : public MenuFrameTest {
protected:
    // Places a request; the answers it gets are recorded, "none" for nothing.
    void ask(std::string initial = "", std::string title = "Name") {
        TextPromptRequest request;
        request.title = std::move(title);
        request.initial_text = std::move(initial);
        // The lambda holds a copy of `alive`, so its use count tells whether an answer is still
        // kept somewhere.
        request.answer = PromptAnswer::from(
            [this, alive = alive](const Ctx&, std::optional<std::string> text) -> Result<> {
                answers.push_back(text.value_or("none"));
                return answer_result;
            });
        ASSERT_TRUE(request_text_prompt(runtime->ctx(now()), std::move(request)).has_value());
    }
    bool prompt_active() { return runtime->services.borrow()->prompt_active != 0; }
    const MenuPage& top() { return menu().pages.back(); }

    std::vector<std::string> answers;
    Result<> answer_result;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

TEST_F(TextPromptTest, TypingShowsInTheOkRowAndEnterAnswersIt) {
    ask();
    frame();
    ASSERT_TRUE(menu().is_open());
    EXPECT_TRUE(prompt_active());
    EXPECT_EQ(top().title, "Name");
    EXPECT_EQ(top().page_id, k_prompt_page_id);
    EXPECT_EQ(top().filter, "");
    EXPECT_EQ(top().rows, text_prompt_rows(""));
    EXPECT_EQ(top().rows[0].label, "OK");
    EXPECT_EQ(top().rows[0].help, "Enter accepts");
    EXPECT_EQ(top().rows[1].label, "Cancel");
    EXPECT_EQ(top().rows[1].help, "Escape cancels");
    tap(rt::k_key_a);
    tap(k_key_b);
    tap(k_key_c);
    EXPECT_EQ(top().rows[0].detail, "abc");
    tap(rt::k_key_enter);
    EXPECT_EQ(answers, (std::vector<std::string>{"abc"}));
    EXPECT_FALSE(menu().is_open());
    EXPECT_FALSE(prompt_active());
    frames(30);
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(alive.use_count(), 1); // the answer was released after its one call
    // The prompt took the closed menu over: its handler heard nothing.
    EXPECT_EQ(g_menu_trace, Trace{});
}

TEST_F(TextPromptTest, EscapeCancelAndTheCancelFlagAnswerNothing) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> keys;
        bool cancel_flag;
    };
    // Every row types an a first, so a wrongly accepted text would show up as such. One Down
    // reaches Cancel, the second row. The first Backspace erases the letter; the second, with
    // nothing left to erase, goes back.
    const Row table[] = {
        {"Escape", {rt::k_key_a, rt::k_key_escape}, false},
        {"Enter on Cancel",
         {rt::k_key_a, static_cast<std::uint8_t>(rt::k_key_down), rt::k_key_enter},
         false},
        {"Backspace past the text", {rt::k_key_a, rt::k_key_backspace, rt::k_key_backspace}, false},
        {"the cancel flag", {rt::k_key_a}, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        answers.clear();
        ask();
        frame();
        for (const std::uint8_t k : row.keys) {
            tap(k);
        }
        if (row.cancel_flag) {
            runtime->services.borrow_mut()->cancel_prompt = 1;
            frame();
        }
        EXPECT_EQ(answers, (std::vector<std::string>{"none"}));
        EXPECT_FALSE(menu().is_open());
        EXPECT_FALSE(prompt_active());
        frames(30);
    }
}

TEST_F(TextPromptTest, ALongInitialTextStartsAsItsFirst40Characters) {
    std::string sixty;
    for (int i = 0; i < 60; ++i) {
        // The letters repeat after 26, so the 40 kept characters end in n.
        sixty += static_cast<char>('a' + i % 26);
    }
    ask(sixty);
    frame();
    EXPECT_EQ(top().filter, sixty.substr(0, 40));
    EXPECT_EQ(top().rows[0].detail, sixty.substr(0, 40));
    tap(rt::k_key_enter);
    // And the first Erase answers the 39 the field then shows.
    ask(sixty);
    frame();
    // Erases from the cut text: 39 characters are left, not 59.
    tap(rt::k_key_backspace);
    tap(rt::k_key_enter);
    EXPECT_EQ(answers, (std::vector<std::string>{sixty.substr(0, 40), sixty.substr(0, 39)}));
}

TEST_F(TextPromptTest, APromptWhileTheMenuIsOpenIsAnsweredAtOnce) {
    open_with_f8();
    ask("", "Rename");
    frame();
    EXPECT_EQ(answers, (std::vector<std::string>{"none"}));
    EXPECT_EQ(count_log("text prompt `Rename`: not shown, the mod's menu is open"), 1u);
    EXPECT_EQ(top().title, "Root");
    EXPECT_FALSE(prompt_active());
}

TEST_F(TextPromptTest, APromptOnAMenuThatCantBeShownIsAnsweredAtOnce) {
    menu().cant_show = true;
    ask();
    frame();
    EXPECT_EQ(answers, (std::vector<std::string>{"none"}));
    EXPECT_EQ(count_log("text prompt `Name`: not shown, the menu can't be shown"), 1u);
}

TEST_F(TextPromptTest, AnAnswerErrorIsLoggedOnce) {
    const FrameworkError refused = FrameworkError::refused("no");
    // The answer still runs and is recorded; its error is logged and the call is not tried again.
    answer_result = std::unexpected(refused);
    ask();
    frame();
    tap(rt::k_key_escape);
    frames(3);
    EXPECT_EQ(count_log("text prompt: the answer's handler failed: " + error_display(refused)), 1u);
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(TextPromptTest, NoHotkeyRunsWhileAPromptShowsOrWaits) {
    ask();
    keys.hold(rt::k_key_f5); // pressed in the frame that takes the request
    frame();
    keys.release_all();
    frame();
    tap(rt::k_key_f5);
    tap(rt::k_key_f8); // not even the menu's own
    EXPECT_TRUE(menu().is_open());
    EXPECT_TRUE(std::find(g_trace.begin(), g_trace.end(), "action:jump") == g_trace.end());
    // With the prompt gone and the hold over, F5 runs its action, so the key was bound all along.
    tap(rt::k_key_escape);
    frames(30);
    tap(rt::k_key_f5);
    EXPECT_TRUE(std::find(g_trace.begin(), g_trace.end(), "action:jump") != g_trace.end());
}

TEST_F(TextPromptTest, ASecondRequestWhileOneWaitsIsBusy) {
    ask();
    // No frame has run since ask(), so the first request still waits in the `Services`.
    TextPromptRequest second;
    second.answer = PromptAnswer::from([this](const Ctx&, std::optional<std::string>) -> Result<> {
        answers.push_back("second");
        return {};
    });
    // The refusal goes to the caller as Busy; the second answer never runs, and the first request
    // keeps its place.
    const Result<> placed = request_text_prompt(runtime->ctx(now()), std::move(second));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error().kind, ErrorKind::Busy);
    frame();
    tap(rt::k_key_escape);
    EXPECT_EQ(answers, (std::vector<std::string>{"none"}));
}

TEST_F(TextPromptTest, UnloadDropsTheShowingPromptUnanswered) {
    ask();
    frame();
    ASSERT_TRUE(prompt_active());
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(alive.use_count(), 1); // dropped, never called
    EXPECT_FALSE(prompt_active());
    EXPECT_EQ(movie->calls.back(), "hide");
    EXPECT_EQ(g_menu_trace, Trace{});
}

TEST_F(TextPromptTest, WithoutARegisteredMenuThePromptGetsASlotOfItsOwn) {
    // Rebuilds the UI state without menus, so start_text_prompt has to add a stack with the empty
    // handler.
    runtime->menus.clear();
    make_ui_state(*runtime);
    ask("x");
    frame();
    ASSERT_EQ(ui().menus.size(), 1u);
    EXPECT_EQ(ui().menus[0].action, std::nullopt);
    tap(rt::k_key_enter);
    EXPECT_EQ(answers, (std::vector<std::string>{"x"}));
    ask("again");
    frame();
    EXPECT_EQ(ui().menus.size(), 1u); // the slot stays for the next prompt
    tap(rt::k_key_escape);
    EXPECT_EQ(answers, (std::vector<std::string>{"x", "none"}));
}

} // namespace

namespace {

// Start-up plugs the UI in: the test mod's own menu, from its registration, behind the driver,
// drawn by the movie bridge into the game's movie store.
class StartedMenuTest : public DriverTest {
protected:
    // The runtime takes the ticking thread as its home before the first tick; the record of the
    // test mod's calls outlives a single test, so it is emptied here.
    StartedMenuTest() {
        runtime->adopt_home_thread(k_home_thread, now());
        test_mod::seen().menu_calls.clear();
    }
    // One 16 ms frame: the clock, then the driver on the home thread, then the movie store, so
    // that what the driver asked for has moved on by the next tick.
    void tick() {
        host.advance_ms(16);
        tick_on(k_home_thread);
        movies.advance();
    }
    // Down for one tick and up for four, so a tap takes five ticks, or 80 ms.
    void tap(std::uint8_t k) {
        keys.hold(k);
        tick();
        keys.release_all();
        for (int i = 0; i < 4; ++i) {
            tick();
        }
    }
    quarn::sim::SimMovieStore movies{game};
    // The game's control-disable command, which the open menu calls every frame.
    quarn::sim::SimCommandRecorder controls{game, 0x4BC94F0};
};

TEST_F(StartedMenuTest, TheTestModsMenuRunsFromItsRegistration) {
    ASSERT_NE(runtime->seams.menu_frame, nullptr);
    ASSERT_NE(runtime->teardown.close_menus, nullptr);
    tap(rt::k_key_f8);
    const MenuStack& menu = ui_state(*runtime).menus.at(0);
    ASSERT_TRUE(menu.is_open());
    // One hold-back makes 144 calls, so a remainder would mean one that stopped halfway.
    EXPECT_EQ(controls.count() % 144, 0u);
    // Opening took one tap of five ticks, hence 5 × 144 = 720 calls. It is a lower bound because
    // the opening tick calls hold_back_controls in both open_closed_menu and frame_one_menu.
    EXPECT_GE(controls.count(), 5 * 144u) << "the game's controls held back once a frame";
    EXPECT_EQ(menu.pages.back().title, "Test menu");
    tap(static_cast<std::uint8_t>(rt::k_key_up)); // wraps to the submenu row
    tap(rt::k_key_enter);
    ASSERT_EQ(menu.pages.size(), 2u);
    // Typing g and r filters the submenu down to two rows.
    tap(rt::k_key_a + 6);  // g
    tap(rt::k_key_a + 17); // r
    ASSERT_EQ(menu.pages.back().rows.size(), 2u);
    EXPECT_EQ(menu.pages.back().rows[0].label, "Green");
    EXPECT_EQ(menu.pages.back().rows[1].label, "Grey");
    tap(rt::k_key_escape); // the plain submenu pops silently
    tap(rt::k_key_escape);
    EXPECT_FALSE(menu.is_open());
    ASSERT_FALSE(movies.root_calls().empty());
    EXPECT_EQ(movies.root_calls().front().path, "root.quarn_set");
    EXPECT_EQ(movies.root_calls().back().path, "root.quarn_hide");
    // The two equal events in the middle are the letters g and r. The Escape out of the submenu
    // adds none; the one out of the root page adds the last event before close.
    EXPECT_EQ(test_mod::seen().menu_calls,
              (std::vector<std::string>{"open", "event 0 2 1", "event 2 0 2", "event 2 0 2",
                                        "event 6 0 0", "close"}));
    // The counter isn't reset between tests, so the test compares against its value from before:
    // dropping the runtime has to release the menu exactly once.
    const int released = test_mod::seen().menus_released;
    reset_entry_for_tests();
    EXPECT_EQ(test_mod::seen().menus_released, released + 1);
}

} // namespace
