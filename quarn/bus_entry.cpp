/*
 * Serves bus calls through one entry point that answers with status codes. Queueing an action
 * needs neither the busy flag nor a running runtime. Any other kind goes to the command path,
 * which first takes the busy flag, then checks the run state, and releases the flag before
 * returning.
 */
#include "quarn/bus_entry.hpp"

#include <span>
#include <string>
#include <string_view>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/entry.hpp"

namespace quarn {

namespace {

constexpr std::int32_t k_done = 0;
constexpr std::int32_t k_no_such = -1;
constexpr std::int32_t k_busy = -2;
constexpr std::int32_t k_not_running = -4;
constexpr std::int32_t k_bad_arguments = -6;

// The command path behind the busy byte. The process-wide command list joins with the commands
// themselves; until then no name is a command.
std::int32_t call_command(std::string_view, std::span<const std::uint8_t> args) {
    // Checked first, so malformed arguments are reported even when the call would otherwise be
    // busy.
    if (!rt::decode_bus_values(args)) {
        return k_bad_arguments;
    }
    Runtime* runtime = current_runtime();
    if (runtime == nullptr || runtime->services.borrow_count() != 0) {
        return k_busy; // inside one of this mod's own handlers
    }
    return k_no_such;
}

} // namespace

QUARN_WINAPI std::int32_t bus_entry(std::uint32_t kind, const std::uint8_t* name,
                                    std::size_t name_length, const std::uint8_t* args,
                                    std::size_t args_length, std::uint8_t*, std::size_t,
                                    std::uint64_t* out_length) {
    // Cleared before any return, so refusals report zero length too.
    if (out_length != nullptr) {
        *out_length = 0;
    }
    // A null pointer is accepted only with length zero.
    if ((name == nullptr && name_length != 0) || (args == nullptr && args_length != 0)) {
        return k_no_such;
    }
    const std::string_view text(reinterpret_cast<const char*>(name), name_length);
    if (kind == k_bus_queue_action) {
        if (!rt::is_valid_utf8(text)) {
            return k_no_such;
        }
        rt::queue_pending_action(std::string(text));
        return k_done;
    }
    // A failed take returns directly, because the flag belongs to another call and must not be
    // released here.
    if (!rt::take_busy()) {
        return k_busy;
    }
    std::int32_t code = k_not_running;
    if (rt::run_state() == rt::RunState::Running) {
        code = rt::is_valid_utf8(text) ? call_command(text, {args, args_length}) : k_no_such;
    }
    rt::release_busy();
    return code;
}

} // namespace quarn
