// Two copies of the library with its UI in one process, as two mods of the family on one
// inter-mod bus: the pad-menu election between them, and the host's picker opening the other
// copy's menu through its entry function. Both run on one simulated host and game, read one
// controller slot and one key buffer of the game, and show their menus in one movie store.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/clock.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/ui/menu_test_support.hpp"
#include "sim/game/sim_commands.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_movie_store.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/win_constants.hpp"

#if defined(QUARN_UI_COPY_MODULE)
#include "quarn/core/copy_module_test_support.hpp"
#endif

namespace {

#if defined(QUARN_UI_COPY_MODULE)

namespace rt = quarn::rt;
namespace sim = quarn::sim;
using quarn::testing::LoadedCopy;

// The game's key buffer (two 256-byte halves, then the index of the current half) and the
// control-disable command, as the game build lays them out.
constexpr std::uint64_t k_key_buffer = 0x9ab17e8;
constexpr std::uint64_t k_key_index = 0x9ab1ae8;
constexpr std::uint64_t k_disable_command = 0x4BC94F0;
constexpr std::uint8_t k_vk_down = 0x28;
constexpr std::uint8_t k_vk_enter = 0x0D;
constexpr std::uint16_t k_view_dpad_down = rt::k_pad_view | rt::k_pad_down;

class PadMenuCopies : public testing::Test {
protected:
    PadMenuCopies() {
        rt::reset_entry_state_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        host.allow_leaks();
        host.set_counter(30'000 * 10'000); // 30 s
        dir = std::filesystem::temp_directory_path() /
              ("quarn-ui-copies-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        keys_up();
        pad(0);
    }
    ~PadMenuCopies() override {
        for (LoadedCopy& copy : copies) {
            copy.drop();
        }
        std::filesystem::remove_all(dir);
        rt::forget_game_imports();
        rt::reset_entry_state_for_tests();
    }

    // Loads and starts two copies, as mods 1 and 2 of 2, and lets them tick once.
    void start() {
        for (std::uint32_t i = 0; i < 2; ++i) {
            const auto path = dir / ("copy" + std::to_string(i) + ".so");
            std::filesystem::copy_file(QUARN_UI_COPY_MODULE, path,
                                       std::filesystem::copy_options::overwrite_existing);
            LoadedCopy copy;
            ASSERT_TRUE(copy.load(path)) << dlerror();
            *copy.link = host.link();
            copy.link->mod_slot = i | (2u << 16);
            *copy.game_table = &game.game_table();
            copies.push_back(copy);
        }
        for (LoadedCopy& copy : copies) {
            copy.early_init();
        }
        region = reinterpret_cast<rt::BusRegion*>(rt::bus_address(0));
        for (std::uint32_t slot = 0; slot < 2; ++slot) {
            // The entry function's page answers the memory map as code, as a loaded image's does.
            const std::uint64_t page = region->slots[slot].entry_function & ~std::uint64_t{0xFFF};
            game.add_region(reinterpret_cast<void*>(page), 0x1000, sim::k_page_execute_read);
        }
        tick();
    }
    void tick() {
        host.advance_ms(16);
        for (LoadedCopy& copy : copies) {
            copy.input_hook_body();
        }
        movies.advance();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            tick();
        }
    }
    void pad(std::uint16_t buttons) {
        using namespace quarn::testing;
        game.write<std::uint64_t>(k_pad_slots, game.address(k_pad_class));
        game.write<std::uint8_t>(k_pad_slots + k_pad_live, 1);
        game.write<std::uint32_t>(k_pad_slots + k_pad_buttons, game_pad_bits(buttons));
    }
    void keys_up() {
        std::array<std::uint8_t, 512> halves{};
        game.write_bytes(k_key_buffer, halves);
        game.write<std::uint32_t>(k_key_index, 0);
    }
    // Holds a key for one frame, then lets go for four.
    void tap(std::uint8_t vk) {
        std::array<std::uint8_t, 512> halves{};
        halves[vk] = 0x80;
        game.write_bytes(k_key_buffer, halves);
        tick();
        keys_up();
        ticks(4);
    }
    // Replaces the text of the export `name` of the mod in `slot`, as that mod would.
    void set_export(std::uint32_t slot, std::string_view name, std::string_view text) {
        for (rt::ExportRecord& record : region->exports) {
            if (record.owner == slot + 1 && rt::read_fixed_str(record.name, 48) == name) {
                rt::write_fixed_text(record.text, rt::k_bus_export_text_size, text);
            }
        }
    }
    std::size_t count_log(const std::string& text, std::size_t from = 0) const {
        std::size_t n = 0;
        const std::vector<std::string> lines = host.debug_lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            const std::size_t end = lines[i].find("] ");
            n += end != std::string::npos && lines[i].substr(end + 2) == text ? 1 : 0;
        }
        return n;
    }
    // Whether the movie `movie` was given a page since call `from` of the store.
    bool shown(std::string_view movie, std::size_t from) const {
        const std::vector<sim::SimRootCall> calls = movies.root_calls();
        return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(),
                           [&](const sim::SimRootCall& call) {
                               return call.movie == movie && call.path == "root.quarn_set" &&
                                      call.answer;
                           });
    }

    sim::SimHost host;
    sim::SimGame game{host};
    sim::SimMovieStore movies{game};
    sim::SimCommandRecorder disable{game, k_disable_command};
    std::filesystem::path dir;
    std::vector<LoadedCopy> copies;
    rt::BusRegion* region = nullptr;
};

