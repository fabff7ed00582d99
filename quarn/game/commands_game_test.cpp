/*
 * Runs script commands against a simulated game image and checks what a handler receives, how one
 * is found by hash and which code region the scan picks. A stub handler copies what it was given
 * into the global g_received, which the tests read back after the call and the fixture clears
 * before the next. The hash tests write small machine-code handlers that the scan recognises and
 * that jump on to the stub. The later tests patch the PE headers and check the region they give.
 */
#include <cstring>
#include <vector>

#include "quarn/game/commands.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/game_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;
using quarn::rt::GameTable;

namespace {

constexpr std::uint64_t k_fn_script_handle = 0x2A6520;
constexpr std::uint64_t k_command = 0x1234560;

// What the stub command saw: the context and the slots as they reached it.
struct Received {
    CommandContext context;
    std::uint64_t slots[k_command_arg_slots];
    std::uint64_t results_before[k_command_result_slots];
};
Received g_received;

// The record is taken before the first argument slot and the results are overwritten, so it shows
// the frame as it arrived. All 32 argument slots and all 8 result slots are copied whatever the
// counts say, so both areas must have their full size.
QUARN_WINAPI void stub_command(CommandContext* context) {
    g_received.context = *context;
    std::memcpy(g_received.slots, reinterpret_cast<void*>(context->args), sizeof g_received.slots);
    auto* results = reinterpret_cast<std::uint64_t*>(context->results);
    std::memcpy(g_received.results_before, results, sizeof g_received.results_before);
    reinterpret_cast<std::uint64_t*>(context->args)[0] = 0xDEAD; // its own copy
    results[0] = 0x4000000040400000;                             // (3, 2,
    results[1] = 0xBF800000;                                     //  -1)
}

// Fills the handle with a fixed 0x77 and the entity's address, so a test can foretell the first
// two slots of an entity command.
QUARN_WINAPI void fake_script_handle(std::uint64_t entity, std::uint64_t* out, std::uint32_t) {
    out[0] = 0x77;
    out[1] = entity;
}

class GameCommands : public quarn::testing::GameTest {
protected:
    GameCommands() {
        peds = &game.make_pool(0, {0x100, 8});
        game.make_pool(3, {0x100, 8});
        game.place_function(k_fn_script_handle, reinterpret_cast<void*>(&fake_script_handle));
        g_received = {};
    }
    // Tests that call peds->kill(0) count on the first spawn in a fresh pool taking slot 0.
    PedRef spawn_ped() {
        const std::uint32_t slot = peds->spawn();
        return PedRef::make(peds->item_address(slot), peds->generation(slot));
    }
    SimPool* peds;
};

} // namespace

TEST_F(GameCommands, HandlerGetsACopyOfTheSlotsAndAZeroedResultArea) {
    game.place_function(k_command, reinterpret_cast<void*>(&stub_command));
    CommandArgs args;
    args.push_i32(-1);
    args.push_float(2.0f);
    args.push_position({1, 2, 3});
    const Result<CommandResult> result = call_command(k_command, args, 2);
    ASSERT_TRUE(result.has_value());
    const std::vector<GameCall> calls = game.calls_to(k_command);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(g_received.context.arg_count, 4u);
    EXPECT_EQ(g_received.context.result_count, 2u);
    EXPECT_NE(g_received.context.args, reinterpret_cast<std::uint64_t>(args.slots.data()));
    for (std::size_t i = 0; i < k_command_arg_slots; ++i) {
        EXPECT_EQ(g_received.slots[i], args.slots[i]) << i;
    }
    for (const std::uint64_t r : g_received.results_before) {
        EXPECT_EQ(r, 0u);
    }
    EXPECT_EQ(args.slots[0], 0xFFFFFFFFu); // what the handler did to its copy stays there
    EXPECT_EQ(result->as_vec3(), (Vec3{3, 2, -1}));
}

TEST_F(GameCommands, EntityCommandStopsAtAGoneEntity) {
    const PedRef ped = spawn_ped();
    const Result<CommandArgs> args = entity_command_args(ped.entity);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(args->count, 2u);
    EXPECT_EQ(args->slots[0], 0x77u);
    EXPECT_EQ(args->slots[1], ped.address);
    peds->kill(0);
    game.clear_calls();
    EXPECT_EQ(entity_command_args(ped.entity).error(), FrameworkError::entity_gone(ped.address));
    EXPECT_TRUE(game.calls().empty());
}

TEST_F(GameCommands, NoCommandWithoutAGameImage) {
    game.write<std::uint64_t>(0, 0);
    host.link().filled = 0;
    EXPECT_EQ(call_command(k_command, CommandArgs{}, 0).error().kind, ErrorKind::NotInGame);
    host.link().filled = 1;
}

