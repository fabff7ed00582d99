// The install's encoders, each beside a reference doing the least the same job could: the vertex
// encoder and the meshlet table at 65,535 vertices beside a plain copy of as many bytes into a
// fresh block, and the Morton triangle order at 65,535 triangles beside meshoptimizer's spatial
// triangle sort. After the runs it prints the time ratios.
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_collector.hpp"
#include "quarn/install/meshlet_table.hpp"
#include "quarn/install/vertex_encoder.hpp"
#include "quarn/mesh/triangle_order.hpp"

namespace {

using Float3 = std::array<float, 3>;

constexpr std::uint32_t k_vertices = 65535; // a 255 x 257 grid
constexpr std::uint32_t k_columns = 255;
constexpr std::uint32_t k_rows = 257;
// A full grid would give 2 x 254 x 256 = 130,048 triangles, so the builder stops about halfway and
// the vertices of the rows past row 130 are in no triangle.
constexpr std::size_t k_triangles = 65535;

// A bumpy sheet of 65,535 vertices with every attribute an install writes.
struct Sheet {
    // The six attribute vectors run in parallel: entry v of each belongs to vertex v, so a new
    // attribute must be pushed in the same loop.
    std::vector<Float3> positions;
    std::vector<Float3> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> colours;
    std::vector<std::array<std::uint16_t, 4>> bones;
    std::vector<std::array<float, 4>> weights;
    std::vector<std::uint32_t> indices; // 65,535 triangles in a scattered order
};

const Sheet& sheet() {
    static const Sheet s = [] {
        Sheet m;
        for (std::uint32_t j = 0; j < k_rows; ++j) {
            for (std::uint32_t i = 0; i < k_columns; ++i) {
                const float x = static_cast<float>(i) * 0.01f;
                const float y = static_cast<float>(j) * 0.01f;
                const float z = 0.05f * std::sin(x * 7) * std::cos(y * 5);
                m.positions.push_back({z, y, x}); // the installs hand over (z, y, x)
                const float len = std::sqrt(1 + z * z);
                // Dividing by len gives unit length: (1 + z * z) / (len * len) = 1.
                m.normals.push_back({1 / len, 0, z / len});
                // Both divisors sit just above the largest coordinate, 2.54 and 2.56, so u and v
                // stay in 0 to 1 without reaching 1.
                m.uvs.push_back({x / 2.55f, y / 2.57f});
                // The product wraps at 32 bits and the shift leaves 24 of them, so the top byte
                // stays 0xFF: column 0 gives 0xFF000000, column 1 gives 0xFF9E3779.
                m.colours.push_back(0xFF000000u | (i * 2654435761u >> 8));
                m.bones.push_back(
                    {static_cast<std::uint16_t>(i % 40), static_cast<std::uint16_t>(j % 40), 0, 0});
                // The two non-zero weights sum to 1 and pair with the first two bone numbers
                // above.
                m.weights.push_back({0.75f, 0.25f, 0, 0});
            }
        }
        std::vector<std::array<std::uint32_t, 3>> triangles;
        for (std::uint32_t j = 0; j + 1 < k_rows && triangles.size() < k_triangles; ++j) {
            for (std::uint32_t i = 0; i + 1 < k_columns && triangles.size() < k_triangles; ++i) {
                const std::uint32_t a = j * k_columns + i;
                triangles.push_back({a, a + 1, a + k_columns});
                // The target is odd, so a cell may have to stop at its first triangle: 129 full
                // rows give 65,532, the next cell makes 65,534, and the cell after it adds only
                // one.
                if (triangles.size() < k_triangles) {
                    triangles.push_back({a + 1, a + k_columns + 1, a + k_columns});
                }
            }
        }
        // A file's triangle order is rarely spatial: shuffle it (fixed seed).
        std::uint32_t seed = 1;
        // Whole triangles change places, so the corner order inside each is kept. The pick
        // includes t itself, and the seed wraps at 32 bits, which gives the same order on every
        // run.
        for (std::size_t t = triangles.size() - 1; t > 0; --t) {
            seed = seed * 1664525u + 1013904223u;
            std::swap(triangles[t], triangles[seed % (t + 1)]);
        }
        for (const auto& t : triangles) {
            m.indices.insert(m.indices.end(), t.begin(), t.end());
        }
        return m;
    }();
    return s;
}

// The slots of a ped geometry: position, normal, tangent, weights, bones, colour, uv.
quarn::VertexLayout ped_layout() {
    quarn::VertexLayout layout;
    const struct {
        std::size_t slot;
        std::uint8_t format, size;
    } slots[] = {{0, 16, 8},  {4, 24, 4},  {9, 24, 4}, {16, 28, 4},
                 {20, 30, 4}, {24, 28, 4}, {28, 16, 8}};
    // Streams are laid one after another with room for 1,000 vertices each: slot 0 at 128, slot 4
    // at 128 + 8 x 1000 = 8128, slot 9 at 12128.
    std::uint32_t offset = 128;
    for (const auto& s : slots) {
        // The 64-bit one keeps the shift in the mask's full width whatever slot is added.
        layout.slot_mask |= 1ull << s.slot;
        layout.slot_formats[s.slot] = s.format;
        layout.slot_sizes[s.slot] = s.size;
        layout.slot_offsets[s.slot] = offset;
        offset += s.size * 1000;
    }
    layout.header[0] = 64u << 8 | 1;
    layout.header[31] = 0x3F800000; // T = 1
    return layout;
}

// The members are matched by position, so their order here must follow the fields of
// VertexStreams. The callers pass the static sheet, which lives until exit.
quarn::VertexStreams streams_of(const Sheet& s) {
    return {s.positions, s.normals, s.uvs, s.colours, s.bones, s.weights};
}

// 512 meshlets holding 65,535 vertex references and 65,535 triangles.
const std::vector<quarn::Meshlet>& meshlets() {
    static const std::vector<quarn::Meshlet> list = [] {
        std::vector<quarn::Meshlet> out;
        std::uint32_t next = 0;
        for (std::size_t m = 0; m < 512; ++m) {
            quarn::Meshlet ml;
            // The last meshlet is one short: 511 x 128 + 127 = 65,535, the totals that k_vertices
            // and the triangle count call for.
            const std::uint32_t n = m == 511 ? 127 : 128;
            for (std::uint32_t v = 0; v < n; ++v) {
                // The counter runs on across meshlets, so each vertex from 0 to 65,534 is
                // referenced exactly once.
                ml.vertices.push_back(next++);
            }
            for (std::uint32_t t = 0; t < n; ++t) {
                // Corners are positions in this meshlet's own vertex list, below 128, so they fit
                // a byte. The remainder wraps the last ones: with n = 128, t = 127 gives (127, 0,
                // 1).
                ml.triangles.push_back({static_cast<std::uint8_t>(t),
                                        static_cast<std::uint8_t>((t + 1) % n),
                                        static_cast<std::uint8_t>((t + 2) % n)});
            }
            ml.radius = 0.5f + static_cast<float>(m);
            out.push_back(std::move(ml));
        }
        return out;
    }();
    return list;
}

std::size_t encoded_vertex_bytes() {
    // A whole encode is run just for its size, so the copy benchmark follows the encoder's real
    // output when the layout changes.
    return quarn::encode_vertices(ped_layout(), streams_of(sheet()))->bytes.size();
}

std::size_t encoded_table_bytes() {
    // Each table word counts as four bytes, as in BM_encode_meshlet_table.
    return quarn::encode_meshlet_table(k_vertices, meshlets())->words.size() * 4;
}

// A fresh block holding a copy of `bytes` bytes: the least any encoder into a new block does.
void copy_into_fresh_block(benchmark::State& state, std::size_t bytes) {
    const std::vector<std::uint8_t> source(bytes, 0x5A);
    for (auto _ : state) {
        // Building from a range allocates and copies without zeroing the block first. The
        // allocation and the release at the end of the iteration are part of the time, as they are
        // for the encoders' results.
        std::vector<std::uint8_t> copy(source.begin(), source.end());
        benchmark::DoNotOptimize(copy.data());
        // Together with DoNotOptimize this makes the compiler treat the copied bytes as read;
        // otherwise it could drop the copy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_encode_vertices(benchmark::State& state) {
    // Layout, streams and the sheet itself are ready before the loop, so only the encoding and the
    // release of its result are timed.
    const quarn::VertexLayout layout = ped_layout();
    const quarn::VertexStreams streams = streams_of(sheet());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = quarn::encode_vertices(layout, streams);
        bytes = out->bytes.size();
        benchmark::DoNotOptimize(out->bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_copy_vertex_bytes(benchmark::State& state) {
    // The size is worked out as an argument, before the timed loop starts.
    copy_into_fresh_block(state, encoded_vertex_bytes());
}

void BM_encode_meshlet_table(benchmark::State& state) {
    const std::vector<quarn::Meshlet>& list = meshlets();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto table = quarn::encode_meshlet_table(k_vertices, list);
        bytes = table->words.size() * 4;
        benchmark::DoNotOptimize(table->words.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_copy_table_bytes(benchmark::State& state) {
    copy_into_fresh_block(state, encoded_table_bytes());
}

// In place, so each run starts from a copy of the scattered order (included in the time).
void BM_morton_order_ours(benchmark::State& state) {
    const Sheet& s = sheet();
    std::vector<std::uint32_t> work(s.indices.size());
    for (auto _ : state) {
        // Without this the second run would sort triangles that are already in order. It moves
        // 65,535 x 3 x 4 = 786,420 bytes.
        std::memcpy(work.data(), s.indices.data(), work.size() * 4);
        quarn::morton_order_triangles(s.positions, work);
        benchmark::DoNotOptimize(work.data());
    }
}

void BM_morton_order_meshopt(benchmark::State& state) {
    const Sheet& s = sheet();
    std::vector<std::uint32_t> out(s.indices.size());
    for (auto _ : state) {
        // The sort writes to a separate array and leaves its input alone, so this side needs no
        // copy per run. Positions go in as a float pointer with a 12-byte stride.
        meshopt_spatialSortTriangles(out.data(), s.indices.data(), s.indices.size(),
                                     s.positions[0].data(), s.positions.size(), sizeof(Float3));
        benchmark::DoNotOptimize(out.data());
    }
}

// These names are the keys that main looks up, and print_ratio labels its times "us", so the names
// and the microsecond unit must change together with those.
BENCHMARK(BM_encode_vertices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copy_vertex_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_encode_meshlet_table)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copy_table_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_morton_order_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_morton_order_meshopt)->Unit(benchmark::kMicrosecond);

void print_ratio(const Collector& c, const char* ours, const char* theirs, const char* what) {
    const double a = c.time_of(ours);
    const double b = c.time_of(theirs);
    // time_of gives -1 for a benchmark that did not run. Zero is refused for b as well, since it
    // is the divisor.
    if (a < 0 || b <= 0) {
        return; // filtered out of this run
    }
    std::printf("  %-24s %-44s %9.1f us / %9.1f us = %.2f\n", ours, what, a, b, a / b);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // It takes the place of the default console reporter and must outlive the print_ratio calls,
    // which read the times it gathered.
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nTime ratios (ours / reference, below 1 is faster):\n");
    // These sizes come from fresh encodes after the timed runs, so they are printed even when a
    // filter left the encoder benchmarks out.
    std::printf("  (%zu vertex bytes, %zu meshlet-table bytes, %zu triangles)\n",
                encoded_vertex_bytes(), encoded_table_bytes(), sheet().indices.size() / 3);
    print_ratio(collector, "BM_encode_vertices", "BM_copy_vertex_bytes",
                "/ plain copy of as many bytes");
    print_ratio(collector, "BM_encode_meshlet_table", "BM_copy_table_bytes",
                "/ plain copy of as many bytes");
    print_ratio(collector, "BM_morton_order_ours", "BM_morton_order_meshopt",
                "/ meshopt_spatialSortTriangles");
    benchmark::Shutdown();
    return 0;
}
