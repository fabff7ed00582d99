#include "sim/game/sim_fragment_draw.hpp"

#include <array>
#include <atomic>
#include <cstring>

#include "sim/game/sim_game.hpp"

namespace quarn::sim {

namespace {

constexpr std::uint8_t k_prologue[] = {0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41, 0x54, 0x56, 0x57,
                                       0x55, 0x53, 0x48, 0x81, 0xEC, 0xC8, 0x01, 0x00, 0x00};
// movabs rax, imm64 (the recorder follows); call rax.
constexpr std::uint8_t k_movabs_rax[] = {0x48, 0xB8};
constexpr std::uint8_t k_call_rax[] = {0xFF, 0xD0};
// add rsp, 0x1C8; pop rbx, rbp, rdi, rsi, r12, r13, r14, r15; ret.
constexpr std::uint8_t k_epilogue[] = {0x48, 0x81, 0xC4, 0xC8, 0x01, 0x00, 0x00, 0x5B, 0x5D, 0x5F,
                                       0x5E, 0x41, 0x5C, 0x41, 0x5D, 0x41, 0x5E, 0x41, 0x5F, 0xC3};

std::atomic<SimFragmentDraw*> g_active{nullptr};

// Reached with the function's own arguments: the pushes change none of the argument registers,
// and the 0x1C8 reservation leaves rsp 16-aligned with room for the shadow space.
QUARN_WINAPI std::uint64_t record_call(std::uint64_t a, std::uint64_t b, std::uint64_t c, float d) {
    if (SimFragmentDraw* draw = g_active.load()) {
        draw->record({a, b, c, d});
    }
    return k_sim_fragment_draw_answer;
}

} // namespace

std::span<const std::uint8_t> sim_fragment_prologue() {
    return k_prologue;
}

SimFragmentDraw::SimFragmentDraw(SimGame& game) : game_(game) {
    std::vector<std::uint8_t> code(std::begin(k_prologue), std::end(k_prologue));
    code.insert(code.end(), std::begin(k_movabs_rax), std::end(k_movabs_rax));
    const auto recorder = reinterpret_cast<std::uint64_t>(&record_call);
    std::array<std::uint8_t, 8> imm{};
    std::memcpy(imm.data(), &recorder, imm.size());
    code.insert(code.end(), imm.begin(), imm.end());
    code.insert(code.end(), std::begin(k_call_rax), std::end(k_call_rax));
    code.insert(code.end(), std::begin(k_epilogue), std::end(k_epilogue));
    game_.write_code(k_sim_fn_fragment_draw, code);
    g_active.store(this);
}

SimFragmentDraw::~SimFragmentDraw() {
    g_active.store(nullptr);
}

SimFragmentDraw* SimFragmentDraw::active() {
    return g_active.load();
}

std::uint64_t SimFragmentDraw::address() const {
    return game_.address(k_sim_fn_fragment_draw);
}

void SimFragmentDraw::record(const SimFragmentDrawCall& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

std::vector<SimFragmentDrawCall> SimFragmentDraw::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t SimFragmentDraw::call_count() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

} // namespace quarn::sim
