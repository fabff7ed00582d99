// Running one action: its handler with a `Ctx`, the profile sample, and the model wait. Also the
// two things start-up leaves for the runtime to take over (the home thread, the profile settings).
#include <algorithm>
#include <utility>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/sys.hpp"
#include "quarn/core/runtime.hpp"

namespace quarn {

void Runtime::run_action(std::size_t index, std::uint64_t first_request_ms, std::uint64_t now_ms) {
    if (index >= actions.size()) {
        rt::fatal_error("action index out of range");
    }
    bool timed = false;
    {
        const auto held = services.borrow(); // fatal while a writer holds the cell
        timed = held->profile.profile_actions != 0;
    }
    ActionEntry& entry = actions[index];
    const std::uint64_t start = timed ? rt::now_us() : 0;
    const Result<> result = entry.handler.call(ctx(now_ms));
    if (timed) {
        const std::uint64_t took = elapsed_us(start, rt::now_us());
        services.borrow_mut()->profile.add_sample("action:" + entry.name, took);
    }
    if (result) {
        if (now_ms != first_request_ms) {
            rt::log("action `{}` done after waiting {} ms", entry.name, now_ms - first_request_ms);
        }
        return;
    }
    if (result.error().kind == ErrorKind::ModelStreaming) {
        const std::uint64_t waited = now_ms > first_request_ms ? now_ms - first_request_ms : 0;
        if (waited < model_wait_ms) {
            if (now_ms == first_request_ms) {
                rt::log("action `{}`: waiting for a model to stream in", entry.name);
            }
            waiting_actions.push_back({index, first_request_ms});
            return;
        }
        rt::log("action `{}` failed: {}", entry.name,
                error_display(FrameworkError(ErrorKind::ModelNotLoaded)));
        return;
    }
    rt::log("action `{}` failed: {}", entry.name, error_display(result.error()));
}

void Runtime::adopt_home_thread(std::uint32_t thread_id, std::uint64_t now_ms) {
    home_thread_id = thread_id;
    last_home_call = now_ms;
}

void Runtime::share_profile_settings() {
    auto held = services.borrow_mut();
    held->profile.profile_ms = profile_ms;
    held->profile.profile_actions = profile_actions;
}

} // namespace quarn
