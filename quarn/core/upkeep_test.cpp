/*
 * Drives the upkeep with hand-picked times against a simulated game and checks the step on both
 * sides of a limit, usually 1 ms before and exactly on it. Most tests fill a record in `services`
 * directly and call `upkeep(now)`, with no runtime or driver involved. Fake game functions answer
 * from globals, which the fixture constructor resets, and record what they were given. The last
 * two tests run the same code through the driver's ticks to see the store written and a failed
 * write retried.
 */
#include "quarn/core/upkeep.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quarn/core/driver_test_support.hpp"
#include "quarn/game/entity_commands.hpp"
#include "quarn/game/entity_ops.hpp"
#include "quarn/game/game_test_support.hpp"
#include "quarn/game/outfits.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_outfits.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// The game's side of the upkeep, as the documents give it.
constexpr std::uint64_t k_fn_damage_record = 0x4EDA820;
constexpr std::uint64_t k_fn_set_factor = 0x4BE3640;
constexpr std::uint64_t k_fn_weapon_slots = 0x531DDB0;
constexpr std::uint64_t k_fn_request_position = 0x446BD00;
constexpr std::uint64_t k_fn_ground_probe = 0x19AFE80;
constexpr std::uint64_t k_fn_release_request = 0x52D56F0;
constexpr std::uint64_t k_marker_manager = 0x999ABD0;
constexpr std::uint64_t k_fn_marker_by_id = 0xC1A850;
constexpr std::uint64_t k_framework_marker_table = 0x66E0090;
constexpr std::uint64_t k_fn_seats_made = 0x4EB3780;
constexpr std::uint64_t k_fn_seat_state = 0x4DB6340;
constexpr std::uint64_t k_fn_seat_setup = 0xEE2BF0;
// Placed together for the vehicle test, which counts calls to the first one to see how many
// creation records were released.
constexpr std::uint64_t k_creation_record_fns[] = {0x52858A0, 0x4D9C130, 0x5224170};

// Base time of the fixture's tests; the limits are written as offsets from it.
constexpr std::uint64_t k_start = 100'000;

// The damage record of every ped: one table of 19 factors that the setter writes.
std::uint8_t* g_damage_table = nullptr;
// The address the fake lookup below answers for whichever ped is asked about.
std::uint64_t g_damage_record = 0;
QUARN_WINAPI std::uint64_t damage_record(std::uint32_t, std::uint64_t, std::uint64_t) {
    return g_damage_record;
}
QUARN_WINAPI void set_factor(std::uint64_t, std::uint32_t index, float value) {
    // The factors are 12 bytes apart from 0xE4: index 4 lies at 0xE4 + 48 = 0x114, and index 18,
    // the last of 19, ends at 0x1C0, inside the 0x200-byte block the test allocates.
    std::memcpy(g_damage_table + 0xE4 + 12 * index, &value, 4);
}

// The ground probe: no ground until `g_ground_after` calls have been made, then this height.
int g_probe_calls = 0;
// A negative value makes the probe fail without counting the call.
int g_ground_after = -1; // never
float g_ground = 0.0f;
float g_probed_from[4] = {};
float g_requested_at[4] = {};
// Copies the four floats it was given, so a test can check where the probe started.
QUARN_WINAPI std::uint8_t ground_probe(const float* from, float* out_height, void*) {
    std::memcpy(g_probed_from, from, sizeof g_probed_from);
    // With `g_ground_after` at 2, calls one and two answer 0 and leave the height alone; the third
    // writes it and answers 1. At 0 the first call already succeeds.
    if (g_ground_after < 0 || ++g_probe_calls <= g_ground_after) {
        return 0;
    }
    *out_height = g_ground;
    return 1;
}
QUARN_WINAPI void request_position(const float* at) {
    std::memcpy(g_requested_at, at, sizeof g_requested_at);
}

// The request words given back, in order.
std::vector<std::uint16_t> g_released_words;
// Stores the word's value, not its address, since the record that holds it may be erased right
// after.
QUARN_WINAPI void release_request(const std::uint16_t* word) {
    g_released_words.push_back(*word);
}

// The marker manager's answer for marker `id`.
std::uint64_t g_markers[4] = {};
// Ids 0 to 3 answer from the table; a 0 entry or a larger id means that there is no such marker.
QUARN_WINAPI std::uint64_t marker_by_id_answer(std::uint64_t, std::uint32_t id) {
    return id < 4 ? g_markers[id] : 0;
}

