// Mesh processing on the game thread: meshlet building, vertex packing and triangle-budget
// decimation, each beside meshoptimizer doing the same job on the same input in the same run.
// After the runs it prints the time ratios and, for decimation, the geometric error of each
// result (mean distance of a sample of the original vertices to the reduced surface, relative to
// the bounding-box diagonal).
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_collector.hpp"
#include "quarn/mesh/decimate.hpp"
#include "quarn/mesh/glb_mesh.hpp"
#include "quarn/mesh/meshlets.hpp"
#include "quarn/mesh/packed_vertex.hpp"

namespace {

using quarn::GlbMesh;
using Float3 = std::array<float, 3>;

// A bumpy sphere of about `triangles` triangles, built as a latitude-longitude grid with texture
// coordinates (a seam of doubled vertices where u wraps), normals and colours.
GlbMesh bumpy_sphere(std::size_t triangles) {
    // Each grid cell becomes two triangles, so the side is the root of half the request, rounded
    // down. A request of 100,000 gives a side of 223 and 2 * 223 * 223 = 99,458 triangles;
    // 2,000,000 gives 1,000 and is met exactly.
    const auto side = static_cast<std::uint32_t>(std::sqrt(double(triangles) / 2.0));
    const std::uint32_t w = side, h = side;
    GlbMesh m;
    // Both loops include their upper end: a grid of w by h cells needs (w + 1) * (h + 1) vertices,
    // 50,176 for a side of 223. The last column repeats the positions of the first, up to
    // rounding, but with u = 1 instead of 0.
    for (std::uint32_t j = 0; j <= h; ++j) {
        for (std::uint32_t i = 0; i <= w; ++i) {
            const float u = float(i) / float(w), v = float(j) / float(h);
            const float theta = u * 6.2831853f, phi = v * 3.1415926f;
            // The factors on theta are whole numbers, so the bumps meet where theta wraps from a
            // full turn to 0. The radius stays between 0.94 and 1.06.
            const float r = 1.0f + 0.05f * std::sin(theta * 8) * std::sin(phi * 6) +
                            0.01f * std::sin(theta * 40 + phi * 30);
            // The direction from the centre, which also serves as the normal; the bumps do not
            // tilt it.
            const Float3 n = {std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta),
                              std::cos(phi)};
            m.positions.push_back({n[0] * r, n[1] * r, n[2] * r});
            m.normals.push_back(n);
            m.uvs.push_back({u, v});
            // The product wraps at 32 bits and the shift leaves 24 of them, so the top byte stays
            // 0xFF. Column 1 gets 0xFF9E3779; the colour depends on the column alone.
            m.colors.push_back(0xFF000000u | (i * 2654435761u >> 8));
            m.joints.push_back({0, 0, 0, 0});
            m.weights.push_back({1, 0, 0, 0});
        }
    }
    for (std::uint32_t j = 0; j < h; ++j) {
        for (std::uint32_t i = 0; i < w; ++i) {
            const std::uint32_t a = j * (w + 1) + i;
            // A row is w + 1 vertices long, so a + w + 1 lies one row on from a. With w = 223 the
            // first cell yields (0, 224, 1) and (1, 224, 225), which share the edge from 1 to 224.
            m.indices.insert(m.indices.end(), {a, a + w + 1, a + 1, a + 1, a + w + 1, a + w + 2});
            // One material entry per triangle, hence two for each cell.
            m.triangle_materials.push_back(0);
            m.triangle_materials.push_back(0);
        }
    }
    // The vertices above put their whole weight on joint 0, so the joint arrays need exactly this
    // one entry each.
    m.joint_names = {"root"};
    m.joint_parents = {std::nullopt};
    m.inverse_bind_matrices.resize(1);
    return m;
}

// The key is the requested count, not the count the mesh ends up with. References into a std::map
// survive later insertions, so a caller may keep its mesh while others are added. Benchmarks call
// this ahead of their loops, which keeps the construction out of the times.
const GlbMesh& mesh_of(std::size_t triangles) {
    static std::map<std::size_t, GlbMesh> cache;
    auto it = cache.find(triangles);
    if (it == cache.end()) {
        it = cache.emplace(triangles, bumpy_sphere(triangles)).first;
    }
    return it->second;
}

