// Installing and removing the overlay's Direct3D 12 hooks on the simulated process: the shared
// tables found through throw-away objects, every failing step giving its reason and leaving
// nothing behind, and the removal putting the slots back and letting go of all it held.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "quarn-rt/format.hpp"
#include "quarn-rt/win32.hpp"
#include "sembla/overlay/d3d12_hooks.hpp"
#include "sembla/overlay/d3d12_present.hpp"
#include "sembla/overlay/d3d12_test_support.hpp"

using namespace sembla;
using namespace sembla::test;
using quarn::sim::D3dClass;

namespace {

// A COM function table lists inherited methods first, counting from 0, so these positions are
// fixed by the interfaces' binary layout. A wrong index would compare another method's slot and
// make the checks below meaningless.
constexpr std::size_t k_present = 8;
constexpr std::size_t k_present1 = 22;
constexpr std::size_t k_execute = 10;

// Reads what the shared table holds now, so the result changes when a slot is patched; `original`
// gives the value to compare it with.
std::uintptr_t slot(const quarn::sim::SimD3d12& d3d, D3dClass which, std::size_t index) {
    return reinterpret_cast<std::uintptr_t>(d3d.table(which)[index]);
}

std::uintptr_t original(const quarn::sim::SimD3d12& d3d, D3dClass which, std::size_t index) {
    return reinterpret_cast<std::uintptr_t>(d3d.original_slot(which, index));
}

// The address of the slot itself, not the function in it: with 8-byte slots, index 10 lies 80
// bytes after the table's start. The recorded protection calls are compared with it.
std::uintptr_t slot_address(const quarn::sim::SimD3d12& d3d, D3dClass which, std::size_t index) {
    return reinterpret_cast<std::uintptr_t>(d3d.table(which) + index);
}

// Uses EXPECT rather than ASSERT, so one slot left patched does not hide the state of the other
// two.
void expect_slots_untouched(const quarn::sim::SimD3d12& d3d) {
    EXPECT_EQ(slot(d3d, D3dClass::SwapChain, k_present),
              original(d3d, D3dClass::SwapChain, k_present));
    EXPECT_EQ(slot(d3d, D3dClass::SwapChain, k_present1),
              original(d3d, D3dClass::SwapChain, k_present1));
    EXPECT_EQ(slot(d3d, D3dClass::Queue, k_execute), original(d3d, D3dClass::Queue, k_execute));
}

// Nothing of the installation is left: objects, windows, classes, events, patched slots.
void expect_nothing_left(const D3d12Process& p, std::size_t game_objects) {
    // `game_objects` is the count taken before the installation, or 0 when the test made no
    // objects of its own. A higher count afterwards means a leak, a lower one a release too many.
    EXPECT_EQ(p.d3d.live_objects(), game_objects);
    EXPECT_EQ(p.system.live_windows(), 0u);
    EXPECT_EQ(p.system.registered_classes(), 0u);
    EXPECT_EQ(p.system.open_events(), 0u);
    expect_slots_untouched(p.d3d);
}

} // namespace

