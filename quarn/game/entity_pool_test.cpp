/*
 * Checks pool lookups, entity references and script handles against a simulated game whose pools
 * and functions live in memory the tests control. The fixture builds four small pools and places a
 * script-handle function that records which entity it was given. The tests then spawn or kill
 * items, or alter a pool header, and compare what the references answer before and after. Several
 * of them also count memory-map queries, so they zero the shared counter just before the calls
 * they measure. The heading test at the end needs no game and works on plain numbers.
 */
#include <cmath>
#include <cstring>

#include "quarn/game/entity_pool.hpp"
#include "quarn/game/game_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// Image offsets of the two game functions these tests replace; the recorded calls are looked up by
// the same offsets.
constexpr std::uint64_t k_fn_script_handle = 0x2A6520;
constexpr std::uint64_t k_fn_from_handle = 0x350170;
constexpr std::uint32_t k_item_size = 0x100;

// A global because the fake below is handed to the game as a plain function pointer and can carry
// no state of its own.
std::uint64_t g_handle_word = 0;

// The game's script-handle function: writes the handle (first word as set, second the entity).
QUARN_WINAPI void fake_script_handle(std::uint64_t entity, std::uint64_t* out, std::uint32_t) {
    out[0] = g_handle_word;
    // Echoing the entity lets a test see from the handle which address the game was asked about.
    out[1] = entity;
}

// Starts a test with empty pools of 8 slots, so slots 0 to 7 exist and slot 8 is the first address
// past the end.
class EntityPools : public quarn::testing::GameTest {
protected:
    EntityPools() {
        // The first argument is the pool's `PoolIndex` value. Index 4, the model infos, is left
        // out on purpose of no test but one: `LiveItemsInSlotOrder` uses it as a pool that does
        // not exist.
        peds = &game.make_pool(0, {k_item_size, 8});
        vehicles = &game.make_pool(1, {k_item_size, 8});
        objects = &game.make_pool(2, {k_item_size, 8});
        buildings = &game.make_pool(3, {k_item_size, 8});
        // Set again for each test, because `ScriptHandles` leaves the global at 0, which would
        // make later handles empty.
        g_handle_word = 0x51;
        game.place_function(k_fn_script_handle, reinterpret_cast<void*>(&fake_script_handle));
    }

    // Builds the reference from the slot's generation at this moment, so it goes stale once the
    // slot is freed and reused. The kind is taken as given; it has to match the pool for the
    // reference to be live.
    EntityRef spawn(SimPool& pool, EntityKind kind) {
        const std::uint32_t slot = pool.spawn();
        return {pool.item_address(slot), pool.generation(slot), kind};
    }
    // Writes raw bytes into the item. The size comes from `T`, so callers name it: a bare `-3`
    // would write a 4-byte int where a 2-byte field is meant.
    template <class T>
    void put(const EntityRef& e, std::uint64_t offset, T value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(e.address) + offset, &value, sizeof value);
    }

    SimPool* peds;
    SimPool* vehicles;
    SimPool* objects;
    SimPool* buildings;
};

} // namespace

