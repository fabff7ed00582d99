/*
 * Checks that changes in simulated game memory come out of `Runtime::dispatch_events` as the right
 * events, in the right order and at the right times. Fake game functions answer from `g_world`,
 * while other facts, such as the player pointer, positions, models and the waypoint, are written
 * straight into simulated memory. A test changes one of these and calls `poll()`, which moves the
 * clock on and returns what the recording handlers stored in `seen`. A test usually polls once
 * beforehand, to give the poller a snapshot to compare with. The entity scan tests pass their own
 * clock values and read the `created` and `removed` lists instead.
 */
#include <cstring>
#include <string>
#include <vector>

#include "quarn/core/game_event_delivery.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/game/commands.hpp"
#include "quarn/game/game_events.hpp"
#include "quarn/game/game_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// The game functions and commands the poller calls (image offsets).
constexpr std::uint64_t k_player_ped = 0xAB56E38;
constexpr std::uint64_t k_fn_script_handle = 0x2A6520;
constexpr std::uint64_t k_fn_from_handle = 0x350170;
constexpr std::uint64_t k_cmd_ped_state = 0x4BCCC30;
constexpr std::uint64_t k_cmd_passenger_seats = 0x4A84370;
constexpr std::uint64_t k_cmd_seat_occupant = 0x4A85110;
constexpr std::uint64_t k_cmd_current_weapon = 0x4A82950;
constexpr std::uint64_t k_cmd_weapon_armed = 0x4A89230;
constexpr std::uint64_t k_cmd_interior = 0x3E85E00;
constexpr std::uint64_t k_fn_player_record = 0xD01E10;
constexpr std::uint64_t k_fn_ped_task_record = 0x4DA6540;
constexpr std::uint64_t k_fn_vehicle_by_index = 0xBC0170;
constexpr std::uint64_t k_fn_ped_record = 0x4DD7540;
constexpr std::uint64_t k_waypoint_object = 0x74FC268;
// Size of one pool item and so the distance between neighbouring slots: an address 0x100 past that
// of slot 0 belongs to slot 1.
constexpr std::uint32_t k_item_size = 0x100;
constexpr std::uint32_t k_unarmed = 0xA2719263;
constexpr std::uint32_t k_pistol = 0x1B06D571;
constexpr std::uint32_t k_rifle = 0xBFEFFF6D;

// What the simulated game answers about the player, changed by the tests poll by poll.
struct World {
    // The tests use 5 and 6 for a dead player and 0 for a living one.
    std::int32_t ped_state = 0;
    std::int32_t passenger_seats = 0;
    std::uint64_t occupants[16] = {}; // [0] driver, [1 + n] passenger seat n
    std::uint32_t weapon = 0;
    // Stays 1 in these tests; `sit` carries it over when it rebuilds the struct.
    std::uint64_t weapon_found = 1;
    std::uint64_t armed = 1;
    std::uint64_t interior = 0;
};
// Global because the fakes are plain functions called by address, with no object through which to
// reach the fixture. The fixture's constructor resets it, so no test starts with the answers of
// the one before.
World g_world;

// Arguments and results are read as arrays of 64-bit slots whatever the width of the value, so the
// third argument is slot 2 even when it is a 32-bit seat number.
std::uint64_t* slots_of(CommandContext* c) {
    return reinterpret_cast<std::uint64_t*>(c->args);
}
std::uint64_t* results_of(CommandContext* c) {
    return reinterpret_cast<std::uint64_t*>(c->results);
}

