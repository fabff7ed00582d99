// The system modules of the simulated process: kernelbase.dll, kernel32.dll and user32.dll as
// synthetic images in the loader list, exporting the Win32 functions the library finds without
// an import table:
//   kernelbase.dll: VirtualAlloc, VirtualFree, VirtualProtect, FlushInstructionCache,
//                   GetCurrentProcess, GetCurrentProcessId, GetEnvironmentVariableW
//   kernel32.dll:   the same names, forwarded to KERNELBASE (exported itself when kernelbase is
//                   left out)
//   user32.dll:     GetAsyncKeyState, GetForegroundWindow, GetWindowThreadProcessId,
//                   GetWindowLongPtrW, SetWindowLongPtrW, CallWindowProcW
// The memory functions work on the SimGame's pages and memory map; the rest answer what the test
// set (process id, environment, keys, foreground window and its owner, window words).
//
//   SimHost host; SimGame game(host); SimWindows windows(&game);
//   SimSystem system(game, windows);
//   quarn::rt::set_simulated_peb(windows.peb());
//   system.press_key(0x77);
//
// One SimSystem is active at a time; it needs its SimGame and SimWindows for its whole life.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/host/sim_faults.hpp"

namespace quarn::sim {

class SimGame;
class SimWindows;

struct SystemModules {
    bool kernelbase = true;
    bool kernel32 = true;
    bool user32 = true;
};

enum class SystemFault {
    VirtualAllocFails,   // answers null
    VirtualProtectFails, // answers FALSE, nothing changes
};

struct ProtectCall {
    std::uint64_t address;
    std::uint64_t size;
    std::uint32_t protection;
    bool ok;
};

inline constexpr std::uint32_t k_default_process_id = 0x1F00;

class SimSystem {
public:
    SimSystem(SimGame& game, SimWindows& windows, SystemModules modules = {});
    ~SimSystem();
    SimSystem(const SimSystem&) = delete;
    SimSystem& operator=(const SimSystem&) = delete;

    void set_process_id(std::uint32_t id) { process_id_ = id; }
    void set_environment(std::u16string name, std::u16string value);
    // GetAsyncKeyState's answer for a virtual key: bit 15 while held.
    void set_key_state(int virtual_key, std::uint16_t state);
    void press_key(int virtual_key) { set_key_state(virtual_key, 0x8000); }
    void release_key(int virtual_key) { set_key_state(virtual_key, 0); }
    // The foreground window (0: none) and the process and thread owning it.
    void set_foreground_window(std::uint64_t window, std::uint32_t owner_process,
                               std::uint32_t owner_thread = 1);
    std::uint64_t window_long(std::uint64_t window, std::int32_t index) const;
    void set_window_long(std::uint64_t window, std::int32_t index, std::uint64_t value);

    void inject(SystemFault fault, Fault plan = {});
    std::vector<ProtectCall> protect_calls() const;
    int flush_count() const { return flushes_; }

    struct Functions;

private:
    friend struct Functions;
    SimGame& game_;
    SimSystem* outer_;
    mutable std::mutex mutex_;
    FaultBook faults_;
    std::uint32_t process_id_ = k_default_process_id;
    std::vector<std::pair<std::u16string, std::u16string>> environment_;
    std::map<int, std::uint16_t> keys_;
    std::uint64_t foreground_ = 0;
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> window_owners_;
    std::map<std::pair<std::uint64_t, std::int32_t>, std::uint64_t> window_longs_;
    std::vector<ProtectCall> protect_calls_;
    int flushes_ = 0;
};

} // namespace quarn::sim
