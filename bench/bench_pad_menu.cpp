// The per-frame costs of the pad menu and the button prompts on the simulated game:
// - `hold_back_game_controls`: the 144 control-disable commands of one frame (the command is a
//   bare return at its offset, so the game's side costs nothing);
// - the button-prompt press phase with 16 live prompts, all held on the bus board, each
//   switching two controls off, and nothing newly pressed.
// There is no reference to compare with.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/ui/button_prompt.hpp"
#include "quarn/ui/control_hold.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr std::uint64_t k_disable_command = 0x4BC94F0;
constexpr std::size_t k_prompts = 16;
constexpr std::uint32_t k_slot = 2;

struct Fixture {
    sim::SimHost host;
    sim::SimGame game{host};
    std::unique_ptr<rt::BusRegion> region = std::make_unique<rt::BusRegion>();
    Runtime* runtime = nullptr;

    Fixture() {
        const std::uint8_t ret[] = {0xC3};
        game.write_code(k_disable_command, ret);
        reset_entry_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        host.advance_ms(10000);
        quarn_early_init();
        runtime = current_runtime();
        std::memset(region.get(), 0, sizeof(rt::BusRegion));
        runtime->services.borrow_mut()->bus =
            rt::BusAttachment{rt::BusState::Attached, k_slot, region.get(), 1};
    }
    ~Fixture() { reset_entry_for_tests(); }
    std::uint64_t now() const { return rt::now_us() / 1000; }

    // 16 registered prompts on the 14 buttons, live and on the board until far ahead.
    void live_prompts() {
        Registry registry({});
        for (std::size_t i = 0; i < k_prompts; ++i) {
            registry.register_action("act_" + std::to_string(i), {}, ActionHandler::noop());
        }
        runtime->actions = std::move(registry.actions);
        runtime->action_keys.resize(runtime->actions.size());
        ButtonPromptBoard board;
        board.initialise();
        const std::uint64_t until = now() + 1'000'000'000;
        auto services = runtime->services.borrow_mut();
        for (std::size_t i = 0; i < k_prompts; ++i) {
            const auto button = static_cast<std::uint8_t>(i % rt::k_pad_button_count);
            runtime->button_prompts.push_back({i, button, {0x1000u + std::uint32_t(i), 0x2000}});
            services->prompts.live.push_back({i, until});
            board.entries[i].owner = k_slot + 1;
            board.entries[i].button = static_cast<std::uint8_t>(button + 1);
            board.entries[i].expiry_ms = until;
            std::memcpy(board.entries[i].label, "Prompt", 6);
        }
        write_region_board(*region, board);
    }
};

void BM_hold_back_game_controls(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        hold_back_game_controls();
    }
    state.SetItemsProcessed(state.iterations() * 144);
}
BENCHMARK(BM_hold_back_game_controls);

void BM_prompt_presses_16_live(benchmark::State& state) {
    Fixture fixture;
    fixture.live_prompts();
    TickFrame frame;
    for (auto _ : state) {
        frame.now_ms = fixture.now();
        frame.presses.clear();
        button_prompt_presses(*fixture.runtime, frame);
        benchmark::DoNotOptimize(frame.presses.data());
    }
    if (fixture.runtime->services.borrow()->prompts.live.size() != k_prompts) {
        state.SkipWithError("the live prompts did not stay");
    }
}
BENCHMARK(BM_prompt_presses_16_live);

} // namespace

BENCHMARK_MAIN();
