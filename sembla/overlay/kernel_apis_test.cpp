// The overlay's kernel functions: found in kernel32.dll first, else in kernelbase.dll, all six or
// none. Natively against synthetic images in a simulated loader list; under Windows against the
// real modules.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "quarn-rt/win32.hpp"
#include "sembla/overlay/kernel_apis.hpp"

#if defined(_WIN32)

#include <windows.h>

TEST(KernelApis, RealModulesGiveAllSix) {
    const auto apis = sembla::resolve_kernel_apis();
    ASSERT_TRUE(apis.has_value());
    const auto kernel32 = GetModuleHandleW(L"kernel32.dll");
    EXPECT_EQ(reinterpret_cast<FARPROC>(apis->CloseHandle),
              GetProcAddress(kernel32, "CloseHandle"));
    EXPECT_EQ(reinterpret_cast<FARPROC>(apis->CreateEventW),
              GetProcAddress(kernel32, "CreateEventW"));
    EXPECT_FALSE(sembla::find_kernel_export("NoSuchKernelFunction"));
}

#else

#include "quarn-rt/sys.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/windows/pe_image.hpp"
#include "sim/windows/sim_windows.hpp"

using quarn::sim::PeImage;

namespace {

// The order counts: Process::load reads its `where` argument by index into this list, so moving a
// name changes which export a test's list speaks of.
constexpr std::array<std::string_view, 6> k_functions = {"VirtualProtect",      "LoadLibraryW",
                                                         "GetModuleHandleW",    "CreateEventW",
                                                         "WaitForSingleObject", "CloseHandle"};

// The one body behind every simulated export here; the tests compare addresses and never call it.
QUARN_WINAPI std::uint32_t stand_in() {
    return 0;
}

// Where each of the six functions is exported.
enum Where : std::uint8_t { Kernel32, Kernelbase, Both, Nowhere };

// A simulated process whose kernel32 and kernelbase export the six functions as told.
struct Process {
    // The order of these three is needed: game is built from host and windows from game's address,
    // and destruction runs the other way round.
    quarn::sim::SimHost host;
    quarn::sim::SimGame game{host};
    quarn::sim::SimWindows windows{&game};
    Process() { quarn::rt::set_simulated_peb(windows.peb()); }
    // Runs before the members are destroyed, so the lookup is no longer pointed at the block from
    // windows when that goes away.
    ~Process() { quarn::rt::set_simulated_peb(nullptr); }

    void load(const std::array<Where, 6>& where) {
        auto kernel32 = std::make_unique<PeImage>("KERNEL32.dll");
        auto kernelbase = std::make_unique<PeImage>("KERNELBASE.dll");
        for (std::size_t i = 0; i < k_functions.size(); ++i) {
            const std::string name(k_functions[i]);
            if (where[i] == Kernel32 || where[i] == Both) {
                kernel32->add_export(name, reinterpret_cast<const void*>(&stand_in));
            }
            if (where[i] == Kernelbase || where[i] == Both) {
                kernelbase->add_export(name, reinterpret_cast<const void*>(&stand_in));
            }
        }
        // kernelbase is added first, so kernel32 winning a name both export does not come from
        // being added earlier. The capitals in these names also make the lookups by "kernel32.dll"
        // depend on a match that ignores case.
        windows.add_image(std::move(kernelbase), u"KERNELBASE.dll");
        windows.add_image(std::move(kernel32), u"KERNEL32.DLL");
    }
};

} // namespace

TEST(KernelApis, KernelThirtyTwoFirstThenKernelbase) {
    Process process;
    // By index into k_functions: VirtualProtect and CreateEventW are in kernel32 alone,
    // LoadLibraryW and WaitForSingleObject in kernelbase alone, GetModuleHandleW and CloseHandle
    // in both, where kernel32 has to win.
    process.load({Kernel32, Kernelbase, Both, Kernel32, Kernelbase, Both});
    const auto apis = sembla::resolve_kernel_apis();
    ASSERT_TRUE(apis.has_value());
    const auto from = [](std::string_view module, std::string_view name) {
        return *quarn::rt::module_export(module, name);
    };
    // Generic because the six members do not share one function pointer type.
    const auto address = [](auto fn) { return reinterpret_cast<std::uintptr_t>(fn); };
    EXPECT_EQ(address(apis->VirtualProtect), from("kernel32.dll", "VirtualProtect"));
    EXPECT_EQ(address(apis->LoadLibraryW), from("kernelbase.dll", "LoadLibraryW"));
    EXPECT_EQ(address(apis->GetModuleHandleW), from("kernel32.dll", "GetModuleHandleW"));
    EXPECT_EQ(address(apis->CreateEventW), from("kernel32.dll", "CreateEventW"));
    EXPECT_EQ(address(apis->WaitForSingleObject), from("kernelbase.dll", "WaitForSingleObject"));
    EXPECT_EQ(address(apis->CloseHandle), from("kernel32.dll", "CloseHandle"));
}

TEST(KernelApis, AnyOneMissingFromBothGivesNone) {
    for (std::size_t missing = 0; missing < k_functions.size(); ++missing) {
        SCOPED_TRACE(k_functions[missing]);
        // A new process each round: an image left from the round before would still export the
        // function that is meant to be missing.
        Process fresh;
        std::array<Where, 6> where{Both, Both, Both, Both, Both, Both};
        where[missing] = Nowhere;
        fresh.load(where);
        EXPECT_FALSE(sembla::resolve_kernel_apis().has_value());
        EXPECT_FALSE(sembla::find_kernel_export(k_functions[missing]).has_value());
    }
}

// load is not called, so both module lookups in find_kernel_export have to come back empty.
TEST(KernelApis, NothingLoadedGivesNone) {
    Process process;
    EXPECT_FALSE(sembla::resolve_kernel_apis().has_value());
}

#endif
