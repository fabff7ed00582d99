#include "sim/windows/sim_system.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/sim_text.hpp"
#include "sim/windows/sim_windows.hpp"

namespace quarn::sim {

namespace {

SimSystem* g_active_system = nullptr;

} // namespace

struct SimSystem::Functions {
    using WindowProc = std::int64_t(QUARN_WINAPI*)(void*, std::uint32_t, std::uint64_t,
                                                   std::int64_t);

    static SimSystem& system() {
        if (g_active_system == nullptr) {
            std::fputs("sim: a system function was called with no SimSystem alive\n", stderr);
            std::abort();
        }
        return *g_active_system;
    }

    static QUARN_WINAPI void* virtual_alloc(void* address, std::size_t size, std::uint32_t type,
                                            std::uint32_t protection) {
        SimSystem& s = system();
        if (s.faults_.take(static_cast<int>(SystemFault::VirtualAllocFails))) {
            return nullptr;
        }
        return reinterpret_cast<void*>(s.game_.virtual_alloc(
            reinterpret_cast<std::uintptr_t>(address), size, type, protection));
    }

    static QUARN_WINAPI std::int32_t virtual_free(void* address, std::size_t size,
                                                  std::uint32_t type) {
        return system().game_.virtual_free(reinterpret_cast<std::uintptr_t>(address), size, type)
                   ? k_true
                   : k_false;
    }

    static QUARN_WINAPI std::int32_t virtual_protect(void* address, std::size_t size,
                                                     std::uint32_t protection,
                                                     std::uint32_t* out_old) {
        SimSystem& s = system();
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        bool ok = false;
        // Windows insists on the cell for the old protection.
        if (out_old != nullptr &&
            !s.faults_.take(static_cast<int>(SystemFault::VirtualProtectFails))) {
            ok = s.game_.virtual_protect(at, size, protection, out_old);
        }
        std::lock_guard lock(s.mutex_);
        s.protect_calls_.push_back({at, size, protection, ok});
        return ok ? k_true : k_false;
    }

    static QUARN_WINAPI std::int32_t flush_instruction_cache(void*, const void*, std::size_t) {
        SimSystem& s = system();
        std::lock_guard lock(s.mutex_);
        ++s.flushes_;
        return k_true;
    }

    static QUARN_WINAPI void* get_current_process() {
        return reinterpret_cast<void*>(k_current_process);
    }

    static QUARN_WINAPI std::uint32_t get_current_process_id() { return system().process_id_; }

    // As Windows: the length without the NUL when it fits, else the size needed with it; 0 when
    // the variable is not set.
    static QUARN_WINAPI std::uint32_t
    get_environment_variable(const char16_t* name, char16_t* buffer, std::uint32_t size) {
        SimSystem& s = system();
        std::lock_guard lock(s.mutex_);
        for (const auto& [key, value] : s.environment_) {
            if (!same_name(key, wide_text(name))) {
                continue;
            }
            const auto length = static_cast<std::uint32_t>(value.size());
            if (buffer == nullptr || size <= length) {
                return length + 1;
            }
            std::copy(value.begin(), value.end(), buffer);
            buffer[length] = 0;
            return length;
        }
        return 0;
    }

    static QUARN_WINAPI std::int16_t get_async_key_state(std::int32_t virtual_key) {
        SimSystem& s = system();
        std::lock_guard lock(s.mutex_);
        const auto it = s.keys_.find(virtual_key);
        return it == s.keys_.end() ? 0 : static_cast<std::int16_t>(it->second);
    }

    static QUARN_WINAPI void* get_foreground_window() {
        return reinterpret_cast<void*>(system().foreground_);
    }

    static QUARN_WINAPI std::uint32_t get_window_thread_process_id(void* window,
                                                                   std::uint32_t* out_process) {
        SimSystem& s = system();
        std::lock_guard lock(s.mutex_);
        const auto it = s.window_owners_.find(reinterpret_cast<std::uintptr_t>(window));
        if (it == s.window_owners_.end()) {
            if (out_process != nullptr) {
                *out_process = 0;
            }
            return 0;
        }
        if (out_process != nullptr) {
            *out_process = it->second.first;
        }
        return it->second.second;
    }

    static QUARN_WINAPI std::int64_t get_window_long_ptr(void* window, std::int32_t index) {
        return static_cast<std::int64_t>(
            system().window_long(reinterpret_cast<std::uintptr_t>(window), index));
    }

    static QUARN_WINAPI std::int64_t set_window_long_ptr(void* window, std::int32_t index,
                                                         std::int64_t value) {
        SimSystem& s = system();
        const auto handle = reinterpret_cast<std::uintptr_t>(window);
        const std::uint64_t old = s.window_long(handle, index);
        s.set_window_long(handle, index, static_cast<std::uint64_t>(value));
        return static_cast<std::int64_t>(old);
    }

