// Button prompts inside a running runtime: the press phase on the bus board and on the private
// board, the help line's upkeep, and unload's withdrawal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn-rt/pad_xinput.hpp"
#include "quarn/core/driver_test_support.hpp"
#include "quarn/core/unload.hpp"
#include "quarn/ui/button_prompt.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "sim/game/sim_commands.hpp"

namespace {

using namespace quarn;
using namespace quarn::testing;
using Calls = std::vector<std::vector<std::uint64_t>>;
using Trace = std::vector<std::string>;

// The game's layout, stated again here: the control-disable command, the help-text object and
// the function that clears its line (mode 4).
constexpr std::uint64_t k_disable_command = 0x4BC94F0;
constexpr std::uint64_t k_help_object = 0x78AEF28;
constexpr std::uint64_t k_help_function = 0x225D2C0;

constexpr std::uint32_t k_control_a = 0xC0FFEE01;
constexpr std::uint32_t k_control_b = 0xC0FFEE02;
constexpr std::uint8_t k_button_a = 5; // on the board: A is button index 4, plus 1

PromptEntry entry(std::uint16_t owner, std::uint8_t button, std::uint8_t priority,
                  std::uint64_t expiry, std::string_view label = "", std::string_view key = "") {
    PromptEntry e{};
    e.owner = owner;
    e.button = button;
    e.priority = priority;
    e.expiry_ms = expiry;
    std::memcpy(e.label, label.data(), label.size());
    std::memcpy(e.key, key.data(), key.size());
    return e;
}

// A runtime with the actions `jump` (F5, 0) and `use` (F6, 1) and one prompt for `use` on A that
// switches two game controls off; attached to a bus region of the test's own in slot 2 (owner
// id 3). The controller is the bus pad word, read as if the game had the focus.
class PromptDriverTest : public DriverTest {
protected:
    PromptDriverTest() {
        rt::forget_xinput_for_tests();
        Registry registry({});
        registry.register_action("jump", {key(rt::k_key_f5)}, recording_action("jump"));
        registry.register_action("use", {key(static_cast<std::uint8_t>(rt::k_key_f5 + 1))},
                                 recording_action("use"));
        adopt(std::move(registry));
        make_ui_state(*runtime);
        // The prompt names its action by index, 1 for use, and its button by pad index, which is 4
        // for A; the board counts from 1, so the same button is k_button_a, 5, there.
        runtime->button_prompts = {
            {1, static_cast<std::uint8_t>(rt::PadButton::A), {k_control_a, k_control_b}}};
        // The callbacks get the fixture as a plain pointer, so pad_word is read afresh at each
        // call and a test changes the controller by setting it.
        runtime->pad_source = rt::PadSource{
            this, [](void*) { return true; }, nullptr,
            [](void* self) { return static_cast<PromptDriverTest*>(self)->pad_word; }};
        std::memset(region.get(), 0, sizeof(rt::BusRegion));
        attach();
        // clears() recognises the runtime's calls by this pointer as first argument.
        help_object = reinterpret_cast<std::uint64_t>(game.game_alloc(64, 16));
        game.write<std::uint64_t>(k_help_object, help_object);
        game.place_function(k_help_function);
    }
    ~PromptDriverTest() override {
        reset_entry_for_tests(); // the runtime goes before the region it points at
        rt::forget_xinput_for_tests();
    }

