// Menu input on a simulated clock: keys and pad words held from one time to another, fed to one
// menu stack frame by frame.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quarn-rt/keys.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/ui/menu_input.hpp"
#include "quarn/ui/menu_keys.hpp"

namespace {

using namespace quarn;
using quarn::testing::GameTest;

constexpr std::uint8_t k_vk_enter = 0x0D;
constexpr std::uint8_t k_vk_down = 0x28;
// The times in these tests are multiples of this, so a release is seen exactly on the frame at its
// `to` time.
constexpr std::uint64_t k_frame_ms = 10;

// Builds a reading by hand. An empty optional makes the part absent, while 0 makes it present with
// nothing down, and menu_pad_state treats a part by that difference.
rt::ControllerReading reading(std::optional<std::uint16_t> game,
                              std::optional<std::uint16_t> game_input, std::uint16_t xinput = 0,
                              bool key_down = false) {
    rt::ControllerReading r;
    r.game.connected = game ? rt::k_part_present : rt::k_part_absent;
    r.game.buttons = game.value_or(0);
    r.game_input.connected = game_input ? rt::k_part_present : rt::k_part_absent;
    r.game_input.buttons = game_input.value_or(0);
    r.xinput.buttons = xinput;
    r.xinput.connected = xinput != 0 ? 1 : 0;
    // Set apart from any KeyState, so a test can make the keyboard busy without naming a key.
    r.any_key = key_down ? 1 : 0;
    return r;
}

// A key or pad word held over [from, to).
struct Held {
    std::uint8_t vk = 0;   // a key, or 0
    std::uint16_t pad = 0; // pad buttons, or 0
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// Drives one stack without a runtime phase. Tests that use run() hand pad words straight to
// collect_stack_keys and so skip the source choice and masks; those are tested through
// menu_pad_state with whole readings.
class MenuInputTest : public GameTest {
protected:
    // Starts with nothing down at time 0, so no latch or mask exists unless a test resets the
    // stack again.
    MenuInputTest() { reset_menu_input(stack, {}, reading(std::nullopt, std::nullopt), 0, 0); }

    // Runs frames from `start` to `end` (every 10 ms); answers the time of every pending key.
    std::vector<std::pair<std::uint64_t, MenuKey>> run(const std::vector<Held>& held,
                                                       std::uint64_t start, std::uint64_t end) {
        std::vector<std::pair<std::uint64_t, MenuKey>> seen;
        // `end` itself is not run: 100 to 400 has its last frame at 390. The stack keeps its
        // state, so a second call goes on from the first.
        for (std::uint64_t now = start; now < end; now += k_frame_ms) {
            rt::KeyState keys{};
            std::uint16_t pad = 0;
            for (const Held& h : held) {
                if (now >= h.from && now < h.to) {
                    if (h.vk != 0) {
                        keys[h.vk] = 0x80;
                    }
                    // Overlapping holds add up, which lets a test press several buttons or both
                    // devices in one frame.
                    pad |= h.pad;
                }
            }
            collect_stack_keys(stack, keys, pad, now);
            for (const MenuKey key : stack.pending) {
                seen.emplace_back(now, key);
            }
            // collect_stack_keys only appends, so without this a key would be seen again, with a
            // wrong time, on each later frame.
            stack.pending.clear();
        }
        return seen;
    }

    // Counts whole lines equal to `text`, so the number inside the message is tested too.
    std::size_t count_log(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : log_texts()) {
            n += line == text ? 1 : 0;
        }
        return n;
    }
    // Counts frames that dropped something, whatever the number in the line, since
    // collect_stack_keys logs at most once a frame.
    std::size_t twice_lines() const {
        std::size_t n = 0;
        for (const std::string& line : log_texts()) {
            n += line.find("read twice counted once") != std::string::npos ? 1 : 0;
        }
        return n;
    }

