/*
 * Simulates the kernel and user functions of Windows that the code under test imports. The
 * constructor puts them as exports into synthetic module images, and each exported function that
 * needs state finds it through a file-wide pointer to the active SimSystem. Memory calls go on to
 * the SimGame, module lookups read the SimWindows loader list, and events, classes and windows are
 * plain sets of handles and names. Many calls also leave a line of text in a trace, and injected
 * faults make chosen ones fail. Nested systems must be destroyed in reverse order, since each
 * destructor restores the system before it.
 */
#include "sim/windows/sim_system.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "quarn-rt/abi.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/sim_text.hpp"
#include "sim/windows/pe_image.hpp"
#include "sim/windows/sim_windows.hpp"

namespace quarn::sim {

namespace {

SimSystem* g_active_system = nullptr;

// Handles the fakes hand out: events and windows far apart from each other and from null.
constexpr std::uint64_t k_first_event_handle = 0x5E00;
constexpr std::uint64_t k_first_window_handle = 0x70000;
constexpr std::uint64_t k_event_handle_step = 4;
constexpr std::uint64_t k_window_handle_step = 0x10;
// How many numbers handle_name recognises for each kind. The last event handle is 0x5E00 + 4 *
// 0x10000 = 0x45E00, still below the first window handle at 0x70000, so the two ranges cannot
// overlap. Keep that true when changing a start, a step or this count.
constexpr std::uint64_t k_handle_numbers = 0x10000;
// Size and field offsets of the 64-bit WNDCLASSEXW, which register_class reads as raw bytes.
constexpr std::uint32_t k_window_class_size = 80;
constexpr std::size_t k_window_class_procedure = 0x08;
constexpr std::size_t k_window_class_name = 0x40;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
    // With the # flag, printf writes zero as "0" without the prefix, so zero gets its own text to
    // keep the trace uniform.
    return value == 0 ? "0x0" : text;
}

// Gives the key under which window classes are stored, so names that differ only in ASCII case are
// one class. Registering, unregistering and creating a window must all fold the name, or their
// lookups in `classes_` would miss.
std::u16string folded(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out) {
        c = fold_ascii(c);
    }
    return out;
}

