// Test support for the movie suites: the simulated game with its movie store, and a movie made
// ready in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quarn/game/game_test_support.hpp"
#include "quarn/ui/movie.hpp"
#include "sim/game/sim_movie_store.hpp"

namespace quarn::testing {

// A small stand-in for a movie file: the bridge never looks inside.
inline const std::vector<std::uint8_t>& sample_movie_bytes() {
    static const std::vector<std::uint8_t> bytes = {'G', 'F', 'X', 10, 20, 0, 0, 0, 1, 2, 3, 4};
    return bytes;
}

class MovieTest : public GameTest {
protected:
    ~MovieTest() override {
        EXPECT_EQ(store.lock_depth(), 0) << "the movie lock is still held";
        EXPECT_EQ(store.bad_frees(), 0);
        for (const std::string& line : store.errors()) {
            ADD_FAILURE() << "the store saw: " << line;
        }
    }

    // Loads `name` under `id` and lets the game load it; the slot is loaded, not yet ready.
    MovieSlot loaded(const std::string& name = "test_movie", std::uint32_t id = 0x1234) {
        auto slot = load_movie(sample_movie_bytes(), name, id);
        EXPECT_TRUE(slot.has_value()) << (slot ? "" : std::string(slot.error()));
        if (!slot) {
            return {};
        }
        frames(2);
        return std::move(*slot);
    }
    // A loaded movie made ready.
    MovieSlot ready(const std::string& name = "test_movie", std::uint32_t id = 0x1234) {
        MovieSlot slot = loaded(name, id);
        const auto made = movie_ready(slot);
        EXPECT_TRUE(made.has_value()) << (made ? "" : std::string(made.error()));
        return slot;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            store.advance();
        }
    }
    // Releases the slot, a step a frame, and answers the steps it took.
    int release_all(MovieSlot& slot) {
        int steps = 1;
        while (!release_movie(slot) && steps < 10) {
            ++steps;
        }
        return steps;
    }

    quarn::sim::SimMovieStore store{game};
};

} // namespace quarn::testing
