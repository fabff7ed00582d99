// Test support: kernelbase.dll, kernel32.dll and user32.dll as synthetic images in a simulated
// loader list, exporting the thirteen functions of `Win32Api`. The memory functions act on the
// simulated game's memory map; the others answer what the test sets, and every call that
// changes code protection or flushes is recorded. Test programs only; one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn-rt/sys.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/win_constants.hpp"
#include "sim/windows/pe_image.hpp"
#include "sim/windows/sim_windows.hpp"

namespace quarn::test {

// What the fakes and the test share. The test sets the answers and refusals before the calls and
// reads the recorded lists after them.
struct SimWin32State {
    quarn::sim::SimGame* game = nullptr;
    // Differs from the default `window_owner` of 0, so the foreground window belongs to another
    // process until a test makes the two equal.
    std::uint32_t process_id = 0x4D2;
    std::uint64_t foreground = 0;   // GetForegroundWindow's answer
    std::uint32_t window_owner = 0; // GetWindowThreadProcessId's process id
    int refuse_allocs = 0;          // VirtualAlloc answers null this many more times (-1: all)
    int refuse_protects = 0;        // VirtualProtect answers FALSE this many more times
    // VirtualProtect answers FALSE to these calls, counted from 0 over the state's life.
    std::vector<std::size_t> refuse_protect_calls;
    // Counts refused calls as well, so the numbers in `refuse_protect_calls` do not shift when an
    // earlier call fails.
    std::size_t protect_calls = 0;
    // The address asked for in each VirtualAlloc call, refused ones included, which shows the
    // order in which a search tried its candidates.
    std::vector<std::uint64_t> alloc_requests;
    struct Protect {
        std::uint64_t address, size;
        std::uint32_t protection;
    };
    // Calls passed on to the simulated game, noted before it answers, so an entry alone does not
    // prove that the change succeeded.
    std::vector<Protect> protects;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> flushes; // address, size
};

// The fakes have Win32 signatures with no room for a context argument, so they find their state
// through this one pointer. It is returned by reference so that `SimWin32` can set it, and it is
// null outside that object's life, when most fakes must not be called.
inline SimWin32State*& sim_win32_state() {
    static SimWin32State* state = nullptr;
    return state;
}

namespace fakes {
inline QUARN_WINAPI void* virtual_alloc(void* address, std::size_t size, std::uint32_t type,
                                        std::uint32_t protect) {
    SimWin32State& s = *sim_win32_state();
    s.alloc_requests.push_back(reinterpret_cast<std::uint64_t>(address));
    if (s.refuse_allocs != 0) {
        // A positive count runs down and a negative one stays: with 2, two calls fail and the
        // third reaches the game; with -1 none does.
        s.refuse_allocs -= s.refuse_allocs > 0 ? 1 : 0;
        return nullptr;
    }
    return reinterpret_cast<void*>(
        s.game->virtual_alloc(reinterpret_cast<std::uint64_t>(address), size, type, protect));
}
inline QUARN_WINAPI std::int32_t virtual_free(void* address, std::size_t size, std::uint32_t type) {
    return sim_win32_state()->game->virtual_free(reinterpret_cast<std::uint64_t>(address), size,
                                                 type);
}
// Refuses by count first, then by call number, and passes the rest to the game's memory map. With
// `refuse_protects` = 1 and `refuse_protect_calls` = {2}, calls 0 and 2 fail while call 1 goes
// through. A refused call leaves `out_old` unwritten and adds nothing to `protects`.
inline QUARN_WINAPI std::int32_t virtual_protect(void* address, std::size_t size,
                                                 std::uint32_t protect, std::uint32_t* out_old) {
    SimWin32State& s = *sim_win32_state();
    const std::size_t number = s.protect_calls++;
    if (s.refuse_protects > 0) {
        --s.refuse_protects;
        return 0;
    }
    for (const std::size_t refused : s.refuse_protect_calls) {
        if (refused == number) {
            return 0;
        }
    }
    s.protects.push_back({reinterpret_cast<std::uint64_t>(address), size, protect});
    return s.game->virtual_protect(reinterpret_cast<std::uint64_t>(address), size, protect,
                                   out_old);
}
// Succeeds for any process handle and keeps only the range, so a test can check that rewritten
// code was flushed.
inline QUARN_WINAPI std::int32_t flush_instruction_cache(void*, const void* address,
                                                         std::size_t size) {
    sim_win32_state()->flushes.emplace_back(reinterpret_cast<std::uint64_t>(address), size);
    return 1;
}
inline QUARN_WINAPI void* get_current_process() {
    return reinterpret_cast<void*>(quarn::sim::k_current_process);
}
inline QUARN_WINAPI std::uint32_t get_current_process_id() {
    return sim_win32_state()->process_id;
}
inline QUARN_WINAPI std::uint32_t get_environment_variable(const char16_t*, char16_t*,
                                                           std::uint32_t) {
    // Zero is also what Windows returns for a variable that is not set.
    return 0;
}
inline QUARN_WINAPI std::int16_t get_async_key_state(std::int32_t) {
    return 0;
}
inline QUARN_WINAPI void* get_foreground_window() {
    return reinterpret_cast<void*>(sim_win32_state()->foreground);
}
// The real function returns the window's thread id and takes an optional process id pointer; the
// fixed 1 stands for a thread that exists.
inline QUARN_WINAPI std::uint32_t get_window_thread_process_id(void*, std::uint32_t* out_pid) {
    if (out_pid != nullptr) {
        *out_pid = sim_win32_state()->window_owner;
    }
    return 1;
}
// This fake and the next two keep no window data: they give the exports an address and answer 0.
inline QUARN_WINAPI std::int64_t get_window_long_ptr(void*, std::int32_t) {
    return 0;
}
inline QUARN_WINAPI std::int64_t set_window_long_ptr(void*, std::int32_t, std::int64_t) {
    return 0;
}
inline QUARN_WINAPI std::int64_t call_window_proc(void*, void*, std::uint32_t, std::uint64_t,
                                                  std::int64_t) {
    return 0;
}
} // namespace fakes

// Which of the three modules to build, and what to leave out.
struct SimWin32Options {
    // When false, KERNELBASE.dll is not listed at all and kernel32 has no forwarder.
    bool kernelbase = true; // else kernel32 holds the functions itself
    bool user32 = true;
    std::string omit; // an export left out everywhere
};

// Puts the fake modules where the runtime looks for them: it builds the images, hands them to the
// simulated loader list and publishes that list as the process environment block. A second object
// alive at the same time would take over the shared state pointer, and the first to be destroyed
// would clear it for both.
class SimWin32 {
public:
    explicit SimWin32(quarn::sim::SimGame& game, SimWin32Options options = {}) : windows_(&game) {
        state_.game = &game;
        sim_win32_state() = &state_;
        // Each export goes through here, so an omitted name is missing from whichever module would
        // have held it.
        const auto add = [&](quarn::sim::PeImage& image, const char* name, auto* function) {
            if (options.omit != name) {
                image.add_export(name, reinterpret_cast<const void*>(function));
            }
        };
        auto kernel32 = std::make_unique<quarn::sim::PeImage>("KERNEL32.dll");
        auto kernelbase = std::make_unique<quarn::sim::PeImage>("KERNELBASE.dll");
        // With `kernelbase` off, the functions go straight into kernel32 and the unused kernelbase
        // image is dropped at the end of the constructor.
        quarn::sim::PeImage& kernel = options.kernelbase ? *kernelbase : *kernel32;
        add(kernel, "VirtualAlloc", &fakes::virtual_alloc);
        add(kernel, "VirtualFree", &fakes::virtual_free);
        add(kernel, "VirtualProtect", &fakes::virtual_protect);
        add(kernel, "FlushInstructionCache", &fakes::flush_instruction_cache);
        add(kernel, "GetCurrentProcess", &fakes::get_current_process);
        add(kernel, "GetCurrentProcessId", &fakes::get_current_process_id);
        add(kernel, "GetEnvironmentVariableW", &fakes::get_environment_variable);
        if (options.kernelbase) {
            // As on Windows, kernel32 forwards what kernelbase implements.
            kernel32->add_forwarder("VirtualAlloc", "KERNELBASE.VirtualAlloc");
            windows_.add_image(std::move(kernelbase), u"KERNELBASE.dll");
        }
        // The image names itself KERNEL32.dll but is listed as KERNEL32.DLL, so the two spellings
        // differ in case.
        windows_.add_image(std::move(kernel32), u"KERNEL32.DLL");
        if (options.user32) {
            auto user32 = std::make_unique<quarn::sim::PeImage>("USER32.dll");
            add(*user32, "GetAsyncKeyState", &fakes::get_async_key_state);
            add(*user32, "GetForegroundWindow", &fakes::get_foreground_window);
            add(*user32, "GetWindowThreadProcessId", &fakes::get_window_thread_process_id);
            add(*user32, "GetWindowLongPtrW", &fakes::get_window_long_ptr);
            add(*user32, "SetWindowLongPtrW", &fakes::set_window_long_ptr);
            add(*user32, "CallWindowProcW", &fakes::call_window_proc);
            windows_.add_image(std::move(user32), u"USER32.dll");
        }
        // Comes last, so that a walk of the loader list finds all the modules. The setter exists
        // only in builds for other systems than Windows, which limits this class to those.
        quarn::rt::set_simulated_peb(windows_.peb());
    }
    ~SimWin32() {
        // Both globals are cleared in the destructor body, while `windows_` and `state_`, which
        // they point into, still exist.
        quarn::rt::set_simulated_peb(nullptr);
        sim_win32_state() = nullptr;
    }
    SimWin32(const SimWin32&) = delete;
    SimWin32& operator=(const SimWin32&) = delete;

    SimWin32State& state() { return state_; }
    quarn::sim::SimWindows& windows() { return windows_; }

private:
    SimWin32State state_;
    quarn::sim::SimWindows windows_;
};

} // namespace quarn::test
