// The frame texts of a few frames of the layout, against the golden file that the speech movie's
// own tests read with the movie's frame reader (assets/movies/test/SpeechTests.hx): what the
// library writes is what the movie must read. On a difference the frames written are left in
// speech_frames.txt.new in the test's build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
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

const std::filesystem::path k_golden =
    std::filesystem::path(QUARN_REPOSITORY_DIR) / "assets/movies/test/speech_frames.txt";

// The header is part of what is compared, so rewording it fails the test until the golden file
// holds the same words.
constexpr std::string_view k_header =
    "# Frame texts of the speech movie, one case a block: \"== \" and its name, the frame's lines\n"
    "# (\"> \", one a box, with TAB, CR and backslash written \\t, \\r and \\\\), then the boxes "
    "the\n"
    "# movie reads from it (\"= \": kind, x, y, scale, alpha, colour, width, height, name height,\n"
    "# the name, the lines joined by |). Written by quarn/ui/speech/frame_text_test.cpp from the\n"
    "# library's layout and read by assets/movies/test/SpeechTests.hx: regenerate it from the\n"
    "# test's speech_frames.txt.new when the layout changes on purpose.\n";

// LF needs no case here because golden_case splits the frame at LF first. The backslash is doubled
// so that a backslash followed by "t" in a text stays distinct from a real TAB.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Builds the expected reading from the box itself, not from the frame text, so it has to repeat
// the rounding of speech_frame_text: an alpha of 0.999 gives 99, not 100. The name height is a
// literal here while speech_frame_text uses k_speech_name_height, so the two must be changed
// together.
std::string describe(const SpeechFrameBox& b) {
    std::string lines = b.box.text;
    for (char& c : lines) {
        c = c == '\r' ? '|' : c;
    }
    std::ostringstream out;
    out << b.kind << ' ' << frame_integer(b.x) << ' ' << frame_integer(b.y) << ' ' << b.scale << ' '
        << frame_integer(std::floor(std::clamp(b.alpha, 0.0f, 1.0f) * 100.0f)) << ' '
        << (b.colour & 0xFFFFFF) << ' ' << frame_integer(b.box.width) << ' '
        << frame_integer(b.box.height) << ' ' << (b.box.name.empty() ? 0 : 22) << " \""
        << b.box.name << "\" \"" << lines << '"';
    return out.str();
}

std::string golden_case(std::string_view name, const std::vector<SpeechFrameBox>& boxes) {
    std::string out = "\n== " + std::string(name) + "\n";
    const std::string frame = speech_frame_text(boxes);
    std::string_view rest = frame;
    while (!rest.empty()) {
        const std::size_t at = rest.find('\n');
        // On the last line `at` is npos and substr takes all that remains. An empty frame skips
        // both loops and leaves the heading alone.
        out += "> " + escaped(rest.substr(0, at)) + "\n";
        rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    }
    for (const SpeechFrameBox& box : boxes) {
        out += "= " + describe(box) + "\n";
    }
    return out;
}

class SpeechFrames : public quarn::testing::GameTest {
protected:
    // Lines said at 0 by the speakers `world` holds, laid out at 1000 and 1500 ms; the boxes of
    // the second frame.
    std::vector<SpeechFrameBox> laid_out(const std::vector<SpeechRequest>& requests,
                                         std::uint8_t mode = 0) {
        // A new board for each case keeps lines and layout state from carrying over. The world is
        // shared by the whole test, but a speaker without a line on this board yields no box.
        SpeechBoard board;
        for (const SpeechRequest& request : requests) {
            EXPECT_TRUE(board.say(request, true, 0));
        }
        SpeechDiagnostics diagnostics;
        SpeechLayoutInput input;
        input.mode_setting = mode;
        input.now_ms = 1000;
        // The first pass probes the sight and settles each line's mode. It takes two passes
        // because a bubble's distance factor moves by elapsed time: the 500 ms up to the second
        // pass allow a step of 2, enough to reach any target between 0 and 1.
        lay_out_speech(board, world, input, diagnostics);
        input.last_frame_ms = 1000;
        input.now_ms = 1500;
        return lay_out_speech(board, world, input, diagnostics).boxes;
    }
    SpeechRequest line(std::uint64_t ped, Vec3 head, std::string text, std::string name = "",
                       std::uint8_t priority = 1) {
        // Putting the speaker into the world is a side effect that the layout depends on, so a
        // request must be built here before laid_out runs. A case that uses 0x5000 again puts it
        // at its new place.
        world.put(test_speaker(ped), head);
        SpeechRequest request = say_request(ped, std::move(text), priority, std::move(name));
        request.seconds = 10.0f;
        return request;
    }