namespace {

// Script-command handlers in the simulated image, as the scan expects them, each continuing
// into a recording stub:
//   begin:  cmp dword [rcx+16], 0 ; js body ; jmp stub
//   body:   mov rax, hash
constexpr std::uint64_t k_stub = 0x5100000;

// The short jump takes bytes 4 and 5, so its displacement counts from 6: 0x30 - 6 = 0x2A lands on
// 0x30. In a real call the argument count at context + 0x10 is not negative, so the jump is not
// taken and the E9 jump leads to the stub. The bytes at 0x30 are only read by the scan.
void write_handler(SimGame& game, std::uint32_t begin, std::uint64_t hash) {
    std::uint8_t code[0x40] = {0x83, 0x79, 0x10, 0x00, 0x78, 0x30 - 6, 0xE9};
    // The E9 jump starts at 6 and is 5 bytes long, so its distance counts from begin + 11. For
    // begin 0x5000100 it is 0x5100000 - 0x500010B = 0xFFEF5.
    const auto rel = static_cast<std::int32_t>(k_stub - (begin + 11));
    std::memcpy(code + 7, &rel, 4);
    code[0x30] = 0x48;
    code[0x31] = 0xB8;
    std::memcpy(code + 0x32, &hash, 8);
    game.write_code(begin, code);
}

void write_table(SimGame& game, std::uint32_t table, const std::vector<std::uint32_t>& begins) {
    std::vector<RuntimeFunction> entries;
    for (const std::uint32_t begin : begins) {
        entries.push_back({begin, begin + 0x40, 0});
    }
    game.write_function_table(table, entries);
}

} // namespace

TEST_F(GameCommands, CallByHashScansTheHostsRegionOnceAndCallsTheHandler) {
    game.place_function(k_stub, reinterpret_cast<void*>(&stub_command));
    constexpr std::uint32_t code = 0x5000000, table = 0x6000000;
    write_handler(game, code + 0x100, offsets::commands::k_go_back_hash);
    write_handler(game, code + 0x200, 0x42);
    write_table(game, table, {code + 0x100, code + 0x200, 0});
    GameTable& t = game.game_table();
    t.code_start = code;
    t.code_end = code + 0x1000;
    t.function_table = table;
    t.function_count = 3;

    const PedRef ped = spawn_ped();
    std::optional<CommandTable> commands;
    // Read as a position, the words are x = 5.0 (0x40A00000), y = 8.0 (0x41000000) and z = -2.0
    // (0xC0000000). The sign bit of z must not spread into the high half of its slot.
    ASSERT_TRUE(call_native_by_hash(commands, ped, 0x4100000040A00000, 0xC0000000));
    const CommandTable expected = {{0x42, code + 0x200},
                                   {offsets::commands::k_go_back_hash, code + 0x100}};
    EXPECT_EQ(commands, expected);
    ASSERT_EQ(game.calls_to(k_stub).size(), 1u);
    EXPECT_EQ(g_received.context.arg_count, 9u);
    EXPECT_EQ(g_received.context.result_count, 0u);
    const std::uint64_t slots[9] = {
        0x77, ped.address, 0x4100000040A00000, 0xC0000000, 0x40000000, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(g_received.slots[i], slots[i]) << i;
    }
    // The table is kept: a second call scans nothing (a changed image would show).
    write_handler(game, code + 0x100, 0x99);
    // The code at this offset now carries hash 0x99, so a new scan would miss the go-back hash and
    // the call would return false. The rewritten handler still jumps to the stub, so a call
    // through the kept offset is counted.
    EXPECT_TRUE(call_native_by_hash(commands, ped, 0, 0));
    EXPECT_EQ(game.calls_to(k_stub).size(), 2u);
}

TEST_F(GameCommands, CallByHashWithoutHandleOrHashCallsNothing) {
    const PedRef ped = spawn_ped();
    peds->kill(0);
    std::optional<CommandTable> commands;
    EXPECT_FALSE(call_native_by_hash(commands, ped, 0, 0));
    EXPECT_FALSE(commands.has_value()); // not built for a ped without a handle
    const PedRef live = spawn_ped();
    // No host region is set up here and the scan finds no handler. An empty table differs from an
    // unset one: the next call takes it as built and does not scan again.
    EXPECT_FALSE(call_native_by_hash(commands, live, 0, 0));
    ASSERT_TRUE(commands.has_value()); // built, empty, and kept
    EXPECT_TRUE(commands->empty());
}