// Puts the entity address itself into the second word of the handle, so that `fake_from_handle`
// can give it back without a lookup table. The first word is 0x51 for any entity.
QUARN_WINAPI void fake_script_handle(std::uint64_t entity, std::uint64_t* out, std::uint32_t) {
    out[0] = 0x51;
    out[1] = entity;
}
QUARN_WINAPI std::uint64_t fake_from_handle(const std::uint64_t* words) {
    return words[1];
}
QUARN_WINAPI void fake_ped_state(CommandContext* c) {
    // Going through an unsigned type keeps a negative state from being sign-extended into the
    // upper half of the 64-bit slot.
    results_of(c)[0] = static_cast<std::uint32_t>(g_world.ped_state);
}
QUARN_WINAPI void fake_passenger_seats(CommandContext* c) {
    results_of(c)[0] = static_cast<std::uint32_t>(g_world.passenger_seats);
}
QUARN_WINAPI void fake_seat_occupant(CommandContext* c) {
    const auto seat = static_cast<std::int32_t>(slots_of(c)[2]);
    // Seats count from -1, the driver, so the index is one higher: seat -1 reads entry 0 and seat
    // 2 reads entry 3. Nothing checks the range; the seat must lie between -1 and 14.
    const std::uint64_t ped = g_world.occupants[seat + 1];
    // A taken seat answers the same two words as `fake_script_handle`; an empty one answers two
    // zeros.
    results_of(c)[0] = ped != 0 ? 0x51 : 0;
    results_of(c)[1] = ped;
}
// The weapon goes out through the pointer passed as third argument, while the result slot only
// tells whether one was found.
QUARN_WINAPI void fake_current_weapon(CommandContext* c) {
    *reinterpret_cast<std::uint32_t*>(slots_of(c)[2]) = g_world.weapon;
    results_of(c)[0] = g_world.weapon_found;
}
QUARN_WINAPI void fake_weapon_armed(CommandContext* c) {
    results_of(c)[0] = g_world.armed;
}
QUARN_WINAPI void fake_interior(CommandContext* c) {
    results_of(c)[0] = g_world.interior;
}

// Both blocks come from the simulated game's memory and are allocated anew for each fixture. The
// two functions below ignore their argument and hand out the same record for any id.
std::uint8_t* g_player_record = nullptr;
std::uint8_t* g_ped_record = nullptr;
QUARN_WINAPI std::uint64_t fake_player_record(std::uint32_t) {
    return reinterpret_cast<std::uint64_t>(g_player_record);
}
QUARN_WINAPI std::uint64_t fake_ped_record(std::uint32_t) {
    return reinterpret_cast<std::uint64_t>(g_ped_record);
}

// A test mod's handlers: every event they get, as text.
struct Seen {
    std::vector<GameEvent> events;
    // `poll()` empties `events` but not these two lists, so a scan test sees them grow until it
    // assigns a fresh `Seen`.
    std::vector<EntityRef> created;
    std::vector<RemovedEntity> removed;
};

class RecordingGameHandler : public GameEventHandler {
public:
    RecordingGameHandler(Seen* seen, bool fail) : seen_(seen), fail_(fail) {}
    Result<> on_event(const Ctx& ctx, const GameEvent& event) override {
        // Stands before the failure branch, so failing handlers are covered too. A dispatcher that
        // kept the services borrowed while it calls handlers would trip this on every delivered
        // event.
        EXPECT_EQ(ctx.services->borrow_count(), 0) << "handlers run with the cell free";
        if (fail_) {
            // Returns before recording, so whatever a test finds in `seen` was delivered to
            // another handler.
            return std::unexpected(FrameworkError::failed("no luck"));
        }
        seen_->events.push_back(event);
        return {};
    }

private:
    // Not owned. It points at the fixture's `seen`, which is declared after `runtime` and so
    // destroyed before it; a handler must not touch it in its destructor.
    Seen* seen_;
    bool fail_;
};
class RecordingCreated : public EntityCreatedHandler {
public:
    explicit RecordingCreated(Seen* seen) : seen_(seen) {}
    Result<> on_created(const Ctx&, const EntityRef& e) override {
        seen_->created.push_back(e);
        return {};
    }

private:
    Seen* seen_;
};
class RecordingRemoved : public EntityRemovedHandler {
public:
    explicit RecordingRemoved(Seen* seen) : seen_(seen) {}
    Result<> on_removed(const Ctx&, const RemovedEntity& e) override {
        seen_->removed.push_back(e);
        return {};
    }

private:
    Seen* seen_;
};

// Keeps the order of delivery, so comparing the answer with a `Names` list checks the sequence of
// the events as well as their kinds.
std::vector<std::string> names(const std::vector<GameEvent>& events) {
    std::vector<std::string> out;
    for (const GameEvent& e : events) {
        out.emplace_back(game_event_name(static_cast<std::size_t>(e.kind)));
    }
    return out;
}
using Names = std::vector<std::string>;