    MenuStack stack{empty_menu_handler(), std::nullopt, 0};
};

using Presses = std::vector<std::pair<std::uint64_t, MenuKey>>;

TEST_F(MenuInputTest, AHeldDpadMovesOnceThenRepeatsAfter350ThenEvery90) {
    // The press at 100 sets the first repeat to 450, and each repeat sets the next 90 ms on. The
    // one after 990 would be due at 1080, but the release at 1000 removes the latch.
    const Presses seen = run({{.pad = rt::k_pad_down, .from = 100, .to = 1000}}, 100, 1200);
    const Presses want = {{100, MenuKey::Down}, {450, MenuKey::Down}, {540, MenuKey::Down},
                          {630, MenuKey::Down}, {720, MenuKey::Down}, {810, MenuKey::Down},
                          {900, MenuKey::Down}, {990, MenuKey::Down}};
    EXPECT_EQ(seen, want);
}

TEST_F(MenuInputTest, OnlyDirectionsAndShouldersRepeat) {
    // A gives Select once in 500 ms, while RB goes on with 350 and 440; its next repeat at 530
    // comes after the release.
    const Presses seen = run({{.pad = rt::k_pad_a | rt::k_pad_rb, .from = 0, .to = 500}}, 0, 600);
    const Presses want = {{0, MenuKey::Select},
                          {0, MenuKey::PageDown},
                          {350, MenuKey::PageDown},
                          {440, MenuKey::PageDown}};
    EXPECT_EQ(seen, want);
}

TEST_F(MenuInputTest, AHeldArrowKeyMovesOnce) {
    // A key latch carries no repeat time, so 1400 ms of holding still gives a single press.
    const Presses seen = run({{.vk = k_vk_down, .from = 100, .to = 1500}}, 100, 1600);
    EXPECT_EQ(seen, (Presses{{100, MenuKey::Down}}));
}

TEST_F(MenuInputTest, KeyboardAndPadInOneFrameMoveOnce) {
    const Presses seen = run({{.vk = k_vk_down, .from = 100, .to = 200},
                              {.pad = rt::k_pad_down, .from = 100, .to = 200}},
                             100, 400);
    // The key is merged first and passes; the pad's Down finds the bit already used in this frame.
    EXPECT_EQ(seen, (Presses{{100, MenuKey::Down}}));
    EXPECT_EQ(twice_lines(), 1u);
    // Two presses came in and one passed, so the count in the message is 1.
    EXPECT_EQ(count_log("menu: 1 press(es) read twice counted once"), 1u);
}

TEST_F(MenuInputTest, TheOtherSourceSoonAfterIsTheSamePressReadTwice) {
    // The pad's Down comes in two frames after the key's was released: one press read twice;
    // 120 ms after the key was last held it counts again.
    const Presses seen = run({{.vk = k_vk_down, .from = 100, .to = 130},
                              {.pad = rt::k_pad_down, .from = 140, .to = 160},
                              {.pad = rt::k_pad_down, .from = 260, .to = 280}},
                             100, 400);
    // The key was last held on the frame at 120. The pad's press at 140 is 20 ms later and is
    // dropped; at 260 the age is 140 ms and it passes.
    EXPECT_EQ(seen, (Presses{{100, MenuKey::Down}, {260, MenuKey::Down}}));
    // The dropped press at 140 is the only one logged; the pad lets go before a repeat falls due.
    EXPECT_EQ(twice_lines(), 1u);
}

TEST_F(MenuInputTest, TheSameSourcePressingAgainSoonIsANewPress) {
    // Two quick taps of one key, 60 ms apart: two moves (only the other source's press that soon
    // is taken as the same press read twice).
    const Presses seen = run({{.vk = k_vk_down, .from = 100, .to = 150},
                              {.vk = k_vk_down, .from = 210, .to = 260},
                              {.pad = rt::k_pad_up, .from = 100, .to = 150},
                              {.pad = rt::k_pad_up, .from = 210, .to = 260}},
                             100, 400);
    EXPECT_EQ(
        seen,
        (Presses{
            {100, MenuKey::Down}, {100, MenuKey::Up}, {210, MenuKey::Down}, {210, MenuKey::Up}}));
    // Each release is seen at 150 and the new press at 210, past the 50 ms bounce window. Down and
    // Up are different bits, so the two devices don't block each other.
    EXPECT_EQ(twice_lines(), 0u);
}

TEST_F(MenuInputTest, TheOwnerOfAHeldDirectionKeepsItsRepeats) {
    // The keys took Down first; the pad holding it too adds no repeats while the key stays held.
    const Presses seen = run({{.vk = k_vk_down, .from = 100, .to = 900},
                              {.pad = rt::k_pad_down, .from = 110, .to = 900}},
                             100, 900);
    // The pad's latch does produce repeats from 460 on, but nav_passes drops them because the keys
    // own the bit.
    EXPECT_EQ(seen, (Presses{{100, MenuKey::Down}}));
}

TEST_F(MenuInputTest, APressWithin50MsOfItsReleaseIsABounce) {
    struct Row {
        const char* name;
        Held first, second;
        std::size_t presses;
    };
    // The time in a name runs from the frame that sees the release to the next press. For the last
    // row that is 30 to 80, exactly 50 ms, which is already long enough to count.
    const Row table[] = {
        {"key again after 20 ms",
         {.vk = k_vk_enter, .from = 0, .to = 30},
         {.vk = k_vk_enter, .from = 50, .to = 80},
         1},
        {"key again after 60 ms",
         {.vk = k_vk_enter, .from = 0, .to = 30},
         {.vk = k_vk_enter, .from = 90, .to = 120},
         2},
        {"button again after 40 ms",
         {.pad = rt::k_pad_a, .from = 0, .to = 30},
         {.pad = rt::k_pad_a, .from = 70, .to = 100},
         1},
        {"button again after 50 ms",
         {.pad = rt::k_pad_a, .from = 0, .to = 30},
         {.pad = rt::k_pad_a, .from = 80, .to = 110},
         2},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        reset_menu_input(stack, {}, reading(std::nullopt, std::nullopt), 0, 0);
        EXPECT_EQ(run({row.first, row.second}, 0, 200).size(), row.presses);
        // Clears the latches, releases and timers the row left behind, so no row can affect the
        // next.
        reset_menu_input(stack, {}, reading(std::nullopt, std::nullopt), 0, 10'000);
    }
}

TEST_F(MenuInputTest, WhatIsDownWhenTheMenuOpensCountsOnlyAfterANewPress) {
    rt::KeyState keys{};
    keys[k_vk_enter] = 0x80;
    const std::uint8_t held =
        reset_menu_input(stack, keys, reading(std::nullopt, std::nullopt, rt::k_pad_b), 0, 0);
    EXPECT_EQ(held, (1u << 6) | (1u << 7)); // Select from the key, Back from the pad
    // Both holds go on across the opening and are seen released at 200. Only Enter's second press
    // finds no latch and no recent release.
    const Presses seen = run({{.vk = k_vk_enter, .from = 0, .to = 200},
                              {.pad = rt::k_pad_b, .from = 0, .to = 200},
                              {.vk = k_vk_enter, .from = 400, .to = 450}},
                             10, 500);
    EXPECT_EQ(seen, (Presses{{400, MenuKey::Select}}));
}

TEST_F(MenuInputTest, ShiftTypesCapitals) {
    rt::KeyState keys{};
    keys[0x10] = 0x80; // Shift
    // Shift goes down on a frame of its own, as a player would press it; the next frame then reads
    // it as held when M arrives.
    collect_stack_keys(stack, keys, 0, 0);
    keys[0x4D] = 0x80; // M
    collect_stack_keys(stack, keys, 0, 10);
    // Both frames append to the same list, so this also shows that Shift alone adds no key.
    EXPECT_EQ(stack.pending, (std::vector<MenuKey>{menu_char(U'M')}));
}

TEST_F(MenuInputTest, ThePadSourceIsTheFirstWithAButtonDownUntilIdleFor120Ms) {
    struct Step {
        const char* name;
        std::uint64_t now;
        rt::ControllerReading reading;
        std::uint16_t want;
        PadSourceKind source;
    };
    // The steps share one stack and depend on their order. GamePad becomes active at 10 and its
    // idle clock starts at 20, the first frame without a button. At 129 the age is 109 ms, so it
    // is kept; at 140 it is 120 ms, and GameInput takes over in that same frame.
    const Step steps[] = {
        {"nothing down", 0, reading(0, 0, 0), 0, PadSourceKind::None},
        {"the game's pad before GameInput", 10, reading(rt::k_pad_b, rt::k_pad_x), rt::k_pad_b,
         PadSourceKind::GamePad},
        {"GameInput is not read meanwhile", 20, reading(0, rt::k_pad_x), 0, PadSourceKind::GamePad},
        {"still idle at 119 ms", 129, reading(0, rt::k_pad_x), 0, PadSourceKind::GamePad},
        {"released at 120 ms, GameInput takes over", 140, reading(0, rt::k_pad_x), rt::k_pad_x,
         PadSourceKind::GameInput},
        {"a key down: XInput only", 150, reading(rt::k_pad_a, rt::k_pad_a, rt::k_pad_y, true),
         rt::k_pad_a, PadSourceKind::GameInput},
    };
    // In the last step GameInput is already active, so its A comes through despite the key down,
    // and XInput's Y is not asked for.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(menu_pad_state(stack, step.reading, step.now), step.want);
        EXPECT_EQ(stack.active_source, step.source);
    }
    // With the keyboard busy the game's pad and GameInput are not tried at all.
    reset_menu_input(stack, {}, reading(0, 0), 0, 1000);
    EXPECT_EQ(menu_pad_state(stack, reading(rt::k_pad_a, rt::k_pad_a, rt::k_pad_y, true), 1000),
              rt::k_pad_y);
    // XInput is chosen here because reset left no active source and a key down rules out the other
    // two.
    EXPECT_EQ(stack.active_source, PadSourceKind::XInput);
}

TEST_F(MenuInputTest, ButtonsHeldSinceOpeningAreMaskedUntilReleased) {
    // Both buttons go into held_mask, since no key is down at opening.
    reset_menu_input(stack, {}, reading(rt::k_pad_a | rt::k_pad_down, std::nullopt), 0, 0);
    EXPECT_EQ(menu_pad_state(stack, reading(rt::k_pad_a | rt::k_pad_down, std::nullopt), 10), 0);
    // A released and pressed again counts; Down, still held, does not.
    EXPECT_EQ(menu_pad_state(stack, reading(rt::k_pad_down, std::nullopt), 20), 0);
    // The frame at 20 saw A up and took it out of the mask, leaving only Down.
    EXPECT_EQ(menu_pad_state(stack, reading(rt::k_pad_a | rt::k_pad_down, std::nullopt), 30),
              rt::k_pad_a);
    // XInput is never masked.
    reset_menu_input(stack, {}, reading(rt::k_pad_a, std::nullopt), 0, 1000);
    // menu_pad_state hands the button on; keeping an XInput button held since opening from acting
    // is the job of the latches in pad_presses.
    EXPECT_EQ(menu_pad_state(stack, reading(std::nullopt, std::nullopt, rt::k_pad_a), 1010),
              rt::k_pad_a);
}

TEST_F(MenuInputTest, TheChordStaysMaskedWhileHeld) {
    constexpr std::uint16_t chord = rt::k_pad_view | rt::k_pad_down;
    // All the chord's buttons are down at opening, so the whole chord becomes the mask.
    reset_menu_input(stack, {}, reading(std::nullopt, std::nullopt, chord), chord, 0);
    EXPECT_EQ(stack.chord_mask, chord);
    // A is not part of the chord and counts at once, while the chord is still held.
    EXPECT_EQ(menu_pad_state(stack, reading(std::nullopt, std::nullopt, chord | rt::k_pad_a), 10),
              rt::k_pad_a);
    // View let go: Down still held stays masked; pressed again after its release it counts.
    EXPECT_EQ(menu_pad_state(stack, reading(std::nullopt, std::nullopt, rt::k_pad_down), 20), 0);
    // This empty frame clears the last bit of the mask; without it Down would stay masked at 40.
    EXPECT_EQ(menu_pad_state(stack, reading(std::nullopt, std::nullopt, 0), 30), 0);
    EXPECT_EQ(menu_pad_state(stack, reading(std::nullopt, std::nullopt, rt::k_pad_down), 40),
              rt::k_pad_down);
    // Half a chord at opening masks nothing new.
    reset_menu_input(stack, {}, reading(std::nullopt, std::nullopt, rt::k_pad_view), chord, 100);
    // The old mask was already empty, and a chord that is only partly held adds nothing to it.
    EXPECT_EQ(stack.chord_mask, 0);
}

TEST_F(MenuInputTest, TheStickBeyond16000IsTheDpad) {
    rt::PadState pad;
    // The threshold itself is not enough: 16000 gives no direction, 16001 does.
    pad.left_y = 16000;
    EXPECT_EQ(pad_word(pad), 0);
    pad.left_y = 16001;
    pad.left_x = -16001;
    pad.buttons = rt::k_pad_a | 0x0400; // a bit of no button is dropped
    // Both axes count together, giving a diagonal: positive y is up and negative x is left. The
    // stick's directions join the buttons in one word.
    EXPECT_EQ(pad_word(pad), rt::k_pad_up | rt::k_pad_left | rt::k_pad_a);
}

} // namespace