// An address counts only when its distance from the first item is a whole multiple of 0x100 and
// the slot is below 8: +0x700 is slot 7 and passes, +0x800 would be slot 8 and fails.
TEST_F(EntityPools, OnlyWholeItemsOfTheCountAreItems) {
    peds->spawn_at(0);
    peds->spawn_at(7);
    const std::uint64_t first = peds->item_address(0);
    struct Row {
        const char* name;
        std::uint64_t address;
        bool alive;
    };
    // The address before the first item makes an unsigned difference wrap to a huge value, and
    // null does the same, so both must fall out of range rather than land on a slot.
    const Row rows[] = {
        {"first item", first, true},
        {"last item", first + 7 * k_item_size, true},
        {"a free slot", first + 3 * k_item_size, false},
        {"one byte past an item start", first + 1, false},
        {"first + count x size", first + 8 * k_item_size, false},
        {"before the first", first - k_item_size, false},
        {"null", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(entity_handle(PoolIndex::Peds, row.address).alive, row.alive);
    }
    EXPECT_EQ(entity_handle(PoolIndex::Peds, first + 7 * k_item_size).generation,
              peds->generation(7));
    EXPECT_EQ(entity_handle(PoolIndex::Peds, first + 1).generation, 0u);
    // The address is a live ped; the kind alone makes the answer false.
    EXPECT_FALSE(entity_handle(EntityKind::None, first).alive);
    // entity_handle makes no memory-map query: it runs for every entity every frame.
    quarn::testing::g_query_count = 0;
    // The rows above have already had the header and flag array tested, so nothing is left to
    // query here.
    entity_handle(PoolIndex::Peds, first);
    EXPECT_EQ(quarn::testing::g_query_count, 0);
}

// The slot is freed and taken again at the same address, so the generation is the one thing that
// tells the old reference from the new.
TEST_F(EntityPools, StaleReferenceIsGoneAfterTheSlotIsReused) {
    const EntityRef old = spawn(*peds, EntityKind::Ped);
    ASSERT_TRUE(old.is_live());
    // Shows that the call works while the ped lives, so the later error comes from the reference
    // having gone stale.
    ASSERT_TRUE(script_handle_of(old).has_value());
    peds->kill(0);
    EXPECT_FALSE(old.is_live());
    const EntityRef reborn = spawn(*peds, EntityKind::Ped);
    ASSERT_EQ(reborn.address, old.address);
    EXPECT_NE(reborn.generation, old.generation);
    EXPECT_TRUE(reborn.is_live());
    EXPECT_FALSE(old.is_live());
    // Drops the successful call above; the empty list checked below then proves that the game is
    // not asked about a dead entity.
    game.clear_calls();
    const FrameworkError gone = FrameworkError::entity_gone(old.address);
    EXPECT_EQ(old.position().error(), gone);
    EXPECT_EQ(old.axes().error(), gone);
    EXPECT_EQ(entity_model(old).error(), gone);
    EXPECT_EQ(script_handle_of(old).error(), gone);
    EXPECT_EQ(ped_position(old.address, old.generation).error(), gone);
    EXPECT_EQ(ped_heading(old.address, old.generation).error(), gone);
    EXPECT_TRUE(game.calls_to(k_fn_script_handle).empty());
    // A reference of the wrong kind is gone too: the vehicle pool does not hold the ped.
    EXPECT_FALSE((EntityRef{reborn.address, reborn.generation, EntityKind::Vehicle}).is_live());
}

// Each row breaks one condition of a valid pool, expects the ped to be gone and the list empty,
// then repairs the pool. The ped being live again afterwards shows that the next row starts from a
// sound pool.
TEST_F(EntityPools, InvalidPoolsHoldNothing) {
    const EntityRef ped = spawn(*peds, EntityKind::Ped);
    const std::uint64_t header = peds->header_address();
    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get the header address as
        // an argument.
        void (*spoil)(SimPool&, SimGame&, std::uint64_t header);
    };
    const Row rows[] = {
        {"pool pointer not 8-aligned",
         [](SimPool&, SimGame& g, std::uint64_t h) { g.write<std::uint64_t>(0xABB6918, h + 4); }},
        {"no pool pointer",
         [](SimPool&, SimGame& g, std::uint64_t) { g.write<std::uint64_t>(0xABB6918, 0); }},
        {"item size 0", [](SimPool& p, SimGame&, std::uint64_t) { p.header().item_size = 0; }},
        {"first item not 8-aligned",
         [](SimPool& p, SimGame&, std::uint64_t) { p.header().first_item += 4; }},
        {"no flag words", [](SimPool& p, SimGame&, std::uint64_t) { p.header().flags = 0; }},
        // Image pages nothing wrote to stay unmapped: a plain load there would fault.
        {"plausible but unmapped header",
         [](SimPool&, SimGame& g, std::uint64_t) {
             g.write<std::uint64_t>(0xABB6918, g.address(0x9300000));
         }},
        {"unmapped flag words",
         [](SimPool& p, SimGame& g, std::uint64_t) { p.header().flags = g.address(0x9400000); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Copied by value: the rows alter either the header's fields or the pointer to it, so both
        // are put back below.
        const PoolHeader saved = peds->header();
        row.spoil(*peds, game, header);
        EXPECT_FALSE(ped.is_live());
        EXPECT_TRUE(Pool::live_items(PoolIndex::Peds).empty());
        peds->header() = saved;
        game.write<std::uint64_t>(0xABB6918, header);
        EXPECT_TRUE(ped.is_live());
    }
}

TEST_F(EntityPools, PoolMemoryIsTestedOncePerAddress) {
    const EntityRef ped = spawn(*peds, EntityKind::Ped);
    quarn::testing::g_query_count = 0;
    ASSERT_TRUE(ped.is_live());
    // Three queries are seen only when no check of this memory is remembered from before.
    EXPECT_EQ(quarn::testing::g_query_count, 3) << "the pointer slot, the header, the flag words";
    quarn::testing::g_query_count = 0;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(ped.is_live());
        EXPECT_EQ(Pool::live_items(PoolIndex::Peds).size(), 1u);
    }
    EXPECT_EQ(quarn::testing::g_query_count, 0);
    // A count that grows takes the flag array past what was tested: it is tested again.
    peds->header().item_count = 7;
    EXPECT_TRUE(ped.is_live());
    // One query, for the flag array under its new count of 7; the pointer slot and the header kept
    // their addresses.
    EXPECT_EQ(quarn::testing::g_query_count, 1);
    // So does a pool whose header moved.
    SimPool& moved = game.make_pool(0, {k_item_size, 8});
    // Zeroed after the new pool is built, so that only the lookup is measured.
    quarn::testing::g_query_count = 0;
    // The pointer slot now leads to the new pool, where nothing has been spawned yet.
    EXPECT_FALSE(ped.is_live());
    EXPECT_EQ(quarn::testing::g_query_count, 2) << "the new header and its flag words";
    EXPECT_TRUE(spawn(moved, EntityKind::Ped).is_live());
}

// A count of 0x30000 is read as 0x20000, which is 0x80000 bytes of flag words at 4 bytes each.
TEST_F(EntityPools, CountAboveTheLimitIsClamped) {
    peds->header().item_count = 0x30000;
    const std::optional<Pool> pool = Pool::get(PoolIndex::Peds);
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(pool->item_count, k_pool_item_limit);
    // The flag array is tested over its whole clamped length before it is read: here it runs
    // past what the game heap holds, so the list is empty instead of a fault.
    peds->header().flags = game.address(0x9100000) - 8;
    // Writing here maps the page, so the first two flag words are readable and only the rest of
    // the array is not. A check of the start alone would pass.
    game.write<std::uint64_t>(0x9100000 - 8, 0);
    EXPECT_TRUE(Pool::live_items(PoolIndex::Peds).empty());
}

// Spawned as 5, 1, 6 with 6 killed, the list must read 1, 5: slot order, not spawn order.
TEST_F(EntityPools, LiveItemsInSlotOrder) {
    vehicles->spawn_at(5);
    vehicles->spawn_at(1);
    vehicles->spawn_at(6);
    vehicles->kill(6);
    const std::vector<std::uint64_t> expected = {vehicles->item_address(1),
                                                 vehicles->item_address(5)};
    EXPECT_EQ(Pool::live_items(PoolIndex::Vehicles), expected);
    EXPECT_TRUE(Pool::live_items(PoolIndex::ModelInfos).empty()); // no such pool made
}

TEST_F(EntityPools, ScriptHandles) {
    const EntityRef ped = spawn(*peds, EntityKind::Ped);
    const Result<ScriptHandle> handle = script_handle_of(ped);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(*handle, (ScriptHandle{{0x51, ped.address}}));
    const std::vector<GameCall> calls = game.calls_to(k_fn_script_handle);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], ped.address);
    // The fake ignores its third argument, so the value passed is checked on the recorded call.
    EXPECT_EQ(calls[0].args[2], 2u);

    const EntityRef building = spawn(*buildings, EntityKind::Building);
    EXPECT_EQ(script_handle_of(building).error(),
              FrameworkError::refused("buildings have no script handle"));
    EXPECT_EQ(game.calls_to(k_fn_script_handle).size(), 1u); // the game was not asked

    // The second word still carries the entity, so the first word alone decides that the handle is
    // empty.
    g_handle_word = 0;
    EXPECT_EQ(script_handle_of(ped).error(),
              FrameworkError::refused("the entity has no script handle"));
}