class GameEvents : public quarn::testing::GameTest {
protected:
    GameEvents() {
        g_world = World{};
        // The first argument is the pool's index, and the scan's lists use the same numbering for
        // peds: `known[0]` holds what was found in this pool.
        peds = &game.make_pool(0, {k_item_size, 8});
        vehicles = &game.make_pool(1, {k_item_size, 8});
        objects = &game.make_pool(2, {k_item_size, 8});
        game.make_pool(3, {k_item_size, 8});
        game.place_function(k_fn_script_handle, reinterpret_cast<void*>(&fake_script_handle));
        game.place_function(k_fn_from_handle, reinterpret_cast<void*>(&fake_from_handle));
        game.place_function(k_cmd_ped_state, reinterpret_cast<void*>(&fake_ped_state));
        game.place_function(k_cmd_passenger_seats, reinterpret_cast<void*>(&fake_passenger_seats));
        game.place_function(k_cmd_seat_occupant, reinterpret_cast<void*>(&fake_seat_occupant));
        game.place_function(k_cmd_current_weapon, reinterpret_cast<void*>(&fake_current_weapon));
        game.place_function(k_cmd_weapon_armed, reinterpret_cast<void*>(&fake_weapon_armed));
        game.place_function(k_cmd_interior, reinterpret_cast<void*>(&fake_interior));
        // The blocks must reach past the highest offsets written by the tests: 0x5F2C in the
        // player record, and 8 bytes at 0x898 in the ped record, which end at 0x8A0.
        g_player_record = static_cast<std::uint8_t*>(game.game_alloc(0x6000));
        g_ped_record = static_cast<std::uint8_t*>(game.game_alloc(0x900));
        game.place_function(k_fn_player_record, reinterpret_cast<void*>(&fake_player_record));
        // This function and the next get no fake of their own; the task record test gives them
        // answers through `set_result`.
        game.place_function(k_fn_ped_task_record, nullptr, 0);
        game.place_function(k_fn_vehicle_by_index, nullptr, 0);
        game.place_function(k_fn_ped_record, reinterpret_cast<void*>(&fake_ped_record));
        waypoint = static_cast<std::uint8_t*>(game.game_alloc(0x40));
        game.write<std::uint64_t>(k_waypoint_object, reinterpret_cast<std::uint64_t>(waypoint));
        // Must be the first ped spawned: the scan test counts on the player being in slot 0 when
        // it kills that slot.
        player = spawn_ped();
        game.write<std::uint64_t>(k_player_ped, player.address);
        // Forgets calls recorded during the setup, so that a test can demand an empty call list.
        game.clear_calls();
    }

