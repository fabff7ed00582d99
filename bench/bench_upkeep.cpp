// One call of the services upkeep over the simulated host and game: with every list empty, and
// with 50 marker attachments (each marker moved to its entity) and 50 dress requests whose outfit
// has not streamed yet (each asks the game, and stays). The clock stands still, so no record
// times out. There is no reference to compare with.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/services.hpp"
#include "quarn/core/upkeep.hpp"
#include "quarn/game/entity_pool.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_outfits.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

// The game's layout, as the documents give it.
constexpr std::uint64_t k_marker_manager = 0x999ABD0;
constexpr std::uint64_t k_fn_marker_by_id = 0xC1A850;
constexpr std::uint64_t k_framework_marker_table = 0x66E0090;
constexpr std::uint64_t k_marker_object = 0xB0;

constexpr std::uint32_t k_records = 50;
constexpr std::uint32_t k_entities = 10; // each followed by 5 markers, each ped asked for 5 times
constexpr std::uint64_t k_now = 100'000;

std::uint64_t g_markers[k_records + 1] = {};
QUARN_WINAPI std::uint64_t marker_by_id(std::uint64_t, std::uint32_t id) {
    return id <= k_records ? g_markers[id] : 0;
}

struct Fixture {
    sim::SimHost host;
    sim::SimGame game{host};
    sim::SimEntities world{game};
    sim::SimOutfits outfits{game, 4};
    Services services;

    explicit Fixture(bool loaded) {
        rt::accept_game_table();
        rt::forget_game_imports();
        forget_pool_checks();
        if (!loaded) {
            return;
        }
        auto* manager = static_cast<std::uint8_t*>(game.game_alloc(0x40));
        game.write<std::uint64_t>(k_marker_manager, reinterpret_cast<std::uint64_t>(manager));
        game.place_function(k_fn_marker_by_id, reinterpret_cast<void*>(&marker_by_id));
        const std::uint64_t table = game.address(k_framework_marker_table);
        for (std::uint32_t i = 0; i < k_entities; ++i) {
            const sim::SimEntity object = world.spawn_object({1.0f * i, 2.0f, 3.0f});
            const sim::SimEntity ped = world.spawn_ped({4.0f, 1.0f * i, 5.0f});
            for (std::uint32_t j = 0; j < k_records / k_entities; ++j) {
                const std::uint32_t id = i * (k_records / k_entities) + j + 1;
                auto* marker = static_cast<std::uint8_t*>(game.game_alloc(0x100));
                auto* placed = static_cast<std::uint8_t*>(game.game_alloc(0x40));
                std::memcpy(placed, &table, 8);
                const auto placed_at = reinterpret_cast<std::uint64_t>(placed);
                std::memcpy(marker + k_marker_object, &placed_at, 8);
                g_markers[id] = reinterpret_cast<std::uint64_t>(marker);
                services.game.marker_attachments.push_back(
                    {object.address, id, object.generation, EntityKind::Object});
                services.game.spawn_records.push_back(
                    {OutfitKey{0x9000 + id, id}, ped.address, k_now, ped.generation});
            }
        }
    }

    // Every record must still be there afterwards: a dropped one would make the rest cheaper.
    void run(benchmark::State& state, std::size_t records) {
        for (auto _ : state) {
            upkeep_services(services, k_now);
        }
        if (services.game.marker_attachments.size() + services.game.spawn_records.size() !=
            records) {
            state.SkipWithError("a record was dropped");
        }
    }
};

void BM_upkeep_every_list_empty(benchmark::State& state) {
    Fixture fixture(false);
    fixture.run(state, 0);
}
BENCHMARK(BM_upkeep_every_list_empty);

void BM_upkeep_50_markers_50_dress_requests(benchmark::State& state) {
    Fixture fixture(true);
    fixture.run(state, 2 * k_records);
}
BENCHMARK(BM_upkeep_50_markers_50_dress_requests);

} // namespace

BENCHMARK_MAIN();
