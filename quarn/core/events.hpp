// Events: what happened since the last driver call, delivered to the handlers the mod
// registered. `Runtime::dispatch_events` (declared with the runtime) reads the bus event ring,
// hands the speech requests of other mods (`quarn.speech`) to the speech board, calls the bus
// event handlers, then delivers the polled game events and the entity events.
//
// Bus events come from other libraries and are untrusted input: the ring reader checks every
// record (quarn-rt/bus.hpp), a payload that does not decode drops its event silently, and the
// speech decoding checks every value's form before it builds a request.
//
// Also here: two small text helpers of the speech lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn-rt/bus_value.hpp"
#include "quarn/error.hpp"

namespace quarn {

struct Ctx;

// What a bus-event handler receives.
struct BusEventView {
    std::string_view name;
    std::string_view sender; // the sending mod's package name; empty when unknown
    std::span<const rt::BusValue> values;
};

class BusEventHandler {
public:
    virtual ~BusEventHandler() = default;
    virtual Result<> on_event(const Ctx& ctx, const BusEventView& event) = 0;
};

// A handler and the event name it takes ("*": every event).
struct BusEventBinding {
    std::string name;
    std::unique_ptr<BusEventHandler> handler;
};

inline constexpr std::string_view k_speech_event = "quarn.speech";
inline constexpr std::string_view k_any_event = "*";

// A decoded `quarn.speech` request of another mod.
struct SpeechRequest {
    enum class Command : std::uint8_t { Say, Clear, ClearMod };
    Command command = Command::Say;
    std::string sender;
    std::int64_t speaker = 0;            // entity address (say, clear)
    std::int64_t speaker_generation = 0; // (say, clear)
    std::string text;
    float seconds = 0.0f; // 0: automatic
    std::string speaker_name;
    std::uint32_t name_colour = 0; // RGB, low 24 bits
    std::uint8_t mode = 0;         // 0 automatic, 1 bubble, 2 subtitle
    std::uint8_t priority = 0;     // 0 ambient .. 3
    float size = 0.0f;
    std::optional<char32_t> symbol;
};

// The request carried by the values of a `quarn.speech` event from `sender`, or none when the
// values do not have the form of one.
std::optional<SpeechRequest> decode_speech_request(std::span<const rt::BusValue> values,
                                                   std::string_view sender);

// The first character of a UTF-8 text; none for a missing, empty or badly started text.
std::optional<char32_t> first_char(const std::string* text);
// The code point when it is one of the 17 speech symbols, else none.
std::optional<char32_t> speech_symbol(std::optional<char32_t> code_point);

} // namespace quarn
