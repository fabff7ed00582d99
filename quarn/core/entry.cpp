#include "quarn/core/entry.hpp"

#include <string>
#include <string_view>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/startup.hpp"
#include "quarn/core/unload.hpp"

using quarn::rt::RunState;

namespace quarn {

namespace {

// Written only by the holder of the busy byte.
constinit Runtime* g_runtime = nullptr;

// Unload waits at most this many 1 ms sleeps for the busy byte.
constexpr int k_unload_busy_retries = 250;

constexpr std::int32_t k_queued = 0;
constexpr std::int32_t k_no_such_action = -1;
constexpr std::int32_t k_stopped = -2;
constexpr std::int32_t k_not_started = -3;
constexpr std::int32_t k_not_utf8 = -4;

// With the busy byte held and `RunState` 0.
void start_once(bool from_hook) {
    const std::uint32_t thread = from_hook ? rt::current_thread_id() : 0;
    const StartResult result = start_runtime(from_hook, thread);
    delete g_runtime; // empty in state 0
    g_runtime = result.state == RunState::Running ? result.runtime : nullptr;
    if (g_runtime != nullptr) {
        g_runtime->share_profile_settings();
    }
    if (g_runtime != nullptr && from_hook) {
        // The starting call is the home thread's first call: without its time another thread
        // calling within 500 ms would find the home thread silent and take its place.
        g_runtime->adopt_home_thread(thread, rt::now_us() / 1000);
    }
    rt::set_run_state(result.state);
}

} // namespace

Runtime* current_runtime() {
    return g_runtime;
}

void reset_entry_for_tests() {
    delete g_runtime;
    g_runtime = nullptr;
    rt::reset_entry_state_for_tests();
    rt::reset_log_for_tests();
}

} // namespace quarn

using namespace quarn;

extern "C" QUARN_WINAPI void run_input_hook() {
    rt::accept_game_table();
    if (!rt::take_busy()) {
        return; // another caller is inside: the game's function still runs
    }
    switch (rt::run_state()) {
    case RunState::NotStarted:
        start_once(true);
        break;
    case RunState::Running:
        if (g_runtime != nullptr) {
            g_runtime->tick(rt::now_us() / 1000);
        }
        break;
    case RunState::Stopped:
        break;
    }
    rt::release_busy();
}

extern "C" QUARN_WINAPI void quarn_early_init() {
    rt::accept_game_table();
    if (!rt::take_busy()) {
        return;
    }
    if (rt::run_state() == RunState::NotStarted) {
        start_once(false);
    }
    rt::release_busy();
}

extern "C" QUARN_WINAPI std::int32_t quarn_queue_action(const std::uint8_t* name,
                                                        std::size_t length) {
    if (name == nullptr && length != 0) {
        return k_not_utf8; // nothing readable behind a null pointer
    }
    const std::string_view text(reinterpret_cast<const char*>(name), length);
    if (!rt::is_valid_utf8(text)) {
        return k_not_utf8;
    }
    if (!rt::link_ready()) {
        return k_not_started;
    }
    // With the busy byte taken by another caller (typically a tick) the name is not checked
    // here: the driver looks it up when it takes the list.
    if (rt::take_busy()) {
        const RunState state = rt::run_state();
        std::int32_t refusal = k_queued;
        if (state == RunState::NotStarted) {
            refusal = k_not_started;
        } else if (state != RunState::Running) {
            refusal = k_stopped;
        } else if (g_runtime == nullptr || !g_runtime->find_action(text)) {
            refusal = k_no_such_action;
        }
        rt::release_busy();
        if (refusal != k_queued) {
            return refusal;
        }
    }
    rt::queue_pending_action(std::string(text));
    return k_queued;
}

// Unload: the busy byte with its retries and the move to the final state (which also keeps a
// never-started runtime from starting), then the unload sequence (quarn/core/unload.hpp).
extern "C" QUARN_WINAPI std::int32_t quarn_unload() {
    if (!rt::link_ready()) {
        return 1;
    }
    int retries = 0;
    while (!rt::take_busy()) {
        if (retries == k_unload_busy_retries) {
            return -1;
        }
        ++retries;
        if (const auto sleep = rt::cell_function<rt::SleepFn>(QUARN_LINK.sleep)) {
            sleep(1);
        }
    }
    const RunState old = rt::run_state();
    rt::set_run_state(RunState::Stopped);
    if (old != RunState::Running) {
        rt::release_busy();
        return 1;
    }
    rt::write_log_line("unloading: a hot-reload host stops this copy of the mod");
    if (g_runtime != nullptr) {
        unload_runtime(*g_runtime, rt::now_us() / 1000);
    }
    rt::write_log_line("unloaded");
    rt::release_busy();
    return 0;
}
