// The Win32 access against the real loader list and the real kernel32, kernelbase and user32
// (under Wine or Windows). The test may call Windows directly; the library may not.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <cstring>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/patch.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;

namespace {

// The reference answer the library is compared with. GetModuleHandleW finds only modules that are
// already loaded, and a missing export comes back as 0.
std::uintptr_t real_export(const wchar_t* module, const char* name) {
    return reinterpret_cast<std::uintptr_t>(GetProcAddress(GetModuleHandleW(module), name));
}

struct RealWindows : testing::Test {
    // Runs once before the first test of the suite. A console process may not have user32 loaded,
    // and both GetModuleHandleW and the loader list know only loaded modules.
    static void SetUpTestSuite() { LoadLibraryW(L"user32.dll"); }
};

} // namespace

TEST_F(RealWindows, LoadedModulesAreFoundWithoutCaseMatters) {
    const auto kernel32 = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(find_loaded_module("kernel32.dll"), kernel32);
    EXPECT_EQ(find_loaded_module("KERNEL32.DLL"), kernel32);
    EXPECT_EQ(find_loaded_module("user32.dll"),
              reinterpret_cast<std::uintptr_t>(GetModuleHandleW(L"user32.dll")));
    // The extension is required here, unlike with GetModuleHandleW, which adds .dll to a bare
    // name.
    EXPECT_FALSE(find_loaded_module("kernel32"));
    EXPECT_FALSE(find_loaded_module("no_such_module.dll"));
    // The two escaped bytes are an accented e in UTF-8; it must not be folded to a plain e and
    // match.
    EXPECT_FALSE(find_loaded_module("k\xC3\xA9rnel32.dll"));
}

TEST_F(RealWindows, ExportsMatchGetProcAddress) {
    struct Row {
        const wchar_t* module_wide;
        std::string_view module;
        const char* name;
    };
    const Row rows[] = {
        {L"kernel32.dll", "kernel32.dll", "GetCurrentProcessId"},
        {L"kernel32.dll", "kernel32.dll", "VirtualAlloc"},
        {L"kernel32.dll", "kernel32.dll", "HeapAlloc"}, // a forwarder to ntdll on Windows
        {L"kernelbase.dll", "kernelbase.dll", "VirtualProtect"},
        {L"user32.dll", "user32.dll", "GetForegroundWindow"},
        {L"user32.dll", "user32.dll", "CallWindowProcW"},
        {L"ntdll.dll", "ntdll.dll", "RtlAllocateHeap"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uintptr_t expected = real_export(row.module_wide, row.name);
        // Stops the test if Windows itself lacks the export, since a comparison with 0 would prove
        // nothing.
        ASSERT_NE(expected, 0u);
        EXPECT_EQ(module_export(row.module, row.name), expected);
    }
    const auto kernel32 = *find_loaded_module("kernel32.dll");
    // One letter short of a real export, so a prefix must not count as a match. The next line
    // shows that export names, unlike module names, compare with case.
    EXPECT_FALSE(find_export(kernel32, "GetCurrentProcessI"));
    EXPECT_FALSE(find_export(kernel32, "getcurrentprocessid"));
    // The third argument is the forwarder depth already used. Starting at the limit finds nothing,
    // even for a name that resolves from the default depth just below.
    EXPECT_FALSE(find_export(kernel32, "GetCurrentProcessId", k_max_forwarder_depth));
    EXPECT_EQ(find_export(kernel32, "GetCurrentProcessId"),
              real_export(L"kernel32.dll", "GetCurrentProcessId"));
}

// Forwarded exports of kernel32 whose target module is loaded under its own name resolve to what
// GetProcAddress gives (targets named through API sets are not in the loader list).
TEST_F(RealWindows, ForwardersLeadWhereGetProcAddressLeads) {
    const auto module = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(L"kernel32.dll"));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(module + dos->e_lfanew);
    // Entry 0 of the data directory describes the export directory.
    const IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[0];
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(module + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(module + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(module + exports->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(module + exports->AddressOfFunctions);
    int forwarders = 0;
    int followed = 0;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // Names and ordinals run in parallel, and the ordinal is the index into functions: if
        // ordinals[i] is 7, the address of names[i] is functions[7], not functions[i].
        const DWORD rva = functions[ordinals[i]];
        // An address inside the export directory is a forwarder string naming another module and
        // function; one outside it is real code or data. With a directory at 0x90000 of size
        // 0xD000, 0x9A000 is a forwarder and 0x12000 is not.
        if (rva < dir.VirtualAddress || rva >= dir.VirtualAddress + dir.Size) {
            continue;
        }
        ++forwarders;
        const char* name = reinterpret_cast<const char*>(module + names[i]);
        const auto ours = module_export("kernel32.dll", name);
        if (ours) {
            ++followed;
            EXPECT_EQ(*ours, real_export(L"kernel32.dll", name)) << name;
        }
    }
    // Recorded before the skip below, so the counts reach the report either way.
    RecordProperty("forwarders", forwarders);
    RecordProperty("followed", followed);
    if (forwarders == 0) {
        GTEST_SKIP() << "this kernel32 forwards nothing";
    }
    // Unresolved forwarders are passed over in the loop, so without this check the test would pass
    // even if none of them resolved.
    EXPECT_GT(followed, 0) << "of " << forwarders << " forwarders";
}

TEST_F(RealWindows, TheTableTakesKernelbaseFirst) {
    Win32Api api{};
    ASSERT_TRUE(resolve_win32_api(api));
    // kernel32 exports VirtualProtect too, so comparing addresses tells which module the table
    // took it from.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(api.VirtualProtect),
              real_export(L"kernelbase.dll", "VirtualProtect"));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(api.GetAsyncKeyState),
              real_export(L"user32.dll", "GetAsyncKeyState"));
    EXPECT_EQ(api.GetCurrentProcessId(), GetCurrentProcessId());
    const Win32Api* shared = win32_api();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared, win32_api()) << "resolved once";
    // Compares the whole table, so the shared copy must hold the same addresses as the one
    // resolved above.
    EXPECT_EQ(std::memcmp(shared, &api, sizeof(api)), 0);

    HWND foreground = GetForegroundWindow();
    DWORD owner = 0;
    // GetForegroundWindow may return null, for instance while focus is changing; owner then stays
    // 0 and the expected answer is false.
    if (foreground != nullptr) {
        GetWindowThreadProcessId(foreground, &owner);
    }
    EXPECT_EQ(game_in_foreground(), foreground != nullptr && owner == GetCurrentProcessId());
}

