/*
 * Redirects the process's Present, Present1 and ExecuteCommandLists calls to the overlay's detours
 * by writing to the function tables that Direct3D objects of one class share. Installation makes a
 * throw-away window, device, queue and swap chain just to learn where those tables are, then
 * exchanges three slots and keeps the previous functions in OverlayHookState. Removal goes the
 * other way: it turns the overlay off, restores the slots, waits for threads still inside a
 * detour, and then frees the draw's resources under the draw guard. The hooks_installed flag keeps
 * both directions from being done twice in a row.
 */
#include "sembla/overlay/d3d12_hooks.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "quarn-rt/clock.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn-rt/win32.hpp"
#include "sembla/overlay/d3d12_api.hpp"
#include "sembla/overlay/d3d12_present.hpp"
#include "sembla/overlay/kernel_apis.hpp"
#include "sembla/overlay/overlay_shared.hpp"

namespace sembla {

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::string_view k_window_class = "QuarnSemblaDummyD3D12";
constexpr std::uint32_t k_overlapped_window = 0xCF0000;
// Used for the window and for the swap chain's buffers alike. Nothing is ever drawn there, so the
// size just has to be valid.
constexpr std::int32_t k_dummy_window_size = 64;
constexpr std::uint32_t k_page_execute_readwrite = 0x40;
constexpr std::uint32_t k_format_r8g8b8a8_unorm = 28;
constexpr std::uint32_t k_usage_render_target_output = 0x20;
constexpr std::uint32_t k_swap_effect_flip_discard = 4;
// Bounds the removal's wait even when the clock stands still.
constexpr int k_max_leave_sleeps = 4000;

// The window class record, as user32 reads it.
struct WindowClassEx {
    std::uint32_t size;         // 0x00 80
    std::uint32_t style;        // 0x04
    void* window_procedure;     // 0x08
    std::int32_t class_extra;   // 0x10
    std::int32_t window_extra;  // 0x14
    void* instance;             // 0x18
    void* icon;                 // 0x20
    void* cursor;               // 0x28
    void* background;           // 0x30
    const char16_t* menu_name;  // 0x38
    const char16_t* class_name; // 0x40
    void* small_icon;           // 0x48
};
// user32 reads the record by fixed offsets and checks the size field. The fields up to
// window_extra take 24 bytes and the seven pointers after them 56, which makes 80.
static_assert(sizeof(WindowClassEx) == 80);
static_assert(offsetof(WindowClassEx, class_name) == 0x40);

// The entry points the installation calls. Member names are the Windows names.
struct EntryPoints {
    // These start out null and are filled by find_entry_points, which hands the struct out only
    // when every one was found.
    d3d12::CreateDeviceFn D3D12CreateDevice;
    d3d12::CreateFactoryFn CreateDXGIFactory1;
    std::uint16_t(QUARN_WINAPI* RegisterClassExW)(const WindowClassEx* window_class);
    std::int32_t(QUARN_WINAPI* UnregisterClassW)(const char16_t* class_name, void* instance);
    void*(QUARN_WINAPI* CreateWindowExW)(std::uint32_t ex_style, const char16_t* class_name,
                                         const char16_t* title, std::uint32_t style, std::int32_t x,
                                         std::int32_t y, std::int32_t width, std::int32_t height,
                                         void* parent, void* menu, void* instance, void* parameter);
    std::int32_t(QUARN_WINAPI* DestroyWindow)(void* window);
    void* DefWindowProcW; // only ever handed over as the window procedure
};

// The loaded module of that name, else loaded now by its wide name.
std::optional<std::uintptr_t> module_named(const KernelApis& apis, std::string_view name) {
    // A module that is already loaded is used as it is. One loaded here is not freed again in this
    // code, so the tables inside it stay valid for the patched slots.
    if (const auto base = quarn::rt::find_loaded_module(name)) {
        return base;
    }
    const std::u16string wide = to_wide_nul(name);
    if (void* loaded = apis.LoadLibraryW(wide.c_str())) {
        return reinterpret_cast<std::uintptr_t>(loaded);
    }
    return std::nullopt;
}

template <class Fn>
bool export_into(std::uintptr_t module, std::string_view name, Fn& out_fn) {
    // On failure out_fn is left untouched, and the caller learns of it from the result alone.
    const auto address = quarn::rt::find_export(module, name);
    if (!address) {
        return false;
    }
    out_fn = reinterpret_cast<Fn>(*address);
    return true;
}

std::expected<EntryPoints, std::string> find_entry_points(const KernelApis& apis) {
    const auto d3d12_dll = module_named(apis, "d3d12.dll");
    if (!d3d12_dll) {
        return Failure("d3d12_dll_missing");
    }
    const auto dxgi_dll = module_named(apis, "dxgi.dll");
    if (!dxgi_dll) {
        return Failure("dxgi_dll_missing");
    }
    const auto user32_dll = module_named(apis, "user32.dll");
    if (!user32_dll) {
        return Failure("user32_dll_missing");
    }
    EntryPoints e{};
    // All seven lookups run before any result is checked. The loop below then reports the first
    // missing one in this order, for example "no_DestroyWindow".
    const std::pair<bool, std::string_view> found[] = {
        {export_into(*d3d12_dll, "D3D12CreateDevice", e.D3D12CreateDevice), "D3D12CreateDevice"},
        {export_into(*dxgi_dll, "CreateDXGIFactory1", e.CreateDXGIFactory1), "CreateDXGIFactory1"},
        {export_into(*user32_dll, "RegisterClassExW", e.RegisterClassExW), "RegisterClassExW"},
        {export_into(*user32_dll, "UnregisterClassW", e.UnregisterClassW), "UnregisterClassW"},
        {export_into(*user32_dll, "CreateWindowExW", e.CreateWindowExW), "CreateWindowExW"},
        {export_into(*user32_dll, "DestroyWindow", e.DestroyWindow), "DestroyWindow"},
        {export_into(*user32_dll, "DefWindowProcW", e.DefWindowProcW), "DefWindowProcW"},
    };
    for (const auto& [ok, name] : found) {
        if (!ok) {
            return Failure(missing_api_error(name));
        }
    }
    return e;
}

// The hidden window the throw-away swap chain is made for: its class is registered for as long
// as it lives, and both go at the end of its scope.
class DummyWindow {
public:
    // Keeps a reference to `entry`, which must outlive the window because the destructor calls
    // through it. A failure leaves the handle null, and the caller has to check for that.
    DummyWindow(const EntryPoints& entry, void* instance)
        : entry_(entry), instance_(instance), class_name_(to_wide_nul(k_window_class)) {
        const WindowClassEx window_class{.size = sizeof(WindowClassEx),
                                         .window_procedure = entry.DefWindowProcW,
                                         .instance = instance,
                                         .class_name = class_name_.c_str()};
        entry.RegisterClassExW(&window_class); // an existing class of this name serves as well
        // The style does not include the visible flag, so the window never appears on screen.
        window_ = entry.CreateWindowExW(0, class_name_.c_str(), class_name_.c_str(),
                                        k_overlapped_window, 0, 0, k_dummy_window_size,
                                        k_dummy_window_size, nullptr, nullptr, instance, nullptr);
    }
    ~DummyWindow() {
        // The window goes first, because Windows refuses to unregister a class that still has a
        // window.
        if (window_ != nullptr) {
            entry_.DestroyWindow(window_);
        }
        entry_.UnregisterClassW(class_name_.c_str(), instance_);
    }
    // A copy would destroy the same window and unregister the same class a second time.
    DummyWindow(const DummyWindow&) = delete;
    DummyWindow& operator=(const DummyWindow&) = delete;
    void* handle() const { return window_; }

private:
    const EntryPoints& entry_;
    void* instance_;
    std::u16string class_name_;
    void* window_ = nullptr;
};

std::string result_reason(std::string_view what, d3d12::HResult result) {
    // The cast makes a negative result print as the usual unsigned code: -2147467259 becomes
    // "dummy_queue_err=0x80004005" and not a minus sign with other digits.
    return quarn::rt::format("{}=0x{:x}", what, static_cast<std::uint32_t>(result));
}

// These point at the tables themselves and not at the objects, so they stay usable after the
// objects are released.
struct SharedTables {
    void* const* swap_chain;
    void* const* queue;
};

// Makes the throw-away device, queue, factory and swap chain on `window` and notes the two
// tables; everything is released (in reverse) before this returns.
std::expected<SharedTables, std::string> find_shared_tables(const EntryPoints& entry,
                                                            void* window) {
    d3d12::ComRef device;
    d3d12::HResult result = entry.D3D12CreateDevice(nullptr, d3d12::k_feature_level_11_0,
                                                    &d3d12::k_iid_device, device.out());
    // Both conditions are needed: a call can report success and still give no object. The reason
    // then ends in "=0x0".
    if (d3d12::failed(result) || !device) {
        return Failure(result_reason("dummy_d3d12_dev_err", result));
    }
    d3d12::ComRef queue;
    result = d3d12::create_command_queue(device.get(), d3d12::CommandQueueDesc{}, queue.out());
    if (d3d12::failed(result) || !queue) {
        return Failure(result_reason("dummy_queue_err", result));
    }
    d3d12::ComRef factory;
    result = entry.CreateDXGIFactory1(&d3d12::k_iid_dxgi_factory2, factory.out());
    if (d3d12::failed(result) || !factory) {
        return Failure(result_reason("dummy_factory_err", result));
    }
    // Flip-model swap chains need at least two buffers and do not allow multisampling, hence the 2
    // and the sample count of 1.
    const d3d12::SwapChainDesc1 desc{.width = k_dummy_window_size,
                                     .height = k_dummy_window_size,
                                     .format = k_format_r8g8b8a8_unorm,
                                     .stereo = 0,
                                     .sample_count = 1,
                                     .sample_quality = 0,
                                     .buffer_usage = k_usage_render_target_output,
                                     .buffer_count = 2,
                                     .scaling = 0,
                                     .swap_effect = k_swap_effect_flip_discard,
                                     .alpha_mode = 0,
                                     .flags = 0};
    d3d12::ComRef swap_chain;
    // Under Direct3D 12 the swap chain is made for a command queue, not for the device, which is
    // why a queue had to be created first.
    result = d3d12::factory_create_swap_chain_for_hwnd(factory.get(), queue.get(), window, desc,
                                                       swap_chain.out());
    if (d3d12::failed(result) || !swap_chain) {
        return Failure(result_reason("dummy_sc_err", result));
    }
    // The table addresses are read while the objects still live. The tables are part of the loaded
    // DLLs, so releasing the objects does not take them away.
    return SharedTables{d3d12::table_of(swap_chain.get()), d3d12::table_of(queue.get())};
}

std::uintptr_t slot_contents(std::uintptr_t slot) {
    // An atomic read, since other threads may be calling through the slot or exchanging it at the
    // same moment.
    return __atomic_load_n(reinterpret_cast<const std::uintptr_t*>(slot), __ATOMIC_ACQUIRE);
}

std::uintptr_t address_of(auto function) {
    return reinterpret_cast<std::uintptr_t>(function);
}

// Patches the three slots, each after its previous function was saved; a failure puts back the
// ones already patched, latest first.
std::expected<void, std::string> patch_slots(OverlayHookState& hooks, const SharedTables& tables) {
    const std::uintptr_t exec_slot =
        d3d12::slot_address(tables.queue, d3d12::k_slot_queue_execute_command_lists);
    const std::uintptr_t present_slot =
        d3d12::slot_address(tables.swap_chain, d3d12::k_slot_swap_chain_present);
    const std::uintptr_t present1_slot =
        d3d12::slot_address(tables.swap_chain, d3d12::k_slot_swap_chain_present1);
    // Saved before any slot changes: a render thread can enter a detour as soon as its slot is
    // exchanged, and the previous function must be there by then.
    hooks.saved_execute_command_lists.store(slot_contents(exec_slot), std::memory_order_release);
    hooks.saved_present.store(slot_contents(present_slot), std::memory_order_release);
    hooks.saved_present1.store(slot_contents(present1_slot), std::memory_order_release);

    const SlotPatch exec = patch_vtable_slot(exec_slot, address_of(&execute_command_lists_detour));
    if (!exec.ok) {
        return Failure("vtable_patch_exec_failed");
    }
    // The exchange returns what was really in the slot. It replaces the value read earlier, which
    // would be stale if someone else had changed the slot in between.
    hooks.saved_execute_command_lists.store(exec.previous, std::memory_order_release);
    const SlotPatch present = patch_vtable_slot(present_slot, address_of(&present_detour));
    if (!present.ok) {
        // Puts the previous function back, so that a failed installation does not leave one call
        // redirected and the others not.
        patch_vtable_slot(exec_slot, exec.previous);
        return Failure("vtable_patch_present_failed");
    }
    hooks.saved_present.store(present.previous, std::memory_order_release);
    const SlotPatch present1 = patch_vtable_slot(present1_slot, address_of(&present1_detour));
    if (!present1.ok) {
        patch_vtable_slot(present_slot, present.previous);
        patch_vtable_slot(exec_slot, exec.previous);
        return Failure("vtable_patch_present1_failed");
    }
    hooks.saved_present1.store(present1.previous, std::memory_order_release);
    // The slot addresses are noted only after all three patches succeeded. After a failure they
    // are not set, and put_back treats a zero address as nothing to restore.
    hooks.execute_command_lists_slot = exec_slot;
    hooks.present_slot = present_slot;
    hooks.present1_slot = present1_slot;
    return {};
}

// Runs the steps in order and returns the first failure as a short reason. No slot is touched
// until the last step, so earlier failures leave the process's tables as they were.
std::expected<void, std::string> install(OverlayHookState& hooks) {
    const auto apis = resolve_kernel_apis();
    if (!apis) {
        return Failure("kernel_peb_err");
    }
    const auto entry = find_entry_points(*apis);
    if (!entry) {
        return Failure(entry.error());
    }
    std::expected<SharedTables, std::string> tables;
    {
        // A null name asks for the handle of the process's own executable.
        const DummyWindow window(*entry, apis->GetModuleHandleW(nullptr));
        if (window.handle() == nullptr) {
            return Failure("dummy_hwnd_failed");
        }
        tables = find_shared_tables(*entry, window.handle());
    }
    if (!tables) {
        return Failure(tables.error());
    }
    return patch_slots(hooks, *tables);
}

void put_back(std::uintptr_t& slot_cell, const std::atomic<std::uintptr_t>& saved) {
    // Taking the address and leaving 0 makes a second call do nothing. The saved function is not
    // cleared, so a thread still inside a detour can go on reading it.
    const std::uintptr_t slot = std::exchange(slot_cell, 0);
    const std::uintptr_t function = saved.load(std::memory_order_acquire);
    if (slot == 0 || function == 0) {
        return;
    }
    if (!patch_vtable_slot(slot, function).ok) {
        quarn::rt::log("sembla[d3d12-fallback]: cannot put back the table slot at {:#x}", slot);
    }
}

void sleep_one_ms() {
    // Without a sleep function the wait turns into short pauses, and the limit on rounds then ends
    // it much sooner than 2 s.
    if (const auto sleep = quarn::rt::cell_function<quarn::rt::SleepFn>(QUARN_LINK.sleep)) {
        sleep(1);
    } else {
        __builtin_ia32_pause();
    }
}

// Waits until no render thread is inside a detour, at most about 2 s: a render thread blocked
// (say in a Present waiting for the game thread) must not hang the unload.
void wait_for_detours_to_leave(const OverlayHookState& hooks) {
    const std::uint64_t start = quarn::rt::now_us();
    for (int sleeps = 0;; ++sleeps) {
        // Read anew in each round. The slots are already restored, so new calls go to the previous
        // functions and this count can run down.
        const std::uint32_t inside = hooks.calls_in_flight.load(std::memory_order_seq_cst);
        if (inside == 0) {
            return;
        }
        const std::uint64_t now = quarn::rt::now_us();
        // Testing now > start first matters because the times are unsigned: a clock that stepped
        // back would make the difference wrap to a huge number and end the wait at once.
        if ((now > start && now - start >= k_detour_leave_wait_us) ||
            sleeps >= k_max_leave_sleeps) {
            quarn::rt::log("sembla[d3d12-fallback]: {} render thread call(s) still inside the "
                           "hooks after 2 s; removing them anyway",
                           inside);
            return;
        }
        sleep_one_ms();
    }
}

} // namespace

