/*
 * Checks the Win32 access layer against simulated inputs: a host with a settable clock, a byte
 * array playing the game image, and header pages built by hand. The import tests share a fixture
 * that points the link at the array, clears the accepted table and the cached imports, and fills
 * in a valid record. Nothing is accepted until a test calls accept(), so a test can also look at
 * the state before that. The link and the table cell are process-wide, which is why state is reset
 * both before and after each import test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quarn-rt/engine.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/host/sim_host.hpp"

using namespace quarn::rt;
using quarn::sim::SimHost;
using quarn::sim::SimHostOptions;

TEST(NowUs, CounterTimesMillionOverFrequency) {
    SimHost host;
    struct Row {
        std::int64_t counter;
        std::int64_t frequency;
        std::uint64_t us;
    };
    // The division truncates: 12'345'678 * 1'000'000 / 10'000'000 is 1'234'567.8, so 1'234'567 is
    // expected. A zero or negative frequency must give 0 instead of reaching the division.
    const Row rows[] = {
        {12'345'678, 10'000'000, 1'234'567},
        {3, 3, 1'000'000},
        {INT64_MAX, 10'000'000, 922'337'203'685'477'580}, // the product needs 128 bits
        {1'000, 0, 0},
        {1'000, -5, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.counter << " / " << row.frequency);
        host.set_counter(row.counter);
        host.set_frequency(row.frequency);
        EXPECT_EQ(now_us(), row.us);
    }
}

namespace {

// A game image with an import-address table at small offsets, and the records pointing at it.
struct ImportSlots : testing::Test {
    // Twelve 8-byte slots from here end at 0xA0, which leaves 0x100 free for the built-in slot
    // test.
    static constexpr std::uint32_t k_table_offset = 0x40;
    SimHost host;
    alignas(8) std::uint8_t image[0x200] = {};
    GameTable table{};
    // Members initialize in declaration order, so this holds the value in place once the host
    // exists.
    const GameTable* saved_cell = QUARN_GAME_TABLE;

    ImportSlots() {
        QUARN_LINK.image_base = reinterpret_cast<std::uintptr_t>(image);
        reset_entry_state_for_tests();
        forget_game_imports();
        std::memcpy(table.magic, k_game_table_magic, 8);
        table.version = k_game_table_version;
        for (std::uint32_t i = 0; i < k_game_import_count; ++i) {
            // The record holds offsets from the image base, not functions. Slot 2 is at 0x50 and
            // holds 0x7FF000001020; distinct values make a lookup of the wrong slot show up.
            table.import_slots[i] = k_table_offset + 8 * i;
            put_slot(i, 0x7FF000001000 + 0x10 * i);
        }
    }
    // This body runs before the members are destroyed, so the global cell stops pointing at table
    // while table still exists.
    ~ImportSlots() override {
        QUARN_GAME_TABLE = saved_cell;
        reset_entry_state_for_tests();
        forget_game_imports();
    }
    void put_slot(std::uint32_t index, std::uint64_t function) {
        std::memcpy(image + k_table_offset + 8 * index, &function, 8);
    }
    void accept(const GameTable* record) {
        QUARN_GAME_TABLE = record;
        accept_game_table();
    }
};

} // namespace

TEST_F(ImportSlots, AcceptedTableGivesEachSlotsFunction) {
    accept(&table);
    ASSERT_EQ(accepted_game_table(), &table);
    for (std::uint32_t i = 0; i < k_game_import_count; ++i) {
        const std::string_view name = game_import_name(static_cast<GameImport>(i));
        SCOPED_TRACE(name);
        EXPECT_EQ(game_import(name), 0x7FF000001000 + 0x10 * i);
    }
    EXPECT_EQ(game_import_name(GameImport::MoveFileExW), "MoveFileExW");
    EXPECT_FALSE(game_import("CreateFileW")) << "not one of the twelve";
    EXPECT_FALSE(game_import("movefileexw")) << "names compare exactly";
    // The accepted record is used in place, so this edit takes effect without another accept(). An
    // import can be absent in two ways: a zero offset in the record, or a null pointer in the slot
    // it names.
    table.import_slots[3] = 0;
    EXPECT_FALSE(game_import("MoveFileExW")) << "slot not provided";
    put_slot(4, 0);
    EXPECT_FALSE(game_import("FindFirstFileW")) << "empty slot";
}

TEST_F(ImportSlots, NothingWhileTheLinkIsNotReady) {
    accept(&table);
    EXPECT_TRUE(game_import("VirtualQueryEx"));
    // The link is checked at each lookup, not just at acceptance: results stop when filled or the
    // magic is wrong and return once both are restored, with no new accept().
    QUARN_LINK.filled = 0;
    EXPECT_FALSE(game_import("VirtualQueryEx"));
    QUARN_LINK.filled = 1;
    QUARN_LINK.magic[7] = '2';
    EXPECT_FALSE(game_import("VirtualQueryEx"));
    QUARN_LINK.magic[7] = '1';
    EXPECT_TRUE(game_import("VirtualQueryEx"));
}

TEST_F(ImportSlots, ARecordThatDoesNotMatchKeepsTheEarlierChoice) {
    GameTable other = table;
    other.version = 2;
    accept(&other);
    EXPECT_EQ(accepted_game_table(), nullptr);
    accept(&table);
    accept(&other);
    EXPECT_EQ(accepted_game_table(), &table);
    // The version goes back to 1 so that the magic is what differs this time.
    other.version = 1;
    other.magic[0] = 'X';
    accept(&other);
    accept(nullptr);
    EXPECT_EQ(accepted_game_table(), &table);
}

TEST_F(ImportSlots, BuiltInSlotsServeOnlyTheirGameBuild) {
    // The built-in GetFileAttributesW slot sits at 0x6793950: place the image base so that it
    // lands in the buffer.
    constexpr std::uint64_t k_slot = 0x6793950;
    const std::uint64_t function = 0x7FF0000ABCD0;
    std::memcpy(image + 0x100, &function, 8);
    // Adding k_slot to this base gives image + 0x100 again, even if the unsigned subtraction
    // wraps. No table is accepted here, so the lookup has to use the built-in slots.
    QUARN_LINK.image_base = reinterpret_cast<std::uintptr_t>(image + 0x100) - k_slot;
    QUARN_LINK.game_timestamp = k_builtin_game_timestamp;
    EXPECT_EQ(game_import("GetFileAttributesW"), function);
    QUARN_LINK.game_timestamp = k_builtin_game_timestamp + 1;
    EXPECT_FALSE(game_import("GetFileAttributesW")) << "another build has no built-in slots";
    EXPECT_FALSE(cached_game_import(GameImport::VirtualQueryEx));
    // With no VirtualQueryEx to call, the query reports that it could not probe instead of giving
    // a region state.
    EXPECT_EQ(query_memory(0x1000).state, k_probe_unavailable);
}

TEST_F(ImportSlots, CachedImportsAreAskedOnce) {
    accept(&table);
    EXPECT_EQ(cached_game_import(GameImport::DeleteFileW), 0x7FF000001020u);
    // The slot changes behind the cache, so the old address must still come back until
    // forget_game_imports() forces a fresh read.
    put_slot(2, 0x1234);
    EXPECT_EQ(cached_game_import(GameImport::DeleteFileW), 0x7FF000001020u);
    forget_game_imports();
    EXPECT_EQ(cached_game_import(GameImport::DeleteFileW), 0x1234u);
}

TEST(PeHeaders, FoundOnlyInsideTheHeaderPage) {
    // A header page: "MZ", e_lfanew, then "PE\0\0" and the PE32+ magic at e_lfanew.
    const auto page = [](std::uint32_t lfanew, std::uint32_t signature, std::uint16_t magic) {
        std::vector<std::uint8_t> bytes(k_pe_header_page, 0);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        std::memcpy(bytes.data() + 0x3C, &lfanew, 4);
        if (lfanew + k_pe_optional_header + 2 <= bytes.size()) {
            std::memcpy(bytes.data() + lfanew, &signature, 4);
            std::memcpy(bytes.data() + lfanew + k_pe_optional_header, &magic, 2);
        }
        return bytes;
    };
    // Stored little-endian, so the bytes in memory are 0x50 'P', 0x45 'E', 0, 0.
    constexpr std::uint32_t pe = 0x00004550;
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t through;
        std::optional<std::uint32_t> expected;
    };
    std::vector<std::uint8_t> no_mz = page(0x80, pe, 0x20B);
    no_mz[0] = 'X';
    // The third column is how many bytes from e_lfanew must lie inside the page. 0xEF8 + 0x108 is
    // exactly 0x1000 and fits; 0xEF9 + 0x108 is 0x1001 and does not, yet the same page passes when
    // only 0x90 bytes are asked for. 0xFFFFFFF0 + 0x90 would wrap to 0x80 in 32 bits and must
    // still be refused. The two-byte page ends before e_lfanew at 0x3C.
    const Row rows[] = {
        {"usual layout", page(0x80, pe, 0x20B), 0x108, 0x80},
        {"headers end at the page end", page(0x1000 - 0x108, pe, 0x20B), 0x108, 0x1000 - 0x108},
        {"one byte past", page(0x1000 - 0x107, pe, 0x20B), 0x108, std::nullopt},
        {"less asked of the page", page(0x1000 - 0x107, pe, 0x20B), 0x90, 0x1000 - 0x107},
        {"e_lfanew far outside", page(0xFFFFFFF0, pe, 0x20B), 0x90, std::nullopt},
        {"no MZ", no_mz, 0x90, std::nullopt},
        {"no PE signature", page(0x80, 0x00004551, 0x20B), 0x90, std::nullopt},
        {"a 32-bit image", page(0x80, pe, 0x10B), 0x90, std::nullopt},
        {"a short page", std::vector<std::uint8_t>{'M', 'Z'}, 0x90, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pe_nt_headers(row.bytes, row.through), row.expected);
    }
}