// The last part of a path: what LoadLibraryW and GetModuleHandleW compare module names by.
std::u16string_view last_part(std::u16string_view path) {
    // Both separators count: "C:\game/dxgi.dll" gives "dxgi.dll". A name without a separator comes
    // back whole, and a path that ends in one gives an empty name. The result is a view into the
    // argument and must not outlive it.
    const std::size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// The functions behind the exports. They are static because an imported function is called through
// a bare address with the platform's signature, and nested in SimSystem so that they can reach its
// private state.
struct SimSystem::Functions {
    using WindowProc = std::int64_t(QUARN_WINAPI*)(void*, std::uint32_t, std::uint64_t,
                                                   std::int64_t);

    static SimSystem& system() {
        // A call without a system has no state to work on and no error value that suits every
        // signature, so the process stops with a message.
        if (g_active_system == nullptr) {
            std::fputs("sim: a system function was called with no SimSystem alive\n", stderr);
            std::abort();
        }
        return *g_active_system;
    }

    static QUARN_WINAPI void* virtual_alloc(void* address, std::size_t size, std::uint32_t type,
                                            std::uint32_t protection) {
        SimSystem& s = system();
        // An injected failure is taken before the game is asked, so a failing call leaves the
        // simulated address space unchanged.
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
        // Failed calls are recorded too, with `ok` false, so the list shows attempts and not just
        // changes that took effect.
        s.protect_calls_.push_back({at, size, protection, ok});
        return ok ? k_true : k_false;
    }

    static QUARN_WINAPI std::int32_t flush_instruction_cache(void*, const void*, std::size_t) {
        SimSystem& s = system();
        std::lock_guard lock(s.mutex_);
        // Nothing needs flushing here; the count is the whole effect, and it lets a test see
        // whether code was flushed after it was patched.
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
            // `size` counts characters including the NUL. For the value "1234", a size of 5 copies
            // it and answers 4, while a size of 4 answers 5 and leaves the buffer untouched. An
            // empty value that fits answers 0, the same as a variable that is not set.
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
        // The state is kept unsigned and answered signed, so 0x8000, the bit for a key held down,
        // comes out as -32768 and a caller may test for a negative value. A key that was never set
        // reads as up.
        return it == s.keys_.end() ? 0 : static_cast<std::int16_t>(it->second);
    }

    static QUARN_WINAPI void* get_foreground_window() {
        return reinterpret_cast<void*>(system().foreground_);
    }

    static QUARN_WINAPI std::uint32_t get_window_thread_process_id(void* window,
                                                                   std::uint32_t* out_process) {
        SimSystem& s = system();
        std::lock_guard lock(s.mutex_);
        // The stored pair is process, then thread: the process goes out through the pointer, which
        // may be null, and the thread is the return value. Only windows named to
        // set_foreground_window have an owner here; for others both answers are 0.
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
        // The old value has to be read before the store, because the caller gets it back, for
        // example to keep the previous window procedure when it installs its own.
        const std::uint64_t old = s.window_long(handle, index);
        s.set_window_long(handle, index, static_cast<std::uint64_t>(value));
        return static_cast<std::int64_t>(old);
    }

    static QUARN_WINAPI void* load_library(const char16_t* name) {
        SimSystem& s = system();
        const std::u16string_view wanted = last_part(wide_text(name));
        // The loader list is searched first, so a module that is already there answers its
        // existing base. This is also how repeated loads work: a loadable image is used up by the
        // first request and found in the list from then on.
        std::uint64_t base = find_module(s, wanted);
        if (base == 0) {
            std::unique_ptr<PeImage> image;
            std::u16string base_name;
            {
                std::lock_guard lock(s.mutex_);
                for (auto it = s.loadable_.begin(); it != s.loadable_.end(); ++it) {
                    if (same_name(it->first, wanted)) {
                        // The registered spelling is kept for the list entry, whatever case or
                        // path the caller used. It is copied before the erase, which destroys the
                        // entry and invalidates the iterator; the loop must end right after.
                        base_name = it->first;
                        image = std::move(it->second);
                        s.loadable_.erase(it);
                        break;
                    }
                }
            }
            // The image was moved out under the lock and joins the list after its release. If
            // neither search found the name, `image` is empty, `base` stays 0 and the caller gets
            // null.
            if (image) {
                base = s.windows_.add_image(std::move(image), base_name).base();
            }
        }
        s.record_call("LoadLibraryW(" + utf8_of(wide_text(name)) + ") = " + hex(base));
        return reinterpret_cast<void*>(base);
    }

    static std::uint64_t find_module(SimSystem& s, std::u16string_view name) {
        for (std::size_t i = 0; i < s.windows_.module_count(); ++i) {
            const LdrDataTableEntry* entry = s.windows_.entry(i);
            // The length in a UNICODE_STRING is in bytes and leaves out any NUL, so half of it is
            // the number of characters: "KERNEL32.DLL" has length 24 and gives 12.
            const std::u16string_view base_name(entry->base_dll_name.buffer,
                                                entry->base_dll_name.length / 2);
            if (same_name(base_name, name)) {
                return entry->dll_base;
            }
        }
        return 0;
    }

    static QUARN_WINAPI void* get_module_handle(const char16_t* name) {
        SimSystem& s = system();
        // Null asks for the executable itself, which is the game's image. A name is looked up in
        // the loader list only; unlike load_library, this never brings in a loadable image.
        const std::uint64_t base =
            name == nullptr ? s.game_.image_base() : find_module(s, last_part(wide_text(name)));
        s.record_call("GetModuleHandleW(" +
                      (name == nullptr ? std::string("null") : utf8_of(wide_text(name))) +
                      ") = " + hex(base));
        return reinterpret_cast<void*>(base);
    }

    static QUARN_WINAPI void* create_event(void* attributes, std::int32_t manual_reset,
                                           std::int32_t initial_state, const char16_t* name) {
        SimSystem& s = system();
        std::string call = std::string("CreateEventW(") + (manual_reset != 0 ? "manual" : "auto") +
                           (initial_state != 0 ? ", signalled" : ", unsignalled") +
                           (attributes != nullptr ? ", attributes" : "") +
                           (name != nullptr ? ", named" : "") + ") = ";
        std::uint64_t handle = 0;
        // An event that fails by injection takes no number, so the next one that succeeds gets the
        // number this one would have had, and names in the trace stay consecutive.
        if (!s.faults_.take(static_cast<int>(SystemFault::CreateEventFails))) {
            std::lock_guard lock(s.mutex_);
            handle = k_first_event_handle + k_event_handle_step * s.next_event_++;
            s.events_.insert(handle);
        }
        // record_call and handle_name come after the inner block because record_call locks
        // `mutex_` itself. The other traced functions follow the same pattern.
        s.record_call(call + (handle == 0 ? std::string("null") : s.handle_name(handle)));
        return reinterpret_cast<void*>(handle);
    }

    static QUARN_WINAPI std::uint32_t wait_for_single_object(void* handle,
                                                             std::uint32_t milliseconds) {
        SimSystem& s = system();
        std::uint32_t result = 0;
        SimSystem::WaitHook hook;
        {
            std::lock_guard lock(s.mutex_);
            result = s.wait_result_;
            // The hook is copied under the lock and called without it, so it may call back into
            // this system, and replacing it meanwhile does not disturb a wait under way.
            hook = s.wait_hook_;
        }
        if (hook) {
            // The hook decides the result if it returns a value; an empty optional keeps the one
            // from set_wait_result. With 0 set there and a hook answering 0x102, the wait reports
            // 0x102. No real waiting happens, and the handle is passed on without a check against
            // the open events.
            result = hook(reinterpret_cast<std::uintptr_t>(handle), milliseconds).value_or(result);
        }
        s.record_call("WaitForSingleObject(" +
                      s.handle_name(reinterpret_cast<std::uintptr_t>(handle)) + ", " +
                      std::to_string(milliseconds) + ") = " + hex(result));
        return result;
    }

    static QUARN_WINAPI std::int32_t close_handle(void* handle) {
        SimSystem& s = system();
        const auto at = reinterpret_cast<std::uintptr_t>(handle);
        const std::string name = s.handle_name(at);
        bool closed = false;
        {
            std::lock_guard lock(s.mutex_);
            // Erasing succeeds once for each handle, so a second close, or a handle that
            // create_event never gave out, answers false and shows as 0 in the trace.
            closed = s.events_.erase(at) == 1;
        }
        s.record_call("CloseHandle(" + name + ") = " + (closed ? "1" : "0"));
        return closed ? k_true : k_false;
    }

    // A procedure handed over by its export is the image's jump to it: jmp [rip+0]; address.
    static std::string procedure_name(const void* procedure) {
        static constexpr std::uint8_t k_jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
        // The exported address is not that of the function itself, so the jump is followed to its
        // 8-byte target, which lies right after the 6 instruction bytes. Without this step
        // DefWindowProcW obtained from the export table would be traced as a bare number. A
        // non-null procedure must point to readable memory, as its first bytes are compared.
        if (procedure != nullptr && std::memcmp(procedure, k_jump, sizeof k_jump) == 0) {
            std::memcpy(&procedure, static_cast<const std::uint8_t*>(procedure) + 6, 8);
        }
        return procedure == reinterpret_cast<const void*>(&def_window_proc)
                   ? std::string("DefWindowProcW")
                   : hex(reinterpret_cast<std::uintptr_t>(procedure));
    }

    static QUARN_WINAPI std::uint16_t register_class(const void* window_class) {
        SimSystem& s = system();
        const auto* bytes = static_cast<const std::uint8_t*>(window_class);
        std::uint32_t size = 0;
        std::uint32_t style = 0;
        const void* procedure = nullptr;
        const char16_t* name = nullptr;
        // The structure arrives as an untyped pointer, so each field is copied out from its
        // offset. `size` lies at 0 and `style` at 4; the caller must supply bytes up to the end of
        // the name pointer at 0x48, even when the size turns out wrong.
        std::memcpy(&size, bytes, 4);
        std::memcpy(&style, bytes + 4, 4);
        std::memcpy(&procedure, bytes + k_window_class_procedure, 8);
        std::memcpy(&name, bytes + k_window_class_name, 8);
        bool registered = false;
        if (size == k_window_class_size && name != nullptr) {
            std::lock_guard lock(s.mutex_);
            // Inserting reports whether the name was new, so registering a class twice fails the
            // second time. Success answers 1 for every class, not a distinct atom, so callers can
            // test the result but not tell classes apart by it.
            registered = s.classes_.insert(folded(wide_text(name))).second;
        }
        s.record_call("RegisterClassExW(" + utf8_of(wide_text(name)) + ", size " +
                      std::to_string(size) + ", style " + std::to_string(style) + ", " +
                      procedure_name(procedure) + ") = " + (registered ? "1" : "0"));
        return registered ? 1 : 0;
    }

    static QUARN_WINAPI std::int32_t unregister_class(const char16_t* name, void*) {
        SimSystem& s = system();
        bool removed = false;
        {
            std::lock_guard lock(s.mutex_);
            removed = s.classes_.erase(folded(wide_text(name))) == 1;
        }
        s.record_call("UnregisterClassW(" + utf8_of(wide_text(name)) +
                      ") = " + (removed ? "1" : "0"));
        return removed ? k_true : k_false;
    }

    static QUARN_WINAPI void* create_window(std::uint32_t, const char16_t* class_name,
                                            const char16_t* title, std::uint32_t style,
                                            std::int32_t x, std::int32_t y, std::int32_t width,
                                            std::int32_t height, void*, void*, void*, void*) {
        SimSystem& s = system();
        std::uint64_t handle = 0;
        // A handle needs both no injected failure and a registered class; otherwise it stays 0 and
        // no window number is used. The class's procedure is not called on creation, and the
        // arguments without a name here have no effect and do not appear in the trace.
        if (!s.faults_.take(static_cast<int>(SystemFault::CreateWindowFails))) {
            std::lock_guard lock(s.mutex_);
            if (s.classes_.count(folded(wide_text(class_name))) == 1) {
                handle = k_first_window_handle + k_window_handle_step * s.next_window_++;
                s.windows_alive_.insert(handle);
            }
        }
        s.record_call("CreateWindowExW(" + utf8_of(wide_text(class_name)) + ", " +
                      utf8_of(wide_text(title)) + ", style " + hex(style) + ", " +
                      std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) +
                      "x" + std::to_string(height) +
                      ") = " + (handle == 0 ? std::string("null") : s.handle_name(handle)));
        return reinterpret_cast<void*>(handle);
    }

    static QUARN_WINAPI std::int32_t destroy_window(void* window) {
        SimSystem& s = system();
        const auto at = reinterpret_cast<std::uintptr_t>(window);
        const std::string name = s.handle_name(at);
        bool destroyed = false;
        {
            std::lock_guard lock(s.mutex_);
            // Only windows from create_window are in this set. One made by open_window belongs to
            // the game and answers false here; close_window removes it.
            destroyed = s.windows_alive_.erase(at) == 1;
        }
        s.record_call("DestroyWindow(" + name + ") = " + (destroyed ? "1" : "0"));
        return destroyed ? k_true : k_false;
    }

    // Handles no message and answers 0. Its address matters as well, since procedure_name
    // recognises the function by it.
    static QUARN_WINAPI std::int64_t def_window_proc(void*, std::uint32_t, std::uint64_t,
                                                     std::int64_t) {
        return 0;
    }

    static QUARN_WINAPI std::int64_t call_window_proc(void* procedure, void* window,
                                                      std::uint32_t message, std::uint64_t wparam,
                                                      std::int64_t lparam) {
        // A null procedure answers 0 in place of a jump to address 0. Others are called directly
        // on the caller's thread, with no check that the window exists.
        if (procedure == nullptr) {
            return 0;
        }
        return reinterpret_cast<WindowProc>(procedure)(window, message, wparam, lparam);
    }
};

