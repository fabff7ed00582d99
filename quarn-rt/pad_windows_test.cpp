// The controller lookups against the real loader list under Windows (Wine), with the stand-in
// xinput1_4.dll and GameInput.dll of sim/ loaded by path before the library looks.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "quarn-rt/pad.hpp"
#include "quarn-rt/pad_gameinput.hpp"
#include "quarn-rt/pad_xinput.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/input/sim_pad_records.hpp"

namespace {

using namespace quarn::rt;
using quarn::sim::SimGameInputGamepadState;
using quarn::sim::SimXInputGamepad;

// standin/ sits beside the folder of the test program.
HMODULE load_standin(const wchar_t* name) {
    // The folder is found from the program's own path, so the test does not depend on the current
    // directory.
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path(exe);
    // The first cut drops the file name, the second drops the program's folder but keeps the
    // separator: C:\out\bin\t.exe becomes C:\out\bin, then C:\out\, and the DLL is sought in
    // C:\out\standin\.
    path.resize(path.find_last_of(L"\\/"));
    path.resize(path.find_last_of(L"\\/") + 1);
    path += L"standin\\";
    path += name;
    return LoadLibraryW(path.c_str());
}

// Yields null when the module has no such export, which is how a test notices that a different DLL
// answered to the name.
template <class Fn>
Fn control(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Answers "in the foreground" whatever it is asked, so the reads do not hinge on which window has
// the focus during the run.
PadSource foreground_source() {
    PadSource source;
    source.in_foreground = [](void*) { return true; };
    return source;
}

struct StandIns : testing::Test {
    StandIns() {
        forget_xinput_for_tests();
        forget_game_input_for_tests();
    }
    ~StandIns() override {
        forget_xinput_for_tests();
        forget_game_input_for_tests();
    }
};

TEST_F(StandIns, XInputIsTheStandInFoundInTheLoaderList) {
    const HMODULE module = load_standin(L"xinput1_4.dll");
    ASSERT_NE(module, nullptr);
    using SetFn = void(WINAPI*)(std::uint32_t, const SimXInputGamepad*);
    using CallsFn = std::uint32_t(WINAPI*)();
    const auto set = control<SetFn>(module, "standin_xinput_set");
    const auto calls = control<CallsFn>(module, "standin_xinput_calls");
    ASSERT_NE(set, nullptr) << "Wine mapped its own xinput1_4.dll; the test needs "
                               "WINEDLLOVERRIDES=xinput1_4=n (ctest sets it)";

    const auto found = find_loaded_module("xinput1_4.dll");
    ASSERT_TRUE(found.has_value());
    // A module handle is the module's base address, so the two can be compared directly.
    EXPECT_EQ(*found, reinterpret_cast<std::uintptr_t>(module));
    EXPECT_EQ(reinterpret_cast<void*>(xinput_get_state()),
              reinterpret_cast<void*>(GetProcAddress(module, "XInputGetState")));

    // Two pads in slots 1 and 3, the other slots empty, so the expected state can only come from
    // merging: buttons are joined, the stronger trigger wins (90 over 0, 200 over 0), and so does
    // the larger stick deflection (-32768 over 1000).
    const SimXInputGamepad left{k_pad_a, 0, 200, -32768, 0, 0, 0};
    const SimXInputGamepad right{k_pad_b, 90, 0, 1000, 5000, 0, 0};
    set(0, nullptr);
    set(1, &left);
    set(2, nullptr);
    set(3, &right);
    // Only the difference counts, whatever was called before; four means one call for each user
    // slot, the empty ones included.
    const std::uint32_t before = calls();
    const PadState state = read_xinput(foreground_source(), 0);
    EXPECT_EQ(calls() - before, 4u);
    EXPECT_EQ(state.buttons, k_pad_a | k_pad_b);
    EXPECT_EQ(state.left_x, -32768);
    EXPECT_EQ(state.left_y, 5000);
    EXPECT_EQ(state.left_trigger, 90);
    EXPECT_EQ(state.right_trigger, 200);
    EXPECT_EQ(state.connected, 1);
}

TEST_F(StandIns, GameInputComesFromTheLoadedStandIn) {
    const HMODULE module = load_standin(L"GameInput.dll");
    ASSERT_NE(module, nullptr);
    using SetFn = void(WINAPI*)(const SimGameInputGamepadState*);
    using CountFn = std::int32_t(WINAPI*)();
    const auto set = control<SetFn>(module, "standin_gameinput_set");
    const auto stray = control<CountFn>(module, "standin_gameinput_stray");
    const auto held = control<CountFn>(module, "standin_gameinput_held");
    ASSERT_NE(set, nullptr);

    // No game image to read: the loaded module's export is the one.
    EXPECT_EQ(reinterpret_cast<void*>(find_game_input_create(foreground_source())),
              reinterpret_cast<void*>(GetProcAddress(module, "GameInputCreate")));
    set(nullptr);
    // With no state set, the library is still found, so the status is NoReading and the pad is
    // absent.
    EXPECT_EQ(read_game_input(foreground_source()).connected, k_part_absent);
    EXPECT_EQ(game_input_status(), GameInputStatus::NoReading);
    const SimGameInputGamepadState state{0x0001 | 0x2000, 0, 1.0f, 0.5f, -1.0f, 0, 0};
    set(&state);
    const PadState read = read_game_input(foreground_source());
    EXPECT_EQ(game_input_status(), GameInputStatus::Reading);
    EXPECT_EQ(read.buttons, k_pad_menu | k_pad_r3);
    // Floats are scaled and truncated: 0.5 * 32767 = 16383.5 gives 16383, -1.0 gives -32767, and a
    // trigger at 1.0 gives 255.
    EXPECT_EQ(read.left_x, 16383);
    EXPECT_EQ(read.left_y, -32767);
    EXPECT_EQ(read.right_trigger, 255);
    EXPECT_EQ(read.connected, k_part_present);
    EXPECT_EQ(stray(), 0);
    EXPECT_EQ(held(), 0);
}

} // namespace

#endif // _WIN32
