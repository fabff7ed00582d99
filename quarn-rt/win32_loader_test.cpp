// The Win32 access against a simulated loader list and synthetic PE images (native build; under
// Windows the same behaviour is checked against the real modules in win32_windows_test.cpp).
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <algorithm>
#include <cstring>
#include <thread>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/patch.hpp"
#include "quarn-rt/sim_win32_test_support.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;
using quarn::sim::PeImage;
using quarn::sim::SimGame;
using quarn::sim::SimHost;
using quarn::test::SimWin32;
using quarn::test::SimWin32Options;

namespace {

// The two functions differ in their result so that they stay separate functions with separate
// addresses, which is what the tests compare.
QUARN_WINAPI std::uint32_t answer_one() {
    return 1;
}
QUARN_WINAPI std::uint32_t answer_two() {
    return 2;
}

// Puts a simulated loader list behind find_loaded_module. The members build on one another in
// order: the game needs the host, and the windows object needs the game.
struct Loader : testing::Test {
    SimHost host;
    SimGame game{host};
    quarn::sim::SimWindows windows{&game};
    Loader() { set_simulated_peb(windows.peb()); }
    // Runs before the members are destroyed, so the simulated PEB is withdrawn while `windows`
    // still exists.
    ~Loader() override { set_simulated_peb(nullptr); }

    std::uint64_t add(std::unique_ptr<PeImage> image, std::u16string_view name) {
        return windows.add_image(std::move(image), name).base();
    }
    // Reads the real function address out of an exported thunk: the jump instruction takes six
    // bytes and the eight-byte target follows it, hence the offset of 6. Comparing targets shows
    // which function an export leads to.
    static std::uintptr_t thunk_target(std::uintptr_t export_address) {
        // The image's export is a 14-byte jmp [rip+0] thunk; its address is the function.
        std::uint64_t target = 0;
        std::memcpy(&target, reinterpret_cast<const void*>(export_address + 6), 8);
        return target;
    }
};

} // namespace

TEST_F(Loader, ModulesMatchByWholeNameWithAsciiCaseFolded) {
    const std::uint64_t a = add(std::make_unique<PeImage>("alpha.dll"), u"Alpha.DLL");
    const std::uint64_t b = add(std::make_unique<PeImage>("beta.dll"), u"beta.dll");
    // Nothing has to be mapped at this base, because the lookup compares names and returns the
    // base without reading from it.
    windows.add_module(0x7FF700000000, u"k\u00e9rnel.dll");
    windows.add_module(0x7FF710000000, u"beta.dll"); // a second entry: the first one wins
    EXPECT_EQ(find_loaded_module("alpha.dll"), a);
    EXPECT_EQ(find_loaded_module("ALPHA.dll"), a);
    EXPECT_EQ(find_loaded_module("beta.dll"), b);
    // Five characters against the nine of "Alpha.DLL": a prefix is no match, and no ".dll" is
    // supplied for the caller.
    EXPECT_FALSE(find_loaded_module("alpha"));
    EXPECT_FALSE(find_loaded_module("alpha.dll2"));
    // The accented letter is one UTF-16 unit but two UTF-8 bytes, so the lengths already differ,
    // 10 against 11.
    EXPECT_FALSE(find_loaded_module("k\xC3\xA9rnel.dll")) << "a non-ASCII name never matches";
    // This name has the same ten characters as the entry, so it passes the length test and is
    // refused at the non-ASCII unit.
    EXPECT_FALSE(find_loaded_module("k?rnel.dll"));
    // Entries need at least one unit in their name, so an empty search name has nothing to match.
    EXPECT_FALSE(find_loaded_module(""));
}

