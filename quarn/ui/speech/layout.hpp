// The speech host's layout of one frame: each speaker's head projected onto the screen, its line
// of sight probed, the line's mode decided once (bubble, subtitle or hidden), its fades, distance
// factor and scale, its text wrapped into a box, the bubbles placed so that they do not overlap
// and the subtitles stacked, and the frame text the speech movie reads.
//
// Pure over what the `SpeechWorld` answers, apart from the diagnostic log lines; the layout
// state it keeps lives in the board's slots. Home thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/game/vec3.hpp"
#include "quarn/ui/speech/board.hpp"
#include "quarn/ui/speech/diagnostics.hpp"
#include "quarn/ui/speech/text.hpp"
#include "quarn/ui/speech/world.hpp"

namespace quarn {

// The screen in pixels and the UI scale (height / 1080, within 0.5..3).
struct SpeechScreen {
    float width = 1920.0f;
    float height = 1080.0f;
    float ui_scale = 1.0f;
};
// The store's UI size when at least 320 x 240, else 1920 x 1080.
SpeechScreen speech_screen(std::optional<float> width, std::optional<float> height);

// The camera as the projection uses it.
struct SpeechCamera {
    Vec3 position;
    Vec3 right;
    Vec3 forward;
    Vec3 up;
    float tan_half_fov = 0.0f;
};
// Axes from the rotation; half the field of view in radians when 1 < fov < 170, else 0.4363.
SpeechCamera speech_camera(const CameraState& state);

struct SpeechProjection {
    bool on_screen = false;
    float x = 0.0f; // pixels
    float y = 0.0f;
};
// The point on the screen: in front deeper than 0.35 m, and within |x| <= 1.05, |y| <= 1.1 of
// the normalised view.
SpeechProjection project_speech_point(const SpeechCamera& camera, const SpeechScreen& screen,
                                      Vec3 point);

// Alpha of a line at `now`: min(1, (now - start) / 150, (end - now) / 400), at least 0.
float speech_fade(std::uint64_t now_ms, std::uint64_t start_ms, std::uint64_t end_ms);
// The bubble's distance factor target: 1 up to 0.8 x `limit`, falling linearly to 0 at `limit`.
float speech_distance_target(float distance, float limit);
// The size step by distance: 1 under 8 m, 0.875 under 16 m, else 0.75.
float speech_distance_scale(float distance);
// 5 x whole part of (scale x 20 + 0.5), within 25..400; a scale that is not a number gives 100.
int speech_scale_percent(float scale);

// The mode of a line: `setting` is `[speech]` mode (0 auto, 1 bubbles, 2 subtitles), `line_mode`
// the request's (0 auto, 1 bubble, 2 subtitle).
SpeechMode decide_speech_mode(std::uint8_t setting, std::uint8_t line_mode, bool ambient,
                              bool bubble_possible);

// One box of the frame.
struct SpeechFrameBox {
    char kind = 'b'; // 'b' bubble, 's' subtitle
    float x = 0.0f;  // bubble: the head on screen; subtitle: half the screen width
    float y = 0.0f;  // the box's bottom (a bubble's with its tail)
    int scale = 100; // percent
    float alpha = 1.0f;
    std::uint32_t colour = 0; // the name's, RGB
    SpeechBox box;
    // For the placement only.
    float distance = 0.0f;
    std::uint8_t priority = 0;
    std::uint64_t start_ms = 0;
};

// The box's extent on screen, for the bubbles' overlap test: x +/- width x scale / 200, from
// y - scale / 100 x (height + 12) to y.
struct SpeechRect {
    float left, top, right, bottom;
};
SpeechRect bubble_rect(const SpeechFrameBox& box);
// The first of `placed` that `box` overlaps (touching is no overlap); none when it is clear.
std::optional<std::size_t> find_overlapping_box(std::span<const SpeechFrameBox> placed,
                                                const SpeechFrameBox& box);
// Bubbles nearest first, at most 8; each after the first moves up to 4 px above the box it
// overlaps, up to 8 times.
std::vector<SpeechFrameBox> place_bubbles(std::vector<SpeechFrameBox> bubbles);
// Subtitles by priority (highest first, then the earlier start), the first 2, the newer of them
// lowest: from 0.82 x height up by ui scale x 6 + scale / 100 x box height each.
std::vector<SpeechFrameBox> place_subtitles(std::vector<SpeechFrameBox> subtitles,
                                            const SpeechScreen& screen);

// One line per box joined by LF, 11 fields joined by TAB: kind, x, y, scale, alpha percent,
// name colour, box width, box height (scale 100), name height (22 with a name, else 0), name,
// text (lines joined by CR). Numbers are decimal integers: a NaN is 0, others saturate to the
// signed 32-bit range.
std::string speech_frame_text(std::span<const SpeechFrameBox> boxes);
// A number as the frame text writes it.
std::int32_t frame_integer(float value);

// What the bubble step skipped this frame.
struct SpeechSkips {
    std::uint32_t off_screen = 0;
    std::uint32_t covered = 0;
    std::uint32_t far = 0;
    std::uint32_t fading = 0;
};

struct SpeechLayoutInput {
    SpeechScreen screen;
    std::uint64_t now_ms = 0;
    std::uint64_t last_frame_ms = 0; // the previous layout, for the distance factor's steps
    float distance_setting = 25.0f;
    float size_setting = 1.0f;
    std::uint8_t mode_setting = 0;
};

struct SpeechLayout {
    std::vector<SpeechFrameBox> boxes; // bubbles, then subtitles
    SpeechSkips skips;
};

// Lays out every current line of the board whose speaker is live. Logs (within the diagnostic
// budget) a line's mode when decided and its line of sight when that changes.
SpeechLayout lay_out_speech(SpeechBoard& board, SpeechWorld& world, const SpeechLayoutInput& input,
                            SpeechDiagnostics& diagnostics);

} // namespace quarn