    void attach() {
        runtime->services.borrow_mut()->bus =
            rt::BusAttachment{rt::BusState::Attached, 2, region.get(), 1};
    }
    // Without a region the runtime falls back to its private board, where this mod's owner id is 1
    // instead of 3.
    void no_bus() { runtime->services.borrow_mut()->bus = rt::BusAttachment{}; }
    // The controller holds `buttons` (a fresh bus pad word).
    void press(std::uint16_t buttons) { pad_word = (now() << 16) | buttons; }
    // One driver tick, 16 ms later. The pad word carries its time above the low 16 bits, so a held
    // state is stamped again after the clock moves. The word stays 0 until a test first calls
    // press; press(0) gives a stamped word with no buttons down.
    void frame() {
        host.advance_ms(16);
        if (pad_word != 0) {
            press(static_cast<std::uint16_t>(pad_word & 0xFFFF));
        }
        tick_on(k_home_thread);
    }
    // Adds to the runtime's own list of live prompts only. A press needs this and a matching board
    // entry from put, as the row test below shows.
    void live(std::size_t prompt, std::uint64_t expiry) {
        runtime->services.borrow_mut()->prompts.live.push_back({prompt, expiry});
    }
    void put(std::initializer_list<PromptEntry> entries) {
        ButtonPromptBoard board;
        board.initialise();
        std::size_t i = 0;
        for (const PromptEntry& e : entries) {
            board.entries[i++] = e;
        }
        write_region_board(*region, board);
    }
    std::optional<std::string> help_text() { return runtime->services.borrow()->prompts.help_text; }
    // Counts only the calls that clear the line: this help object with mode 4.
    std::size_t clears() const {
        std::size_t n = 0;
        for (const sim::GameCall& call : game.calls_to(k_help_function)) {
            n += call.args[0] == help_object && call.args[1] == 4 ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<rt::BusRegion> region = std::make_unique<rt::BusRegion>();
    std::uint64_t pad_word = 0;
    std::uint64_t help_object = 0;
    sim::SimCommandRecorder disable{game, k_disable_command};
};

TEST_F(PromptDriverTest, OnThePrivateBoardWithoutABusAPressRunsThePromptsAction) {
    no_bus();
    live(0, now() + 5000);
    private_board(*runtime).entries[0] = entry(1, k_button_a, 1, now() + 5000, "Use");
    press(rt::k_pad_a);
    frame();
    EXPECT_EQ(g_trace, (Trace{"action:use"}));
    EXPECT_EQ(disable.calls(), (Calls{{0, k_control_a, 0}, {0, k_control_b, 0}}));
    // A second frame with A still down: the action is not run again, but both controls are sent
    // once more, so 2 + 2 makes 4.
    frame();
    EXPECT_EQ(g_trace, (Trace{"action:use"})) << "held, not pressed again";
    EXPECT_EQ(disable.count(), 4u) << "the controls stay off while the prompt is held";
}

TEST_F(PromptDriverTest, OnlyThisModsLivePromptsTakeAPress) {
    struct Row {
        const char* name;
        PromptEntry board_entry;
        std::uint64_t live_for; // from now; 0: the live prompt ends now
    };
    const std::uint64_t later = now() + 100'000;
    // Each row breaks one condition and keeps the others good, so a press that gets through points
    // at that condition.
    const Row rows[] = {
        {"another mod's entry for A", entry(4, k_button_a, 1, later), 5000},
        {"this mod's entry for another button", entry(3, k_button_a + 1, 1, later), 5000},
        {"this mod's entry, expired on the board", entry(3, k_button_a, 1, now()), 5000},
        {"the live prompt ends now", entry(3, k_button_a, 1, later), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_trace.clear();
        disable.clear();
        // Prompts from earlier rows would still be live and spoil the row whose prompt ends now.
        runtime->services.borrow_mut()->prompts.live.clear();
        put({row.board_entry});
        // frame() moves the clock 16 ms before the tick, so live_for 0 puts the expiry exactly at
        // the tick's time, which no longer counts as live.
        live(0, now() + 16 + row.live_for);
        press(rt::k_pad_a);
        frame();
        EXPECT_TRUE(g_trace.empty());
        EXPECT_EQ(disable.count(), 0u);
        // The button must be seen up for a frame, or the next row's A would be a held button and
        // not a new press, and the row would pass for the wrong reason.
        press(0);
        frame();
    }
    // With this mod's live entry the same press runs the action.
    g_trace.clear();
    put({entry(3, k_button_a, 1, later)});
    live(0, later);
    press(rt::k_pad_a);
    frame();
    EXPECT_EQ(g_trace, (Trace{"action:use"}));
}

TEST_F(PromptDriverTest, APromptBoundActionRunsFromItsHotkeyOnlyWhileItsPromptIsHeld) {
    // F6 is the hotkey of use. The key is let go and a frame run, so that the later hold is a new
    // press.
    keys.hold(static_cast<std::uint8_t>(rt::k_key_f5 + 1));
    frame();
    keys.release_all();
    frame();
    EXPECT_TRUE(g_trace.empty()) << "no prompt shown";
    keys.hold(rt::k_key_f5);
    frame();
    keys.release_all();
    EXPECT_EQ(g_trace, (Trace{"action:jump"})) << "an action without a prompt is not held back";
    // From here the prompt is held on both sides, the board and the runtime's list; the controller
    // is not touched in this test, so the run can only come from the key.
    put({entry(3, k_button_a, 1, now() + 5000)});
    live(0, now() + 5000);
    for (int i = 0; i < 4; ++i) {
        frame(); // past the key's bounce time
    }
    keys.hold(static_cast<std::uint8_t>(rt::k_key_f5 + 1));
    frame();
    EXPECT_EQ(g_trace, (Trace{"action:jump", "action:use"}));
}

TEST_F(PromptDriverTest, NoHitsWhileAMenuShowsOrAnotherModCapturesTheInput) {
    // A prompt that would take the press, lasting through both rows, so that only the menu or the
    // capture can stop it.
    put({entry(3, k_button_a, 1, now() + 5000)});
    live(0, now() + 5000);
    struct Row {
        const char* name;
        bool menu_shown;
        bool captured;
    };
    for (const Row& row :
         {Row{"a menu shows", true, false}, Row{"the bus captures", false, true}}) {
        SCOPED_TRACE(row.name);
        runtime->services.borrow_mut()->menu_shown = row.menu_shown ? 1 : 0;
        region->input_capture_until_ms = row.captured ? now() + 1000 : 0;
        disable.clear();
        press(rt::k_pad_a);
        frame();
        EXPECT_TRUE(g_trace.empty());
        EXPECT_EQ(disable.count(), 0u);
        press(0);
        region->input_capture_until_ms = 0;
        frame();
    }
}

TEST_F(PromptDriverTest, HelpLineFollowsTheBoardAndTheLastDevice) {
    const std::uint64_t until = now() + 1000;
    // Drop comes first by its priority 9 although another mod owns it; owner 3 is the smallest
    // here, so this mod draws the whole line. Drop has no key text, so it keeps its button name
    // even after keyboard use.
    put({entry(3, k_button_a, 1, until, "Use", "E"), entry(5, 2, 9, until, "Drop")});
    frame();
    EXPECT_EQ(help_text(), "(Down) Drop   [E] Use") << "the keyboard was used last";
    EXPECT_EQ(clears(), 0u);
    frame();
    EXPECT_EQ(clears(), 0u) << "unchanged: nothing sent";
    // B belongs to no prompt, so this press only changes the last device and with it the text.
    press(rt::k_pad_b);
    frame();
    EXPECT_EQ(help_text(), "(Down) Drop   (A) Use") << "the controller now";
    EXPECT_EQ(clears(), 1u) << "the old text cleared first";
    host.advance_ms(1000);
    frame();
    EXPECT_EQ(help_text(), std::nullopt);
    EXPECT_EQ(clears(), 2u);
    frame();
    frame();
    EXPECT_EQ(clears(), 2u) << "cleared once, then forgotten";
}

TEST_F(PromptDriverTest, TheModWithTheSmallestOwnerIdDrawsTheLine) {
    // Owner 1 is smaller than 3, so this mod leaves the line to the other, even with an entry of
    // its own on the board.
    put({entry(3, k_button_a, 1, now() + 5000, "Use"), entry(1, 2, 1, now() + 5000, "Drop")});
    frame();
    EXPECT_EQ(help_text(), std::nullopt);
    EXPECT_EQ(clears(), 0u) << "another mod draws it";
}

TEST_F(PromptDriverTest, ThePlayStationPromptModSelectsItsNames) {
    // Slot 7 is filled in as a mod seen just now; the names already change in the first frame, so
    // the first look does not wait out the 2000 ms.
    rt::write_fixed_name(region->slots[7].name, "quarn-padrune");
    region->slots[7].generation = 1;
    region->slots[7].last_seen_ms = now();
    put({entry(3, k_button_a, 1, now() + 5000, "Use")});
    press(rt::k_pad_a);
    frame();
    EXPECT_EQ(help_text(), "(Cross) Use");
}

TEST_F(PromptDriverTest, UnloadTakesOnlyThisModsEntriesOffTheBoard) {
    const std::uint64_t until = now() + 5000;
    // This mod's entries stand on both sides of the other's, so unload has to go on past a foreign
    // entry and not stop at the first match.
    put({entry(3, k_button_a, 1, until, "Use"), entry(4, 2, 1, until, "Other"),
         entry(3, 6, 1, until, "Mine too")});
    live(0, until);
    frame();
    ASSERT_TRUE(help_text().has_value());
    unload_runtime(*runtime, now());
    const ButtonPromptBoard board = read_region_board(*region);
    EXPECT_TRUE(board.ours());
    EXPECT_EQ(board.entries[0].owner, 0u);
    EXPECT_EQ(board.entries[1].owner, 4u);
    EXPECT_EQ(std::string(board.entries[1].label), "Other");
    EXPECT_EQ(board.entries[2].owner, 0u);
    auto services = runtime->services.borrow();
    EXPECT_TRUE(services->prompts.live.empty());
    EXPECT_EQ(services->prompts.help_text, std::nullopt);
}

TEST_F(PromptDriverTest, UnloadWithoutABusClearsThePrivateBoard) {
    no_bus();
    // Same button and expiry, different owners: only the owner decides which entry goes.
    private_board(*runtime).entries[4] = entry(1, k_button_a, 1, now() + 5000);
    private_board(*runtime).entries[5] = entry(2, k_button_a, 1, now() + 5000);
    unload_runtime(*runtime, now());
    EXPECT_EQ(private_board(*runtime).entries[4].owner, 0u);
    EXPECT_EQ(private_board(*runtime).entries[5].owner, 2u);
}

TEST_F(PromptDriverTest, UnloadLeavesABoardOfAnotherFormatAlone) {
    // The entry has owner 3, which would be taken off a board of our format, so the byte compare
    // would show a withdrawal made without checking the magic.
    ButtonPromptBoard foreign;
    foreign.initialise();
    std::memcpy(foreign.magic, "SOMEONE1", 8);
    foreign.entries[0] = entry(3, k_button_a, 1, now() + 5000);
    write_region_board(*region, foreign);
    unload_runtime(*runtime, now());
    EXPECT_EQ(std::memcmp(region->prompt_board, &foreign, sizeof foreign), 0);
}

} // namespace
