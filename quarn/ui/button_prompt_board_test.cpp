// The prompt board as other mods may leave it, the live list and the help line's text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/pad.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/ui/button_prompt_board.hpp"

namespace {

using namespace quarn;

// Texts are cut to their field, so a label of 48 bytes or more fills it and leaves no NUL; shorter
// ones end in the zeros of the empty entry.
PromptEntry entry(std::uint16_t owner, std::uint8_t button, std::uint8_t priority,
                  std::uint64_t expiry, std::string_view label = "", std::string_view key = "") {
    PromptEntry e{};
    e.owner = owner;
    e.button = button;
    e.priority = priority;
    e.expiry_ms = expiry;
    std::memcpy(e.label, label.data(), std::min(label.size(), sizeof e.label));
    std::memcpy(e.key, key.data(), std::min(key.size(), sizeof e.key));
    return e;
}

// Fills entries from 0 in the order given and leaves the rest free. There is no bounds check, so a
// test may pass at most 16.
ButtonPromptBoard board_of(std::initializer_list<PromptEntry> entries) {
    ButtonPromptBoard board;
    board.initialise();
    std::size_t i = 0;
    for (const PromptEntry& e : entries) {
        board.entries[i++] = e;
    }
    return board;
}

class PromptBoardTest : public quarn::testing::GameTest {
protected:
    // A zeroed region has a blank board, the state the first pressed call must find in the test
    // below.
    PromptBoardTest() { std::memset(region.get(), 0, sizeof(rt::BusRegion)); }
    std::unique_ptr<rt::BusRegion> region = std::make_unique<rt::BusRegion>();
};

TEST_F(PromptBoardTest, ABlankBoardIsMadeByItsFirstReaderAForeignOneIsLeftAlone) {
    const std::vector<PressedItem> items = {{0, 5}};
    // Owner 3 has no entry on the fresh board, so the result is an empty list; no value at all
    // would mean that the board was refused.
    const auto first = ButtonPromptBoard::pressed(region.get(), items, 3, 100);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(std::memcmp(region->prompt_board, "QUARPRM1", 8), 0);

    // The entry would match button 5 for owner 3 at 100, as it lives until 1000, so only the
    // changed magic can stop it.
    ButtonPromptBoard foreign = board_of({entry(3, 5, 1, 1000)});
    std::memcpy(foreign.magic, "OTHERPR1", 8);
    write_region_board(*region, foreign);
    EXPECT_FALSE(ButtonPromptBoard::pressed(region.get(), items, 3, 100).has_value())
        << "no presses from a board of another format";
    EXPECT_TRUE(live_button_prompts(read_region_board(*region), 100).empty()) << "nor prompts";
    EXPECT_EQ(std::memcmp(region->prompt_board, &foreign, sizeof foreign), 0) << "left as it was";
}

TEST(PromptBoard, LiveListRunsByPriorityThenButtonAndEndsAtTheExpiry) {
    // At 1000 the entry with owner 0 and the one expiring at 1000 drop out. Of the rest, priority
    // 9 goes before 5, and buttons 2 and 6 at priority 5 run in button order, against their order
    // on the board. At 999 the last entry is still live, which makes four.
    const ButtonPromptBoard board = board_of({
        entry(1, 6, 5, 2000, "six"),
        entry(2, 2, 5, 2000, "two"),
        entry(0, 3, 9, 2000, "free entry"),
        entry(1, 7, 9, 2000, "seven"),
        entry(3, 1, 9, 1000, "ends now"),
    });
    std::vector<std::string> labels;
    for (const LiveBoardPrompt& p : live_button_prompts(board, 1000)) {
        labels.push_back(std::to_string(p.priority) + "/" + std::to_string(p.button) + " " +
                         p.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"9/7 seven", "5/2 two", "5/6 six"}));
    EXPECT_EQ(live_button_prompts(board, 999).size(), 4u) << "live until just before its expiry";
}

TEST(PromptBoard, HitsAreTheOwnersLiveEntriesInTheOrderOfTheItems) {
    const ButtonPromptBoard board = board_of({
        entry(3, 5, 1, 2000),
        entry(3, 8, 1, 1500),
        entry(4, 6, 1, 2000),
        entry(3, 15, 1, 2000), // no button: matches nothing
        entry(3, 0, 1, 2000),
    });
    struct Row {
        const char* name;
        std::vector<PressedItem> items;
        std::uint16_t owner;
        std::uint64_t now;
        std::vector<PressedItem> hits;
    };
    // Button 8 expires at 1500, so it hits at 1000 and not at 1500. The row with buttons 15 and 0
    // matters because the board holds owner 3 entries with just these values: both fold to 0 and
    // must still not match an item with button 0.
    const Row rows[] = {
        {"own entries, in item order", {{7, 8}, {1, 5}}, 3, 1000, {{7, 8}, {1, 5}}},
        {"another owner's button", {{0, 6}}, 3, 1000, {}},
        {"the other owner sees its own", {{0, 6}, {1, 5}}, 4, 1000, {{0, 6}}},
        {"an entry that expires at exactly now", {{0, 8}}, 3, 1500, {}},
        {"buttons outside 1..14 are none", {{0, 15}, {1, 0}}, 3, 1000, {}},
        {"owner 0 owns nothing", {{0, 5}}, 0, 1000, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ButtonPromptBoard::hits(row.items, board, row.owner, row.now), row.hits);
    }
}

