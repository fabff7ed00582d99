// Test support for the mod's hooks and tick: the simulated world (a Jason player and three peds)
// on a simulated game, a `Services` cell of its own, and a `ModState` made with its initial values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quarn/core/services.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sembla/mod_state.hpp"
#include "sim/game/sim_world.hpp"

namespace sembla::testing {

class ModWorldTest : public quarn::testing::GameTest {
protected:
    quarn::Ctx ctx() { return {&services, now_ms}; }
    // One tick of the job, one frame later: the tick always succeeds and never asks to stop.
    void tick(TickJob& job) {
        now_ms += 16;
        const quarn::Result<bool> answer = ModState::on_tick(job, ctx());
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(*answer);
        world.advance();
    }
    void ticks(TickJob& job, int n) {
        for (int i = 0; i < n; ++i) {
            tick(job);
        }
    }
    std::size_t count_log(const std::string& prefix) const {
        std::size_t n = 0;
        for (const std::string& text : log_texts()) {
            n += text.starts_with(prefix) ? 1 : 0;
        }
        return n;
    }
    // A ped of `model` placed at `position`.
    quarn::sim::SimEntity place_ped(std::uint64_t model, quarn::sim::SimPosition position) {
        const quarn::sim::SimEntity ped = world.entities().spawn_ped(position);
        world.entities().set_model_info(ped, world.models().info_of(model));
        return ped;
    }

    quarn::sim::SimWorld world{game};
    quarn::ServicesCell services;
    ModStateHandle state = ModStateHandle::make();
    std::uint64_t now_ms = 10000;
};

} // namespace sembla::testing