    FakeSpeechWorld world;
};

} // namespace

TEST_F(SpeechFrames, AsTheGoldenFileHoldsThem) {
    std::string text(k_header);
    text += golden_case("a bubble with a name",
                        laid_out({line(0x5000, {0, 6, 0}, "Hello there", "Anna")}));
    SpeechRequest star = line(0x5000, {-2, 12, 1}, "Look!");
    star.symbol = U'\u2605';
    // The frame carries the colour in decimal: 0x3366FF is written as 3368703.
    star.name_colour = 0x3366FF;
    text += golden_case("a bubble without a name, with a symbol", laid_out({star}));
    text += golden_case("two bubbles: the farther moves above the nearer",
                        laid_out({line(0x5000, {0, 5, 0}, "I'm near", "Lucia"),
                                  line(0x6000, {0.2f, 9, 0.3f}, "and I'm farther", "Jason")}));
    SpeechRequest subtitle = line(0x7000, {30, 2, 0}, "You there, stop!", "Guard", 2);
    // With the setting at 0 the line's own mode is the rule, and a line asking for 2 becomes a
    // subtitle whether or not a bubble is possible.
    subtitle.mode = 2;
    text += golden_case("a bubble and a subtitle",
                        laid_out({line(0x5000, {0, 6, 0}, "Hm?"), subtitle}));
    std::vector<SpeechRequest> three;
    // Equal priorities and equal start times leave the order to the stable sorts, so the cut to
    // two drops the line that comes last on the board.
    for (int i = 0; i < 3; ++i) {
        three.push_back(
            line(0x5000 + 0x100 * i, {0, 60, 0}, "Subtitle line " + std::to_string(i), "Mandy"));
        three.back().mode = 2;
    }
    text += golden_case("three subtitles, two drawn", laid_out(three, 2));
    std::string talk;
    for (int i = 0; i < 40; ++i) {
        talk += "blah ";
    }
    text += golden_case("a long line cut to four lines",
                        laid_out({line(0x5000, {0, 4, 0}, talk, "Vickie")}));
    text += golden_case("texts outside the font",
                        laid_out({line(0x5000, {0, 6, 0}, "\xE6\x97\xA5\xE6\x9C\xAC ok \\ done",
                                       "\xD0\x96\xD0\xBE\xD1\x80\xD0\xB0")}));
    // Numbers at their limits, as no layout makes them.
    SpeechFrameBox edge;
    // Built by hand, past the layout, to reach frame_integer's limits: the NaN is written as 0 and
    // 1e12 as 2147483647.
    edge.kind = 's';
    edge.x = std::numeric_limits<float>::quiet_NaN();
    edge.y = 1e12f;
    edge.scale = 400;
    edge.alpha = 0.0f;
    edge.box = wrap_speech_text("", "", 900, 2);
    text += golden_case("a coordinate that is not a number, one past the range", {edge});
    text += golden_case("an empty frame", {});

    // Binary mode on reading and writing keeps line ends as they are, so the comparison is byte
    // for byte. A golden file that cannot be opened reads as empty and fails the test.
    std::ifstream in(k_golden, std::ios::binary);
    std::ostringstream golden;
    golden << in.rdbuf();
    if (golden.str() != text) {
        // The temporary stream closes at the end of this statement, so the new file is complete
        // before the failure is reported.
        std::ofstream("speech_frames.txt.new", std::ios::binary) << text;
        ADD_FAILURE() << k_golden << " differs from the frames written (speech_frames.txt.new in "
                      << std::filesystem::current_path() << ")";
    }
}