TEST(D3d12Hooks, InstallPatchesTheSharedTablesThroughThrowAwayObjects) {
    D3d12Process p;
    // The game's objects exist before the installation, so the test shows that patching a shared
    // table also reaches objects made earlier, without the installer ever being given them.
    const GameObjects game = make_game_objects(p.d3d, 320, 200, 28);
    const std::size_t game_objects = p.d3d.live_objects();
    // Drops the calls that made the game's objects. The numbering goes on, which is why the
    // throw-away device below is #7 while the game's swap chain is #4.
    p.system.clear_calls();

    ASSERT_TRUE(install_overlay_hooks().has_value());
    EXPECT_TRUE(overlay_hooks_installed());
    // The game's swap chain and queue share the throw-away objects' tables: their slots now lead
    // to the detours, and the detours to the functions the slots held.
    EXPECT_EQ(slot(p.d3d, D3dClass::SwapChain, k_present),
              reinterpret_cast<std::uintptr_t>(&present_detour));
    EXPECT_EQ(slot(p.d3d, D3dClass::SwapChain, k_present1),
              reinterpret_cast<std::uintptr_t>(&present1_detour));
    EXPECT_EQ(slot(p.d3d, D3dClass::Queue, k_execute),
              reinterpret_cast<std::uintptr_t>(&execute_command_lists_detour));
    const OverlayHookState& hooks = overlay_shared().hooks;
    // Each saved value must be the function from before the patch. If a detour's own address were
    // saved, its forwarding call would enter itself again without end.
    EXPECT_EQ(hooks.saved_present.load(), original(p.d3d, D3dClass::SwapChain, k_present));
    EXPECT_EQ(hooks.saved_present1.load(), original(p.d3d, D3dClass::SwapChain, k_present1));
    EXPECT_EQ(hooks.saved_execute_command_lists.load(),
              original(p.d3d, D3dClass::Queue, k_execute));
    EXPECT_EQ(hooks.overlay_active.load(), 1);

    // What was made, in order, and given back in reverse before the patching.
    EXPECT_EQ(p.calls_of({"D3D12CreateDevice", "device#", "CreateDXGIFactory1", "factory#",
                          "RegisterClassExW", "CreateWindowExW", "DestroyWindow",
                          "UnregisterClassW", "queue#", "swapchain#"}),
              (std::vector<std::string>{
                  "RegisterClassExW(QuarnSemblaDummyD3D12, size 80, style 0, DefWindowProcW) = 1",
                  "CreateWindowExW(QuarnSemblaDummyD3D12, QuarnSemblaDummyD3D12, style "
                  "0xcf0000, 0, 0, 64x64) = window#2",
                  "D3D12CreateDevice(level 0xb000) = device#7",
                  "device#7.CreateCommandQueue(type 0, priority 0, flags 0, node 0) = queue#8",
                  "CreateDXGIFactory1() = factory#9",
                  "factory#9.CreateSwapChainForHwnd(queue#8, window#2, 64x64 format 28 usage "
                  "0x20 buffers 2 effect 4) = swapchain#10",
                  "swapchain#10.Release() = 0", "factory#9.Release() = 0", "queue#8.Release() = 0",
                  "device#7.Release() = 0", "DestroyWindow(window#2) = 1",
                  "UnregisterClassW(QuarnSemblaDummyD3D12) = 1"}));
    // The count is compared with the game's own objects rather than with 0, because those must
    // survive the installation.
    EXPECT_EQ(p.d3d.live_objects(), game_objects);
    EXPECT_EQ(p.system.live_windows(), 0u);
    EXPECT_EQ(p.system.registered_classes(), 0u);
    EXPECT_TRUE(p.logged(quarn::rt::format(
        "sembla[d3d12-fallback]: hooks installed (Present=0x{:x}, Present1=0x{:x}, Exec=0x{:x})",
        original(p.d3d, D3dClass::SwapChain, k_present),
        original(p.d3d, D3dClass::SwapChain, k_present1),
        original(p.d3d, D3dClass::Queue, k_execute))));

    // The game's Present goes through the detour on to its own function.
    p.system.clear_calls();
    // No scene has been published, so the only swap chain call expected is the forwarded Present.
    // Its result 0 has to come back through the detour unchanged.
    EXPECT_EQ(p.d3d.present(game.swap_chain), 0);
    EXPECT_EQ(p.calls_of({"swapchain#"}),
              (std::vector<std::string>{"swapchain#4.Present(1, 0) = 0"}));
    remove_overlay_hooks();
    release_game_objects(p.d3d, game);
}

