#include <cstring>
#include <limits>
#include <string>

#include "quarn/game/game_test_support.hpp"
#include "quarn/game/game_text.hpp"
#include "quarn/game/markers.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// Offsets into the game image, not addresses. The fixture places a function at each one and the
// tests look up recorded calls by the same constant.
constexpr std::uint64_t k_fn_label = 0x10FBF80;
constexpr std::uint64_t k_fn_notify = 0x225CA60;
constexpr std::uint64_t k_fn_subtitle_fill = 0x2A91B50;
constexpr std::uint64_t k_fn_subtitle_show = 0x1419460;

std::string g_text;
// The words at 0x3C and 0x4C of the subtitle record, taken during the show call so the test does
// not depend on how long the record lives.
std::uint32_t g_record_3c = 0, g_record_4c = 0;

// Assigning from a C string stops at the first NUL, so g_text holds exactly what a C function
// would see.
QUARN_WINAPI void fake_notify(std::uint64_t, const char* text) {
    g_text = text;
}
QUARN_WINAPI void fake_subtitle_fill(void*, std::uint32_t, std::uint32_t, const char* text,
                                     std::uint64_t, std::uint32_t) {
    g_text = text;
}
// The result 0x2A is arbitrary. It has to come back unchanged as SubtitleShown::answer.
QUARN_WINAPI std::int32_t fake_subtitle_show(std::uint64_t, const std::uint8_t* record,
                                             std::uint32_t) {
    std::memcpy(&g_record_3c, record + 0x3C, 4);
    std::memcpy(&g_record_4c, record + 0x4C, 4);
    return 0x2A;
}

class GameTexts : public quarn::testing::GameTest {
protected:
    GameTexts() {
        g_text.clear();
        // Zero is below the user range, so both the notification object and the subtitle manager
        // count as absent until a test writes a real address here.
        game.write<std::uint64_t>(0x78AEF28, 0);
        game.write<std::uint64_t>(0xAB7ECA0, 0);
        game.place_function(k_fn_notify, reinterpret_cast<void*>(&fake_notify));
        game.place_function(k_fn_subtitle_fill, reinterpret_cast<void*>(&fake_subtitle_fill));
        game.place_function(k_fn_subtitle_show, reinterpret_cast<void*>(&fake_subtitle_show));
    }
    std::uint64_t object() { return reinterpret_cast<std::uint64_t>(game.game_alloc(0x100)); }
};

} // namespace

// The explicit lengths matter, since a view made from a plain literal would end at its first NUL.
// With a limit of 2, the five bytes a, NUL, b, NUL, c give "ab"; cutting before dropping would
// leave only "a".
TEST(CText, DropsNulBytesAndCutsWithoutCountingThem) {
    EXPECT_EQ(to_c_string(std::string_view("a\0b\0c", 5), 2), "ab");
    EXPECT_EQ(to_c_string(std::string_view("\0\0\0abc", 6), 3), "abc");
    EXPECT_EQ(to_c_string("", 10), "");
    const std::string long_text(300, 'x');
    EXPECT_EQ(to_c_string(long_text, 250), std::string(250, 'x'));
}

TEST_F(GameTexts, NotifyShowsAtMost250BytesWithoutNuls) {
    EXPECT_FALSE(notify("hello"));
    EXPECT_TRUE(game.calls_to(k_fn_notify).empty());
    const std::uint64_t obj = object();
    game.write<std::uint64_t>(0x78AEF28, obj);
    // One of the 300 bytes becomes NUL, which leaves 299 to be cut to 250. Counting the NUL would
    // give 249 characters, and passing it on would end the text after 10.
    std::string text(300, 'n');
    text[10] = '\0';
    EXPECT_TRUE(notify(text));
    EXPECT_EQ(g_text, std::string(250, 'n'));
    EXPECT_EQ(game.calls_to(k_fn_notify).at(0).args[0], obj);
}

