// Test support for the replace engine's suites: a simulated game with models, entities, outfits
// and cameras, a game state, a few rule builders, and outlets that record what the engine hands
// the renderer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/outfits.hpp"
#include "quarn/game/replace.hpp"
#include "sim/game/sim_cameras.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_models.hpp"
#include "sim/game/sim_outfits.hpp"
#include "sim/game/sim_pool.hpp"

namespace quarn::testing {

// A suite derives from `ReplaceTest`, places peds with `ped` or `player`, turns the rule builders'
// results into engine input and steps the engine with `run`. `RecordingOutlets` writes each call
// it records into an `OutletRecord` that the test owns and inspects afterwards. That record works
// both ways: `has_submit`, `rigs` and `pieces` decide what the outlets answer, while the other
// fields collect what happened. Peds get their model info from `models`, so a model has to be
// added there before a ped can use it.
inline constexpr std::uint64_t k_model_a = 0xA0A0A0A0A0A0A0A1;
inline constexpr std::uint64_t k_model_b = 0xB0B0B0B0B0B0B0B2;
inline constexpr std::uint64_t k_model_c = 0xC0C0C0C0C0C0C0C3;
inline constexpr std::uint64_t k_car_model = 0xCA4CA4CA4CA4CA45;
// The fixture's constructor does not add this hash to `models`, unlike the four above.
inline constexpr std::uint64_t k_unknown_model = 0xDEADDEADDEADDEAD;

// What the engine handed its outlets.
struct OutletRecord {
    std::vector<std::size_t> submitted; // instance count of each submit
    std::vector<Scene3dInstance> last_instances;
    int clears = 0;
    bool has_submit = true;
    std::size_t rigs = 0;
    std::size_t pieces = 0;              // instances each compose appends
    std::vector<std::uint32_t> composed; // rig index of each compose
};

// Holds only a reference, so the record must outlive the outlets; a test may change the answers
// between ticks.
class RecordingOutlets final : public ReplaceOutlets {
public:
    explicit RecordingOutlets(OutletRecord& record) : record_(record) {}
    bool submit(const Scene3dView&, std::span<const Scene3dInstance> instances) override {
        // A refused submit leaves no trace: neither the count nor the instances of the previous
        // accepted one change.
        if (!record_.has_submit) {
            return false;
        }
        record_.submitted.push_back(instances.size());
        // Copied, since the span is only a view of the caller's storage; each accepted submit
        // replaces the previous list.
        record_.last_instances.assign(instances.begin(), instances.end());
        return true;
    }
    void clear() override { ++record_.clears; }
    std::size_t rig_count() const override { return record_.rigs; }
    std::size_t compose_rig_pose(std::uint32_t rig, std::vector<Scene3dInstance>& list,
                                 const PedRef&) override {
        // Logged even when `pieces` is 0, so a compose that appends nothing still shows.
        record_.composed.push_back(rig);
        for (std::size_t i = 0; i < record_.pieces; ++i) {
            Scene3dInstance piece;
            // The slot tells which rig made a piece: rig 2 gives 42.
            piece.slot = 40 + rig;
            // Weight byte 0 and mode byte 1.
            piece.animation_word = 0x100;
            list.push_back(piece);
        }
        return record_.pieces;
    }

private:
    OutletRecord& record_;
};

inline ReplaceRule model_rule(TargetFilter target, std::uint64_t model,
                              ClothingSpec clothing = ClothingNone{}) {
    return {std::move(target), GameModelReplacement{std::move(clothing), model}};
}

// Fields not set here keep the defaults of `OverlayEntry`.
inline OverlayEntry plain_entry(std::uint32_t slot = 3, float max_distance = 50) {
    OverlayEntry e;
    e.mesh_slot = slot;
    e.max_distance = max_distance;
    e.animation_mode = k_animation_static;
    return e;
}

inline ReplaceRule mesh_rule(TargetFilter target, OverlayEntry entry = plain_entry()) {
    return {std::move(target), MeshReplacement{entry}};
}

class ReplaceTest : public GameTest {
protected:
    // `world` is built from the base class's `game`, and the members are complete before the body
    // registers models and places the camera.
    explicit ReplaceTest(std::uint32_t pool_items = 320) : world(game, pool_items) {
        forget_spawned();
        index_a = models.add(k_model_a, 6, true);
        index_b = models.add(k_model_b, 6, true);
        index_c = models.add(k_model_c, 6, true);
        car_index = models.add(k_car_model, 5, true);
        cameras.set_game_camera({0, -5, 2}, {0, 0, 0}, 60);
    }
    ~ReplaceTest() override { forget_spawned(); }

    GameStateCell cell() { return state; }
    sim::SimEntity ped(std::uint64_t model, sim::SimPosition at, float heading = 0) {
        const sim::SimEntity e = world.spawn_ped(at, heading);
        world.set_model_info(e, models.info_of(model));
        return e;
    }
    sim::SimEntity player(std::uint64_t model, sim::SimPosition at = {0, 0, 0}) {
        const sim::SimEntity e = ped(model, at);
        world.set_player(e);
        return e;
    }
    static PedRef ref(const sim::SimEntity& e) { return PedRef::make(e.address, e.generation); }
    static ScriptHandle handle_of(const sim::SimEntity& e) { return {{0x77, e.address}}; }
    // The ped at `address` as the simulation knows it.
    sim::SimEntity sim_ped(std::uint64_t address) {
        sim::SimPool& pool = world.pool(0);
        for (std::uint32_t slot = 0; slot < pool.item_count(); ++slot) {
            if (pool.item_address(slot) == address) {
                return {address, pool.generation(slot), slot};
            }
        }
        return {};
    }
    // 0 stands for both no player and a model that cannot be read.
    std::uint64_t player_model() {
        const std::optional<PedRef> p = player_ped();
        return p ? entity_model(p->entity).value_or(0) : 0;
    }
    // Counts whole-line matches, not substrings.
    int count_lines(const std::string& text) const {
        int n = 0;
        for (const std::string& line : log_texts()) {
            n += line == text ? 1 : 0;
        }
        return n;
    }
    // `ticks` ticks of 1/60 s, 16 ms apart, with a frame of streaming and the outfit jobs
    // between them.
    void run(ReplaceEngine& engine, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            // The clock moves before the tick, so from 1000 the first tick sees 1016 and
            // `run(engine, 5)` ends at 1080. It carries on across calls. Sixty ticks add 960 ms
            // here while their frame times sum to about 1 s.
            now += 16;
            engine.tick(state, now, 1.0f / 60.0f);
            run_due_outfit_jobs(state, now);
            // Streaming advances after the tick, so what a tick requests can progress before the
            // next one.
            models.advance();
            outfits.advance();
        }
    }

    sim::SimModels models{game};
    sim::SimEntities world;
    sim::SimOutfits outfits{game, 16};
    sim::SimCameras cameras{game};
    rt::BorrowCell<GameState> state;
    std::uint64_t now = 1000;
    std::uint32_t index_a = 0, index_b = 0, index_c = 0, car_index = 0;
};

} // namespace quarn::testing
