// The game's fragment draw function as a real function of the simulated image, for the vehicle
// tools' prologue detour:
//
//   SimFragmentDraw draw(game);   // the function at its offset
//   auto fn = reinterpret_cast<SimFragmentDrawFn>(draw.address());
//   fn(1, 2, fragment, 0.5f);     // any thread; answers k_sim_fragment_draw_answer
//   EXPECT_EQ(draw.calls().size(), 1u);
//
// Its code starts with the build's 19-byte prologue (eight pushes and `sub rsp, 0x1C8`), then
// calls a recorder with the four arguments it was given (the fourth a float, so a detour that
// loses xmm3 shows) and undoes the prologue. What the game's own body does is not documented:
// the answer is the simulation's own marker. Offset and prologue restated here from the
// documents. One SimFragmentDraw at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "quarn-rt/abi.hpp"

namespace quarn::sim {

class SimGame;

inline constexpr std::uint64_t k_sim_fn_fragment_draw = 0x4E51210;
inline constexpr std::uint64_t k_sim_fragment_draw_answer = 0xF4A6D0;
// The bytes the function starts with.
std::span<const std::uint8_t> sim_fragment_prologue();

using SimFragmentDrawFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, std::uint64_t, std::uint64_t,
                                                       float);

struct SimFragmentDrawCall {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t c = 0;
    float d = 0;
};

class SimFragmentDraw {
public:
    explicit SimFragmentDraw(SimGame& game);
    ~SimFragmentDraw();
    SimFragmentDraw(const SimFragmentDraw&) = delete;
    SimFragmentDraw& operator=(const SimFragmentDraw&) = delete;

    std::uint64_t address() const;
    std::vector<SimFragmentDrawCall> calls() const;
    std::size_t call_count() const;

    static SimFragmentDraw* active();
    void record(const SimFragmentDrawCall& call);

private:
    SimGame& game_;
    mutable std::mutex mutex_;
    std::vector<SimFragmentDrawCall> calls_;
};

} // namespace quarn::sim