TEST(D3d12Hooks, EachFailingStepGivesItsReasonAndLeavesNothingBehind) {
    using quarn::sim::Fault;
    using quarn::sim::SystemFault;
    // `reason` is the exact error text, and `arrange` plants the one fault that should lead to it.
    // Apart from that fault the rows run the same steps.
    struct Row {
        const char* reason;
        std::function<void(D3d12Process&)> arrange;
    };
    // The rows follow the order of the installation steps, so each later row has more to undo. The
    // two rows ending in 0x0 show that a result of 0 from a failed creation is still reported as a
    // failure.
    const Row rows[] = {
        {"dummy_hwnd_failed",
         [](D3d12Process& p) { p.system.inject(SystemFault::CreateWindowFails); }},
        {"dummy_d3d12_dev_err=0x80004005",
         [](D3d12Process& p) { p.d3d.fail("D3D12CreateDevice", quarn::sim::k_e_fail); }},
        {"dummy_d3d12_dev_err=0x0", [](D3d12Process& p) { p.d3d.fail("D3D12CreateDevice", 0); }},
        {"dummy_queue_err=0x8007000e",
         [](D3d12Process& p) {
             // 0x8007000E is too large for a positive 32-bit signed value; the cast keeps its
             // bits, and the reason text shows them again as 0x8007000e.
             p.d3d.fail("Device.CreateCommandQueue", static_cast<std::int32_t>(0x8007000E));
         }},
        {"dummy_factory_err=0x80004002",
         [](D3d12Process& p) { p.d3d.fail("CreateDXGIFactory1", quarn::sim::k_e_nointerface); }},
        {"dummy_sc_err=0x887a0004",
         [](D3d12Process& p) {
             p.d3d.fail("Factory.CreateSwapChainForHwnd", static_cast<std::int32_t>(0x887A0004));
         }},
        {"dummy_sc_err=0x0",
         [](D3d12Process& p) { p.d3d.fail("Factory.CreateSwapChainForHwnd", 0); }},
        // Each patch makes the slot writable and puts its protection back: two calls a slot.
        {"vtable_patch_exec_failed",
         [](D3d12Process& p) { p.system.inject(SystemFault::VirtualProtectFails); }},
        {"vtable_patch_present_failed",
         [](D3d12Process& p) {
             // The first two calls, unlocking and relocking the queue's slot, go through. The
             // third, which would make slot 8 writable, fails.
             p.system.inject(SystemFault::VirtualProtectFails, Fault{.skip = 2});
         }},
        {"vtable_patch_present1_failed",
         [](D3d12Process& p) {
             // Four calls go through for the queue's slot and slot 8, so the fifth, for slot 22,
             // fails. The fault then ends, which lets the rollback change the protections again.
             p.system.inject(SystemFault::VirtualProtectFails, Fault{.skip = 4});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // A new process for each row keeps a fault or a leftover object of one row from affecting
        // the next.
        D3d12Process p;
        const GameObjects game = make_game_objects(p.d3d, 64, 64, 28);
        const std::size_t game_objects = p.d3d.live_objects();
        // The fault is planted after the game's objects are made; planted earlier, it could hit
        // their creation instead of the installation's.
        row.arrange(p);
        const auto installed = install_overlay_hooks();
        // Has to be an ASSERT, because `error()` may only be read when the result holds no value.
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), row.reason);
        EXPECT_TRUE(
            p.logged(std::string("sembla: D3D12 fallback hook install failed: ") + row.reason));
        EXPECT_FALSE(overlay_hooks_installed());
        EXPECT_EQ(overlay_shared().hooks.overlay_active.load(), 0);
        expect_nothing_left(p, game_objects);

        // The next registration tries again from the start.
        EXPECT_TRUE(install_overlay_hooks().has_value());
        // Installing and removing after a failure must end at the same object count, which also
        // shows that the failed attempt left no state that blocks a later one.
        remove_overlay_hooks();
        expect_nothing_left(p, game_objects);
        release_game_objects(p.d3d, game);
    }
}

