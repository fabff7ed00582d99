/*
 * Checks the chord parser, the chord writer, the name comparison and the hold timer against tables
 * of inputs and expected results. The timer tests feed a made-up clock frame by frame, so they
 * depend on no real time and can hit the exact millisecond at which a result changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quarn-rt/pad.hpp"
#include "quarn-rt/pad_chord.hpp"

namespace {

using namespace quarn::rt;

// Starts from an empty string, so the comparison covers all that `chord_error_text` appends.
std::string error_text(ChordError error) {
    std::string out;
    chord_error_text(error, out);
    return out;
}

TEST(ParseChord, TextsGiveTheirChordOrTheFirstError) {
    struct Row {
        std::string_view text;
        std::uint16_t mask; // 0 when an error is expected
        ChordError error;
    };
    // Rows with several problems pin down which one is reported. "r2+Q" gives the trigger error
    // and "Q+R2" the unknown button, because pieces are judged from left to right; "A+A+LT" stops
    // at the repeat before the trigger is seen.
    const Row rows[] = {
        {"View+DPadDown", 0x0022, {}},
        {"dpad-down + back", 0x0022, {}},
        {"L3 + R3", 0x00C0, {}},
        {"  ls+RIGHT_STICK ", 0x00C0, {}},
        {"A+LB", 0x1100, {}},
        {"LB+A", 0x1100, {}},
        {"Cross+Circle+Square+Triangle", 0xF000, {}},
        {"Start+Select", 0x0030, {}},
        {"Share + Options", 0x0030, {}},
        {"d up+d down+d left+d right", 0x000F, {}},
        {"L1\t+\tR1", 0x0300, {}},
        {"A+A", 0, ChordError::NamedTwice},
        {"Back+View", 0, ChordError::NamedTwice},
        {"A", 0, ChordError::TooFew},
        {"", 0, ChordError::UnknownButton},
        {"   ", 0, ChordError::UnknownButton},
        {"A+", 0, ChordError::UnknownButton},
        {"+A", 0, ChordError::UnknownButton},
        {"A++B", 0, ChordError::UnknownButton},
        {"A+LT", 0, ChordError::Trigger},
        {"A+left trigger", 0, ChordError::Trigger},
        {"r2+Q", 0, ChordError::Trigger},
        {"Q+R2", 0, ChordError::UnknownButton},
        {"A+A+LT", 0, ChordError::NamedTwice},
        {"A+Bee", 0, ChordError::UnknownButton},
        {"A+B\xC3\xA9", 0, ChordError::UnknownButton},
        {std::string_view("A+\0B", 4), 0, ChordError::UnknownButton},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "text \"" << row.text << "\"");
        const auto chord = parse_chord(row.text);
        if (row.mask != 0) {
            // The assertion leaves the test on failure, so the mask is not read from a result that
            // holds an error.
            ASSERT_TRUE(chord.has_value());
            EXPECT_EQ(chord->mask, row.mask);
        } else {
            ASSERT_FALSE(chord.has_value());
            EXPECT_EQ(chord.error(), row.error);
        }
    }
}

TEST(ChordText, NamesButtonsInTableOrder) {
    struct Row {
        std::uint16_t mask;
        std::string_view text;
    };
    // 0xF3FF has all 14 button bits set. 0x0410 mixes the Menu bit 0x0010 with 0x0400, which has
    // no row and so leaves no trace in the text.
    const Row rows[] = {
        {0x0022, "View + DPadDown"},
        {0x1100, "LB + A"},
        {0x00C0, "L3 + R3"},
        {0xF3FF, "View + Menu + DPadUp + DPadDown + DPadLeft + DPadRight + LB + RB + L3 + R3 + "
                 "A + B + X + Y"},
        {0x0C00, ""}, // bits that name no button
        {0x0410, "Menu"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "mask " << row.mask);
        EXPECT_EQ(chord_text(Chord{row.mask}), row.text);
    }
}

TEST(ChordText, WrittenBackTextParsesToTheSameChord) {
    // The inputs use aliases, other letter cases and another order on purpose: "Y+X+B+A" is
    // written back as "A + B + X + Y", so the masks must agree although the texts differ.
    for (const std::string_view text : {"A+LB", "dpad-down + back", "Y+X+B+A", "R3+menu"}) {
        SCOPED_TRACE(text);
        const auto chord = parse_chord(text);
        ASSERT_TRUE(chord.has_value());
        const auto again = parse_chord(chord_text(*chord));
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *chord);
    }
}

TEST(ChordError, TextsAreTheFixedOnes) {
    EXPECT_EQ(error_text(ChordError::UnknownButton),
              "unknown button (use A B X Y LB RB L3 R3 View Menu DPadUp/Down/Left/Right)");
    EXPECT_EQ(error_text(ChordError::Trigger), "triggers (LT / RT) can't be in a chord");
    EXPECT_EQ(error_text(ChordError::NamedTwice), "a button is named twice");
    EXPECT_EQ(error_text(ChordError::TooFew), "a chord needs at least two buttons");
}

TEST(ButtonNameMatches, SkipsSeparatorsInTheUserTextOnly) {
    struct Row {
        std::string_view user;
        std::string_view name;
        bool matches;
    };
    // The rows with "AB" and "A" check that neither side may be a mere beginning of the other.
    const Row rows[] = {
        {"dpad-down", "DPadDown", true},
        {"D_PAD down", "DPadDown", true},
        {"--a--", "A", true},
        {"a", "A", true},
        {"DPadDown", "D-Pad-Down", false}, // separators are skipped in the user text only
        {"", "A", false},
        {"---", "A", false},
        {"AB", "A", false},
        {"A", "AB", false},
        {"\xC3\xA9", "\xC3\x89", false}, // only ASCII letters fold
        {"\xC3\xA9", "\xC3\xA9", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.user << " vs " << row.name);
        EXPECT_EQ(button_name_matches(row.user, row.name), row.matches);
    }
}

// Frames of a simulated clock: (time, held) pairs fed in order, and the frames that fire.
struct Frame {
    std::uint64_t now;
    bool held;
    // The value `update` must return on this frame.
    bool fires;
};

// Takes the timer by reference, so its state carries over from frame to frame and the order of the
// list matters.
void run_frames(ChordTimer& timer, std::uint64_t hold_ms, std::initializer_list<Frame> frames) {
    for (const Frame& frame : frames) {
        SCOPED_TRACE(testing::Message() << "t=" << frame.now << (frame.held ? " held" : " up"));
        EXPECT_EQ(timer.update(frame.held, frame.now, hold_ms), frame.fires);
    }
}

TEST(ChordTimer, FiresOnceWhenTheHoldTimeIsReached) {
    ChordTimer timer;
    // The hold starts at 1000, so 1499 is 499 ms and too early, while 1500 is exactly 500 ms and
    // fires. The frames at 1516 and 5000 show that holding on does not fire again.
    run_frames(timer, 500,
               {{1000, true, false},
                {1200, true, false},
                {1499, true, false},
                {1500, true, true},
                {1516, true, false},
                {5000, true, false}});
}

TEST(ChordTimer, ShortReleaseKeepsTheHoldLongReleaseRestartsIt) {
    ChordTimer timer;
    // The second half shows that a slip after firing does not arm the timer again: at 2400 the
    // chord has been down far longer than 500 ms, yet nothing fires. Only the release seen at
    // 2520, 120 ms after 2400, ends that hold, and the next one fires at 3200, 500 ms after 2700.
    run_frames(timer, 500,
               {{1000, true, false},
                {1050, true, false},
                {1100, false, false},
                {1169, false, false}, // 119 ms after it was last seen held
                {1200, true, false},  // the same hold: counting from 1000
                {1500, true, true},
                {1600, false, false},
                {1610, false, false}, // 110 ms: a slip, and this hold has fired already
                {1620, true, false},
                {2400, true, false},
                {2450, false, false},
                {2520, false, false}, // 120 ms: the hold is over
                {2700, true, false},  // a new hold from 2700
                {3199, true, false},
                {3200, true, true}});
}

TEST(ChordTimer, ZeroHoldFiresOnTheFirstHeldFrameAndBackwardsClockDoesNotFire) {
    ChordTimer timer;
    // With a hold time of 0 the first held frame already satisfies the limit, and the fired flag
    // stops the second.
    run_frames(timer, 0, {{10, true, true}, {11, true, false}});
    ChordTimer backwards;
    // At 900 the clock is behind the start, which counts as 0 ms held rather than a huge unsigned
    // difference. The start stays at 1000, so the chord fires at 1100.
    run_frames(backwards, 100,
               {{1000, true, false}, {900, true, false}, {1099, true, false}, {1100, true, true}});
}

} // namespace
