/*
 * Runs the speech of one mod: requests are put on the board as they arrive, and once a frame the
 * board is moved on and its lines are shown. Mods on the bus elect one host; a guest keeps its own
 * board current but draws nothing. The host checks whether the game hides speech, then sends the
 * laid-out frame to the movie, or uses the game's own subtitles when the movie is unavailable. The
 * subtitle ids to be removed collect in the board during the frame and are taken off at its end,
 * so that step must stay last among those that add to them.
 */
#include "quarn/ui/speech/phase.hpp"

#include <limits>

#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/ui/speech/text.hpp"

namespace quarn {

namespace {

constexpr std::string_view k_host_line = "this mod draws every mod's speech lines";
constexpr std::string_view k_guest_line = "another mod draws speech lines";

// Gives 0 instead of a wrapped, huge number when `then` is later than `now`. It also serves for
// remaining time, with the end passed first: since(5000, 3200) is 1800, and 0 once the end has
// passed.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

// An unsigned decimal; none for anything else (and for a value past 64 bits).
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    // An empty text would pass the loop untouched and count as the number 0.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently. For 1844674407370955161 a
        // further digit 5 still fits, as it gives the largest 64-bit value, while a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::string outcome_text(const SayOutcome& outcome) {
    if (outcome) {
        return std::string(line_state_text(*outcome));
    }
    return rt::format("dropped: {}", speech_drop_text(outcome.error()));
}

// A handle of 0 or below, or a generation outside the unsigned 32-bit range, names nobody. It is
// tested before the world is asked about the speaker.
bool speaker_named(const SpeechRequest& request) {
    return request.speaker > 0 && request.speaker_generation >= 0 &&
           request.speaker_generation <= std::numeric_limits<std::uint32_t>::max();
}

void take_subtitles_off(SpeechBoard& board) {
    // The list is emptied afterwards, so an id is taken off once and not again in the next frame.
    for (const std::uint32_t line : board.subtitles_off) {
        take_subtitle_off_screen(line);
    }
    board.subtitles_off.clear();
}

void end_gone_speakers(SpeechState& state, std::uint64_t now) {
    for (SpeechSlot& slot : state.board.slots()) {
        // Slots with neither a line nor a queue are passed over, so the world is asked only about
        // speakers that still have something to say.
        if ((slot.line || !slot.queue.empty()) && !state.world->speaker_live(slot.speaker)) {
            state.board.speaker_gone(slot.speaker, now);
        }
    }
}

void elect(SpeechState& state, const SpeechFrameInput& input) {
    // Until a first decision exists the election runs whatever the time, so `state.host` holds a
    // value after this function returns. run_speech_frame relies on that when it dereferences it.
    if (input.now_ms < state.next_election_ms && state.host) {
        return;
    }
    state.next_election_ms = input.now_ms + k_speech_election_ms;
    const bool host = elect_speech_host(input.bus, input.now_ms);
    if (state.host && *state.host == host) {
        return;
    }
    // Read before the new role is stored. An undecided role counts as not host, so a mod that
    // starts as a guest does not clear a frame it never drew.
    const bool lost = state.host.value_or(false);
    state.host = host;
    rt::log("speech: {}", host ? k_host_line : k_guest_line);
    if (lost) {
        push_speech_frame(state.movie, "", state.diagnostics); // what it drew goes
    }
}

bool input_captured(const rt::BusAttachment& bus, std::uint64_t now) {
    // The field is a deadline, not a flag: capture ends by itself once `now` reaches it, even if
    // nobody resets it. The region is shared, hence the atomic load.
    return bus.region != nullptr &&
           __atomic_load_n(&bus.region->input_capture_until_ms, __ATOMIC_ACQUIRE) > now;
}

// A pause is recognised by the game clock standing still: a changed value restarts the wait, and
// an unchanged one counts as paused after k_speech_paused_ms. Pause is tested first and so wins
// over cutscene and menu, which matters because it is the one reason that empties the board.
SpeechHide hide_reason(SpeechState& state, const SpeechFrameInput& input) {
    const std::uint64_t now = input.now_ms;
    bool paused = false;
    if (const auto clock = state.world->game_clock()) {
        if (state.clock_value != clock) {
            state.clock_value = clock;
            state.clock_since_ms = now;
        } else {
            paused = since(now, state.clock_since_ms) >= k_speech_paused_ms;
        }
    } else {
        // Without a reading the old value is forgotten, so the next one counts as a change and the
        // wait starts afresh.
        state.clock_value.reset();
    }
    if (paused) {
        return SpeechHide::Paused;
    }
    if (state.world->cutscene()) {
        return SpeechHide::Cutscene;
    }
    if (input_captured(input.bus, now) || input.prompt_showing || input.menu_shown) {
        return SpeechHide::Menu;
    }
    return SpeechHide::None;
}

void check_hide(SpeechState& state, const SpeechFrameInput& input) {
    // With nothing to show and nothing hidden, the game is not asked.
    const bool idle = state.board.lines_being_said() == 0 && state.board.lines_waiting() == 0;
    // An idle board still checks while something is hidden; otherwise the hidden state could
    // outlast its cause and catch the next line.
    if (input.now_ms < state.next_hide_check_ms || (idle && state.hide == SpeechHide::None)) {
        return;
    }
    state.next_hide_check_ms = input.now_ms + k_speech_hide_check_ms;
    const SpeechHide hide = hide_reason(state, input);
    if (hide == state.hide) {
        return;
    }
    state.hide = hide;
    state.diagnostics.log(hide == SpeechHide::None
                              ? std::string("speech: screen clear: lines shown")
                              : rt::format("speech: hidden ({})", speech_hide_text(hide)));
}

// A paused game's lines would be stale once it goes on: the board is emptied.
void drain_while_paused(SpeechState& state, std::uint64_t now) {
    // The current lines end here, and the ids of those on the game's subtitles join the list that
    // run_speech_frame works off at the end of the same frame. The waiting lines are dropped
    // separately.
    for (const EndedLine& line : state.board.drain_pending(now)) {
        if (line.game_subtitle) {
            state.board.subtitles_off.push_back(*line.game_subtitle);
        }
    }
    state.board.drop_queues();
}

// Each current line not yet on the game's subtitles goes there once, for its remaining time.
void show_on_game_subtitles(SpeechState& state, std::uint64_t now) {
    for (SpeechSlot& slot : state.board.slots()) {
        if (!slot.line || slot.game_subtitle) {
            continue;
        }
        const SpeechRequest& request = slot.line->request;
        const std::string text = clean_speech_text(request.text);
        const std::string name = clean_speech_text(request.speaker_name);
        const SubtitleShown shown =
            show_subtitle(name.empty() ? text : name + ": " + text, since(slot.line->end_ms, now));
        // The id marks the line as shown. If the game did not show it the id stays empty, and the
        // next frame tries again with the time then left.
        if (shown.shown) {
            slot.game_subtitle = static_cast<std::uint32_t>(shown.answer);
        }
    }
}

void lay_out_frame(SpeechState& state, const SpeechFrameInput& input) {
    if (state.board.lines_being_said() == 0) {
        // Nothing to place: the game is not asked for its camera.
        state.skipped = {};
        state.drawn = 0;
        // Kept up to date without lines too, so the distance factor of the next line steps by one
        // frame's time and not by the whole silence before it.
        state.last_layout_ms = input.now_ms;
        push_speech_frame(state.movie, "", state.diagnostics);
        return;
    }
    SpeechLayoutInput layout_input;
    const auto size = ui_size(state.movie.slot.store);
    layout_input.screen =
        size ? speech_screen(size->width, size->height) : speech_screen(std::nullopt, std::nullopt);
    layout_input.now_ms = input.now_ms;
    // Taken before `last_layout_ms` is overwritten below. The other way round the elapsed time
    // would be 0 and the distance factors would never move.
    layout_input.last_frame_ms = state.last_layout_ms;
    layout_input.distance_setting = input.settings.distance;
    layout_input.size_setting = input.settings.size;
    layout_input.mode_setting = input.settings.mode;
    state.last_layout_ms = input.now_ms;
    const SpeechLayout layout =
        lay_out_speech(state.board, *state.world, layout_input, state.diagnostics);
    state.skipped = layout.skips;
    state.drawn = static_cast<std::uint32_t>(layout.boxes.size());
    push_speech_frame(state.movie, speech_frame_text(layout.boxes), state.diagnostics);
}

void log_statistics(SpeechState& state, std::uint64_t now) {
    if (now < state.next_statistics_ms) {
        return;
    }
    // Set before the test for an empty board, so an idle board also waits a full interval before
    // it is counted again.
    state.next_statistics_ms = now + k_speech_statistics_ms;
    const std::size_t said = state.board.lines_being_said();
    const std::size_t waiting = state.board.lines_waiting();
    if (said == 0 && waiting == 0) {
        return; // nothing to tell: the budget stays for what matters
    }
    const SpeechSkips& s = state.skipped;
    state.diagnostics.log(rt::format(
        "speech: {} line(s) being said, {} waiting, {} drawn (bubble steps skipped: {} off "
        "screen, {} covered, {} far, {} fading); frame: {}",
        said, waiting, state.drawn, s.off_screen, s.covered, s.far, s.fading,
        frame_for_log(state.movie.last_frame)));
}

} // namespace

