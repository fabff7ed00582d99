// Body shape: muscle and weight pieces put on the player, the picked character or nearby peds
// through outfit jobs on the framework's schedule.
//
// Once a second (while no body-shape job runs) the step picks the first target that has not yet
// got the current shape (its memo entry), builds the target's clothes with the muscle and weight
// pieces that fit it swapped in, and hands them to the body-shape outfit jobs
// (sembla/outfit_jobs.hpp), which hold `body_shape_busy` until they end. A shape is tried once
// per ped until a setting changes (the settings empty the memo). Home thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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

// The body pieces, in level order: the level selects the position (level 1 the first).
inline constexpr std::array<std::uint32_t, k_body_muscle_max> k_muscle_items = {
    0x53F4F9B8, 0x75D96B01, 0x900F9E51, 0xA1264612, 0xB452EB93, 0xB49B8869,
    0xB94A92DF, 0xC9E0B64B, 0xD1812C67, 0xDBAE3055, 0xF63C6E35};
inline constexpr std::array<std::uint32_t, k_body_weight_max> k_weight_items = {
    0x00CC9F4B, 0x029A864C, 0x14E8A1E0, 0x16828A7A, 0x1BD112A7, 0x271CACA6, 0x2DBD62D3,
    0x31C1E632, 0x36FAD0FE, 0x4F4DFE20, 0x4F4EA24F, 0x5FA94A74, 0x656A50C6, 0x6624CB13,
    0x810AE21C, 0x87C37056, 0x975690C4, 0xC0177E17, 0xC8679107, 0xDB2F3AF2, 0xEDEC524E};

// The positions the piece search tries for a level of a table of `size` entries: from
// min(level - 1, size - 1) outwards, nearest first, below before above, each position once.
std::vector<std::size_t> body_search_order(std::uint8_t level, std::size_t size);

// Tries the item under the default collection and then collection 0 in the probe outfit; the
// first that fits answers (hash, collection), after the game's remove command took it out again
// (with the bare hash; its answer is not read). None when neither fits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> add_body_item(std::uint32_t probe,
                                                                     std::uint32_t hash);

// Removes the memo's first entry, keeping the order of the rest.
void drop_oldest_memo(std::vector<BodyShapeMemo>& memo);

// The tick's body-shape step (once a second while the target is not off and no body-shape job
// runs): puts the state's muscle and weight on the next target that has not got them.
void body_shape_step(ModState& state, const quarn::Ctx& ctx);

} // namespace sembla