TEST(D3d12Hooks, AFailingThirdPatchPutsBackPresentThenExecuteCommandLists) {
    D3d12Process p;
    // With four calls skipped, two slots are already patched when the third refuses, which gives
    // the rollback two slots to restore.
    p.system.inject(quarn::sim::SystemFault::VirtualProtectFails, quarn::sim::Fault{.skip = 4});
    ASSERT_FALSE(install_overlay_hooks().has_value());
    const std::uintptr_t exec = slot_address(p.d3d, D3dClass::Queue, k_execute);
    const std::uintptr_t present = slot_address(p.d3d, D3dClass::SwapChain, k_present);
    const std::uintptr_t present1 = slot_address(p.d3d, D3dClass::SwapChain, k_present1);
    // Address and protection are collected in call order, because the order of the rollback is
    // what this test checks, not just the final slot values.
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> seen;
    for (const quarn::sim::ProtectCall& call : p.system.protect_calls()) {
        EXPECT_EQ(call.size, 8u);
        seen.emplace_back(call.address, call.protection);
    }
    // Writable, then read-only again, slot by slot; the third slot refuses; then slot 8 and slot
    // 10 are written back.
    const std::uint32_t rw = 0x40;
    const std::uint32_t ro = quarn::sim::k_page_readonly;
    // Nine calls in all: five up to the refusal and four for the rollback. The third slot gets no
    // restoring call, since its protection never changed. The rollback runs newest first, so slot
    // 8 comes before slot 10.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uintptr_t, std::uint32_t>>{{exec, rw},
                                                                           {exec, ro},
                                                                           {present, rw},
                                                                           {present, ro},
                                                                           {present1, rw},
                                                                           {present, rw},
                                                                           {present, ro},
                                                                           {exec, rw},
                                                                           {exec, ro}}));
    expect_slots_untouched(p.d3d);
}

TEST(D3d12Hooks, MissingModulesAndExportsGiveTheirReasons) {
    using quarn::sim::ModulePlace;
    using quarn::sim::SimD3d12Options;
    using quarn::sim::SystemModules;
    // Here the process is built with something absent instead of having a fault planted later, so
    // a row holds construction options and no function.
    struct Row {
        const char* reason;
        SystemModules modules;
        SimD3d12Options options;
    };
    // Fields that a row does not name keep their defaults, so each row shows just what is absent.
    // Leaving out a single kernel export gives the same reason as having neither kernel module.
    const Row rows[] = {
        {"kernel_peb_err", {.kernelbase = false, .kernel32 = false}, {}},
        {"kernel_peb_err", {.left_out = {"CreateEventW"}}, {}},
        {"d3d12_dll_missing", {}, {.d3d12 = ModulePlace::Absent}},
        {"dxgi_dll_missing", {}, {.dxgi = ModulePlace::Absent}},
        {"user32_dll_missing", {.user32 = false}, {}},
        {"no_D3D12CreateDevice", {}, {.export_create_device = false}},
        {"no_CreateDXGIFactory1", {}, {.export_create_factory = false}},
        {"no_RegisterClassExW", {.left_out = {"RegisterClassExW"}}, {}},
        {"no_UnregisterClassW", {.left_out = {"UnregisterClassW"}}, {}},
        {"no_CreateWindowExW", {.left_out = {"CreateWindowExW"}}, {}},
        {"no_DestroyWindow", {.left_out = {"DestroyWindow"}}, {}},
        {"no_DefWindowProcW", {.left_out = {"DefWindowProcW"}}, {}},
        // The first missing export in the table's order wins.
        {"no_CreateDXGIFactory1",
         {.left_out = {"DestroyWindow"}},
         {.export_create_factory = false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        D3d12Process p(row.modules, row.options);
        const auto installed = install_overlay_hooks();
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), row.reason);
        // The expected count is 0 because this test makes no game objects, so whatever is alive
        // here would come from the failed installation.
        expect_nothing_left(p, 0);
    }
}