std::string_view speech_hide_text(SpeechHide hide) {
    switch (hide) {
    case SpeechHide::None:
        return "";
    case SpeechHide::Menu:
        return "menu";
    case SpeechHide::Cutscene:
        return "cutscene";
    case SpeechHide::Paused:
        return "game paused";
    }
    return "";
}

// The highest number in the exports' texts wins. Texts of "7", "12" and "x" count as 7, 12 and 0,
// so the second owner is host. On a tie the first in the list stays, so mods that see the same
// order agree. Without a candidate, or without a slot of its own, the mod is not host.
bool choose_speech_host(std::span<const rt::BusExportInfo> exports,
                        std::optional<std::uint32_t> own_slot) {
    const rt::BusExportInfo* best = nullptr;
    std::uint64_t best_value = 0;
    for (const rt::BusExportInfo& e : exports) {
        if (!e.owner_alive || e.kind != rt::k_export_speech_host ||
            e.name != k_speech_host_export) {
            continue;
        }
        const std::uint64_t value = unsigned_decimal(e.text).value_or(0);
        // The null test lets a first candidate with the value 0 in, which the comparison alone
        // would refuse.
        if (best == nullptr || value > best_value) {
            best = &e;
            best_value = value;
        }
    }
    return best != nullptr && own_slot && best->owner_slot == *own_slot;
}