// The game's memory-map import leads to the real VirtualQueryEx, so patching can test what it
// reads in this process.
struct RealMemoryMap {
    // Declared before game, which is constructed from it.
    quarn::sim::SimHost host;
    quarn::sim::SimGame game{host};
    RealMemoryMap() {
        // VirtualQueryEx needs a process handle and GetCurrentProcess supplies it, so both imports
        // have to be real.
        EXPECT_TRUE(game.use_real_import(GameImport::VirtualQueryEx));
        EXPECT_TRUE(game.use_real_import(GameImport::GetCurrentProcess));
        reset_entry_state_for_tests();
        accept_game_table();
        // Drops addresses cached earlier, so the next lookup reads the slots just switched to the
        // real functions.
        forget_game_imports();
    }
    ~RealMemoryMap() {
        // Runs while game and host still exist, so no import cached from them is left for later
        // tests.
        forget_game_imports();
        reset_entry_state_for_tests();
    }
};

TEST_F(RealWindows, PatchesAnExecutePageAndPutsItsProtectionBack) {
    RealMemoryMap memory_map;
    auto* page = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    // A uniform fill makes a stray write next to the patch visible.
    std::memset(page, 0xCC, 4096);
    page[0x104] = 0x48;
    page[0x105] = 0x8B;
    DWORD old = 0;
    // The page is no longer writable, so the patch has to change the protection itself and then
    // restore it.
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old));
    const auto base = reinterpret_cast<std::uintptr_t>(page);

    const std::uint8_t jump[] = {0xE9, 0x00};
    const std::uint8_t found[] = {0x48, 0x8B};
    const auto first = patch_bytes(base, 0x104, jump, found);
    // The outer test is success or error; the inner bool says whether the bytes were already in
    // place, so false means they were written now.
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(*first);
    EXPECT_EQ(page[0x104], 0xE9);
    // Bytes 0x103 and 0x106 border the two-byte patch at 0x104 and 0x105 and must stay as filled.
    EXPECT_EQ(page[0x103], 0xCC);
    EXPECT_EQ(page[0x106], 0xCC);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(page + 0x104, &info, sizeof(info)), 0u);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));

    const auto again = patch_bytes(base, 0x104, jump, found);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again) << "already in place";
    const std::uint8_t other[] = {0x90, 0x90};
    // The page now holds e9 00, which is neither the wanted 90 90 nor the expected 48 8b, so the
    // patch is refused.
    const auto mismatch = patch_bytes(base, 0x104, other, found);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "patch_bytes at 0x104 mismatch: expected [48, 8b], found [e9, 00]");
    // Protection applies to whole pages, so naming the last byte makes the entire page unreadable.
    // The patch must then return an error instead of faulting on the read.
    ASSERT_TRUE(VirtualProtect(page + 4096 - 1, 1, PAGE_NOACCESS, &old));
    EXPECT_EQ(patch_bytes(base, 0xFFF, jump, found).error(),
              "patch_bytes at 0xfff: target not readable");
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST_F(RealWindows, RelayPageIsWithinReachOfTheImage) {
    const auto image = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
    const auto page = alloc_relay_page(image);
    ASSERT_TRUE(page) << page.error();
    // The unsigned difference is read as signed, so a page below the image gives a negative
    // distance: 0x13FFF0000 - 0x140000000 becomes -0x10000.
    const auto distance = static_cast<std::int64_t>(*page - image);
    // A rel32 jump carries a signed 32-bit displacement, so it reaches about 2 GiB either way.
    EXPECT_LT(distance < 0 ? -distance : distance, std::int64_t{1} << 31);
    // Windows places reservations on 64 KiB boundaries.
    EXPECT_EQ(*page % (64 * 1024), 0u);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(*page), &info, sizeof(info)), 0u);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    // The displacement counts from the end of the five-byte jump: for a page 0x10000 below the
    // image it is -0x10000 - 0x1005 = -0x11005.
    EXPECT_TRUE(encode_rel32(image + 0x1000, *page, k_opcode_jmp_rel32));
    VirtualFree(reinterpret_cast<void*>(*page), 0, MEM_RELEASE);
}

#endif
