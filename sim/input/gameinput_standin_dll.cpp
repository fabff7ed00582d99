// The stand-in GameInput.dll that the Windows test programs load under Wine: GameInputCreate
// and GameInput v0's IGameInput / IGameInputReading slots, answering the current gamepad reading
// that the test sets through its control export. Slots a gamepad reader has no business calling
// are counted.
#include <cstdint>

#include "quarn-rt/abi.hpp"
#include "sim/input/sim_pad_records.hpp"

using quarn::sim::SimGameInputGamepadState;

namespace {

struct ComObject {
    void* const* vtable;
};

SimGameInputGamepadState g_state{};
bool g_has_reading = false;
std::uint32_t g_stray = 0;
std::int32_t g_readings_held = 0;

std::uint64_t QUARN_WINAPI stray(void*) {
    ++g_stray;
    return 0;
}
std::uint32_t QUARN_WINAPI keep(void*) {
    return 1;
}
std::uint32_t QUARN_WINAPI release_reading(void*) {
    --g_readings_held;
    return 0;
}
bool QUARN_WINAPI get_gamepad_state(void*, SimGameInputGamepadState* out) {
    if (out == nullptr) {
        return false;
    }
    *out = g_state;
    return true;
}

void* g_reading_table[quarn::sim::k_reading_slot_count];
ComObject g_reading{g_reading_table};

std::int32_t QUARN_WINAPI get_current_reading(void*, std::uint32_t kind, void*, void** out) {
    if (out == nullptr) {
        return quarn::sim::k_e_fail;
    }
    *out = nullptr;
    if (!g_has_reading || (kind & quarn::sim::k_gi_kind_gamepad) == 0) {
        return quarn::sim::k_gameinput_e_reading_not_found;
    }
    ++g_readings_held;
    *out = &g_reading;
    return quarn::sim::k_s_ok;
}

void* g_root_table[quarn::sim::k_gi_slot_count];
ComObject g_root{g_root_table};

void fill_tables() {
    for (void*& slot : g_root_table) {
        slot = reinterpret_cast<void*>(&stray);
    }
    g_root_table[1] = reinterpret_cast<void*>(&keep);
    g_root_table[2] = reinterpret_cast<void*>(&keep);
    g_root_table[quarn::sim::k_gi_slot_get_current_reading] =
        reinterpret_cast<void*>(&get_current_reading);
    for (void*& slot : g_reading_table) {
        slot = reinterpret_cast<void*>(&stray);
    }
    g_reading_table[1] = reinterpret_cast<void*>(&keep);
    g_reading_table[2] = reinterpret_cast<void*>(&release_reading);
    g_reading_table[quarn::sim::k_reading_slot_get_gamepad_state] =
        reinterpret_cast<void*>(&get_gamepad_state);
}

} // namespace

extern "C" {

__declspec(dllexport) std::int32_t QUARN_WINAPI GameInputCreate(void** out) {
    if (out == nullptr) {
        return quarn::sim::k_e_fail;
    }
    fill_tables();
    *out = &g_root;
    return quarn::sim::k_s_ok;
}

// Sets the current gamepad reading; null: no reading.
__declspec(dllexport) void QUARN_WINAPI
    standin_gameinput_set(const SimGameInputGamepadState* state) {
    g_has_reading = state != nullptr;
    g_state = state != nullptr ? *state : SimGameInputGamepadState{};
}

// Stray slot calls, and readings handed out but not released.
__declspec(dllexport) std::uint32_t QUARN_WINAPI standin_gameinput_stray() {
    return g_stray;
}
__declspec(dllexport) std::int32_t QUARN_WINAPI standin_gameinput_held() {
    return g_readings_held;
}

} // extern "C"