std::u16string to_wide_nul(std::string_view text) {
    std::u16string wide;
    quarn::rt::append_utf16(wide, text);
    // The terminator is a real character of the string and counts in its length: "d3d12.dll" has 9
    // characters and gives a string of 10.
    wide.push_back(u'\0');
    return wide;
}

std::string missing_api_error(std::string_view function) {
    std::string reason = "no_";
    reason += function;
    return reason;
}

// Swaps one function pointer in a table and returns the one it replaced. A failure before the
// store returns an empty result and leaves the slot unchanged. The same function serves for
// patching, for rollback and for removal.
SlotPatch patch_vtable_slot(std::uintptr_t slot, std::uintptr_t function) {
    const auto apis = resolve_kernel_apis();
    // An unaligned address is refused because the exchange below must be a single atomic store.
    if (!apis || slot == 0 || slot % alignof(std::uintptr_t) != 0) {
        return {};
    }
    void* const at = reinterpret_cast<void*>(slot);
    std::uint32_t old_protection = 0;
    // Function tables normally sit in read-only pages, so writing without this would fault. The
    // old protection is kept so it can be put back after the store.
    if (apis->VirtualProtect(at, sizeof(std::uintptr_t), k_page_execute_readwrite,
                             &old_protection) == 0) {
        return {};
    }
    // One aligned 8-byte store: a caller on another thread reads the old or the new function.
    const std::uintptr_t previous =
        __atomic_exchange_n(reinterpret_cast<std::uintptr_t*>(slot), function, __ATOMIC_ACQ_REL);
    std::uint32_t ignored = 0;
    apis->VirtualProtect(at, sizeof(std::uintptr_t), old_protection, &ignored);
    return {true, previous};
}

