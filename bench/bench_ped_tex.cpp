// The per-draw detours, which run on every draw of the game: ns per call of each with 0, 64 and
// 1024 table entries, the entry looked for being the last one listed (a whole scan and a hit).
// The wrapped game functions are stand-ins that only return, reached through a stand-in image.
// There is no reference to compare with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quarn/game/offsets.hpp"
#include "sembla/overlay/jump_image_test_support.hpp"
#include "sembla/overlay/ped_draw_tables.hpp"

namespace {

using namespace sembla;
namespace po = quarn::offsets::per_draw;

QUARN_WINAPI std::uint64_t draw_stand_in(std::uint64_t, std::uint64_t, std::uint32_t) {
    return 1;
}
QUARN_WINAPI std::uint64_t lookup_stand_in(std::uint64_t, std::uint64_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t, std::uint64_t) {
    return 2;
}
QUARN_WINAPI std::uint64_t setup_stand_in(std::uint64_t, std::uint64_t, std::uint64_t,
                                          std::uint32_t, std::uint8_t) {
    return 3;
}
QUARN_WINAPI void set_texture_stand_in(std::uint64_t, std::uint64_t, std::uint32_t) {}

constexpr std::uint64_t k_first_key = 0x100000;
constexpr std::uint64_t k_lender = 0x4000;

// The image and tables for `entries` entries; the key of the last one.
struct Fixture {
    test::JumpImage image{po::k_fn_set_texture + 4096};

    explicit Fixture(std::size_t entries) {
        image.place(po::k_fn_draw, reinterpret_cast<const void*>(&draw_stand_in));
        image.place(po::k_fn_lookup, reinterpret_cast<const void*>(&lookup_stand_in));
        image.place(po::k_fn_part_setup, reinterpret_cast<const void*>(&setup_stand_in));
        image.place(po::k_fn_set_texture, reinterpret_cast<const void*>(&set_texture_stand_in));
        per_draw_tables().game_base.store(image.base());
        std::vector<TextureMapEntry> textures;
        std::vector<SubstitutionPair> pairs;
        std::vector<GroupRedirect> redirects;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::uint64_t key = k_first_key + 16 * i;
            textures.push_back({key, 0, 0xD000, 0xE000, 0xF000});
            pairs.push_back({key, 0x9000});
            redirects.push_back({key, 2});
        }
        fill_texture_map(textures);
        fill_substitution_pairs(pairs);
        fill_group_redirects(redirects);
        set_lender(entries == 0 ? 0 : k_lender, 7);
        last_key = entries == 0 ? k_first_key : k_first_key + 16 * (entries - 1);
    }
    ~Fixture() {
        clear_per_draw_tables();
        per_draw_tables().game_base.store(0);
    }
    std::uint64_t last_key = 0;
};

void BM_DrawDetour(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    const auto draw = &ped_draw_detour;
    for (auto _ : state) {
        benchmark::DoNotOptimize(draw(0xA0, f.last_key, 5));
    }
}
BENCHMARK(BM_DrawDetour)->Arg(0)->Arg(64)->Arg(1024);

void BM_LookupDetour(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    const auto lookup = &ped_texture_lookup_detour;
    std::uint64_t key = f.last_key;
    std::uint64_t out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lookup(1, 2, reinterpret_cast<std::uint64_t>(&key),
                                        reinterpret_cast<std::uint64_t>(&out), 5, 6));
    }
}
BENCHMARK(BM_LookupDetour)->Arg(0)->Arg(64)->Arg(1024);

void BM_SetupDetour(benchmark::State& state) {
    Fixture f(static_cast<std::size_t>(state.range(0)));
    const auto setup = &ped_shader_group_detour;
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup(f.last_key, 0, 0, 2, 1));
    }
}
BENCHMARK(BM_SetupDetour)->Arg(0)->Arg(64)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
