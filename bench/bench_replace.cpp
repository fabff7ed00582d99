// The replace engine's two recurring passes over the simulated game, in microseconds per call
// (no library does the same job, so there is no reference to compare with):
//   - `build_overlays` with one mesh rule for every ped (hiding the originals, occlusion tested)
//     and 256 live peds within its distance: 256 records, 80 hidden, one probe per ped;
//   - the swap pass with 60 peds of a clothed rule's model within 60 m, every one already dressed
//     in this generation: the steady state of the pass that runs every 0.1 s.
// Every game call goes through the simulation's recording stubs, so each call costs that too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quarn-rt/borrow.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/outfits.hpp"
#include "quarn/game/replace.hpp"
#include "sim/game/sim_cameras.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_outfits.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr std::uint64_t k_player_model = 0xA0A0A0A0A0A0A0A1;
constexpr std::uint64_t k_crowd_model = 0xB0B0B0B0B0B0B0B2;
constexpr std::uint64_t k_target_model = 0xC0C0C0C0C0C0C0C3;

struct World {
    sim::SimHost host;
    sim::SimGame game{host};
    sim::SimModels models{game};
    sim::SimEntities entities{game, 320};
    sim::SimOutfits outfits{game, 16};
    sim::SimCameras cameras{game};
    rt::BorrowCell<GameState> state;
    ReplaceEngine engine;
    std::uint64_t now = 1000;

    explicit World(int peds) {
        host.allow_leaks();
        rt::forget_game_imports();
        forget_pool_checks();
        models.add(k_player_model, 6, true);
        models.add(k_crowd_model, 6, true);
        models.add(k_target_model, 6, true);
        cameras.set_game_camera({0, -5, 2}, {0, 0, 0}, 60);
        entities.set_player(place(k_player_model, {0, 0, 0}));
        for (int i = 0; i < peds; ++i) {
            const float x = static_cast<float>(i % 16) * 2.0f - 15.0f;
            const float y = static_cast<float>(i / 16) * 2.0f + 2.0f;
            place(k_crowd_model, {x, y, 0});
        }
    }
    sim::SimEntity place(std::uint64_t model, sim::SimPosition at) {
        const sim::SimEntity e = entities.spawn_ped(at, 0);
        entities.set_model_info(e, models.info_of(model));
        entities.set_velocity(e.address, {1, 0, 0});
        return e;
    }
};

// The simulation records every game call; dropping the record keeps memory flat, untimed.
void forget_calls(benchmark::State& state, World& w) {
    state.PauseTiming();
    w.game.clear_calls();
    state.ResumeTiming();
}

void BM_build_overlays_256_peds(benchmark::State& state) {
    World w(256);
    OverlayEntry entry;
    entry.mesh_slot = 1;
    entry.max_distance = 100;
    entry.hide_original = 1;
    entry.occlusion_test = 1;
    entry.animation_mode = 0;
    w.engine.rules = {{TargetPedsExcept{{k_player_model}}, MeshReplacement{entry}}};
    std::vector<Scene3dInstance> out;
    out.reserve(256);
    for (auto _ : state) {
        out.clear();
        w.engine.build_overlays(w.state, w.now, out);
        benchmark::DoNotOptimize(out.data());
        forget_calls(state, w);
    }
    if (out.size() != 256) {
        state.SkipWithError("the pass did not build 256 records");
    }
}
BENCHMARK(BM_build_overlays_256_peds)->Unit(benchmark::kMicrosecond);

void BM_swap_pass_60_dressed_peds(benchmark::State& state) {
    World w(60);
    w.outfits.set_stream_frames(0);
    w.outfits.add_asset(k_crowd_model, std::nullopt, {{7, 7}});
    w.engine.set_rules(
        w.state, w.now,
        {{TargetModel{k_target_model},
          GameModelReplacement{ClothingModelDefault{k_crowd_model}, k_crowd_model}}});
    w.engine.set_enabled(w.state, w.now, true); // dresses every ped once
    if (w.engine.caches.borrow()->done.size() != 60) {
        state.SkipWithError("the crowd was not dressed");
    }
    for (auto _ : state) {
        w.engine.swap_live_player(w.state, w.now);
        forget_calls(state, w);
    }
}
BENCHMARK(BM_swap_pass_60_dressed_peds)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