std::expected<void, std::string> install_overlay_hooks() {
    OverlayHookState& hooks = overlay_shared().hooks;
    if (hooks.hooks_installed.load(std::memory_order_acquire) == 1) {
        // Patching again would save our own detour as the game's function.
        hooks.overlay_active.store(1, std::memory_order_release);
        return {};
    }
    // A failure sets neither flag, so a later call starts again from the beginning.
    const auto installed = install(hooks);
    if (!installed) {
        quarn::rt::log("sembla: D3D12 fallback hook install failed: {}", installed.error());
        return installed;
    }
    // Stored after the slot addresses and saved functions, with release order, so a thread that
    // reads 1 with acquire order also sees those values.
    hooks.hooks_installed.store(1, std::memory_order_release);
    hooks.overlay_active.store(1, std::memory_order_release);
    quarn::rt::log("sembla[d3d12-fallback]: hooks installed (Present=0x{:x}, Present1=0x{:x}, "
                   "Exec=0x{:x})",
                   hooks.saved_present.load(), hooks.saved_present1.load(),
                   hooks.saved_execute_command_lists.load());
    return {};
}

bool overlay_hooks_installed() {
    // Asks for the shared state without creating it. When it was never made, no hook can be
    // installed.
    const OverlayShared* shared = overlay_shared_if_made();
    return shared != nullptr && shared->hooks.hooks_installed.load(std::memory_order_acquire) == 1;
}