SimSystem::SimSystem(SimGame& game, SimWindows& windows, SystemModules modules)
    : game_(game), windows_(windows), outer_(g_active_system) {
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
        {"LoadLibraryW", reinterpret_cast<void*>(&Functions::load_library)},
        {"GetModuleHandleW", reinterpret_cast<void*>(&Functions::get_module_handle)},
        {"CreateEventW", reinterpret_cast<void*>(&Functions::create_event)},
        {"WaitForSingleObject", reinterpret_cast<void*>(&Functions::wait_for_single_object)},
        {"CloseHandle", reinterpret_cast<void*>(&Functions::close_handle)},
    };
    const Export user[] = {
        {"GetAsyncKeyState", reinterpret_cast<void*>(&Functions::get_async_key_state)},
        {"GetForegroundWindow", reinterpret_cast<void*>(&Functions::get_foreground_window)},
        {"GetWindowThreadProcessId",
         reinterpret_cast<void*>(&Functions::get_window_thread_process_id)},
        {"GetWindowLongPtrW", reinterpret_cast<void*>(&Functions::get_window_long_ptr)},
        {"SetWindowLongPtrW", reinterpret_cast<void*>(&Functions::set_window_long_ptr)},
        {"CallWindowProcW", reinterpret_cast<void*>(&Functions::call_window_proc)},
        {"RegisterClassExW", reinterpret_cast<void*>(&Functions::register_class)},
        {"UnregisterClassW", reinterpret_cast<void*>(&Functions::unregister_class)},
        {"CreateWindowExW", reinterpret_cast<void*>(&Functions::create_window)},
        {"DestroyWindow", reinterpret_cast<void*>(&Functions::destroy_window)},
        {"DefWindowProcW", reinterpret_cast<void*>(&Functions::def_window_proc)},
    };
    // Names listed in `left_out` are skipped in every image built below, so a kernel function left
    // out is missing from KERNELBASE and gets no forwarder in KERNEL32 either.
    const auto left_out = [&](const char* name) {
        return std::find(modules.left_out.begin(), modules.left_out.end(), name) !=
               modules.left_out.end();
    };
    if (modules.kernelbase) {
        auto image = std::make_unique<PeImage>("KERNELBASE.dll");
        for (const Export& e : kernel) {
            if (left_out(e.name)) {
                continue;
            }
            image->add_export(e.name, e.function);
        }
        windows.add_image(std::move(image), u"KERNELBASE.dll");
    }
    if (modules.kernel32) {
        auto image = std::make_unique<PeImage>("KERNEL32.dll");
        for (const Export& e : kernel) {
            if (left_out(e.name)) {
                continue;
            }
            // With KERNELBASE present, KERNEL32 only forwards, as in Windows: VirtualAlloc becomes
            // the text "KERNELBASE.VirtualAlloc", which an export lookup has to follow into the
            // other module. Without it KERNEL32 exports the functions itself, so both shapes can
            // be tested.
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
            if (left_out(e.name)) {
                continue;
            }
            image->add_export(e.name, e.function);
        }
        windows.add_image(std::move(image), u"USER32.dll");
    }
    // Becomes active last, once its images are in the list; until then calls still reach the outer
    // system, if there is one.
    g_active_system = this;
}

