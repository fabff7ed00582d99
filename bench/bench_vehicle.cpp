// The vehicle install of a 50k-triangle mesh over three hosts that none holds alone, so that each
// host's share is found by the binary search on the prefix length, beside the reference: the same
// triangles installed on one host large enough to take them in a single build. After the runs it
// prints the time ratio and the builds each host took.
//
// Also the fragment draw detour, which runs on every fragment draw of the game: the time of one
// call with the table full (64 fragments recorded, a 65th drawn: the whole table is scanned),
// through the stub into a stand-in trampoline that returns at once. No reference.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_collector.hpp"
#include "quarn-rt/abi.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/install/vehicle_install.hpp"
#include "sembla/overlay/fragment_hook.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_vehicle.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr std::uint32_t k_side = 159; // 158 x 158 x 2 = 49,928 triangles

const GlbMesh& sheet() {
    static const GlbMesh m = [] {
        GlbMesh g;
        for (std::uint32_t z = 0; z < k_side; ++z) {
            for (std::uint32_t x = 0; x < k_side; ++x) {
                const float u = static_cast<float>(x) / (k_side - 1);
                const float w = static_cast<float>(z) / (k_side - 1);
                g.positions.push_back(
                    {-0.9f + 1.8f * u, 0.1f * std::sin(9 * u) * std::cos(7 * w), -0.4f + 0.8f * w});
                g.normals.push_back({0, 1, 0});
                g.uvs.push_back({u, w});
            }
        }
        for (std::uint32_t z = 0; z + 1 < k_side; ++z) {
            for (std::uint32_t x = 0; x + 1 < k_side; ++x) {
                const std::uint32_t a = z * k_side + x;
                g.indices.insert(g.indices.end(),
                                 {a, a + 1, a + k_side, a + 1, a + k_side + 1, a + k_side});
            }
        }
        return g;
    }();
    return m;
}

struct Vehicle {
    sim::SimHost host;
    std::unique_ptr<sim::SimGame> game;
    std::unique_ptr<sim::SimDrawables> arena;
    std::unique_ptr<sim::SimVehicle> vehicle;
    explicit Vehicle(const sim::SimVehicleShape& shape) {
        host.allow_leaks();
        game = std::make_unique<sim::SimGame>(host);
        rt::forget_game_imports();
        arena = std::make_unique<sim::SimDrawables>(*game);
        vehicle = std::make_unique<sim::SimVehicle>(*arena, shape);
    }
};

// Builds per host of the last run of each benchmark.
std::vector<std::uint32_t> g_searched_builds;
std::vector<std::uint32_t> g_reference_builds;

void install_and_restore(benchmark::State& state, const sim::SimVehicleShape& shape,
                         const VehicleInstallOptions& options,
                         std::vector<std::uint32_t>& out_builds) {
    Vehicle v(shape);
    for (auto _ : state) {
        VehicleInstallRecord r =
            install_native_vehicle(v.vehicle->records().drawable, sheet(), options, false);
        state.PauseTiming();
        if (r.failed) {
            state.SkipWithError("the install failed");
            break;
        }
        out_builds = r.builds;
        restore_native_vehicle(r, false);
        state.ResumeTiming();
    }
}

void BM_three_hosts_searched(benchmark::State& state) {
    VehicleInstallOptions options;
    options.multi_host = true;
    install_and_restore(state, {{12000, 12000, 8000}, {32000, 32000, 24000}}, options,
                        g_searched_builds);
}

void BM_one_build_reference(benchmark::State& state) {
    VehicleInstallOptions options;
    options.explicit_host = 1;
    install_and_restore(state, {{27000, 64, 64}, {72000, 128, 128}}, options, g_reference_builds);
}

// The game function's stand-in behind the trampoline.
QUARN_WINAPI std::uint64_t drawn(std::uint64_t a, std::uint64_t, std::uint64_t, std::uint64_t) {
    return a;
}
using DrawFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                            std::uint64_t);

void BM_fragment_draw_detour_full_table(benchmark::State& state) {
    sembla::clear_fragment_draws();
    for (std::uint64_t k = 1; k <= sembla::k_fragment_draw_entries; ++k) {
        sembla::record_fragment_draw(0, k, 0x10000 * k, k);
    }
    const std::uint64_t saved =
        sembla::fragment_draw_continuation.exchange(reinterpret_cast<std::uint64_t>(&drawn));
    const auto detour = reinterpret_cast<DrawFn>(&sembla::fragment_draw_detour);
    std::uint64_t a = 1;
    for (auto _ : state) {
        a = detour(a, 2, 0x7777000, 4) + 1;
        benchmark::DoNotOptimize(a);
    }
    sembla::fragment_draw_continuation.store(saved);
    sembla::clear_fragment_draws();
}

BENCHMARK(BM_three_hosts_searched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_one_build_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fragment_draw_detour_full_table)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double ours = collector.time_of("BM_three_hosts_searched");
    const double reference = collector.time_of("BM_one_build_reference");
    if (ours >= 0 && reference > 0) {
        std::printf("\nTime ratio (three searched hosts / one build of the same %llu triangles): "
                    "%.1f ms / %.1f ms = %.2f\n",
                    static_cast<unsigned long long>(sheet().indices.size() / 3), ours, reference,
                    ours / reference);
    }
    const auto print_builds = [](const char* what, const std::vector<std::uint32_t>& builds) {
        std::printf("Builds per host (%s):", what);
        for (const std::uint32_t b : builds) {
            std::printf(" %u", b);
        }
        std::printf("\n");
    };
    print_builds("three searched hosts", g_searched_builds);
    print_builds("reference", g_reference_builds);
    const double detour = collector.time_of("BM_fragment_draw_detour_full_table");
    if (detour >= 0) {
        std::printf("Fragment draw detour, 64 entries recorded: %.1f ns per call\n", detour);
    }
    benchmark::Shutdown();
    return 0;
}
