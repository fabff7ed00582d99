/*
 * Turns the lines on the speech board into the boxes of one frame, and boxes into the text the
 * movie reads. For each slot, lay_out_speech finds the speaker on the screen, spends a small
 * budget of sight probes, settles the line's mode once and gathers a bubble or a subtitle; the two
 * groups are then placed separately and joined, bubbles first. Sight, mode, distance factor and
 * wrapped text outlast the frame in the slot's layout state, so successive calls need the same
 * board and the previous frame's time. The projection, fade, scale and placement functions keep no
 * state.
 */
#include "quarn/ui/speech/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn-rt/format.hpp"

namespace quarn {

namespace {

// The screen when the store gives no usable UI size, and the smallest size taken from it.
constexpr float k_default_width = 1920.0f;
constexpr float k_default_height = 1080.0f;
constexpr float k_min_width = 320.0f;
constexpr float k_min_height = 240.0f;
// The UI scale: the screen's height against 1080 lines, within these bounds.
constexpr float k_ui_base_height = 1080.0f;
constexpr float k_ui_scale_min = 0.5f;
constexpr float k_ui_scale_max = 3.0f;
// A field of view outside (1, 170) degrees is not believed.
constexpr float k_fov_min = 1.0f;
constexpr float k_fov_max = 170.0f;
constexpr float k_default_half_fov = 0.4363f; // radians, 25 degrees
constexpr float k_degrees_to_radians = 3.14159265358979f / 180.0f;
// The projection: how deep in front of the camera a point must be, and how far past the view's
// edges a bubble may still be anchored.
constexpr float k_min_depth = 0.35f;
// Measured in half screens from the centre, where 1 is the view's edge: 1.05 lets an anchor lie 48
// pixels outside a screen 1920 wide.
constexpr float k_edge_x = 1.05f;
constexpr float k_edge_y = 1.1f;
// Heights over the head: the bubble's anchor and the line-of-sight probe's end; a hit this near
// the head counts as the speaker.
constexpr float k_anchor_above_head = 0.32f;
constexpr float k_sight_above_head = 0.25f;
constexpr float k_sight_near_head = 0.6f;
// Probes cost the game a shape test each: a slot is probed at most this often, and at most this
// many slots a frame.
constexpr std::uint64_t k_sight_interval_ms = 400;
constexpr int k_sight_probes_per_frame = 2;
// Fades.
constexpr float k_fade_in_ms = 150.0f;
constexpr float k_fade_out_ms = 400.0f;
// The bubble's distance factor: full up to this share of the distance setting, moving at most
// this much a millisecond (of at most a second counted), and a bubble fainter than the minimum
// is not drawn.
constexpr float k_factor_full_share = 0.8f;
// At this rate a factor crosses from 0 to 1 in 250 ms.
constexpr float k_factor_step_per_ms = 0.004f;
constexpr std::uint64_t k_factor_max_ms = 1000;
constexpr float k_min_alpha = 0.02f;
// Sizes by distance.
constexpr float k_near_m = 8.0f;
constexpr float k_mid_m = 16.0f;
constexpr float k_mid_scale = 0.875f;
constexpr float k_far_scale = 0.75f;
// The scale in percent: steps of 5 within 25..400.
constexpr int k_scale_step = 5;
constexpr int k_scale_min = 25;
constexpr int k_scale_max = 400;
// Boxes.
constexpr float k_bubble_width = 360.0f;
constexpr std::size_t k_bubble_lines = 4;
constexpr float k_subtitle_width = 900.0f;
constexpr std::size_t k_subtitle_lines = 2;
// Placement.
constexpr std::size_t k_max_bubbles = 8;
constexpr int k_overlap_tries = 8;
constexpr float k_overlap_gap = 4.0f;
constexpr float k_tail_height = 12.0f;
constexpr std::size_t k_max_subtitles = 2;
constexpr float k_subtitle_row = 0.82f;
constexpr float k_subtitle_gap = 6.0f;
constexpr float k_percent = 100.0f;

float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 minus(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 raised(Vec3 a, float up) {
    return {a.x, a.y, a.z + up};
}
float length(Vec3 a) {
    return std::sqrt(dot(a, a));
}

std::string_view yes_no(bool value) {
    return value ? "yes" : "no";
}

std::string_view sight_text(SpeechSight sight) {
    switch (sight) {
    case SpeechSight::Covered:
        return "no";
    case SpeechSight::InSight:
        return "yes";
    case SpeechSight::Unknown:
        break;
    }
    return "unknown";
}

// An infinite distance is what place_speaker leaves when the camera or the head is missing.
std::string distance_text(float distance) {
    return std::isfinite(distance) ? rt::format("{:.1}", distance) : std::string("unknown");
}

// A request's size factor: 0, a negative or a non-number size asks for the normal size.
float line_size(float size) {
    return std::isfinite(size) && size > 0.0f ? size : 1.0f;
}

// Where a line's speaker is for this frame.
struct Placement {
    // Infinity fails every comparison with a finite limit, so a speaker that could not be placed
    // counts as too far without a separate flag.
    float distance = std::numeric_limits<float>::infinity();
    SpeechProjection projection;
    std::optional<Vec3> head;
};

Placement place_speaker(SpeechWorld& world, const std::optional<SpeechCamera>& camera,
                        const SpeechScreen& screen, SpeechSpeaker speaker) {
    Placement placement;
    placement.head = world.head(speaker);
    if (!camera || !placement.head) {
        return placement;
    }
    // The distance is taken to the head itself, while the projected point is the bubble's anchor
    // above it.
    placement.distance = length(minus(*placement.head, camera->position));
    placement.projection =
        project_speech_point(*camera, screen, raised(*placement.head, k_anchor_above_head));
    return placement;
}

// Probes the line of sight and logs a change of it.
void check_sight(SpeechSlot& slot, SpeechWorld& world, const SpeechCamera& camera, Vec3 head,
                 std::uint64_t now, SpeechDiagnostics& diagnostics) {
    const SpeechProbe probe = world.probe(camera.position, raised(head, k_sight_above_head));
    // A probe the game could not run says nothing against the line: it counts as in sight.
    const bool clear = probe.outcome != SpeechProbe::Outcome::Hit ||
                       length(minus(probe.position, head)) <= k_sight_near_head ||
                       (probe.entity != 0 && probe.entity == slot.speaker.address);
    // The old value is kept so that only changes are logged: a first probe that finds the line
    // covered is reported, a first probe that finds it in sight is not.
    const SpeechSight before = slot.layout.sight;
    slot.layout.sight = clear ? SpeechSight::InSight : SpeechSight::Covered;
    slot.layout.sight_checked = true;
    slot.layout.sight_checked_ms = now;
    if (slot.layout.sight == SpeechSight::Covered && before != SpeechSight::Covered) {
        diagnostics.log(
            rt::format("speech: ped {:#x} out of sight (covered)", slot.speaker.address));
    } else if (slot.layout.sight == SpeechSight::InSight && before == SpeechSight::Covered) {
        diagnostics.log(rt::format("speech: ped {:#x} back in sight", slot.speaker.address));
    }
}

// Moves the bubble's distance factor toward its target and answers the bubble's alpha.
float bubble_alpha(SpeechSlot& slot, const Placement& at, const SpeechLayoutInput& input,
                   float fade) {
    // Only a probe that found cover hides the bubble; an unknown sight counts as visible here.
    const bool visible = at.projection.on_screen && slot.layout.sight != SpeechSight::Covered;
    const float target =
        visible ? speech_distance_target(at.distance, input.distance_setting) : 0.0f;
    // The times are unsigned, so the difference is taken only when it is positive. A clock that
    // stands still or goes back gives 0 and leaves the factor where it is.
    const std::uint64_t elapsed =
        std::min(input.now_ms > input.last_frame_ms ? input.now_ms - input.last_frame_ms : 0,
                 k_factor_max_ms);
    const float step = k_factor_step_per_ms * static_cast<float>(elapsed);
    float& factor = slot.layout.factor;
    // Clamping at the target stops the step from overshooting. With frames of 16 ms the step is
    // 0.064, so a bubble coming into view takes 16 frames to reach a target of 1.
    factor = factor < target ? std::min(target, factor + step) : std::max(target, factor - step);
    return fade * factor;
}

// The first reason that applies is the one counted: a bubble both off the screen and covered adds
// to off_screen alone. What is left for `fading` is a bubble in view and in range whose alpha is
// still too low.
void count_skip(SpeechSkips& skips, const SpeechSlot& slot, const Placement& at, float limit) {
    if (!at.projection.on_screen) {
        ++skips.off_screen;
    } else if (slot.layout.sight == SpeechSight::Covered) {
        ++skips.covered;
    } else if (!(at.distance < limit)) {
        ++skips.far;
    } else {
        ++skips.fading;
    }
}

SpeechFrameBox make_box(char kind, const SpeechLine& line, SpeechLayoutState& state, float scale,
                        std::size_t width, std::size_t lines) {
    const SpeechRequest& request = line.request;
    SpeechFrameBox box;
    box.kind = kind;
    box.scale = speech_scale_percent(scale);
    box.colour = request.name_colour & 0xFFFFFFu;
    // The text is cleaned and wrapped once and kept in the slot's state, so `width` and `lines`
    // count only on the first call. This works because a line's mode, once settled, is not changed
    // by the layout. The scale is no part of the wrapping, so a speaker walking away changes the
    // size but not the line breaks.
    if (!state.box) {
        state.box = wrap_speech_text(clean_speech_text(request.speaker_name),
                                     speech_display_text(request.text, request.symbol),
                                     static_cast<float>(width), lines);
    }
    box.box = *state.box;
    box.priority = request.priority;
    box.start_ms = line.start_ms;
    return box;
}

// TAB separates the fields and LF the boxes, so either of them inside a text would shift
// everything the movie reads after it. CR is kept for the text, where it parts the lines of a box,
// but not for the name, which is a single line.
void append_field(std::string& out, std::string_view text, bool keep_cr) {
    for (const char c : text) {
        const bool breaks = c == '\t' || c == '\n' || (c == '\r' && !keep_cr);
        out.push_back(breaks ? ' ' : c);
    }
}

} // namespace

SpeechScreen speech_screen(std::optional<float> width, std::optional<float> height) {
    SpeechScreen screen;
    // One unusable dimension discards both, so a stored width is not paired with the default
    // height. NaN fails the comparisons; infinity passes them and needs the separate test.
    if (width && height && *width >= k_min_width && *height >= k_min_height &&
        std::isfinite(*width) && std::isfinite(*height)) {
        screen.width = *width;
        screen.height = *height;
    } else {
        screen.width = k_default_width;
        screen.height = k_default_height;
    }
    // A height of 1440 gives 1.33, while 480 gives 0.44 and is raised to 0.5.
    screen.ui_scale = std::clamp(screen.height / k_ui_base_height, k_ui_scale_min, k_ui_scale_max);
    return screen;
}

SpeechCamera speech_camera(const CameraState& state) {
    // A NaN field of view fails both comparisons below and takes the default. Within the bounds
    // the half angle stays between 0.5 and 85 degrees, so the cosine that is divided by cannot be
    // 0. The rows are passed by position and must follow the order of SpeechCamera's fields.
    const MatrixRows rows = euler_to_matrix(state.rotation);
    const float fov = state.fov_degrees;
    const float half =
        fov > k_fov_min && fov < k_fov_max ? fov / 2.0f * k_degrees_to_radians : k_default_half_fov;
    // sin / cos: the library links no C runtime, and libmingwex's tanf calls the runtime's tan.
    return {state.position, rows.r0, rows.r1, rows.r2, std::sin(half) / std::cos(half)};
}

SpeechProjection project_speech_point(const SpeechCamera& camera, const SpeechScreen& screen,
                                      Vec3 point) {
    const Vec3 offset = minus(point, camera.position);
    const float depth = dot(offset, camera.forward);
    // The negated comparisons also catch NaN. Past this line the depth and the tangent are
    // positive, so the divisions below have no zero divisor and a point behind the camera is not
    // mirrored onto the screen.
    if (!(depth > k_min_depth) || !(camera.tan_half_fov > 0.0f)) {
        return {};
    }
    // The field of view is the vertical one, so the horizontal extent is widened by the aspect.
    // With 1920 by 1080, a tangent of 0.5 and a depth of 10, a point 4 to the right gives x = 0.45
    // and lands at 1392; a point 1 up gives y = 0.2 and lands at 432.
    const float aspect = screen.width / screen.height;
    const float x = dot(offset, camera.right) / (aspect * camera.tan_half_fov * depth);
    const float y = dot(offset, camera.up) / (camera.tan_half_fov * depth);
    SpeechProjection projection;
    projection.on_screen = std::fabs(x) <= k_edge_x && std::fabs(y) <= k_edge_y;
    projection.x = screen.width * (x / 2.0f + 0.5f);
    // The sign of y is turned because screen rows grow downwards.
    projection.y = screen.height * (0.5f - y / 2.0f);
    return projection;
}

// The lower of the two ramps wins. For a line from 0 to 3000 ms the fade is 0.5 at 75 ms, 1 in the
// middle and 0.25 at 2900 ms. Times before the start or after the end give 0, and the guards keep
// the unsigned differences from wrapping.
float speech_fade(std::uint64_t now_ms, std::uint64_t start_ms, std::uint64_t end_ms) {
    const float in = static_cast<float>(now_ms > start_ms ? now_ms - start_ms : 0) / k_fade_in_ms;
    const float out = static_cast<float>(end_ms > now_ms ? end_ms - now_ms : 0) / k_fade_out_ms;
    return std::min({1.0f, in, out});
}

// With a limit of 30 the factor is 1 up to 24, 0.5 at 27 and 0 from 30 on. The division is reached
// only between the two bounds, where its divisor is above 0; a NaN distance ends at 0.
float speech_distance_target(float distance, float limit) {
    const float full = k_factor_full_share * limit;
    if (distance <= full) {
        return 1.0f;
    }
    if (!(distance < limit)) {
        return 0.0f;
    }
    return (limit - distance) / (limit - full);
}

float speech_distance_scale(float distance) {
    if (distance < k_near_m) {
        return 1.0f;
    }
    return distance < k_mid_m ? k_mid_scale : k_far_scale;
}

// Rounds to the nearest step of 5: 0.875 becomes 17.5 steps, rounded up to 18, so 90 percent. The
// clamp to 10 comes before the cast to keep it in the range of int, and NaN is answered earlier
// because no clamp would remove it.
int speech_scale_percent(float scale) {
    if (std::isnan(scale)) {
        return static_cast<int>(k_percent);
    }
    const float steps = std::floor(std::clamp(scale, 0.0f, 10.0f) * 20.0f + 0.5f);
    return std::clamp(k_scale_step * static_cast<int>(steps), k_scale_min, k_scale_max);
}

SpeechMode decide_speech_mode(std::uint8_t setting, std::uint8_t line_mode, bool ambient,
                              bool bubble_possible) {
    // A setting other than 0 overrides the line's own mode. Under rule 1 a line that cannot have a
    // bubble is hidden, even if it asked for a subtitle. Under rule 2 a subtitle needs a possible
    // bubble or a line that asked for one. Any other rule prefers the bubble and falls back to a
    // subtitle, except for ambient lines.
    const std::uint8_t rule = setting != 0 ? setting : line_mode;
    if (rule == 1) {
        return bubble_possible ? SpeechMode::Bubble : SpeechMode::Hidden;
    }
    if (rule == 2) {
        return bubble_possible || line_mode == 2 ? SpeechMode::Subtitle : SpeechMode::Hidden;
    }
    if (bubble_possible) {
        return SpeechMode::Bubble;
    }
    return ambient ? SpeechMode::Hidden : SpeechMode::Subtitle;
}

// The box's x and y are the middle of its bottom edge, and the tail counts as part of its height.
// At 100 percent a box 100 wide and 40 high at (200, 300) covers 150 to 250 across and 248 to 300
// down.
SpeechRect bubble_rect(const SpeechFrameBox& box) {
    const float scale = static_cast<float>(box.scale) / k_percent;
    const float half = box.box.width * scale / 2.0f;
    return {box.x - half, box.y - scale * (box.box.height + k_tail_height), box.x + half, box.y};
}

std::optional<std::size_t> find_overlapping_box(std::span<const SpeechFrameBox> placed,
                                                const SpeechFrameBox& box) {
    const SpeechRect a = bubble_rect(box);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const SpeechRect b = bubble_rect(placed[i]);
        // The comparisons are strict, so boxes that merely touch do not overlap.
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<SpeechFrameBox> place_bubbles(std::vector<SpeechFrameBox> bubbles) {
    // Nearest first: the nearest bubble keeps its place, the others give way to those before them,
    // and the farthest are dropped when there are too many.
    std::stable_sort(
        bubbles.begin(), bubbles.end(),
        [](const SpeechFrameBox& a, const SpeechFrameBox& b) { return a.distance < b.distance; });
    if (bubbles.size() > k_max_bubbles) {
        bubbles.resize(k_max_bubbles);
    }
    for (std::size_t i = 1; i < bubbles.size(); ++i) {
        const std::span<const SpeechFrameBox> before(bubbles.data(), i);
        // A bubble only ever moves up, so it cannot hit the same box twice. The eighth bubble has
        // seven before it: seven moves at most and one try to find it clear. Raising k_max_bubbles
        // therefore means raising k_overlap_tries too.
        for (int tries = 0; tries < k_overlap_tries; ++tries) {
            const auto hit = find_overlapping_box(before, bubbles[i]);
            if (!hit) {
                break;
            }
            bubbles[i].y = bubble_rect(bubbles[*hit]).top - k_overlap_gap;
        }
    }
    return bubbles;
}

std::vector<SpeechFrameBox> place_subtitles(std::vector<SpeechFrameBox> subtitles,
                                            const SpeechScreen& screen) {
    // This first order decides who is kept: higher priority first, then the older line. It has to
    // come before the cut, and the second sort after it, or the newest lines would push out more
    // important ones.
    std::stable_sort(subtitles.begin(), subtitles.end(),
                     [](const SpeechFrameBox& a, const SpeechFrameBox& b) {
                         if (a.priority != b.priority) {
                             return a.priority > b.priority;
                         }
                         return a.start_ms < b.start_ms;
                     });
    if (subtitles.size() > k_max_subtitles) {
        subtitles.resize(k_max_subtitles);
    }
    // The newer drawn lowest.
    std::stable_sort(
        subtitles.begin(), subtitles.end(),
        [](const SpeechFrameBox& a, const SpeechFrameBox& b) { return a.start_ms > b.start_ms; });
    float y = k_subtitle_row * screen.height;
    for (SpeechFrameBox& subtitle : subtitles) {
        subtitle.x = screen.width / 2.0f;
        subtitle.y = y;
        // Each further subtitle goes higher by this one's scaled height and the gap. On a screen
        // of 1080 lines the first sits at 885.6; if it is 40 high at 100 percent, the next sits at
        // 839.6.
        y -= screen.ui_scale * k_subtitle_gap +
             static_cast<float>(subtitle.scale) / k_percent * subtitle.box.height;
    }
    return subtitles;
}

// Out-of-range values are caught first because std::lround has no defined result for them. Halves
// round away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t frame_integer(float value) {
    constexpr float k_max = 2147483647.0f; // rounds up to 2^31 as a float
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= k_max) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -k_max) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(std::lround(value));
}