void remove_overlay_hooks() {
    OverlayShared* shared = overlay_shared_if_made();
    if (shared == nullptr) {
        return;
    }
    OverlayHookState& hooks = shared->hooks;
    // Switched off before the slots are restored. This and the emptying of the scene happen even
    // when no hooks are installed.
    hooks.overlay_active.store(0, std::memory_order_seq_cst);
    empty_overlay_scene(*shared);
    // The exchange lets one caller through. A second removal, even at the same time, stops here
    // and cannot restore or release twice.
    if (hooks.hooks_installed.exchange(0, std::memory_order_acq_rel) == 0) {
        return;
    }
    put_back(hooks.present_slot, hooks.saved_present);
    put_back(hooks.present1_slot, hooks.saved_present1);
    put_back(hooks.execute_command_lists_slot, hooks.saved_execute_command_lists);
    // Comes after the slots are restored, since otherwise new calls would keep entering the
    // detours and the count might not reach 0.
    wait_for_detours_to_leave(hooks);

    // The wait above can give up with a thread still inside, so the guard is what keeps a running
    // draw and this release apart.
    std::uint8_t free_guard = 0;
    while (!hooks.draw_guard.compare_exchange_weak(free_guard, 1, std::memory_order_seq_cst,
                                                   std::memory_order_relaxed)) {
        // A failed exchange writes the value it saw into free_guard. Without this reset the next
        // try would expect 1 and could succeed while another thread holds the guard.
        free_guard = 0;
        __builtin_ia32_pause();
    }
    release_draw_resources();
    hooks.draw_guard.store(0, std::memory_order_release);

    // Taking the pointer and leaving 0 in one step means the queue's reference is given back once.
    if (const std::uintptr_t queue = hooks.captured_queue.exchange(0, std::memory_order_acq_rel)) {
        d3d12::release(reinterpret_cast<void*>(queue));
    }

    // Declared outside the locked part on purpose of order: the entries are swapped in under the
    // lock, and their destructors run at the end of the function, after the lock is released.
    std::vector<std::optional<OverlaySlot>> old_slots;
    shared->lock.take_spinning();
    shared->scene.instances.clear();
    std::swap(old_slots, shared->slots.entries);
    shared->lock.release();
    // Lets the first frame after a later installation be logged again.
    hooks.first_frame_logged.store(0, std::memory_order_release);
}

} // namespace sembla
