// Test support for the driver suites: a running runtime over the simulated host and game, a key
// state the test holds keys in, and a recording mod whose actions, hooks, jobs and driver seams
// append to one trace.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/keys.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/schedule.hpp"
#include "quarn/game/game_test_support.hpp"

namespace quarn::testing {

inline constexpr std::uint32_t k_home_thread = 0x1111;
inline constexpr std::uint32_t k_side_thread = 0x2222;
// The game's player ped pointer; start hooks wait for it.
inline constexpr std::uint64_t k_player_ped_offset = 0xab56e38;

// What the recording mod's handlers append to, in call order.
inline std::vector<std::string> g_trace;

// A key state the test sets and the runtime reads as GetAsyncKeyState in the foreground.
struct HeldKeys {
    rt::KeyState state{};
    bool trace_reads = false;

    void hold(std::uint8_t key) { state[rt::key_vk(key)] = 0x80; }
    void release_all() { state = {}; }

    rt::KeyStateSource source() {
        return rt::KeyStateSource{
            this,
            [](void* self) {
                if (static_cast<HeldKeys*>(self)->trace_reads) {
                    g_trace.push_back("keys");
                }
                return true;
            },
            [](void* self, int vk) -> std::int16_t {
                return (static_cast<HeldKeys*>(self)->state[static_cast<std::size_t>(vk)] & 0x80)
                           ? std::int16_t{-32768}
                           : std::int16_t{0};
            },
            nullptr};
    }
};

// An action handler that appends "action:<name>" and answers ok.
inline ActionHandler recording_action(std::string name) {
    return ActionHandler::from([name = std::move(name)](const Ctx&) -> Result<> {
        g_trace.push_back("action:" + name);
        return {};
    });
}

inline rt::Hotkey key(std::uint8_t k) {
    return rt::Hotkey{0, 0, 0, k};
}

// A job that appends "job:<name>" and is done.
class RecordingJob final : public Job {
public:
    explicit RecordingJob(std::string name) : name_(std::move(name)) {}
    JobAnswer run(const Ctx&, std::uint64_t) override {
        g_trace.push_back("job:" + name_);
        return {};
    }

private:
    std::string name_;
};

// What start-up keeps of a registry, without the `[keys]` step: the default hotkeys bind.
inline void adopt_registry(Runtime& runtime, Registry registry) {
    runtime.actions = std::move(registry.actions);
    runtime.action_keys.clear();
    for (const ActionEntry& action : runtime.actions) {
        runtime.action_keys.emplace_back().hotkeys = action.default_hotkeys;
    }
    runtime.start_hooks = std::move(registry.start_hooks);
    runtime.unload_hooks = std::move(registry.unload_hooks);
    runtime.menus = std::move(registry.menus);
}

// A running runtime (early start) over the simulated host and game, its clock at 10 s.
class DriverTest : public GameTest {
protected:
    DriverTest() {
        reset_entry_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        g_trace.clear();
        host.advance_ms(10000);
        host.set_thread_id(k_home_thread);
        quarn_early_init();
        runtime = current_runtime();
        EXPECT_NE(runtime, nullptr);
        runtime->key_source = keys.source();
    }
    ~DriverTest() override {
        reset_entry_for_tests();
        g_trace.clear();
    }

    std::uint64_t now() const { return rt::now_us() / 1000; }

    // Hands the registry to the runtime and makes `k_home_thread` the home thread, as a start
    // from the hook on that thread would.
    void adopt(Registry registry) {
        adopt_registry(*runtime, std::move(registry));
        runtime->adopt_home_thread(k_home_thread, now());
    }

    void tick_on(std::uint32_t thread) {
        host.set_thread_id(thread);
        runtime->tick(now());
    }

    // The log texts from line `from` on that equal `text`.
    std::size_t count_log(const std::string& text, std::size_t from = 0) const {
        const std::vector<std::string> texts = log_texts();
        std::size_t n = 0;
        for (std::size_t i = from; i < texts.size(); ++i) {
            n += texts[i] == text ? 1 : 0;
        }
        return n;
    }
    std::size_t log_mark() const { return log_texts().size(); }

    HeldKeys keys;
    Runtime* runtime = nullptr;
};

} // namespace quarn::testing
