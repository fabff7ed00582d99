// The speech lines in a started runtime over the simulated host and game: another mod's say event
// in the bus ring reaches the board through event delivery, the driver's speech phase shows it,
// and unload takes it off the screen and leaves the speech movie for the next copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn-rt/bus_value.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn/core/driver_test_support.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "quarn/ui/speech/render.hpp"
#include "sim/game/sim_cameras.hpp"
#include "sim/game/sim_entities.hpp"
#include "sim/game/sim_movie_store.hpp"
#include "sim/game/sim_subtitles.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// The game's one-call release of a movie whose scene is gone.
constexpr std::uint64_t k_fn_release_movie = 0x102D8E0;
// The game's skeleton lookup: it finds none here, so heads are taken 0.7 m over the position.
constexpr std::uint64_t k_fn_skeleton_of = 0x4E258A0;

// A started runtime with one ped 8 m in front of the camera and a direct view of the bus region,
// so a test can play the peer mod. `movies` starts null, which stands for a game whose UI isn't
// up; a test that wants the movie makes the store itself.
class SpeechInTheRuntime : public quarn::testing::DriverTest {
protected:
    SpeechInTheRuntime() {
        // The numbers are process-wide, so those taken by an earlier test would otherwise still
        // count as taken here.
        forget_speech_movie_numbers_for_tests();
        cameras.set_game_camera({0, 0, 1}, {0, 0, 0}, 60);
        game.place_function(k_fn_skeleton_of, nullptr, 0);
        ped = world.spawn_ped({0, 8, 0});
        adopt(Registry({}));
        // Read after `adopt`, because the pointer comes from the services of the runtime under
        // test.
        region = runtime->services.borrow()->bus.region;
    }
    ~SpeechInTheRuntime() override {
        rt::forget_bus_region_for_tests();
        forget_speech_movie_numbers_for_tests();
    }

    // A peer mod's say event, written as a writer must: under the region lock, at the head.
    void send_say(std::string text, std::string name) {
        // A failed assert leaves only this helper, not the test that called it; the test then goes
        // on with no event sent.
        ASSERT_NE(region, nullptr);
        const std::vector<rt::BusValue> values = {
            std::int64_t{1},
            std::string("say"),
            static_cast<std::int64_t>(ped.address),
            static_cast<std::int64_t>(ped.generation),
            std::move(text),
            0.0,
            std::move(name),
            std::int64_t{0xFFCC00},
            std::int64_t{0},
            std::int64_t{1},
            1.0,
        };
        const std::vector<std::uint8_t> payload = rt::encode_bus_values(values);
        const auto lock = rt::cell_function<rt::LockFn>(QUARN_LINK.lock);
        const auto unlock = rt::cell_function<rt::LockFn>(QUARN_LINK.unlock);
        lock(&region->lock);
        const std::uint64_t sequence = region->event_head;
        // The sequence keeps counting up and only the slot wraps: in a ring of 64, sequence 70
        // would go to slot 6.
        rt::BusEvent& record = region->events[sequence % rt::k_bus_event_count];
        // Cleared first, so a shorter payload doesn't leave the tail of an older event behind it.
        record = rt::BusEvent{};
        record.sequence = sequence;
        record.sender = 0;
        record.payload_length = static_cast<std::uint16_t>(payload.size());
        rt::write_fixed_name(record.name, "quarn.speech");
        std::copy(payload.begin(), payload.end(), record.payload);
        // The head moves last, once the record is complete, and still under the lock.
        region->event_head = sequence + 1;
        unlock(&region->lock);
    }
    // Each round is one driver tick followed by 20 ms of host time. The movie store advances after
    // the tick, so what a tick started there can have moved on before the next tick looks.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            tick_on(quarn::testing::k_home_thread);
            host.advance_ms(20);
            if (movies) {
                movies->advance();
            }
        }
    }
    // The frame texts in the order they were sent, the empty ones included. Needs `movies` to be
    // set.
    std::vector<std::string> frames_sent() const {
        std::vector<std::string> frames;
        for (const SimRootCall& call : movies->root_calls()) {
            if (call.path == "root.speech_frame") {
                frames.push_back(call.args.at(0).text);
            }
        }
        return frames;
    }

    SimEntities world{game};
    SimCameras cameras{game};
    SimSubtitles subtitles{game};
    std::unique_ptr<SimMovieStore> movies;
    SimEntity ped;
    rt::BusRegion* region = nullptr;
};

} // namespace

