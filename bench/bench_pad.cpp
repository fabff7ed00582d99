// One controller read as the driver does it every frame: XInput asked for all four users, none of
// them connected (the common case on a keyboard player's machine), the bus word checked, and the
// whole reading with GameInput absent and no game slots, merged.
#include <benchmark/benchmark.h>

#include <array>

#include "quarn-rt/pad.hpp"
#include "quarn-rt/pad_gameinput.hpp"
#include "quarn-rt/pad_xinput.hpp"
#include "quarn-rt/sys.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/input/sim_xinput.hpp"
#include "sim/windows/sim_windows.hpp"

namespace {

using namespace quarn::rt;

PadSource bench_source() {
    PadSource source;
    source.in_foreground = [](void*) { return true; };
    source.bus_pad_word = [](void*) { return std::uint64_t{0}; };
    return source;
}

void BM_read_xinput_four_unconnected(benchmark::State& state) {
    quarn::sim::SimWindows windows;
    quarn::sim::SimXInput xinput;
    xinput.install(windows);
    set_simulated_peb(windows.peb());
    forget_xinput_for_tests();
    const PadSource source = bench_source();
    std::uint64_t now = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_xinput(source, ++now));
    }
    state.counters["xinput_calls_per_read"] =
        static_cast<double>(xinput.calls()) / static_cast<double>(state.iterations());
    forget_xinput_for_tests();
    set_simulated_peb(nullptr);
}
BENCHMARK(BM_read_xinput_four_unconnected);

void BM_read_controller_and_merge(benchmark::State& state) {
    quarn::sim::SimHost host;
    quarn::sim::SimWindows windows;
    quarn::sim::SimXInput xinput;
    xinput.install(windows);
    set_simulated_peb(windows.peb());
    forget_xinput_for_tests();
    forget_game_input_for_tests();
    const PadSource source = bench_source();
    const std::array<std::uint8_t, 256> keys{};
    std::uint64_t now = 0;
    for (auto _ : state) {
        const ControllerReading reading = read_controller(source, keys, ++now);
        benchmark::DoNotOptimize(merge_pad_readings(reading));
    }
    forget_xinput_for_tests();
    forget_game_input_for_tests();
    set_simulated_peb(nullptr);
}
BENCHMARK(BM_read_controller_and_merge);

} // namespace

BENCHMARK_MAIN();
