// The multi-part ped install on an enlarged fixture (two hosts of 30,000 vertices) with meshes of
// 5k, 20k, 60k and 200k triangles (boxes around seven joints, in centimetres): the whole install
// and undo, and its stages one by one (the host scan, the budget's meshlet estimate, the split
// into part buffers, the writes and their roll-back). Beside them, in the same run, the
// reference: `decimate_mesh` to the install's budget and `pack_glb_vertices` of the same mesh.
// After the runs it prints, per mesh, the install's time over the reference's, the saved copies
// an install holds (the peak heap beyond the mesh) and the memory queries it makes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_collector.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/lookups.hpp"
#include "quarn/install/install_mesh_test_support.hpp"
#include "quarn/install/install_settings.hpp"
#include "quarn/install/multi_part_install.hpp"
#include "quarn/install/multi_part_stages.hpp"
#include "quarn/install/ped_skeleton.hpp"
#include "quarn/mesh/decimate.hpp"
#include "quarn/mesh/packed_vertex.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr std::uint32_t k_host_vertices = 30000;
// Quads per box edge: 84 g^2 triangles.
constexpr int k_grids[4] = {8, 15, 27, 49};

// Members are declared in the order they depend on one another, so they are destroyed in reverse:
// drawables and world go before the game, and the game before the host. The constructor fills them
// in the same order, and only then spawns the ped, dresses it and keeps its entity reference for
// the installs.
struct Ped {
    sim::SimHost host;
    std::unique_ptr<sim::SimGame> game;
    std::unique_ptr<sim::SimEntities> world;
    std::unique_ptr<sim::SimDrawables> drawables;
    EntityRef entity;
    Ped() {
        host.allow_leaks();
        game = std::make_unique<sim::SimGame>(host);
        rt::forget_game_imports();
        forget_game_build_check();
        forget_pool_checks();
        world = std::make_unique<sim::SimEntities>(*game);
        drawables = std::make_unique<sim::SimDrawables>(*game, k_host_vertices);
        const sim::SimEntity ped = world->spawn_ped({0, 0, 0});
        drawables->wear(ped.address);
        entity = PedRef::make(ped.address, ped.generation).entity;
    }
};

// One ped, built on the first call, serves all the benchmarks here. Code that writes to its
// buffers has to undo the write, or the next iteration and the later stages would measure a ped
// that already carries a mesh.
Ped& ped() {
    static Ped p;
    return p;
}

// Builds each mesh once, on first use; index must be 0 to 3. Callers fetch the mesh before their
// timed loop, so neither its building nor the setup of the ped is measured. Index 0 gives 84 * 8 *
// 8 = 5,376 triangles and index 3 gives 84 * 49 * 49 = 201,684.
const GlbMesh& mesh_of(int index) {
    static std::array<std::unique_ptr<GlbMesh>, 4> meshes;
    if (!meshes[index]) {
        auto m = std::make_unique<GlbMesh>(
            testing::figure_mesh(ped().drawables->records().skeleton, k_grids[index]));
        meshes[index] = std::move(m);
    }
    return *meshes[index];
}

InstallTextureContext no_textures() {
    return {};
}

// Saved bytes and memory queries of the last install of each mesh.
std::array<std::uint64_t, 4> g_saved{};
std::array<std::uint64_t, 4> g_queries{};

// Times the install without its undo: the clock stops right after install_multi_part, and the
// counting and restore_mesh_install run while it stands still. The undo lets the next iteration
// start from an unpatched ped.
void BM_install(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const GlbMesh& mesh = mesh_of(index);
    Ped& p = ped();
    for (auto _ : state) {
        const std::uint64_t queries = p.game->memory_query_count();
        MeshInstallRecord record;
        install_multi_part(record, no_textures(), p.entity, mesh, "bench", {}, std::nullopt);
        state.PauseTiming();
        // Taken before the undo, so the queries that restore_mesh_install makes are not counted.
        g_queries[index] = p.game->memory_query_count() - queries;
        if (record.state == k_install_state_failed) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the install failed");
            break;
        }
        // Starts from zero in every iteration; otherwise the sum would grow with the number of
        // iterations the library chose.
        g_saved[index] = 0;
        for (const PatchRecord& patch : record.patches) {
            g_saved[index] += patch.saved_vertex_bytes.size() + patch.saved_meshlet_bytes.size();
        }
        restore_mesh_install(record);
        state.ResumeTiming();
    }
}

// The scan of the ped's parts with their capacities.
std::vector<HostPart> scan() {
    const std::uint64_t rd = ped().drawables->records().render_data[0];
    std::vector<HostPart> hosts;
    std::vector<std::uint64_t> taken;
    // Three slots are tried. One for which check_host_part returns nothing is left out, so the
    // result can hold fewer than three hosts.
    for (std::uint32_t j = 0; j < 3; ++j) {
        if (auto part = check_host_part(rd, j, k_lod_high, taken)) {
            // The geometry is read before the part is moved from, and the checks of later slots
            // receive the list of those already accepted.
            taken.push_back(part->geometry.geometry);
            hosts.push_back(std::move(*part));
        }
    }
    return hosts;
}

void BM_stage_hosts(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<HostPart> hosts = scan();
        benchmark::DoNotOptimize(host_buffer_capacity(hosts));
        benchmark::DoNotOptimize(host_bytes_per_vertex(hosts));
    }
}

// Times the one value that prepare also computes to feed part_triangle_budgets.
void BM_stage_meshlet_estimate(benchmark::State& state) {
    const GlbMesh& mesh = mesh_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(pack_vertex_records(mesh));
    }
}

