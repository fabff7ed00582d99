// Test support for the game-interface suites: a SimHost and a SimGame whose VirtualQueryEx import
// counts the memory queries the library makes before the simulation answers them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn-rt/log.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/lookups.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_pool.hpp"

namespace quarn::testing {

// Memory queries the library made through the game's VirtualQueryEx import.
inline int g_query_count = 0;

using VirtualQueryExFn = std::size_t(QUARN_WINAPI*)(void* process, const void* address,
                                                    void* buffer, std::size_t length);

// Counts the query and hands it on to the simulated import.
inline QUARN_WINAPI std::size_t counting_virtual_query(void* process, const void* address,
                                                       void* buffer, std::size_t length) {
    ++g_query_count;
    const auto simulated = reinterpret_cast<VirtualQueryExFn>(
        quarn::sim::SimGame::simulated_import(quarn::rt::GameImport::VirtualQueryEx));
    return simulated(process, address, buffer, length);
}

// Image offsets of the pool pointers (the game's layout), for fixtures that leave a pool unmade.
inline constexpr std::uint64_t k_pool_slots[] = {0xABB6918, 0xABBE8C8, 0xABBE2E8, 0xA9EC938,
                                                 0xA4B9C40};

class GameTest : public ::testing::Test {
protected:
    GameTest() {
        game.set_import(quarn::rt::GameImport::VirtualQueryEx,
                        reinterpret_cast<void*>(&counting_virtual_query));
        quarn::rt::forget_game_imports();
        g_query_count = 0;
        quarn::rt::reset_log_for_tests();
        forget_game_build_check();
        forget_pool_checks();
        // The real image's data pages are always mapped: the pool slots read as "no pool".
        for (const std::uint64_t slot : k_pool_slots) {
            game.write<std::uint64_t>(slot, 0);
        }
    }
    ~GameTest() override {
        forget_game_build_check();
        forget_pool_checks();
        quarn::rt::forget_game_imports();
    }

    std::uint64_t addr(std::uint64_t offset) const { return game.address(offset); }
    // The log lines written so far, without their time prefix.
    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        for (const std::string& line : host.debug_lines()) {
            const std::size_t end = line.find("] ");
            texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return texts;
    }

    quarn::sim::SimHost host;
    quarn::sim::SimGame game{host};
};

} // namespace quarn::testing