TEST(D3d12Hooks, LibrariesNotLoadedYetAreLoadedByWideName) {
    using quarn::sim::ModulePlace;
    D3d12Process p({}, {.d3d12 = ModulePlace::Loadable, .dxgi = ModulePlace::Loadable});
    // Checks the starting condition: were the module already loaded, the installation could
    // succeed without ever calling LoadLibraryW.
    EXPECT_FALSE(quarn::rt::find_loaded_module("d3d12.dll"));
    ASSERT_TRUE(install_overlay_hooks().has_value());
    const std::vector<std::string> loads = p.calls_of({"LoadLibraryW"});
    // An ASSERT, so that the two index accesses below cannot run past the end of the list.
    ASSERT_EQ(loads.size(), 2u);
    // Only the start is compared, because the rest is the module's address, which the test does
    // not know beforehand.
    EXPECT_TRUE(loads[0].starts_with("LoadLibraryW(d3d12.dll) = 0x"));
    EXPECT_TRUE(loads[1].starts_with("LoadLibraryW(dxgi.dll) = 0x"));
    EXPECT_TRUE(quarn::rt::find_loaded_module("d3d12.dll")) << "it stays loaded";
}

TEST(D3d12Hooks, ASecondInstallMakesNothingAndTurnsTheOverlayOn) {
    D3d12Process p;
    ASSERT_TRUE(install_overlay_hooks().has_value());
    // Turned off by hand; otherwise the 1 checked below could simply be left over from the first
    // installation.
    overlay_shared().hooks.overlay_active.store(0);
    p.system.clear_calls();
    ASSERT_TRUE(install_overlay_hooks().has_value());
    EXPECT_TRUE(p.system.calls().empty());
    EXPECT_EQ(overlay_shared().hooks.overlay_active.load(), 1);
    // A second patching would find the detour in the slot and save it as the previous function,
    // and the next Present would then call itself forever.
    EXPECT_EQ(overlay_shared().hooks.saved_present.load(),
              original(p.d3d, D3dClass::SwapChain, k_present))
        << "the detour is never saved as the game's function";
}

TEST(D3d12Hooks, RemovalPutsTheSlotsBackAndGivesBackEverything) {
    D3d12Process p;
    const GameObjects game = make_game_objects(p.d3d, 320, 200, 28);
    const std::size_t game_objects = p.d3d.live_objects();
    // Taken before the hooks exist, so the reference added by the capture can be told apart from
    // the game's own.
    const std::uint32_t queue_refs = p.d3d.refs(game.queue);
    ASSERT_TRUE(install_overlay_hooks().has_value());
    OverlayShared& shared = overlay_shared();
    // The removal needs something to give back: the scene gives Present something to draw, and the
    // execute call lets the detour capture the queue before that Present.
    publish_box_scene(shared);
    p.d3d.execute(game.queue);
    EXPECT_EQ(p.d3d.refs(game.queue), queue_refs + 1) << "captured";
    p.d3d.present(game.swap_chain);
    // Proves that a frame was really drawn. Without it the checks after the removal could pass
    // simply because there was nothing to release.
    ASSERT_EQ(shared.hooks.first_frame_logged.load(), 1);
    EXPECT_GT(p.d3d.live_objects(), game_objects) << "the draw's copy objects";

    remove_overlay_hooks();
    expect_nothing_left(p, game_objects);
    // The object count cannot show a forgotten reference on a queue the game keeps alive, so the
    // reference count is compared separately.
    EXPECT_EQ(p.d3d.refs(game.queue), queue_refs);
    EXPECT_FALSE(overlay_hooks_installed());
    EXPECT_EQ(shared.hooks.overlay_active.load(), 0);
    EXPECT_EQ(shared.hooks.captured_queue.load(), 0u);
    EXPECT_EQ(shared.hooks.first_frame_logged.load(), 0);
    EXPECT_EQ(shared.scene.valid.load(), 0);
    // Clearing `valid` alone would stop the drawing but keep the old contents, so the containers
    // are checked too.
    EXPECT_TRUE(shared.scene.instances.empty());
    EXPECT_TRUE(shared.slots.entries.empty());

    // A Present now is the game's alone.
    p.system.clear_calls();
    p.d3d.present(game.swap_chain);
    // Compares the whole call list, not a filtered one, so a leftover overlay call on another kind
    // of object would fail the test as well.
    EXPECT_EQ(p.system.calls(), (std::vector<std::string>{"swapchain#4.Present(1, 0) = 0"}));
    release_game_objects(p.d3d, game);
}