TEST_F(SpeechInTheRuntime, WithoutTheGameUIALineGoesToTheGameSubtitlesAndUnloadTakesItOff) {
    // The first tick settles who draws and tries to load the movie, so both outcomes are logged
    // before any line is sent.
    ticks(1);
    EXPECT_EQ(count_log("speech: this mod draws every mod's speech lines"), 1u);
    EXPECT_EQ(count_log("speech: no movie (the game's UI isn't up yet); lines go to the game's "
                        "subtitles"),
              1u);
    send_say("Hello there", "Anna");
    ticks(2);
    // Exactly one after two ticks: a line already given to the subtitles isn't given again.
    ASSERT_EQ(subtitles.lines().size(), 1u);
    EXPECT_EQ(subtitles.lines()[0].text, "Anna: Hello there");
    EXPECT_EQ(subtitles.on_screen(), 1u);
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_EQ(subtitles.on_screen(), 0u) << "unload takes the line off the screen";
    EXPECT_EQ(count_log("unloaded"), 1u);
}

TEST_F(SpeechInTheRuntime, ALineReachesTheMovieAndUnloadLeavesTheMovieForTheNextCopy) {
    // Made before the first tick: a load that finds no UI is tried again only after 1000 ms, and
    // the four ticks below cover 80 ms.
    movies = std::make_unique<SimMovieStore>(game);
    ticks(4);
    EXPECT_EQ(count_log("speech: movie loaded (this mod draws every mod's speech lines)"), 1u);
    EXPECT_EQ(count_log("speech: movie ready (set up: 2, empty frame: 0)"), 1u);
    send_say("Hello there", "Anna");
    ticks(15);
    ASSERT_FALSE(frames_sent().empty());
    // The latest frame is the one on screen, since a frame equal to the one before it isn't sent
    // again.
    const std::string last = frames_sent().back();
    // Fields are separated by tabs and the first is the box's kind, `b` for a bubble.
    EXPECT_TRUE(last.starts_with("b\t")) << last;
    EXPECT_NE(last.find("\tAnna\tHello there"), std::string::npos) << last;
    EXPECT_TRUE(subtitles.lines().empty());

    const MovieSlot& slot = ui_state(*runtime).speech.movie.slot;
    // Copied now, because `slot` refers to the live record and unload empties it.
    const std::uint32_t id = slot.id;
    // Placed so that a release would be recorded; none is expected while the scene still exists.
    game.place_function(k_fn_release_movie);
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_EQ(frames_sent().back(), "") << "an empty frame hides the lines";
    EXPECT_TRUE(movies->scenes().contains(id)) << "the scene stays for the next copy to adopt";
    EXPECT_TRUE(game.calls_to(k_fn_release_movie).empty());
    EXPECT_FALSE(ui_state(*runtime).speech.movie.slot.loaded());
    EXPECT_TRUE(movies->errors().empty());
}

TEST_F(SpeechInTheRuntime, AMovieWhoseSceneWasRemovedIsReleasedAtUnload) {
    movies = std::make_unique<SimMovieStore>(game);
    ticks(4);
    MovieSlot& slot = ui_state(*runtime).speech.movie.slot;
    ASSERT_TRUE(slot.ready);
    // Kept for the check below, as unload clears the slot.
    const std::uint64_t movie = slot.movie;
    ASSERT_FALSE(release_movie(slot)); // the first release step: the scene goes
    // The first step is already done here, so the one call counted below is unload finishing the
    // release.
    game.place_function(k_fn_release_movie);
    EXPECT_EQ(quarn_unload(), 0);
    const auto calls = game.calls_to(k_fn_release_movie);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], movie);
    EXPECT_FALSE(slot.loaded());
}