TEST_F(GameTexts, SubtitleRecordAndClampedTime) {
    EXPECT_FALSE(show_subtitle("line", 1000).shown); // no manager
    const std::uint64_t manager = object();
    game.write<std::uint64_t>(0xAB7ECA0, manager);
    // The manager is present now, so the empty text alone causes this refusal. The empty call list
    // that follows covers both refusals.
    EXPECT_FALSE(show_subtitle("", 1000).shown);
    EXPECT_TRUE(game.calls().empty());
    // 0xFFFFFFFF milliseconds is above the largest signed 32-bit value and must reach the fill
    // function as 0x7FFFFFFF.
    const SubtitleShown shown = show_subtitle("Lucia: go", 0xFFFFFFFF);
    EXPECT_TRUE(shown.shown);
    EXPECT_EQ(shown.answer, 0x2A);
    const GameCall fill = game.calls_to(k_fn_subtitle_fill).at(0);
    EXPECT_EQ(fill.args[1], 7u);
    EXPECT_EQ(fill.args[2], 0x7FFFFFFFu);
    EXPECT_EQ(fill.args[4], 0u);
    // This parameter is 32 bits wide, so the upper half of its 64-bit argument slot is undefined
    // and is masked off.
    EXPECT_EQ(fill.args[5] & 0xFFFFFFFF, 0xB5EE7624u);
    EXPECT_EQ(g_text, "Lucia: go");
    const GameCall show = game.calls_to(k_fn_subtitle_show).at(0);
    EXPECT_EQ(show.args[0], manager);
    EXPECT_EQ(show.args[1], fill.args[0]); // the same record
    EXPECT_EQ(show.args[2], 1u);
    EXPECT_EQ(g_record_3c, 1u);
    EXPECT_EQ(g_record_4c, 0x4200u);
}

TEST_F(GameTexts, LabelTexts) {
    game.place_function(k_fn_label, nullptr, 0);
    EXPECT_FALSE(label_text(0x1234).has_value()); // null
    EXPECT_EQ(game.calls_to(k_fn_label).at(0).args[0], 0x1234u);
    EXPECT_EQ(game.calls_to(k_fn_label).at(0).args[1], 1u);
    auto* text = static_cast<char*>(game.game_alloc(0x1000));
    game.set_result(k_fn_label, reinterpret_cast<std::uint64_t>(text));
    EXPECT_FALSE(label_text(1).has_value()); // empty
    // The literal is split because a hex escape takes every hex digit that follows, and the D of
    // the next word is one. The single byte FF is invalid UTF-8 and comes back as the three bytes
    // EF BF BD.
    std::strcpy(text, "Vapid \xFF"
                      "Dominator");
    EXPECT_EQ(label_text(1), "Vapid \xEF\xBF\xBD"
                             "Dominator");
    std::memset(text, 'z', 600);
    text[600] = '\0';
    EXPECT_EQ(label_text(1), std::string(512, 'z'));
    // A text that runs up to an unmapped page is taken only as far as it is readable.
    constexpr std::uint64_t k_page_end = 0x9300000;
    // No NUL follows these four bytes and they end exactly at the page's end, so only the
    // readability test can stop the text here.
    game.write_bytes(k_page_end - 4, std::vector<std::uint8_t>{'a', 'b', 'c', 'd'});
    game.set_result(k_fn_label, game.address(k_page_end - 4));
    EXPECT_EQ(label_text(1), "abcd");
}

