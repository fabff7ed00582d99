#include <cstring>
#include <vector>

#include "quarn/game/commands.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/game_test_support.hpp"
#include "sim/game/sim_entities.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// Has to match the layout in which call_command passes its context, because the simulated command
// reads the pointer as this type with no conversion.
struct Context {
    std::uint64_t* args;
    std::uint64_t* results;
    std::uint32_t arg_count;
    std::uint32_t result_count;
};

// The raw 64-bit answer word. Tests store signed answers through a 32-bit cast, which leaves the
// upper half zero.
std::uint64_t g_answer = 0;
std::vector<std::uint64_t> g_slots;
// The error of a marker-answering command, as a plain result.
Result<> drop_value(const Result<TaskMarker>& r) {
    if (!r) {
        return std::unexpected(r.error());
    }
    return {};
}

QUARN_WINAPI void answering_command(Context* c) {
    // Copied out because the test looks at the slots after the call has returned.
    g_slots.assign(c->args, c->args + c->arg_count);
    c->results[0] = g_answer;
}

// Gives each test one live ped and clears the globals, which would otherwise carry an answer or
// slots over from the test before.
class EntityCommands : public quarn::testing::GameTest {
protected:
    EntityCommands() {
        ped = world.spawn_ped({0, 0, 0});
        ped_ref = PedRef::make(ped.address, ped.generation);
        g_answer = 0;
        g_slots.clear();
    }
    // The same function serves whichever offset is given, so every command placed this way answers
    // with g_answer.
    void command(std::uint64_t offset) {
        game.place_function(offset, reinterpret_cast<void*>(&answering_command));
    }
    SimEntities world{game};
    SimEntity ped;
    PedRef ped_ref;
};

} // namespace

TEST_F(EntityCommands, OpacityIsClamped) {
    command(0x3C097E0);
    struct Row {
        std::int32_t game;
        std::uint8_t expected;
    };
    // One value above the range, one below it and one inside that must come through unchanged.
    for (const Row row : {Row{300, 255}, Row{-5, 0}, Row{100, 100}}) {
        SCOPED_TRACE(row.game);
        // -5 is stored as 0xFFFFFFFB with a zero upper half, so the code has to take its sign from
        // the low 32 bits.
        g_answer = static_cast<std::uint32_t>(row.game);
        EXPECT_EQ(entity_opacity(ped_ref.entity), row.expected);
    }
    // Health gets a negative answer as well, to show that the clamp belongs to opacity alone.
    command(0x3C09F50);
    g_answer = static_cast<std::uint32_t>(-3);
    EXPECT_EQ(entity_health(ped_ref.entity), -3);
}

TEST_F(EntityCommands, CommandsSendTheirSlotsAfterTheHandle) {
    struct Row {
        const char* what;
        std::uint64_t offset;
        // A plain function pointer, so the lambdas in the rows take the ped as an argument and
        // capture nothing.
        Result<> (*run)(const PedRef&);
        std::vector<std::uint64_t> slots;
    };
    // 30000 and 0xFFFFFFFF are the timed and untimed hold, the latter -1 cut to 32 bits;
    // 0xC47A0000 is the bit pattern of -1000.0f.
    const Row rows[] = {
        {"unstick", 0x44BD540, [](const PedRef& p) { return unstick_ped(p); }, {0, 0, 1, 1, 0}},
        {"tint",
         0x4A90010,
         [](const PedRef& p) { return set_entity_tint(p.entity, 1, 2, 3); },
         {1, 2, 3}},
        {"opacity",
         0x3C12E30,
         [](const PedRef& p) { return set_entity_opacity(p.entity, 9); },
         {9, 0}},
        {"take off",
         0x3E8F1D0,
         [](const PedRef& p) { return take_off_item(p.entity, 0xABCD); },
         {0xABCD}},
        {"hold timed",
         0x44C84E0,
         [](const PedRef& p) { return drop_value(hold_ped(p, true)); },
         {30000}},
        {"hold",
         0x44C84E0,
         [](const PedRef& p) { return drop_value(hold_ped(p, false)); },
         {0xFFFFFFFF}},
        {"park",
         0x44CA840,
         [](const PedRef& p) { return drop_value(park_ped(p)); },
         {0xC47A0000, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        command(row.offset);
        ASSERT_TRUE(row.run(ped_ref).has_value());
        // The two words of the ped's script handle, which come before the command's own slots.
        std::vector<std::uint64_t> expected = {0x77, ped.address};
        expected.insert(expected.end(), row.slots.begin(), row.slots.end());
        EXPECT_EQ(g_slots, expected);
    }
    EXPECT_EQ(hold_ped(ped_ref, true)->task, 180u);
    EXPECT_EQ(park_ped(ped_ref)->task, 251u);
    // With the ped gone, each row must fail with the entity's error. The calls are cleared next so
    // that the successful runs above do not count.
    world.pool(0).kill(ped.slot);
    game.clear_calls();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.run(ped_ref).error(), FrameworkError::entity_gone(ped.address));
    }
    // The command was not reached at all: the error arose while the handle was being resolved.
    EXPECT_TRUE(game.calls_to(0x44BD540).empty());
}