TEST_F(GameCommands, CallByHashThroughTheGameStateCell) {
    game.place_function(k_stub, reinterpret_cast<void*>(&stub_command));
    write_handler(game, 0x5000100, offsets::commands::k_go_back_hash);
    write_table(game, 0x6000000, {0x5000100});
    GameTable& t = game.game_table();
    t.code_start = 0x5000000;
    t.code_end = 0x5001000;
    t.function_table = 0x6000000;
    t.function_count = 1;
    rt::BorrowCell<GameState> state;
    // The borrow taken to build and search the table has to end before the handler runs; the count
    // of 0 shows that none is left open.
    EXPECT_TRUE(call_native_by_hash(state, spawn_ped(), 1, 2));
    EXPECT_EQ(state.borrow_count(), 0);
    EXPECT_EQ(state.borrow()->command_table->size(), 1u);
    EXPECT_EQ(game.calls_to(k_stub).size(), 1u);
}

TEST_F(GameCommands, BuiltInRegionIsScannedWithEveryReadChecked) {
    // No usable host region and no headers: the measured build's region, most of it unmapped
    // here, is read entry by entry through the memory map.
    constexpr std::uint32_t builtin_table = 0xABCF000;
    game.place_function(k_stub, reinterpret_cast<void*>(&stub_command));
    write_handler(game, 0x2000000, 0x55);
    write_handler(game, 0x3000000, 0x66);
    std::vector<std::uint32_t> begins = {0x2000000, 0x4000000 /* unmapped */};
    // The 1000 added entries all give hash 0x66 at the same offset, so they fold into one table
    // entry instead of being dropped as a conflict.
    begins.resize(1002, 0x3000000); // the same handler listed a thousand times
    write_table(game, builtin_table, begins);
    quarn::testing::g_query_count = 0;
    EXPECT_EQ(build_command_table(), (CommandTable{{0x55, 0x2000000}, {0x66, 0x3000000}}));
    // A query per region touched, not per read.
    EXPECT_LT(quarn::testing::g_query_count, 40);
    // Confirms that the built-in values are the ones chosen. Their 299257 entries of 12 bytes span
    // 3591084 bytes, of which the test wrote only the first 1002 entries.
    const CodeRegion region = choose_code_region(game.image_base(), QUARN_GAME_TABLE);
    EXPECT_EQ(region.code_start, 0x1000u);
    EXPECT_EQ(region.code_end, 0x5F40966u);
    EXPECT_EQ(region.table_offset, builtin_table);
    EXPECT_EQ(region.entry_count, 299257u);
}

namespace {

// The image's own headers as the simulation writes them: the NT headers at 0x80, a 64-bit
// optional header of 0xF0 bytes (at 0x98), the exception directory at 0x7000 (0x30 bytes: four
// entries), the section headers behind.
constexpr std::uint32_t k_exception_rva = 0x7000;
constexpr std::uint32_t k_code = k_section_code;

void write_headers(SimGame& game, const std::vector<GameSection>& sections) {
    game.write_pe_headers(sections, k_exception_rva, 0x30);
}

std::vector<std::uint8_t> header_page(SimGame& game) {
    std::vector<std::uint8_t> page(0x1000);
    game.peek(game.image_base(), page.data(), page.size());
    return page;
}

void put_header_page(SimGame& game, const std::vector<std::uint8_t>& page) {
    game.poke(game.image_base(), page.data(), page.size());
}

} // namespace

