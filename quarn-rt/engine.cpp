#include "quarn-rt/engine.hpp"

// Placeholder behaviour until the runtime exists: the hook only continues into the game, the
// others report that nothing is running.

extern "C" QUARN_WINAPI void run_input_hook() {}

extern "C" QUARN_WINAPI void quarn_early_init() {}

extern "C" QUARN_WINAPI std::int32_t quarn_queue_action(const std::uint8_t*, std::size_t) {
    return -3;
}

extern "C" QUARN_WINAPI std::int32_t quarn_unload() {
    return 1;
}