namespace {

std::uint64_t g_damage_record = 0;
QUARN_WINAPI std::uint64_t damage_record(std::uint32_t, std::uint64_t, std::uint64_t) {
    return g_damage_record;
}

} // namespace

TEST_F(EntityCommands, InvincibilityKeepsSensiblePreviousFactors) {
    game.place_function(0x4BE3640);
    game.place_function(0x4EDA820, reinterpret_cast<void*>(&damage_record));
    auto* record = static_cast<std::uint8_t*>(game.game_alloc(0x200));
    // Large enough for the last factor, which starts at 0xE4 + 12 * 18 = 0x1BC.
    auto* table = static_cast<std::uint8_t*>(game.game_alloc(0x200));
    const auto table_at = reinterpret_cast<std::uint64_t>(table);
    std::memcpy(record + 0x110, &table_at, 8);
    g_damage_record = reinterpret_cast<std::uint64_t>(record);
    const auto set_all = [&](float value) {
        for (int i = 0; i < 19; ++i) {
            // Each factor gets a different value, 0.5 up to 18.5, so a wrong stride or index would
            // show in the comparison.
            const float v = value + static_cast<float>(i);
            std::memcpy(table + 0xE4 + 12 * i, &v, 4);
        }
    };
    set_all(0.5f);
    InvincibilityRecord r = make_invincible(ped.address, ped.generation, 7);
    EXPECT_EQ(r.previous[0], 0.5f);
    EXPECT_EQ(r.previous[18], 18.5f);
    const std::vector<GameCall> sets = game.calls_to(0x4BE3640);
    // One setter call for each factor, in index order, so the last one carries index 18.
    ASSERT_EQ(sets.size(), 19u);
    EXPECT_EQ(sets[18].args[1], 18u);
    EXPECT_EQ(sets[18].float_arg(2), 0.0f);
    // Already invincible, or unreadable: the previous factors are 1.0.
    std::memset(table, 0, 0x200);
    EXPECT_EQ(make_invincible(ped.address, ped.generation, 7).previous[3], 1.0f);
    // No record at all now, where the case before had a readable table of zeros; both lead to 1.0.
    g_damage_record = 0;
    EXPECT_EQ(make_invincible(ped.address, ped.generation, 7).previous[3], 1.0f);

    InvincibilityCell cell;
    game.clear_calls();
    keep_invincible(cell, ped.address, ped.generation, 7);
    // The repeated call must add no setter calls, which the count of 19 shows.
    keep_invincible(cell, ped.address, ped.generation, 7);
    EXPECT_EQ(game.calls_to(0x4BE3640).size(), 19u);
    // The same address with a new generation counts as another ped, so the total grows to 19 + 19
    // = 38.
    keep_invincible(cell, ped.address, ped.generation + 1, 7);
    EXPECT_EQ(game.calls_to(0x4BE3640).size(), 38u);
    EXPECT_EQ(cell.peek().present, 1);
}