TEST_F(Loader, DamagedEntriesAreSkippedAndTheWalkEnds) {
    const std::uint64_t a = add(std::make_unique<PeImage>("a.dll"), u"a.dll");
    const std::uint64_t b = add(std::make_unique<PeImage>("b.dll"), u"b.dll");
    // Entries are damaged in place, one field at a time, and each is put back before the next case
    // so that a failure has a single cause.
    windows.entry(0)->dll_base = 0;
    EXPECT_FALSE(find_loaded_module("a.dll")) << "no base";
    windows.entry(0)->dll_base = a;
    windows.entry(0)->base_dll_name.length = 1;
    EXPECT_FALSE(find_loaded_module("a.dll")) << "a name shorter than two bytes";
    EXPECT_EQ(find_loaded_module("b.dll"), b) << "the walk goes on past a skipped entry";
    // Ten bytes are the five UTF-16 units of "a.dll", which restores the entry.
    windows.entry(0)->base_dll_name.length = 10;

    // The link is cut behind the first entry, so the second is still intact but can no longer be
    // reached.
    windows.entry(0)->in_memory_order_links.flink = nullptr;
    EXPECT_FALSE(find_loaded_module("b.dll")) << "a null link ends the walk";
    // A loop that never comes back to the head ends after 4096 entries.
    windows.entry(0)->in_memory_order_links.flink = &windows.entry(0)->in_memory_order_links;
    EXPECT_FALSE(find_loaded_module("b.dll"));
    // Still found, because an entry's name is compared before its link is followed.
    EXPECT_EQ(find_loaded_module("a.dll"), a);

    // With no PEB the lookup ends before any list is read, although the modules still exist.
    set_simulated_peb(nullptr);
    EXPECT_FALSE(find_loaded_module("a.dll"));
}

TEST_F(Loader, ExportsAreFoundByExactName) {
    auto image = std::make_unique<PeImage>("m.dll");
    // A base other than 0 or 1 shows that the lookup uses the name's ordinal as a plain table
    // index; adding or subtracting 7 would miss the three functions.
    image->set_ordinal_base(7);
    // The two names share their first 17 bytes, so a comparison that ignored the closing NUL could
    // confuse them.
    image->add_export("GetCurrentProcessId", reinterpret_cast<const void*>(&answer_one));
    image->add_export("GetCurrentProcess", reinterpret_cast<const void*>(&answer_two));
    image->add_export("", reinterpret_cast<const void*>(&answer_two)); // by ordinal only
    const std::uint64_t base = add(std::move(image), u"m.dll");
    const auto pid = find_export(base, "GetCurrentProcessId");
    ASSERT_TRUE(pid);
    EXPECT_EQ(thunk_target(*pid), reinterpret_cast<std::uintptr_t>(&answer_one));
    // Module names are folded for case, but export names are not, as the lower-case lookup below
    // shows.
    const auto process = module_export("M.DLL", "GetCurrentProcess");
    ASSERT_TRUE(process);
    EXPECT_EQ(thunk_target(*process), reinterpret_cast<std::uintptr_t>(&answer_two));
    EXPECT_FALSE(find_export(base, "GetCurrentProces"));
    EXPECT_FALSE(find_export(base, "getcurrentprocess"));
    EXPECT_FALSE(find_export(base, "GetCurrentProcessIdX"));
    // The export without a name must not turn up under an empty search string.
    EXPECT_FALSE(find_export(base, ""));
    // A depth already at the limit is refused before the module is looked at, even though the
    // export is there and needs no forwarder.
    EXPECT_FALSE(find_export(base, "GetCurrentProcess", k_max_forwarder_depth));
    EXPECT_FALSE(module_export("other.dll", "GetCurrentProcess"));
}