// Seat requests polled while this is set get one more request added behind the upkeep's back.
Services* g_added_while_polling = nullptr;
SeatRequest g_added_request;
// Adds `g_added_request` during the first poll only: the pointer is cleared straight after the
// push, so later calls just answer "not ready".
QUARN_WINAPI std::uint64_t seats_made(std::uint32_t) {
    if (g_added_while_polling != nullptr) {
        g_added_while_polling->game.seat_requests.push_back(g_added_request);
        g_added_while_polling = nullptr;
    }
    return 0; // not ready: every live request waits
}

// Runs `upkeep_services` on a plain `Services`, with the pool and the player provided by `world`.
class ServicesUpkeep : public quarn::testing::GameTest {
protected:
    // The fake functions keep their state in globals, which would otherwise carry over from the
    // test before.
    ServicesUpkeep() {
        g_damage_table = nullptr;
        g_damage_record = 0;
        g_probe_calls = 0;
        g_ground_after = -1;
        g_released_words.clear();
        g_added_while_polling = nullptr;
        std::memset(g_markers, 0, sizeof g_markers);
        game.place_function(k_fn_release_request, reinterpret_cast<void*>(&release_request));
    }
    void upkeep(std::uint64_t now) { upkeep_services(services, now); }
    // Counts lines equal to `text` in full, so a longer line that merely contains it is not
    // counted.
    std::size_t count_log(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : log_texts()) {
            n += line == text ? 1 : 0;
        }
        return n;
    }

    SimEntities world{game};
    Services services;
};

} // namespace

TEST_F(ServicesUpkeep, WithEveryListEmptyNoGameCallAndNoMemoryQuery) {
    services.store.emplace("m");
    // With a player ped present, the ped steps must stop because their record is off and not
    // because no player was found.
    world.set_player(world.spawn_ped({1, 2, 3}));
    // Drops what the setup itself called, so the empty list below speaks for the upkeep alone.
    game.clear_calls();
    quarn::testing::g_query_count = 0;
    // 14 calls over 65 s, past the longest limit of 60 s, so a step that started work on time
    // alone would show up.
    for (std::uint64_t now = k_start; now < k_start + 70'000; now += 5'000) {
        upkeep(now);
    }
    EXPECT_TRUE(game.calls().empty());
    EXPECT_EQ(quarn::testing::g_query_count, 0);
    EXPECT_TRUE(log_texts().empty());
}

TEST_F(ServicesUpkeep, InvincibilityGoesToANewPlayerPedAndComesBackWhenTheGameChangesIt) {
    auto* record = static_cast<std::uint8_t*>(game.game_alloc(0x200));
    g_damage_table = static_cast<std::uint8_t*>(game.game_alloc(0x200));
    const auto table_at = reinterpret_cast<std::uint64_t>(g_damage_table);
    // The record points to the factor table at 0x110, so the code has to follow this pointer to
    // read a factor.
    std::memcpy(record + 0x110, &table_at, 8);
    g_damage_record = reinterpret_cast<std::uint64_t>(record);
    game.place_function(k_fn_damage_record, reinterpret_cast<void*>(&damage_record));
    game.place_function(k_fn_set_factor, reinterpret_cast<void*>(&set_factor));
    const SimEntity first = world.spawn_ped({0, 0, 0});
    world.set_player(first);
    keep_invincible(services.invincibility.cell, first.address, first.generation, 7);
    const auto sets = [&] { return game.calls_to(k_fn_set_factor).size(); };
    // `keep_invincible` has zeroed the 19 factors itself, which is the starting point for the
    // counts below.
    ASSERT_EQ(sets(), 19u);

    // The factors are checked once a second; a factor the game set back is zeroed again.
    upkeep(k_start);
    EXPECT_EQ(sets(), 19u) << "all 0: nothing to do";
    const float reset = 1.0f;
    // Only factor 4 is set back; the upkeep still has to notice it among the 19.
    std::memcpy(g_damage_table + 0xE4 + 12 * 4, &reset, 4);
    upkeep(k_start + 999);
    EXPECT_EQ(sets(), 19u) << "checked less than a second ago";
    upkeep(k_start + 1000);
    // 19 + 19: one changed factor makes the upkeep write the whole set again.
    EXPECT_EQ(sets(), 38u);
    EXPECT_EQ(game.calls_to(k_fn_set_factor).back().args[0], first.address);
    EXPECT_EQ(count_log("invincibility re-applied (the game had changed it)"), 1u);
    EXPECT_EQ(game.calls_to(k_fn_damage_record).back().args[2], 7u) << "the caller's value";

    // The game replaces the player ped: same slot, new generation.
    world.pool(0).kill(first.slot);
    const SimEntity second = world.spawn_ped({0, 0, 0});
    // The address is the same as before, so only the generation can reveal the new ped.
    ASSERT_EQ(second.address, first.address);
    ASSERT_NE(second.generation, first.generation);
    upkeep(k_start + 1100);
    // 38 + 19, and just 100 ms after the last check: a new ped doesn't wait for the one-second
    // period.
    EXPECT_EQ(sets(), 57u);
    EXPECT_EQ(count_log("invincibility applied to the new player ped"), 1u);
    EXPECT_EQ(services.invincibility.cell.peek().generation, second.generation);
    upkeep(k_start + 1200);
    // 100 ms later the record names the new ped, so nothing is applied again.
    EXPECT_EQ(sets(), 57u) << "applied once per ped";
    EXPECT_EQ(count_log("invincibility applied to the new player ped"), 1u);
}