TEST(D3d12Hooks, RemovalWithoutAnInstallationOnlyClearsTheFlagsAndTheScene) {
    D3d12Process p;
    OverlayShared& shared = overlay_shared();
    publish_box_scene(shared);
    // Set by hand, as no installation has turned it on; otherwise the 0 expected after the removal
    // would prove nothing.
    shared.hooks.overlay_active.store(1);
    remove_overlay_hooks();
    EXPECT_EQ(shared.hooks.overlay_active.load(), 0);
    EXPECT_EQ(shared.scene.valid.load(), 0);
    EXPECT_TRUE(shared.scene.instances.empty());
    // Restoring slots without an installation would write saved values that were never taken, so
    // not even a protection may change.
    EXPECT_TRUE(p.system.protect_calls().empty());
    EXPECT_TRUE(p.system.calls().empty());
    // This removal path does not empty the slot table, so the test does it and keeps entries out
    // of the shared state that later tests use.
    clear_overlay_slots(shared);
}

TEST(D3d12Hooks, RemovalWaitsForRenderThreadsInsideTheDetours) {
    D3d12Process p;
    // The render thread must make progress while the removal waits, so this test depends on real
    // time passing.
    p.sleep_for_real();
    const GameObjects game = make_game_objects(p.d3d, 64, 64, 28);
    ASSERT_TRUE(install_overlay_hooks().has_value());
    // The game's Present blocks until the removal has waited 20 ms.
    static std::atomic<quarn::sim::SimHost*> host{nullptr};
    // Static because `Blocking::present` is called through a plain function address: it can
    // capture nothing, and a local class cannot use the automatic variables around it.
    static std::atomic<bool> entered{false};
    host = &p.host;
    // A static keeps its value if the test runs again in the same process; a leftover true would
    // end the wait for the render thread too early.
    entered = false;
    const std::int64_t start = p.host.counter();
    struct Blocking {
        // Parameters and calling convention must match the swap chain's Present, because the
        // detour calls this address as if it were that function.
        static QUARN_WINAPI std::int32_t present(void*, std::uint32_t, std::uint32_t) {
            entered = true;
            const std::int64_t from = host.load()->counter();
            // Turns 20 ms into counter ticks: at 10,000,000 ticks a second, for example, that
            // would be 200,000 ticks.
            while (host.load()->counter() - from < 20 * quarn::sim::k_default_frequency / 1000) {
                std::this_thread::yield();
            }
            return 0;
        }
    };
    OverlayHookState& hooks = overlay_shared().hooks;
    // Replaces the saved function, not the slot. The game's call therefore still enters the detour
    // and is counted, and then blocks in the forwarded call.
    hooks.saved_present.store(reinterpret_cast<std::uintptr_t>(&Blocking::present));
    std::thread render([&] { p.d3d.present(game.swap_chain); });
    // The removal may start only once the render thread is inside. Otherwise it could find a count
    // of 0 and return without having waited.
    while (!entered) {
        std::this_thread::yield();
    }
    remove_overlay_hooks();
    EXPECT_EQ(hooks.calls_in_flight.load(), 0u);
    const std::int64_t waited_ms =
        (p.host.counter() - start) * 1000 / quarn::sim::k_default_frequency;
    // `start` was read before the thread began, so the full 20 ms block lies within the measured
    // time. Staying under 2000 ms shows that the wait ended because the thread left, not because
    // the limit was reached.
    EXPECT_GE(waited_ms, 20);
    EXPECT_LT(waited_ms, 2000);
    // The count reaching 0 only says that the thread has left the detour; it may still be
    // returning through `p.d3d`, so it is joined before the game's objects are released.
    render.join();
    for (const std::string& line : p.log()) {
        EXPECT_EQ(line.find("still inside"), std::string::npos) << line;
    }
    // Takes the address of this test's function out of the shared state.
    hooks.saved_present.store(0);
    release_game_objects(p.d3d, game);
}

