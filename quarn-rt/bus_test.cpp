/*
 * Checks how mods join, find and leave the shared bus region, and how exports, key claims and the
 * event ring behave, all against a simulated host and game. The fixture clears the process-wide
 * state around each test and starts the simulated clock at 100 s, so ages in milliseconds depend
 * on no real time. A test usually joins one or two mods through the library's functions, then
 * reads the region back through the list functions or directly as a `BusRegion`. Peers that are
 * damaged, stale or half finished are played by writing raw fields into that same memory before a
 * reader or a further join runs. Tests that build an inner game per row must drop the looked-up
 * imports and the remembered region each time, or a row would work on the previous row's game.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/engine.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/win32.hpp"
#include "sim/game/sim_game.hpp"
#include "sim/host/sim_host.hpp"
#include "sim/win_constants.hpp"

using namespace quarn::rt;
using quarn::sim::GameFault;
using quarn::sim::SimGame;
using quarn::sim::SimHost;
namespace sim = quarn::sim;

namespace {

// Two stand-in entry functions, so that each mod of a test is told apart by who was called.
std::atomic<int> g_calls_a{0};
std::atomic<int> g_calls_b{0};

// Returns the kind unchanged while `entry_b` adds 100, so the return value tells which function
// ran as surely as the counters do.
QUARN_WINAPI std::int32_t entry_a(std::uint32_t kind, const std::uint8_t*, std::size_t,
                                  const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                                  std::uint64_t* out_length) {
    *out_length = 0;
    ++g_calls_a;
    return static_cast<std::int32_t>(kind);
}
QUARN_WINAPI std::int32_t entry_b(std::uint32_t kind, const std::uint8_t*, std::size_t,
                                  const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                                  std::uint64_t* out_length) {
    *out_length = 0;
    ++g_calls_b;
    return static_cast<std::int32_t>(kind) + 100;
}

class BusTest : public testing::Test {
protected:
    // `host` and `game` are already built when this body runs, because members are constructed
    // first; the resets then drop whatever an earlier test had looked up. The counter runs at
    // 10,000 ticks per millisecond, so 100,000 ms is 1,000,000,000 ticks.
    BusTest() {
        reset_entry_state_for_tests();
        reset_log_for_tests();
        accept_game_table();
        forget_game_imports();
        forget_bus_region_for_tests();
        g_calls_a = 0;
        g_calls_b = 0;
        host.set_counter(100'000 * 10'000); // 100 s
    }
    // Runs while `game` and `host` still exist, since members are destroyed after the destructor
    // body, so no remembered pointer into the simulated memory outlives it for the next test.
    ~BusTest() override {
        forget_bus_region_for_tests();
        forget_game_imports();
        reset_log_for_tests();
        reset_entry_state_for_tests();
    }

    std::uint64_t now() const { return now_us() / 1000; }

    // The test binary's code answers the memory map as executable, as a loaded library's would.
    void map_code(const void* function) {
        // Rounds down to the 4 KiB page and maps two pages, so a function that starts near the end
        // of a page is still covered: one at offset 0x1FF0 gets 0x1000 up to 0x3000.
        const auto at = reinterpret_cast<std::uintptr_t>(function) & ~std::uintptr_t{0xFFF};
        game.add_region(reinterpret_cast<void*>(at), 0x2000, sim::k_page_execute_read);
    }

    // Joins with the simulated time, so `host.advance_ms` between two joins ages the first mod's
    // slot. The version text is fixed, and a test that leaves out `exports` publishes nothing.
    JoinResult join(std::string_view package, BusEntryFn entry,
                    std::vector<ExportEntry> exports = {}) {
        JoinRequest request;
        request.package = package;
        request.version = "0.3.22";
        request.entry_function = reinterpret_cast<std::uint64_t>(entry);
        request.exports = exports;
        request.now_ms = now();
        return join_bus(request);
    }

    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        for (const std::string& line : host.debug_lines()) {
            // Cuts each line after its first "] " so that tests compare the message without its
            // prefix. The `npos` case has to be split off: `npos + 2` wraps to 1 and would drop
            // the first character of a line without a prefix.
            const std::size_t end = line.find("] ");
            texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return texts;
    }
    // Matches a whole message, not a part of one, so a changed count or word in a log text fails
    // the test.
    bool logged(std::string_view text) const {
        const auto texts = log_texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Memory at a fixed address that is not a bus region.
    void occupy(std::size_t k, std::uint64_t size, std::uint32_t protection,
                std::string_view magic = "NOTABUS!") {
        // The memory starts out read-write so the magic can be placed, and the wanted protection
        // comes last. ASSERT needs a void function and ends only this helper, not the test that
        // called it.
        const std::uint64_t at = bus_address(k);
        ASSERT_EQ(game.virtual_alloc(at, size, sim::k_mem_commit | sim::k_mem_reserve,
                                     sim::k_page_readwrite),
                  at);
        game.poke(at, magic.data(), magic.size());
        std::uint32_t old = 0;
        game.virtual_protect(at, size, protection, &old);
    }

    // The order of these two members matters: `game` is built on `host`, so `host` must be
    // constructed before it and destroyed after it.
    SimHost host;
    SimGame game{host};
};

} // namespace

TEST_F(BusTest, FirstModMakesTheRegionAndTheSecondJoinsIt) {
    const JoinResult a = join("quarn-alpha", &entry_a, {{"speech_host", 5, "1"}});
    ASSERT_EQ(a.attachment.state, BusState::Attached);
    BusRegion* region = a.attachment.region;
    ASSERT_EQ(reinterpret_cast<std::uint64_t>(region), bus_address(0));
    EXPECT_EQ(std::string_view(region->magic, 8), "QUARBUS1");
    EXPECT_EQ(region->version, 1u);
    EXPECT_EQ(region->size, 0x40000u);
    EXPECT_EQ(region->ready, 1u);
    // Numbering starts at 1, so the sequence 0 of a zeroed record belongs to no event. The maker's
    // cursor equals the head, which means it has nothing to read yet.
    EXPECT_EQ(region->event_head, 1u);
    EXPECT_EQ(a.event_cursor, 1u);
    EXPECT_EQ(a.attachment.slot, 0u);
    EXPECT_EQ(a.attachment.generation, 1u);
    EXPECT_EQ(find_bus_region(), region);
    EXPECT_TRUE(logged("bus: at 0x515541000000, mod slot 0 (generation 1), 1 export(s); 0 other "
                       "mod(s) running"));

    // The second join finds the finished region and takes the next slot. Its log line counts one
    // other running mod, while the first mod's line counted none, so a mod does not count itself.
    const JoinResult b = join("quarn-beta", &entry_b, {{"open_menu", 3, "Beta"}});
    ASSERT_EQ(b.attachment.state, BusState::Attached);
    EXPECT_EQ(b.attachment.region, region);
    EXPECT_EQ(b.attachment.slot, 1u);
    EXPECT_TRUE(logged("bus: at 0x515541000000, mod slot 1 (generation 1), 1 export(s); 1 other "
                       "mod(s) running"));

    const auto mods = list_bus_mods(region, now());
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0].name, "quarn-alpha");
    EXPECT_EQ(mods[0].version, "0.3.22");
    EXPECT_TRUE(mods[0].alive);
    EXPECT_EQ(mods[1].name, "quarn-beta");
    // An export record stores only its owner's slot index + 1; the owner's name and whether it is
    // alive come from that slot at the time of the listing.
    const auto exports = list_bus_exports(region, now());
    ASSERT_EQ(exports.size(), 2u);
    EXPECT_EQ(exports[0].owner_name, "quarn-alpha");
    EXPECT_EQ(exports[0].name, "speech_host");
    EXPECT_EQ(exports[0].text, "1");
    EXPECT_EQ(exports[0].kind, 5);
    EXPECT_EQ(exports[1].owner_name, "quarn-beta");
    EXPECT_EQ(exports[1].text, "Beta");
    EXPECT_TRUE(exports[1].owner_alive);
}

TEST_F(BusTest, EachModCallsTheOtherUntilItUnloads) {
    map_code(reinterpret_cast<const void*>(&entry_a));
    map_code(reinterpret_cast<const void*>(&entry_b));
    const JoinResult a = join("quarn-alpha", &entry_a);
    const JoinResult b = join("quarn-beta", &entry_b);
    BusRegion* region = a.attachment.region;

    std::uint64_t length = 7;
    // `bus_mod_entry` only resolves the function and the caller makes the call. Kind 3 gives 3 +
    // 100 = 103 from `entry_b` and plain 3 from `entry_a`, which shows that each slot leads to its
    // own mod.
    const auto to_b = bus_mod_entry(region, b.attachment.slot, now());
    ASSERT_TRUE(to_b.has_value());
    EXPECT_EQ((*to_b)(3, nullptr, 0, nullptr, 0, nullptr, 0, &length), 103);
    const auto to_a = bus_mod_entry(region, a.attachment.slot, now());
    ASSERT_TRUE(to_a.has_value());
    EXPECT_EQ((*to_a)(3, nullptr, 0, nullptr, 0, nullptr, 0, &length), 3);
    EXPECT_EQ(g_calls_a, 1);
    EXPECT_EQ(g_calls_b, 1);

    // b unloads: at once (not 5 s later) a finds nothing to call and sees b gone.
    withdraw_from_bus(b.attachment);
    // The clock has not moved since the join, so the slot's age is still 0 ms and the change can
    // only come from the withdrawal itself.
    EXPECT_FALSE(bus_mod_entry(region, b.attachment.slot, now()).has_value());
    EXPECT_EQ(region->slots[b.attachment.slot].entry_function, 0u);
    const auto mods = list_bus_mods(region, now());
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_TRUE(mods[0].alive);
    EXPECT_FALSE(mods[1].alive);
    EXPECT_EQ(mods[1].name, "quarn-beta") << "the slot keeps its name for the next copy";
    EXPECT_TRUE(bus_mod_entry(region, a.attachment.slot, now()).has_value());

    // The next copy of b gets its slot back with the next generation.
    const JoinResult again = join("quarn-beta", &entry_b);
    // The name left in the slot leads the new join back to it, and the generation goes from 1 to
    // 2, which tells the new claim from the old one.
    EXPECT_EQ(again.attachment.slot, b.attachment.slot);
    EXPECT_EQ(again.attachment.generation, 2u);
    EXPECT_TRUE(bus_mod_entry(region, b.attachment.slot, now()).has_value());
}

TEST_F(BusTest, EntryFunctionsOutsideExecutableMemoryAreNeverCalled) {
    const JoinResult a = join("quarn-alpha", &entry_a);
    BusRegion* region = a.attachment.region;
    // entry_a is not mapped as code here: the memory map answers it as free memory.
    EXPECT_FALSE(bus_mod_entry(region, a.attachment.slot, now()).has_value());
    // This memory is mapped, unlike the address of `entry_a` above, but not executable. The pair
    // shows that being mapped is not enough for an entry function.
    void* data = game.game_alloc(64);
    region->slots[a.attachment.slot].entry_function = reinterpret_cast<std::uint64_t>(data);
    EXPECT_FALSE(bus_mod_entry(region, a.attachment.slot, now()).has_value()) << "data, not code";
    // Index 64 is one past the last slot (0 to 63), so it must be refused before any slot is read.
    EXPECT_FALSE(bus_mod_entry(region, 64, now()).has_value());
    EXPECT_EQ(g_calls_a, 0);
}

TEST_F(BusTest, AliveRule) {
    struct Row {
        const char* what;
        std::uint32_t generation;
        std::uint64_t last_seen;
        std::uint64_t now;
        bool alive;
    };
    // The limit is exclusive: an age of 4999 ms is alive and 5000 ms is not. A time ahead of `now`
    // counts as alive instead of wrapping to a huge age. A last-seen time of 0 means gone even
    // when `now` is only 100 ms, and generation 0 is not alive however fresh its time is.
    const Row rows[] = {
        {"seen 4999 ms ago", 1, 10000, 14999, true},   {"seen 5000 ms ago", 1, 10000, 15000, false},
        {"seen in the future", 1, 20000, 15000, true}, {"never claimed", 0, 10000, 10000, false},
        {"cleared by unload", 3, 0, 100, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(slot_alive(row.generation, row.last_seen, row.now), row.alive);
    }
}

TEST_F(BusTest, HeartbeatKeepsASlotAlive) {
    const JoinResult a = join("quarn-alpha", &entry_a);
    // An age of 6000 ms is past the 5000 ms limit, so the slot reads as stopped although its mod
    // never withdrew; one beat writes the current time and brings it back without a new claim.
    host.advance_ms(6000);
    EXPECT_FALSE(list_bus_mods(a.attachment.region, now())[0].alive);
    beat_bus_heartbeat(a.attachment, now());
    EXPECT_TRUE(list_bus_mods(a.attachment.region, now())[0].alive);
    EXPECT_EQ(a.attachment.region->slots[0].last_seen_ms, now());
}

TEST_F(BusTest, MemoryOfSomethingElseAtAFixedAddressIsSkipped) {
    struct Row {
        const char* what;
        std::uint64_t size;
        std::uint32_t protection;
        std::string_view magic;
    };
    // The first row has the right size and protection but a foreign magic. The others carry the
    // right magic, so it is the 64 KiB size, the missing write access or the guard flag that rules
    // the memory out.
    const Row rows[] = {
        {"another magic", 0x40000, sim::k_page_readwrite, "NOTABUS!"},
        {"too small", 0x10000, sim::k_page_readwrite, "QUARBUS1"},
        {"read-only", 0x40000, sim::k_page_readonly, "QUARBUS1"},
        {"a guard page", 0x40000, sim::k_page_readwrite | sim::k_page_guard, "QUARBUS1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh game per row makes the first address free again. The imports and the region
        // found in the previous row belong to a game that no longer exists, so both are forgotten
        // before the join.
        SimGame inner(host);
        forget_game_imports();
        forget_bus_region_for_tests();
        const std::uint64_t at = bus_address(0);
        ASSERT_EQ(inner.virtual_alloc(at, row.size, sim::k_mem_commit | sim::k_mem_reserve,
                                      sim::k_page_readwrite),
                  at);
        inner.poke(at, row.magic.data(), row.magic.size());
        std::uint32_t old = 0;
        inner.virtual_protect(at, row.size, row.protection, &old);
        const JoinResult a = join("quarn-alpha", &entry_a);
        EXPECT_EQ(reinterpret_cast<std::uint64_t>(a.attachment.region), bus_address(1));
        EXPECT_EQ(find_bus_region(), a.attachment.region);
        // Without this the lookup could answer with the region the join had just found; forgetting
        // it makes `find_bus_region` go through the addresses again.
        forget_bus_region_for_tests();
        EXPECT_EQ(reinterpret_cast<std::uint64_t>(find_bus_region()), bus_address(1))
            << "the probe skips it too";
    }
    forget_game_imports();
}

TEST_F(BusTest, RegionBasedBelowTheAddressIsSkipped) {
    const std::uint64_t at = bus_address(0);
    // The allocation begins 64 KiB below the fixed address and ends exactly where a bus region
    // would (0x50000 - 0x10000 = 0x40000). The magic and enough memory are there, but the base of
    // the allocation lies below the address.
    ASSERT_EQ(game.virtual_alloc(at - 0x10000, 0x50000, sim::k_mem_commit | sim::k_mem_reserve,
                                 sim::k_page_readwrite),
              at - 0x10000);
    game.poke(at, "QUARBUS1", 8);
    const JoinResult a = join("quarn-alpha", &entry_a);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(a.attachment.region), bus_address(1));
}

TEST_F(BusTest, NoAddressAndNoImports) {
    // Taking all four addresses leaves the join nowhere to make a region, which it reports as
    // NoAddress; the failing memory query further down gives NoImports instead.
    for (std::size_t k = 0; k < k_bus_address_count; ++k) {
        occupy(k, 0x40000, sim::k_page_readwrite);
    }
    JoinResult a = join("quarn-alpha", &entry_a);
    EXPECT_EQ(a.attachment.state, BusState::NoBus);
    EXPECT_TRUE(logged("bus: not available (NoAddress); events and exports stay inside this mod"));
    EXPECT_EQ(find_bus_region(), nullptr);

    game.inject(GameFault::VirtualQueryFails, {.times = sim::k_always});
    a = join("quarn-alpha", &entry_a);
    EXPECT_EQ(a.attachment.state, BusState::NoBus);
    EXPECT_TRUE(logged("bus: not available (NoImports); events and exports stay inside this mod"));
    // An attachment without a region can still be passed to the publisher, which writes nothing
    // and returns 0, so a mod need not check the join result first.
    EXPECT_EQ(publish_exports(a.attachment, std::vector<ExportEntry>{{"x", 4, "y"}}), 0u);
}

namespace {
// Finishes the header of the region at the first address on the third sleep, as a maker on
// another thread would.
std::atomic<int> g_sleeps{0};
// The number of the sleep call on which the header gets finished. A value above the joiner's 50
// tries means it is not finished during the wait.
int g_finish_on_sleep = 3;
// Does not wait; it counts the call and, on the chosen one, fills in the header. `ready` is stored
// last and with release order, so a joiner that reads 1 with acquire order also sees the magic,
// version and event head written before it.
QUARN_WINAPI void finishing_sleep(std::uint32_t) {
    if (++g_sleeps == g_finish_on_sleep) {
        auto* region = reinterpret_cast<BusRegion*>(bus_address(0));
        __builtin_memcpy(region->magic, "QUARBUS1", 8);
        region->version = 1;
        region->event_head = 1;
        __atomic_store_n(&region->ready, 1u, __ATOMIC_RELEASE);
    }
}
} // namespace

TEST_F(BusTest, JoinerWaitsForTheMakerToFinish) {
    struct Row {
        const char* what;
        int finish_on;
        std::uint64_t expected_address;
        int sleeps;
    };
    // In the first row the third sleep completes the header and the joiner stays at that address.
    // In the second, 1000 is not reached within the 50 tries, so the joiner moves on and makes its
    // region at the next address without any further sleep.
    const Row rows[] = {
        {"ready on the third try", 3, bus_address(0), 3},
        {"never ready: 50 tries, then the next address", 1000, bus_address(1), 50},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimGame inner(host);
        forget_game_imports();
        forget_bus_region_for_tests();
        const std::uint64_t at = bus_address(0);
        // The memory is allocated but left zeroed, which is how a region looks between its
        // allocation and the completion of its header.
        ASSERT_EQ(inner.virtual_alloc(at, 0x40000, sim::k_mem_commit | sim::k_mem_reserve,
                                      sim::k_page_readwrite),
                  at);
        g_sleeps = 0;
        g_finish_on_sleep = row.finish_on;
        host.set_cell_function(&HostLink::sleep, reinterpret_cast<void*>(&finishing_sleep));
        const JoinResult a = join("quarn-alpha", &entry_a);
        EXPECT_EQ(reinterpret_cast<std::uint64_t>(a.attachment.region), row.expected_address);
        EXPECT_EQ(g_sleeps, row.sleeps);
    }
    forget_game_imports();
}

TEST_F(BusTest, EverySlotTaken) {
    const JoinResult first = join("quarn-alpha", &entry_a);
    BusRegion* region = first.attachment.region;
    // Slot 0 belongs to the first mod. The others get a generation and a name but keep a last-seen
    // time of 0, so they are not alive, and still the new mod may not have them: a stale slot
    // stays reserved for the package named in it.
    for (std::size_t i = 1; i < k_bus_slot_count; ++i) {
        region->slots[i].generation = 1;
        write_fixed_name(region->slots[i].name, "other-" + std::to_string(i));
    }
    const JoinResult b = join("quarn-beta", &entry_b, {{"speech_host", 5, "1"}});
    EXPECT_EQ(b.attachment.state, BusState::RegionOnly);
    EXPECT_TRUE(logged("bus: every mod slot is taken; events and exports stay inside this mod"));
    // The first mod published nothing, so an empty list proves that the mod without a slot wrote
    // no record.
    EXPECT_EQ(list_bus_exports(region, now()).size(), 0u) << "no exports published";
}

TEST_F(BusTest, PublishingMoreExportsThanFitWritesWhatFits) {
    std::vector<ExportEntry> many;
    // 600 exports against 512 records leave 88 without a place; the join still succeeds and logs
    // how many were written.
    for (int i = 0; i < 600; ++i) {
        many.push_back({"e" + std::to_string(i), 4, "v"});
    }
    const JoinResult a = join("quarn-alpha", &entry_a, many);
    EXPECT_TRUE(logged("bus: only 512 of 600 exports fit"));
    EXPECT_EQ(list_bus_exports(a.attachment.region, now()).size(), 512u);
    // Publishing again replaces, and an empty list withdraws everything of this slot.
    EXPECT_EQ(publish_exports(a.attachment, std::vector<ExportEntry>{{"one", 4, "1"}}), 1u);
    EXPECT_EQ(list_bus_exports(a.attachment.region, now()).size(), 1u);
    EXPECT_EQ(publish_exports(a.attachment, {}), 0u);
    EXPECT_EQ(list_bus_exports(a.attachment.region, now()).size(), 0u);
}

TEST_F(BusTest, NamesAndTextsAreCutAtCharacterBoundaries) {
    // The name field takes 47 bytes and a NUL. The two-byte character fills bytes 46 and 47
    // counted from 0, so a plain cut at 47 would keep half of it; the cut falls back to 46 bytes.
    // The text field works the same way: 200 bytes become 119 and a NUL.
    std::string long_name(46, 'n');
    long_name += "\xC3\xA9"; // bytes 46 and 47: does not fit in 47
    const std::string long_text(200, 't');
    const JoinResult a = join(long_name, &entry_a, {{long_name, 4, long_text}});
    const auto mods = list_bus_mods(a.attachment.region, now());
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].name, std::string(46, 'n'));
    const auto exports = list_bus_exports(a.attachment.region, now());
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].text, std::string(119, 't'));
    // A field without any NUL reads whole.
    char field[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(read_fixed_str(field, 4), "abcd");
    // The byte 0xFF cannot occur in UTF-8, and one such byte makes the whole field read as empty
    // instead of returning the valid part before it.
    const char bad[4] = {'a', '\xFF', 0, 0};
    EXPECT_EQ(read_fixed_str(bad, 4), "");
}

TEST_F(BusTest, GarbageSlotsAndExportRecordsAreSkipped) {
    const JoinResult a = join("quarn-alpha", &entry_a, {{"speech_host", 5, "1"}});
    BusRegion* region = a.attachment.region;
    // Slot 1: claimed, but its name is not UTF-8. Slot 2: a name but never claimed.
    region->slots[1].generation = 7;
    // A fresh time makes slot 1 count as alive, so its unreadable name is the only reason left to
    // skip it.
    region->slots[1].last_seen_ms = now();
    __builtin_memcpy(region->slots[1].name, "\xFF\xFE", 2);
    __builtin_memcpy(region->slots[2].name, "ghost", 5);
    // Records owned by slot 1, by the unclaimed slot 2, by owner 65 and 0xFFFF, and one of
    // slot 0 whose name is not UTF-8.
    const std::uint16_t owners[] = {2, 3, 65, 0xFFFF, 1};
    // The owner field is the slot index + 1, so 2 and 3 point at slots 1 and 2, while 65 would be
    // slot 64, past the end. The last record has a valid owner, slot 0, but its name is an
    // overlong encoding, which UTF-8 forbids.
    for (std::size_t i = 0; i < 5; ++i) {
        ExportRecord& record = region->exports[10 + i];
        record.owner = owners[i];
        __builtin_memcpy(record.name, i == 4 ? "\xC0\xAF" : "name", i == 4 ? 2 : 4);
    }
    const auto mods = list_bus_mods(region, now());
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].name, "quarn-alpha");
    // The search includes the index it starts from: from 0 it finds slot 0 itself, and from 1 it
    // passes over the two damaged slots and finds nothing.
    EXPECT_EQ(next_bus_mod(region, 0, now())->slot, 0u);
    EXPECT_FALSE(next_bus_mod(region, 1, now()).has_value()) << "past the garbage slots";
    const auto exports = list_bus_exports(region, now());
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].name, "speech_host");
    // A later joiner claims neither the garbage slot nor the named one.
    const JoinResult b = join("quarn-beta", &entry_b);
    // A slot is free when its generation is 0, whatever its name says, so "ghost" does not keep
    // slot 2 from being claimed. Slot 1 has generation 7 and stays taken even though its name
    // cannot be read.
    EXPECT_EQ(b.attachment.slot, 2u) << "slot 2 was never claimed (generation 0)";
}

TEST_F(BusTest, MenuExportMovesAheadOfOtherMods) {
    const JoinResult a = join("quarn-alpha", &entry_a, {{"menu_a", 3, "Alpha"}});
    const JoinResult b =
        join("quarn-beta", &entry_b, {{"pad_host", 4, "4"}, {"menu_b", 3, "Beta"}});
    // The records stand as menu_a, pad_host, menu_b before this call. The function returns true
    // only when it had to move something, so asking twice in a row gives true and then false.
    EXPECT_TRUE(move_menu_export_first(b.attachment));
    const auto exports = list_bus_exports(a.attachment.region, now());
    ASSERT_EQ(exports.size(), 3u);
    EXPECT_EQ(exports[0].name, "menu_b");
    EXPECT_FALSE(move_menu_export_first(b.attachment)) << "already first";
    EXPECT_TRUE(move_menu_export_first(a.attachment)) << "whoever asks last comes first";
    EXPECT_EQ(list_bus_exports(a.attachment.region, now())[0].name, "menu_a");
    EXPECT_FALSE(move_menu_export_first(BusAttachment{})) << "not attached";
}

TEST_F(BusTest, KeyClaimsOfTheSlotAreClearedAtJoinAndWithdraw) {
    const JoinResult a = join("quarn-alpha", &entry_a);
    BusRegion* region = a.attachment.region;
    // The test writes the table's magic itself, so the claims set below sit in a table that is
    // marked as present.
    region->key_claims.magic = k_key_claim_magic;
    region->key_claims.slots[0].claimed[2] = 0xF0;
    region->key_claims.slots[0].time = 55;
    region->key_claims.slots[1].claimed[0] = 0x1;
    withdraw_from_bus(a.attachment);
    EXPECT_EQ(region->key_claims.slots[0].claimed[2], 0u);
    EXPECT_EQ(region->key_claims.slots[0].time, 55u) << "the time stays";
    EXPECT_EQ(region->key_claims.slots[1].claimed[0], 1u) << "another slot's claims stay";
    // Plays a claim left behind after the withdrawal. The next copy gets slot 0 back by name, and
    // the join must clear the claim or that copy would start out holding a key it did not ask for.
    region->key_claims.slots[0].claimed[3] = 0x2;
    join("quarn-alpha", &entry_a);
    EXPECT_EQ(region->key_claims.slots[0].claimed[3], 0u);
}

namespace {
// Writes one event as a sender would but leaves `event_head` alone, so the caller must raise it
// before a reader sees the event. `length_field` is separate from `payload` so that a record can
// state a false length; the payload itself must fit in 448 bytes.
void put_event(BusRegion* region, std::uint64_t sequence, std::uint16_t sender,
               std::string_view name, const std::vector<std::uint8_t>& payload,
               std::uint16_t length_field) {
    BusEvent& record = region->events[sequence % k_bus_event_count];
    // Clears the record first, because it may still hold the event sent 256 sequences earlier,
    // with a longer name or payload.
    record = BusEvent{};
    record.sequence = sequence;
    record.sender = sender;
    record.payload_length = length_field;
    write_fixed_name(record.name, name);
    std::copy(payload.begin(), payload.end(), record.payload);
}
} // namespace

TEST_F(BusTest, RingReadsTheLast256AndCountsTheLost) {
    const JoinResult a = join("quarn-alpha", &entry_a);
    BusRegion* region = a.attachment.region;
    // Sequences 1 to 300 are sent, so the head is 301. Events 257 to 300 overwrite records 1 to
    // 44, which leaves 45 to 300 readable: 300 - 256 = 44 lost, and the first event returned is
    // 301 - 256 = 45.
    const std::uint64_t head = 1 + 300;
    for (std::uint64_t s = 1; s < head; ++s) {
        put_event(region, s, 1, "tick", {3, 1}, 2);
    }
    region->event_head = head;
    std::uint64_t cursor = 1;
    RingRead read = read_bus_events(region, cursor);
    EXPECT_EQ(read.lost, 44u);
    ASSERT_EQ(read.events.size(), 256u);
    EXPECT_EQ(read.events.front().sequence, head - 256);
    EXPECT_EQ(read.events.back().sequence, head - 1);
    EXPECT_EQ(read.events.front().sender, "quarn-alpha");
    EXPECT_EQ(cursor, head);

    // A record rewritten by a newer event is skipped; senders 0 and 65 have no name; a payload
    // length above 448 is cut.
    put_event(region, head, 0, "one", {}, 0);
    put_event(region, head + 1, 65, "two", {}, 0xFFFF);
    put_event(region, head + 2, 1, "three", {}, 0);
    // Makes the record for sequence 303 claim 559, as if the ring had gone round once more. The
    // reader compares the stored sequence with the expected one and drops the record, without
    // adding it to `lost`.
    region->events[(head + 2) % k_bus_event_count].sequence = head + 2 + 256;
    region->event_head = head + 3;
    read = read_bus_events(region, cursor);
    EXPECT_EQ(read.lost, 0u);
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_EQ(read.events[0].name, "one");
    EXPECT_EQ(read.events[0].sender, "");
    EXPECT_EQ(read.events[1].sender, "");
    EXPECT_EQ(read.events[1].payload.size(), 448u);
    // The cursor also passes the dropped record, so the reader does not try it again and the next
    // read is empty.
    EXPECT_EQ(cursor, head + 3);
    EXPECT_TRUE(read_bus_events(region, cursor).events.empty());
}

TEST_F(BusTest, ASecondLiveCopyOfOnePackageTakesItsOwnSlot) {
    const JoinResult first = join("quarn-alpha", &entry_a, {{"speech_host", 5, "1"}});
    // The package name matches slot 0, but that slot is still alive, so the second copy must not
    // take it over. Exports with the same name from two slots stand side by side.
    const JoinResult second = join("quarn-alpha", &entry_b, {{"speech_host", 5, "1"}});
    EXPECT_EQ(first.attachment.slot, 0u);
    EXPECT_EQ(second.attachment.slot, 1u) << "slot 0 still beats";
    EXPECT_EQ(list_bus_exports(first.attachment.region, now()).size(), 2u);
    // Once the first copy stops beating for 5 s, a new copy takes its slot back.
    host.advance_ms(5000);
    // Both copies are exactly 5000 ms old at this point and so count as stopped. Only the second
    // one beats, which leaves slot 0 free to be claimed again by name.
    beat_bus_heartbeat(second.attachment, now());
    const JoinResult third = join("quarn-alpha", &entry_a);
    EXPECT_EQ(third.attachment.slot, 0u);
    EXPECT_EQ(third.attachment.generation, 2u);
}

TEST_F(BusTest, AHeaderThatIsNotCompleteIsNotFound) {
    struct Row {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    };
    // Each value is written as four little-endian bytes. The first row leaves "Q" and three zero
    // bytes, the second turns the magic into "QUARUS12", and the others replace the version at
    // offset 8 or `ready` at offset 24. Both fields must be exactly 1; a higher value does not
    // pass either.
    const Row rows[] = {
        {"magic byte", 0, 0x51}, {"magic's last byte", 4, 0x32315355},
        {"version 2", 8, 2},     {"version 0", 8, 0},
        {"ready 0", 24, 0},      {"ready 2", 24, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimGame inner(host);
        forget_game_imports();
        forget_bus_region_for_tests();
        const JoinResult a = join("quarn-alpha", &entry_a);
        ASSERT_EQ(reinterpret_cast<std::uint64_t>(a.attachment.region), bus_address(0));
        auto* bytes = reinterpret_cast<std::uint8_t*>(a.attachment.region);
        __builtin_memcpy(bytes + row.offset, &row.value, 4);
        // The join has already found this region, so it must be forgotten before the damaged
        // header is looked at afresh.
        forget_bus_region_for_tests();
        EXPECT_EQ(find_bus_region(), nullptr);
    }
    forget_game_imports();
}

TEST_F(BusTest, RingReaderIsBoundedWhateverTheHeadSays) {
    const JoinResult a = join("quarn-alpha", &entry_a);
    BusRegion* region = a.attachment.region;
    struct Row {
        const char* what;
        std::uint64_t head;
        std::uint64_t cursor;
        std::size_t events;
        std::uint64_t lost;
    };
    // A head behind the cursor yields nothing and pulls the cursor back to it. With the largest
    // head, UINT64_MAX - 1 sequences are pending, but the reader looks at the last 256 alone and
    // counts the rest as lost, so its work does not grow with the head. Equal values mean there is
    // nothing to read.
    const Row rows[] = {
        {"head behind the cursor", 3, 10, 0, 0},
        {"head at the top of the range", UINT64_MAX, 1, 0, UINT64_MAX - 1 - 256},
        {"head 0", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        region->event_head = row.head;
        std::uint64_t cursor = row.cursor;
        const RingRead read = read_bus_events(region, cursor);
        EXPECT_EQ(read.events.size(), row.events) << "no record holds a matching sequence";
        EXPECT_EQ(read.lost, row.lost);
        // The cursor ends at the head in every row, even when no event was returned, so reading
        // resumes from there.
        EXPECT_EQ(cursor, row.head);
    }
}
