/*
 * Turns raw bus events into calls on this mod's handlers and checks the speech requests of other
 * mods. Runtime::dispatch_events reads the ring from the stored cursor, decodes each payload once,
 * offers speech events to the board by way of decode_speech_request, and passes the same values to
 * the matching bus handlers. Speech decoding refuses a missing or mistyped required value, but
 * folds an odd mode, priority or symbol into an accepted one. The polled game and entity events
 * come last, through deliver_game_events.
 */
#include "quarn/core/events.hpp"

#include <array>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/game_event_delivery.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/teardown.hpp"

namespace quarn {

namespace {

// speech_symbol compares whole code points against this list. Adding a symbol means raising the
// array size too, and the header's description states the count.
constexpr std::array<char32_t, 17> k_speech_symbols = {
    0x2605, 0x2665, 0x2666, 0x2660, 0x2663, 0x25CF, 0x25A0, 0x25B2, 0x260E,
    0x26A0, 0x2620, 0x266A, 0x2709, 0x2713, 0x2717, 0x2691, 0x2694,
};

constexpr std::string_view k_command_say = "say";
constexpr std::string_view k_command_clear = "clear";
constexpr std::string_view k_command_clear_mod = "clear_mod";
// Indexes 0 to 10 are required; the symbol at index 11 is optional and so is not counted.
constexpr std::size_t k_say_min_values = 11;
constexpr std::uint32_t k_rgb_mask = 0xFFFFFF;

// An integer or a float value as a 32-bit float.
std::optional<float> number_as_float(std::span<const rt::BusValue> values, std::size_t index) {
    if (index >= values.size()) {
        return std::nullopt;
    }
    // Integers are taken as well, so a sender may write a duration as 2 rather than 2.0.
    if (const auto* i = std::get_if<std::int64_t>(&values[index])) {
        return static_cast<float>(*i);
    }
    if (const auto* f = std::get_if<double>(&values[index])) {
        return static_cast<float>(*f);
    }
    return std::nullopt;
}

// Any mode but 1 and 2 becomes 0 instead of refusing the request. The comparison comes before the
// narrowing, because 257 cast to eight bits would turn into 1.
std::uint8_t speech_mode(std::int64_t mode) {
    return mode == 1 || mode == 2 ? static_cast<std::uint8_t>(mode) : 0;
}

// Keeps 0 and 1, turns negative values into 2 and caps whatever is above 2 at 3: -1 gives 2, 7
// gives 3.
std::uint8_t speech_priority(std::int64_t priority) {
    if (priority == 0 || priority == 1) {
        return static_cast<std::uint8_t>(priority);
    }
    return priority == 2 || priority < 0 ? 2 : 3;
}

// Completes a request whose sender the caller has already set.
std::optional<SpeechRequest> decode_say(std::span<const rt::BusValue> values,
                                        SpeechRequest request) {
    if (values.size() < k_say_min_values) {
        return std::nullopt;
    }
    const auto speaker = rt::bus_value_as_int(values, 2);
    const auto generation = rt::bus_value_as_int(values, 3);
    const std::string* text = rt::bus_value_as_str(values, 4);
    const auto seconds = number_as_float(values, 5);
    const std::string* speaker_name = rt::bus_value_as_str(values, 6);
    const auto colour = rt::bus_value_as_int(values, 7);
    const auto mode = rt::bus_value_as_int(values, 8);
    const auto priority = rt::bus_value_as_int(values, 9);
    const auto size = number_as_float(values, 10);
    // Only presence and type are tested here; a value such as zero seconds passes.
    if (!speaker || !generation || text == nullptr || !seconds || speaker_name == nullptr ||
        !colour || !mode || !priority || !size) {
        return std::nullopt;
    }
    request.command = SpeechRequest::Command::Say;
    request.speaker = *speaker;
    request.speaker_generation = *generation;
    request.text = *text;
    request.seconds = *seconds;
    request.speaker_name = *speaker_name;
    // Bits above the low 24 are dropped: 0x7F123456 becomes 0x123456.
    request.name_colour = static_cast<std::uint32_t>(*colour) & k_rgb_mask;
    request.mode = speech_mode(*mode);
    request.priority = speech_priority(*priority);
    request.size = *size;
    // A missing or non-text value at index 11 just leaves the symbol empty; the request still
    // stands.
    request.symbol = speech_symbol(first_char(rt::bus_value_as_str(values, 11)));
    return request;
}

} // namespace

std::optional<char32_t> first_char(const std::string* text) {
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    std::size_t pos = 0;
    return rt::next_code_point(*text, pos);
}

std::optional<char32_t> speech_symbol(std::optional<char32_t> code_point) {
    if (!code_point) {
        return std::nullopt;
    }
    for (const char32_t symbol : k_speech_symbols) {
        if (symbol == *code_point) {
            return symbol;
        }
    }
    return std::nullopt;
}

std::optional<SpeechRequest> decode_speech_request(std::span<const rt::BusValue> values,
                                                   std::string_view sender) {
    const auto version = rt::bus_value_as_int(values, 0);
    const std::string* command = rt::bus_value_as_str(values, 1);
    // Any positive version is accepted, so a higher number does not by itself refuse a request.
    if (values.size() < 2 || !version || *version <= 0 || command == nullptr) {
        return std::nullopt;
    }
    SpeechRequest request;
    request.sender = std::string(sender);
    if (*command == k_command_clear_mod) {
        request.command = SpeechRequest::Command::ClearMod;
        return request;
    }
    if (*command == k_command_clear) {
        const auto speaker = rt::bus_value_as_int(values, 2);
        const auto generation = rt::bus_value_as_int(values, 3);
        if (!speaker || !generation) {
            return std::nullopt;
        }
        request.command = SpeechRequest::Command::Clear;
        request.speaker = *speaker;
        request.speaker_generation = *generation;
        return request;
    }
    if (*command == k_command_say) {
        return decode_say(values, std::move(request));
    }
    return std::nullopt;
}

void Runtime::dispatch_events(std::uint64_t now_ms) {
    rt::RingRead read;
    {
        // The borrow must end with this block, because deliver_game_events borrows the same cell
        // again and handlers expect to find it free. Without a bus the ring is skipped, but game
        // events are still delivered.
        auto held = services.borrow_mut();
        if (held->bus.state != rt::BusState::NoBus) {
            read = rt::read_bus_events(held->bus.region, held->event_cursor);
        }
    }
    if (read.lost != 0) {
        rt::log("events: {} event(s) from other mods were overwritten before this mod read them",
                read.lost);
    }
    const Ctx context = ctx(now_ms);
    for (const rt::RawBusEvent& event : read.events) {
        const auto values = rt::decode_bus_values(event.payload);
        if (!values) {
            continue; // dropped silently
        }
        // Speech events are not consumed here: they go on to the bus handlers below, even when the
        // request is refused or speech is disabled.
        if (event.name == k_speech_event) {
            std::optional<SpeechRequest> request = decode_speech_request(*values, event.sender);
            if (request && speech.enabled != 0) {
                speech_board_accept(*this, *request, now_ms);
            }
        }
        // The view only points into event and values, so a handler must copy whatever it keeps
        // after returning.
        const BusEventView view{event.name, event.sender, *values};
        for (BusEventBinding& binding : bus_event_handlers) {
            if (binding.handler == nullptr ||
                (binding.name != k_any_event && binding.name != event.name)) {
                continue;
            }
            // An error is logged and does not stop the remaining handlers or events.
            const Result<> result = binding.handler->on_event(context, view);
            if (!result) {
                rt::log("event `{}` handler failed: {}", event.name, error_display(result.error()));
            }
        }
    }
    deliver_game_events(*this, now_ms);
}

} // namespace quarn