namespace {

constexpr std::uint64_t k_fn_set_waypoint = 0x22E06E0;
constexpr std::uint64_t k_fn_marker_by_id = 0xC1A850;
constexpr std::uint64_t k_fn_make_string = 0x375E010;
constexpr std::uint64_t k_fn_set_marker_text = 0xC1B770;
constexpr std::uint64_t k_fn_release_string = 0xC1B950;

// The position as the game function receives it: x, y, z and a fourth float that the test expects
// to be 0.
float g_place[4];
QUARN_WINAPI void fake_set_waypoint(std::uint64_t, const float* place, std::uint32_t,
                                    std::uint64_t) {
    std::memcpy(g_place, place, sizeof g_place);
}
QUARN_WINAPI void fake_make_string(void*, const char* text, std::uint32_t) {
    g_text = text;
}

class Markers : public quarn::testing::GameTest {
protected:
    Markers() {
        g_text.clear();
        // The waypoint object and the marker manager both start out absent.
        game.write<std::uint64_t>(0x74FC268, 0);
        game.write<std::uint64_t>(0x999ABD0, 0);
        game.place_function(k_fn_set_waypoint, reinterpret_cast<void*>(&fake_set_waypoint));
        game.place_function(k_fn_marker_by_id, nullptr, 0);
        game.place_function(k_fn_make_string, reinterpret_cast<void*>(&fake_make_string));
        game.place_function(k_fn_set_marker_text);
        game.place_function(k_fn_release_string);
    }
    std::uint8_t* alloc(std::size_t n) { return static_cast<std::uint8_t*>(game.game_alloc(n)); }
    std::uint64_t at(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

    // A marker whose object has `kind` as its first word; the manager answers it for any id.
    std::uint8_t* marker_with_object(std::uint64_t kind, std::uint8_t** out_object) {
        // Builds the chain that the marker functions follow: manager, marker, then the object
        // whose address lies at 0xB0 in the marker. A second call makes a fresh set and replaces
        // the first in both the manager pointer and the lookup result.
        std::uint8_t* manager = alloc(0x40);
        std::uint8_t* marker = alloc(0x100);
        std::uint8_t* object = alloc(0x40);
        std::memcpy(object, &kind, 8);
        const std::uint64_t object_at = at(object);
        std::memcpy(marker + 0xB0, &object_at, 8);
        game.write<std::uint64_t>(0x999ABD0, at(manager));
        game.set_result(k_fn_marker_by_id, at(marker));
        *out_object = object;
        return marker;
    }
};

} // namespace

TEST_F(Markers, WaypointPosition) {
    EXPECT_FALSE(waypoint_position().has_value());
    std::uint8_t* wp = alloc(0x40);
    game.write<std::uint64_t>(0x74FC268, at(wp));
    const float x = 1600.0f, y = -300.0f;
    // x lies at 0x14 and y at 0x18. Coordinates alone do not make a waypoint: either the byte at
    // 0x2E or the word at 8 must be non-zero too.
    std::memcpy(wp + 0x14, &x, 4);
    std::memcpy(wp + 0x18, &y, 4);
    EXPECT_FALSE(waypoint_position().has_value()); // not set
    wp[0x2E] = 1;
    ASSERT_TRUE(waypoint_position().has_value());
    EXPECT_EQ(waypoint_position()->x, 1600.0f);
    EXPECT_EQ(waypoint_position()->y, -300.0f);
    // With the byte cleared, the word at 8 is enough on its own.
    wp[0x2E] = 0;
    const std::uint64_t target = 1;
    std::memcpy(wp + 8, &target, 8);
    EXPECT_TRUE(waypoint_position().has_value());
    // The word at 8 still says a waypoint is set, so the NaN coordinate is what makes the answer
    // empty.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(wp + 0x18, &nan, 4);
    EXPECT_FALSE(waypoint_position().has_value());
}

TEST_F(Markers, SetWaypoint) {
    const float inf = std::numeric_limits<float>::infinity();
    // The waypoint object is absent here as well, so this error shows that the position is checked
    // before the object is looked up.
    EXPECT_EQ(set_waypoint({inf, 0, 0}, 0).error(),
              FrameworkError::invalid_argument("non-finite position"));
    EXPECT_EQ(set_waypoint({1, 2, 3}, 0).error().kind, ErrorKind::NotInGame);
    EXPECT_TRUE(game.calls().empty());
    std::uint8_t* wp = alloc(0x40);
    game.write<std::uint64_t>(0x74FC268, at(wp));
    ASSERT_TRUE(set_waypoint({1600, -300, 5}, 0x99).has_value());
    const GameCall call = game.calls_to(k_fn_set_waypoint).at(0);
    EXPECT_EQ(call.args[0], at(wp));
    EXPECT_EQ(call.args[2], 0x99u);
    EXPECT_EQ(call.args[3], 0u);
    EXPECT_EQ(g_place[0], 1600.0f);
    EXPECT_EQ(g_place[1], -300.0f);
    EXPECT_EQ(g_place[2], 5.0f);
    EXPECT_EQ(g_place[3], 0.0f);
}

TEST_F(Markers, MarkerById) {
    EXPECT_FALSE(marker_by_id(7).has_value()); // no manager
    std::uint8_t* object = nullptr;
    std::uint8_t* marker = marker_with_object(0, &object);
    // Id 0 is refused although a manager exists, and the game's lookup is not called for it.
    EXPECT_FALSE(marker_by_id(0).has_value());
    EXPECT_EQ(game.calls_to(k_fn_marker_by_id).size(), 0u);
    EXPECT_EQ(marker_by_id(7), at(marker));
    EXPECT_EQ(game.calls_to(k_fn_marker_by_id).at(0).args[1], 7u);
    // Four bytes past the marker is still a multiple of 4 but no longer of 8, so this answer is
    // refused for its alignment.
    game.set_result(k_fn_marker_by_id, at(marker) + 4);
    EXPECT_FALSE(marker_by_id(7).has_value());
}

TEST_F(Markers, MoveOnlyTheFrameworksOwnMarkers) {
    std::uint8_t* object = nullptr;
    // The first word of the object decides ownership: it must equal the address of image offset
    // 0x66E0090 before the position at 0x10 is written.
    marker_with_object(game.address(0x66E0090), &object);
    ASSERT_TRUE(move_marker(3, {1, 2, 3}));
    float place[4];
    std::memcpy(place, object + 0x10, sizeof place);
    EXPECT_EQ(place[0], 1.0f);
    EXPECT_EQ(place[1], 2.0f);
    EXPECT_EQ(place[2], 3.0f);
    EXPECT_EQ(place[3], 0.0f);

    marker_with_object(game.address(0x1000), &object); // one the game placed
    EXPECT_FALSE(move_marker(3, {9, 9, 9}));
    std::memcpy(place, object + 0x10, sizeof place);
    // The new object's x is still 0, so the refused move wrote nothing into it.
    EXPECT_EQ(place[0], 0.0f);
    game.set_result(k_fn_marker_by_id, 0);
    EXPECT_FALSE(move_marker(3, {9, 9, 9}));
}

TEST_F(Markers, MarkerTextThroughAGameString) {
    EXPECT_EQ(set_marker_text(5, "x").error().kind, ErrorKind::EntityGone);
    std::uint8_t* object = nullptr;
    std::uint8_t* marker = marker_with_object(0, &object);
    // Dropping the leading NUL leaves 199 characters, which are cut to 120. Passing the NUL on
    // would give an empty text.
    std::string name(200, 'j');
    name[0] = '\0';
    ASSERT_TRUE(set_marker_text(5, name).has_value());
    EXPECT_EQ(g_text, std::string(120, 'j'));
    const GameCall make = game.calls_to(k_fn_make_string).at(0);
    EXPECT_EQ(make.args[2], 1u);
    const GameCall set = game.calls_to(k_fn_set_marker_text).at(0);
    EXPECT_EQ(set.args[0], at(marker));
    // The same string address must appear in the make, set and release calls, so the string that
    // was made is the one used and given back.
    EXPECT_EQ(set.args[1], make.args[0]);
    EXPECT_EQ(game.calls_to(k_fn_release_string).at(0).args[0], make.args[0]);
}