TEST_F(EntityCommands, VehicleDamageFlags) {
    const SimEntity car = world.spawn_vehicle({0, 0, 0});
    // Two refusals are covered: here nothing has been written to the global yet, and below the
    // global is set but the function still answers 0.
    game.place_function(0x1A61C00, nullptr, 0);
    EXPECT_EQ(set_vehicle_damage_flags(car.address, car.generation).error(),
              FrameworkError::refused("the vehicle has no damage state"));
    game.write<std::uint64_t>(0xAB56E30, 0x1234);
    EXPECT_EQ(set_vehicle_damage_flags(car.address, car.generation).error(),
              FrameworkError::refused("the vehicle has no damage state"));
    auto* state = static_cast<std::uint8_t*>(game.game_alloc(0x300));
    // Set beforehand to show that existing bits survive: the result 0x17 holds 0x10 along with the
    // three low bits.
    state[0x2B0] = 0x10;
    game.set_result(0x1A61C00, reinterpret_cast<std::uint64_t>(state));
    ASSERT_TRUE(set_vehicle_damage_flags(car.address, car.generation).has_value());
    EXPECT_EQ(state[0x2B0], 0x17);
    // The function must receive the value stored in the global, not the global's address.
    EXPECT_EQ(game.calls_to(0x1A61C00).back().args[0], 0x1234u);
    EXPECT_EQ(set_vehicle_damage_flags(car.address, car.generation + 1).error().kind,
              ErrorKind::EntityGone);
}

TEST_F(EntityCommands, SeatRequestWaitsForANewVehicleThenSeats) {
    const SimEntity car = world.spawn_vehicle({0, 0, 0});
    auto* seat_state = static_cast<std::uint8_t*>(game.game_alloc(0x700));
    game.place_function(0x4EB3780, nullptr, 1);
    game.place_function(0x4DB6340, nullptr, reinterpret_cast<std::uint64_t>(seat_state));
    game.place_function(0x51DB530, nullptr, 0);
    game.place_function(0x14E2040, nullptr, 1);
    game.place_function(0x4C03280);
    VehicleSetup setup;
    setup.vehicle = car.address;
    setup.created_ms = 0;
    // Marked done, so only the setup's age can hold the request back.
    setup.done = 1;
    const SeatRequest request{ped.address, car.address, 0, ped.generation, car.generation, 2};
    // At 1000 the setup is younger than 1500 ms, so the request stays and nobody is seated. At
    // exactly 1500 the wait is over.
    EXPECT_TRUE(poll_seat_request(1000, {&setup, 1}, request));
    EXPECT_TRUE(game.calls_to(0x4C03280).empty());
    EXPECT_FALSE(poll_seat_request(1500, {&setup, 1}, request));
    const std::vector<GameCall> seats = game.calls_to(0x4C03280);
    ASSERT_EQ(seats.size(), 1u);
    // The seat is the fourth argument, after the ped, the vehicle and a constant 0.
    EXPECT_EQ(seats[0].args[3], 2u);
    // The simulated seat command seats nobody.
    EXPECT_EQ(log_texts().back(),
              "the player can't be seated: the game's seat command did not seat them");

    // A refused seat is tried until 5 s, then given up with its line.
    game.set_result(0x14E2040, 0);
    // The setup list is empty from here on, so the settle time plays no part and only the 5000 ms
    // deadline matters.
    EXPECT_TRUE(poll_seat_request(4999, {}, request));
    EXPECT_FALSE(poll_seat_request(5000, {}, request));
    EXPECT_EQ(log_texts().back(), "the player can't be seated: the game refused the seat");
    // A vehicle that never gets ready.
    seat_state[0x6A0] = 4;
    // The flag set above makes the vehicle busy, so the poll stops at readiness, before the seat
    // is asked about. That is why the line logged at 5000 differs from the refusal's.
    EXPECT_TRUE(poll_seat_request(10, {}, request));
    EXPECT_FALSE(poll_seat_request(5000, {}, request));
    EXPECT_EQ(log_texts().back(), "vehicle never finished setup for seating");
    world.pool(1).kill(car.slot);
    // A vehicle that is gone drops the request at age 10, long before the deadline.
    EXPECT_FALSE(poll_seat_request(10, {}, request));
}

