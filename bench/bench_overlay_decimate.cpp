// The built-in overlay's mesh reduction on the game thread: a UV-seamed sphere and a terrain of
// eight materials at 150k, 1M and 5M triangles, reduced until they fit the rasteriser's limit.
// Each run reports the milliseconds per pass, the passes run, the final triangle count and the
// peak of the heap the reduction used beyond its input. Beside it, meshoptimizer's
// meshopt_simplifySloppy reduces the same mesh to the same triangle count; the program prints the
// time ratios after the runs.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <meshoptimizer.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_collector.hpp"
#include "bench/bench_heap.hpp"
#include "sembla/overlay/overlay_decimate.hpp"

namespace {

using sembla::OverlaySlot;

constexpr std::int64_t k_sizes[] = {150000, 1000000, 5000000};

// A latitude-longitude sphere of about `triangles` triangles (twice as many columns as rows),
// with a seam of doubled vertices where u wraps; one textured material.
OverlaySlot seamed_sphere(std::size_t triangles) {
    const auto rows = static_cast<std::uint32_t>(std::sqrt(double(triangles) / 4.0));
    const std::uint32_t columns = 2 * rows;
    OverlaySlot s;
    for (std::uint32_t j = 0; j <= rows; ++j) {
        for (std::uint32_t i = 0; i <= columns; ++i) {
            const float u = float(i) / float(columns), v = float(j) / float(rows);
            const float theta = u * 6.2831853f, phi = v * 3.1415926f;
            const std::array<float, 3> n{std::sin(phi) * std::cos(theta), std::cos(phi),
                                         std::sin(phi) * std::sin(theta)};
            s.positions.push_back(n);
            s.normals.push_back(n);
            s.uvs.push_back({u, v});
            s.colors.push_back({static_cast<std::uint8_t>(i), 200, static_cast<std::uint8_t>(j)});
        }
    }
    const std::uint32_t stride = columns + 1;
    for (std::uint32_t j = 0; j < rows; ++j) {
        for (std::uint32_t i = 0; i < columns; ++i) {
            const std::uint32_t a = j * stride + i;
            s.indices.insert(s.indices.end(),
                             {a, a + stride, a + stride + 1, a, a + stride + 1, a + 1});
            s.part_ids.insert(s.part_ids.end(), {0, 0});
        }
    }
    s.materials = {{1, 0, {1, 1, 1, 1}}};
    s.textures = sembla::SharedTextures({sembla::DecodedTexture{{0xFFFFFFFFu}, 1, 1}});
    s.bounds_min = {-1, -1, -1};
    s.bounds_max = {1, 1, 1};
    return s;
}

// A rolling terrain of about `triangles` triangles in eight bands of material, textured.
OverlaySlot material_terrain(std::size_t triangles) {
    const auto side = static_cast<std::uint32_t>(std::sqrt(double(triangles) / 2.0));
    OverlaySlot s;
    for (std::uint32_t j = 0; j <= side; ++j) {
        for (std::uint32_t i = 0; i <= side; ++i) {
            const float x = float(i) / float(side), z = float(j) / float(side);
            const float y = 0.05f * std::sin(x * 25.0f) * std::cos(z * 19.0f);
            const float dx = 1.25f * std::cos(x * 25.0f) * std::cos(z * 19.0f);
            const float dz = -0.95f * std::sin(x * 25.0f) * std::sin(z * 19.0f);
            const float len = std::sqrt(dx * dx + 1.0f + dz * dz);
            s.positions.push_back({x, y, z});
            s.normals.push_back({-dx / len, 1.0f / len, -dz / len});
            s.uvs.push_back({x * 4.0f, z * 4.0f});
            s.colors.push_back({120, static_cast<std::uint8_t>(i), 80});
        }
    }
    const std::uint32_t stride = side + 1;
    for (std::uint32_t j = 0; j < side; ++j) {
        for (std::uint32_t i = 0; i < side; ++i) {
            const std::uint32_t a = j * stride + i;
            const auto part = static_cast<std::uint16_t>(8 * i / side);
            s.indices.insert(s.indices.end(),
                             {a, a + 1, a + stride + 1, a, a + stride + 1, a + stride});
            s.part_ids.insert(s.part_ids.end(), {part, part});
        }
    }
    for (int m = 0; m < 8; ++m) {
        s.materials.push_back({1, 0, {1, 1, 1, 1}});
    }
    s.textures = sembla::SharedTextures({sembla::DecodedTexture{{0xFFFFFFFFu}, 1, 1}});
    s.bounds_min = {0, -0.05f, 0};
    s.bounds_max = {1, 0.05f, 1};
    return s;
}

// The input of the running benchmarks, built once per (kind, size); one at a time is kept.
const OverlaySlot& input(int kind, std::int64_t size) {
    static std::unique_ptr<OverlaySlot> kept;
    static int kept_kind = -1;
    static std::int64_t kept_size = -1;
    if (kind != kept_kind || size != kept_size) {
        kept.reset();
        kept = std::make_unique<OverlaySlot>(kind == 0 ? seamed_sphere(std::size_t(size))
                                                       : material_terrain(std::size_t(size)));
        kept_kind = kind;
        kept_size = size;
    }
    return *kept;
}

// The count our reduction ends at, for the reference to reach.
std::size_t our_final_indices(int kind, std::int64_t size) {
    OverlaySlot copy = input(kind, size);
    sembla::decimate_overlay_mesh(copy);
    return copy.indices.size();
}

const char* kind_name(int kind) {
    return kind == 0 ? "seamed sphere" : "8-material terrain";
}

void BM_overlay_decimate_ours(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const OverlaySlot& source = input(kind, state.range(1));
    std::uint32_t passes = 0;
    std::size_t final_triangles = 0;
    std::size_t peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OverlaySlot slot = source;
        const std::size_t before = g_live.load();
        g_peak.store(before);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        passes = sembla::decimate_overlay_mesh(slot);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        peak = g_peak.load() - before;
        final_triangles = slot.indices.size() / 3;
        state.ResumeTiming();
    }
    state.SetLabel(kind_name(kind));
    state.counters["passes"] = passes;
    state.counters["final_tris"] = static_cast<double>(final_triangles);
    state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    const double runs = static_cast<double>(state.iterations()) * (passes == 0 ? 1 : passes);
    state.counters["ms/pass"] = 1000.0 * seconds / runs;
}

