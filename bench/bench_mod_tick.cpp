// The mod's tick (`ModState::on_tick`) over the simulated world, in microseconds per tick (no
// other program does the same job, so there is no reference to compare with):
//   - with no rule: the fixed steps alone (countdowns, the player lookups, the poll's timer);
//   - with the engine on and a rule for every ped (as Mandy, no clothing forced) and 64 peds
//     around the player: the model keep-alive every 0.5 s and the swap pass every 0.1 s on top.
// Every game call goes through the simulation's recording stubs, so each call costs that too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quarn-rt/win32.hpp"
#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"
#include "sembla/mod_state.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_world.hpp"
#include "sim/host/sim_host.hpp"

namespace {

constexpr std::uint32_t k_pool_items = 96;
constexpr int k_world_peds = 4; // besides the player, placed by the world itself
constexpr int k_peds_nearby = 64;

struct TickWorld {
    quarn::sim::SimHost host;
    quarn::sim::SimGame game{host};
    quarn::sim::SimWorld world{game, k_pool_items};
    quarn::ServicesCell services;
    sembla::ModStateHandle state = sembla::ModStateHandle::make();
    sembla::TickJob job{state};
    std::uint64_t now = 10000;

    TickWorld() {
        host.allow_leaks();
        quarn::rt::forget_game_imports();
        quarn::forget_pool_checks();
        job.started = true; // past the start delay and its one-shot dump
        for (int i = k_world_peds; i < k_peds_nearby; ++i) {
            const float x = 90.0f + static_cast<float>(i % 8) * 2.5f;
            const float y = 190.0f + static_cast<float>(i / 8) * 2.5f;
            const quarn::sim::SimEntity ped = world.entities().spawn_ped({x, y, 30});
            world.entities().set_model_info(ped, world.models().info_of(quarn::sim::k_sim_walker));
        }
    }
    quarn::Ctx ctx() { return {&services, now}; }
    void tick(benchmark::State& bench) {
        now += 16;
        benchmark::DoNotOptimize(sembla::ModState::on_tick(job, ctx()));
        if (game.calls().size() > 4096) {
            bench.PauseTiming();
            game.clear_calls();
            bench.ResumeTiming();
        }
    }
};

void BM_on_tick_no_rule(benchmark::State& bench) {
    TickWorld w;
    for (auto _ : bench) {
        w.tick(bench);
    }
}
BENCHMARK(BM_on_tick_no_rule)->Unit(benchmark::kMicrosecond);

void BM_on_tick_everyone_64_peds(benchmark::State& bench) {
    TickWorld w;
    {
        auto held = w.state.borrow_mut();
        std::vector<quarn::ReplaceRule> rules;
        rules.push_back(
            {quarn::TargetPedsExcept{},
             quarn::GameModelReplacement{quarn::ClothingNone{}, quarn::sim::k_sim_mandy}});
        held->replace_engine.set_rules(w.services.game(), w.now, std::move(rules));
        held->replace_engine.set_enabled(w.services.game(), w.now, true);
    }
    for (auto _ : bench) {
        w.tick(bench);
    }
}
BENCHMARK(BM_on_tick_everyone_64_peds)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