// A tenth of the real triangle count, rounded down: 99,458 gives 9,945. All the decimators take
// their target from here, which makes their results comparable.
std::size_t budget_of(const GlbMesh& m) {
    return m.indices.size() / 3 / 10;
}

// ---- meshlets ----

void BM_meshlets_ours(benchmark::State& state) {
    const GlbMesh& m = mesh_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        auto meshlets = quarn::build_meshlets(m.positions, m.positions.size(), m.indices);
        benchmark::DoNotOptimize(meshlets.data());
    }
}

// Each meshopt_Meshlet holds offsets into the two other arrays: vertices lists the mesh vertices a
// cluster uses, and triangles holds byte-sized positions within that list, three per triangle.
struct MeshoptMeshlets {
    std::vector<meshopt_Meshlet> meshlets;
    std::vector<unsigned int> vertices;
    std::vector<unsigned char> triangles;
};

// Builds clusters of at most 128 vertices and 128 triangles. The arrays are sized for the worst
// case and not shrunk afterwards, so only the first entries of out.meshlets, as many as the
// returned count, are valid.
std::size_t meshopt_scan(const GlbMesh& m, MeshoptMeshlets& out) {
    const std::size_t bound = meshopt_buildMeshletsBound(m.indices.size(), 128, 128);
    out.meshlets.resize(bound);
    out.vertices.resize(bound * 128);
    out.triangles.resize(bound * 128 * 3);
    return meshopt_buildMeshletsScan(out.meshlets.data(), out.vertices.data(), out.triangles.data(),
                                     m.indices.data(), m.indices.size(), m.positions.size(), 128,
                                     128);
}

void BM_meshlets_meshopt_scan(benchmark::State& state) {
    const GlbMesh& m = mesh_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        // Created anew in each iteration, so allocating the output is part of the measured time,
        // as it is for build_meshlets, which returns its own.
        MeshoptMeshlets out;
        benchmark::DoNotOptimize(meshopt_scan(m, out));
    }
}

// The same clusters with their bounds and cones, which ours computes as well.
void BM_meshlets_meshopt_scan_bounds(benchmark::State& state) {
    const GlbMesh& m = mesh_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        MeshoptMeshlets out;
        const std::size_t count = meshopt_scan(m, out);
        float sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const meshopt_Meshlet& ml = out.meshlets[i];
            const meshopt_Bounds b = meshopt_computeMeshletBounds(
                &out.vertices[ml.vertex_offset], &out.triangles[ml.triangle_offset],
                ml.triangle_count, m.positions[0].data(), m.positions.size(), sizeof(Float3));
            // Adding up the radii gives the bounds a use, so that the compiler cannot drop their
            // computation.
            sum += b.radius;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// ---- packing ----

void BM_pack_ours(benchmark::State& state) {
    const GlbMesh& m = mesh_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        quarn::PackedMesh packed = quarn::pack_glb_vertices(m);
        benchmark::DoNotOptimize(packed.vertices.data());
    }
}

// ---- decimation ----

void BM_decimate_ours(benchmark::State& state) {
    const GlbMesh& m = mesh_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        GlbMesh out = quarn::decimate_mesh(m, budget_of(m), {});
        benchmark::DoNotOptimize(out.indices.data());
    }
}

// Reduces to the common budget with one of two meshoptimizer routines. The result is only a new
// index list into the original vertices, so it has to be read together with m.positions.
std::vector<unsigned int> meshopt_reduce(const GlbMesh& m, bool sloppy) {
    // Both routines may need room for as many indices as the input has; the list is cut to the
    // returned count afterwards.
    std::vector<unsigned int> out(m.indices.size());
    // The budget counts triangles, while meshoptimizer expects a number of indices.
    const std::size_t target = budget_of(m) * 3;
    const std::size_t count =
        sloppy ? meshopt_simplifySloppy(out.data(), m.indices.data(), m.indices.size(),
                                        m.positions[0].data(), m.positions.size(), sizeof(Float3),
                                        target, 1.0f, nullptr)
               : meshopt_simplify(out.data(), m.indices.data(), m.indices.size(),
                                  m.positions[0].data(), m.positions.size(), sizeof(Float3), target,
                                  1.0f, 0, nullptr);
    out.resize(count);
    return out;
}

