// The speech host's frame without the movie call: 48 speakers on the board, 8 of them in bubbles
// of 4 lines, 2 in subtitles and the rest too far to show, under a camera that moves every frame
// (the board's per-frame step, the layout with its projections, probes, wrapping and placement,
// and the frame text). And `text_width` over the speech font's whole table. There is no
// reference to compare with.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quarn-rt/utf8.hpp"
#include "quarn/ui/speech/board.hpp"
#include "quarn/ui/speech/font_metrics.hpp"
#include "quarn/ui/speech/layout.hpp"
#include "quarn/ui/speech/text.hpp"
#include "quarn/ui/speech/world.hpp"

namespace {

using namespace quarn;

constexpr std::uint32_t k_generation = 0x10001;
constexpr std::uint64_t k_now = 5000;

// Speakers in a row ahead of the camera; nothing covers them.
class BenchWorld final : public SpeechWorld {
public:
    bool speaker_live(SpeechSpeaker) override { return true; }
    std::optional<Vec3> head(SpeechSpeaker speaker) override {
        const auto i = static_cast<float>((speaker.address >> 8) & 0xFF);
        if (i < 8) {
            return Vec3{(i - 3.5f) * 1.5f, 6.0f + i, 0.0f}; // bubbles, some overlapping
        }
        return Vec3{i, 60.0f + i, 0.0f}; // past the distance setting
    }
    std::optional<CameraState> camera() override { return state; }
    SpeechProbe probe(Vec3, Vec3) override { return {SpeechProbe::Outcome::Clear, {}, 0}; }
    std::optional<std::uint32_t> game_clock() override { return 1; }
    bool cutscene() override { return false; }

    CameraState state{{0, 0, 1.7f}, {0, 0, 0}, 60.0f};
};

SpeechRequest request(std::uint64_t i, std::string text, std::uint8_t mode) {
    SpeechRequest r;
    r.sender = "bench";
    r.speaker = static_cast<std::int64_t>(0x100000 + (i << 8));
    r.speaker_generation = k_generation;
    r.text = std::move(text);
    r.seconds = 30.0f;
    r.speaker_name = "Speaker " + std::to_string(i);
    r.mode = mode;
    r.priority = 1;
    r.size = 1.0f;
    return r;
}

void BM_SpeechHostFrame(benchmark::State& state) {
    BenchWorld world;
    SpeechBoard board;
    const std::string long_text =
        "This is a rather long line of speech, long enough to need four lines of a bubble to "
        "hold it, and then some more words so that it is cut short at the end of the fourth";
    for (std::uint64_t i = 0; i < 48; ++i) {
        // 0..7 bubbles (long), 8..9 subtitles (asked for), the rest bubbles too far to show.
        const std::uint8_t mode = i < 8 ? 0 : (i < 10 ? 2 : 1);
        board.say(request(i, i < 10 ? long_text : "far away " + std::to_string(i), mode), true, 0);
    }
    SpeechDiagnostics diagnostics;
    SpeechLayoutInput input;
    input.now_ms = k_now;
    input.last_frame_ms = k_now;
    // Settle the modes and the distance factors first.
    for (int i = 0; i < 60; ++i) {
        input.now_ms = k_now + static_cast<std::uint64_t>(i) * 16;
        lay_out_speech(board, world, input, diagnostics);
        input.last_frame_ms = input.now_ms;
    }
    SpeechLayout layout;
    float drift = 0.0f;
    for (auto _ : state) {
        drift = drift > 0.5f ? 0.0f : drift + 0.001f;
        world.state.position.x = drift;
        world.state.rotation.z = drift * 0.01f;
        board.advance(input.now_ms);
        layout = lay_out_speech(board, world, input, diagnostics);
        const std::string frame = speech_frame_text(layout.boxes);
        benchmark::DoNotOptimize(frame.data());
    }
    // What the last frame drew, so that the figures show the frame is the one named above.
    double bubbles = 0, bubble_lines = 0, subtitles = 0;
    for (const SpeechFrameBox& box : layout.boxes) {
        (box.kind == 'b' ? bubbles : subtitles) += 1;
        bubble_lines += box.kind == 'b' ? box.box.lines : 0;
    }
    state.counters["bubbles"] = bubbles;
    state.counters["bubble_lines"] = bubble_lines;
    state.counters["subtitles"] = subtitles;
    state.counters["speakers"] = static_cast<double>(board.lines_being_said());
}
BENCHMARK(BM_SpeechHostFrame);

void BM_TextWidthOverTheTable(benchmark::State& state) {
    std::string table;
    for (const char32_t c : speech_font_code_points()) {
        rt::append_utf8(table, c);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(text_width(table, false) + text_width(table, true));
    }
    state.SetItemsProcessed(state.iterations() * 2 *
                            static_cast<std::int64_t>(k_speech_font_glyphs));
}
BENCHMARK(BM_TextWidthOverTheTable);

} // namespace

BENCHMARK_MAIN();