    // The returned ref keeps the generation of this moment. Once the slot is reused, the old ref
    // still has the right address but a different generation, which is how the tests tell the two
    // peds apart.
    EntityRef spawn_ped() {
        const std::uint32_t slot = peds->spawn();
        return {peds->item_address(slot), peds->generation(slot), EntityKind::Ped};
    }
    EntityRef spawn_vehicle() {
        const std::uint32_t slot = vehicles->spawn();
        return {vehicles->item_address(slot), vehicles->generation(slot), EntityKind::Vehicle};
    }
    // Takes a real address, unlike `game.write`, which is given image offsets here. Copying the
    // bytes makes any offset usable, whatever the alignment of `T`.
    template <class T>
    static void put(std::uint64_t address, std::uint64_t offset, T value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(address) + offset, &value, sizeof value);
    }
    void place_player(float x, float y, float z = 0.0f) {
        put<float>(player.address, 0x70, x);
        put<float>(player.address, 0x74, y);
        put<float>(player.address, 0x78, z);
    }
    // An entity holds a pointer at 0x20 to an info block with the hash at 0x60. Each call
    // allocates a new block and redirects the pointer, so entities never share a model by
    // accident.
    void set_model(const EntityRef& e, std::uint64_t hash) {
        auto* info = static_cast<std::uint8_t*>(game.game_alloc(0x80));
        std::memcpy(info + 0x60, &hash, 8);
        put<std::uint64_t>(e.address, 0x20, reinterpret_cast<std::uint64_t>(info));
    }
    // The player sits in `vehicle` on `seat` (-1 driver); a null vehicle gets the player out.
    void sit(const EntityRef* vehicle, int seat = -1) {
        // Starts from empty seats, so the player can't be left on two of them after a switch, and
        // offers three passenger seats, 0 to 2. The other answers are carried over by position: a
        // field added to `World` has to be added here in the same place.
        g_world =
            World{g_world.ped_state, 3, {}, g_world.weapon, g_world.weapon_found, g_world.armed,
                  g_world.interior};
        if (vehicle == nullptr) {
            // Clearing this byte is enough to get the player out; the vehicle pointer at 0x898
            // keeps its old value and must be ignored by the poller.
            g_ped_record[0x10] = 0;
            return;
        }
        g_ped_record[0x10] = 0x20;
        // The two low bits are set on purpose. The tests expect events to name the plain vehicle
        // address, so the poller has to strip these bits from the pointer.
        put<std::uint64_t>(reinterpret_cast<std::uint64_t>(g_ped_record), 0x898,
                           vehicle->address | 0x3);
        g_world.occupants[seat + 1] = player.address;
    }
    void set_waypoint(float x, float y) {
        // The word at 8 tells whether a waypoint exists; its coordinates are at 0x14 and 0x18.
        put<std::uint64_t>(reinterpret_cast<std::uint64_t>(waypoint), 8, 1);
        put<float>(reinterpret_cast<std::uint64_t>(waypoint), 0x14, x);
        put<float>(reinterpret_cast<std::uint64_t>(waypoint), 0x18, y);
    }
    // The coordinates stay in memory, so the poller can tell a cleared waypoint by the word at 8
    // alone.
    void clear_waypoint() { put<std::uint64_t>(reinterpret_cast<std::uint64_t>(waypoint), 8, 0); }
    void add_game_handler(bool fail = false) {
        // Handlers run in the order they are added here, which the failing handler test depends
        // on.
        runtime.game_event_handlers.push_back(std::make_unique<RecordingGameHandler>(&seen, fail));
    }
    // One driver call 100 ms on: the events it delivered.
    std::vector<GameEvent> poll() {
        // Events from a direct `dispatch_events` call are dropped here, so the answer holds those
        // of this poll alone.
        seen.events.clear();
        // Exactly the poll interval, so no call is skipped as too early: the first poll runs at
        // 1100, the next at 1200.
        now += 100;
        runtime.dispatch_events(now);
        return seen.events;
    }

    SimPool* peds;
    SimPool* vehicles;
    SimPool* objects;
    std::uint8_t* waypoint = nullptr;
    EntityRef player;
    Runtime runtime;
    Seen seen;
    std::uint64_t now = 1000;
};

} // namespace

TEST_F(GameEvents, NoHandlerReadsNoGameMemory) {
    // The counter is global and may have moved during the setup, so it has to start again from
    // zero here.
    quarn::testing::g_query_count = 0;
    for (int i = 0; i < 20; ++i) {
        poll();
    }
    EXPECT_EQ(quarn::testing::g_query_count, 0);
    EXPECT_TRUE(game.calls().empty());
}

TEST_F(GameEvents, FirstPollComparesNothingAndPollsAre100msApart) {
    add_game_handler();
    // The player is already dead at the first poll, yet no death is reported, because there is no
    // earlier state to compare with.
    g_world.ped_state = 5;
    EXPECT_TRUE(poll().empty()); // the first snapshot: nothing to compare with
    g_world.ped_state = 0;
    // 1199 against a last poll at 1100: 99 ms is too early, so the call neither reports the
    // respawn nor moves `last_poll_ms`. The change is not lost; the poll at 1200 finds it.
    runtime.dispatch_events(now + 99);
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(runtime.game_events.last_poll_ms, now);
    EXPECT_EQ(names(poll()), Names{"player_spawned"});
}

