#include "quarn/core/bus_entry.hpp"

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/bus_commands.hpp"
#include "quarn/core/entry.hpp"

namespace quarn {

namespace {

using namespace bus;

constexpr std::int32_t k_done = 0;
constexpr std::int32_t k_no_such = -1;
constexpr std::int32_t k_busy = -2;
constexpr std::int32_t k_failed = -3;
constexpr std::int32_t k_not_running = -4;
constexpr std::int32_t k_too_small = -5;
constexpr std::int32_t k_bad_arguments = -6;

struct Answer {
    std::int32_t code;
    std::string bytes; // the encoded result, or the error text
};

// The command path, with the busy byte held and the runtime running.
Answer call_command(std::string_view name, std::span<const std::uint8_t> arg_bytes) {
    if (!rt::is_valid_utf8(name)) {
        return {k_no_such, {}};
    }
    const auto args = rt::decode_bus_values(arg_bytes);
    if (!args) {
        return {k_bad_arguments, {}};
    }
    Runtime* runtime = current_runtime();
    if (runtime == nullptr) {
        return {k_not_running, {}};
    }
    if (runtime->services.borrow_count() != 0) {
        return {k_busy, {}}; // inside one of this mod's own handlers
    }
    CommandOutcome outcome = run_command(runtime->ctx(rt::now_us() / 1000), name, *args);
    if (std::holds_alternative<CommandNotFound>(outcome)) {
        return {k_no_such, {}};
    }
    if (std::holds_alternative<CommandBusy>(outcome)) {
        return {k_busy, {}};
    }
    if (auto* failed = std::get_if<CommandFailed>(&outcome)) {
        return {k_failed, std::move(failed->text)};
    }
    const std::vector<std::uint8_t> encoded = rt::encode_bus_values(std::get<BusValues>(outcome));
    return {k_done, std::string(encoded.begin(), encoded.end())};
}

// Copies the answer into the caller's buffer: a result that does not fit is refused, an error
// text is cut to the capacity.
std::int32_t deliver(const Answer& answer, std::uint8_t* out, std::size_t capacity,
                     std::uint64_t* out_length) {
    if (answer.code != k_done && answer.code != k_failed) {
        return answer.code;
    }
    std::size_t length = answer.bytes.size();
    if (length > capacity) {
        if (answer.code == k_done) {
            return k_too_small;
        }
        length = capacity;
    }
    if (length != 0) {
        if (out == nullptr) {
            return answer.code == k_done ? k_too_small : answer.code;
        }
        std::memcpy(out, answer.bytes.data(), length);
    }
    if (out_length != nullptr) {
        *out_length = length;
    }
    return answer.code;
}

} // namespace

QUARN_WINAPI std::int32_t bus_entry(std::uint32_t kind, const std::uint8_t* name,
                                    std::size_t name_length, const std::uint8_t* args,
                                    std::size_t args_length, std::uint8_t* out,
                                    std::size_t out_capacity, std::uint64_t* out_length) {
    if (out_length != nullptr) {
        *out_length = 0;
    }
    if ((name == nullptr && name_length != 0) || (args == nullptr && args_length != 0)) {
        return k_no_such;
    }
    const std::string_view text(reinterpret_cast<const char*>(name), name_length);
    if (kind == k_bus_queue_action) {
        if (!rt::is_valid_utf8(text)) {
            return k_no_such;
        }
        // A stopped copy (unloaded, or disabled at start) never drains the queue: saying
        // "queued" would report a request that can never run as accepted.
        if (rt::run_state() != rt::RunState::Running) {
            return k_not_running;
        }
        rt::queue_pending_action(std::string(text));
        return k_done;
    }
    if (!rt::take_busy()) {
        return k_busy;
    }
    Answer answer{k_not_running, {}};
    if (rt::run_state() == rt::RunState::Running) {
        answer = call_command(text, {args, args_length});
    }
    rt::release_busy();
    return deliver(answer, out, out_capacity, out_length);
}

} // namespace quarn