bool elect_speech_host(const rt::BusAttachment& bus, std::uint64_t now_ms) {
    // Without a bus there is nobody to share with, so the mod draws its own lines. With a bus it
    // is not attached to, it has no slot and cannot win.
    if (bus.state == rt::BusState::NoBus || bus.region == nullptr) {
        return true;
    }
    const std::vector<rt::BusExportInfo> exports = rt::list_bus_exports(bus.region, now_ms);
    const std::optional<std::uint32_t> own =
        bus.state == rt::BusState::Attached ? std::optional<std::uint32_t>(bus.slot) : std::nullopt;
    return choose_speech_host(exports, own);
}

void accept_speech_request(SpeechState& state, const SpeechSettings& settings,
                           const SpeechRequest& request, std::uint64_t now_ms) {
    // With speech switched off a request vanishes without a log line.
    if (settings.enabled == 0) {
        return;
    }
    // Set before the command is carried out, so a line accepted now already goes by the current
    // settings.
    state.board.secs = settings.seconds;
    switch (request.command) {
    case SpeechRequest::Command::Say: {
        const SpeechSpeaker speaker = speaker_of(request);
        // Another mod's address is used only once its pool confirms it, generation and all.
        const SayOutcome outcome = speaker_named(request) && state.world->speaker_live(speaker)
                                       ? state.board.say(request, settings.ambient != 0, now_ms)
                                       : std::unexpected(SpeechDrop::NoSpeaker);
        state.diagnostics.log(rt::format("speech: line from {} on ped {:#x}/{}: {}", request.sender,
                                         static_cast<std::uint64_t>(request.speaker),
                                         request.speaker_generation, outcome_text(outcome)));
        break;
    }
    case SpeechRequest::Command::Clear:
        state.board.clear(speaker_of(request), now_ms);
        break;
    case SpeechRequest::Command::ClearMod:
        state.board.clear_mod(request.sender, now_ms);
        break;
    }
}

void run_speech_frame(SpeechState& state, const SpeechFrameInput& input) {
    if (input.settings.enabled == 0) {
        return; // no line is ever taken, and no movie is loaded for them
    }
    const std::uint64_t now = input.now_ms;
    // Kept for drain_speech_for_unload, which is given no time of its own.
    state.last_now_ms = now;
    state.board.secs = input.settings.seconds;
    // This and the next step also run for a guest, so its board is already current if it is
    // elected host later.
    end_gone_speakers(state, now);
    state.board.advance(now);
    elect(state, input);
    if (!*state.host) {
        take_subtitles_off(state.board);
        return;
    }
    check_hide(state, input);
    if (state.hide == SpeechHide::Paused) {
        drain_while_paused(state, now);
    }
    // The movie is updated while speech is hidden too. Of the branches below, a movie that neither
    // shows nor counts as unavailable matches none: nothing is drawn this frame, and the lines'
    // time runs on.
    update_speech_movie(state.movie, now);
    if (state.hide != SpeechHide::None) {
        push_speech_frame(state.movie, "", state.diagnostics);
    } else if (speech_movie_shows(state.movie)) {
        lay_out_frame(state, input);
    } else if (speech_movie_unavailable(state.movie)) {
        show_on_game_subtitles(state, now);
    }
    take_subtitles_off(state.board);
    log_statistics(state, now);
}

// Empties the board and hands over what remains as pairs of a flag and a subtitle id; nothing is
// taken off the screen here. A line on the game's subtitles as 42, one without a subtitle and a
// leftover id 7 give {1, 42}, {0, 0} and {1, 7}.
std::vector<PendingSpeech> drain_speech_for_unload(SpeechState& state) {
    std::vector<PendingSpeech> payloads;
    for (const EndedLine& line : state.board.drain_pending(state.last_now_ms)) {
        payloads.push_back({static_cast<std::uint8_t>(line.game_subtitle ? 1 : 0),
                            line.game_subtitle.value_or(0)});
    }
    for (const std::uint32_t line : state.board.subtitles_off) {
        payloads.push_back({1, line});
    }
    state.board.subtitles_off.clear();
    state.board.drop_queues();
    return payloads;
}

} // namespace quarn
