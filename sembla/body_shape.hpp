// Body shape: muscle and weight pieces put on the player, the picked character or nearby peds
// through outfit jobs on the framework's schedule.
//
// The step and its jobs are not built yet: until they are, `body_shape_step` starts no job and
// changes no ped, so `body_shape_busy` stays false and the memo empty. Home thread only.
#pragma once

#include <cstdint>
#include <utility>

#include "quarn/core/services.hpp"
#include "quarn/game/entity_pool.hpp"

namespace sembla {

struct ModState;

// Which ped got which shape.
struct BodyShapeMemo {
    quarn::ScriptHandle ped;
    std::uint8_t muscle = 0;
    std::uint8_t weight = 0;
    bool strip = false;
};
// The memo keeps at most this many peds; the oldest goes first.
inline constexpr std::size_t k_body_shape_memo_max = 256;
inline constexpr std::uint8_t k_body_muscle_max = 11;
inline constexpr std::uint8_t k_body_weight_max = 21;

// A bool shared by reference count between the state and the jobs that set it while they run.
// Copies share one flag; the last one frees it. Home thread only (the count is a plain integer).
class SharedFlag {
public:
    SharedFlag() : block_(new Block) {}
    SharedFlag(const SharedFlag& other) noexcept : block_(other.block_) { ++block_->holders; }
    SharedFlag& operator=(SharedFlag other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~SharedFlag() {
        if (--block_->holders == 0) {
            delete block_;
        }
    }
    bool get() const { return block_->value; }
    void set(bool value) const { block_->value = value; }
    std::uint32_t holders() const { return block_->holders; }

private:
    struct Block {
        std::uint32_t holders = 1;
        bool value = false;
    };
    Block* block_;
};

// The tick's body-shape step (once a second while the target is not off and no body-shape job
// runs): puts the state's muscle and weight on the target. Not built yet: does nothing.
void body_shape_step(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