TEST_F(ServicesUpkeep, WeaponSlotsAreLiftedOnceASecondAndForEachNewPed) {
    game.place_function(k_fn_weapon_slots, nullptr, 0); // no record: nothing written
    const SimEntity ped = world.spawn_ped({0, 0, 0});
    world.set_player(ped);
    // The record names no ped yet, so the first call lifts at once.
    services.game.weapon_slots.on = 1;
    const auto lifts = [&] { return game.calls_to(k_fn_weapon_slots).size(); };
    struct Row {
        std::uint64_t at;
        std::size_t lifts;
    };
    // 999 ms after the first lift nothing happens, at 1000 ms the second comes. The counts are
    // running totals.
    for (const Row row : {Row{k_start, 1}, Row{k_start + 999, 1}, Row{k_start + 1000, 2}}) {
        SCOPED_TRACE(row.at);
        upkeep(row.at);
        EXPECT_EQ(lifts(), row.lifts);
    }
    const SimEntity other = world.spawn_ped({0, 0, 0});
    world.set_player(other);
    upkeep(k_start + 1001);
    // Only 1 ms after the second lift: the changed ped overrides the period.
    EXPECT_EQ(lifts(), 3u) << "a new ped at once";
    EXPECT_EQ(services.game.weapon_slots.ped, other.address);
}