void BM_overlay_decimate_meshopt_sloppy(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const OverlaySlot& source = input(kind, state.range(1));
    const std::size_t target = our_final_indices(kind, state.range(1));
    std::vector<unsigned int> out(source.indices.size());
    std::size_t count = 0;
    for (auto _ : state) {
        count = meshopt_simplifySloppy(out.data(), source.indices.data(), source.indices.size(),
                                       source.positions[0].data(), source.positions.size(),
                                       sizeof(source.positions[0]), target, 1.0f, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kind_name(kind));
    state.counters["final_tris"] = static_cast<double>(count / 3);
}

// Ours and the reference on one input follow each other, so each input is built once.
void register_all() {
    for (std::int64_t n : k_sizes) {
        for (int kind : {0, 1}) {
            benchmark::RegisterBenchmark("BM_overlay_decimate_ours", BM_overlay_decimate_ours)
                ->Args({kind, n})
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_overlay_decimate_meshopt_sloppy",
                                         BM_overlay_decimate_meshopt_sloppy)
                ->Args({kind, n})
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nTime ratios (ours / meshopt_simplifySloppy to the same count, below 1 is "
                "faster):\n");
    for (std::int64_t n : k_sizes) {
        for (int kind : {0, 1}) {
            // Appended piece by piece: g++ 12 warns wrongly about "/" + std::string.
            std::string args = "/";
            args += std::to_string(kind);
            args += "/";
            args += std::to_string(n);
            const double ours = collector.time_of("BM_overlay_decimate_ours" + args);
            const double theirs = collector.time_of("BM_overlay_decimate_meshopt_sloppy" + args);
            if (ours > 0 && theirs > 0) {
                std::printf("  %-18s %8lld tris: %9.2f ms / %9.2f ms = %.2f\n", kind_name(kind),
                            static_cast<long long>(n), ours, theirs, ours / theirs);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
