/*
 * Exercises the entity operations and the player ped switch against a simulated game. The tests
 * plant entities, models and canned call results there, call an operation, then compare its answer
 * with the game calls recorded, the entities left alive and the shared state cell. The fixture
 * starts each test with an empty spawned list and three known models. Creation normally takes two
 * calls with `models.advance()` between them, because the first only requests the model; tests
 * that need a loaded model at once use `set_loaded` instead. Some tests write game records byte by
 * byte, so their offsets must match those the operations read.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_records.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/player_ped.hpp"
#include "quarn/game/streaming.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_models.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// Keys the fixture registers as models. 0x9999 in `CreatePedErrors` is deliberately none of them,
// so its lookup fails.
constexpr std::uint64_t k_ped_model = 0x1111;
constexpr std::uint64_t k_other_ped_model = 0x2222;
constexpr std::uint64_t k_car_model = 0x3333;

// Derives the key from the model, so a test can tell that the right model reached this function:
// 0x1111 gives {0x1112, 7}.
std::optional<OutfitKey> fake_outfit_key(std::uint64_t model, bool, std::uint32_t) {
    return OutfitKey{model + 1, 7};
}

// `models` and `world` are both built on the base class's `game`, so they act on one simulated
// process, while `state` is the cell handed to the operations under test.
class Entities : public quarn::testing::GameTest {
protected:
    Entities() {
        // The list is process-wide: pairs registered by an earlier test in the same program would
        // still count as spawned here.
        forget_spawned();
        // With one load frame, a single `advance()` is enough between the call that requests a
        // model and the call that uses it.
        models.set_load_frames(1);
        // The second argument decides the model's kind: `create_ped` accepts 6 and answers
        // `WrongModelKind` for 5, and `create_vehicle` does the reverse.
        ped_index = models.add(k_ped_model, 6);
        models.add(k_other_ped_model, 6);
        models.add(k_car_model, 5);
    }
    ~Entities() override { forget_spawned(); }
    // The kind is the caller's word. It selects the pool in which liveness is looked up, so a
    // wrong one makes a live entity look gone.
    static EntityRef ref(const SimEntity& e, EntityKind kind) {
        return {e.address, e.generation, kind};
    }
    // Creates a ped of the model, streaming it in first.
    PedRef create(std::uint64_t model, Vec3 at, float heading = 0) {
        // Only `ModelStreaming` leads to a second attempt; another error falls through to the
        // expectation below.
        Result<PedRef> ped = create_ped(state, 10, model, at, heading);
        if (!ped && ped.error().kind == ErrorKind::ModelStreaming) {
            models.advance();
            ped = create_ped(state, 20, model, at, heading);
        }
        // A failed creation is recorded without stopping the test, which then goes on with a
        // default `PedRef`.
        EXPECT_TRUE(ped.has_value());
        return ped.value_or(PedRef{});
    }

    rt::BorrowCell<GameState> state;
    SimModels models{game};
    SimEntities world{game};
    std::uint32_t ped_index = 0;
};

} // namespace

TEST_F(Entities, CreatePedStreamsTheModelThenCreatesAndRegisters) {
    // The mutable borrow is a temporary that ends with this statement, before `create_ped` is
    // given the same cell.
    state.borrow_mut()->model_outfit_key = &fake_outfit_key;
    EXPECT_EQ(create_ped(state, 10, k_ped_model, {1, 2, 3}, 0.5f).error().kind,
              ErrorKind::ModelStreaming);
    // While the model streams, the creation function must not have been reached at all.
    EXPECT_TRUE(game.calls_to(k_sim_fn_create_ped).empty());
    models.advance();
    const Result<PedRef> ped = create_ped(state, 20, k_ped_model, {1, 2, 3}, 0.5f);
    ASSERT_TRUE(ped.has_value());
    EXPECT_TRUE(ped->entity.is_live());
    EXPECT_TRUE(is_spawned(ped->address, ped->generation));
    EXPECT_EQ(world.last_model_index, ped_index);
    EXPECT_EQ(world.position(ped->address).x, 1.0f);
    EXPECT_EQ(game.calls_to(k_sim_fn_after_create).size(), 1u);
    // The automatic request was given back.
    EXPECT_TRUE(state.borrow()->model_requests.empty());
    // Checked on both sides: the state no longer lists the request, and the simulated game holds
    // none either.
    EXPECT_TRUE(models.live_requests().empty());
    // Copied out, so the borrow ends with this statement and not with the test.
    const std::vector<SpawnRecord> spawns = state.borrow()->spawn_records;
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].key, (OutfitKey{k_ped_model + 1, 7}));
    EXPECT_EQ(spawns[0].entity, ped->address);
    // The time is that of the call that created the ped (20), not of the earlier one that only
    // requested the model (10).
    EXPECT_EQ(spawns[0].created_ms, 20u);
    EXPECT_EQ(log_texts().back(), "spawned ped model 0x0000000000001111 at (1.0, 2.0, 3.0)");
}

TEST_F(Entities, CreatePedErrors) {
    // The model is not loaded yet, so these two answers also show that the arguments are checked
    // before streaming starts.
    const float nan = std::nanf("");
    EXPECT_EQ(create_ped(state, 0, k_ped_model, {nan, 0, 0}, 0).error(),
              FrameworkError::invalid_argument("position and heading must be finite"));
    EXPECT_EQ(create_ped(state, 0, k_ped_model, {0, 0, 0}, INFINITY).error().kind,
              ErrorKind::InvalidArgument);
    EXPECT_EQ(create_ped(state, 0, 0x9999, {0, 0, 0}, 0).error().kind, ErrorKind::UnknownModel);
    EXPECT_EQ(create_ped(state, 0, k_car_model, {0, 0, 0}, 0).error().kind,
              ErrorKind::WrongModelKind);
    // Loaded by hand, so the next call gets past streaming and the error can only come from the
    // refused creation.
    models.set_loaded(ped_index, true);
    world.refuse_creation = true;
    EXPECT_EQ(create_ped(state, 0, k_ped_model, {0, 0, 0}, 0).error(),
              FrameworkError::refused("ped creation"));
}

TEST_F(Entities, CreateVehicleChecksAndStreamsButCannotCreate) {
    // The kind is checked before streaming: a ped model is turned down without being loaded first.
    EXPECT_EQ(create_vehicle(state, 0, k_ped_model, {0, 0, 0}, 0).error().kind,
              ErrorKind::WrongModelKind);
    EXPECT_EQ(create_vehicle(state, 0, k_car_model, {0, 0, 0}, 0).error().kind,
              ErrorKind::ModelStreaming);
    models.advance();
    EXPECT_EQ(create_vehicle(state, 0, k_car_model, {0, 0, 0}, 0).error(),
              FrameworkError::unsupported("creating vehicles"));
    // The automatic request is given back even though the call ends in an error.
    EXPECT_TRUE(state.borrow()->model_requests.empty());
}

TEST_F(Entities, RemoveEntityRules) {
    const SimEntity player = world.spawn_ped({0, 0, 0});
    world.set_player(player);
    const PedRef spawned = create(k_ped_model, {5, 0, 0});
    // Only the last argument separates these two peds: the one made with 3 can be removed, the one
    // made with 6 is refused.
    const SimEntity ambient = world.spawn_ped({1, 0, 0}, 0, 3);
    const SimEntity mission = world.spawn_ped({1, 0, 0}, 0, 6);
    // Not registered as spawned, which is why its row expects a refusal; `own` further down is the
    // same kind of object with the registration.
    const SimEntity object = world.spawn_object({0, 0, 0});
    const SimEntity vehicle = world.spawn_vehicle({0, 0, 0});
    const SimEntity building = world.spawn(3);
    struct Row {
        const char* what;
        EntityRef entity;
        Result<> expected;
    };
    const Row rows[] = {
        {"player", ref(player, EntityKind::Ped),
         std::unexpected(FrameworkError::refused("the player can't be removed"))},
        {"spawned ped", spawned.entity, {}},
        {"ambient ped", ref(ambient, EntityKind::Ped), {}},
        {"mission ped", ref(mission, EntityKind::Ped),
         std::unexpected(FrameworkError::refused("a mission or the player needs it"))},
        {"foreign object", ref(object, EntityKind::Object),
         std::unexpected(FrameworkError::refused("only objects this mod spawned can be removed"))},
        {"vehicle", ref(vehicle, EntityKind::Vehicle), {}},
        {"building", ref(building, EntityKind::Building),
         std::unexpected(FrameworkError::unsupported("removing buildings"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(remove_entity(row.entity), row.expected);
        // Ties the answer to the effect: an entity is gone exactly when its row expects success,
        // so a refusal that still removed something would fail here.
        EXPECT_EQ(row.entity.is_live(), !row.expected.has_value());
    }
    // Gone now: stale references answer EntityGone.
    EXPECT_EQ(remove_entity(spawned.entity).error(), FrameworkError::entity_gone(spawned.address));
    // A spawned object is removed once.
    const SimEntity own = world.spawn_object({0, 0, 0});
    // Registering by hand stands for a spawn by this runtime and makes the object removable.
    register_spawned(own.address, own.generation);
    EXPECT_TRUE(remove_entity(ref(own, EntityKind::Object)).has_value());
    // Removal must also take the pair off the spawned list.
    EXPECT_FALSE(is_spawned(own.address, own.generation));
    // A vehicle a mission needs stays.
    const SimEntity kept = world.spawn_vehicle({0, 0, 0});
    // Set only after the table, whose vehicle row needs the game to answer that the vehicle is not
    // needed.
    game.set_result(k_sim_fn_vehicle_needed, 1);
    EXPECT_EQ(remove_entity(ref(kept, EntityKind::Vehicle)).error(),
              FrameworkError::refused("a mission or the player needs it"));
}

TEST_F(Entities, MoveAndTurnOnlyKnownKindsAndLiveEntities) {
    const SimEntity ped = world.spawn_ped({0, 0, 0});
    const EntityRef r = ref(ped, EntityKind::Ped);
    ASSERT_TRUE(move_entity(r, {4, 5, 6}).has_value());
    EXPECT_EQ(world.position(ped.address).y, 5.0f);
    const std::vector<GameCall> moves = game.calls_to(k_sim_op_move);
    ASSERT_EQ(moves.size(), 1u);
    // Only the low byte is compared, since the Windows x64 convention leaves the upper bits of a
    // one-byte argument unspecified.
    EXPECT_EQ(moves[0].args[2] & 0xFF, 1u);
    EXPECT_EQ(moves[0].args[3] & 0xFF, 1u);
    EXPECT_EQ(moves[0].args[4] & 0xFF, 1u);
    ASSERT_TRUE(turn_entity(r, 7.0f).has_value());
    const std::vector<GameCall> turns = game.calls_to(k_sim_op_turn);
    ASSERT_EQ(turns.size(), 1u);
    // 7.0 lies above pi, so the first float arrives wrapped, 7.0 - 6.2831853 = about 0.7168, while
    // the second still carries the caller's 7.0.
    EXPECT_NEAR(turns[0].float_arg(1), 7.0f - 6.2831853f, 1e-5);
    EXPECT_EQ(turns[0].float_arg(2), 7.0f);

    EXPECT_EQ(move_entity(r, {NAN, 0, 0}).error(),
              FrameworkError::invalid_argument("position must be finite"));
    EXPECT_EQ(turn_entity(r, NAN).error(),
              FrameworkError::invalid_argument("heading must be finite"));
    // Gives pool 1, the vehicles, move and turn operations that are not among the known ones, so
    // both calls are refused though the car is live.
    world.set_operations(1, k_sim_op_other, k_sim_op_other);
    const SimEntity car = world.spawn_vehicle({0, 0, 0});
    EXPECT_EQ(move_entity(ref(car, EntityKind::Vehicle), {1, 1, 1}).error(),
              FrameworkError::unsupported("moving this kind of entity"));
    EXPECT_EQ(turn_entity(ref(car, EntityKind::Vehicle), 1).error(),
              FrameworkError::unsupported("turning this kind of entity"));
    // Left until last because the checks above need `r` live. From here the same address and
    // generation are stale.
    world.pool(0).kill(ped.slot);
    EXPECT_EQ(move_entity(r, {1, 1, 1}).error(), FrameworkError::entity_gone(ped.address));
    EXPECT_EQ(set_ped_position(ped.address, ped.generation, {1, 1, 1}).error(),
              FrameworkError::entity_gone(ped.address));
    EXPECT_EQ(set_ped_heading(ped.address, ped.generation, 1).error(),
              FrameworkError::entity_gone(ped.address));
}

// Covers both ends of (-pi, pi]: 3 pi comes down to pi, -3 pi / 2 goes up to pi / 2, and -pi turns
// positive because the lower end is excluded. A heading already in range must come back bit for
// bit.
TEST_F(Entities, HeadingsWrapIntoTheOpenLowerEnd) {
    const float pi = 3.14159265f;
    EXPECT_NEAR(wrap_heading(3 * pi), pi, 1e-5);
    EXPECT_NEAR(wrap_heading(-3 * pi / 2), pi / 2, 1e-5);
    EXPECT_GT(wrap_heading(-pi), 0.0f);
    EXPECT_EQ(wrap_heading(0.25f), 0.25f);
}

TEST_F(Entities, SwitchKeepsTheOwnPedThenRemovesTheFirstSwapPed) {
    const SimEntity own = world.spawn_ped({10, 20, 30}, 0);
    world.set_player(own);
    // Loaded up front, so each switch below completes in a single call.
    models.set_loaded(ped_index, true);
    ASSERT_TRUE(switch_player_ped(state, 0, k_ped_model).has_value());
    const std::uint64_t first_swap = player_ped_address();
    EXPECT_NE(first_swap, own.address);
    // The new ped stands where the player stood, the own ped 1.5 m to the side (heading 0:
    // to the -x side).
    EXPECT_EQ(world.position(first_swap).x, 10.0f);
    EXPECT_NEAR(world.position(own.address).x, 8.5f, 1e-5);
    EXPECT_NEAR(world.position(own.address).y, 20.0f, 1e-5);
    EXPECT_TRUE(original_ped_alive(state));
    EXPECT_EQ(log_texts().back(), "player model: now model 0x0000000000001111");

    // Switching to the same model is still a full switch: the ped from the first switch is
    // removed, while the own ped stays alive and recorded as the original.
    ASSERT_TRUE(switch_player_ped(state, 0, k_ped_model).has_value());
    EXPECT_FALSE(world.alive(first_swap));
    EXPECT_TRUE(world.alive(own.address));
    auto held = state.borrow();
    EXPECT_EQ(held->own_ped.address, own.address);
    EXPECT_EQ(held->swap_ped.address, player_ped_address());
}

TEST_F(Entities, SwitchErrors) {
    // No player has been set yet, which is a different answer from a refusal.
    EXPECT_EQ(switch_player_ped(state, 0, k_ped_model).error().kind, ErrorKind::NotInGame);
    const SimEntity own = world.spawn_ped({0, 0, 0});
    world.set_player(own);
    const SimEntity car = world.spawn_vehicle({0, 0, 0});
    world.put_in_vehicle(own, car);
    EXPECT_EQ(switch_player_ped(state, 0, k_ped_model).error(),
              FrameworkError::refused("get out of the vehicle first"));
    // The vehicle check comes before creation, so a refused switch leaves no extra ped behind.
    EXPECT_TRUE(game.calls_to(k_sim_fn_create_ped).empty());
    const Result<PedRef> vehicle = vehicle_of(own.address, own.generation);
    ASSERT_TRUE(vehicle.has_value());
    EXPECT_EQ(vehicle->address, car.address);
    EXPECT_EQ(vehicle->entity.kind, EntityKind::Vehicle);

    // A second ped, on foot, becomes the player so that the next switch gets past the vehicle
    // check and fails at the game's switch itself.
    const SimEntity walker = world.spawn_ped({0, 0, 0});
    world.set_player(walker);
    models.set_loaded(ped_index, true);
    world.refuse_switch = true;
    EXPECT_EQ(switch_player_ped(state, 0, k_ped_model).error(),
              FrameworkError::refused("the player switch"));
    // The new ped was removed again; the player is unchanged.
    EXPECT_EQ(all_peds().size(), 2u); // the own ped and the walker
    EXPECT_EQ(player_ped_address(), walker.address);
    EXPECT_FALSE(state.borrow()->swap_ped.present);
}

TEST_F(Entities, RadiusQueries) {
    const SimEntity player = world.spawn_ped({0, 0, 0});
    world.set_player(player);
    const SimEntity far = world.spawn_ped({30, 0, 0});
    // The distance from the origin is sqrt(9 + 16) = 5, the same as for `tie`, which comes later
    // in the pool.
    const SimEntity near = world.spawn_ped({3, 4, 0});
    const SimEntity tie = world.spawn_ped({0, 5, 0});
    EXPECT_EQ(entities_near(PoolIndex::Peds, {0, 0, 0}, -1).error(),
              FrameworkError::invalid_argument("the radius must be >= 0"));
    // The radius is inclusive: with radius 0, a ped standing exactly on the centre still counts.
    const std::vector<EntityRef> at_centre = entities_near(PoolIndex::Peds, {3, 4, 0}, 0).value();
    ASSERT_EQ(at_centre.size(), 1u);
    EXPECT_EQ(at_centre[0].address, near.address);
    const std::vector<PedRef> close = peds_near({0, 0, 0}, 10).value();
    ASSERT_EQ(close.size(), 2u);
    EXPECT_EQ(close[0].address, near.address); // tie at 5 m: pool order
    EXPECT_EQ(close[1].address, tie.address);
    // The player is left out, and `far` at 30 m comes last because hits are sorted by distance.
    const std::vector<PedRef> around = peds_near_player(100).value();
    ASSERT_EQ(around.size(), 3u);
    EXPECT_EQ(around[2].address, far.address);
    EXPECT_EQ(all_peds().size(), 4u);
    // The player pointer still names this ped, but its slot is dead, so the query answers
    // `EntityGone` with that address.
    world.pool(0).kill(player.slot);
    EXPECT_EQ(peds_near_player(100).error(), FrameworkError::entity_gone(player.address));
}

TEST_F(Entities, TeleportGoesAboveTheGroundOrHigh) {
    const SimEntity ped = world.spawn_ped({0, 0, 0});
    const PedRef r = PedRef::make(ped.address, ped.generation);
    EXPECT_EQ(teleport_to_waypoint(state, 0, r).error().kind, ErrorKind::NotFound);
    // A hand-made waypoint record: the byte at 0x2E marks it as set, x and y are floats from 0x14,
    // and the game's global holds the pointer to it.
    auto* waypoint = static_cast<std::uint8_t*>(game.game_alloc(0x40));
    waypoint[0x2E] = 1;
    const float xy[2] = {100, 200};
    std::memcpy(waypoint + 0x14, xy, sizeof xy);
    game.write<std::uint64_t>(0x74FC268, reinterpret_cast<std::uint64_t>(waypoint));
    game.place_function(0x4E78810, nullptr, 0);
    // The probe's result is planted as raw float bits: exponent 130 - 127 = 3 and mantissa 1.25
    // give 8 * 1.25 = 10.
    const std::uint32_t ground_bits = 0x41200000; // 10.0f
    struct Row {
        std::uint64_t ground;
        float z;
    };
    // A result of 0 means no ground was found, and the ped waits at 1000; with ground at 10 it
    // waits at 20. Both rows must leave a settle record with the same height as the ped.
    for (const Row row : {Row{0, 1000.0f}, Row{ground_bits, 20.0f}}) {
        game.set_result(0x4E78810, row.ground);
        ASSERT_TRUE(teleport_to_waypoint(state, 55, r).has_value());
        EXPECT_EQ(world.position(ped.address).z, row.z);
        const TeleportSettle settle = state.borrow()->teleport_settle;
        EXPECT_EQ(settle.state, 1u);
        EXPECT_EQ(settle.z, row.z);
        EXPECT_EQ(settle.request_ms, 55u);
    }
    EXPECT_EQ(log_texts().back(),
              "teleport: to the waypoint at (100.0, 200.0), waiting at height 20.0");
}

TEST_F(Entities, CreationRecordIsCleanedAndFreedAsAllocated) {
    // The clean-up calls these game functions; placing them lets the calls be recorded.
    for (const std::uint64_t fn : {0x52858A0ull, 0x4D9C130ull, 0x5224170ull}) {
        game.place_function(fn);
    }
    auto* record = static_cast<std::uint8_t*>(alloc_creation_record());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record) % 64, 0u);
    // Two marker values in the pointer fields the clean-up frees. The checks below fix the order:
    // the one at 0x148 goes first, then the one at 0xD0.
    const std::uint64_t d0 = 0xD0D0, p148 = 0x1480;
    std::memcpy(record + 0xD0, &d0, 8);
    std::memcpy(record + 0x148, &p148, 8);
    release_creation_record(record);
    const std::vector<GameCall> frees = game.calls_to(0x4D9C130);
    ASSERT_EQ(frees.size(), 2u);
    EXPECT_EQ(frees[0].args[0], p148);
    EXPECT_EQ(frees[1].args[0], d0);
    // This function receives the address of the part embedded at 0x280, not the record's own
    // address.
    EXPECT_EQ(game.calls_to(0x52858A0)[0].args[0],
              reinterpret_cast<std::uintptr_t>(record) + 0x280);
    release_creation_record(nullptr);
    // The host's allocator reports a block freed the wrong way, and any leak, at the end.
}

TEST_F(Entities, VehicleFoundThroughTheSeatRecordFirst) {
    const SimEntity ped = world.spawn_ped({0, 0, 0});
    const SimEntity car = world.spawn_vehicle({0, 0, 0});
    // Builds the chain `vehicle_of` follows: the seat record holds a link pointer at 0x1080, the
    // link holds an id at 0xF8, and the function at 0xBC0170 turns that id into the vehicle's
    // address.
    auto* record = static_cast<std::uint8_t*>(game.game_alloc(0x1100, 8));
    auto* link = static_cast<std::uint8_t*>(game.game_alloc(0x100, 8));
    const auto link_at = reinterpret_cast<std::uint64_t>(link);
    std::memcpy(record + 0x1080, &link_at, 8);
    const std::uint32_t id = 42;
    std::memcpy(link + 0xF8, &id, 4);
    game.set_result(k_sim_fn_seat_record, reinterpret_cast<std::uint64_t>(record));
    game.place_function(0xBC0170, nullptr, car.address);
    // The link's flag is clear: not in a vehicle by this way, nor by the other.
    EXPECT_TRUE(vehicle_of(ped.address, ped.generation)->absent());
    // Bit 0x02 of the link's byte at 0xB4 is what makes the link count; nothing else changes
    // between the absent answer and the found car.
    link[0xB4] = 0x02;
    const Result<PedRef> in = vehicle_of(ped.address, ped.generation);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->address, car.address);
    EXPECT_EQ(game.calls_to(0xBC0170).back().args[0], 42u);
    // A vehicle address that is no live vehicle is no vehicle.
    world.pool(1).kill(car.slot);
    // A dead vehicle gives an absent record, which is a success; a stale ped generation, checked
    // next, is an error.
    EXPECT_TRUE(vehicle_of(ped.address, ped.generation)->absent());
    EXPECT_EQ(vehicle_of(ped.address, ped.generation + 1).error(),
              FrameworkError::entity_gone(ped.address));
}