TEST_F(GameEvents, DeathRespawnAndSwapToAnotherPed) {
    add_game_handler();
    poll();
    g_world.ped_state = 6;
    EXPECT_EQ(names(poll()), Names{"player_died"});
    // Still dead: the event marks the change of state and isn't repeated while the state lasts.
    EXPECT_TRUE(poll().empty());
    g_world.ped_state = 0;
    std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"player_spawned"});
    EXPECT_EQ(events[0].entity, player);

    // The game puts the player on another ped: spawned with it, no death.
    const EntityRef other = spawn_ped();
    game.write<std::uint64_t>(k_player_ped, other.address);
    events = poll();
    ASSERT_EQ(names(events), Names{"player_spawned"});
    EXPECT_EQ(events[0].entity, other);

    // The same slot reused: another generation is another spawn.
    const std::uint32_t slot =
        static_cast<std::uint32_t>((other.address - peds->item_address(0)) / k_item_size);
    // The player pointer isn't touched and the address stays the same, so the generation is the
    // one thing that shows the poller another ped.
    peds->kill(slot);
    peds->spawn_at(slot);
    events = poll();
    ASSERT_EQ(names(events), Names{"player_spawned"});
    EXPECT_NE(events[0].entity.generation, other.generation);
}

TEST_F(GameEvents, NoPlayerLooksForNothingElse) {
    add_game_handler();
    poll();
    game.write<std::uint64_t>(k_player_ped, 0);
    // Set while there is no player, so this poll must not take it into the snapshot. If it did,
    // the waypoint would count as known and the poll after the player's return would report just
    // the spawn.
    set_waypoint(500, 500);
    EXPECT_TRUE(poll().empty());
    game.write<std::uint64_t>(k_player_ped, player.address);
    EXPECT_EQ(names(poll()), (Names{"player_spawned", "waypoint_set"}));
}

TEST_F(GameEvents, ModelChangeCarriesBothHashes) {
    add_game_handler();
    // Set before the first poll so that 0x1111 belongs to the snapshot and becomes the old hash of
    // the event.
    set_model(player, 0x1111);
    poll();
    set_model(player, 0x2222);
    const std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"player_model_changed"});
    EXPECT_EQ(events[0].old_model, 0x1111u);
    EXPECT_EQ(events[0].new_model, 0x2222u);
}

TEST_F(GameEvents, VehicleSeatsAndSwitches) {
    add_game_handler();
    const EntityRef car = spawn_vehicle();
    const EntityRef van = spawn_vehicle();
    poll();

    sit(&car);
    std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"entered_vehicle"});
    EXPECT_EQ(events[0].new_role, SeatRole::Driver);
    EXPECT_EQ(events[0].entity, car);

    // Same vehicle, other seat: one event with both roles, not a leave followed by an enter.
    sit(&car, 1);
    events = poll();
    ASSERT_EQ(names(events), Names{"switched_seat"});
    EXPECT_EQ(events[0].old_role, SeatRole::Driver);
    EXPECT_EQ(events[0].new_role, SeatRole::Passenger);
    EXPECT_EQ(events[0].new_seat, 1);
    EXPECT_EQ(events[0].entity, car);

    // The role is passenger before and after, so the seat number alone has to count as a change.
    sit(&car, 2);
    events = poll();
    ASSERT_EQ(names(events), Names{"switched_seat"});
    EXPECT_EQ(events[0].old_seat, 1);
    EXPECT_EQ(events[0].new_seat, 2);

    // Another vehicle between two polls gives two events, the leave first. The first describes the
    // old seat, the second the new one.
    sit(&van, 0);
    events = poll();
    ASSERT_EQ(names(events), (Names{"left_vehicle", "entered_vehicle"}));
    EXPECT_EQ(events[0].old_role, SeatRole::Passenger);
    EXPECT_EQ(events[0].old_seat, 2);
    EXPECT_EQ(events[1].new_seat, 0);
    EXPECT_EQ(events[1].entity, van);

    // The vehicle is no longer known to the game at this poll, so role and seat must come from the
    // previous snapshot.
    sit(nullptr);
    events = poll();
    ASSERT_EQ(names(events), Names{"left_vehicle"});
    EXPECT_EQ(events[0].old_role, SeatRole::Passenger);
    EXPECT_EQ(events[0].old_seat, 0);
}

TEST_F(GameEvents, SeatNobodyNamesIsTheDriverSeat) {
    add_game_handler();
    const EntityRef car = spawn_vehicle();
    poll();
    sit(&car);
    // Has to follow `sit`, which has just put the player there. The vehicle still has three
    // passenger seats, so seats -1 to 2 all answer empty.
    g_world.occupants[0] = 0; // the game lists nobody on any seat
    const std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"entered_vehicle"});
    EXPECT_EQ(events[0].new_role, SeatRole::Driver);
}