TEST(PromptBoard, TextsReadToTheirNulWithinTheirSizeAndBadUtf8AsEmpty) {
    ButtonPromptBoard board = board_of({entry(1, 5, 3, 100), entry(1, 6, 2, 100, "ok\0hidden")});
    // Running past the full label would take in the key's bytes. In the key, 0xC3 opens a two-byte
    // character and 0x28 cannot continue it, so the whole text reads as empty instead of being
    // cut.
    std::memset(board.entries[0].label, 'L', sizeof board.entries[0].label); // no NUL at all
    std::memcpy(board.entries[0].key, "\xC3\x28", 2);                        // not UTF-8
    const std::vector<LiveBoardPrompt> live = live_button_prompts(board, 10);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].label, std::string(48, 'L'));
    EXPECT_EQ(live[0].key, "");
    EXPECT_EQ(live[1].label, "ok");
}

TEST(PromptBoard, CorruptedBoardsGiveOnlyCheckedPrompts) {
    ButtonPromptBoard good =
        board_of({entry(1, 5, 3, 5000, "Jump", "Space"), entry(2, 14, 9, 5000, "Menu", "F8")});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&good);
    // Goes over all 1416 bytes, magic included, with five values each. 0x0F is 15, the first
    // button out of range; 0x80, 0xC3 and 0xFF break the UTF-8 of the ASCII labels and keys when
    // they land in the text.
    for (std::size_t at = 0; at < sizeof good; ++at) {
        for (const std::uint8_t value : {0x00, 0x0F, 0x80, 0xC3, 0xFF}) {
            ButtonPromptBoard board;
            std::memcpy(&board, bytes, sizeof board);
            reinterpret_cast<std::uint8_t*>(&board)[at] = value;
            for (const LiveBoardPrompt& p : live_button_prompts(board, 100)) {
                // 0 passes too: it is how a damaged button comes out.
                ASSERT_LE(p.button, 14u) << "byte " << at;
                ASSERT_NE(p.owner, 0u);
                ASSERT_TRUE(rt::is_valid_utf8(p.label) && rt::is_valid_utf8(p.key));
                ASSERT_LE(p.label.size(), 48u);
                ASSERT_LE(p.key.size(), 24u);
            }
            const std::string line = pad_help_line(live_button_prompts(board, 100), false, true);
            ASSERT_TRUE(rt::is_valid_utf8(line)) << "byte " << at;
        }
    }
}

TEST(PadHelpLine, ButtonNamesKeysAndSeparators) {
    const std::vector<LiveBoardPrompt> confirm = {{1, 5, 0, 0, "Confirm", "Enter"}};
    // The last entry has no button, so it must add neither its key nor a trailing separator.
    const std::vector<LiveBoardPrompt> two = {{1, 5, 0, 0, "Confirm", "Enter"},
                                              {1, 12, 0, 0, "Back", ""},
                                              {1, 0, 0, 0, "no button", "X"}};
    struct Row {
        const char* name;
        const std::vector<LiveBoardPrompt>* entries;
        bool pad_mode;
        bool playstation;
        std::string line;
    };
    const Row rows[] = {
        {"PlayStation names", &confirm, true, true, "(Cross) Confirm"},
        {"Xbox names", &confirm, true, false, "(A) Confirm"},
        {"the key out of pad mode", &confirm, false, false, "[Enter] Confirm"},
        {"three spaces between; no key keeps the button", &two, false, true,
         "[Enter] Confirm   (Create) Back"},
        {"nothing", nullptr, true, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<LiveBoardPrompt> none;
        EXPECT_EQ(pad_help_line(row.entries ? *row.entries : none, row.pad_mode, row.playstation),
                  row.line);
    }
}

TEST(PadHelpLine, BothNameSets) {
    // Written out by hand instead of read from the code's table, so a changed or swapped name
    // there fails here. Board button 1 is at index 0.
    const char* const xbox[] = {"Up", "Down", "Left", "Right", "A",    "B",  "X",
                                "Y",  "LB",   "RB",   "Menu",  "View", "LS", "RS"};
    const char* const playstation[] = {"Up",      "Down",   "Left",     "Right", "Cross",
                                       "Circle",  "Square", "Triangle", "L1",    "R1",
                                       "Options", "Create", "L3",       "R3"};
    for (std::uint8_t button = 1; button <= 14; ++button) {
        SCOPED_TRACE(int(button));
        EXPECT_EQ(prompt_button_name(button, false), xbox[button - 1]);
        EXPECT_EQ(prompt_button_name(button, true), playstation[button - 1]);
    }
    EXPECT_EQ(prompt_button_name(0, false), "");
    EXPECT_EQ(prompt_button_name(15, true), "");
}

TEST(NextPressedButton, ButtonsOfAWordInIndexOrder) {
    std::vector<int> buttons;
    std::uint8_t from = 0;
    // Y, Up, A and R3 are indexes 7, 0, 4 and 13, given here out of order to show that the scan
    // sets the order.
    const std::uint16_t word = rt::k_pad_y | rt::k_pad_up | rt::k_pad_a | rt::k_pad_r3 | 0x0C00;
    // The condition tests whether there is a value, so index 0 (Up) does not end the loop; from
    // carries the position between calls.
    while (const auto button = next_pressed_button(word, from)) {
        buttons.push_back(*button);
    }
    EXPECT_EQ(buttons, (std::vector<int>{0, 4, 7, 13})) << "bits that name no button are skipped";
}

} // namespace