// The split and the writes of a mesh already within the budget (metres, no fit).
struct Prepared {
    std::vector<HostPart> hosts;
    std::vector<BufferCapacity> capacities;
    std::vector<float> bytes;
    GlbMesh mesh;
    std::vector<FitPoint> positions, normals;
    std::vector<SourceJoint> joints;
};
// Brings a mesh to the point where it can be split: scans the hosts, gives them joint data, works
// out how many triangles they take together, reduces the mesh if it has more, and converts its
// positions. The benchmarks call it before their loops, so none of this is timed.
Prepared prepare(int index) {
    Prepared p;
    p.hosts = scan();
    p.capacities = host_buffer_capacity(p.hosts);
    p.bytes = host_bytes_per_vertex(p.hosts);
    for (HostPart& h : p.hosts) {
        // The figure has seven joints, so each host gets seven slots and seven costs: 0 on the
        // host with index 0, 60 on the others.
        h.joint_slots.assign(7, 0);
        h.joint_costs.assign(7, h.index == 0 ? 0.0f : 60.0f);
    }
    const GlbMesh& mesh = mesh_of(index);
    const std::vector<float> ones(p.hosts.size(), 1.0f);
    const auto budgets = part_triangle_budgets(
        p.hosts, 0, p.capacities, p.bytes, pack_vertex_records(mesh),
        static_cast<float>(mesh.positions.size()) / static_cast<float>(mesh.indices.size() / 3),
        ones);
    std::uint64_t total = 0;
    for (const std::uint64_t b : budgets) {
        total += b;
    }
    // A mesh over the budget is reduced to nine tenths of it, which leaves some room in the parts;
    // one that fits is copied as it is. With a total of 40,000, a mesh of 61,236 triangles is cut
    // to a target of 36,000, while one of 18,900 stays whole.
    p.mesh = total < mesh.indices.size() / 3 ? decimate_mesh(mesh, total * 9 / 10, {}) : mesh;
    // Centimetres to metres with a quarter turn about y: (100, 50, 20) becomes (0.2, 0.5, -1). The
    // turn is a pure rotation, so the triangles keep their winding, and the order is kept, so the
    // mesh's indices fit these points too.
    for (const auto& v : p.mesh.positions) {
        p.positions.push_back({0.01f * v[2], 0.01f * v[1], -0.01f * v[0]});
    }
    p.normals = p.mesh.normals;
    p.joints.assign(7, {true, 1});
    return p;
}

void BM_stage_split(benchmark::State& state) {
    const Prepared p = prepare(static_cast<int>(state.range(0)));
    // Holds a pointer to p.mesh, so p has to outlive it.
    const SplitInput input{&p.mesh,      p.positions, p.normals, p.joints,
                           p.capacities, p.bytes,     false,     false};
    for (auto _ : state) {
        auto split = split_over_parts(p.hosts, input);
        if (!split) {
            state.SkipWithError("the split failed");
            break;
        }
        benchmark::DoNotOptimize(split);
    }
}

// The split is made once, and its parts are written in every iteration. Unlike in BM_install, the
// undo belongs to the measured time.
void BM_stage_write_and_undo(benchmark::State& state) {
    const Prepared p = prepare(static_cast<int>(state.range(0)));
    const SplitInput input{&p.mesh,      p.positions, p.normals, p.joints,
                           p.capacities, p.bytes,     false,     false};
    const auto split = split_over_parts(p.hosts, input);
    if (!split) {
        state.SkipWithError("the split failed");
        return;
    }
    for (auto _ : state) {
        MeshInstallRecord record;
        if (!write_built_parts({p.hosts, p.capacities, split->parts}, record)) {
            state.SkipWithError("the write failed");
            break;
        }
        roll_back_patches(record.patches);
    }
}

// The reference: what simplifying and packing the same mesh costs alone.
void BM_reference_decimate_and_pack(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const GlbMesh& mesh = mesh_of(index);
    const Prepared p = prepare(index);
    // The triangle count prepare arrived at, so the reference reduces the mesh as far as the split
    // stages do.
    const std::size_t target = p.mesh.indices.size() / 3;
    for (auto _ : state) {
        // A mesh that already fitted was only copied by prepare, so the counts are equal and the
        // reference consists of packing alone.
        if (target < mesh.indices.size() / 3) {
            benchmark::DoNotOptimize(decimate_mesh(mesh, target, {}));
        }
        benchmark::DoNotOptimize(pack_glb_vertices(mesh));
    }
}

// DenseRange includes both ends, so the argument takes the values 0 to 3, the indices of k_grids.
// The library appends it to the name, as in BM_install/2, and main looks the times up by that
// name.
BENCHMARK(BM_install)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stage_hosts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stage_meshlet_estimate)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stage_split)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stage_write_and_undo)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reference_decimate_and_pack)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    set_install_settings({});
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\n");
    for (int i = 0; i < 4; ++i) {
        const std::string arg = "/" + std::to_string(i);
        const double ours = collector.time_of("BM_install" + arg);
        const double reference = collector.time_of("BM_reference_decimate_and_pack" + arg);
        const std::size_t triangles = mesh_of(i).indices.size() / 3;
        // Prints a line only when both times are there; the second test also keeps the division
        // from meeting a zero.
        if (ours >= 0 && reference > 0) {
            std::printf("%zu triangles: install %.1f ms / decimate+pack %.1f ms = %.2f; "
                        "saved copies %llu KiB; %llu memory queries\n",
                        triangles, ours, reference, ours / reference,
                        static_cast<unsigned long long>(g_saved[i] / 1024),
                        static_cast<unsigned long long>(g_queries[i]));
        }
    }
    benchmark::Shutdown();
    return 0;
}