SimSystem::~SimSystem() {
    g_active_system = outer_;
}

void SimSystem::set_environment(std::u16string name, std::u16string value) {
    std::lock_guard lock(mutex_);
    for (auto& [key, old] : environment_) {
        // An existing name is overwritten in place, so each variable has one entry and
        // get_environment_variable can stop at its first match.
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
    // Window 0 means that no window is in front and gets no owner. Owners of earlier windows stay
    // known after the foreground moves on.
    if (window != 0) {
        window_owners_[window] = {owner_process, owner_thread};
    }
}

std::uint64_t SimSystem::window_long(std::uint64_t window, std::int32_t index) const {
    std::lock_guard lock(mutex_);
    // Values are kept for each pair of window and index. A pair never set reads as 0, and the
    // window need not exist.
    const auto it = window_longs_.find({window, index});
    return it == window_longs_.end() ? 0 : it->second;
}

void SimSystem::set_window_long(std::uint64_t window, std::int32_t index, std::uint64_t value) {
    std::lock_guard lock(mutex_);
    window_longs_[{window, index}] = value;
}

void SimSystem::inject(SystemFault fault, Fault plan) {
    // The fault's number is the key, and the functions above must take it with the same cast for a
    // plan to reach them.
    faults_.add(static_cast<int>(fault), std::move(plan));
}

std::vector<ProtectCall> SimSystem::protect_calls() const {
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on adding calls; calls() does the same.
    std::lock_guard lock(mutex_);
    return protect_calls_;
}

void SimSystem::add_loadable(std::unique_ptr<PeImage> image, std::u16string base_name) {
    std::lock_guard lock(mutex_);
    loadable_.emplace_back(std::move(base_name), std::move(image));
}

void SimSystem::set_wait_result(std::uint32_t result) {
    std::lock_guard lock(mutex_);
    wait_result_ = result;
}

void SimSystem::set_wait_hook(WaitHook hook) {
    std::lock_guard lock(mutex_);
    wait_hook_ = std::move(hook);
}

std::vector<std::string> SimSystem::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void SimSystem::record_call(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

void SimSystem::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::size_t SimSystem::open_events() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::size_t SimSystem::registered_classes() const {
    std::lock_guard lock(mutex_);
    return classes_.size();
}

std::size_t SimSystem::live_windows() const {
    std::lock_guard lock(mutex_);
    // Counts windows from create_window only, so a leak check is not upset by the game's own
    // windows, which window_alive does include.
    return windows_alive_.size();
}

bool SimSystem::window_alive(std::uint64_t window) const {
    std::lock_guard lock(mutex_);
    return windows_alive_.count(window) == 1 || game_windows_.count(window) == 1;
}

std::uint64_t SimSystem::open_window() {
    std::uint64_t handle = 0;
    {
        std::lock_guard lock(mutex_);
        // Shares its counter with create_window, so a handle is never in both sets and "window#3"
        // names one window. Unlike there, no registered class is needed.
        handle = k_first_window_handle + k_window_handle_step * next_window_++;
        game_windows_.insert(handle);
    }
    record_call("game window " + handle_name(handle));
    return handle;
}

void SimSystem::close_window(std::uint64_t window) {
    std::lock_guard lock(mutex_);
    game_windows_.erase(window);
}

std::string SimSystem::handle_name(std::uint64_t handle) const {
    // Worked out from the handle alone, so a closed handle still reads by its name.
    const auto numbered = [&](std::uint64_t first, std::uint64_t step) {
        // The start itself is excluded, so numbers begin at 1. For 0x5E08 the distance is 8, a
        // multiple of 4, which gives "event#2"; 0x5E06 is off the step and falls through to plain
        // hex, as do null and the handles of other kinds.
        return handle > first && handle <= first + step * k_handle_numbers &&
               (handle - first) % step == 0;
    };
    if (numbered(k_first_event_handle, k_event_handle_step)) {
        return "event#" + std::to_string((handle - k_first_event_handle) / k_event_handle_step);
    }
    if (numbered(k_first_window_handle, k_window_handle_step)) {
        return "window#" + std::to_string((handle - k_first_window_handle) / k_window_handle_step);
    }
    return hex(handle);
}

} // namespace quarn::sim
