// Press detection for 100 actions with 3 hotkeys each, as the driver runs it every frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "quarn-rt/keys.hpp"

namespace {

using namespace quarn::rt;

std::vector<ActionKeys> make_actions() {
    std::vector<ActionKeys> actions(100);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto key = [&](std::size_t n) {
            return static_cast<std::uint8_t>((i * 3 + n) % k_key_count);
        };
        actions[i].hotkeys = {Hotkey{0, 0, 0, key(0)}, Hotkey{1, 0, 0, key(1)},
                              Hotkey{1, 1, 0, key(2)}};
    }
    return actions;
}

// All keys up: the common frame.
void BM_detect_presses_idle(benchmark::State& state) {
    std::vector<ActionKeys> actions = make_actions();
    const KeyState up{};
    std::vector<std::size_t> presses;
    std::uint64_t now = 0;
    for (auto _ : state) {
        presses.clear();
        detect_presses(actions, up, now++, presses);
        benchmark::DoNotOptimize(presses.data());
    }
}
BENCHMARK(BM_detect_presses_idle);

// Ctrl and a few keys toggling every frame: edges, releases and debounce all taken.
void BM_detect_presses_busy(benchmark::State& state) {
    std::vector<ActionKeys> actions = make_actions();
    KeyState held{};
    held[0x11] = 0x80;
    for (std::uint8_t vk : {0x41, 0x74, 0x77, 0x30, 0x60}) {
        held[vk] = 0x80;
    }
    const KeyState up{};
    std::vector<std::size_t> presses;
    std::uint64_t now = 0;
    for (auto _ : state) {
        presses.clear();
        now += 16;
        detect_presses(actions, (now / 16) % 2 != 0 ? held : up, now, presses);
        benchmark::DoNotOptimize(presses.data());
    }
}
BENCHMARK(BM_detect_presses_busy);

} // namespace

BENCHMARK_MAIN();