TEST_F(GameEvents, WeaponChangesCountOnlyRealWeapons) {
    add_game_handler();
    g_world.weapon = k_unarmed;
    poll();
    g_world.weapon = 0x5595784F; // also unarmed
    EXPECT_TRUE(poll().empty());
    // The flags tell whether a real weapon is in hand, so going from unarmed to the pistol turns
    // the flag from 0 to 1.
    g_world.weapon = k_pistol;
    std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"weapon_changed"});
    EXPECT_EQ(events[0].old_flag, 0u);
    EXPECT_EQ(events[0].new_flag, 1u);
    EXPECT_EQ(events[0].new_value, k_pistol);
    // Armed before and after: here the changed hash makes the event.
    g_world.weapon = k_rifle;
    events = poll();
    ASSERT_EQ(names(events), Names{"weapon_changed"});
    EXPECT_EQ(events[0].old_value, k_pistol);
    EXPECT_EQ(events[0].new_value, k_rifle);
    // The hash still names the rifle; the game's armed answer alone turns the new flag to 0.
    g_world.armed = 0; // holstered
    events = poll();
    ASSERT_EQ(names(events), Names{"weapon_changed"});
    EXPECT_EQ(events[0].new_flag, 0u);
    g_world.weapon = k_pistol; // a change while unarmed is none
    EXPECT_TRUE(poll().empty());
}

TEST_F(GameEvents, WantedLevelAndInterior) {
    add_game_handler();
    poll();
    put<std::uint32_t>(reinterpret_cast<std::uint64_t>(g_player_record), 0x5F2C, 2);
    std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"wanted_level_changed"});
    EXPECT_EQ(events[0].old_value, 0u);
    EXPECT_EQ(events[0].new_value, 2u);
    // Far above the top level, to show that the value is limited before it is compared and
    // reported: 40 becomes 6.
    put<std::uint32_t>(reinterpret_cast<std::uint64_t>(g_player_record), 0x5F2C, 40);
    events = poll();
    ASSERT_EQ(names(events), Names{"wanted_level_changed"});
    EXPECT_EQ(events[0].new_value, 6u); // clamped

    g_world.interior = 77;
    events = poll();
    ASSERT_EQ(names(events), Names{"interior_changed"});
    EXPECT_EQ(events[0].new_flag, 1u);
    EXPECT_EQ(events[0].new_value, 77u);
    // Interior 0 means outdoors, so the new flag is 0 and the interior just left is found in the
    // old value.
    g_world.interior = 0;
    events = poll();
    ASSERT_EQ(names(events), Names{"interior_changed"});
    EXPECT_EQ(events[0].old_value, 77u);
    EXPECT_EQ(events[0].new_flag, 0u);
}

TEST_F(GameEvents, WaypointSetNearIsReachedAndThenOnlyCleared) {
    add_game_handler();
    place_player(100, 100);
    poll();
    // The offsets are 12 and 16, and the root of 144 + 256 is 20. That is near enough to be
    // reached in the very poll that sees the waypoint set.
    set_waypoint(112, 116); // 20 m away
    std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), (Names{"waypoint_set", "waypoint_reached"}));
    EXPECT_EQ(events[1].x, 112.0f);
    EXPECT_EQ(events[1].y, 116.0f);
    // The player is still near, but a waypoint is reported as reached once.
    EXPECT_TRUE(poll().empty());
    // Cleared within 60 m, which would otherwise count as reached; since that was already
    // reported, just the clearing follows.
    clear_waypoint();
    EXPECT_EQ(names(poll()), Names{"waypoint_cleared"});
}

