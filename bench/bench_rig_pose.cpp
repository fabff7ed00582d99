// One frame of the rig pose composer: a 24-piece rig posed on the simulated 25-bone skeleton,
// from the object records and from the composed live locals, with the heap allocations of each
// frame counted (after the first, which calibrates and grows the buffers). The reference, in the
// same run, is 24 plain `compose_transforms` calls on transforms already in memory: what the
// composer costs beyond the pose math itself is the guarded reads of live game memory (each one
// a query of the simulated memory map) and the placing of the instances.
// Ordinary frames only: the rig's diagnostic countdown is held away from its logging frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_collector.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/rig/bone_rig.hpp"
#include "quarn/rig/bone_rig_test_support.hpp"
#include "quarn/rig/host_renderer.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace {

std::uint64_t g_allocations = 0;

} // namespace

// The program's one allocator, counting: the block operator delete frees is always malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    std::abort();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace quarn;

struct World {
    sim::SimHost host;
    sim::SimGame game{host};
    sim::SimEntities entities{game};
    sim::SimDrawables drawables{game};
    RigRegistry registry;
    test::RigFiles files;
    AvatarRig* rig = nullptr;
    PedRef ped;

    World() {
        host.allow_leaks();
        rt::forget_game_imports();
        forget_pool_checks();
        const std::vector<test::GameBone> bones = test::game_humanoid();
        const sim::SimSkeleton& skeleton = drawables.add_skeleton(
            test::sim_bones(bones), {static_cast<std::uint32_t>(bones.size())});
        const sim::SimEntity e = entities.spawn_ped({10, 20, 1}, 0.5f);
        drawables.wear_skeleton(e.address, skeleton.skeleton);
        ped = PedRef::make(e.address, e.generation);
        rig = files.load(registry, test::avatar_of(bones));
        if (rig == nullptr || rig->segments.size() != 24) {
            std::fprintf(stderr, "bench_rig_pose: the rig did not load with 24 pieces\n");
            std::exit(1);
        }
    }
};

World& world() {
    static World* w = new World; // built once, outside the timed runs
    return *w;
}

void BM_ComposeRigPose(benchmark::State& state) {
    World& w = world();
    rig_pose_switches().rig_source = state.range(0) != 0;
    std::vector<Scene3dInstance> list;
    list.reserve(k_scene3d_max_instances);
    std::size_t pieces = compose_rig_pose(*w.rig, list, w.ped); // calibrates, grows the buffers
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        w.rig->diagnostic_countdown = k_rig_diagnostic_interval;
        list.clear();
        const std::uint64_t before = g_allocations;
        pieces = compose_rig_pose(*w.rig, list, w.ped);
        allocations += g_allocations - before;
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["allocs/frame"] =
        static_cast<double>(allocations) /
        static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    rig_pose_switches().rig_source = false;
}
BENCHMARK(BM_ComposeRigPose)->ArgName("locals")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ComposeTransforms24(benchmark::State& state) {
    std::vector<BoneTransform> parents(24);
    std::vector<BoneTransform> children(24);
    for (std::size_t i = 0; i < 24; ++i) {
        const float f = static_cast<float>(i);
        parents[i].rotation = quat_normalize({0.1f * f, 0.2f, 0.3f, 1});
        parents[i].translation = {f, 1, 2, 0};
        children[i].rotation = quat_normalize({0.3f, 0.1f * f, 0.2f, 1});
        children[i].translation = {0.1f, f, 0.3f, 0};
    }
    std::vector<BoneTransform> out(24);
    for (auto _ : state) {
        for (std::size_t i = 0; i < 24; ++i) {
            out[i] = compose_transforms(parents[i], children[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ComposeTransforms24)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    world();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double reference = collector.time_of("BM_ComposeTransforms24");
    std::printf("\nTime ratios (one composer frame / 24 compose_transforms):\n");
    for (const char* name : {"BM_ComposeRigPose/locals:0", "BM_ComposeRigPose/locals:1"}) {
        const double ours = collector.time_of(name);
        if (ours > 0 && reference > 0) {
            std::printf("  %s: %.1f\n", name, ours / reference);
        }
    }
    benchmark::Shutdown();
    return 0;
}
