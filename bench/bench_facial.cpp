// One tick of facial posing: the player and 24 peds, each with a 700-bone skeleton carrying the
// 33 face rows' bones under the head, posed with the happy preset (non-additive, so every found
// face bone is written and its descendants refreshed). Then the model-space refresh alone over
// 4,096 bones with every 64th marked. No reference exists: the times are microseconds per tick.
// The simulated ped pool holds 16 peds, so the last nine skeletons are worn in turn by the first
// peds for their call (a map update of the simulation, small beside the posing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_collector.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/facial.hpp"
#include "quarn/game/offsets.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr std::size_t k_peds = 25;
constexpr std::size_t k_pool_peds = 16;
constexpr std::uint32_t k_bones = 700;
constexpr std::uint32_t k_chain = 40; // root to head
constexpr std::uint32_t k_refresh_bones = 4096;

std::vector<sim::SimBone> face_skeleton() {
    std::vector<sim::SimBone> bones;
    for (std::uint32_t i = 0; i < k_chain; ++i) {
        bones.push_back({0x10000000 + i, 0, 0, 0.04f * static_cast<float>(i),
                         static_cast<std::int16_t>(static_cast<int>(i) - 1), 0, 2});
    }
    for (const auto& row : offsets::face_bones::k_row_tags) {
        bones.push_back({row[0], 0.01f, 0.05f, 1.6f, static_cast<std::int16_t>(k_chain - 1), 2, 0});
    }
    while (bones.size() < k_bones) {
        const auto i = static_cast<std::uint32_t>(bones.size());
        bones.push_back(
            {0x20000000 + i, 0.1f, 0, 0.5f, static_cast<std::int16_t>(i % k_chain), 1, 5});
    }
    return bones;
}

struct World {
    sim::SimHost host;
    sim::SimGame game{host};
    sim::SimEntities entities{game};
    sim::SimDrawables drawables{game};
    std::vector<PedRef> peds;
    std::vector<std::uint64_t> skeletons;
    FacialState facial;

    World() {
        host.allow_leaks();
        rt::forget_game_imports();
        forget_pool_checks();
        const std::vector<sim::SimBone> bones = face_skeleton();
        for (std::size_t i = 0; i < k_peds; ++i) {
            skeletons.push_back(drawables.add_skeleton(bones, {k_bones}).skeleton);
        }
        for (std::size_t i = 0; i < k_pool_peds; ++i) {
            const sim::SimEntity e = entities.spawn_ped({static_cast<float>(i), 0, 0}, 0);
            peds.push_back(PedRef::make(e.address, e.generation));
        }
        facial.enabled = 1;
        apply_facial_preset(facial, static_cast<std::uint8_t>(FacialPreset::Happy));
        facial.pose.additive = 0;
        const std::uint64_t posed = tick(0); // makes the face records
        if (posed != k_peds * offsets::face_bones::k_rows) {
            std::fprintf(stderr, "bench_facial: %llu bones posed, not every face bone\n",
                         static_cast<unsigned long long>(posed));
            std::exit(1);
        }
    }
    std::uint64_t tick(float t);
};

// One tick: every skeleton posed once.
std::uint64_t World::tick(float t) {
    std::uint64_t posed = 0;
    for (std::size_t i = 0; i < k_peds; ++i) {
        const PedRef& ped = peds[i % k_pool_peds];
        drawables.wear_skeleton(ped.address, skeletons[i]);
        posed += drive_facial(facial, ped, t);
    }
    return posed;
}

World& world() {
    static World* w = new World; // built once, outside the timed runs
    return *w;
}

void BM_FacialTick(benchmark::State& state) {
    World& w = world();
    float t = 0;
    std::uint64_t posed = 0;
    for (auto _ : state) {
        posed += w.tick(t);
        t += 1.0f / 60;
    }
    benchmark::DoNotOptimize(posed);
    state.counters["bones/tick"] =
        static_cast<double>(posed) /
        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_FacialTick)->Unit(benchmark::kMicrosecond);

void BM_Refresh4096(benchmark::State& state) {
    std::vector<std::int32_t> parents(k_refresh_bones);
    std::vector<std::int32_t> slots(k_refresh_bones);
    std::vector<std::uint8_t> marked(k_refresh_bones, 0);
    for (std::uint32_t b = 0; b < k_refresh_bones; ++b) {
        parents[b] = b == 0 ? -1 : static_cast<std::int32_t>(b < 64 ? b - 1 : b % 64);
        slots[b] = static_cast<std::int32_t>(b);
        marked[b] = b % 64 == 63 ? 1 : 0;
    }
    std::vector<BoneTransform> block(2 * k_refresh_bones + 1);
    for (BoneTransform& t : block) {
        t.translation = {0, 0, 0.01f, 0};
    }
    std::size_t refreshed = 0;
    for (auto _ : state) {
        refreshed = refresh_model_space(block, parents, slots, marked, 1).size();
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["refreshed"] = static_cast<double>(refreshed);
}
BENCHMARK(BM_Refresh4096)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    world();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf(
        "\nMicroseconds per tick: facial posing of %zu peds %.1f; refresh of %u bones %.1f\n",
        k_peds, collector.time_of("BM_FacialTick"), k_refresh_bones,
        collector.time_of("BM_Refresh4096"));
    benchmark::Shutdown();
    return 0;
}
