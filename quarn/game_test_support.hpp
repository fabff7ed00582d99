// Test support for the game-interface suites: a SimHost and a SimGame, with the guarded readers'
// memory query answered from the simulated game's memory map and every query counted.
//
// The query goes straight to the map the game's VirtualQueryEx import answers from; the library's
// own path through that import is the runtime's `query_memory`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn-rt/log.hpp"
#include "quarn/game.hpp"
#include "quarn/guarded_memory.hpp"
#include "sim/sim_game.hpp"
#include "sim/sim_pool.hpp"

namespace quarn::testing {

inline int g_query_count = 0;
inline bool g_query_unavailable = false;

inline MemoryRegion sim_memory_query(std::uint64_t address) {
    ++g_query_count;
    quarn::sim::SimGame* game = quarn::sim::SimGame::active();
    if (game == nullptr || g_query_unavailable) {
        return {};
    }
    const quarn::sim::MemoryBasicInformation info = game->regions().query(address);
    MemoryRegion region;
    region.base = info.base_address;
    region.size = info.region_size;
    region.protection = info.protect;
    region.state = info.state == quarn::sim::k_mem_commit ? MemoryRegion::State::Committed
                                                          : MemoryRegion::State::NotCommitted;
    return region;
}

// Image offsets of the pool pointers (the game's layout), for fixtures that leave a pool unmade.
inline constexpr std::uint64_t k_pool_slots[] = {0xABB6918, 0xABBE8C8, 0xABBE2E8, 0xA9EC938,
                                                 0xA4B9C40};

class GameTest : public ::testing::Test {
protected:
    GameTest() {
        set_memory_query(&sim_memory_query);
        g_query_count = 0;
        g_query_unavailable = false;
        quarn::rt::reset_log_for_tests();
        forget_game_build_check();
        // The real image's data pages are always mapped: the pool slots read as "no pool".
        for (const std::uint64_t slot : k_pool_slots) {
            game.write<std::uint64_t>(slot, 0);
        }
    }
    ~GameTest() override {
        set_memory_query(nullptr);
        forget_game_build_check();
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
