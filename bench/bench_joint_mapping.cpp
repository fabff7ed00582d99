// The skin joint mapping's bind-position search on a large rig: 8,192 joints, half recognised by
// name, the other half (without parents) each mapped to the recognised joint nearest in the bind
// pose. Run on joints spread in all three axes, on joints that all share one x (a rig drawn in a
// plane), and on joints piled on one point, beside a full scan of every recognised joint per
// joint, the work the sweep avoids. After the runs it prints the time ratios: a flat or piled
// rig should cost about what a spread one does.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_collector.hpp"
#include "quarn/mesh/joint_mapping.hpp"

namespace {

constexpr std::size_t k_joints = 8192;

enum class Layout { Spread, OneX, OnePoint };

struct Rig {
    std::vector<std::string> names;
    std::vector<std::optional<std::uint16_t>> parents;
    std::vector<std::array<float, 3>> binds;
};

const Rig& rig(Layout layout) {
    static Rig rigs[3];
    Rig& r = rigs[static_cast<int>(layout)];
    if (r.names.empty()) {
        const char* const words[] = {"Head", "Spine", "Hand_L", "Hand_R", "Foot_L", "Neck"};
        std::uint32_t seed = 12345;
        const auto next = [&] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / 16777216.0f;
        };
        for (std::size_t i = 0; i < k_joints; ++i) {
            r.names.push_back(i % 2 == 0 ? words[i / 2 % 6] : "joint");
            std::array<float, 3> p = {next(), next() * 2, next() * 0.5f};
            if (layout != Layout::Spread) {
                p[0] = 0.25f;
            }
            if (layout == Layout::OnePoint) {
                p = {0.25f, 1, 0.5f};
            }
            r.binds.push_back(p);
        }
        r.parents.assign(k_joints, std::nullopt);
    }
    return r;
}

void run_mapping(benchmark::State& state, Layout layout) {
    const Rig& r = rig(layout);
    for (auto _ : state) {
        const quarn::JointMapping m = quarn::map_skin_joints(r.names, r.parents, r.binds);
        benchmark::DoNotOptimize(m.mapped.data());
    }
}

void BM_map_joints_spread(benchmark::State& state) {
    run_mapping(state, Layout::Spread);
}
void BM_map_joints_one_x(benchmark::State& state) {
    run_mapping(state, Layout::OneX);
}
void BM_map_joints_one_point(benchmark::State& state) {
    run_mapping(state, Layout::OnePoint);
}

// Every unrecognised joint against every recognised one.
void BM_nearest_full_scan(benchmark::State& state) {
    const Rig& r = rig(Layout::OneX);
    for (auto _ : state) {
        std::size_t picked = 0;
        for (std::size_t i = 1; i < k_joints; i += 2) {
            float best = 3.4e38f;
            std::size_t best_j = 0;
            for (std::size_t j = 0; j < k_joints; j += 2) {
                const float dx = r.binds[i][0] - r.binds[j][0], dy = r.binds[i][1] - r.binds[j][1],
                            dz = r.binds[i][2] - r.binds[j][2];
                const float d = dx * dx + dy * dy + dz * dz;
                if (d < best) {
                    best = d;
                    best_j = j;
                }
            }
            picked += best_j;
        }
        benchmark::DoNotOptimize(picked);
    }
}

BENCHMARK(BM_map_joints_spread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_map_joints_one_x)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_map_joints_one_point)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nearest_full_scan)->Unit(benchmark::kMicrosecond);

void print_ratio(const Collector& c, const char* ours, const char* theirs, const char* what) {
    const double a = c.time_of(ours);
    const double b = c.time_of(theirs);
    if (a < 0 || b <= 0) {
        return; // filtered out of this run
    }
    std::printf("  %-24s %-36s %9.1f us / %9.1f us = %.2f\n", ours, what, a, b, a / b);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nTime ratios (%zu joints, half recognised):\n", k_joints);
    print_ratio(collector, "BM_map_joints_one_x", "BM_map_joints_spread", "/ the same rig spread");
    print_ratio(collector, "BM_map_joints_one_point", "BM_map_joints_spread",
                "/ the same rig spread");
    print_ratio(collector, "BM_map_joints_one_x", "BM_nearest_full_scan",
                "/ a full scan of the nearest search");
    benchmark::Shutdown();
    return 0;
}