TEST_F(GameEvents, WaypointClearedAfarIsReachedOnlyWithin60m) {
    struct Row {
        float distance;
        Names expected;
    };
    const Row rows[] = {
        {50.0f, {"waypoint_reached", "waypoint_cleared"}},
        {60.0f, {"waypoint_reached", "waypoint_cleared"}},
        {70.0f, {"waypoint_cleared"}},
    };
    add_game_handler();
    place_player(0, 0);
    poll();
    float x = 1000.0f;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        x += 1.0f; // another waypoint each time
        // Player and waypoint share the same x, so their distance is exactly the row's value.
        place_player(x, 0);
        set_waypoint(x, row.distance);
        // At 50 m a waypoint that still stands isn't reached yet; the wider 60 m limit applies at
        // the moment it is cleared, and includes 60 itself.
        EXPECT_EQ(names(poll()), Names{"waypoint_set"});
        clear_waypoint();
        EXPECT_EQ(names(poll()), row.expected);
    }
}

TEST_F(GameEvents, ZonesEnteredLeftAndDroppedSilently) {
    add_game_handler();
    {
        // The inner block ends the borrow before the next poll; the recording handler expects no
        // borrow to be open when it is called.
        auto held = runtime.services.borrow_mut();
        // Of the places visited below, (5, 0) and (8, 0) lie in the yard alone and (0, 0) lies in
        // both zones, so moving to the middle enters the house without leaving the yard.
        held->zones = {{"yard", 1, 0, 0, 10}, {"house", 2, -1, -1, -1, 1, 1, 1}};
    }
    place_player(50, 50);
    poll();
    place_player(5, 0);
    std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"zone_entered"});
    EXPECT_EQ(events[0].zone, "yard");
    place_player(0, 0);
    events = poll();
    ASSERT_EQ(names(events), Names{"zone_entered"});
    EXPECT_EQ(events[0].zone, "house");
    place_player(8, 0);
    events = poll();
    ASSERT_EQ(names(events), Names{"zone_left"});
    EXPECT_EQ(events[0].zone, "house");
    {
        auto held = runtime.services.borrow_mut();
        held->zones.clear(); // removed while the player is inside the yard
    }
    // A zone that no longer exists gives no `zone_left`, but its name must also go from
    // `inside_zones`, or the list would keep zones that are gone.
    EXPECT_TRUE(poll().empty());
    EXPECT_TRUE(runtime.game_events.inside_zones.empty());
}

TEST_F(GameEvents, FailingHandlerIsLoggedAndTheNextOneStillRuns) {
    // The failing handler comes first, so the event can reach the second one only if delivery goes
    // on after an error.
    add_game_handler(true);
    add_game_handler();
    poll();
    g_world.ped_state = 5;
    EXPECT_EQ(names(poll()), Names{"player_died"});
    const std::vector<std::string> lines = log_texts();
    ASSERT_EQ(lines.size(), 1u);
    // The first 41 characters are the fixed part of the line, up to the space after the colon; the
    // error's own text follows.
    EXPECT_EQ(lines[0].substr(0, 41), "game event `player_died` handler failed: ");
}