TEST_F(PadMenuCopies, TheHigherPadHostValueHostsEqualValuesTheFirstOnTheBus) {
    const std::string first_hosts = "pad menu: View + DPadDown held 600 ms, hosted by quarn-sembla";
    const std::string second_hosts = "pad menu: A + B held 450 ms, hosted by quarn-sembla";
    const auto moved = [](std::string_view chord) {
        return "pad menu: this mod hosts the chord, " + std::string(chord) +
               " (its menu moved first on the bus for older mods)";
    };
    start();
    // 4 against 4: both elect the first on the bus, whose chord is View + DPadDown.
    EXPECT_EQ(count_log(first_hosts), 2u);
    // The second publishes 5 and a chord of its own: both elect it within a second, and it
    // moves its menu first for older mods.
    set_export(1, "pad_host", "5");
    set_export(1, "pad_chord", "A + B;450");
    ticks(64);
    EXPECT_EQ(count_log(second_hosts), 1u);
    EXPECT_EQ(count_log(moved("A + B held 450 ms")), 1u);
    // 4 against 4 again: its menu is first on the bus now, so it stays the host.
    set_export(1, "pad_host", "4");
    ticks(64);
    EXPECT_EQ(count_log(first_hosts), 2u);
    // The first publishes 5: it hosts again and moves its own menu back to the front.
    set_export(0, "pad_host", "5");
    ticks(64);
    EXPECT_EQ(count_log(first_hosts), 3u);
    EXPECT_EQ(count_log(moved("View + DPadDown held 600 ms")), 1u);
}

TEST_F(PadMenuCopies, TheHostsPickerOpensTheOtherCopysMenu) {
    start();
    pad(k_view_dpad_down);
    ticks(39); // 608 ms
    pad(0);
    ticks(10); // past the time in which the pad's Down and a key's would be one press
    EXPECT_EQ(count_log("pad menu: View + DPadDown held 600 ms"), 2u) << "both saw the chord";
    EXPECT_EQ(count_log("pad menu: picker with 2 mod menus"), 1u) << "only the host shows it";
    EXPECT_TRUE(shown("quarn_menu_0_m1", 0)) << "the host's picker, its second menu";
    EXPECT_GT(disable.count(), 0u);
    const std::size_t mark = movies.root_calls().size();
    tap(k_vk_down); // the rows keep bus order for equal labels: the second copy's is second
    tap(k_vk_enter);
    ticks(6);
    EXPECT_TRUE(shown("quarn_menu_1", mark)) << "the second copy opened its own menu";
    EXPECT_FALSE(shown("quarn_menu_0", mark));
    EXPECT_EQ(count_log("pad menu: quarn-sembla didn't open its menu"), 0u);
}

#endif

} // namespace
