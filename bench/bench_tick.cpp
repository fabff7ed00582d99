// One driver call (`Runtime::tick`) over the simulated host and game: with nothing registered and
// nothing due; with 100 actions of 3 hotkeys each and 1000 queued jobs of which none is due; and
// with the same load and 10 jobs due in every call. The keyboard is read as the game's own key
// buffer through the guarded readers (the game window is not in the foreground), no key down.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/keys.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/schedule.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr int k_actions = 100;
constexpr int k_jobs = 1000;
constexpr std::uint64_t k_job_period_ms = 100; // 1000 jobs over 100 ms: 10 due per 1 ms call

// A job that comes back one period after each run.
class PeriodicJob final : public Job {
public:
    JobAnswer run(const Ctx&, std::uint64_t now) override {
        ++runs;
        return {true, now + k_job_period_ms};
    }
    static inline std::uint64_t runs = 0;
};

struct Fixture {
    sim::SimHost host;
    sim::SimGame game{host};
    Runtime* runtime = nullptr;

    explicit Fixture(bool loaded, bool jobs_due) {
        reset_entry_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        host.advance_ms(10000);
        quarn_early_init();
        runtime = current_runtime();
        if (loaded) {
            Registry registry({});
            for (int a = 0; a < k_actions; ++a) {
                // Three bindings no test holds: Ctrl+, Shift+ and Alt+ of one letter.
                const auto letter = static_cast<std::uint8_t>(rt::k_key_a + a % 26);
                registry.register_action("action_" + std::to_string(a),
                                         {{1, 0, 0, letter}, {0, 1, 0, letter}, {0, 0, 1, letter}},
                                         ActionHandler::noop());
            }
            runtime->actions = std::move(registry.actions);
            for (const ActionEntry& action : runtime->actions) {
                runtime->action_keys.emplace_back().hotkeys = action.default_hotkeys;
            }
            const std::uint64_t now = rt::now_us() / 1000;
            auto held = runtime->services.borrow_mut();
            for (int j = 0; j < k_jobs; ++j) {
                // Spread over one period starting with the next call, or all a day away.
                const std::uint64_t due =
                    jobs_due ? now + 1 + static_cast<std::uint64_t>(j) / 10 : now + 86'400'000;
                held->schedule.push(due, std::make_unique<PeriodicJob>());
            }
        }
        runtime->tick(rt::now_us() / 1000); // adopts the home thread
    }
    ~Fixture() { reset_entry_for_tests(); }

    void run(benchmark::State& state) {
        const std::uint64_t runs_before = PeriodicJob::runs;
        for (auto _ : state) {
            host.advance_ms(1);
            runtime->tick(rt::now_us() / 1000);
        }
        state.counters["jobs_per_tick"] = static_cast<double>(PeriodicJob::runs - runs_before) /
                                          static_cast<double>(state.iterations());
    }
};

void BM_tick_idle(benchmark::State& state) {
    Fixture fixture(false, false);
    fixture.run(state);
}
BENCHMARK(BM_tick_idle);

void BM_tick_100_actions_1000_jobs_none_due(benchmark::State& state) {
    Fixture fixture(true, false);
    fixture.run(state);
}
BENCHMARK(BM_tick_100_actions_1000_jobs_none_due);

void BM_tick_100_actions_1000_jobs_10_due(benchmark::State& state) {
    Fixture fixture(true, true);
    fixture.run(state);
}
BENCHMARK(BM_tick_100_actions_1000_jobs_10_due);

} // namespace

BENCHMARK_MAIN();
