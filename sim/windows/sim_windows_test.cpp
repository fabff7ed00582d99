/*
 * Checks the simulated loader lists, the built PE images and the fake system functions by reading
 * raw memory at fixed offsets, much as code without an import table would. A small resolver walks
 * from a module base through its export tables and, for forwarders, back through the loader list
 * to the next module. One fixture sets up three modules that forward to each other, the other a
 * whole simulated system whose functions are fetched through that resolver and then called. The
 * tests therefore exercise lookup and behaviour together, and a wrong offset in an image shows up
 * as a failed lookup.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "sim/game/sim_game.hpp"
#include "sim/windows/pe_image.hpp"
#include "sim/windows/sim_system.hpp"
#include "sim/windows/sim_windows.hpp"

using namespace quarn::sim;

namespace {

// The target behind the real exports; getting 77 back proves that a resolved address can be called
// and lands here.
QUARN_WINAPI std::uint32_t answer_77() {
    return 77;
}

// Copies the bytes out instead of dereferencing a cast pointer, so the address need not be aligned
// for T. The memory must be readable, since nothing is checked here.
template <class T>
T at(std::uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// Widens char by char without decoding, which is right for ASCII module names only.
std::u16string widen(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// A resolver written from the PE format alone, to show the images are what a reader expects:
// name table, ordinal table, function table, forwarders "module.function" inside the export
// directory's range. By-ordinal forwarders are not followed.
std::optional<std::uint64_t> resolve(const Peb* peb, std::uint64_t module, std::string_view name,
                                     int depth) {
    // The depth limit ends forwarder loops: alpha.Loop is looked up at depths 0 to 4 and refused
    // at 5. A module of 0 is what the list search gives for an unknown name, so a forwarder to a
    // module that is not in the list ends here too.
    if (depth >= 5 || module == 0 || at<std::uint16_t>(module) != k_dos_magic) {
        return std::nullopt;
    }
    const std::uint64_t nt = module + at<std::uint32_t>(module + k_dos_lfanew_field);
    // The optional header starts 24 bytes in: 4 for the signature and 20 for the file header.
    if (at<std::uint32_t>(nt) != k_nt_signature ||
        at<std::uint16_t>(nt + 24) != k_optional_magic_pe32_plus) {
        return std::nullopt;
    }
    const std::uint64_t directories = nt + 24 + k_data_directories_field;
    // The export directory is the first of the data directories, each a 4-byte RVA followed by a
    // 4-byte size.
    const std::uint32_t dir_rva = at<std::uint32_t>(directories);
    const std::uint32_t dir_size = at<std::uint32_t>(directories + 4);
    const std::uint64_t dir = module + dir_rva;
    const std::uint32_t functions = at<std::uint32_t>(dir + 20);
    const std::uint32_t names = at<std::uint32_t>(dir + 24);
    const std::uint64_t function_table = module + at<std::uint32_t>(dir + 28);
    const std::uint64_t name_table = module + at<std::uint32_t>(dir + 32);
    const std::uint64_t ordinal_table = module + at<std::uint32_t>(dir + 36);
    for (std::uint32_t i = 0; i < names; ++i) {
        const char* entry_name =
            reinterpret_cast<const char*>(module + at<std::uint32_t>(name_table + 4 * i));
        // Compares the whole name with case, unlike the module search, which ignores it.
        if (name != entry_name) {
            continue;
        }
        // The ordinal table holds plain indices into the function table, without the ordinal base
        // added, so no subtraction is needed.
        const std::uint16_t index = at<std::uint16_t>(ordinal_table + 2 * i);
        if (index >= functions) {
            return std::nullopt;
        }
        const std::uint32_t rva = at<std::uint32_t>(function_table + 4 * index);
        // An RVA inside the export directory itself points to forwarder text, not to code. This is
        // the format's only mark of a forwarder, so the test needs the directory's size as well as
        // its start.
        if (rva >= dir_rva && rva < dir_rva + dir_size) {
            const std::string_view text(reinterpret_cast<const char*>(module + rva));
            // Splits at the last dot because the module part may hold one: GAMMA.DLL.End gives
            // GAMMA.DLL and End, where the first dot would give GAMMA and DLL.End.
            const std::size_t dot = text.rfind('.');
            std::string dll(text.substr(0, dot));
            const std::string_view function = text.substr(dot + 1);
            if (function.starts_with('#')) {
                return std::nullopt;
            }
            // The loader list holds names with their extension, so beta has to become beta.dll
            // before the search.
            if (!dll.ends_with(".dll") && !dll.ends_with(".DLL")) {
                dll += ".dll";
            }
            return resolve(peb, find_module_by_hand(peb, widen(dll)), function, depth + 1);
        }
        // A zero slot is not refused here; it yields the module base itself.
        return module + rva;
    }
    return std::nullopt;
}

// Member order matters: the game is built on the host and the windows on the game, and destruction
// runs the other way. The bases are filled in by the constructor body once each image is built.
struct ChainFixture {
    SimHost host;
    SimGame game{host};
    SimWindows windows{&game};
    std::uint64_t alpha = 0, beta = 0, gamma = 0;

    ChainFixture() {
        auto a = std::make_unique<PeImage>("alpha.dll");
        // A forwarder is only text, so it can name beta before that module exists; the name is
        // looked up at resolve time.
        a->add_forwarder("Start", "beta.Middle");
        a->add_forwarder("ByOrdinal", "gamma.#1");
        a->add_forwarder("Loop", "alpha.Loop");
        alpha = windows.add_image(std::move(a), u"alpha.dll").base();
        auto b = std::make_unique<PeImage>("beta.dll");
        b->add_forwarder("Middle", "GAMMA.DLL.End");
        // Listed as BETA.dll while the forwarder says beta, so the chain works only if module
        // names match without case.
        beta = windows.add_image(std::move(b), u"BETA.dll").base();
        auto c = std::make_unique<PeImage>("gamma.dll");
        // End is added before Alpha on purpose: function order and sorted name order then differ,
        // which the table test depends on.
        c->add_export("End", reinterpret_cast<void*>(&answer_77));
        c->add_export("Alpha", reinterpret_cast<void*>(&answer_77));
        c->add_export_rva("Empty", 0);
        gamma = windows.add_image(std::move(c), u"gamma.dll").base();
    }
};

} // namespace

TEST(SimWindows, LoaderListsHoldTheModulesInOrder) {
    // Without a game the records live in the kit's own memory. The bases are made-up numbers,
    // which is fine because nothing here reads from them.
    SimWindows windows;
    windows.add_module(0x180000000, u"KERNELBASE.dll");
    windows.add_module(0x7FF800000000, u"kernel32.dll", u"C:\\Windows\\System32\\kernel32.dll");
    const Peb* peb = windows.peb();
    ASSERT_EQ(peb->ldr, windows.loader_data());
    EXPECT_EQ(find_module_by_hand(peb, u"kernelbase.dll"), 0x180000000u);
    EXPECT_EQ(find_module_by_hand(peb, u"KERNEL32.DLL"), 0x7FF800000000u);
    EXPECT_EQ(find_module_by_hand(peb, u"user32.dll"), 0u);

    // Every list runs through the same entries, each link at its own offset in the entry.
    struct List {
        const char* name;
        std::size_t head;  // offset in PEB_LDR_DATA
        std::size_t links; // offset in LDR_DATA_TABLE_ENTRY
    };
    const List lists[] = {{"load", 0x10, 0x00}, {"memory", 0x20, 0x10}, {"init", 0x30, 0x20}};
    for (const List& list : lists) {
        SCOPED_TRACE(list.name);
        const auto head = reinterpret_cast<std::uint64_t>(peb->ldr) + list.head;
        std::uint64_t link = at<std::uint64_t>(head);
        std::vector<std::uint64_t> bases;
        std::vector<std::u16string> names;
        // The cap of 10 ends the walk when a broken list never returns to its head; the comparison
        // of the bases then fails instead of the test hanging.
        while (link != head && bases.size() < 10) {
            // Links point to links, not to entry starts. In memory order the link sits at entry +
            // 0x10, so 0x10 comes off before other fields are read.
            const std::uint64_t entry = link - list.links;
            bases.push_back(at<std::uint64_t>(entry + 0x30));
            const auto length = at<std::uint16_t>(entry + 0x58);
            // The base name string starts at 0x58 and its buffer pointer lies 8 bytes further on,
            // at 0x60.
            const auto* buffer = at<const char16_t*>(entry + 0x60);
            names.emplace_back(buffer, length / 2);
            // The blink is at link + 8 and the flink comes first in a link, so following both must
            // lead back here. For the first entry the blink is the list head, which has the same
            // layout.
            EXPECT_EQ(at<std::uint64_t>(at<std::uint64_t>(link + 8)), link) << "blink->flink";
            link = at<std::uint64_t>(link);
        }
        EXPECT_EQ(bases, (std::vector<std::uint64_t>{0x180000000, 0x7FF800000000}));
        EXPECT_EQ(names, (std::vector<std::u16string>{u"KERNELBASE.dll", u"kernel32.dll"}));
    }
    const LdrDataTableEntry* entry = windows.entry(0);
    // The first module was added without a full name, so the system folder must have been put in
    // front.
    EXPECT_EQ(std::u16string_view(entry->full_dll_name.buffer, entry->full_dll_name.length / 2),
              u"C:\\Windows\\System32\\KERNELBASE.dll");
}

TEST(SimWindows, ExportResolvesThroughAForwarderChain) {
    ChainFixture f;
    const Peb* peb = f.windows.peb();
    const std::optional<std::uint64_t> start = resolve(peb, f.alpha, "Start", 0);
    const std::optional<std::uint64_t> end = resolve(peb, f.gamma, "End", 0);
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*start, *end) << "alpha.Start -> beta.Middle -> GAMMA.DLL.End";
    EXPECT_GT(*end, f.gamma);
    // The target function lives in the test program, so the image has to hold its own stub. An
    // address outside the image would not look like an export of gamma.
    EXPECT_LT(*end, f.gamma + 0x10000) << "the export is a jump inside its image";
    using Fn = std::uint32_t(QUARN_WINAPI*)();
    EXPECT_EQ(reinterpret_cast<Fn>(*start)(), 77u);

    EXPECT_FALSE(resolve(peb, f.alpha, "ByOrdinal", 0).has_value());
    EXPECT_FALSE(resolve(peb, f.alpha, "Loop", 0).has_value()) << "a forwarder loop ends";
    EXPECT_FALSE(resolve(peb, f.alpha, "start", 0).has_value()) << "names keep their case";
    const std::optional<std::uint64_t> empty = resolve(peb, f.gamma, "Empty", 0);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, f.gamma) << "a zero function slot is there to be refused";
}

// Reads the tables directly rather than through the resolver, so that a mistake shared by image
// and resolver is less likely to go unseen.
TEST(SimWindows, ExportTablesFollowTheFormat) {
    ChainFixture f;
    const std::uint64_t module = f.gamma;
    const std::uint64_t nt = module + at<std::uint32_t>(module + 0x3C);
    EXPECT_EQ(at<std::uint16_t>(nt + 4), k_machine_amd64);
    EXPECT_EQ(at<std::uint32_t>(nt + 24 + k_rva_count_field), 16u);
    const std::uint64_t dir = module + at<std::uint32_t>(nt + 24 + k_data_directories_field);
    EXPECT_STREQ(reinterpret_cast<const char*>(module + at<std::uint32_t>(dir + 12)), "gamma.dll");
    EXPECT_EQ(at<std::uint32_t>(dir + 16), 1u) << "ordinal base";
    EXPECT_EQ(at<std::uint32_t>(dir + 20), 3u);
    EXPECT_EQ(at<std::uint32_t>(dir + 24), 3u);
    // Names sorted; each name's ordinal entry indexes the function table.
    const std::uint64_t names = module + at<std::uint32_t>(dir + 32);
    const std::uint64_t ordinals = module + at<std::uint32_t>(dir + 36);
    const char* expected[] = {"Alpha", "Empty", "End"};
    // The functions were added as End 0, Alpha 1, Empty 2. Sorted by name they become Alpha,
    // Empty, End, hence the indices 1, 2, 0.
    const std::uint16_t indices[] = {1, 2, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_STREQ(reinterpret_cast<const char*>(module + at<std::uint32_t>(names + 4 * i)),
                     expected[i]);
        EXPECT_EQ(at<std::uint16_t>(ordinals + 2 * i), indices[i]);
    }
    // The by-ordinal forwarder's text sits inside alpha's export directory.
    const std::uint64_t alpha_nt = f.alpha + at<std::uint32_t>(f.alpha + 0x3C);
    const std::uint32_t alpha_dir_rva = at<std::uint32_t>(alpha_nt + 24 + k_data_directories_field);
    const std::uint32_t alpha_dir_size =
        at<std::uint32_t>(alpha_nt + 24 + k_data_directories_field + 4);
    const std::uint64_t alpha_functions = f.alpha + at<std::uint32_t>(f.alpha + alpha_dir_rva + 28);
    // ByOrdinal was alpha's second export, so its slot is index 1, 4 bytes into the function
    // table.
    const std::uint32_t by_ordinal = at<std::uint32_t>(alpha_functions + 4);
    EXPECT_GE(by_ordinal, alpha_dir_rva);
    EXPECT_LT(by_ordinal, alpha_dir_rva + alpha_dir_size);
    EXPECT_STREQ(reinterpret_cast<const char*>(f.alpha + by_ordinal), "gamma.#1");
    // Ordinal 1 of gamma is its first function.
    const std::uint64_t gamma_functions = module + at<std::uint32_t>(dir + 28);
    // With an ordinal base of 1, ordinal 1 means index 0, the slot of End.
    EXPECT_EQ(module + at<std::uint32_t>(gamma_functions),
              *resolve(f.windows.peb(), module, "End", 0));
}

TEST(SimWindows, ImportDirectoryListsModulesAndBoundSlots) {
    SimWindows windows;
    PeImage image("game.exe");
    // Covers both kinds of import: VirtualAlloc by name with an address already bound, and an
    // entry with an empty name, which is imported by ordinal 12.
    image.add_import("KERNEL32.dll", {{"VirtualAlloc", 0, 0x1111}, {"", 12, 0}});
    image.add_import("USER32.dll", {{"GetAsyncKeyState", 0, 0}});
    const std::uint64_t base = image.build();
    const std::uint64_t nt = base + at<std::uint32_t>(base + 0x3C);
    const std::uint64_t directories = nt + 24 + k_data_directories_field;
    // The import directory is the second data directory, so its RVA is at 8 and its size at 12.
    // The size counts three descriptors: two modules and the zero one that closes the list.
    const std::uint64_t descriptors = base + at<std::uint32_t>(directories + 8);
    EXPECT_EQ(at<std::uint32_t>(directories + 12), 3u * k_import_descriptor_size);

    EXPECT_STREQ(reinterpret_cast<const char*>(base + at<std::uint32_t>(descriptors + 12)),
                 "KERNEL32.dll");
    const std::uint64_t lookup = base + at<std::uint32_t>(descriptors + 0);
    // The descriptor names two parallel tables: the lookup table at offset 0 says what is
    // imported, the address table at 16 holds the bound pointers.
    const std::uint64_t addresses = base + at<std::uint32_t>(descriptors + 16);
    const std::uint64_t by_name = at<std::uint64_t>(lookup);
    EXPECT_EQ(by_name & k_import_by_ordinal, 0u);
    // A by-name entry points to a 2-byte hint followed by the text, so the name starts 2 bytes in.
    EXPECT_STREQ(reinterpret_cast<const char*>(base + by_name + 2), "VirtualAlloc");
    EXPECT_EQ(at<std::uint64_t>(addresses), 0x1111u) << "bound slot";
    EXPECT_EQ(image.import_slot("KERNEL32.dll", "VirtualAlloc"), addresses);
    EXPECT_EQ(at<std::uint64_t>(lookup + 8), k_import_by_ordinal | 12);
    EXPECT_EQ(at<std::uint64_t>(lookup + 16), 0u) << "the lookup table ends";

    const std::uint64_t second = descriptors + k_import_descriptor_size;
    EXPECT_STREQ(reinterpret_cast<const char*>(base + at<std::uint32_t>(second + 12)),
                 "USER32.dll");
    const std::uint64_t closing = second + k_import_descriptor_size;
    // A descriptor is five 4-byte fields, and a reader stops at the one that is all zero.
    for (int field = 0; field < 5; ++field) {
        EXPECT_EQ(at<std::uint32_t>(closing + 4 * field), 0u);
    }
}

TEST(SimWindows, ModulesAreKnownToTheMemoryMapAndToLoadLibrary) {
    ChainFixture f;
    using QueryFn = std::size_t(QUARN_WINAPI*)(void*, const void*, void*, std::size_t);
    const auto query =
        reinterpret_cast<QueryFn>(SimGame::simulated_import(quarn::rt::GameImport::VirtualQueryEx));
    MemoryBasicInformation info{};
    // The query returns the number of bytes it filled in, 48 for the x64 structure; 0 would mean
    // failure.
    ASSERT_EQ(query(reinterpret_cast<void*>(k_current_process),
                    reinterpret_cast<const void*>(f.beta), &info, sizeof info),
              48u);
    EXPECT_EQ(info.state, k_mem_commit);
    EXPECT_EQ(info.allocation_base, f.beta);
    using LoadFn = void*(QUARN_WINAPI*)(const char*, void*, std::uint32_t);
    const auto load =
        reinterpret_cast<LoadFn>(SimGame::simulated_import(quarn::rt::GameImport::LoadLibraryExA));
    // Found through the narrow name that add_image registered with the game, again without regard
    // to case.
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(load("beta.DLL", nullptr, 0)), f.beta);
    EXPECT_EQ(load("missing.dll", nullptr, 0), nullptr) << "nothing is ever loaded";
}

namespace {

// The system comes last because it refers to the game and the windows, and so it is also destroyed
// before them.
struct SystemFixture {
    SimHost host;
    SimGame game{host};
    SimWindows windows{&game};
    SimSystem system;

    explicit SystemFixture(SystemModules modules = {}) : system(game, windows, modules) {}

    // Looks a function up as the library would, through the loader list and the export tables. A
    // failed lookup is recorded without stopping the test, and the null returned must then not be
    // called.
    template <class Fn>
    Fn function(std::u16string_view module, std::string_view name) {
        const std::optional<std::uint64_t> address =
            resolve(windows.peb(), find_module_by_hand(windows.peb(), module), name, 0);
        EXPECT_TRUE(address.has_value()) << std::string(name);
        return address ? reinterpret_cast<Fn>(*address) : nullptr;
    }
};

using ProtectFn = std::int32_t(QUARN_WINAPI*)(void*, std::size_t, std::uint32_t, std::uint32_t*);

} // namespace

TEST(SimSystem, KernelFunctionsForwardToKernelbaseAndChangeRealPages) {
    SystemFixture f;
    const auto protect = f.function<ProtectFn>(u"kernel32.dll", "VirtualProtect");
    EXPECT_EQ(protect, f.function<ProtectFn>(u"kernelbase.dll", "VirtualProtect"))
        << "kernel32 forwards to kernelbase";
    constexpr std::uint64_t k_code = 0x350170;
    const std::uint8_t code[] = {0x48, 0x8B};
    f.game.write_code(k_code, code);
    auto* site = reinterpret_cast<std::uint8_t*>(f.game.address(k_code));
    std::uint32_t old = 0;
    ASSERT_EQ(protect(site, 2, k_page_execute_readwrite, &old), 1);
    EXPECT_EQ(old, k_page_execute_read);
    // This store would fault if only the memory map had changed and the page itself had stayed
    // execute-read.
    site[0] = 0xE9; // writable for real now
    EXPECT_EQ(f.game.regions().query(f.game.address(k_code)).protect, k_page_execute_readwrite);

    // With the default plan the fault hits just the next call: the first protect below fails and
    // the second succeeds.
    f.system.inject(SystemFault::VirtualProtectFails);
    EXPECT_EQ(protect(site, 2, k_page_execute_read, &old), 0);
    EXPECT_EQ(protect(site, 2, k_page_execute_read, &old), 1);
    EXPECT_EQ(protect(site, 2, k_page_execute_read, nullptr), 0) << "no cell for the old value";
    const std::vector<ProtectCall> calls = f.system.protect_calls();
    // Refused calls are recorded as well, so all four appear.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].ok);
    EXPECT_FALSE(calls[1].ok);
    EXPECT_EQ(calls[0].address, f.game.address(k_code));
}

TEST(SimSystem, KernelExportsItselfWithoutKernelbase) {
    // With kernelbase absent, a forwarder would lead to a module that is not in the list and
    // resolve to nothing. The lookup below succeeds only because kernel32 exports the function
    // itself.
    SystemFixture f({.kernelbase = false});
    EXPECT_EQ(find_module_by_hand(f.windows.peb(), u"kernelbase.dll"), 0u);
    using PidFn = std::uint32_t(QUARN_WINAPI*)();
    f.system.set_process_id(4321);
    EXPECT_EQ(f.function<PidFn>(u"kernel32.dll", "GetCurrentProcessId")(), 4321u);
}

TEST(SimSystem, EnvironmentKeysAndWindowsAnswerWhatTheTestSet) {
    SystemFixture f;
    using EnvFn = std::uint32_t(QUARN_WINAPI*)(const char16_t*, char16_t*, std::uint32_t);
    const auto env = f.function<EnvFn>(u"kernelbase.dll", "GetEnvironmentVariableW");
    f.system.set_environment(u"QUARN_DEBUG", u"1");
    char16_t buffer[8] = {};
    // The name matches without case, and on success the count leaves out the NUL.
    EXPECT_EQ(env(u"quarn_debug", buffer, 8), 1u);
    EXPECT_EQ(std::u16string_view(buffer), u"1");
    // The value 1 needs two units with its NUL, so a buffer of one is refused with 2, a count that
    // does include the NUL.
    EXPECT_EQ(env(u"QUARN_DEBUG", buffer, 1), 2u) << "too small: the size needed";
    EXPECT_EQ(env(u"MISSING", buffer, 8), 0u);

    using KeyFn = std::int16_t(QUARN_WINAPI*)(std::int32_t);
    const auto key = f.function<KeyFn>(u"user32.dll", "GetAsyncKeyState");
    EXPECT_EQ(key(0x77), 0);
    f.system.press_key(0x77);
    // The state 0x8000 read as a signed 16-bit value is -32768, so a held key shows as a negative
    // answer.
    EXPECT_LT(key(0x77), 0) << "bit 15 while held";

    using ForegroundFn = void*(QUARN_WINAPI*)();
    using OwnerFn = std::uint32_t(QUARN_WINAPI*)(void*, std::uint32_t*);
    const auto foreground = f.function<ForegroundFn>(u"user32.dll", "GetForegroundWindow");
    const auto owner = f.function<OwnerFn>(u"user32.dll", "GetWindowThreadProcessId");
    EXPECT_EQ(foreground(), nullptr);
    f.system.set_foreground_window(0x10010, k_default_process_id, 7);
    std::uint32_t process = 0;
    // The thread is the return value, while the process id comes back through the pointer.
    EXPECT_EQ(owner(foreground(), &process), 7u);
    EXPECT_EQ(process, k_default_process_id);

    using SetLongFn = std::int64_t(QUARN_WINAPI*)(void*, std::int32_t, std::int64_t);
    const auto set_long = f.function<SetLongFn>(u"user32.dll", "SetWindowLongPtrW");
    // A window word that was never set reads as 0, so the first call returns 0 as its previous
    // value.
    EXPECT_EQ(set_long(foreground(), -4, 0x1234), 0);
    EXPECT_EQ(set_long(foreground(), -4, 0x5678), 0x1234) << "the previous value comes back";
    EXPECT_EQ(f.system.window_long(0x10010, -4), 0x5678u);
}