// Every header field the walk depends on, damaged in turn, makes the image unusable.
TEST_F(Loader, DamagedImagesGiveNoExport) {
    auto image = std::make_unique<PeImage>("m.dll");
    image->add_export("Fn", reinterpret_cast<const void*>(&answer_one));
    PeImage& built = windows.add_image(std::move(image), u"m.dll");
    std::uint8_t* bytes = built.bytes();
    const std::uint64_t base = built.base();
    // Confirms that the image works undamaged; otherwise the failures below would prove nothing.
    ASSERT_TRUE(find_export(base, "Fn"));
    const std::uint32_t opt = quarn::sim::k_optional_header_offset;
    const std::uint32_t dirs = opt + quarn::sim::k_data_directories_field;
    std::uint32_t export_rva = 0;
    std::memcpy(&export_rva, bytes + dirs, 4);
    // One damaged header field: `width` bytes of `value` are written at `offset` from the start of
    // the image.
    struct Row {
        const char* what;
        std::uint32_t offset;
        std::uint32_t width;
        std::uint64_t value;
    };
    // Some values aim at a particular check. 0x10B is the magic of a 32-bit image, 0x40000000
    // names times 4 wraps to 0 in 32-bit arithmetic, and an image size of 0x10 leaves no room for
    // the 0x28-byte directory.
    const Row rows[] = {
        {"MZ", 0, 2, 0x5A4E},
        {"PE signature", quarn::sim::k_nt_headers_offset, 4, 0x00014550},
        {"NT headers outside the header page", quarn::sim::k_dos_lfanew_field, 4, 0x7FFFFFF0},
        {"optional magic", opt, 2, 0x10B},
        {"directory count", opt + quarn::sim::k_rva_count_field, 4, 0},
        {"export rva", dirs, 4, 0},
        {"export size", dirs + 4, 4, 0},
        {"export rva past the image", dirs, 4, 0x7FFFFFF0},
        {"function count", export_rva + 0x14, 4, 0},
        {"name count", export_rva + 0x18, 4, 0},
        {"function table", export_rva + 0x1C, 4, 0},
        {"name table", export_rva + 0x20, 4, 0},
        {"ordinal table", export_rva + 0x24, 4, 0},
        {"name table past the image", export_rva + 0x20, 4, 0xFFFFFFF0},
        {"huge name count", export_rva + 0x18, 4, 0x40000000},
        {"size of image", opt + 0x38, 4, 0x10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::uint64_t saved = 0;
        std::memcpy(&saved, bytes + row.offset, row.width);
        std::memcpy(bytes + row.offset, &row.value, row.width);
        EXPECT_FALSE(find_export(base, "Fn"));
        // Restores the field, and the lookup that follows must succeed again, so each row is
        // tested with one fault and no remains of the last.
        std::memcpy(bytes + row.offset, &saved, row.width);
        ASSERT_TRUE(find_export(base, "Fn"));
    }
    EXPECT_FALSE(find_export(0, "Fn"));

    // The name's ordinal pointing past the function table, and an empty function slot.
    std::uint32_t ordinals = 0;
    std::uint32_t functions = 0;
    std::memcpy(&ordinals, bytes + export_rva + 0x24, 4);
    std::memcpy(&functions, bytes + export_rva + 0x1C, 4);
    // The image has one function, so index 0 is valid and 1 is the first value past the table.
    const std::uint16_t past = 1;
    std::memcpy(bytes + ordinals, &past, 2);
    EXPECT_FALSE(find_export(base, "Fn"));
    // The valid index has to come back first, or the next case would be refused for the ordinal
    // and never reach the empty slot.
    const std::uint16_t first = 0;
    std::memcpy(bytes + ordinals, &first, 2);
    const std::uint32_t zero = 0;
    std::memcpy(bytes + functions, &zero, 4);
    EXPECT_FALSE(find_export(base, "Fn"));
}

TEST_F(Loader, ForwardersAreFollowedInLoadedModules) {
    // This module supplies the real functions, and the second one holds forwarders that reach
    // them, fail to parse, or point to something absent.
    auto target = std::make_unique<PeImage>("KERNELBASE.dll");
    target->add_export("VirtualAlloc", reinterpret_cast<const void*>(&answer_one));
    target->add_export("Other", reinterpret_cast<const void*>(&answer_two));
    const std::uint64_t kernelbase = add(std::move(target), u"KERNELBASE.dll");
    auto forwarding = std::make_unique<PeImage>("KERNEL32.dll");
    forwarding->add_forwarder("NoSuffix", "KERNELBASE.VirtualAlloc");
    // The module part contains a point of its own, so this works when the text is split at the
    // last one.
    forwarding->add_forwarder("LowerSuffix", "kernelbase.dll.VirtualAlloc");
    forwarding->add_forwarder("UpperSuffix", "KERNELBASE.DLL.Other");
    // Refused for the '#' alone, although the target module is loaded.
    forwarding->add_forwarder("ByOrdinal", "KERNELBASE.#2");
    // Well formed, but no module of that name is in the simulated list, and the lookup does not
    // load one.
    forwarding->add_forwarder("NotLoaded", "ntdll.RtlAllocateHeap");
    forwarding->add_forwarder("NoPoint", "KERNELBASE");
    forwarding->add_forwarder("EmptyModule", ".VirtualAlloc");
    forwarding->add_forwarder("EmptyFunction", "KERNELBASE.");
    forwarding->add_forwarder("NotUtf8", "KERNEL\xFF"
                                         "BASE.VirtualAlloc");
    forwarding->add_forwarder("Missing", "KERNELBASE.NoSuchFunction");
    const std::uint64_t kernel32 = add(std::move(forwarding), u"KERNEL32.dll");
    // The expected addresses come from a direct lookup in the target module, so a followed
    // forwarder must give exactly the same address.
    const auto direct = find_export(kernelbase, "VirtualAlloc");
    const auto other = find_export(kernelbase, "Other");
    // Both must exist: if these were none, a forwarder that failed would compare equal to them and
    // the rows would pass.
    ASSERT_TRUE(direct && other);
    struct Row {
        const char* name;
        std::optional<std::uintptr_t> address;
    };
    const Row rows[] = {
        {"NoSuffix", direct},          {"LowerSuffix", direct},         {"UpperSuffix", other},
        {"ByOrdinal", std::nullopt},   {"NotLoaded", std::nullopt},     {"NoPoint", std::nullopt},
        {"EmptyModule", std::nullopt}, {"EmptyFunction", std::nullopt}, {"NotUtf8", std::nullopt},
        {"Missing", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find_export(kernel32, row.name), row.address);
    }
    EXPECT_EQ(resolve_forwarder("KERNELBASE.VirtualAlloc", 0), direct);
    EXPECT_FALSE(resolve_forwarder(nullptr, 0));
    // The text ends after 256 bytes: what follows is not part of it.
    std::string long_text = "KERNELBASE." + std::string(245, 'V') + "irtualAlloc";
    EXPECT_FALSE(resolve_forwarder(long_text.c_str(), 0));
}

TEST_F(Loader, ForwarderChainsEndAtFiveLevels) {
    // m0 forwards to m1, ..., the last module implements the function.
    const auto chain = [&](int forwarders, std::string prefix) {
        // Builds one module more than there are forwarders, since the last one holds the function
        // itself.
        for (int i = 0; i <= forwarders; ++i) {
            const std::string name = prefix + std::to_string(i);
            auto image = std::make_unique<PeImage>(name + ".dll");
            if (i < forwarders) {
                image->add_forwarder("Fn", prefix + std::to_string(i + 1) + ".Fn");
            } else {
                image->add_export("Fn", reinterpret_cast<const void*>(&answer_one));
            }
            const std::string file = name + ".dll";
            // Widening character by character is enough here because the names are plain ASCII.
            add(std::move(image), std::u16string(file.begin(), file.end()));
        }
        return *find_loaded_module(prefix + "0.dll");
    };
    // The lookups run at depths 0 to 4, and the last of them finds the function. With five
    // forwarders the final module would be searched at depth 5, which is refused. The two chains
    // need different prefixes because both stay in one list, where the first match wins.
    EXPECT_TRUE(find_export(chain(4, "four"), "Fn")) << "four forwarders are followed";
    EXPECT_FALSE(find_export(chain(5, "five"), "Fn")) << "the fifth is one too many";
    // A module forwarding to itself ends too.
    auto self = std::make_unique<PeImage>("self.dll");
    // Each hop lands in the same module again, so the depth count is what ends the lookup.
    self->add_forwarder("Fn", "self.Fn");
    EXPECT_FALSE(find_export(add(std::move(self), u"self.dll"), "Fn"));
}

namespace {

// Supplies a host and a game but no modules; each test makes its own SimWin32 with the set it
// needs.
struct Win32Table : testing::Test {
    SimHost host;
    SimGame game{host};
};

} // namespace

TEST_F(Win32Table, AllThirteenFunctionsOrNothing) {
    {
        // Each simulation lives in its own block, so it is gone before one with different modules
        // is made.
        SimWin32 sim(game);
        Win32Api api{};
        ASSERT_TRUE(resolve_win32_api(api));
        EXPECT_EQ(api.GetCurrentProcessId(), 0x4D2u);
        // Shows that kernelbase.dll is preferred: the address is that of its export, not of one in
        // kernel32.dll.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(api.VirtualAlloc),
                  *module_export("kernelbase.dll", "VirtualAlloc"));
    }
    {
        SimWin32 sim(game, SimWin32Options{.kernelbase = false});
        Win32Api api{};
        ASSERT_TRUE(resolve_win32_api(api)) << "kernel32 alone serves";
        EXPECT_EQ(api.GetCurrentProcessId(), 0x4D2u);
    }
    // These names come third, seventh and last in the order of resolution, so a gap is tried
    // early, midway and at the end, in kernel and in user32 functions.
    for (const char* missing : {"VirtualProtect", "GetEnvironmentVariableW", "CallWindowProcW"}) {
        SCOPED_TRACE(missing);
        SimWin32 sim(game, SimWin32Options{.omit = missing});
        Win32Api api{};
        EXPECT_FALSE(resolve_win32_api(api));
    }
    // Without user32.dll the attempt ends before any kernel function is looked up.
    SimWin32 sim(game, SimWin32Options{.user32 = false});
    Win32Api api{};
    EXPECT_FALSE(resolve_win32_api(api));
}

