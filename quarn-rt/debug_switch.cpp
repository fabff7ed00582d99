/*
 * One constant-initialised atomic byte backs both functions, so calls during static initialisation
 * already find a valid value.
 */
#include "quarn-rt/debug_switch.hpp"

#include <atomic>
#include <cstdint>

namespace quarn::rt {

namespace {

constinit std::atomic<std::uint8_t> g_debug{0};

} // namespace

bool debug_enabled() {
    return g_debug.load(std::memory_order_relaxed) != 0;
}

void set_debug_enabled(bool on) {
    g_debug.store(on ? 1 : 0, std::memory_order_relaxed);
}

} // namespace quarn::rt
