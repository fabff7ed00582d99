/*
 * Exercises the speech board through its public calls with hand-picked times, so the results
 * depend on no real clock. Small helpers build requests and read back what a speaker says or has
 * waiting, and no board is shared between tests. Many times sit right beside a limit: a short text
 * lasts 2000 ms, so a line said at 1000 ends at 3000, can be followed from 3350 and holds off
 * ambient lines until 28000. Subtitle ids are put into slots by hand, because the board itself
 * only clears and reports them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarn/ui/speech/board.hpp"

using namespace quarn;

namespace {

constexpr std::uint64_t k_ped = 0x7000100;
constexpr std::uint32_t k_generation = 0x20007;

// Priority 1 is the lowest that isn't ambient, so by default a line may queue and never meets the
// ambient rules. seconds is left untouched, and the tests count on the automatic time.
SpeechRequest line(std::string text, std::uint8_t priority = 1, std::uint64_t ped = k_ped,
                   std::string sender = "mod-a") {
    SpeechRequest request;
    request.command = SpeechRequest::Command::Say;
    request.sender = std::move(sender);
    request.speaker = static_cast<std::int64_t>(ped);
    request.speaker_generation = k_generation;
    request.text = std::move(text);
    request.priority = priority;
    request.size = 1.0f;
    return request;
}

SpeechSpeaker speaker(std::uint64_t ped = k_ped) {
    return {ped, k_generation};
}

// Gives "(none)" both for an unknown speaker and for a silent one, so a test that must tell them
// apart asks find directly.
std::string said(SpeechBoard& board, std::uint64_t ped = k_ped) {
    const SpeechSlot* slot = board.find(speaker(ped));
    return slot != nullptr && slot->line ? slot->line->request.text : std::string("(none)");
}

std::vector<std::string> waiting(SpeechBoard& board, std::uint64_t ped = k_ped) {
    std::vector<std::string> texts;
    if (const SpeechSlot* slot = board.find(speaker(ped))) {
        for (const SpeechRequest& r : slot->queue) {
            texts.push_back(r.text);
        }
    }
    return texts;
}

} // namespace

TEST(SpeechHash, Fnv1a32) {
    // With no bytes the loop never runs and the starting value comes back unchanged.
    EXPECT_EQ(fnv1a_32(""), 0x811c9dc5u);
    // One byte is enough to tell FNV-1a from FNV-1, which multiplies before the xor.
    EXPECT_EQ(fnv1a_32("a"), 0xe40c292cu);
}

TEST(SpeechBoard, LineDurations) {
    constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        std::string text;
        float seconds;
        float secs;
        std::uint64_t ms;
    };
    // Automatic times: 20 * 0.055 + 1.5 = 2.6 s; 200 characters give 12.5 s, cut to 9 s; "hi"
    // gives 1.61 s, raised to 2 s. secs is a floor under automatic and requested times alike. The
    // 0.5 to 30 s limits come last, which is how infinity becomes 30000.
    const Row rows[] = {
        {"20 characters", std::string(20, 'x'), 0.0f, 0.0f, 2600},
        {"200 characters", std::string(200, 'x'), 0.0f, 0.0f, 9000},
        {"short lines last 2 s", "hi", 0.0f, 0.0f, 2000},
        {"secs 5 lengthens an automatic line", std::string(20, 'x'), 0.0f, 5.0f, 5000},
        {"secs 5 leaves a longer line", std::string(200, 'x'), 0.0f, 5.0f, 9000},
        {"secs 5 lengthens a requested line too", "x", 3.0f, 5.0f, 5000},
        {"requested 45 s", "x", 45.0f, 0.0f, 30000},
        {"requested 0.2 s", "x", 0.2f, 0.0f, 500},
        {"requested NaN is automatic", std::string(20, 'x'), k_nan, 0.0f, 2600},
        {"requested infinity", "x", std::numeric_limits<float>::infinity(), 0.0f, 30000},
        {"secs NaN is ignored", std::string(20, 'x'), 0.0f, k_nan, 2600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechRequest request = line(row.text);
        request.seconds = row.seconds;
        EXPECT_EQ(speech_duration_ms(request, row.secs), row.ms);
    }
    // Two-byte characters: 20 of them last as long as 20 ASCII ones.
    SpeechRequest accented = line(std::string(20, ' '));
    accented.text.clear();
    for (int i = 0; i < 20; ++i) {
        accented.text += "\xC3\xA9";
    }
    // Counting bytes would see 40 and give 3700 ms.
    EXPECT_EQ(speech_duration_ms(accented, 0.0f), 2600u);

    SpeechBoard board;
    board.secs = 5.0f;
    ASSERT_TRUE(board.say(line(std::string(20, 'x')), true, 1000));
    // The board passes its own secs on: 1000 + 5000, not 1000 + 2600.
    EXPECT_EQ(board.find(speaker())->line->end_ms, 6000u);
}

// Each row prepares a board, makes one request and compares the whole outcome; the rows that
// expect Started pin the other side of a limit.
TEST(SpeechBoard, EveryDropReason) {
    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas can't capture. A failed ASSERT in one leaves
        // only that lambda, and the row goes on.
        void (*before)(SpeechBoard& board);
        SpeechRequest request;
        bool ambient_on;
        std::uint64_t now;
        SayOutcome outcome;
    };
    const auto drop = [](SpeechDrop d) { return SayOutcome(std::unexpected(d)); };
    // For the ambient gap, 3000 - 1000 is under 3000 ms and is refused, while 4000 - 1000 isn't
    // and starts. The earlier line belongs to another ped, or that ped's own talking would refuse
    // the second one.
    const Row rows[] = {
        {"ambient lines are off", [](SpeechBoard&) {}, line("hey", 0), false, 1000,
         drop(SpeechDrop::AmbientOff)},
        {"another ambient line 2 s before",
         [](SpeechBoard& b) { ASSERT_TRUE(b.say(line("hum", 0, 0x9000), true, 1000)); },
         line("hey", 0), true, 3000, drop(SpeechDrop::AmbientGap)},
        {"another ambient line 3 s before",
         [](SpeechBoard& b) { ASSERT_TRUE(b.say(line("hum", 0, 0x9000), true, 1000)); },
         line("hey", 0), true, 4000, LineState::Started},
        {"the same text twice within 6 s",
         [](SpeechBoard& b) {
             ASSERT_TRUE(b.say(line("again"), true, 1000));
             b.advance(4000); // ended at 3000
         },
         line("again"), true, 6900, drop(SpeechDrop::SaidThat)},
        {"the same text after 6 s",
         [](SpeechBoard& b) {
             ASSERT_TRUE(b.say(line("again"), true, 1000));
             // Without this the line would still be current at 7000 and its text refused for that
             // reason, not because of the memory.
             b.advance(4000);
         },
         line("again"), true, 7000, LineState::Started},
        {"the text of the current line",
         [](SpeechBoard& b) { ASSERT_TRUE(b.say(line("now"), true, 1000)); }, line("now", 3), true,
         1500, drop(SpeechDrop::SaidThat)},
        {"the text of a waiting line",
         [](SpeechBoard& b) {
             ASSERT_TRUE(b.say(line("now"), true, 1000));
             ASSERT_EQ(b.say(line("next"), true, 1000), LineState::Queued);
         },
         line("next"), true, 1500, drop(SpeechDrop::SaidThat)},
        {"ambient while the ped talks",
         [](SpeechBoard& b) { ASSERT_TRUE(b.say(line("now"), true, 1000)); }, line("hey", 0), true,
         1500, drop(SpeechDrop::TalkedLately)},
        {"ambient within 25 s of a line",
         [](SpeechBoard& b) {
             ASSERT_TRUE(b.say(line("now"), true, 1000));
             b.advance(3000);
         },
         line("hey", 0), true, 27999, drop(SpeechDrop::TalkedLately)},
        {"ambient 25 s after a line",
         [](SpeechBoard& b) {
             ASSERT_TRUE(b.say(line("now"), true, 1000));
             b.advance(3000);
         },
         line("hey", 0), true, 28000, LineState::Started},
        {"a fifth waiting line of equal priority",
         [](SpeechBoard& b) {
             ASSERT_TRUE(b.say(line("now"), true, 1000));
             for (int i = 0; i < 4; ++i) {
                 ASSERT_EQ(b.say(line("wait " + std::to_string(i)), true, 1000), LineState::Queued);
             }
         },
         line("one more"), true, 1000, drop(SpeechDrop::QueueFull)},
        {"a 49th speaker while all talk",
         [](SpeechBoard& b) {
             // All speakers share one text, which works since memories are kept per speaker. Every
             // slot holds a current line, so none can be given up for a newcomer.
             for (std::uint64_t p = 0; p < 48; ++p) {
                 ASSERT_TRUE(b.say(line("line", 1, 0x100000 + p * 0x100), true, 1000));
             }
         },
         line("line"), true, 1000, drop(SpeechDrop::TooManySpeakers)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SpeechBoard board;
        row.before(board);
        EXPECT_EQ(board.say(row.request, row.ambient_on, row.now), row.outcome);
    }
    EXPECT_EQ(speech_drop_text(SpeechDrop::QueueFull), "the ped's queue is full");
    EXPECT_EQ(speech_drop_text(SpeechDrop::NoSpeaker), "the ped isn't there");
}

TEST(SpeechBoard, AnIdleSpeakerMakesRoomForANewOne) {
    SpeechBoard board;
    for (std::uint64_t p = 0; p < 48; ++p) {
        // Speaker 5 starts at 0 and is due to end at 2000; the others run from 10000 to 12000,
        // which leaves it the only idle one.
        ASSERT_TRUE(board.say(line("line " + std::to_string(p), 1, 0x100000 + p * 0x100), true,
                              p == 5 ? 0 : 10000));
    }
    board.advance(10000); // speaker 5's line has ended; it remembers its text
    // The ambient pause until 2000 + 25000 = 27000 keeps the idle slot, though its text memory ran
    // out at 6000.
    ASSERT_EQ(board.slots().size(), 48u);
    EXPECT_EQ(board.say(line("new"), true, 10000), LineState::Started);
    EXPECT_EQ(board.slots().size(), 48u);
    EXPECT_EQ(board.find({0x100000 + 5 * 0x100, k_generation}), nullptr);
}

TEST(SpeechBoard, TheQueueKeepsPriorityOrderAndAFullQueueGivesWayToMoreImportantLines) {
    SpeechBoard board;
    // No later line has a priority above 3, so nothing interrupts and each request is decided by
    // the queue.
    ASSERT_EQ(board.say(line("now", 3), true, 1000), LineState::Started);
    EXPECT_EQ(board.say(line("low", 1), true, 1000), LineState::Queued);
    EXPECT_EQ(board.say(line("top", 3), true, 1000), LineState::Queued);
    EXPECT_EQ(board.say(line("mid", 2), true, 1000), LineState::Queued);
    EXPECT_EQ(board.say(line("mid too", 2), true, 1000), LineState::Queued);
    EXPECT_EQ(waiting(board), (std::vector<std::string>{"top", "mid", "mid too", "low"}));
    EXPECT_EQ(board.say(line("also low", 1), true, 1000),
              SayOutcome(std::unexpected(SpeechDrop::QueueFull)));
    // It displaces "low", then goes behind "top", which has the same priority and came first.
    EXPECT_EQ(board.say(line("urgent", 3), true, 1000), LineState::Queued);
    EXPECT_EQ(waiting(board), (std::vector<std::string>{"top", "urgent", "mid", "mid too"}))
        << "the last waiting line, of lower priority, was dropped";
}

TEST(SpeechBoard, AMoreImportantLineInterruptsAndTakesItsSubtitleOff) {
    SpeechBoard board;
    ASSERT_EQ(board.say(line("chatter", 1), true, 1000), LineState::Started);
    board.find(speaker())->game_subtitle = 42;
    EXPECT_EQ(board.say(line("LOOK OUT", 2), true, 1200), LineState::Interrupted);
    EXPECT_EQ(said(board), "LOOK OUT");
    EXPECT_EQ(board.find(speaker())->line->start_ms, 1200u);
    EXPECT_FALSE(board.find(speaker())->game_subtitle);
    EXPECT_EQ(board.subtitles_off, std::vector<std::uint32_t>{42});
    // Equal priority waits.
    EXPECT_EQ(board.say(line("and then", 2), true, 1300), LineState::Queued);
    // An ambient line never interrupts.
    EXPECT_EQ(board.say(line("hum", 0), true, 1300),
              SayOutcome(std::unexpected(SpeechDrop::TalkedLately)));
    EXPECT_EQ(said(board), "LOOK OUT");
}

TEST(SpeechBoard, LinesEndAtTheirTimeAndTheNextStartsAfterTheGap) {
    SpeechBoard board;
    ASSERT_TRUE(board.say(line("first"), true, 1000)); // 2000 ms
    ASSERT_EQ(board.say(line("second"), true, 1000), LineState::Queued);
    board.find(speaker())->game_subtitle = 7;
    board.advance(2999);
    EXPECT_EQ(said(board), "first");
    board.advance(3000);
    EXPECT_EQ(said(board), "(none)");
    EXPECT_EQ(board.subtitles_off, std::vector<std::uint32_t>{7}) << "its game subtitle goes";
    const SpeechSlot& slot = *board.find(speaker());
    EXPECT_EQ(slot.next_start_ms, 3350u);
    EXPECT_EQ(slot.talked_until_ms, 28000u);
    // The gap counts from the end at 3000, so 3350 is the first time the next line may start.
    board.advance(3349);
    EXPECT_EQ(said(board), "(none)");
    board.advance(3350);
    EXPECT_EQ(said(board), "second");
    EXPECT_EQ(board.find(speaker())->line->start_ms, 3350u);
    // A started line starts its layout afresh.
    EXPECT_EQ(board.find(speaker())->layout.mode, SpeechMode::Undecided);
    EXPECT_EQ(board.find(speaker())->layout.sight, SpeechSight::Unknown);

    // Once nothing is left to remember the slot goes: the line ended at 5350, so no ambient line
    // until 30350, and "second" is remembered until 9350.
    board.advance(5350);
    board.advance(30349);
    EXPECT_NE(board.find(speaker()), nullptr);
    board.advance(30350);
    EXPECT_EQ(board.find(speaker()), nullptr);
}

TEST(SpeechBoard, TakePendingEndsTheLineNowAndDrainTakesEveryOne) {
    SpeechBoard board;
    ASSERT_TRUE(board.say(line("cut short"), true, 1000)); // ends at 3000
    board.find(speaker())->game_subtitle = 9;
    const auto taken = board.take_pending(speaker(), 1500);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->line.request.text, "cut short");
    EXPECT_EQ(taken->game_subtitle, std::optional<std::uint32_t>(9));
    EXPECT_TRUE(board.subtitles_off.empty()) << "the caller takes it off";
    // Used only before the next new speaker is added, since growing the slots may move them and
    // leave this reference dangling.
    const SpeechSlot& slot = *board.find(speaker());
    EXPECT_EQ(slot.next_start_ms, 1850u);
    EXPECT_EQ(slot.talked_until_ms, 8000u) << "5 s after the line's planned end";
    // The call returns before touching the times, so an empty take doesn't push the next start
    // back.
    EXPECT_FALSE(board.take_pending(speaker(), 1600)) << "no current line";

    ASSERT_TRUE(board.say(line("long", 1, 0x9000), true, 1000));
    ASSERT_TRUE(board.say(line("late", 1, 0xA000), true, 1000));
    board.find(speaker(0xA000))->line->end_ms = 500; // a clock that went back
    const auto lines = board.drain_pending(2000);
    ASSERT_EQ(lines.size(), 2u);
    // With the planned end in the past the pause counts from just before now: max(1999, 500) +
    // 5000.
    EXPECT_EQ(board.find(speaker(0xA000))->talked_until_ms, 1999u + 5000u);
    EXPECT_EQ(board.lines_being_said(), 0u);
}

TEST(SpeechBoard, ClearClearModAndAGoneSpeaker) {
    SpeechBoard board;
    // The two senders cross over: each has the current line of one ped and a waiting line of the
    // other, so clear_mod has to reach both a current line and a queue.
    ASSERT_TRUE(board.say(line("a1", 1, 0x1000, "mod-a"), true, 1000));
    ASSERT_TRUE(board.say(line("a2", 1, 0x1000, "mod-b"), true, 1000)); // queued
    ASSERT_TRUE(board.say(line("b1", 1, 0x2000, "mod-b"), true, 1000));
    ASSERT_TRUE(board.say(line("b2", 1, 0x2000, "mod-a"), true, 1000)); // queued
    board.find(speaker(0x2000))->game_subtitle = 5;
    board.clear_mod("mod-b", 1500);
    EXPECT_EQ(said(board, 0x1000), "a1");
    EXPECT_TRUE(waiting(board, 0x1000).empty());
    EXPECT_EQ(said(board, 0x2000), "(none)");
    // Only the sender's own lines go; the other mod's waiting line survives the end of the current
    // one.
    EXPECT_EQ(waiting(board, 0x2000), std::vector<std::string>{"b2"});
    EXPECT_EQ(board.subtitles_off, std::vector<std::uint32_t>{5});

    board.clear(speaker(0x1000), 1600);
    EXPECT_EQ(said(board, 0x1000), "(none)");
    board.advance(2000); // b2 starts 350 ms after b1 was cleared
    EXPECT_EQ(said(board, 0x2000), "b2");

    ASSERT_EQ(board.say(line("later", 1, 0x2000), true, 2000), LineState::Queued);
    // Unlike clear, this empties the queue as well, so "later" can't start once the gap ends at
    // 2450.
    board.speaker_gone(speaker(0x2000), 2100);
    EXPECT_EQ(said(board, 0x2000), "(none)");
    EXPECT_TRUE(waiting(board, 0x2000).empty()) << "a gone speaker's lines can never show";
    // The same address with another generation is another speaker.
    SpeechRequest other = line("new ped", 1, 0x2000);
    // The old slot wouldn't allow a start before 2100 + 350 = 2450, so Started at 2100 shows that
    // the new generation got a slot of its own.
    other.speaker_generation = k_generation + 1;
    EXPECT_EQ(board.say(other, true, 2100), LineState::Started);
}
