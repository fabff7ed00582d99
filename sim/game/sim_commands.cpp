/*
 * Records the calls made to simulated commands. A template stamps out one plain handler function
 * per recorder slot, so the address placed in the game is enough to tell which recorder a call
 * belongs to. The constructor claims a free slot and places that slot's handler at the command's
 * offset; a call then looks up the recorder under the global mutex and stores the argument slots
 * under the recorder's own one. The destructor empties the slot, and its handler then ignores
 * calls.
 */
#include "sim/game/sim_commands.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_command_context.hpp"
#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

constexpr int k_recorders = 8;
// A context claiming more slots than the frame holds is recorded up to the frame's size.
constexpr std::uint32_t k_frame_slots = 32;

std::array<SimCommandRecorder*, k_recorders> g_recorders{};
std::mutex g_recorders_mutex;

template <int N>
QUARN_WINAPI void recording_handler(SimCommandContext* context) {
    SimCommandRecorder* recorder = nullptr;
    {
        // The global lock covers the lookup alone; it is released before record takes the
        // recorder's own mutex.
        std::lock_guard lock(g_recorders_mutex);
        recorder = g_recorders[N];
    }
    if (recorder != nullptr) {
        recorder->record(context->args,
                         context->arg_count < k_frame_slots ? context->arg_count : k_frame_slots);
    }
}

template <int... N>
constexpr std::array<void*, k_recorders> handlers(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<void*>(&recording_handler<N>)...};
}

const std::array<void*, k_recorders> k_handlers =
    handlers(std::make_integer_sequence<int, k_recorders>{});

} // namespace

SimCommandRecorder::SimCommandRecorder(SimGame& game, std::uint64_t offset) {
    {
        std::lock_guard lock(g_recorders_mutex);
        for (int i = 0; i < k_recorders; ++i) {
            if (g_recorders[i] == nullptr) {
                g_recorders[i] = this;
                index_ = i;
                break;
            }
        }
    }
    // index_ is still -1 when the loop found no empty slot.
    if (index_ < 0) {
        std::fprintf(stderr, "SimCommandRecorder: more than %d at once\n", k_recorders);
        std::abort();
    }
    game.place_function(offset, k_handlers[static_cast<std::size_t>(index_)]);
}

SimCommandRecorder::~SimCommandRecorder() {
    std::lock_guard lock(g_recorders_mutex);
    g_recorders[static_cast<std::size_t>(index_)] = nullptr;
}

void SimCommandRecorder::record(const std::uint64_t* args, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    // Copies the slots, so the record outlives the caller's frame.
    calls_.emplace_back(args, args + count);
}

std::vector<std::vector<std::uint64_t>> SimCommandRecorder::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t SimCommandRecorder::count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

void SimCommandRecorder::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

} // namespace quarn::sim