    static QUARN_WINAPI std::int64_t call_window_proc(void* procedure, void* window,
                                                      std::uint32_t message, std::uint64_t wparam,
                                                      std::int64_t lparam) {
        if (procedure == nullptr) {
            return 0;
        }
        return reinterpret_cast<WindowProc>(procedure)(window, message, wparam, lparam);
    }
};

SimSystem::SimSystem(SimGame& game, SimWindows& windows, SystemModules modules)
    : game_(game), outer_(g_active_system) {
    struct Export {
        const char* name;
        void* function;
    };
    const Export kernel[] = {
        {"VirtualAlloc", reinterpret_cast<void*>(&Functions::virtual_alloc)},
        {"VirtualFree", reinterpret_cast<void*>(&Functions::virtual_free)},
        {"VirtualProtect", reinterpret_cast<void*>(&Functions::virtual_protect)},
        {"FlushInstructionCache", reinterpret_cast<void*>(&Functions::flush_instruction_cache)},
        {"GetCurrentProcess", reinterpret_cast<void*>(&Functions::get_current_process)},
        {"GetCurrentProcessId", reinterpret_cast<void*>(&Functions::get_current_process_id)},
        {"GetEnvironmentVariableW", reinterpret_cast<void*>(&Functions::get_environment_variable)},
    };
    const Export user[] = {
        {"GetAsyncKeyState", reinterpret_cast<void*>(&Functions::get_async_key_state)},
        {"GetForegroundWindow", reinterpret_cast<void*>(&Functions::get_foreground_window)},
        {"GetWindowThreadProcessId",
         reinterpret_cast<void*>(&Functions::get_window_thread_process_id)},
        {"GetWindowLongPtrW", reinterpret_cast<void*>(&Functions::get_window_long_ptr)},
        {"SetWindowLongPtrW", reinterpret_cast<void*>(&Functions::set_window_long_ptr)},
        {"CallWindowProcW", reinterpret_cast<void*>(&Functions::call_window_proc)},
    };
    if (modules.kernelbase) {
        auto image = std::make_unique<PeImage>("KERNELBASE.dll");
        for (const Export& e : kernel) {
            image->add_export(e.name, e.function);
        }
        windows.add_image(std::move(image), u"KERNELBASE.dll");
    }
    if (modules.kernel32) {
        auto image = std::make_unique<PeImage>("KERNEL32.dll");
        for (const Export& e : kernel) {
            if (modules.kernelbase) {
                image->add_forwarder(e.name, std::string("KERNELBASE.") + e.name);
            } else {
                image->add_export(e.name, e.function);
            }
        }
        windows.add_image(std::move(image), u"KERNEL32.DLL");
    }
    if (modules.user32) {
        auto image = std::make_unique<PeImage>("USER32.dll");
        for (const Export& e : user) {
            image->add_export(e.name, e.function);
        }
        windows.add_image(std::move(image), u"USER32.dll");
    }
    g_active_system = this;
}

SimSystem::~SimSystem() {
    g_active_system = outer_;
}

void SimSystem::set_environment(std::u16string name, std::u16string value) {
    std::lock_guard lock(mutex_);
    for (auto& [key, old] : environment_) {
        if (same_name(key, name)) {
            old = std::move(value);
            return;
        }
    }
    environment_.push_back({std::move(name), std::move(value)});
}

void SimSystem::set_key_state(int virtual_key, std::uint16_t state) {
    std::lock_guard lock(mutex_);
    keys_[virtual_key] = state;
}

void SimSystem::set_foreground_window(std::uint64_t window, std::uint32_t owner_process,
                                      std::uint32_t owner_thread) {
    std::lock_guard lock(mutex_);
    foreground_ = window;
    if (window != 0) {
        window_owners_[window] = {owner_process, owner_thread};
    }
}

std::uint64_t SimSystem::window_long(std::uint64_t window, std::int32_t index) const {
    std::lock_guard lock(mutex_);
    const auto it = window_longs_.find({window, index});
    return it == window_longs_.end() ? 0 : it->second;
}

void SimSystem::set_window_long(std::uint64_t window, std::int32_t index, std::uint64_t value) {
    std::lock_guard lock(mutex_);
    window_longs_[{window, index}] = value;
}

void SimSystem::inject(SystemFault fault, Fault plan) {
    faults_.add(static_cast<int>(fault), std::move(plan));
}

std::vector<ProtectCall> SimSystem::protect_calls() const {
    std::lock_guard lock(mutex_);
    return protect_calls_;
}

} // namespace quarn::sim
