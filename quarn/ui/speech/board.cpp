/*
 * Decides for each speaker which line is said now, which ones wait and which are refused, by
 * comparing millisecond times passed in by the caller. A request enters through say, which finds
 * or makes the speaker's slot and then starts, interrupts, queues or refuses. Regular calls of
 * advance end the lines that ran out and start waiting ones; without them no waiting line ever
 * starts. Every start goes through start_line and every early end through take_pending, which set
 * the times later requests are judged by. Slots live in one vector, so adding or removing one
 * invalidates pointers from find.
 */
#include "quarn/ui/speech/board.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quarn-rt/utf8.hpp"

namespace quarn {

namespace {

constexpr std::uint32_t k_fnv_offset = 0x811C9DC5u;
constexpr std::uint32_t k_fnv_prime = 0x01000193u;
constexpr float k_ms_per_second = 1000.0f;

// A clock that went back counts as no time passed: since(1000, 3000) is 0, where plain unsigned
// subtraction would wrap to a huge gap.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;
}

bool ambient(const SpeechRequest& request) {
    return request.priority == 0;
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        rt::next_code_point(text, pos);
    }
    return count;
}

bool remembers(const SpeechSlot& slot, std::uint32_t hash, std::uint64_t now) {
    return std::any_of(slot.history.begin(), slot.history.end(),
                       [&](const TextMemory& m) { return m.hash == hash && m.until_ms > now; });
}

// Covers what the memory can't: a line may be shown for up to 30 s while its text is remembered
// for 6 s, and a waiting line gets its memory only once it starts.
bool says_or_waits(const SpeechSlot& slot, std::string_view text) {
    if (slot.line && slot.line->request.text == text) {
        return true;
    }
    return std::any_of(slot.queue.begin(), slot.queue.end(),
                       [&](const SpeechRequest& r) { return r.text == text; });
}

// Queued before the first waiting line of lower priority; a full queue gives up its last line
// only to a more important one.
SayOutcome enqueue(SpeechSlot& slot, const SpeechRequest& request) {
    if (slot.queue.size() >= k_speech_queue_limit) {
        // The queue is sorted, so its last line has the lowest priority. On a tie the line that
        // waited first stays.
        if (slot.queue.back().priority >= request.priority) {
            return std::unexpected(SpeechDrop::QueueFull);
        }
        slot.queue.pop_back();
    }
    // Strictly lower, so equal priorities keep their order of arrival: a 2 added to 3, 2, 1 goes
    // between the 2 and the 1.
    const auto at = std::find_if(slot.queue.begin(), slot.queue.end(), [&](const SpeechRequest& r) {
        return r.priority < request.priority;
    });
    slot.queue.insert(at, request);
    return LineState::Queued;
}

// A slot may go only when forgetting it changes no later answer: nothing current or waiting, the
// ambient pause over and every text expired.
bool removable(const SpeechSlot& slot, std::uint64_t now) {
    return !slot.line && slot.queue.empty() && now >= slot.talked_until_ms &&
           std::all_of(slot.history.begin(), slot.history.end(),
                       [&](const TextMemory& m) { return m.until_ms <= now; });
}

} // namespace

std::uint32_t fnv1a_32(std::span<const std::uint8_t> bytes) {
    std::uint32_t hash = k_fnv_offset;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * k_fnv_prime;
    }
    return hash;
}

