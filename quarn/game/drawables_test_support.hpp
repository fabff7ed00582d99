// Test support for the drawable readers: a game with a ped that wears the simulated drawables.
// Under Windows the game table's memory query is the real VirtualQueryEx, so the fixture's
// guard and no-access pages are the system's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quarn-rt/win32.hpp"
#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/own_textures.hpp"
#include "sim/game/sim_drawables.hpp"
#include "sim/game/sim_entities.hpp"

namespace quarn::testing {

class DrawablesTest : public GameTest {
protected:
    DrawablesTest() {
        real_queries = game.use_real_import(quarn::rt::GameImport::VirtualQueryEx);
        quarn::rt::forget_game_imports();
        forget_own_textures();
        wearer = world.spawn_ped({10, 20, 30});
        fixture.wear(wearer.address);
        ped = PedRef::make(wearer.address, wearer.generation);
    }
    ~DrawablesTest() override {
        forget_own_textures();
        EXPECT_TRUE(host.take_problems().empty()) << "a game function met unreadable memory";
    }

    const quarn::sim::SimDrawableRecords& r() const { return fixture.records(); }
    const quarn::sim::SimGeometry& geometry(std::size_t i) const { return r().geometries[i]; }
    // A word of the arena, whatever its page's protection.
    template <class T>
    T get(std::uint64_t address) const {
        return fixture.get<T>(address);
    }
    template <class T>
    void put(std::uint64_t address, T value) {
        fixture.put<T>(address, value);
    }
    // A word in the arena that holds `value`, for readers that take the address of a word.
    std::uint64_t word_holding(std::uint64_t value) {
        const std::uint64_t at = fixture.scratch(8);
        put<std::uint64_t>(at, value);
        return at;
    }
    // Memory queries the library made (native only: under Windows the real query is not
    // counted).
    std::uint64_t queries() const { return game.memory_query_count(); }

    quarn::sim::SimEntities world{game};
    quarn::sim::SimDrawables fixture{game};
    quarn::sim::SimEntity wearer;
    PedRef ped;
    bool real_queries = false;
};

} // namespace quarn::testing