void BM_decimate_meshopt_sloppy(benchmark::State& state) {
    const GlbMesh& m = mesh_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        auto out = meshopt_reduce(m, true);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_decimate_meshopt_simplify(benchmark::State& state) {
    const GlbMesh& m = mesh_of(std::size_t(state.range(0)));
    for (auto _ : state) {
        auto out = meshopt_reduce(m, false);
        benchmark::DoNotOptimize(out.data());
    }
}

constexpr std::int64_t k_sizes[] = {100000, 1000000, 2000000};

// Each size becomes a suffix of the benchmark's name, as in BM_pack_ours/100000, which print_ratio
// and print_errors rebuild to find the times.
void sizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : k_sizes) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_meshlets_ours)->Apply(sizes);
BENCHMARK(BM_meshlets_meshopt_scan)->Apply(sizes);
BENCHMARK(BM_meshlets_meshopt_scan_bounds)->Apply(sizes);
BENCHMARK(BM_pack_ours)->Apply(sizes);
BENCHMARK(BM_decimate_ours)->Apply(sizes);
BENCHMARK(BM_decimate_meshopt_sloppy)->Apply(sizes);
BENCHMARK(BM_decimate_meshopt_simplify)->Apply(sizes);

// ---- geometric error ----

Float3 sub(const Float3& a, const Float3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
float dot(const Float3& a, const Float3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Squared distance from p to triangle abc (closest-point regions).
float point_triangle_sq(const Float3& p, const Float3& a, const Float3& b, const Float3& c) {
    // Finds the closest point q by testing the corners and edges in turn, and takes the interior
    // when none applies. For a = (0,0,0), b = (1,0,0), c = (0,1,0) and p = (0.25,0.25,2), d1 = d2
    // = 0.25, no corner or edge matches, va = 0.5 and vb = vc = 0.25, so q = (0.25,0.25,0) and the
    // result is 4.
    const Float3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const float d1 = dot(ab, ap), d2 = dot(ac, ap);
    Float3 q;
    if (d1 <= 0 && d2 <= 0) {
        q = a;
    } else {
        const Float3 bp = sub(p, b);
        const float d3 = dot(ab, bp), d4 = dot(ac, bp);
        const Float3 cp = sub(p, c);
        const float d5 = dot(ab, cp), d6 = dot(ac, cp);
        // Proportional to the barycentric weights of c, b and a at the projection of p. One that
        // is zero or negative puts p on or beyond the edge opposite that corner.
        const float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) {
            q = b;
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            // d1 - d3 equals the squared length of ab, so t is the fraction of the way from a to
            // b. For p = (0.25,-1,0) and the triangle above, it is 0.25 / (0.25 + 0.75) = 0.25.
            const float t = d1 / (d1 - d3);
            q = {a[0] + ab[0] * t, a[1] + ab[1] * t, a[2] + ab[2] * t};
        } else if (d6 >= 0 && d5 <= d6) {
            q = c;
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            const float t = d2 / (d2 - d6);
            q = {a[0] + ac[0] * t, a[1] + ac[1] * t, a[2] + ac[2] * t};
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            // The same along the edge from b to c: the denominator is the squared length of that
            // edge.
            const float t = (d4 - d3) / ((d4 - d3) + (d5 - d6));
            q = {b[0] + (c[0] - b[0]) * t, b[1] + (c[1] - b[1]) * t, b[2] + (c[2] - b[2]) * t};
        } else {
            const float den = 1.0f / (va + vb + vc);
            const float v = vb * den, w = vc * den;
            q = {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w,
                 a[2] + ab[2] * v + ac[2] * w};
        }
    }
    const Float3 d = sub(p, q);
    return dot(d, d);
}

// Mean distance of sampled original vertices to the reduced triangles, found through a uniform
// grid of triangle bounding boxes searched ring by ring.
double mean_distance(const GlbMesh& original, const std::vector<Float3>& pos,
                     const std::vector<std::uint32_t>& idx, double& out_diagonal) {
    Float3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const Float3& p : original.positions) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    const Float3 ext = sub(hi, lo);
    // Set before the early return below, because the caller divides by it in every case.
    out_diagonal = std::sqrt(double(dot(ext, ext)));
    const std::size_t tris = idx.size() / 3;
    // With no triangles left there is nothing to measure against; returning the diagonal makes the
    // relative error 1.
    if (tris == 0) {
        return out_diagonal;
    }
    // The number of cells grows with the number of triangles, which keeps the lists short: 9,945
    // triangles give 32 cells per axis, 32,768 in all. Very small results still get 4 per axis.
    const int res = std::max(4, int(std::cbrt(double(tris)) * 1.5));
    // Cells are cubes sized by the longest side of the box. The slight enlargement keeps the
    // largest coordinate inside the last cell instead of one past it.
    const float cell = std::max({ext[0], ext[1], ext[2]}) / float(res) * 1.0001f;
    const auto cell_of = [&](float v, int k) {
        // The box is that of the original, and a reduced surface may reach outside it; the clamp
        // files such parts under the border cells.
        return std::clamp(int((v - lo[k]) / cell), 0, res - 1);
    };
    std::vector<std::vector<std::uint32_t>> grid(std::size_t(res) * res * res);
    for (std::size_t t = 0; t < tris; ++t) {
        int a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            const float mn =
                std::min({pos[idx[t * 3]][k], pos[idx[t * 3 + 1]][k], pos[idx[t * 3 + 2]][k]});
            const float mx =
                std::max({pos[idx[t * 3]][k], pos[idx[t * 3 + 1]][k], pos[idx[t * 3 + 2]][k]});
            a[k] = cell_of(mn, k);
            b[k] = cell_of(mx, k);
        }
        // A triangle is entered in each cell its bounding box touches. It can thus be tested more
        // than once for a sample, which does not change a minimum.
        for (int x = a[0]; x <= b[0]; ++x)
            for (int y = a[1]; y <= b[1]; ++y)
                for (int z = a[2]; z <= b[2]; ++z)
                    grid[(std::size_t(x) * res + y) * res + z].push_back(std::uint32_t(t));
    }
    // Meshes of 20,000 vertices or more yield between 20,000 and 40,000 samples: 50,176 vertices
    // give a step of 2 and 25,088 samples. The lower limit of 1 keeps the loop moving on smaller
    // meshes.
    const std::size_t step = std::max<std::size_t>(1, original.positions.size() / 20000);
    double total = 0;
    std::size_t samples = 0;
    for (std::size_t v = 0; v < original.positions.size(); v += step) {
        const Float3& p = original.positions[v];
        const int c[3] = {cell_of(p[0], 0), cell_of(p[1], 1), cell_of(p[2], 2)};
        float best = 1e30f;
        // Ring 0 is the sample's own cell, and ring n the shell of cells n steps away. Going up to
        // res - 1 reaches the whole grid from any cell.
        for (int ring = 0; ring < res; ++ring) {
            for (int x = c[0] - ring; x <= c[0] + ring; ++x)
                for (int y = c[1] - ring; y <= c[1] + ring; ++y)
                    for (int z = c[2] - ring; z <= c[2] + ring; ++z) {
                        // Cells nearer than the ring were searched in earlier rounds. Those
                        // outside the grid must be skipped before the index below is formed.
                        if (std::max({std::abs(x - c[0]), std::abs(y - c[1]),
                                      std::abs(z - c[2])}) != ring ||
                            x < 0 || y < 0 || z < 0 || x >= res || y >= res || z >= res) {
                            continue;
                        }
                        for (std::uint32_t t : grid[(std::size_t(x) * res + y) * res + z]) {
                            best = std::min(best, point_triangle_sq(p, pos[idx[t * 3]],
                                                                    pos[idx[t * 3 + 1]],
                                                                    pos[idx[t * 3 + 2]]));
                        }
                    }
            // Anything not yet seen lies more than ring cells away, so a hit within that distance
            // is final. With cells of 0.1, a hit at 0.15 in ring 1 does not end the search, as
            // ring 2 may hold a nearer one; after ring 2 it does, since 0.15 <= 0.2.
            if (best < 1e30f && std::sqrt(best) <= float(ring) * cell) {
                break;
            }
        }
        // best is a squared distance; the root is taken per sample, so the result is a mean of
        // distances.
        total += std::sqrt(double(best));
        ++samples;
    }
    return total / double(samples);
}