std::uint32_t fnv1a_32(std::string_view text) {
    return fnv1a_32(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string_view line_state_text(LineState state) {
    switch (state) {
    case LineState::Started:
        return "started";
    case LineState::Queued:
        return "queued";
    case LineState::Interrupted:
        return "interrupted";
    }
    return "?";
}

std::string_view speech_drop_text(SpeechDrop drop) {
    switch (drop) {
    case SpeechDrop::AmbientOff:
        return "ambient lines are off";
    case SpeechDrop::AmbientGap:
        return "another ambient line just started";
    case SpeechDrop::TooManySpeakers:
        return "too many speakers";
    case SpeechDrop::SaidThat:
        return "the ped just said that";
    case SpeechDrop::TalkedLately:
        return "the ped talked lately";
    case SpeechDrop::QueueFull:
        return "the ped's queue is full";
    case SpeechDrop::NoSpeaker:
        return "the ped isn't there";
    }
    return "?";
}

std::string_view speech_mode_name(SpeechMode mode) {
    switch (mode) {
    case SpeechMode::Undecided:
        return "Undecided";
    case SpeechMode::Bubble:
        return "Bubble";
    case SpeechMode::Subtitle:
        return "Subtitle";
    case SpeechMode::Hidden:
        return "Hidden";
    }
    return "?";
}

SpeechSpeaker speaker_of(const SpeechRequest& request) {
    return {static_cast<std::uint64_t>(request.speaker),
            static_cast<std::uint32_t>(request.speaker_generation)};
}

std::uint64_t speech_duration_ms(const SpeechRequest& request, float secs) {
    float seconds = request.seconds;
    // Written as a negated test so that a NaN, like 0 or a negative value, takes the automatic
    // time. 20 characters give 20 * 0.055 + 1.5 = 2.6 s; 200 give 12.5 s, cut to 9 s.
    if (!(seconds > 0.0f)) {
        const float automatic =
            k_speech_auto_per_char * static_cast<float>(characters(request.text)) +
            k_speech_auto_base;
        seconds = std::clamp(automatic, k_speech_auto_min, k_speech_auto_max);
    }
    if (secs > seconds) { // false for a NaN
        seconds = secs;
    }
    // Clamped before the conversion, so an infinite request becomes 30 s and never reaches lround.
    seconds = std::clamp(seconds, k_speech_min_seconds, k_speech_max_seconds);
    return static_cast<std::uint64_t>(std::lround(seconds * k_ms_per_second));
}

SpeechSlot* SpeechBoard::find(SpeechSpeaker speaker) {
    for (SpeechSlot& slot : slots_) {
        if (slot.speaker == speaker) {
            return &slot;
        }
    }
    return nullptr;
}

SpeechSlot* SpeechBoard::slot_for(SpeechSpeaker speaker, std::optional<SpeechDrop>& out_drop) {
    if (SpeechSlot* slot = find(speaker)) {
        return slot;
    }
    if (slots_.size() >= k_speech_max_speakers) {
        // At the limit the first speaker with nothing current or waiting is forgotten, together
        // with its remembered texts and ambient pause.
        const auto idle = std::find_if(slots_.begin(), slots_.end(), [](const SpeechSlot& s) {
            return !s.line && s.queue.empty();
        });
        if (idle == slots_.end()) {
            out_drop = SpeechDrop::TooManySpeakers;
            return nullptr;
        }
        slots_.erase(idle);
    }
    SpeechSlot& slot = slots_.emplace_back();
    slot.speaker = speaker;
    return &slot;
}

SayOutcome SpeechBoard::say(const SpeechRequest& request, bool ambient_on, std::uint64_t now_ms) {
    // Checked before a slot is looked up, so that a line refused here neither adds a slot nor
    // pushes out an idle speaker.
    if (ambient(request)) {
        if (!ambient_on) {
            return std::unexpected(SpeechDrop::AmbientOff);
        }
        if (ambient_started_ && since(now_ms, last_ambient_ms_) < k_speech_ambient_gap_ms) {
            return std::unexpected(SpeechDrop::AmbientGap);
        }
    }
    std::optional<SpeechDrop> drop;
    SpeechSlot* slot = slot_for(speaker_of(request), drop);
    if (slot == nullptr) {
        return std::unexpected(*drop);
    }
    if (remembers(*slot, fnv1a_32(request.text), now_ms) || says_or_waits(*slot, request.text)) {
        return std::unexpected(SpeechDrop::SaidThat);
    }
    // An ambient line that passes here starts at once and never queues, because talked_until_ms is
    // never earlier than next_start_ms.
    if (ambient(request) &&
        (slot->line || !slot->queue.empty() || now_ms < slot->talked_until_ms)) {
        return std::unexpected(SpeechDrop::TalkedLately);
    }
    if (request.priority > 0 && slot->line && slot->line->request.priority < request.priority) {
        // The old line ends first: end_now reports its subtitle id, which start_line clears. An
        // interruption doesn't wait for the gap between lines.
        end_now(*slot, now_ms);
        start_line(*slot, request, now_ms);
        return LineState::Interrupted;
    }
    // Silence alone isn't enough: while others wait or the gap runs, the request queues, so it
    // can't jump ahead of more important lines.
    if (!slot->line && slot->queue.empty() && now_ms >= slot->next_start_ms) {
        start_line(*slot, request, now_ms);
        return LineState::Started;
    }
    return enqueue(*slot, request);
}

void SpeechBoard::start_line(SpeechSlot& slot, SpeechRequest request, std::uint64_t now_ms) {
    const std::uint64_t duration = speech_duration_ms(request, secs);
    // The memory counts from the start of the line: a text started at 1000 is refused until 7000.
    slot.history.push_back({fnv1a_32(request.text), now_ms + k_speech_repeat_ms});
    if (ambient(request)) {
        ambient_started_ = true;
        last_ambient_ms_ = now_ms;
    }
    slot.line = SpeechLine{std::move(request), now_ms, now_ms + duration};
    slot.layout = SpeechLayoutState{};
    slot.game_subtitle.reset();
}

std::optional<EndedLine> SpeechBoard::take_pending(SpeechSpeaker speaker, std::uint64_t now_ms) {
    SpeechSlot* slot = find(speaker);
    if (slot == nullptr || !slot->line) {
        return std::nullopt;
    }
    EndedLine ended{speaker, std::move(*slot->line), slot->game_subtitle};
    // Moving the line out leaves the optional engaged, so it must be reset for the slot to count
    // as silent.
    slot->line.reset();
    slot->game_subtitle.reset();
    slot->next_start_ms = now_ms + k_speech_gap_ms;
    // Avoids wrapping at time 0. The later of this and the planned end counts: a line due to end
    // at 3000 but cut at 1500 holds off ambient lines until 8000.
    const std::uint64_t before = now_ms > 0 ? now_ms - 1 : 0;
    slot->talked_until_ms = std::max(before, ended.line.end_ms) + k_speech_talked_cut_ms;
    return ended;
}

// For ends the board decides itself: the subtitle id goes to subtitles_off, whereas callers of
// take_pending get it in the answer.
void SpeechBoard::end_now(SpeechSlot& slot, std::uint64_t now_ms) {
    if (const auto ended = take_pending(slot.speaker, now_ms); ended && ended->game_subtitle) {
        subtitles_off.push_back(*ended->game_subtitle);
    }
}

std::vector<EndedLine> SpeechBoard::drain_pending(std::uint64_t now_ms) {
    std::vector<EndedLine> lines;
    for (SpeechSlot& slot : slots_) {
        if (auto ended = take_pending(slot.speaker, now_ms)) {
            lines.push_back(std::move(*ended));
        }
    }
    return lines;
}

void SpeechBoard::drop_queues() {
    for (SpeechSlot& slot : slots_) {
        slot.queue.clear();
    }
}

void SpeechBoard::clear(SpeechSpeaker speaker, std::uint64_t now_ms) {
    if (SpeechSlot* slot = find(speaker)) {
        end_now(*slot, now_ms);
    }
}

void SpeechBoard::clear_mod(std::string_view sender, std::uint64_t now_ms) {
    for (SpeechSlot& slot : slots_) {
        std::erase_if(slot.queue, [&](const SpeechRequest& r) { return r.sender == sender; });
        if (slot.line && slot.line->request.sender == sender) {
            end_now(slot, now_ms);
        }
    }
}

void SpeechBoard::speaker_gone(SpeechSpeaker speaker, std::uint64_t now_ms) {
    if (SpeechSlot* slot = find(speaker)) {
        // Its waiting lines could only start and end again at once.
        slot->queue.clear();
        end_now(*slot, now_ms);
    }
}

void SpeechBoard::advance(std::uint64_t now_ms) {
    for (SpeechSlot& slot : slots_) {
        if (slot.line && now_ms >= slot.line->end_ms) {
            const std::uint64_t end = slot.line->end_ms;
            if (slot.game_subtitle) {
                subtitles_off.push_back(*slot.game_subtitle);
            }
            slot.line.reset();
            slot.game_subtitle.reset();
            // Counted from the planned end, not from now_ms, so a late call doesn't stretch the
            // gap: after a line due at 3000 but ended at 4000, the next can start in this same
            // call.
            slot.next_start_ms = end + k_speech_gap_ms;
            slot.talked_until_ms = end + k_speech_talked_ms;
        }
        if (!slot.line && !slot.queue.empty() && now_ms >= slot.next_start_ms) {
            SpeechRequest next = std::move(slot.queue.front());
            slot.queue.erase(slot.queue.begin());
            start_line(slot, std::move(next), now_ms);
        }
        std::erase_if(slot.history, [&](const TextMemory& m) { return m.until_ms <= now_ms; });
    }
    // Done after the loop, since erasing moves the remaining slots.
    std::erase_if(slots_, [&](const SpeechSlot& s) { return removable(s, now_ms); });
}

std::size_t SpeechBoard::lines_being_said() const {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const SpeechSlot& s) { return s.line; }));
}

std::size_t SpeechBoard::lines_waiting() const {
    std::size_t waiting = 0;
    for (const SpeechSlot& slot : slots_) {
        waiting += slot.queue.size();
    }
    return waiting;
}

} // namespace quarn
