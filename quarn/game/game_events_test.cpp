/*
 * Checks two rules that need no simulated game: which name belongs to each event index, and when a
 * point counts as inside a zone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/game/game_events.hpp"

using namespace quarn;

namespace {

using Names = std::vector<std::string>;

} // namespace

TEST(GameEventNames, InIndexOrder) {
    const Names expected = {
        "player_spawned",   "player_died",   "player_model_changed", "entered_vehicle",
        "left_vehicle",     "switched_seat", "weapon_changed",       "wanted_level_changed",
        "interior_changed", "waypoint_set",  "waypoint_cleared",     "waypoint_reached",
        "zone_entered",     "zone_left"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(game_event_name(i), expected[i]);
    }
    // 14 is the first index past `ZoneLeft`, so it must give the empty name.
    EXPECT_EQ(game_event_name(14), "");
}

TEST(Zones, ShapesIncludeTheirBounds) {
    struct Row {
        const char* name;
        Zone zone;
        float x, y, z;
        bool inside;
    };
    // 3-4-5 triangles put the point exactly on the radius: 9 + 16 = 25 = 5 * 5. One unit of z
    // makes 26 and leaves the sphere, while the cylinder ignores z even at 900. Shapes 7 and 9
    // behave as the box of shape 2 does.
    const Row rows[] = {
        {"sphere edge", {"s", 0, 0, 0, 0, 5}, 3, 4, 0, true},
        {"sphere above", {"s", 0, 0, 0, 0, 5}, 3, 4, 1, false},
        {"cylinder any height", {"c", 1, 0, 0, 5}, 3, 4, 900, true},
        {"cylinder outside", {"c", 1, 0, 0, 5}, 3, 4.1f, 0, false},
        {"box corner", {"b", 2, 0, 0, 0, 1, 2, 3}, 1, 2, 3, true},
        {"box beyond z", {"b", 7, 0, 0, 0, 1, 2, 3}, 1, 2, 3.01f, false},
        {"box below x", {"b", 9, 0, 0, 0, 1, 2, 3}, -0.01f, 1, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zone_contains(row.zone, row.x, row.y, row.z), row.inside);
    }
}