TEST_F(EntityPools, EntityFromHandleTriesThePoolsInOrder) {
    const EntityRef object = spawn(*objects, EntityKind::Object);
    const ScriptHandle handle{{7, 0}};
    // The game's answer is fixed to the object's address whatever the handle holds; what is tested
    // is how that address is found in the pools.
    game.place_function(k_fn_from_handle, nullptr, object.address);
    const Result<EntityRef> found = entity_from_handle(handle);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, object);
    EXPECT_EQ(game.calls_to(k_fn_from_handle).at(0).args[0],
              reinterpret_cast<std::uint64_t>(handle.words)); // a pointer to the handle
    EXPECT_FALSE(ped_from_handle(handle).has_value());        // not a ped

    EXPECT_EQ(entity_from_handle(ScriptHandle{}).error(),
              FrameworkError::invalid_argument("the handle is empty"));
    // Four bytes into a live item is not the start of one, so no pool accepts it.
    game.set_result(k_fn_from_handle, object.address + 4);
    EXPECT_EQ(entity_from_handle(handle).error().kind, ErrorKind::EntityGone);
    game.set_result(k_fn_from_handle, object.address + k_item_size); // a free slot
    EXPECT_EQ(entity_from_handle(handle).error().kind, ErrorKind::EntityGone);

    const EntityRef ped = spawn(*peds, EntityKind::Ped);
    game.set_result(k_fn_from_handle, ped.address);
    const std::optional<PedRef> p = ped_from_handle(handle);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->address, ped.address);
    EXPECT_EQ(p->entity, ped);
    EXPECT_EQ(p->generation, ped.generation);
    // The game would still answer the live ped here, so it is the empty handle that yields
    // nothing.
    EXPECT_FALSE(ped_from_handle(ScriptHandle{}).has_value());
}

