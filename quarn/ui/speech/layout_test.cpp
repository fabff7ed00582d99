/*
 * Pins the layout's rules in two ways: the pure functions are checked against tables of inputs and
 * expected numbers, and the whole pass is run frame by frame over a fake world. In the fixture
 * tests a speaker is put into the world, a line is said on the board, and a frame is then laid out
 * at a chosen time. Board, probe answers and time of the previous frame carry over between frames,
 * so the times inside a test depend on each other: fades, probe intervals and the distance factor
 * are all measured from them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quarn/game/game_test_support.hpp"
#include "quarn/ui/speech/layout.hpp"
#include "quarn/ui/speech/speech_test_support.hpp"

using namespace quarn;
using quarn::testing::FakeSpeechWorld;
using quarn::testing::say_request;
using quarn::testing::test_speaker;

namespace {

// Stands for a screen width, a scale, a requested size or a box value that is not a number. Such
// an input must end in a defined result, as the expected values below show.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// A head straight ahead of the camera at `distance` m, its bubble's anchor on the view's axis.
Vec3 ahead(float distance, float right = 0.0f) {
    // The y axis is the depth in front of the camera. The head sits 0.32 m under the axis so that
    // the bubble's anchor above it projects to the middle of the screen, 960 x 540. The true
    // distance to the head is therefore slightly more than `distance`: about 10.005 m for 10.
    return {right, distance, -0.32f};
}

// `x` is the middle of the box and `y` its bottom. At scale 100, a box at (960, 500) of 200 x 70
// covers 860..1060 across and 418..500 down, since 12 px are added to the height. The kind stays
// 'b' unless the test changes it.
SpeechFrameBox box_at(float x, float y, float width, float height, int scale = 100) {
    SpeechFrameBox box;
    box.x = x;
    box.y = y;
    box.scale = scale;
    box.box.width = width;
    box.box.height = height;
    return box;
}

// Lays out frames over the fake world; the log goes to the simulated host.
class SpeechLayoutTest : public quarn::testing::GameTest {
protected:
    // Hands the pass the time of the previous call and then remembers its own, as the distance
    // factor moves by the time between the two. Screen, distance limit (25 m) and size (1) stay at
    // the input's defaults; a test that needs others calls lay_out_speech itself.
    SpeechLayout frame(std::uint64_t now) {
        SpeechLayoutInput input;
        input.now_ms = now;
        input.last_frame_ms = last;
        input.mode_setting = mode;
        last = now;
        return lay_out_speech(board, world, input, diagnostics);
    }
    // The line must be accepted by the board. ASSERT_TRUE leaves this helper alone, not the test
    // that called it, so after a refusal the test still runs on and its later checks fail too.
    void say(std::uint64_t ped, std::string text, std::uint8_t priority = 1,
             std::uint8_t line_mode = 0, std::uint64_t now = 1000) {
        ASSERT_TRUE(
            board.say(say_request(ped, std::move(text), priority, "Anna", line_mode), true, now));
    }
    // The ped must already have a slot on the board, as the result of `find` is dereferenced
    // directly.
    SpeechMode mode_of(std::uint64_t ped) { return board.find(test_speaker(ped))->layout.mode; }

    SpeechBoard board;
    FakeSpeechWorld world;
    SpeechDiagnostics diagnostics;
    // Zero before the first frame, so a first frame at 1000 counts as 1000 ms of elapsed time,
    // enough for the distance factor to reach its target in one step.
    std::uint64_t last = 0;
    std::uint8_t mode = 0;
};

} // namespace

TEST(SpeechScreen, UiSizeAndScale) {
    struct Row {
        std::optional<float> width, height;
        float w, h, scale;
    };
    // The scale is clamped at both ends: 240 / 1080 is about 0.22 and becomes 0.5, while 4320 /
    // 1080 is 4 and becomes 3. One bad dimension discards both: 319 x 240 gives the full default
    // size, not a mix of the two, and so do a missing width and one that is not a number.
    const Row rows[] = {
        {1920.0f, 1080.0f, 1920, 1080, 1.0f},   {2560.0f, 1440.0f, 2560, 1440, 1440.0f / 1080},
        {320.0f, 240.0f, 320, 240, 0.5f},       {319.0f, 240.0f, 1920, 1080, 1.0f},
        {std::nullopt, 1.0f, 1920, 1080, 1.0f}, {7680.0f, 4320.0f, 7680, 4320, 3.0f},
        {k_nan, 1080.0f, 1920, 1080, 1.0f},
    };
    for (const Row& row : rows) {
        const SpeechScreen s = speech_screen(row.width, row.height);
        EXPECT_EQ(s.width, row.w);
        EXPECT_EQ(s.height, row.h);
        EXPECT_FLOAT_EQ(s.ui_scale, row.scale);
    }
}

TEST(SpeechProjection, ThePointOnTheScreen) {
    CameraState state;
    state.fov_degrees = 60.0f;
    const SpeechCamera camera = speech_camera(state);
    EXPECT_FLOAT_EQ(camera.tan_half_fov, std::tan(30.0f * 3.14159265f / 180.0f));
    // The upper limit is exclusive, so exactly 170 already falls back to the half angle of 0.4363
    // rad, about 25 degrees.
    state.fov_degrees = 170.0f;
    EXPECT_FLOAT_EQ(speech_camera(state).tan_half_fov, std::tan(0.4363f)) << "not believed";
    const SpeechScreen screen = speech_screen(1920.0f, 1080.0f);
    // The projection turned round: the sideways offset in metres that lands on a normalised x of
    // 1.05. With a half angle of 30 degrees it is 1.05 x 1.778 x 0.577 x 10, about 10.78 m.
    const float edge = 1.05f * (16.0f / 9.0f) * camera.tan_half_fov * 10.0f; // x = 1.05 at 10 m
    struct Row {
        const char* name;
        Vec3 point;
        bool on_screen;
        float x, y;
    };
    // The factors 0.999 and 1.01 keep the points clear of the limit, where float rounding could
    // decide either way. A point at 1.05 x 0.999 counts as on screen although its pixel, about
    // 1967, lies right of the 1920 px screen. A depth of exactly 0.35 m is refused because the
    // point must be deeper. The zeros in the off-screen rows are not compared.
    const Row rows[] = {
        {"straight ahead", {0, 10, 0}, true, 960, 540},
        {"up at the top edge", {0, 10, camera.tan_half_fov * 10}, true, 960, 0},
        {"right at 1.05", {edge * 0.999f, 10, 0}, true, 1920 * (1.05f * 0.999f / 2 + 0.5f), 540},
        {"right past 1.05", {edge * 1.01f, 10, 0}, false, 0, 0},
        {"0.35 m in front", {0, 0.35f, 0}, false, 0, 0},
        {"behind", {0, -10, 0}, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SpeechProjection p = project_speech_point(camera, screen, row.point);
        EXPECT_EQ(p.on_screen, row.on_screen);
        if (row.on_screen) {
            EXPECT_NEAR(p.x, row.x, 0.5f);
            EXPECT_NEAR(p.y, row.y, 0.5f);
        }
    }
}

TEST(SpeechLayoutRules, FadesDistanceFactorAndScale) {
    // The rise takes 150 ms and the fall 400 ms: at 1075 the alpha is 75 / 150, at 4800 it is 200
    // / 400. The times are unsigned, so 900 - 1000 would wrap to a huge number and show the line
    // at full alpha; the last check demands 0 instead.
    EXPECT_FLOAT_EQ(speech_fade(1000, 1000, 5000), 0.0f);
    EXPECT_FLOAT_EQ(speech_fade(1075, 1000, 5000), 0.5f);
    EXPECT_FLOAT_EQ(speech_fade(3000, 1000, 5000), 1.0f);
    EXPECT_FLOAT_EQ(speech_fade(4800, 1000, 5000), 0.5f);
    EXPECT_FLOAT_EQ(speech_fade(6000, 1000, 5000), 0.0f);
    EXPECT_FLOAT_EQ(speech_fade(900, 1000, 5000), 0.0f) << "a clock that went back";

    struct Target {
        float distance, factor;
    };
    // With a limit of 25 m the factor is full up to 20 m and then falls over the last 5 m: at 22.5
    // m it is (25 - 22.5) / 5 = 0.5. An infinite distance must end at 0 like any other beyond the
    // limit.
    for (const Target row : {Target{5, 1}, Target{20, 1}, Target{22.5f, 0.5f}, Target{25, 0},
                             Target{40, 0}, Target{std::numeric_limits<float>::infinity(), 0}}) {
        EXPECT_FLOAT_EQ(speech_distance_target(row.distance, 25.0f), row.factor) << row.distance;
    }
    struct Step {
        float distance, scale;
    };
    // The step belongs to the farther range: exactly 8 m is already 0.875 and exactly 16 m already
    // 0.75.
    for (const Step row : {Step{0, 1}, Step{7.9f, 1}, Step{8, 0.875f}, Step{15.9f, 0.875f},
                           Step{16, 0.75f}, Step{20, 0.75f}}) {
        EXPECT_FLOAT_EQ(speech_distance_scale(row.distance), row.scale) << row.distance;
    }
    struct Percent {
        float scale;
        int percent;
    };
    // Percentages go in steps of 5. For 0.875 the sum is 17.5 + 0.5 = 18, giving 90; for 1.03 it
    // is 21.1, giving 105; for 1.024 it is 20.98, whose whole part 20 gives 100. The limits apply
    // afterwards: 0.1 would give 10 and is raised to 25.
    for (const Percent row : {Percent{1, 100}, Percent{0.875f, 90}, Percent{0.75f, 75},
                              Percent{1.03f, 105}, Percent{1.024f, 100}, Percent{0.1f, 25},
                              Percent{-2, 25}, Percent{30, 400}, Percent{k_nan, 100}}) {
        EXPECT_EQ(speech_scale_percent(row.scale), row.percent) << row.scale;
    }
}

TEST(SpeechLayoutRules, TheModeOfALine) {
    struct Row {
        std::uint8_t setting, line_mode;
        bool ambient, possible;
        SpeechMode mode;
    };
    // The setting outranks the line's wish: with bubbles set, a line that asks for a subtitle is
    // hidden when no bubble is possible. With subtitles set, an automatic line still needs a
    // possible bubble, while one that asks for a subtitle is shown regardless. With both on auto,
    // an impossible bubble turns into a subtitle for a normal line and into nothing for an ambient
    // one.
    const Row rows[] = {
        {1, 0, false, true, SpeechMode::Bubble},    {1, 0, false, false, SpeechMode::Hidden},
        {1, 2, false, false, SpeechMode::Hidden},   {2, 0, false, true, SpeechMode::Subtitle},
        {2, 0, false, false, SpeechMode::Hidden},   {2, 2, true, false, SpeechMode::Subtitle},
        {0, 1, false, false, SpeechMode::Hidden},   {0, 1, false, true, SpeechMode::Bubble},
        {0, 2, false, false, SpeechMode::Subtitle}, {0, 2, false, true, SpeechMode::Subtitle},
        {0, 0, false, true, SpeechMode::Bubble},    {0, 0, false, false, SpeechMode::Subtitle},
        {0, 0, true, false, SpeechMode::Hidden},    {0, 0, true, true, SpeechMode::Bubble},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << int(row.setting) << " " << int(row.line_mode) << " "
                                          << row.ambient << " " << row.possible);
        EXPECT_EQ(decide_speech_mode(row.setting, row.line_mode, row.ambient, row.possible),
                  row.mode);
    }
}

TEST(SpeechPlacement, AnOverlappingBubbleMovesAboveTheNearerOne) {
    // The nearer box covers 860..1060 by 418..500 and the farther one 900..1100 by 438..520, so
    // they overlap and the farther one's bottom moves to 418 - 4 = 414. The boxes are passed out
    // of order so that the sort by distance is tested as well.
    SpeechFrameBox near = box_at(960, 500, 200, 70);
    near.distance = 5;
    SpeechFrameBox far = box_at(1000, 520, 200, 70);
    far.distance = 9;
    SpeechFrameBox clear = box_at(200, 500, 100, 48);
    clear.distance = 12;
    const auto placed = place_bubbles({far, clear, near});
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].distance, 5) << "nearest first";
    EXPECT_EQ(placed[1].y, 500 - (70 + 12) - 4) << "4 px above the nearer box";
    EXPECT_FALSE(find_overlapping_box(std::span(placed).first(1), placed[1]));
    EXPECT_EQ(placed[2].y, 500) << "a box that overlaps nothing stays";
    // Touching is no overlap; scale counts.
    EXPECT_FALSE(
        find_overlapping_box(std::vector{box_at(0, 100, 100, 38)}, box_at(100, 100, 100, 38)));
    // At scale 200 the first box is twice as wide, -100..100, and reaches into the second one's
    // 70..170. At scale 100 it would end at 50 and stay clear.
    EXPECT_TRUE(
        find_overlapping_box(std::vector{box_at(0, 100, 100, 38, 200)}, box_at(120, 100, 100, 38)));
    // Eight at most, the nearest.
    std::vector<SpeechFrameBox> many;
    // The boxes are 50 px wide and 100 px apart, so none has to move. Their distances run from 20
    // down to 9, and the eight nearest are 9 to 16 m, which makes 16 the last one kept.
    for (int i = 0; i < 12; ++i) {
        SpeechFrameBox b = box_at(100.0f * i, 500, 50, 48);
        b.distance = 20.0f - i;
        many.push_back(b);
    }
    const auto kept = place_bubbles(many);
    ASSERT_EQ(kept.size(), 8u);
    EXPECT_EQ(kept.back().distance, 16.0f);
}

TEST(SpeechPlacement, TwoSubtitlesOfThreeTheNewestLowest) {
    const SpeechScreen screen = speech_screen(1920.0f, 1080.0f);
    std::vector<SpeechFrameBox> three;
    // With equal priorities the starts 1000 and 2000 are kept and 3000 is dropped. The later of
    // the two, 2000, goes to the bottom at 885.6, and the other is raised by the 6 px gap and the
    // 47 px box.
    for (std::uint64_t start : {3000, 1000, 2000}) {
        SpeechFrameBox b = box_at(0, 0, 400, 47);
        b.kind = 's';
        b.start_ms = start;
        b.priority = 1;
        three.push_back(b);
    }
    auto placed = place_subtitles(three, screen);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].start_ms, 2000u) << "ties keep the earlier starts; the newer is lowest";
    EXPECT_FLOAT_EQ(placed[0].y, 0.82f * 1080);
    EXPECT_EQ(placed[0].x, 960);
    EXPECT_EQ(placed[1].start_ms, 1000u);
    EXPECT_FLOAT_EQ(placed[1].y, 0.82f * 1080 - (6 + 47));
    // A more important line is kept first, whatever its start.
    three[0].priority = 3;
    // Priority decides which two are kept, the start decides their order on screen. The line from
    // 3000 now gets in, pushes out the one from 2000, and is lowest because it is the newer of the
    // pair.
    placed = place_subtitles(three, screen);
    EXPECT_EQ(placed[0].start_ms, 3000u);
    EXPECT_EQ(placed[1].start_ms, 1000u);
}

TEST(SpeechFrameText, FieldsAndNumbers) {
    // Coordinates are rounded (500.6 becomes 501), but the alpha percent is cut, so 0.999 gives
    // 99. The colour loses its top byte: 0x12FFCC00 is written as 0xFFCC00, which is 16763904.
    SpeechFrameBox bubble = box_at(960.4f, 500.6f, 130, 70, 90);
    bubble.alpha = 0.999f;
    bubble.colour = 0x12FFCC00;
    bubble.box.name = "Anna";
    bubble.box.text = "Hello\rthere";
    SpeechFrameBox subtitle = box_at(k_nan, 1e12f, 64, 48);
    subtitle.kind = 's';
    subtitle.alpha = 2.0f;
    SpeechFrameBox low = box_at(-1e12f, -3.0f, 64, 48);
    low.alpha = k_nan;
    // TAB and LF separate fields and boxes, so inside a text they must become spaces, or the
    // reader would split the line in the wrong place. CR stays, as it separates the lines within a
    // text.
    low.box.text = "a\tb\nc";
    const std::vector<SpeechFrameBox> boxes = {bubble, subtitle, low};
    EXPECT_EQ(speech_frame_text(boxes),
              "b\t960\t501\t90\t99\t16763904\t130\t70\t22\tAnna\tHello\rthere\n"
              "s\t0\t2147483647\t100\t100\t0\t64\t48\t0\t\t\n"
              "b\t-2147483648\t-3\t100\t0\t0\t64\t48\t0\t\ta b c");
    EXPECT_EQ(speech_frame_text({}), "");
}

TEST_F(SpeechLayoutTest, ABubbleInSightIsDecidedOnceAndFadesIn) {
    world.put(test_speaker(0x5000), ahead(10));
    say(0x5000, "Hello there");
    SpeechLayout layout = frame(1000);
    ASSERT_EQ(world.probes.size(), 1u);
    EXPECT_FLOAT_EQ(world.probes[0].to.z, -0.32f + 0.25f) << "towards 0.25 m over the head";
    EXPECT_EQ(mode_of(0x5000), SpeechMode::Bubble);
    EXPECT_TRUE(layout.boxes.empty()) << "alpha 0 at the start: fading";
    EXPECT_EQ(layout.skips.fading, 1u);
    const auto texts = log_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "speech: ped 0x5000 line shown as Bubble (10.0 m, on screen yes, line of "
                         "sight yes)"),
              1);
    // At 300 ms the 150 ms rise is over and the alpha is full. The first probe was at 1000, so
    // 1300 is too early for another and 1400 is exactly on the 400 ms interval.
    layout = frame(1300);
    ASSERT_EQ(layout.boxes.size(), 1u);
    const SpeechFrameBox& box = layout.boxes[0];
    EXPECT_EQ(box.kind, 'b');
    EXPECT_NEAR(box.x, 960, 0.5f);
    EXPECT_NEAR(box.y, 540, 0.5f);
    EXPECT_EQ(box.scale, 90) << "0.875 between 8 and 16 m";
    EXPECT_FLOAT_EQ(box.alpha, 1.0f);
    EXPECT_EQ(box.box.name, "Anna");
    EXPECT_EQ(box.colour, 0xFFCC00u);
    EXPECT_EQ(world.probes.size(), 1u) << "not again within 400 ms";
    frame(1400);
    EXPECT_EQ(world.probes.size(), 2u);
    EXPECT_EQ(log_texts().size(), texts.size()) << "the mode is decided once";
}

TEST_F(SpeechLayoutTest, ALineIsWrappedOnceAndTheNextLineForItself) {
    world.put(test_speaker(0x5000), ahead(10));
    say(0x5000, "Hello there");
    frame(1000);
    ASSERT_EQ(frame(1300).boxes.at(0).box.text, "Hello there");
    // A more important line takes over at once: it must not show the first one's box.
    say(0x5000, "Get down", 2, 0, 1400);
    // The new line starts its own fade at 1400, so the box is read at 1700, when it is fully
    // visible. Both the text and the width must come from the second line; a box kept per speaker
    // instead of per line would still hold the first.
    frame(1400);
    const SpeechLayout layout = frame(1700);
    ASSERT_EQ(layout.boxes.size(), 1u);
    EXPECT_EQ(layout.boxes[0].box.text, "Get down");
    EXPECT_EQ(layout.boxes[0].box.width, wrap_speech_text("Anna", "Get down", 360, 4).width);
}

TEST_F(SpeechLayoutTest, TheDistanceFactorMovesAtMost0004PerMillisecond) {
    world.put(test_speaker(0x5000), ahead(22.5f)); // target 0.5
    say(0x5000, "far away");
    frame(1000); // decided; the factor takes its first step of up to 1000 ms
    SpeechSlot& slot = *board.find(test_speaker(0x5000));
    EXPECT_NEAR(slot.layout.factor, 0.5f, 1e-3f) << "the head is a little off the axis";
    world.put(test_speaker(0x5000), ahead(10)); // target 1
    const SpeechLayout layout = frame(1200);
    EXPECT_FLOAT_EQ(slot.layout.factor, 1.0f) << "0.5 + 0.004 x 200 reaches the target";
    ASSERT_EQ(layout.boxes.size(), 1u);
    world.put(test_speaker(0x5000), ahead(30)); // target 0
    // The factor falls by 0.004 x 100 = 0.4 to 0.6 here, and the next 150 ms take the remaining
    // 0.6. At 0 the bubble gets no box and is counted as far.
    frame(1300);
    EXPECT_FLOAT_EQ(slot.layout.factor, 0.6f);
    const SpeechLayout gone = frame(1450);
    EXPECT_FLOAT_EQ(slot.layout.factor, 0.0f);
    EXPECT_TRUE(gone.boxes.empty());
    EXPECT_EQ(gone.skips.far, 1u);
}

TEST_F(SpeechLayoutTest, ProbesAreLimitedAndALineWaitsForItsProbe) {
    for (std::uint64_t i = 0; i < 3; ++i) {
        world.put(test_speaker(0x5000 + i * 0x100), ahead(6, static_cast<float>(i)));
        say(0x5000 + i * 0x100, "line " + std::to_string(i));
    }
    // Three lines want a probe and two get one. The third must stay undecided: settling it now
    // would make it a subtitle for good, although its bubble is possible. At 1016 the first two
    // are still within their 400 ms, so the one new probe goes to the third.
    frame(1000);
    EXPECT_EQ(world.probes.size(), 2u) << "two probes a frame";
    EXPECT_EQ(mode_of(0x5200), SpeechMode::Undecided) << "a bubble may still be possible";
    frame(1016);
    EXPECT_EQ(world.probes.size(), 3u);
    EXPECT_EQ(mode_of(0x5200), SpeechMode::Bubble);
}

TEST_F(SpeechLayoutTest, ACoveredSpeakerGetsASubtitleAndHisOwnHitIsNoCover) {
    world.put(test_speaker(0x5000), ahead(10));
    world.put(test_speaker(0x6000), ahead(10, 1));
    world.put(test_speaker(0x7000), ahead(10, -1));
    // One answer serves whichever ped is probed. The frames lie 100 ms apart, all within 400 ms of
    // the first, so each new answer reaches just the ped that has begun to speak and earlier ones
    // are not probed again.
    world.probe_answer = {SpeechProbe::Outcome::Hit, {0, 5, 0}, 0}; // a wall half-way
    say(0x5000, "behind the wall");
    frame(1000);
    EXPECT_EQ(mode_of(0x5000), SpeechMode::Subtitle);
    world.probe_answer = {SpeechProbe::Outcome::Hit, {1, 5, 0}, 0x6000}; // the speaker himself
    say(0x6000, "hit me");
    frame(1100);
    EXPECT_EQ(mode_of(0x6000), SpeechMode::Bubble);
    // The hit is at the head's x and depth and 0.2 + 0.32 = 0.52 m above it, within the 0.6 m that
    // count as reaching the head.
    world.probe_answer = {SpeechProbe::Outcome::Hit, {-1, 10, 0.2f}, 0}; // within 0.6 m of the head
    say(0x7000, "at my head");
    frame(1200);
    EXPECT_EQ(mode_of(0x7000), SpeechMode::Bubble);
    // A failed probe says nothing against the line.
    world.put(test_speaker(0x8000), ahead(10, 2));
    world.probe_answer = {};
    say(0x8000, "no probe");
    frame(1300);
    EXPECT_EQ(mode_of(0x8000), SpeechMode::Bubble);
}

TEST_F(SpeechLayoutTest, WithoutACameraOnlyNonAmbientAutoLinesShowAsSubtitles) {
    world.camera_state.reset();
    world.put(test_speaker(0x5000), ahead(5));
    world.put(test_speaker(0x6000), ahead(5));
    world.put(test_speaker(0x7000), ahead(5));
    say(0x5000, "auto");
    say(0x6000, "ambient", 0);
    say(0x7000, "bubble please", 1, 1);
    // The frame comes 1000 ms after the lines were said, so the fade is full and a missing box can
    // only come from the line's mode. Without a camera no bubble is possible and no probe is made.
    const SpeechLayout layout = frame(2000);
    EXPECT_EQ(mode_of(0x5000), SpeechMode::Subtitle);
    EXPECT_EQ(mode_of(0x6000), SpeechMode::Hidden);
    EXPECT_EQ(mode_of(0x7000), SpeechMode::Hidden);
    ASSERT_EQ(layout.boxes.size(), 1u);
    EXPECT_EQ(layout.boxes[0].kind, 's');
    EXPECT_TRUE(world.probes.empty());
    const auto texts = log_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "speech: ped 0x5000 line shown as Subtitle (unknown m, on screen no, "
                         "line of sight unknown)"),
              1);
}

TEST_F(SpeechLayoutTest, SightChangesAreLoggedAndSkipsCounted) {
    world.put(test_speaker(0x5000), ahead(10));
    SpeechRequest request = say_request(0x5000, "peekaboo");
    // The line is said at 0 and must still be current at 1900, hence the ten seconds.
    request.seconds = 10.0f;
    ASSERT_TRUE(board.say(request, true, 0));
    EXPECT_EQ(frame(1000).boxes.size(), 1u);
    world.probe_answer = {SpeechProbe::Outcome::Hit, {0, 3, 0}, 0};
    SpeechLayout layout = frame(1100);
    EXPECT_EQ(board.find(test_speaker(0x5000))->layout.sight, SpeechSight::InSight)
        << "not probed again within 400 ms";
    EXPECT_EQ(layout.boxes.size(), 1u);
    // The new probe finds the wall, the target drops to 0 and 300 ms x 0.004 = 1.2 covers the
    // whole way down, so the bubble is already gone in this frame.
    layout = frame(1400);
    EXPECT_EQ(board.find(test_speaker(0x5000))->layout.sight, SpeechSight::Covered);
    EXPECT_EQ(layout.skips.covered, 1u) << "its factor falls to 0 within 250 ms";
    world.probe_answer = {SpeechProbe::Outcome::Clear, {}, 0};
    frame(1800);
    world.put(test_speaker(0x5000), ahead(-10)); // behind the camera
    layout = frame(1900);
    EXPECT_EQ(layout.skips.off_screen, 1u);
    EXPECT_EQ(mode_of(0x5000), SpeechMode::Bubble) << "decided once";
    const auto texts = log_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "speech: ped 0x5000 out of sight (covered)"),
              1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "speech: ped 0x5000 back in sight"), 1);
}

TEST_F(SpeechLayoutTest, SizesMultiplyAndAGoneSpeakerIsLeftOut) {
    world.put(test_speaker(0x5000), ahead(4));
    SpeechRequest big = say_request(0x5000, "big", 1, "Anna");
    big.size = 1.5f;
    ASSERT_TRUE(board.say(big, true, 0));
    world.put(test_speaker(0x6000), ahead(4, 3));
    SpeechRequest odd = say_request(0x6000, "odd size", 1);
    odd.size = k_nan;
    ASSERT_TRUE(board.say(odd, true, 0));
    world.put(test_speaker(0x7000), ahead(4, -3));
    ASSERT_TRUE(board.say(say_request(0x7000, "gone soon"), true, 0));
    // Decides the modes while all three speakers are live. The third is then taken out of the
    // world but not off the board, so the layout itself has to notice that it is gone.
    frame(500);
    world.remove(test_speaker(0x7000));
    SpeechLayoutInput input;
    input.now_ms = 600;
    input.last_frame_ms = 500;
    input.size_setting = 2.0f;
    input.screen = speech_screen(2560.0f, 1440.0f);
    const SpeechLayout layout = lay_out_speech(board, world, input, diagnostics);
    ASSERT_EQ(layout.boxes.size(), 2u);
    // At 4 and about 5 m the distance step is 1, so only the factors given here count: 1.333 x 1.5
    // x 2 = 4 gives 400 percent, and 1.333 x 1 x 2 gives 265. The nearer speaker's box comes
    // first.
    EXPECT_EQ(layout.boxes[0].scale, speech_scale_percent(1440.0f / 1080 * 1.5f * 2.0f));
    EXPECT_EQ(layout.boxes[1].scale, speech_scale_percent(1440.0f / 1080 * 1.0f * 2.0f))
        << "a size that is not a number counts as 1";
}