void print_ratio(const Collector& c, const char* ours, const char* theirs, std::int64_t n) {
    const std::string a = std::string(ours) + "/" + std::to_string(n);
    const std::string b = std::string(theirs) + "/" + std::to_string(n);
    const auto ia = c.ms.find(a), ib = c.ms.find(b);
    // A benchmark filtered out of the run has no entry, and then the pair is passed over without a
    // line.
    if (ia == c.ms.end() || ib == c.ms.end() || ib->second <= 0) {
        return;
    }
    std::printf("  %-34s / %-34s %8lld tris: %7.3f ms / %7.3f ms = %.2f\n", ours, theirs,
                static_cast<long long>(n), ia->second, ib->second, ia->second / ib->second);
}

// Runs the three reductions again, outside the timing, because the benchmarks throw their results
// away. Only the presence of our decimation in the run decides whether a size is handled; the two
// references are computed here even if they were filtered out.
void print_errors(const Collector& c) {
    std::printf("\nDecimation to 10%% of the triangles: result size and mean distance of the "
                "original vertices to the result (relative to the diagonal)\n");
    for (std::int64_t n : k_sizes) {
        if (c.ms.count("BM_decimate_ours/" + std::to_string(n)) == 0) {
            continue; // filtered out of this run
        }
        const GlbMesh& m = mesh_of(std::size_t(n));
        double diag = 1;
        const GlbMesh ours = quarn::decimate_mesh(m, budget_of(m), {});
        // Our result brings its own vertices, while the two index lists below are measured with
        // the original ones. diag depends on the original alone, so every call sets it to the same
        // value.
        const double e_ours = mean_distance(m, ours.positions, ours.indices, diag);
        const auto sloppy = meshopt_reduce(m, true);
        const double e_sloppy = mean_distance(m, m.positions, sloppy, diag);
        const auto simplify = meshopt_reduce(m, false);
        const double e_simplify = mean_distance(m, m.positions, simplify, diag);
        std::printf("  %8zu tris, budget %7zu: ours %7zu tris err %.2e | sloppy %7zu tris err "
                    "%.2e | simplify %7zu tris err %.2e\n",
                    m.indices.size() / 3, budget_of(m), ours.indices.size() / 3, e_ours / diag,
                    sloppy.size() / 3, e_sloppy / diag, simplify.size() / 3, e_simplify / diag);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    // The collector has to be the reporter of this run: the ratios and errors printed afterwards
    // look up their entries in it.
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nTime ratios (ours / reference, below 1 is faster):\n");
    for (std::int64_t n : k_sizes) {
        print_ratio(collector, "BM_meshlets_ours", "BM_meshlets_meshopt_scan", n);
        print_ratio(collector, "BM_meshlets_ours", "BM_meshlets_meshopt_scan_bounds", n);
        print_ratio(collector, "BM_decimate_ours", "BM_decimate_meshopt_sloppy", n);
        print_ratio(collector, "BM_decimate_ours", "BM_decimate_meshopt_simplify", n);
    }
    print_errors(collector);
    benchmark::Shutdown();
    return 0;
}