namespace {

std::uint64_t g_draw_record[2] = {0, 0};
QUARN_WINAPI void script_draw(std::uint64_t, std::uint64_t, std::uint64_t, const void* record,
                              std::uint8_t, std::uint8_t, std::uint32_t) {
    // Copied during the call, because the pointer leads to a local array of draw_weapon that is
    // gone once it returns.
    std::memcpy(g_draw_record, record, sizeof g_draw_record);
}

} // namespace

TEST_F(EntityCommands, WeaponDrawFindsTheWeaponOrGivesUp) {
    constexpr std::uint32_t k_weapon = 0xA2719263;
    // Inventory -> map -> one group; slot 3 holds the weapon.
    auto* inventory = static_cast<std::uint8_t*>(game.game_alloc(0x200, 8));
    auto* map = static_cast<std::uint8_t*>(game.game_alloc(0x80, 8));
    auto* groups = static_cast<std::uint8_t*>(game.game_alloc(400, 8));
    auto* entry = static_cast<std::uint8_t*>(game.game_alloc(0x40, 8));
    auto* weapon = static_cast<std::uint8_t*>(game.game_alloc(0x10, 8));
    auto* item = static_cast<std::uint8_t*>(game.game_alloc(0x30, 8));
    const auto put = [](std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, 8); };
    put(inventory + 0x10, reinterpret_cast<std::uint64_t>(map));
    const std::uint32_t one = 1;
    std::memcpy(map + 0x60, &one, 4);
    put(map + 0x68, reinterpret_cast<std::uint64_t>(groups));
    // Marks all 16 control bytes empty, so the first polls walk a valid map and find nothing.
    std::memset(groups, 0x80, 16);
    put(entry + 0x38, reinterpret_cast<std::uint64_t>(weapon));
    std::memcpy(weapon + 8, &k_weapon, 4);
    put(item + 0x20, 0x1111111122222222);
    put(item + 0x28, 0x3333333344444444);
    game.place_function(0x50AB0D0, nullptr, 0);
    game.place_function(0x1AEEB20, nullptr, reinterpret_cast<std::uint64_t>(item));
    // With this function and the next one answering 0 the equip request is not made, and the draw
    // goes through the script function, as the log line at the end confirms.
    game.place_function(0x4F3A1D0, nullptr, 0);
    game.place_function(0x50E1520, nullptr, 0);
    game.place_function(0x4AA3160, reinterpret_cast<void*>(&script_draw));
    const WeaponDrawRequest request{ped.address, 0, ped.generation, k_weapon};
    EXPECT_FALSE(poll_weapon_draw(10, request)); // no inventory: dropped silently
    EXPECT_TRUE(log_texts().empty());
    game.set_result(0x50AB0D0, reinterpret_cast<std::uint64_t>(inventory));
    // Both sides of the limit: 6000 ms still waits, 6001 ms gives up.
    EXPECT_TRUE(poll_weapon_draw(6000, request));
    EXPECT_FALSE(poll_weapon_draw(6001, request));
    EXPECT_EQ(log_texts().back(),
              "weapon 0xa2719263 never appeared in the inventory; not drawing it");

    // Slot 3 becomes occupied once its control byte no longer has the empty bit. The entry pointer
    // goes at the matching place, 0x20 plus three slots of 24 bytes.
    groups[3] = 0x01;
    put(groups + 0x20 + 3 * 24, reinterpret_cast<std::uint64_t>(entry));
    EXPECT_FALSE(poll_weapon_draw(10, request));
    const std::vector<GameCall> draws = game.calls_to(0x4AA3160);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].args[0], ped.address);
    EXPECT_EQ(g_draw_record[0], 0x2222222211111111u); // the halves of each word swapped
    EXPECT_EQ(g_draw_record[1], 0x4444444433333333u);
    EXPECT_EQ(log_texts().back(), "drawing weapon 0xa2719263 (script request)");
    // The item lookup gets the items part, 0x190 into the inventory.
    EXPECT_EQ(game.calls_to(0x1AEEB20)[0].args[0],
              reinterpret_cast<std::uint64_t>(inventory) + 0x190);
}
