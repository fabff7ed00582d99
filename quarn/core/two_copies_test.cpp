// Two copies of the library in one process, as two mods of the family: the runtime and the
// framework built as a loadable module, copied under two names and loaded twice, so that each
// copy has its own statics and its own link record. Both run on the simulated host and game and
// meet on one inter-mod bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/win_constants.hpp"

#if defined(QUARN_COPY_MODULE)
#include "quarn/core/copy_module_test_support.hpp"
#endif

namespace {

namespace rt = quarn::rt;
namespace sim = quarn::sim;

#if defined(QUARN_COPY_MODULE)

using Copy = quarn::testing::LoadedCopy;

class TwoCopies : public testing::Test {
protected:
    TwoCopies() {
        rt::reset_entry_state_for_tests();
        rt::accept_game_table();
        rt::forget_game_imports();
        host.allow_leaks();
        dir =
            std::filesystem::temp_directory_path() / ("quarn-copies-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 2; ++i) {
            const auto path = dir / ("copy" + std::to_string(i) + ".so");
            std::filesystem::copy_file(QUARN_COPY_MODULE, path,
                                       std::filesystem::copy_options::overwrite_existing);
            paths.push_back(path);
        }
    }
    ~TwoCopies() override {
        for (Copy& copy : copies) {
            if (copy.handle != nullptr) {
                drop(copy);
            }
        }
        std::filesystem::remove_all(dir);
        rt::forget_game_imports();
        rt::reset_entry_state_for_tests();
    }

    // Loads copy `i` as mod i of 2: the host's record copied into its link, the game table
    // published to it, and its code known to the memory map.
    void load(int i) {
        Copy copy;
        ASSERT_TRUE(copy.load(paths[i])) << dlerror();
        *copy.link = host.link();
        copy.link->mod_slot = static_cast<std::uint32_t>(i) | (2u << 16);
        *copy.game_table = &game.game_table();
        copies.push_back(copy);
    }

    // The page of a copy's entry function answers the memory map as code, as a loaded image's
    // would; only the map's answer changes.
    void map_entry(rt::BusRegion* region, std::uint32_t slot) {
        const std::uint64_t page = region->slots[slot].entry_function & ~std::uint64_t{0xFFF};
        game.add_region(reinterpret_cast<void*>(page), 0x1000, sim::k_page_execute_read);
    }

    static void drop(Copy& copy) { copy.drop(); }

    std::uint64_t now() const { return rt::now_us() / 1000; }

    sim::SimHost host;
    sim::SimGame game{host};
    std::filesystem::path dir;
    std::vector<std::filesystem::path> paths;
    std::vector<Copy> copies;
};

std::int32_t queue_menu(rt::BusEntryFn entry) {
    std::uint64_t length = 9;
    return entry(3, reinterpret_cast<const std::uint8_t*>("menu"), 4, nullptr, 0, nullptr, 0,
                 &length);
}
std::int32_t call_command(rt::BusEntryFn entry) {
    std::uint64_t length = 9;
    return entry(1, reinterpret_cast<const std::uint8_t*>("x"), 1, nullptr, 0, nullptr, 0, &length);
}

TEST_F(TwoCopies, EachSeesAndCallsTheOtherUntilOneUnloads) {
    host.set_counter(30'000 * 10'000); // 30 s
    load(0);
    load(1);
    copies[0].early_init();
    copies[1].early_init();
    rt::BusRegion* region = reinterpret_cast<rt::BusRegion*>(rt::bus_address(0));
    map_entry(region, 0);
    map_entry(region, 1);

    // Each took a slot of its own and published the test mod's four exports.
    auto mods = rt::list_bus_mods(region, now());
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0].name, "quarn-sembla");
    EXPECT_EQ(mods[1].name, "quarn-sembla");
    EXPECT_TRUE(mods[0].alive && mods[1].alive);
    EXPECT_NE(region->slots[0].entry_function, region->slots[1].entry_function)
        << "each slot holds its own copy's function";
    EXPECT_EQ(rt::list_bus_exports(region, now()).size(), 8u);

    // Both answer through their entry functions, and both keep beating as they tick.
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        const auto entry = rt::bus_mod_entry(region, slot, now());
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(queue_menu(*entry), 0);
        EXPECT_EQ(call_command(*entry), -1) << "running, but no such command";
    }
    host.advance_ms(6000);
    copies[0].input_hook_body();
    copies[1].input_hook_body();
    mods = rt::list_bus_mods(region, now());
    EXPECT_TRUE(mods[0].alive && mods[1].alive);

    // Copy 1 unloads and is dropped: nothing calls into it any more, copy 0 runs on.
    const rt::BusEntryFn old_entry = *rt::bus_mod_entry(region, 1, now());
    EXPECT_EQ(copies[1].unload(), 0);
    EXPECT_EQ(call_command(old_entry), -4) << "an old pointer finds the copy stopped";
    drop(copies[1]);
    EXPECT_FALSE(rt::bus_mod_entry(region, 1, now()).has_value());
    mods = rt::list_bus_mods(region, now());
    EXPECT_TRUE(mods[0].alive);
    EXPECT_FALSE(mods[1].alive);
    const auto exports = rt::list_bus_exports(region, now());
    ASSERT_EQ(exports.size(), 4u);
    for (const auto& e : exports) {
        EXPECT_EQ(e.owner_slot, 0u) << "only the running copy's exports remain";
    }
    host.advance_ms(16);
    copies[0].input_hook_body();
    const auto entry = rt::bus_mod_entry(region, 0, now());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(call_command(*entry), -1);

    // A fresh copy of the same package takes the freed slot back with the next generation.
    load(1);
    copies[2].early_init();
    map_entry(region, 1);
    EXPECT_EQ(region->slots[1].generation, 2u);
    EXPECT_TRUE(rt::bus_mod_entry(region, 1, now()).has_value());
}

#endif

} // namespace