TEST(D3d12Hooks, RemovalGivesUpOnABlockedRenderThreadAfterTwoSeconds) {
    D3d12Process p;
    ASSERT_TRUE(install_overlay_hooks().has_value());
    OverlayHookState& hooks = overlay_shared().hooks;
    // Only the counter is raised, with no real thread behind it, so nothing can lower it during
    // the wait and the time limit has to end it.
    hooks.calls_in_flight.store(1); // a render thread that never comes back
    remove_overlay_hooks();
    // The lower bound is `k_detour_leave_wait_us`, 2'000'000 us or 2000 ms; the 100 ms above it
    // leave room for the length of the last sleep.
    EXPECT_GE(p.host.slept_ms(), 2000u);
    EXPECT_LT(p.host.slept_ms(), 2100u);
    EXPECT_TRUE(p.logged("sembla[d3d12-fallback]: 1 render thread call(s) still inside the hooks "
                         "after 2 s; removing them anyway"));
    EXPECT_FALSE(overlay_hooks_installed());
    expect_slots_untouched(p.d3d);
    // The removal does not reset a count it gave up on. Left at 1, it would make a later removal
    // wait the full two seconds again.
    hooks.calls_in_flight.store(0);
}

TEST(D3d12Hooks, PatchingOneSlot) {
    D3d12Process p;
    // The alignment is what lets the first patch succeed, and the second cell shows that the store
    // does not spill into the neighbouring slot.
    alignas(8) std::uintptr_t cells[2] = {0x1111, 0x2222};
    // Registered as read-only, like a real function table, so that the patch has to go through the
    // protection change.
    p.game.add_region(cells, sizeof cells, quarn::sim::k_page_readonly);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(&cells[0]);
    const SlotPatch patched = patch_vtable_slot(first, 0xABCD);
    EXPECT_TRUE(patched.ok);
    EXPECT_EQ(patched.previous, 0x1111u);
    EXPECT_EQ(cells[0], 0xABCDu);
    EXPECT_EQ(cells[1], 0x2222u);
    EXPECT_FALSE(patch_vtable_slot(first + 4, 0x1).ok) << "not 8-aligned";
    // Address 0 is divisible by 8 and passes the alignment rule, so it has to be refused for
    // another reason.
    EXPECT_FALSE(patch_vtable_slot(0, 0x1).ok);
    p.system.inject(quarn::sim::SystemFault::VirtualProtectFails);
    EXPECT_FALSE(patch_vtable_slot(first, 0x5555).ok);
    // Still the value of the first patch: a refused protection change must come before the store,
    // not after it.
    EXPECT_EQ(cells[0], 0xABCDu);

    // Nine characters and the closing 0 unit make 10. The length is given explicitly because a
    // string built from the pointer alone would stop before that 0.
    EXPECT_EQ(to_wide_nul("d3d12.dll"), std::u16string(u"d3d12.dll\0", 10));
    EXPECT_EQ(to_wide_nul(""), std::u16string(1, u'\0'));
    // The two UTF-8 bytes form one character, so the result is one unit, 0x00E9, and the closing
    // 0; widening byte by byte would give three units.
    EXPECT_EQ(to_wide_nul("\xC3\xA9"), std::u16string(u"\u00E9\0", 2));
    EXPECT_EQ(missing_api_error("DestroyWindow"), "no_DestroyWindow");
}

#endif