TEST_F(GameCommands, RegionFromThePeHeaders) {
    struct Row {
        const char* name;
        std::vector<GameSection> sections;
        std::uint32_t start, end; // 0, 0: none
    };
    // A section ends at its address plus the larger of its virtual and raw size: 0x1000 + 0x1800 =
    // 0x2800 in the second row. Several code sections give one span from the lowest start to the
    // highest end, so 0x1000 to 0x5800 in the third row also covers .data. In the last row
    // 0xFFFFF000 + 0x2000 does not fit 32 bits and is held at 0xFFFFFFFF.
    const Row rows[] = {
        {"one code section", {{".text", 0x1000, 0x2000, 0x1800, k_code}}, 0x1000, 0x3000},
        {"raw size larger", {{".text", 0x1000, 0x1000, 0x1800, k_code}}, 0x1000, 0x2800},
        {"data and host sections left out",
         {{".text", 0x1000, 0x1000, 0, k_code},
          {".data", 0x3000, 0x1000, 0, 0xC0000040},
          {".quarn", 0x8000, 0x1000, 0, k_code},
          {".text2", 0x5000, 0x800, 0, k_code}},
         0x1000,
         0x5800},
        {"only the host's section", {{".quarn", 0x1000, 0x1000, 0, k_code}}, 0, 0},
        {"end saturates", {{".text", 0xFFFFF000, 0x2000, 0, k_code}}, 0xFFFFF000, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_headers(game, row.sections);
        const std::optional<CodeRegion> r = code_region_from_headers(game.image_base());
        if (row.end == 0) {
            EXPECT_FALSE(r.has_value());
            continue;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->code_start, row.start);
        EXPECT_EQ(r->code_end, row.end);
        EXPECT_EQ(r->table_offset, 0x7000u);
        EXPECT_EQ(r->entry_count, 4u);
    }
}

TEST_F(GameCommands, BadHeadersGiveNoRegion) {
    write_headers(game, {{".text", 0x1000, 0x2000, 0, k_code}});
    const std::vector<std::uint8_t> good = header_page(game);
    struct Row {
        const char* name;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    // A PE offset of 0xEF8 is the last that fits the page: 4 signature bytes, 20 of file header
    // and 0xF0 of optional header make 0x108, which ends at 0x1000. The exception directory has
    // index 3, so a count of 3 leaves it out; its address lies at 112 + 3 * 8 = 136 in the
    // optional header and its size at 140. The section count is at 0x86.
    const Row rows[] = {
        {"no MZ", 0, {'M', 'X'}},
        {"PE offset past 0xEF8", 0x3C, {0xF9, 0x0E, 0, 0}},
        {"no PE signature", 0x82, {1}},
        {"32-bit optional header", 0x98, {0x0B, 0x01}},
        {"3 data directories", 0x98 + 108, {3}},
        {"no exception directory", 0x98 + 136, {0, 0, 0, 0}},
        {"exception directory below 12 bytes", 0x98 + 140, {11}},
        {"no sections", 0x86, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starting from the good page again means a row is refused for its own damage alone.
        std::vector<std::uint8_t> h = good;
        std::memcpy(&h[row.at], row.bytes.data(), row.bytes.size());
        put_header_page(game, h);
        EXPECT_FALSE(code_region_from_headers(game.image_base()).has_value());
    }
    put_header_page(game, good);
    EXPECT_TRUE(code_region_from_headers(game.image_base()).has_value());
    EXPECT_FALSE(code_region_from_headers(0).has_value());
}

TEST_F(GameCommands, HeaderTruncationAndCorruptionSweeps) {
    // Every header byte set to 0x00, 0x7F and 0xFF in turn, and the headers cut at every length
    // (the rest of the page zero): each answer is none or a region with start below end, and
    // nothing outside the header page is read (the next page is not mapped).
    write_headers(game,
                  {{".text", 0x1000, 0x2000, 0, k_code}, {".text2", 0x4000, 0x2000, 0, k_code}});
    const std::vector<std::uint8_t> good = header_page(game);
    // The optional header ends at 0x98 + 0xF0 = 0x188, and two section headers of 40 bytes bring
    // the total to 472 bytes. With four pages tried per position, the sweep makes 1888 checks.
    const std::size_t used = 0x98 + 0xF0 + 2 * 40;
    const auto check = [&](const std::vector<std::uint8_t>& h, std::size_t at) {
        put_header_page(game, h);
        const std::optional<CodeRegion> r = code_region_from_headers(game.image_base());
        if (r) {
            EXPECT_LT(r->code_start, r->code_end) << at;
        }
    };
    for (std::size_t at = 0; at < used; ++at) {
        for (const std::uint8_t value : {0x00, 0x7F, 0xFF}) {
            std::vector<std::uint8_t> h = good;
            h[at] = value;
            check(h, at);
        }
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + at);
        cut.resize(good.size(), 0);
        check(cut, at);
    }
}

TEST_F(GameCommands, UnreadableHostRegionFallsBackToTheHeaders) {
    GameTable& t = game.game_table();
    t.code_start = 0x8000000; // never mapped
    t.code_end = 0x8001000;
    t.function_table = 0x8002000;
    t.function_count = 10;
    write_headers(game, {{".text", 0x1000, 0x1000, 0, k_code}});
    // Makes the headers' region readable: one page of code and one for the table, whose 0x30 bytes
    // fit in it. Without them this source would be passed over too and the built-in values would
    // come back.
    game.commit(0x1000, 0x1000, k_page_execute_read);
    game.commit(0x7000, 0x1000, k_page_readonly);
    const CodeRegion r = choose_code_region(game.image_base(), QUARN_GAME_TABLE);
    EXPECT_EQ(r.code_start, 0x1000u);
    EXPECT_EQ(r.code_end, 0x2000u);
    EXPECT_EQ(r.table_offset, 0x7000u);
}