TEST_F(ServicesUpkeep, TeleportSettlesOnTheGroundOrGivesUpAfter5001Ms) {
    game.place_function(k_fn_request_position, reinterpret_cast<void*>(&request_position));
    game.place_function(k_fn_ground_probe, reinterpret_cast<void*>(&ground_probe));
    struct Row {
        const char* what;
        int ground_after; // probe calls without ground; -1: never
        float ground;
        std::uint64_t ends_at;
        std::string line;
        SimPosition final_position;
    };
    // The first row lands at 12.5 + 1 = 13.5 on the call at 200 ms, its third probe. In the last
    // row the probe reports success with NaN; that must count as no ground, or the ped would be
    // put at a height that isn't a number.
    const Row rows[] = {
        {"the ground streams in on the third call",
         2,
         12.5f,
         k_start + 200,
         "teleport: on the ground at (100.0, -200.5, 13.5)",
         {100.0f, -200.5f, 13.5f}},
        {"the ground never streams in",
         -1,
         0.0f,
         k_start + 5001,
         "teleport: the ground didn't load in time; staying at height 300.0",
         {100.0f, -200.5f, 300.0f}},
        {"the probe answers a height that is not a number",
         0,
         std::numeric_limits<float>::quiet_NaN(),
         k_start + 5001,
         "teleport: the ground didn't load in time; staying at height 300.0",
         {100.0f, -200.5f, 300.0f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The log grows across rows, so `lines` cuts off what earlier rows wrote.
        const std::size_t mark = log_texts().size();
        const auto lines = [&] {
            const std::vector<std::string> all = log_texts();
            return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark),
                                            all.end());
        };
        g_probe_calls = 0;
        g_ground_after = row.ground_after;
        g_ground = row.ground;
        // A fresh ped per row, already standing at the target, so a position that differs at the
        // end comes from the settle.
        const SimEntity ped = world.spawn_ped({100.0f, -200.5f, 300.0f});
        services.game.teleport_settle = {1,      ped.address, k_start, ped.generation,
                                         100.0f, -200.5f,     300.0f};
        // Stops short of `ends_at`. For the rows without ground this makes 51 calls, the last at
        // 5000 ms, where the settle must still be on.
        for (std::uint64_t now = k_start; now < row.ends_at; now += 100) {
            upkeep(now);
            EXPECT_EQ(services.game.teleport_settle.state, 1u) << now;
        }
        EXPECT_EQ(g_requested_at[2], 300.0f);
        // The target height 300 plus the 50 m head start of the probe.
        EXPECT_EQ(g_probed_from[2], 350.0f) << "probed from 50 m above";
        EXPECT_EQ(g_probed_from[3], 0.0f);
        EXPECT_TRUE(lines().empty());
        upkeep(row.ends_at);
        EXPECT_EQ(services.game.teleport_settle.state, 0u);
        // One call after the end, to show that a finished settle neither moves the ped nor logs a
        // second line.
        upkeep(row.ends_at + 100);
        EXPECT_EQ(lines(), std::vector<std::string>{row.line}) << "once";
        const SimPosition at = world.position(ped.address);
        EXPECT_EQ(at.x, row.final_position.x);
        EXPECT_EQ(at.y, row.final_position.y);
        EXPECT_EQ(at.z, row.final_position.z);
    }
    // A ped that is gone ends the settle without a call or a line.
    const SimEntity gone = world.spawn_ped({0, 0, 0});
    world.pool(0).kill(gone.slot);
    // The pool is asked about the ped first, so neither the world request nor the probe is made
    // for a ped that is gone.
    services.game.teleport_settle = {1, gone.address, k_start, gone.generation, 0, 0, 0};
    const std::size_t lines_before = log_texts().size();
    game.clear_calls();
    upkeep(k_start);
    EXPECT_EQ(services.game.teleport_settle.state, 0u);
    EXPECT_TRUE(game.calls().empty());
    EXPECT_EQ(log_texts().size(), lines_before);
}

TEST_F(ServicesUpkeep, TheStreamingFocusIsGivenBackAtItsTime) {
    constexpr std::uint64_t k_focus = 0xAB56F20;
    using FocusBytes = std::array<std::byte, 48>;
    // Reads the focus straight from game memory, so the checks see what the game would see and not
    // the record's copy.
    const auto focus_now = [&] { return game.read<FocusBytes>(k_focus); };
    FocusBytes written{};
    written[0] = std::byte{0x11};
    StreamingFocus& focus = services.game.streaming_focus;
    focus.state = 1;
    focus.record.written = written;
    focus.record.saved.fill(std::byte{0x22});
    focus.give_back_ms = k_start + 2000;
    // Game memory starts out holding what the record says was written, as if the focus had just
    // been taken.
    game.write(k_focus, written);
    upkeep(k_start + 1999);
    // 1 ms early: the game still has the borrowed focus.
    EXPECT_EQ(focus_now(), written);
    upkeep(k_start + 2000);
    EXPECT_EQ(focus.state, 0u);
    // At exactly 2000 ms the saved bytes are back, and the record is off, so it can't be given
    // back twice.
    EXPECT_EQ(focus_now(), focus.record.saved);
    EXPECT_EQ(log_texts(), std::vector<std::string>{"streaming focus given back"});
}