TEST_F(GameEvents, EntityScanReportsCreatedAndRemovedByKind) {
    runtime.entity_created_handlers.push_back(
        {EntityKind::Ped, std::make_unique<RecordingCreated>(&seen)});
    runtime.entity_removed_handlers.push_back(
        {EntityKind::Ped, std::make_unique<RecordingRemoved>(&seen)});
    runtime.entity_created_handlers.push_back(
        {EntityKind::Object, std::make_unique<RecordingCreated>(&seen)});
    set_model(player, 0xAAAA);
    spawn_vehicle(); // no vehicle handler: never reported

    // These calls use fixed times rather than `poll()`, because the scan has its own interval of
    // 250 ms.
    runtime.dispatch_events(1000); // the first scan learns the pools
    EXPECT_TRUE(seen.created.empty());
    EXPECT_EQ(runtime.game_events.known[0].size(), 1u);

    const EntityRef walker = spawn_ped();
    set_model(walker, 0xBBBB);
    const std::uint32_t slot = objects->spawn();
    const EntityRef crate{objects->item_address(slot), objects->generation(slot),
                          EntityKind::Object};
    runtime.dispatch_events(1249); // 249 ms: not yet
    EXPECT_TRUE(seen.created.empty());
    runtime.dispatch_events(1250);
    // Peds come before objects, and the crate is reported although it was given no model.
    EXPECT_EQ(seen.created, (std::vector<EntityRef>{walker, crate}));
    EXPECT_TRUE(seen.removed.empty());

    // The player despawns: removed with the model it had when first seen.
    set_model(player, 0xCCCC);
    // Slot 0 is the player's. The vehicle spawned next shows that kinds without a handler stay
    // unreported: `created` still has two entries.
    peds->kill(0);
    spawn_vehicle();
    runtime.dispatch_events(1500);
    ASSERT_EQ(seen.removed.size(), 1u);
    EXPECT_EQ(seen.removed[0].address, player.address);
    EXPECT_EQ(seen.removed[0].generation, player.generation);
    EXPECT_EQ(seen.removed[0].kind, EntityKind::Ped);
    EXPECT_EQ(seen.removed[0].has_model, 1);
    EXPECT_EQ(seen.removed[0].model, 0xAAAAu);
    EXPECT_EQ(seen.created.size(), 2u);

    // The slot reused by another ped: one removed, one created, by generation.
    const EntityRef reborn = spawn_ped();
    // The new ped takes the freed slot 0, one item size below the walker in slot 1.
    ASSERT_EQ(reborn.address, walker.address - k_item_size);
    // Killed and respawned between two scans, so the address never appears empty; only a
    // comparison of generations can find the change.
    peds->kill(1);
    peds->spawn_at(1);
    const EntityRef walker2{walker.address, peds->generation(1), EntityKind::Ped};
    // Replaces the contents but not the object, so the pointers held by the handlers remain good.
    seen = {};
    runtime.dispatch_events(1750);
    EXPECT_EQ(seen.created, (std::vector<EntityRef>{reborn, walker2}));
    ASSERT_EQ(seen.removed.size(), 1u);
    EXPECT_EQ(seen.removed[0].generation, walker.generation);
    EXPECT_EQ(seen.removed[0].model, 0xBBBBu);
}

TEST_F(GameEvents, ScanKnownListsStaySorted) {
    runtime.entity_created_handlers.push_back(
        {EntityKind::Ped, std::make_unique<RecordingCreated>(&seen)});
    for (int i = 0; i < 5; ++i) {
        spawn_ped();
    }
    runtime.dispatch_events(1000);
    // Slots 0 to 5 are in use, the player's included. Slot 2 goes for good and slot 4 gets a new
    // ped, which leaves 0, 1, 3, 4 and 5.
    peds->kill(2);
    peds->kill(4);
    peds->spawn_at(4);
    runtime.dispatch_events(1300);
    const std::vector<KnownEntity>& known = runtime.game_events.known[0];
    ASSERT_EQ(known.size(), 5u);
    for (std::size_t i = 1; i < known.size(); ++i) {
        // Strictly rising addresses also rule out duplicates: the new ped in slot 4 must replace
        // the old entry, not stand beside it.
        EXPECT_LT(known[i - 1].address, known[i].address);
    }
    ASSERT_EQ(seen.created.size(), 1u);
    EXPECT_EQ(seen.created[0].address, peds->item_address(4));
}

TEST_F(GameEvents, VehicleFoundThroughTheTaskRecordFirst) {
    add_game_handler();
    const EntityRef car = spawn_vehicle();
    const EntityRef van = spawn_vehicle();
    poll();
    // The ped record names the van; the vehicle task names the car and wins.
    sit(&van);
    auto* task_record = static_cast<std::uint8_t*>(game.game_alloc(0x1100));
    auto* task = static_cast<std::uint8_t*>(game.game_alloc(0x100));
    const std::uint64_t task_address = reinterpret_cast<std::uint64_t>(task);
    std::memcpy(task_record + 0x1080, &task_address, 8);
    // The task counts as a vehicle task through bit 0x02 of this byte.
    task[0xB4] = 0x02;
    game.set_result(k_fn_ped_task_record, reinterpret_cast<std::uint64_t>(task_record));
    game.set_result(k_fn_vehicle_by_index, car.address);
    g_world.occupants[0] = player.address;
    std::vector<GameEvent> events = poll();
    ASSERT_EQ(names(events), Names{"entered_vehicle"});
    EXPECT_EQ(events[0].entity, car);
    // Without the task's bit the ped record is asked.
    task[0xB4] = 0x01;
    events = poll();
    ASSERT_EQ(names(events), (Names{"left_vehicle", "entered_vehicle"}));
    EXPECT_EQ(events[1].entity, van);
}