// Sector -3 gives -3 x 32 + 1.5 = -94.5 for x and sector 10 gives 10 x 32 + 30 = 350 for y; z has
// no sector part.
TEST_F(EntityPools, PositionAxesHeadingAndModel) {
    const EntityRef ped = spawn(*peds, EntityKind::Ped);
    put<float>(ped, 0x70, 1.5f);
    put<float>(ped, 0x74, 30.0f);
    put<float>(ped, 0x78, -2.0f);
    put<std::int16_t>(ped, 0x7C, -3);
    put<std::int16_t>(ped, 0x7E, 10);
    EXPECT_EQ(*ped.position(), (Vec3{-94.5f, 350.0f, -2.0f}));
    EXPECT_EQ(*ped_position(ped.address, ped.generation), (Vec3{-94.5f, 350.0f, -2.0f}));

    const float rows[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The rows start 16 bytes apart, at 0x40, 0x50 and 0x60, but only the first 12 bytes of each
    // hold the three floats.
    for (int r = 0; r < 3; ++r) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(ped.address) + 0x40 + 0x10 * r, rows + 3 * r,
                    12);
    }
    const Result<EntityAxes> axes = ped.axes();
    ASSERT_TRUE(axes.has_value());
    EXPECT_EQ(axes->right, (Vec3{1, 0, 0}));
    EXPECT_EQ(axes->forward, (Vec3{0, 1, 0}));
    EXPECT_EQ(axes->up, (Vec3{0, 0, 1}));
    EXPECT_EQ(*ped_heading(ped.address, ped.generation), 0.0f);

    EXPECT_EQ(*entity_model(ped), 0u); // no model info
    auto* info = static_cast<std::uint8_t*>(game.game_alloc(0x100));
    const std::uint64_t hash = 0x1234567890ABCDEF;
    std::memcpy(info + 0x60, &hash, 8);
    // The hash is reached in two steps: the pointer at +0x20 of the entity, then +0x60 of the
    // model info.
    put<std::uint64_t>(ped, 0x20, reinterpret_cast<std::uint64_t>(info));
    EXPECT_EQ(*entity_model(ped), hash);
    put<std::uint64_t>(ped, 0x20, game.address(0x9200000)); // a model info never mapped
    EXPECT_EQ(*entity_model(ped), 0u);
}

// Covers the quarter turns and both signs of zero at the half turn. For (0, -1) the formula takes
// atan2(-0, -1), which is -pi and has to be wrapped to pi; for (-0, -1) it gives pi directly.
TEST(Heading, FromTheForwardRow) {
    struct Row {
        float x, y, heading;
    };
    const float pi = 3.14159265f;
    const Row rows[] = {
        {0, 1, 0}, {1, 0, -pi / 2}, {-1, 0, pi / 2}, {0, -1, pi}, {-0.0f, -1, pi},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.x << ", " << row.y);
        const float h = heading_of_forward(row.x, row.y);
        EXPECT_NEAR(h, row.heading, 1e-6);
        // The range is open at -pi, so a half turn has one value and not two.
        EXPECT_GT(h, -pi);
    }
}