TEST_F(ServicesUpkeep, AnUnusedAutomaticModelRequestIsReleasedOnce60SecondsLater) {
    constexpr std::uint64_t k_a = 0xA1, k_kept = 0xB2, k_c = 0xC3;
    // The first two are equally old and differ in the keep flag; the third is 10 ms younger, so it
    // falls due on a later call.
    services.game.model_requests = {
        {k_a, k_start, 0, 0x101, 0},
        {k_kept, k_start, 0, 0x102, k_request_keep_loaded},
        {k_c, k_start + 10, 0, 0x103, 0},
    };
    // 1 ms short of the limit for the oldest requests.
    upkeep(k_start + 59'999);
    EXPECT_TRUE(g_released_words.empty());
    upkeep(k_start + 60'000);
    // Only the first is due: the second is kept loaded, and the third is 59,990 ms old.
    EXPECT_EQ(g_released_words, std::vector<std::uint16_t>{0x101});
    ASSERT_EQ(services.game.model_requests.size(), 2u);
    EXPECT_EQ(services.game.model_requests[0].model, k_kept) << "the others keep their order";
    EXPECT_EQ(services.game.model_requests[1].model, k_c);
    // The first call, at 60,010 ms, is exactly when the third request is due; the later ones would
    // expose a second release or a kept request let go.
    for (std::uint64_t now = k_start + 60'010; now < k_start + 200'000; now += 10'000) {
        upkeep(now);
    }
    EXPECT_EQ(g_released_words, (std::vector<std::uint16_t>{0x101, 0x103})) << "once each";
    ASSERT_EQ(services.game.model_requests.size(), 1u);
    EXPECT_EQ(services.game.model_requests[0].model, k_kept) << "kept ones are never released";
    EXPECT_EQ(log_texts(),
              (std::vector<std::string>{
                  "model 0x00000000000000a1: released the automatic request (no spawn used it)",
                  "model 0x00000000000000c3: released the automatic request (no spawn used it)"}));
}

namespace {

// A movie whose release takes two steps; it gives its game block back in the second.
struct TwoStepMovie final : MovieRelease {
    // Counters owned by the test and held by pointer, because the movie itself is destroyed with
    // its record before the test reads them.
    int* steps;
    int* blocks_given_back;
    TwoStepMovie(int* s, int* b) : steps(s), blocks_given_back(b) {}
    // The first call answers false and the second true; a third would raise the block count to 2,
    // which the test below would catch.
    bool release_step() override {
        if (++*steps < 2) {
            return false;
        }
        ++*blocks_given_back;
        return true;
    }
};

} // namespace

TEST_F(ServicesUpkeep, AMovieReleaseIsTriedAgainOneSecondLaterNotOnEveryCall) {
    int steps = 0;
    int blocks = 0;
    // A next-attempt time of 0 lies in the past, so the first step comes on the first call.
    services.movie_releases.push_back({std::make_unique<TwoStepMovie>(&steps, &blocks), 0});
    upkeep(k_start);
    EXPECT_EQ(steps, 1);
    // 62 calls at a frame-like pace, up to 992 ms, none of which may take a step.
    for (std::uint64_t now = k_start + 16; now < k_start + 1000; now += 16) {
        upkeep(now);
    }
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(services.movie_releases.size(), 1u);
    upkeep(k_start + 1000);
    // The next attempt was set to `k_start` + 1000, so this call takes the finishing step and the
    // record goes.
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(services.movie_releases.empty());
    upkeep(k_start + 3000);
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(blocks, 1) << "the game block goes back exactly once";
}

TEST_F(ServicesUpkeep, AMarkerFollowsItsEntityUntilEitherIsGone) {
    // Markers 1 to 3, each with an object of the framework's own marker kind.
    auto* manager = static_cast<std::uint8_t*>(game.game_alloc(0x40));
    game.write<std::uint64_t>(k_marker_manager, reinterpret_cast<std::uint64_t>(manager));
    game.place_function(k_fn_marker_by_id, reinterpret_cast<void*>(&marker_by_id_answer));
    // `places[i]` is the position inside the object of marker `i + 1`.
    std::vector<float*> places;
    for (std::uint32_t id = 1; id < 4; ++id) {
        auto* marker = static_cast<std::uint8_t*>(game.game_alloc(0x100));
        auto* object = static_cast<std::uint8_t*>(game.game_alloc(0x40));
        const std::uint64_t table = game.address(k_framework_marker_table);
        // The first 8 bytes of the object hold the table address that marks its kind.
        std::memcpy(object, &table, 8);
        const auto object_at = reinterpret_cast<std::uint64_t>(object);
        // The marker leads to its object through the pointer at 0xB0, so the position written ends
        // up in `object`.
        std::memcpy(marker + 0xB0, &object_at, 8);
        g_markers[id] = reinterpret_cast<std::uint64_t>(marker);
        places.push_back(reinterpret_cast<float*>(object + 0x10));
    }
    // The packed position: sector -3 and 10.5 in X, sector 2 and 0.25 in Y, 7 in Z.
    const SimEntity object = world.spawn_object({});
    std::uint8_t* item = world.pool(2).item(object.slot);
    const float x = 10.5f, y = 0.25f, z = 7.0f;
    const std::int16_t x_sector = -3, y_sector = 2;
    std::memcpy(item + 0x70, &x, 4);
    std::memcpy(item + 0x74, &y, 4);
    std::memcpy(item + 0x78, &z, 4);
    std::memcpy(item + 0x7C, &x_sector, 2);
    std::memcpy(item + 0x7E, &y_sector, 2);
    const SimEntity doomed = world.spawn_ped({1, 1, 1});
    // Two markers hang on one object, so removing one later shows that the other keeps its own
    // record.
    services.game.marker_attachments = {
        {object.address, 1, object.generation, EntityKind::Object},
        {doomed.address, 2, doomed.generation, EntityKind::Ped},
        {object.address, 3, object.generation, EntityKind::Object},
    };
    upkeep(k_start);
    // A sector is 32 units wide: -3 * 32 + 10.5 = -85.5 and 2 * 32 + 0.25 = 64.25. Z has no sector
    // and is taken as it stands.
    EXPECT_EQ(places[0][0], -85.5f);
    EXPECT_EQ(places[0][1], 64.25f);
    EXPECT_EQ(places[0][2], 7.0f);
    EXPECT_EQ(places[1][0], 1.0f);
    ASSERT_EQ(services.game.marker_attachments.size(), 3u);

    struct Row {
        const char* what;
        std::function<void()> make_gone;
        std::vector<std::uint32_t> left;
    };
    // The rows build on each other: the ped killed in the first is still gone in the second, so
    // {1} is what both losses leave.
    const Row rows[] = {
        {"the entity is gone", [&] { world.pool(0).kill(doomed.slot); }, {1, 3}},
        {"the marker is gone", [&] { g_markers[3] = 0; }, {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.make_gone();
        // Set to a value the ped's X of 1 would overwrite, so a marker moved by mistake would
        // show.
        places[1][0] = 0.0f;
        upkeep(k_start + 10);
        std::vector<std::uint32_t> left;
        for (const MarkerAttachment& a : services.game.marker_attachments) {
            left.push_back(a.marker);
        }
        EXPECT_EQ(left, row.left);
        EXPECT_EQ(places[1][0], 0.0f) << "the gone entity's marker is not moved";
    }
}

TEST_F(ServicesUpkeep, ADressRequestIsDressedOnceStreamedAndDroppedAfter15001Ms) {
    SimOutfits outfits(game, 4);
    const std::uint32_t outfit = outfits.make({{5, 1}, {6, 2}});
    const Result<OutfitKey> key = outfit_stream_key(outfit);
    ASSERT_TRUE(key);
    const SimEntity dressed = world.spawn_ped({0, 0, 0});
    const SimEntity waiting = world.spawn_ped({0, 0, 0});
    const SimEntity gone = world.spawn_ped({0, 0, 0});
    // A key that belongs to no outfit made here, so it never streams and its request has to run
    // into the time limit.
    const OutfitKey never{0x9999, 0};
    services.game.spawn_records = {
        {*key, dressed.address, k_start, dressed.generation},
        {never, waiting.address, k_start, waiting.generation},
        {*key, gone.address, k_start, gone.generation},
    };
    // Killed after its record was made, so the record names a generation that is no longer alive.
    world.pool(0).kill(gone.slot);
    upkeep(k_start + 100);
    ASSERT_EQ(services.game.spawn_records.size(), 2u) << "the gone ped's request ends";
    // The live ped's request is among the two left, waiting and not yet worn.
    EXPECT_TRUE(outfits.worn(dressed.address).empty()) << "not streamed yet";

    outfits.stream(outfit);
    outfits.advance();
    outfits.advance();
    upkeep(k_start + 200);
    // The items match the outfit, and the record is gone at once; the only one left is the ped
    // whose outfit never comes.
    EXPECT_EQ(outfits.worn(dressed.address), (std::vector<SimItem>{{5, 1}, {6, 2}}));
    ASSERT_EQ(services.game.spawn_records.size(), 1u);
    EXPECT_EQ(services.game.spawn_records[0].entity, waiting.address);

    upkeep(k_start + 15'000);
    // 15,000 ms is still within the limit; the request goes 1 ms later, without having been
    // dressed.
    EXPECT_EQ(services.game.spawn_records.size(), 1u);
    upkeep(k_start + 15'001);
    EXPECT_TRUE(services.game.spawn_records.empty());
}

TEST_F(ServicesUpkeep, AVehicleSetupIsDoneOnceSeatingIsReadyAndEndsAt3000Ms) {
    // The block the seat-state function answers with; `k_fn_seats_made` starts at 0 and keeps
    // seating from being ready.
    auto* seat_state = static_cast<std::uint8_t*>(game.game_alloc(0x700));
    game.place_function(k_fn_seats_made, nullptr, 0);
    game.place_function(k_fn_seat_state, nullptr, reinterpret_cast<std::uint64_t>(seat_state));
    game.place_function(k_fn_seat_setup);
    for (const std::uint64_t fn : k_creation_record_fns) {
        game.place_function(fn);
    }
    const SimEntity car = world.spawn_vehicle({0, 0, 0});
    const SimEntity gone = world.spawn_vehicle({0, 0, 0});
    world.pool(1).kill(gone.slot);
    constexpr std::uint64_t k_model = 0xCA7;
    VehicleSetup setup;
    setup.auto_request = 1;
    setup.model = k_model;
    setup.creation_record = reinterpret_cast<std::uint64_t>(alloc_creation_record());
    setup.vehicle = car.address;
    setup.created_ms = k_start;
    setup.generation = car.generation;
    VehicleSetup stale = setup;
    // The copy needs a creation record of its own, since a record shared by both setups would be
    // released twice.
    stale.creation_record = reinterpret_cast<std::uint64_t>(alloc_creation_record());
    // The stale setup made no automatic request, so only the live one may give the model back.
    stale.auto_request = 0;
    stale.vehicle = gone.address;
    stale.generation = gone.generation;
    services.game.vehicle_setups = {setup, stale};
    services.game.model_requests = {{k_model, k_start, 0, 0x1CA, 0}};

    upkeep(k_start + 100);
    EXPECT_TRUE(game.calls_to(k_fn_seat_setup).empty()) << "seating not ready";
    // From here on seating counts as ready.
    game.set_result(k_fn_seats_made, 1);
    upkeep(k_start + 200);
    // A second ready call, to show that `done` stops the seats from being set up again.
    upkeep(k_start + 300);
    const std::vector<GameCall> setups = game.calls_to(k_fn_seat_setup);
    ASSERT_EQ(setups.size(), 1u) << "the gone vehicle is never set up; the live one once";
    EXPECT_EQ(setups[0].args[0], car.address);
    EXPECT_EQ(setups[0].args[1], setup.creation_record);
    EXPECT_EQ(services.game.vehicle_setups[0].done, 1);

    upkeep(k_start + 2999);
    // The gone vehicle's setup also stays until its time is up; being gone only keeps its seats
    // from being set up.
    EXPECT_EQ(services.game.vehicle_setups.size(), 2u);
    upkeep(k_start + 3000);
    EXPECT_TRUE(services.game.vehicle_setups.empty());
    EXPECT_EQ(game.calls_to(0x52858A0).size(), 2u) << "both creation records released";
    // At 3 s the request is far below the 60 s of unused requests, so it was the ending setup that
    // gave it back, and just once for the two setups.
    EXPECT_EQ(g_released_words, std::vector<std::uint16_t>{0x1CA}) << "the automatic request";
    EXPECT_TRUE(services.game.model_requests.empty());
}

TEST_F(ServicesUpkeep, SeatRequestsAddedWhilePollingAreKeptAfterThePolledOnes) {
    game.place_function(k_fn_seats_made, reinterpret_cast<void*>(&seats_made));
    const SimEntity ped = world.spawn_ped({0, 0, 0});
    const SimEntity car = world.spawn_vehicle({0, 0, 0});
    const SimEntity gone = world.spawn_ped({0, 0, 0});
    world.pool(0).kill(gone.slot);
    // The last number is the seat, used below to tell the requests apart.
    const SeatRequest waits{ped.address, car.address, k_start, ped.generation, car.generation, 1};
    const SeatRequest dropped{gone.address,    car.address,    k_start,
                              gone.generation, car.generation, 2};
    // Live like the one that waits, so it would be kept if polled; what the test looks at is
    // whether it survives and where it ends up.
    g_added_request = {ped.address, car.address, k_start, ped.generation, car.generation, 3};
    services.game.seat_requests = {dropped, waits};
    // Armed just before the call; the first seats query in it pushes the extra request while the
    // list is being polled.
    g_added_while_polling = &services;
    upkeep(k_start + 100);
    std::vector<std::int32_t> seats;
    for (const SeatRequest& r : services.game.seat_requests) {
        seats.push_back(r.seat);
    }
    // Seat 2 is dropped with its ped, seat 1 waits, and seat 3 comes after it although it was
    // added in the middle of the poll.
    EXPECT_EQ(seats, (std::vector<std::int32_t>{1, 3}));
}

namespace {

// The runtime as start-up makes it: the upkeep in its seam, the store of the package.
class UpkeepInTheDriver : public quarn::testing::DriverTest {
protected:
    // An empty registry leaves no mod code to run, and the "mods" folder has to exist for the
    // store to make its own folder in it.
    UpkeepInTheDriver() {
        adopt(Registry({}));
        host.folder().make_dir("mods");
    }
    void change_store(int value) {
        // The borrow ends with this function; held any longer, it would make the next tick's
        // upkeep fatal.
        auto held = runtime->services.borrow_mut();
        ASSERT_TRUE(held->store->set("k", std::to_string(value), now()));
    }
    // Counts file moves, the step that puts the store file in place, so one save counts as 1.
    std::size_t writes() const {
        std::size_t n = 0;
        for (const auto& call : game.import_calls()) {
            n += call.function == rt::GameImport::MoveFileExW ? 1 : 0;
        }
        return n;
    }
    // Ticks every 50 ms for `ms`.
    void run_for(std::uint64_t ms) {
        // Time moves before the tick, so `run_for(500)` makes 10 ticks and the last one falls
        // exactly at 500 ms.
        for (std::uint64_t t = 0; t < ms; t += 50) {
            host.advance_ms(50);
            tick_on(quarn::testing::k_home_thread);
        }
    }
    std::optional<std::string> store_file() {
        return host.folder().read("mods/quarn-sembla/store.txt");
    }
};

} // namespace

TEST_F(UpkeepInTheDriver, AStoreChangedEvery500MsIsWrittenOnce1000MsAfterTheLastChange) {
    // The ticks below prove something about this code only if the driver's seam points to it.
    ASSERT_EQ(runtime->seams.services_upkeep, &run_services_upkeep);
    // The changes are 500 ms apart, half the quiet time a save needs, so each one puts the save
    // off again. The loop ends 500 ms after the last.
    for (int change = 1; change <= 6; ++change) {
        change_store(change);
        run_for(500);
    }
    EXPECT_EQ(writes(), 0u) << "never while the changes go on";
    EXPECT_FALSE(store_file());
    run_for(450); // 950 ms after the last change
    EXPECT_EQ(writes(), 0u);
    run_for(50);
    // 500 + 450 + 50 = 1000 ms after the last change, the first tick on which the save is due.
    EXPECT_EQ(writes(), 1u);
    // Only the last value is in the file; the five before it were never written.
    EXPECT_EQ(store_file(), "# Quarn store 1\nk\t6\n");
    run_for(3000);
    EXPECT_EQ(writes(), 1u) << "written once";
}

TEST_F(UpkeepInTheDriver, AFailingStoreWriteIsRetriedFiveSecondsLater) {
    game.inject(quarn::sim::GameFault::MoveFileFails);
    change_store(1);
    run_for(1000);
    const auto tries = [&] { return game.faults_fired(quarn::sim::GameFault::MoveFileFails); };
    // The first try comes 1000 ms after the change and fails at the move.
    EXPECT_EQ(tries(), 1);
    EXPECT_EQ(count_log("store: file error: can't write the file"), 1u);
    // Ends one 50 ms tick before the retry is due.
    run_for(4950);
    EXPECT_EQ(tries(), 1) << "no retry within 5 s";
    EXPECT_FALSE(store_file());
    run_for(50);
    // 5000 ms after the failure the second try succeeds, although nothing changed the store in
    // between.
    EXPECT_EQ(store_file(), "# Quarn store 1\nk\t1\n") << "the change was kept and written";
    EXPECT_EQ(count_log("store: file error: can't write the file"), 1u);
}
