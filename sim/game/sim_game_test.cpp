/*
 * Exercises the simulated game process through the tables the mod library reads: stubs, memory
 * queries, allocations, pools, file functions and image headers. Each test builds a SimHost first
 * and a SimGame on top of it, so the game goes away before the host. A SimGame publishes itself in
 * QUARN_LINK and QUARN_GAME_TABLE, and import_of reads both to find the function a slot holds, so
 * the helpers here work only while a game is alive. What the simulated functions did is then
 * checked in the game's call records, the host's folder or the memory itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quarn-rt/host_link.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/game/sim_pool.hpp"
#include "sim/windows/pe_image.hpp"

using namespace quarn::sim;
using quarn::rt::GameImport;
using quarn::rt::GameTable;

namespace {

// What the library does: the function of an import slot is the 8 bytes at image base + RVA.
template <class Fn>
Fn import_of(GameImport function) {
    // The slot is read again on each use, so an import replaced through set_import or
    // use_real_import takes effect with the next lookup. Without a living SimGame the table
    // pointer is null and the next line would crash.
    const GameTable* table = QUARN_GAME_TABLE;
    const std::uint32_t rva = table->import_slots[static_cast<std::size_t>(function)];
    return *reinterpret_cast<Fn*>(QUARN_LINK.image_base + rva);
}

// Asks for the page at an address as a mod would, taking both the process handle and the query
// function from the import slots. A refused query fails the test but does not stop it; the caller
// then goes on with the zeroed info.
MemoryBasicInformation query(std::uint64_t address) {
    using QueryFn = std::size_t(QUARN_WINAPI*)(void*, const void*, void*, std::size_t);
    using ProcessFn = void*(QUARN_WINAPI*)();
    MemoryBasicInformation info{};
    const std::size_t answered = import_of<QueryFn>(GameImport::VirtualQueryEx)(
        import_of<ProcessFn>(GameImport::GetCurrentProcess)(), reinterpret_cast<void*>(address),
        &info, sizeof info);
    // The answer is the number of bytes filled in, and the 64-bit MEMORY_BASIC_INFORMATION has 48.
    EXPECT_EQ(answered, 48u);
    return info;
}

// Holds what six_arguments received, so that a test can compare each argument after the call
// through the stub.
struct Seen {
    std::uint64_t a, c, e, f;
    double b;
    float d;
};
Seen g_seen;

// Mixes integers and floating-point numbers on purpose. The Windows x64 convention picks the
// register by position, so a and c travel in integer registers, b and d in the second and fourth
// XMM registers, and e and f on the stack. A stub that loses one of the three kinds shows up here.
QUARN_WINAPI std::uint64_t six_arguments(std::uint64_t a, double b, std::uint64_t c, float d,
                                         std::uint64_t e, std::uint64_t f) {
    // The order follows the fields of Seen, integers first, not the order of the parameters.
    g_seen = {a, c, e, f, b, d};
    return a + c + e + f;
}

using SixFn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t, double, std::uint64_t, float,
                                           std::uint64_t, std::uint64_t);

} // namespace

TEST(SimGame, PublishesTheImageAndTheGameTable) {
    // The host stands outside the inner block so that the link can be looked at after the game has
    // been destroyed.
    SimHost host;
    {
        SimGame game(host);
        EXPECT_EQ(QUARN_LINK.image_base, game.image_base());
        EXPECT_EQ(QUARN_LINK.game_timestamp, k_game_build_timestamp);
        ASSERT_EQ(QUARN_GAME_TABLE, &game.game_table());
        EXPECT_EQ(std::memcmp(QUARN_GAME_TABLE->magic, "QUARGTB1", 8), 0);
        EXPECT_EQ(QUARN_GAME_TABLE->version, 1u);
        // Two things have to agree for each import: the offset in the table, and the 8 bytes at
        // that offset in the image, which must be the address of the simulated function.
        for (std::size_t i = 0; i < quarn::rt::k_game_import_count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(QUARN_GAME_TABLE->import_slots[i], k_import_slot_offsets[i]);
            EXPECT_EQ(game.read<std::uint64_t>(k_import_slot_offsets[i]),
                      reinterpret_cast<std::uintptr_t>(
                          SimGame::simulated_import(static_cast<GameImport>(i))));
        }
        EXPECT_GE(game.image_size(), k_image_span);
    }
    // Destroying the game withdraws the link, so a later test starts without a stale image base or
    // table.
    EXPECT_EQ(QUARN_GAME_TABLE, nullptr);
    EXPECT_EQ(QUARN_LINK.image_base, 0u);
}

TEST(SimGame, StubHandsItsArgumentsOnAndRecordsThem) {
    SimHost host;
    SimGame game(host);
    constexpr std::uint64_t k_offset = 0x4E258A0;
    // The callback sits behind a stub at this offset, and the call below goes to the image
    // address, so the arguments pass through the stub before they reach six_arguments.
    game.place_function(k_offset, reinterpret_cast<void*>(&six_arguments));
    const auto call = reinterpret_cast<SixFn>(game.address(k_offset));
    // Has to come before the call, because the record takes the thread id the host reports at that
    // time.
    host.set_thread_id(42);
    const std::uint64_t answer = call(1, 2.5, 3, 4.25f, 0x5555555555, 0x6666666666);
    // The two floating-point arguments are not part of the sum; they are checked through g_seen
    // instead.
    EXPECT_EQ(answer, 1 + 3 + 0x5555555555u + 0x6666666666u) << "the callback's answer returns";
    EXPECT_EQ(g_seen.a, 1u);
    EXPECT_EQ(g_seen.b, 2.5);
    EXPECT_EQ(g_seen.c, 3u);
    EXPECT_EQ(g_seen.d, 4.25f);
    EXPECT_EQ(g_seen.e, 0x5555555555u);
    EXPECT_EQ(g_seen.f, 0x6666666666u);

    const std::vector<GameCall> calls = game.calls_to(k_offset);
    // Asserted rather than expected, since the lines below index into the vector.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 1u);
    // The index counts parameters of all kinds, not just the doubles: b is the second parameter,
    // so it is found at 1, and the float d at 3.
    EXPECT_EQ(calls[0].double_arg(1), 2.5);
    EXPECT_EQ(calls[0].args[2], 3u);
    EXPECT_EQ(calls[0].float_arg(3), 4.25f);
    EXPECT_EQ(calls[0].args[4], 0x5555555555u);
    EXPECT_EQ(calls[0].args[5], 0x6666666666u);
    EXPECT_EQ(calls[0].thread_id, 42u);
}

TEST(SimGame, StubWithoutCallbackAnswersItsResult) {
    SimHost host;
    SimGame game(host);
    constexpr std::uint64_t k_offset = 0x350170;
    // With no callback the stub has nothing to run and returns the given number, but it still
    // records the call.
    game.place_function(k_offset, nullptr, 0x1234);
    using Fn = std::uint64_t(QUARN_WINAPI*)(std::uint64_t);
    const auto call = reinterpret_cast<Fn>(game.address(k_offset));
    EXPECT_EQ(call(7), 0x1234u);
    // Changes the answer of the stub already in place; the function pointer taken above stays
    // good.
    game.set_result(k_offset, 99);
    EXPECT_EQ(call(8), 99u);
    // Unlike calls_to, this returns the calls of the whole game in the order they were made, 7
    // before 8.
    const std::vector<GameCall> calls = game.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[0], 7u);
    EXPECT_EQ(calls[1].args[0], 8u);
    game.clear_calls();
    EXPECT_TRUE(game.calls().empty());
}

TEST(SimGame, RealCodeRunsWhereItIsWritten) {
    SimHost host;
    SimGame game(host);
    constexpr std::uint64_t k_offset = 0x2A6520;
    const std::uint8_t code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
    // No stub is involved here: the bytes run as they are, which is why the test can compare them
    // with the array afterwards.
    game.write_code(k_offset, code);
    using Fn = std::uint32_t(QUARN_WINAPI*)();
    EXPECT_EQ(reinterpret_cast<Fn>(game.address(k_offset))(), 42u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(game.address(k_offset)), code, 6), 0);
    // Once written, the page reports as executable and readable but not writable, like the code
    // pages of a loaded image.
    EXPECT_EQ(query(game.address(k_offset)).protect, k_page_execute_read);
}

TEST(SimGame, MemoryQueriesAnswerEveryKindOfPage) {
    SimHost host;
    SimGame game(host);
    const std::uint64_t deep = 0x4E2F530;
    // Writing is enough to commit the page: no commit call comes before it, and the first row
    // below expects the page to be readable and writable.
    game.write<std::uint32_t>(deep, 7);
    // Three neighbouring pages get three different protections, so a query that ran past a page
    // boundary would give a wrong protection or a region that is too large.
    game.commit(0x5000000, 0x1000, k_page_readonly);
    game.commit(0x5001000, 0x1000, k_page_noaccess);
    game.commit(0x5002000, 0x1000, k_page_readwrite | k_page_guard);
    // One address to ask about and the answer expected for it; name appears in the failure
    // message.
    struct Row {
        const char* name;
        std::uint64_t address;
        std::uint32_t state;
        std::uint32_t protect;
    };
    const Row rows[] = {
        {"written data", game.address(deep), k_mem_commit, k_page_readwrite},
        {"untouched image page", game.address(0x8000000), k_mem_reserve, 0},
        {"read-only", game.address(0x5000010), k_mem_commit, k_page_readonly},
        {"no access", game.address(0x5001FFF), k_mem_commit, k_page_noaccess},
        {"guard page", game.address(0x5002000), k_mem_commit, k_page_readwrite | k_page_guard},
        {"beyond the image", game.address(game.image_size()) + 0x100000000, k_mem_free,
         k_page_noaccess},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MemoryBasicInformation info = query(row.address);
        // The base is the start of the page asked about, not of the whole run. For offset
        // 0x5001FFF, the last byte of its page, it is offset 0x5001000.
        EXPECT_EQ(info.base_address, row.address & ~0xFFFull);
        EXPECT_EQ(info.state, row.state);
        EXPECT_EQ(info.protect, row.protect);
        EXPECT_GT(info.region_size, 0u);
        // Free memory belongs to no allocation, so the allocation base and the type are checked
        // only for pages of the image.
        if (row.state != k_mem_free) {
            EXPECT_EQ(info.allocation_base, game.image_base());
            EXPECT_EQ(info.type, k_mem_image);
        }
    }
    EXPECT_EQ(game.read<std::uint32_t>(deep), 7u);
    // A run of equal pages answers as one region, cut where the next one differs.
    const MemoryBasicInformation read_only = query(game.address(0x5000000));
    // The page at 0x5001000 is committed too, but with no access, so the read-only run ends after
    // one page.
    EXPECT_EQ(read_only.region_size, 0x1000u);
    // One page above the written one nothing is committed. The address rounds down to offset
    // 0x4E30000, so the region should be 0x1D0000 bytes long and reach 0x5000000.
    const MemoryBasicInformation reserved = query(game.address(deep + 0x1000));
    EXPECT_EQ(reserved.state, k_mem_reserve);
    EXPECT_EQ(reserved.base_address + reserved.region_size, game.address(0x5000000))
        << "reserved up to the next committed page";
}

TEST(SimGame, MemoryQueryRefusesWhatWindowsRefuses) {
    SimHost host;
    SimGame game(host);
    using QueryFn = std::size_t(QUARN_WINAPI*)(void*, const void*, void*, std::size_t);
    const auto virtual_query = import_of<QueryFn>(GameImport::VirtualQueryEx);
    MemoryBasicInformation info{};
    // The pseudo handle for the current process, which needs no closing. It is passed directly
    // here so that a wrong handle can be tried next to it.
    void* self = reinterpret_cast<void*>(k_current_process);
    const void* at = reinterpret_cast<const void*>(game.image_base());
    // 40 bytes cannot hold the 48-byte structure, and the function answers 0 rather than filling
    // in a part.
    EXPECT_EQ(virtual_query(self, at, &info, 40), 0u) << "buffer too small";
    EXPECT_EQ(virtual_query(nullptr, at, &info, 48), 0u) << "not this process";
    // The first address past user space is already refused, so the limit itself is not a valid
    // address.
    EXPECT_EQ(virtual_query(self, reinterpret_cast<const void*>(k_user_space_end), &info, 48), 0u);
    game.inject(GameFault::VirtualQueryFails);
    EXPECT_EQ(virtual_query(self, at, &info, 48), 0u);
    EXPECT_EQ(virtual_query(self, at, &info, 48), 48u) << "the fault fired once";
    // Of the five calls above four were refused, three for their arguments and one by the fault,
    // which leaves one.
    EXPECT_EQ(game.memory_query_count(), 1u) << "only answered queries count";
}

TEST(SimGame, TestMemoryCanStandForGameMemory) {
    SimHost host;
    SimGame game(host);
    // Regions are described in whole pages, so the buffer has to begin on a page boundary. Being
    // static, it also outlives the game that refers to it.
    alignas(4096) static std::uint8_t buffer[3 * 4096];
    game.add_region(buffer, 2 * 4096, k_page_readwrite);
    game.add_region(buffer + 2 * 4096, 4096, k_page_readwrite | k_page_guard);
    const auto base = reinterpret_cast<std::uintptr_t>(buffer);
    EXPECT_EQ(query(base + 10).protect, k_page_readwrite);
    // Both pages of the first region count, and the region ends where the guard page begins,
    // although the buffer itself goes on.
    EXPECT_EQ(query(base).region_size, 2u * 4096);
    EXPECT_EQ(query(base + 2 * 4096).protect, k_page_readwrite | k_page_guard);
    buffer[2 * 4096] = 1; // the real memory stays usable: only the answer says guard
}

TEST(SimGame, VirtualAllocReservesWhereAskedAndRefusesOverlaps) {
    SimHost host;
    SimGame game(host);
    using AllocFn = void*(QUARN_WINAPI*)(void*, std::size_t, std::uint32_t, std::uint32_t);
    const auto virtual_alloc = import_of<AllocFn>(GameImport::VirtualAlloc);
    // The size need not be a multiple of a page. The write to byte 99 shows that the memory is
    // really there.
    void* anywhere = virtual_alloc(nullptr, 100, k_mem_commit | k_mem_reserve, k_page_readwrite);
    ASSERT_NE(anywhere, nullptr);
    static_cast<char*>(anywhere)[99] = 1;
    // Memory from VirtualAlloc is private, while the pages of the game answer as image memory.
    EXPECT_EQ(query(reinterpret_cast<std::uintptr_t>(anywhere)).type, k_mem_private);
    // Reservations begin on the allocation granularity, the image's too, as under Windows.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(anywhere) % k_allocation_granularity, 0u);
    EXPECT_EQ(game.image_base() % k_allocation_granularity, 0u);

    // Just above the image, where a relay page goes.
    const std::uint64_t above = game.image_base() + game.image_size();
    void* near = virtual_alloc(reinterpret_cast<void*>(above), 4096, k_mem_commit | k_mem_reserve,
                               k_page_readwrite);
    if (near != nullptr) { // another mapping of the process may sit there
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(near), above);
        const MemoryBasicInformation info = query(above);
        EXPECT_EQ(info.state, k_mem_commit);
        EXPECT_EQ(info.allocation_base, above);
    }
    // The inter-mod bus asks for fixed addresses far from everything else.
    constexpr std::uint64_t k_bus = 0x515541000000;
    void* bus = virtual_alloc(reinterpret_cast<void*>(k_bus), 0x40000, k_mem_commit | k_mem_reserve,
                              k_page_readwrite);
    // Asserted because the next line writes to the last of the 0x40000 bytes, which would crash if
    // the reservation had failed.
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bus), k_bus);
    static_cast<char*>(bus)[0x3FFFF] = 1;
    EXPECT_EQ(virtual_alloc(bus, 0x40000, k_mem_commit | k_mem_reserve, k_page_readwrite), nullptr)
        << "taken";
    // The address lies on a 64 KiB boundary if the image base does, so the refusal comes from the
    // overlap and not from a crooked address.
    EXPECT_EQ(virtual_alloc(reinterpret_cast<void*>(game.image_base() + 0x10000), 4096,
                            k_mem_commit | k_mem_reserve, k_page_readwrite),
              nullptr)
        << "inside the image";
    // The same request succeeded at the top of the test, so the null can only come from the fault.
    game.inject(GameFault::VirtualAllocFails);
    EXPECT_EQ(virtual_alloc(nullptr, 100, k_mem_commit | k_mem_reserve, k_page_readwrite), nullptr);
    std::uint32_t old = 0;
    // Protection works by page, so asking for 100 bytes changes the page that holds them. The old
    // value is what VirtualAlloc had set.
    EXPECT_TRUE(game.virtual_protect(reinterpret_cast<std::uintptr_t>(anywhere), 100,
                                     k_page_execute_read, &old));
    EXPECT_EQ(old, k_page_readwrite);
    EXPECT_EQ(query(reinterpret_cast<std::uintptr_t>(anywhere)).protect, k_page_execute_read);
    // As under Windows, a release takes the size 0 and gives back the whole reservation;
    // afterwards the query finds the address free.
    EXPECT_TRUE(game.virtual_free(reinterpret_cast<std::uintptr_t>(anywhere), 0, k_mem_release));
    EXPECT_EQ(query(reinterpret_cast<std::uintptr_t>(anywhere)).state, k_mem_free);
}

TEST(SimGamePools, HeaderSitsBehindTheImageOffsetAndSlotsChangeGeneration) {
    SimHost host;
    SimGame game(host);
    SimPool& peds = game.make_pool(0, {.item_size = 0x200, .item_count = 3});
    // The image holds the absolute address of the header at this offset, so reading the slot leads
    // to the pool as it would for a mod.
    const std::uint64_t header_address = game.read<std::uint64_t>(k_pool_pointer_offsets[0]);
    ASSERT_EQ(header_address, peds.header_address());
    EXPECT_EQ(header_address % 8, 0u);
    const auto* header = reinterpret_cast<const PoolHeader*>(header_address);
    EXPECT_EQ(header->item_size, 0x200u);
    EXPECT_EQ(header->item_count, 3u);
    EXPECT_EQ(header->first_item, peds.item_address(0));
    EXPECT_EQ(header->first_item % 8, 0u);
    EXPECT_EQ(header->alive_mask, k_default_alive_mask);
    EXPECT_EQ(query(header->first_item).state, k_mem_commit);

    const std::uint32_t slot = peds.spawn();
    ASSERT_EQ(slot, 0u);
    const auto* flags = reinterpret_cast<const std::uint32_t*>(header->flags);
    // Alive means that all bits of the mask are set, not just some, hence the comparison with the
    // mask itself.
    EXPECT_EQ(flags[0] & header->alive_mask, header->alive_mask);
    const std::uint32_t first = peds.generation(0);
    // A generation joins the generation bits of the flags with the slot index; the 0 is the index
    // of this slot.
    EXPECT_EQ(first, (flags[0] & k_generation_mask) | 0);
    peds.kill(0);
    EXPECT_FALSE(peds.alive(0));
    EXPECT_EQ(peds.spawn(), 0u) << "the freed slot is used again";
    // The index is 0 again, so only the changed generation tells an old handle to the dead item
    // from one to the new item.
    EXPECT_NE(peds.generation(0), first);
    EXPECT_EQ(peds.spawn(), 1u);
    EXPECT_EQ(peds.spawn(), 2u);
    // A full pool answers with its item count, here 3, which is one past the last slot and so
    // never a valid index.
    EXPECT_EQ(peds.spawn(), 3u) << "full";
    EXPECT_EQ(peds.generation(2), 2u) << "the slot index is part of the generation";
}

namespace {

using AttributesFn = std::uint32_t(QUARN_WINAPI*)(const char16_t*);
using CreateDirFn = std::int32_t(QUARN_WINAPI*)(const char16_t*, void*);
using DeleteFn = std::int32_t(QUARN_WINAPI*)(const char16_t*);
using MoveFn = std::int32_t(QUARN_WINAPI*)(const char16_t*, const char16_t*, std::uint32_t);
using FindFirstFn = void*(QUARN_WINAPI*)(const char16_t*, std::uint8_t*);
using FindNextFn = std::int32_t(QUARN_WINAPI*)(void*, std::uint8_t*);
using FindCloseFn = std::int32_t(QUARN_WINAPI*)(void*);

// The parts of a find record that the tests compare.
struct FoundEntry {
    std::u16string name;
    std::uint32_t attributes;
    std::uint64_t size;
};

// Reads the fields at their offsets in WIN32_FIND_DATAW. The structure is handled as plain bytes,
// so memcpy is used for the numbers.
FoundEntry decode(const std::uint8_t* data) {
    FoundEntry entry{};
    std::uint32_t high = 0, low = 0;
    std::memcpy(&entry.attributes, data, 4);
    std::memcpy(&high, data + 28, 4);
    std::memcpy(&low, data + 32, 4);
    // The high half comes first in the record. A high half of 1 and a low half of 5 would give
    // 4294967301 bytes.
    entry.size = (std::uint64_t{high} << 32) | low;
    const auto* name = reinterpret_cast<const char16_t*>(data + 44);
    // The name field has room for 260 characters; the bound keeps the loop inside it even if the
    // terminating zero were missing.
    for (int i = 0; i < 260 && name[i] != 0; ++i) {
        entry.name.push_back(name[i]);
    }
    return entry;
}

// Collects a complete listing: find first, find next until it answers 0, then close. An empty
// result means that the first search failed, and then there is no handle to close.
std::vector<FoundEntry> list(const char16_t* pattern) {
    // The size of WIN32_FIND_DATAW: 44 bytes before the name, 520 for the name and 28 for the
    // short name.
    std::uint8_t data[592];
    std::vector<FoundEntry> found;
    void* handle = import_of<FindFirstFn>(GameImport::FindFirstFileW)(pattern, data);
    if (reinterpret_cast<std::uint64_t>(handle) == k_invalid_handle_value) {
        return found;
    }
    // The first call has already delivered an entry, so it must be decoded before asking for the
    // next one.
    do {
        found.push_back(decode(data));
    } while (import_of<FindNextFn>(GameImport::FindNextFileW)(handle, data) != 0);
    // Needed even in a test, since the game reports a listing left open as a problem.
    EXPECT_EQ(import_of<FindCloseFn>(GameImport::FindClose)(handle), 1);
    return found;
}

} // namespace

TEST(SimGameFiles, AttributesFoldersDeletionAndMoves) {
    SimHost host;
    SimGame game(host);
    // The host's folder appears to the game as C:\game, with forward slashes here and backslashes
    // there. The folders on the way to the file are made as well, as the checks below show.
    host.folder().write("mods/quarn_sembla/settings.toml", "a");
    const auto attributes = import_of<AttributesFn>(GameImport::GetFileAttributesW);
    EXPECT_EQ(attributes(u"C:\\game\\mods"), k_file_attribute_directory);
    EXPECT_EQ(attributes(u"C:\\game\\mods\\quarn_sembla\\settings.toml"), k_file_attribute_normal);
    EXPECT_EQ(attributes(u"C:\\game\\missing"), k_invalid_file_attributes);
    EXPECT_EQ(attributes(u"D:\\elsewhere"), k_invalid_file_attributes);

    const auto make_dir = import_of<CreateDirFn>(GameImport::CreateDirectoryW);
    EXPECT_EQ(make_dir(u"C:\\game\\mods\\other", nullptr), 1);
    EXPECT_EQ(make_dir(u"C:\\game\\mods\\other", nullptr), 0) << "exists already";
    // Folder a does not exist, so b has no parent to be made in.
    EXPECT_EQ(make_dir(u"C:\\game\\a\\b", nullptr), 0) << "only the last folder is made";
    EXPECT_TRUE(host.folder().exists("mods/other"));

    const auto move = import_of<MoveFn>(GameImport::MoveFileExW);
    host.folder().write("x.tmp", "new");
    host.folder().write("x", "old");
    EXPECT_EQ(move(u"C:\\game\\x.tmp", u"C:\\game\\x", 0), 0) << "no replacing without the flag";
    EXPECT_EQ(move(u"C:\\game\\x.tmp", u"C:\\game\\x",
                   k_movefile_replace_existing | k_movefile_write_through),
              1);
    EXPECT_EQ(host.folder().read("x"), "new");
    EXPECT_FALSE(host.folder().exists("x.tmp"));
    const std::vector<ImportCall> calls = game.import_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().function, GameImport::MoveFileExW);
    // Records name files relative to the game folder and with forward slashes, not by the path
    // that was passed.
    EXPECT_EQ(calls.back().path, "x.tmp");
    EXPECT_EQ(calls.back().path2, "x");
    // The value is the flags of the move: replace existing is 1 and write through is 8, together
    // 9.
    EXPECT_EQ(calls.back().value, 9u);

    const auto remove = import_of<DeleteFn>(GameImport::DeleteFileW);
    EXPECT_EQ(remove(u"C:\\game\\x"), 1);
    EXPECT_EQ(remove(u"C:\\game\\x"), 0);
    EXPECT_EQ(remove(u"C:\\game\\mods"), 0) << "not a file";
}

TEST(SimGameFiles, ListingShowsDotsSizesAndFolders) {
    SimHost host;
    SimGame game(host);
    host.folder().write("mods/models/b.glb", "12345");
    host.folder().write("mods/models/a.vrm", "");
    host.folder().make_dir("mods/models/sub");
    // The names are expected in order, dots first, although b.glb was written before a.vrm.
    const std::vector<FoundEntry> found = list(u"C:\\game\\mods\\models\\*");
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].name, u".");
    EXPECT_EQ(found[1].name, u"..");
    EXPECT_EQ(found[2].name, u"a.vrm");
    EXPECT_EQ(found[3].name, u"b.glb");
    EXPECT_EQ(found[3].size, 5u);
    EXPECT_EQ(found[3].attributes, k_file_attribute_normal);
    EXPECT_EQ(found[4].name, u"sub");
    EXPECT_EQ(found[4].attributes, k_file_attribute_directory);

    const std::vector<FoundEntry> one = list(u"C:\\game\\mods\\models\\b.glb");
    ASSERT_EQ(one.size(), 1u) << "a plain path finds the file itself";
    EXPECT_EQ(one[0].size, 5u);
    // No match at all looks like a failed search, without even the dots.
    EXPECT_TRUE(list(u"C:\\game\\mods\\models\\none.glb").empty());
    EXPECT_TRUE(list(u"C:\\game\\nowhere\\*").empty());
}

TEST(SimGameFiles, FaultsFireOnceAndAMissingFunctionIsZero) {
    struct Row {
        const char* name;
        GameFault fault;
    };
    const Row rows[] = {
        {"move", GameFault::MoveFileFails},
        {"delete", GameFault::DeleteFileFails},
        {"create directory", GameFault::CreateDirectoryFails},
        {"find first", GameFault::FindFirstFileFails},
        {"attributes", GameFault::GetFileAttributesFails},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimHost host;
        SimGame game(host);
        // Each row has a fresh host and game, so neither the fault nor the files of one row reach
        // the next.
        game.inject(row.fault);
        for (int call = 0; call < 2; ++call) {
            // The file is there before both calls, so a failure can only come from the fault.
            host.folder().write("f.tmp", "z");
            std::int32_t ok = 0;
            switch (row.fault) {
            case GameFault::MoveFileFails:
                ok = import_of<MoveFn>(GameImport::MoveFileExW)(u"C:\\game\\f.tmp", u"C:\\game\\f",
                                                                9);
                break;
            case GameFault::DeleteFileFails:
                ok = import_of<DeleteFn>(GameImport::DeleteFileW)(u"C:\\game\\f.tmp");
                break;
            case GameFault::CreateDirectoryFails:
                // A different name for each call, because making the same folder twice would fail
                // for a reason of its own.
                ok = import_of<CreateDirFn>(GameImport::CreateDirectoryW)(
                    call == 0 ? u"C:\\game\\d0" : u"C:\\game\\d1", nullptr);
                break;
            case GameFault::FindFirstFileFails:
                // The result is turned into a yes or no: a failed search gives an empty list, a
                // working one the file itself.
                ok = list(u"C:\\game\\f.tmp").size() == 1;
                break;
            default:
                ok = import_of<AttributesFn>(GameImport::GetFileAttributesW)(u"C:\\game\\f.tmp") ==
                     k_file_attribute_normal;
                break;
            }
            // Call 0 has to fail and call 1 has to succeed, which is what firing once means.
            EXPECT_EQ(ok != 0, call == 1) << "call " << call;
        }
        EXPECT_EQ(game.faults_fired(row.fault), 1);
    }

    SimHost host;
    SimGame game(host);
    game.set_import(GameImport::MoveFileExW, nullptr);
    // A null import leaves zero in the slot, the sign for a mod that this function is not
    // available and must not be called.
    EXPECT_EQ(import_of<MoveFn>(GameImport::MoveFileExW), nullptr);
}

TEST(SimGameFiles, UnclosedListingIsReported) {
    SimHost host;
    {
        SimGame game(host);
        host.folder().write("a", "");
        std::uint8_t data[592];
        // The handle is dropped on purpose. The problem is looked for after the block, when the
        // game has ended.
        import_of<FindFirstFn>(GameImport::FindFirstFileW)(u"C:\\game\\*", data);
    }
    const std::vector<std::string> problems = host.take_problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("never closed"), std::string::npos);
}

TEST(SimGame, RealImportsExistUnderWindowsOnly) {
    SimHost host;
    SimGame game(host);
    // Both have to change together, because query passes the handle from one to the other.
    const bool real = game.use_real_import(GameImport::VirtualQueryEx) &&
                      game.use_real_import(GameImport::GetCurrentProcess);
#if defined(_WIN32)
    ASSERT_TRUE(real);
    game.write<std::uint32_t>(0x100, 1);
    const MemoryBasicInformation info = query(game.address(0x100));
    EXPECT_EQ(info.state, k_mem_commit) << "Windows itself answers for the image's pages";
    EXPECT_EQ(info.protect, k_page_readwrite);
    EXPECT_EQ(query(game.address(0x8000000)).state, k_mem_reserve);
#else
    EXPECT_FALSE(real);
    EXPECT_EQ(
        game.read<std::uint64_t>(k_import_slot_offsets[8]),
        reinterpret_cast<std::uintptr_t>(SimGame::simulated_import(GameImport::VirtualQueryEx)));
#endif
}

TEST(SimGame, ImageHeadersDescribeSectionsAndTheFunctionTable) {
    SimHost host;
    SimGame game(host);
    // Each row gives name, RVA, virtual size, raw size and characteristics. The raw size of .text
    // is smaller than its virtual size, so the end computed below shows which of them was used.
    const GameSection sections[] = {
        {".text", 0x1000, 0x3000000, 0x2FFF000, k_section_code},
        {".rdata", 0x3001000, 0x100000, 0x100000, 0x40000040},
        {".quarn", 0xB000000, 0x1000, 0x1000, k_section_code},
    };
    // The first function ends at 0x1040, where the second begins.
    const RuntimeFunction functions[] = {{0x1000, 0x1040, 0x3001000}, {0x1040, 0x10A0, 0x3001010}};
    game.write_pe_headers(sections, 0x3002000, sizeof functions);
    game.write_function_table(0x3002000, functions);

    const std::uint64_t base = game.image_base();
    EXPECT_EQ(game.read<std::uint16_t>(0), k_dos_magic);
    const auto nt = game.read<std::uint32_t>(0x3C);
    // The signature, file header and optional header take 24 + 0xF0 = 0x108 bytes, so from 0xEF8
    // they end at 0x1000, still within the first page.
    EXPECT_LE(nt, 0xEF8u);
    EXPECT_EQ(game.read<std::uint32_t>(nt), k_nt_signature);
    EXPECT_EQ(game.read<std::uint32_t>(nt + 8), k_game_build_timestamp);
    EXPECT_EQ(game.read<std::uint16_t>(nt + 24), k_optional_magic_pe32_plus);
    EXPECT_GE(game.read<std::uint32_t>(nt + 24 + k_rva_count_field), 4u);
    // Directory entries are 8 bytes, an RVA and a size. Offset 24 is entry 3, the exception
    // directory, and its size is two functions of 12 bytes.
    EXPECT_EQ(game.read<std::uint32_t>(nt + 24 + k_data_directories_field + 24), 0x3002000u);
    EXPECT_EQ(game.read<std::uint32_t>(nt + 24 + k_data_directories_field + 28), 24u);
    // The executable sections but the host's own give the code region.
    const auto count = game.read<std::uint16_t>(nt + 6);
    std::uint32_t start = 0xFFFFFFFF, end = 0;
    for (std::uint32_t i = 0, at = nt + 24 + 0xF0; i < count; ++i, at += 40) {
        // A section name fills up to 8 bytes without a terminator; the ninth byte stays zero and
        // ends the string.
        char name[9] = {};
        std::memcpy(name, reinterpret_cast<const void*>(base + at), 8);
        const auto characteristics = game.read<std::uint32_t>(at + 36);
        // This drops .rdata for not being executable and .quarn by its name, which leaves .text.
        if ((characteristics & k_section_execute) == 0 || std::string(name) == ".quarn") {
            continue;
        }
        const auto rva = game.read<std::uint32_t>(at + 12);
        start = std::min(start, rva);
        // The larger of virtual and raw size counts: 0x1000 + 0x3000000 = 0x3001000, not the
        // 0x3000000 that the raw size would give.
        end = std::max(end, rva + std::max(game.read<std::uint32_t>(at + 8),
                                           game.read<std::uint32_t>(at + 16)));
    }
    EXPECT_EQ(start, 0x1000u);
    EXPECT_EQ(end, 0x3001000u);
    EXPECT_EQ(game.read<std::uint32_t>(0x3002000 + 12), 0x1040u) << "second entry's begin";
    EXPECT_EQ(query(base).protect, k_page_readonly);
}
