// The built-in overlay's registration of a large mesh on the game thread, parsing excluded: a
// character-sized mesh of 1M triangles (a wavy, seamed cylinder of 500k vertices, four
// materials) with four distinct 2048 x 2048 PNG base colour images. Measured apart: the
// normalisation of the geometry, the decoding of the four images (each box-filtered to 512), the
// reduction to the rasteriser's limit, and the whole registration with the peak of the heap it
// used beyond its input. No reference: nothing else does this job.
//
// The input is built once per program, on first use.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/bench_heap.hpp"
#include "sembla/overlay/overlay_decimate.hpp"
#include "sembla/overlay/overlay_mesh_build.hpp"
#include "sembla/overlay/png_test_support.hpp"

namespace {

constexpr std::uint32_t k_rings = 1000; // around
constexpr std::uint32_t k_rows = 500;   // up: 2 x 1000 x 500 = 1M triangles
constexpr std::uint32_t k_image_side = 2048;
constexpr std::uint32_t k_images = 4;

// A PNG of smooth colour gradients with a little noise, as a painted skin texture compresses.
sembla::test::Bytes painted_png(std::uint32_t seed) {
    std::vector<std::uint8_t> raw;
    raw.reserve(std::size_t{k_image_side} * (4 * k_image_side + 1));
    std::uint32_t noise = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < k_image_side; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < k_image_side; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const auto jitter = static_cast<std::uint8_t>((noise >> 28) & 7);
            raw.push_back(static_cast<std::uint8_t>((x >> 3) + seed * 40 + jitter));
            raw.push_back(static_cast<std::uint8_t>((y >> 3) + jitter));
            raw.push_back(static_cast<std::uint8_t>(((x + y) >> 4) + seed * 17));
            raw.push_back(255);
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6);
    packed.resize(packed_size);
    using namespace sembla::test;
    Bytes out = png_file({ihdr(k_image_side, k_image_side, 8, 6, 0)});
    const Bytes idat = png_chunk("IDAT", packed);
    const Bytes iend = png_chunk("IEND", {});
    out.insert(out.end(), idat.begin(), idat.end());
    out.insert(out.end(), iend.begin(), iend.end());
    return out;
}

quarn::GlbMesh make_mesh() {
    quarn::GlbMesh mesh;
    for (std::uint32_t r = 0; r <= k_rows; ++r) {
        const float y = 1.8f * static_cast<float>(r) / k_rows;
        for (std::uint32_t a = 0; a <= k_rings; ++a) { // a seam: the last column repeats the first
            const float t = 6.2831853f * static_cast<float>(a) / k_rings;
            const float radius = 0.25f + 0.04f * std::sin(9.0f * t) * std::cos(17.0f * y);
            mesh.positions.push_back({radius * std::cos(t), y, radius * std::sin(t)});
            mesh.normals.push_back({std::cos(t), 0.0f, std::sin(t)});
            mesh.uvs.push_back({static_cast<float>(a) / k_rings, 1.0f - y / 1.8f});
        }
    }
    const std::uint32_t stride = k_rings + 1;
    for (std::uint32_t r = 0; r < k_rows; ++r) {
        for (std::uint32_t a = 0; a < k_rings; ++a) {
            const std::uint32_t v = r * stride + a;
            mesh.indices.insert(mesh.indices.end(),
                                {v, v + stride, v + 1, v + 1, v + stride, v + stride + 1});
            const auto part = static_cast<std::uint16_t>(a * k_images / k_rings);
            mesh.triangle_materials.insert(mesh.triangle_materials.end(), {part, part});
        }
    }
    for (std::uint32_t i = 0; i < k_images; ++i) {
        quarn::GlbMaterial material;
        material.base_color_image =
            quarn::GlbImage{"image/png", quarn::SharedBytes(painted_png(i))};
        mesh.materials.push_back(std::move(material));
    }
    return mesh;
}

const quarn::GlbMesh& input() {
    static const quarn::GlbMesh mesh = make_mesh();
    return mesh;
}

void BM_Normalise(benchmark::State& state) {
    const quarn::GlbMesh& mesh = input();
    for (auto _ : state) {
        auto slot = sembla::normalise_overlay_mesh(mesh);
        benchmark::DoNotOptimize(slot);
    }
    state.counters["tris"] = static_cast<double>(mesh.indices.size() / 3);
}

void BM_DecodeTextures(benchmark::State& state) {
    const quarn::GlbMesh& mesh = input();
    std::size_t textures = 0;
    for (auto _ : state) {
        sembla::OverlayMaterials materials = sembla::decode_overlay_materials(mesh.materials);
        textures = materials.textures.size();
        benchmark::DoNotOptimize(materials);
    }
    state.counters["textures"] = static_cast<double>(textures);
}

void BM_Reduce(benchmark::State& state) {
    const sembla::OverlaySlot normalised = *sembla::normalise_overlay_mesh(input());
    std::size_t final_triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sembla::OverlaySlot slot = normalised;
        state.ResumeTiming();
        state.counters["passes"] = sembla::decimate_overlay_mesh(slot);
        final_triangles = slot.indices.size() / 3;
        state.PauseTiming();
        slot = {};
        state.ResumeTiming();
    }
    state.counters["final_tris"] = static_cast<double>(final_triangles);
}

void BM_Registration(benchmark::State& state) {
    const quarn::GlbMesh& mesh = input();
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = g_live.load();
        g_peak = before;
        {
            auto built = sembla::build_overlay_slot(mesh);
            benchmark::DoNotOptimize(built);
        }
        peak = g_peak.load() - before;
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

BENCHMARK(BM_Normalise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTextures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reduce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Registration)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