TEST_F(Win32Table, ForegroundMeansOurProcessOwnsTheWindow) {
    SimWin32 sim(game);
    Win32Api api{};
    ASSERT_TRUE(resolve_win32_api(api));
    // A missing table counts as not in the foreground, with no call made through the null pointer.
    EXPECT_FALSE(game_in_foreground(nullptr));
    // No foreground window at all, so there is no owner to compare.
    sim.state().foreground = 0;
    EXPECT_FALSE(game_in_foreground(&api));
    sim.state().foreground = 0x10010;
    sim.state().window_owner = 0x4D2;
    EXPECT_TRUE(game_in_foreground(&api));
    // The window stays the same and just its owner changes, which shows that the process id
    // decides.
    sim.state().window_owner = 0x999;
    EXPECT_FALSE(game_in_foreground(&api));
}

// The process-wide table: resolved by the first caller while the others wait, then kept. The
// simulated modules stay for the rest of the test program, as real ones would.
TEST_F(Win32Table, ResolvedOnceForEveryThread) {
    static SimWin32* kept = new SimWin32(game);
    (void)kept;
    const Win32Api* seen[8] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // Captures the array element itself, so each thread writes to its own place, and the
        // results are read after all threads have been joined.
        threads.emplace_back([&slot] { slot = win32_api(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (const Win32Api* api : seen) {
        EXPECT_EQ(api, seen[0]);
    }
    // With the loader list withdrawn a second resolution would have to fail, so getting the same
    // pointer back shows that the stored table is used.
    set_simulated_peb(nullptr);
    EXPECT_EQ(win32_api(), seen[0]) << "not resolved again";
    host.allow_leaks();
}

namespace {

// Gives the patch and relay tests a resolved function table and a game whose code they can write.
// The import cells outlive a test, so they are cleared on both sides of it.
struct Patching : testing::Test {
    static constexpr std::uint64_t k_code = 0x350000;
    SimHost host;
    SimGame game{host};
    SimWin32 sim{game};
    Win32Api api{};
    Patching() {
        resolve_win32_api(api);
        reset_entry_state_for_tests();
        accept_game_table();
        // Comes after the game table is accepted, so the next memory probe looks its functions up
        // through that table and not through addresses left by an earlier test.
        forget_game_imports();
    }
    ~Patching() override {
        forget_game_imports();
        reset_entry_state_for_tests();
    }
};

} // namespace

TEST_F(Patching, WritesCheckedBytesAndPutsTheProtectionBack) {
    // Eight bytes are written but the first five are what the patch expects and replaces; the 0x33
    // at index 5 shows whether it wrote too far.
    const std::uint8_t original[] = {0x48, 0x8B, 0x05, 0x11, 0x22, 0x33, 0x44, 0x90};
    game.write_code(k_code + 0x170, original);
    // The distance in the jump counts from the end of the five-byte instruction: 0x1000 -
    // (0x350170 + 5) = -0x34F175.
    const auto jump = *encode_rel32(game.address(k_code + 0x170), game.address(0x1000), 0xE9);
    const auto done =
        patch_bytes(&api, game.image_base(), k_code + 0x170, jump, std::span(original, 5));
    ASSERT_TRUE(done) << done.error();
    // False means that the bytes were written by this call; the repeated call below gives true
    // because they are already there.
    EXPECT_FALSE(*done);
    EXPECT_EQ(game.read<std::uint8_t>(k_code + 0x170), 0xE9);
    EXPECT_EQ(game.read<std::uint8_t>(k_code + 0x175), 0x33) << "bytes after the patch stay";
    // One change opens the page for writing and the second puts back what was there before.
    ASSERT_EQ(sim.state().protects.size(), 2u);
    EXPECT_EQ(sim.state().protects[0].protection, k_page_execute_readwrite);
    EXPECT_EQ(sim.state().protects[0].address, game.address(k_code + 0x170));
    EXPECT_EQ(sim.state().protects[0].size, 5u);
    EXPECT_EQ(sim.state().protects[1].protection, k_page_execute_read) << "the old protection";
    EXPECT_EQ(query_memory(game.address(k_code + 0x170)).protect, k_page_execute_read);
    // The flush covers exactly the five bytes that were replaced.
    ASSERT_EQ(sim.state().flushes.size(), 1u);
    EXPECT_EQ(sim.state().flushes[0], std::make_pair(game.address(k_code + 0x170), 5ul));

    // The original bytes are gone by now, so this succeeds because the wanted bytes are recognised
    // as well as the expected ones.
    const auto again =
        patch_bytes(&api, game.image_base(), k_code + 0x170, jump, std::span(original, 5));
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again) << "already in place";
    EXPECT_EQ(sim.state().protects.size(), 2u) << "the protection is not touched";
}

TEST_F(Patching, RefusalsTouchNothing) {
    // The first two bytes are neither the expected nor the wanted ones, so the call can take them
    // neither as unpatched nor as already done.
    const std::uint8_t found[] = {0xE9, 0x00, 0x90, 0x90};
    game.write_code(0x350170, found);
    const std::uint8_t expected[] = {0x48, 0x8B};
    const std::uint8_t wanted[] = {0x90, 0x90};
    const auto mismatch = patch_bytes(&api, game.image_base(), 0x350170, wanted, expected);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "patch_bytes at 0x350170 mismatch: expected [48, 8b], found "
                                "[e9, 00]");
    const auto empty = patch_bytes(&api, game.image_base(), 0x350170, {}, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "patch_bytes: mismatched or empty slice lengths");
    const std::uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(patch_bytes(&api, game.image_base(), 0x350170, three, expected).error(),
              "patch_bytes: mismatched or empty slice lengths");
    // A target the image does not map (another or a smaller game build) is never read.
    const std::uint64_t unmapped = 0x7350000;
    EXPECT_EQ(patch_bytes(&api, game.image_base(), unmapped, wanted, expected).error(),
              "patch_bytes at 0x7350000: target not readable");
    // Nor is one that runs past the end of the mapped code.
    const std::uint64_t page_end = (0x350170 | 0xFFF) + 1;
    EXPECT_EQ(patch_bytes(&api, game.image_base(), page_end - 1, wanted, expected).error(),
              format("patch_bytes at {:#x}: target not readable", page_end - 1));
    // Checked before the next case, which does get as far as asking for a change of protection.
    EXPECT_TRUE(sim.state().protects.empty());
    EXPECT_EQ(game.read<std::uint8_t>(0x350170), 0xE9);

    sim.state().refuse_protects = 1;
    const std::uint8_t jump[] = {0xEB, 0x05};
    // Matches the bytes in place, so the call passes the comparison and fails at the refused
    // protection change.
    const std::uint8_t now[] = {0xE9, 0x00};
    const auto refused = patch_bytes(&api, game.image_base(), 0x350170, jump, now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              format("VirtualProtect(RWX) at {:#x} failed", game.address(0x350170)));
    EXPECT_EQ(game.read<std::uint8_t>(0x350170), 0xE9);
}

TEST_F(Patching, RelayPageIsTheNearestFreeSlotAboveThenBelow) {
    const std::uint64_t base = game.image_base();
    // Rounds the end of the game image up to the next 64 KiB boundary, in the way 0x12345 becomes
    // 0x20000; an end already on a boundary stays.
    const std::uint64_t above = (base + k_game_image_span + 0xFFFF) & ~std::uint64_t{0xFFFF};
    // Turns down the first three requests, so the fourth one in the expected order, base -
    // 0x20000, is granted.
    sim.state().refuse_allocs = 3;
    const auto page = alloc_relay_page(&api, base);
    ASSERT_TRUE(page) << page.error();
    const std::vector<std::uint64_t> order = {above, base - 0x10000, above + 0x10000,
                                              base - 0x20000};
    const std::vector<std::uint64_t>& asked = sim.state().alloc_requests;
    // Guards the comparison below, which reads four requests, and also the use of asked.back().
    ASSERT_GE(asked.size(), 4u);
    EXPECT_TRUE(std::equal(order.begin(), order.end(), asked.begin()))
        << "nearest first, above then below";
    // Windows may round a reservation down to its 64 KiB granularity.
    EXPECT_LT(asked.back() - *page, 0x10000u) << "the first slot that was free";
    const MemProbe probe = query_memory(*page);
    EXPECT_EQ(probe.state, k_probe_committed);
    EXPECT_EQ(probe.protect, k_page_readwrite);
    // The page must be within reach of a 32-bit relative jump from the game's code, or it could
    // not serve as a relay.
    EXPECT_TRUE(encode_rel32(base + 0x1000, *page, k_opcode_jmp_rel32));
    // Releasing a whole reservation takes a size of 0 together with its base address.
    api.VirtualFree(reinterpret_cast<void*>(*page), 0, 0x8000);
}

TEST_F(Patching, RelaySearchStopsAtItsSpanAndAtTheBottom) {
    // Refuses every request, so the search runs over its full range.
    sim.state().refuse_allocs = -1;
    // Drops requests recorded before this point, since the counts below are exact.
    sim.state().alloc_requests.clear();
    const auto none = alloc_relay_page(&api, game.image_base());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "could not allocate executable relay page within 2 GiB of game image");
    // 28672 slots of 64 KiB are 1.75 GiB, tried once above and once below the image.
    EXPECT_EQ(sim.state().alloc_requests.size(), 2u * 28672) << "1.75 GiB each way";
    for (const std::uint64_t at : sim.state().alloc_requests) {
        // The unsigned difference is turned into a signed one, so slots below the image come out
        // negative and both directions are held to the 2 GiB reach.
        const std::int64_t distance = static_cast<std::int64_t>(at - game.image_base());
        EXPECT_LT(distance < 0 ? -distance : distance, std::int64_t{1} << 31);
    }
    sim.state().alloc_requests.clear();
    // From 0x20000 there is one slot below, at 0x10000, because the next would be address 0. The
    // upward search still runs in full, which gives 28672 + 1 requests.
    ASSERT_FALSE(alloc_relay_page(&api, 0x20000));
    ASSERT_GE(sim.state().alloc_requests.size(), 3u);
    EXPECT_EQ(sim.state().alloc_requests[1], 0x10000u) << "the one slot below, no lower";
    EXPECT_EQ(sim.state().alloc_requests.size(), 28672u + 1);
}

#endif
