// One driver call (`Runtime::tick`) with a menu open, nothing pressed and its 10-row page
// unchanged: the menu input reads the keys and the controller, the menu frame applies no key,
// calls the handler's per-frame operation, holds the game's controls back and finds the view
// equal to the one the movie shows. The movie is a double that counts its calls; the game's
// controller is the simulated game's pad slot, at rest. There is no reference to compare with.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/registry.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/ui/menu.hpp"
#include "quarn/ui/menu_frame.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

namespace {

using namespace quarn;

constexpr std::size_t k_rows = 10;

class TenRows final : public MenuHandler {
public:
    Result<MenuPage> open(const Ctx&) override {
        MenuPage page;
        page.title = "Bench";
        page.page_id = 1;
        for (std::size_t i = 0; i < k_rows; ++i) {
            page.rows.push_back({"Row " + std::to_string(i), "detail", "help", RowKind::Action});
        }
        return page;
    }
    Result<> on_event(const Ctx&, PageStack&, const MenuEvent&) override { return {}; }
    void on_close(const Ctx&) override {}
    void on_frame(const Ctx&, PageStack&) override { ++frames; }
    static inline std::uint64_t frames = 0;
};

class CountingMovie final : public MenuMovie {
public:
    bool loaded() const override { return true; }
    std::expected<void, std::string> load() override { return {}; }
    bool ready() const override { return true; }
    std::expected<bool, std::string> make_ready() override { return true; }
    MovieAnswer show(const PageView&) override {
        ++calls;
        return MovieAnswer::Done;
    }
    MovieAnswer hide() override {
        ++calls;
        return MovieAnswer::Done;
    }
    static inline std::uint64_t calls = 0;
};

struct Fixture {
    sim::SimHost host;
    sim::SimGame game{host};
    Runtime* runtime = nullptr;

    Fixture() {
        reset_entry_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        host.advance_ms(10000);
        quarn_early_init();
        runtime = current_runtime();
        Registry registry({});
        registry.register_menu(box_menu_handler<TenRows>());
        runtime->actions = std::move(registry.actions);
        runtime->action_keys.emplace_back().hotkeys = runtime->actions[0].default_hotkeys;
        runtime->menus = std::move(registry.menus);
        make_ui_state(*runtime);
        ui_state(*runtime).menus[0].movie = std::make_unique<CountingMovie>();
        runtime->tick(rt::now_us() / 1000); // adopts the home thread
        open_menu(*runtime, 0, rt::now_us() / 1000);
        host.advance_ms(1);
        runtime->tick(rt::now_us() / 1000); // the first view goes to the movie
    }
    ~Fixture() { reset_entry_for_tests(); }
};

void BM_tick_menu_open_unchanged(benchmark::State& state) {
    Fixture fixture;
    const std::uint64_t frames_before = TenRows::frames;
    const std::uint64_t calls_before = CountingMovie::calls;
    for (auto _ : state) {
        fixture.host.advance_ms(1);
        fixture.runtime->tick(rt::now_us() / 1000);
    }
    if (!menu_is_open(*fixture.runtime, 0) ||
        TenRows::frames - frames_before != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("the menu did not stay open");
    }
    state.counters["movie_calls"] = static_cast<double>(CountingMovie::calls - calls_before);
}
BENCHMARK(BM_tick_menu_open_unchanged);

} // namespace

BENCHMARK_MAIN();
