// The system modules of the simulated process: kernelbase.dll, kernel32.dll and user32.dll as
// synthetic images in the loader list, exporting the Win32 functions the library finds without
// an import table:
//   kernelbase.dll: VirtualAlloc, VirtualFree, VirtualProtect, FlushInstructionCache,
//                   GetCurrentProcess, GetCurrentProcessId, GetEnvironmentVariableW,
//                   LoadLibraryW, GetModuleHandleW, CreateEventW, WaitForSingleObject,
//                   CloseHandle
//   kernel32.dll:   the same names, forwarded to KERNELBASE (exported itself when kernelbase is
//                   left out)
//   user32.dll:     GetAsyncKeyState, GetForegroundWindow, GetWindowThreadProcessId,
//                   GetWindowLongPtrW, SetWindowLongPtrW, CallWindowProcW, RegisterClassExW,
//                   UnregisterClassW, CreateWindowExW, DestroyWindow, DefWindowProcW
// The memory functions work on the SimGame's pages and memory map; the rest answer what the test
// set (process id, environment, keys, foreground window and its owner, window words).
//
// Modules, events and windows: LoadLibraryW answers a module of the loader list by base name, or
// adds one the test made loadable; GetModuleHandleW(null) answers the game image. Events, window
// classes and windows are counted while they live (a test checks that code gives back what it
// made), and every call of these ten functions is written to the call trace, which other fakes
// (the Direct3D 12 one) write to as well, so one list shows the order of them all:
//   "LoadLibraryW(d3d12.dll) = 0x7f..."        "CreateEventW(auto, unsignalled) = event#1"
//   "WaitForSingleObject(event#1, 100) = 0"   "CloseHandle(event#1) = 1"
//   "RegisterClassExW(Name, size 80, style 0, DefWindowProcW) = 1"
//   "CreateWindowExW(Name, Title, style 0xcf0000, 0, 0, 64x64) = window#1"
//   "DestroyWindow(window#1) = 1"             "UnregisterClassW(Name) = 1"
//
//   SimHost host; SimGame game(host); SimWindows windows(&game);
//   SimSystem system(game, windows);
//   quarn::rt::set_simulated_peb(windows.peb());
//   system.press_key(0x77);
//
// One SimSystem is active at a time; it needs its SimGame and SimWindows for its whole life.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/host/sim_faults.hpp"

namespace quarn::sim {

class PeImage;
class SimGame;
class SimWindows;

struct SystemModules {
    bool kernelbase = true;
    bool kernel32 = true;
    bool user32 = true;
    std::vector<std::string> left_out; // functions none of the modules exports
};

enum class SystemFault {
    VirtualAllocFails,   // answers null
    VirtualProtectFails, // answers FALSE, nothing changes
    CreateWindowFails,   // CreateWindowExW answers null
    CreateEventFails,    // CreateEventW answers null
};

// WaitForSingleObject's answers.
inline constexpr std::uint32_t k_wait_object_0 = 0;
inline constexpr std::uint32_t k_wait_timeout = 0x102;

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

    // A module LoadLibraryW adds to the loader list when asked for `base_name` (a path's last
    // part counts, without case); until then it is not loaded.
    void add_loadable(std::unique_ptr<PeImage> image, std::u16string base_name);
    // WaitForSingleObject's answer from now on (k_wait_object_0 by default).
    void set_wait_result(std::uint32_t result);
    // Asked first by WaitForSingleObject (handle, milliseconds); an answer replaces the set one.
    // Another fake (the Direct3D 12 one, for events bound to a fence) installs it.
    using WaitHook = std::function<std::optional<std::uint32_t>(std::uint64_t, std::uint32_t)>;
    void set_wait_hook(WaitHook hook);

    // A window of the game's own, made without a class (it is not counted by live_windows
    // until closed: the test holds it); `close_window` ends it.
    std::uint64_t open_window();
    void close_window(std::uint64_t window);

    // The call trace (see above); other fakes append with `record_call`.
    std::vector<std::string> calls() const;
    void record_call(std::string call);
    void clear_calls();
    // What lives now.
    std::size_t open_events() const;
    std::size_t registered_classes() const;
    std::size_t live_windows() const;
    bool window_alive(std::uint64_t window) const;
    // The trace's name of an event or window handle ("event#1", "window#2"), else its hex.
    std::string handle_name(std::uint64_t handle) const;

    struct Functions;

private:
    friend struct Functions;
    SimGame& game_;
    SimWindows& windows_;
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
    std::vector<std::pair<std::u16string, std::unique_ptr<PeImage>>> loadable_;
    std::vector<std::string> calls_;
    std::uint32_t wait_result_ = k_wait_object_0;
    WaitHook wait_hook_;
    std::set<std::uint64_t> events_;
    std::set<std::uint64_t> windows_alive_;
    std::set<std::uint64_t> game_windows_;
    std::set<std::u16string> classes_; // folded to lower case
    std::uint32_t next_event_ = 1;
    std::uint32_t next_window_ = 1;
};

} // namespace quarn::sim