std::string speech_frame_text(std::span<const SpeechFrameBox> boxes) {
    std::string out;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const SpeechFrameBox& box = boxes[i];
        if (i != 0) {
            out.push_back('\n');
        }
        // Rounded down, so 100 is written only for a full alpha.
        const float alpha = std::floor(std::clamp(box.alpha, 0.0f, 1.0f) * k_percent);
        const std::int32_t name_height = box.box.name.empty() ? 0 : k_speech_name_height;
        out += rt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t", box.kind, frame_integer(box.x),
                          frame_integer(box.y), box.scale, frame_integer(alpha),
                          box.colour & 0xFFFFFFu, frame_integer(box.box.width),
                          frame_integer(box.box.height), name_height);
        append_field(out, box.box.name, false);
        out.push_back('\t');
        append_field(out, box.box.text, true);
    }
    return out;
}

SpeechLayout lay_out_speech(SpeechBoard& board, SpeechWorld& world, const SpeechLayoutInput& input,
                            SpeechDiagnostics& diagnostics) {
    SpeechLayout layout;
    std::optional<SpeechCamera> camera;
    // Without a camera no speaker is near, so a line still undecided is settled in this frame as
    // one without a possible bubble.
    if (const auto state = world.camera()) {
        camera = speech_camera(*state);
    }
    const float limit = input.distance_setting;
    // The budget is shared in slot order. When three new lines start near the camera, two are
    // probed and settled now; the third stays undecided, shows nothing and gets its turn in the
    // next frame.
    int probes_left = k_sight_probes_per_frame;
    std::vector<SpeechFrameBox> bubbles;
    std::vector<SpeechFrameBox> subtitles;
    for (SpeechSlot& slot : board.slots()) {
        if (!slot.line || !world.speaker_live(slot.speaker)) {
            continue;
        }
        const SpeechLine& line = *slot.line;
        SpeechLayoutState& state = slot.layout;
        const Placement at = place_speaker(world, camera, input.screen, slot.speaker);
        const bool near = at.projection.on_screen && at.distance <= limit;
        const bool sight_due =
            !state.sight_checked || input.now_ms - state.sight_checked_ms >= k_sight_interval_ms;
        // Subtitles and hidden lines are left out, since sight no longer affects them. The camera
        // and the head can be dereferenced because `near` needs a placed speaker.
        if (near && (state.mode == SpeechMode::Undecided || state.mode == SpeechMode::Bubble) &&
            sight_due && probes_left > 0) {
            --probes_left;
            check_sight(slot, world, *camera, *at.head, input.now_ms, diagnostics);
        }
        // Settled once for this state: a bubble whose speaker later walks out of range fades away
        // and does not turn into a subtitle.
        if (state.mode == SpeechMode::Undecided) {
            if (near && state.sight == SpeechSight::Unknown) {
                continue; // a bubble may be possible: the probe comes first
            }
            const bool possible = near && state.sight == SpeechSight::InSight;
            state.mode = decide_speech_mode(input.mode_setting, line.request.mode,
                                            line.request.priority == 0, possible);
            diagnostics.log(rt::format(
                "speech: ped {:#x} line shown as {} ({} m, on screen {}, line of sight {})",
                slot.speaker.address, speech_mode_name(state.mode), distance_text(at.distance),
                yes_no(at.projection.on_screen), sight_text(state.sight)));
        }
        const float fade = speech_fade(input.now_ms, line.start_ms, line.end_ms);
        const float size =
            input.screen.ui_scale * line_size(line.request.size) * input.size_setting;
        if (state.mode == SpeechMode::Bubble) {
            // This must run before the skip below, so that the factor keeps moving while the
            // bubble is not drawn. Otherwise a speaker returning to the screen would show up at
            // the old strength.
            const float alpha = bubble_alpha(slot, at, input, fade);
            if (!at.projection.on_screen || alpha < k_min_alpha) {
                count_skip(layout.skips, slot, at, limit);
                continue;
            }
            // On a screen of 1440 lines, with the other factors at 1, a speaker 10 m away gives
            // 1.33 * 0.875 = 1.17, written as 115 percent.
            SpeechFrameBox box =
                make_box('b', line, state, size * speech_distance_scale(at.distance),
                         k_bubble_width, k_bubble_lines);
            box.x = at.projection.x;
            box.y = at.projection.y;
            box.alpha = alpha;
            box.distance = at.distance;
            bubbles.push_back(std::move(box));
        } else if (state.mode == SpeechMode::Subtitle) {
            SpeechFrameBox box =
                make_box('s', line, state, size, k_subtitle_width, k_subtitle_lines);
            // A subtitle ignores distance in both alpha and size; its position comes from
            // place_subtitles.
            box.alpha = fade;
            subtitles.push_back(std::move(box));
        }
    }
    layout.boxes = place_bubbles(std::move(bubbles));
    for (SpeechFrameBox& subtitle : place_subtitles(std::move(subtitles), input.screen)) {
        layout.boxes.push_back(std::move(subtitle));
    }
    return layout;
}

} // namespace quarn
