// Every reader that follows a game pointer from a global, given the kinds of bad pointer a stale
// or foreign game build leaves there: each answers its absence and touches nothing it did not
// test (reserved, guard and no-access pages of the simulation fault when touched).
#include <cstring>

#include "quarn/game/game_test_support.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/lookups.hpp"
#include "quarn/game/markers.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

class BadGamePointers : public quarn::testing::GameTest {
protected:
    struct Bad {
        const char* name;
        std::uint64_t value;
    };

    std::vector<Bad> bad_pointers() {
        game.commit(0x9400000, k_page_size, k_page_readwrite | k_page_guard);
        game.commit(0x9402000, k_page_size, k_page_noaccess);
        const std::uint64_t freed =
            game.virtual_alloc(0, k_page_size, k_mem_commit | k_mem_reserve, k_page_readwrite);
        game.virtual_free(freed, 0, 0x8000); // MEM_RELEASE
        return {
            {"null", 0},
            {"below the user range", 0xFFF8},
            {"above the user range", 0x7FFFFFFF0000},
            {"kernel address", 0xFFFFF80000000000},
            {"not aligned", addr(0x9404000) + 2},
            {"guard page", addr(0x9400000)},
            {"no-access page", addr(0x9402000)},
            {"reserved page", addr(0x9406000)},
            {"freed memory", freed},
        };
    }
};

} // namespace

TEST_F(BadGamePointers, ReadersAnswerAbsence) {
    // Stubs that would be called only past the pointer checks.
    for (const std::uint64_t fn : {0x22E06E0, 0xC1A850, 0x225CA60, 0x2A91B50, 0x1419460}) {
        game.place_function(fn);
    }
    // Signatures differ, but task_system_busy's own read is what is checked here.
    struct Global {
        const char* name;
        std::uint64_t offset;
        bool (*absent)();
    };
    const Global globals[] = {
        {"waypoint", 0x74FC268, [] { return !waypoint_position().has_value(); }},
        {"waypoint set", 0x74FC268,
         [] {
             return !set_waypoint({1, 2, 3}, 0).has_value();
         }},
        {"marker manager", 0x999ABD0,
         [] {
             return !marker_by_id(1).has_value() && !move_marker(1, {}) &&
                    !set_marker_text(1, "x").has_value();
         }},
        {"notification object", 0x78AEF28, [] { return !notify("hi"); }},
        {"subtitle manager", 0xAB7ECA0, [] { return !show_subtitle("hi", 10).shown; }},
        {"asset table", 0x78D5450, [] { return !asset_entry(0).has_value(); }},
        {"texture store", 0xAB42EC0, [] { return !store_slot_entry(0).has_value(); }},
    };
    game.write<std::uint32_t>(0xAB42EC8, 16);
    game.write<std::uint32_t>(0xAB42ECC, 4);
    for (const Bad& bad : bad_pointers()) {
        for (const Global& g : globals) {
            SCOPED_TRACE(::testing::Message() << g.name << ": " << bad.name);
            game.write<std::uint64_t>(g.offset, bad.value);
            EXPECT_TRUE(g.absent());
            game.write<std::uint64_t>(g.offset, 0);
        }
    }
    EXPECT_TRUE(game.calls().empty());
}

TEST_F(BadGamePointers, PointersInsideGameRecordsAreTestedToo) {
    // A good asset table whose entry array pointer is bad; a good marker whose object is bad.
    auto* table = static_cast<std::uint8_t*>(game.game_alloc(0x4000));
    const std::uint32_t count = 2;
    std::memcpy(table + 0x3B9C, &count, 4);
    game.write<std::uint64_t>(0x78D5450, reinterpret_cast<std::uint64_t>(table));
    auto* manager = static_cast<std::uint8_t*>(game.game_alloc(0x40));
    auto* marker = static_cast<std::uint8_t*>(game.game_alloc(0x100));
    game.write<std::uint64_t>(0x999ABD0, reinterpret_cast<std::uint64_t>(manager));
    game.place_function(0xC1A850, nullptr, reinterpret_cast<std::uint64_t>(marker));
    for (const Bad& bad : bad_pointers()) {
        SCOPED_TRACE(bad.name);
        std::memcpy(table + 0x3BA0, &bad.value, 8);
        EXPECT_FALSE(asset_entry(1).has_value());
        std::memcpy(marker + 0xB0, &bad.value, 8);
        EXPECT_FALSE(move_marker(1, {1, 2, 3}));
    }
}
