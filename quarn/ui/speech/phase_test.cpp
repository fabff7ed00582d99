// The speech phase over the simulated movie store and subtitle manager, with a world of the
// test's making: the host election, the movie's load, adoption and readiness, the frames it is
// sent, the hide reasons and the game's subtitles where the movie can't be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "quarn-rt/bus.hpp"
#include "quarn/ui/movie_test_support.hpp"
#include "quarn/ui/speech/movie_bytes.hpp"
#include "quarn/ui/speech/phase.hpp"
#include "quarn/ui/speech/speech_test_support.hpp"
#include "sim/game/sim_subtitles.hpp"

using namespace quarn;
using namespace quarn::sim;
using quarn::testing::FakeSpeechWorld;
using quarn::testing::say_request;
using quarn::testing::test_speaker;

namespace {

constexpr std::uint64_t k_ped = 0x5000;
constexpr std::string_view k_host_line = "speech: this mod draws every mod's speech lines";
constexpr std::string_view k_loaded_line =
    "speech: movie loaded (this mod draws every mod's speech lines)";

// Built from the same parts the renderer uses, with mod index 0, so it equals the name a load
// registers and changes along with the movie's bytes.
std::string movie_name(std::uint32_t n) {
    return speech_movie_name(0, n, fnv1a_32(speech_movie_bytes()));
}

// Drives the phase by hand, one frame at a time: say() puts a request straight on the board,
// frame() runs the phase and then the simulated game. The movie numbers are process-wide, so they
// are cleared before and after each test; otherwise a number used in one test would be skipped in
// the next, and the names and ids the tests expect would shift.
class SpeechPhase : public quarn::testing::MovieTest {
protected:
    SpeechPhase() {
        forget_speech_movie_numbers_for_tests();
        state = std::make_unique<SpeechState>();
        auto fake = std::make_unique<FakeSpeechWorld>();
        // The state owns the fake; this raw pointer is taken before the move and is good for as
        // long as state->world is not replaced.
        world = fake.get();
        state->world = std::move(fake);
        world->put(test_speaker(k_ped), {0, 6, 0});
    }
    ~SpeechPhase() override { forget_speech_movie_numbers_for_tests(); }

    // One frame at `now`, the game's frame after it.
    void frame(std::uint64_t now) {
        input.now_ms = now;
        run_speech_frame(*state, input);
        store.advance();
    }
    void say(std::string text, std::uint64_t now, std::string name = "Anna") {
        accept_speech_request(*state, input.settings,
                              say_request(k_ped, std::move(text), 1, std::move(name)), now);
    }
    std::size_t count_log(std::string_view text) const {
        const auto texts = log_texts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
    std::vector<std::string> frames_sent() const {
        std::vector<std::string> frames;
        for (const SimRootCall& call : store.root_calls()) {
            if (call.path == "root.speech_frame") {
                frames.push_back(call.args.at(0).text);
            }
        }
        return frames;
    }
    // Frames until the movie is ready (loaded at `now`, ready two game frames later).
    void ready_at(std::uint64_t now) {
        // Three frames, because the load happens in the first and the store has advanced twice
        // only when the third begins. The function returns void because ASSERT_TRUE can be used
        // only in such a function.
        frame(now);
        frame(now + 16);
        frame(now + 32);
        ASSERT_TRUE(speech_movie_shows(state->movie));
    }

    SimSubtitles subtitles{game};
    std::unique_ptr<SpeechState> state;
    FakeSpeechWorld* world = nullptr;
    SpeechFrameInput input;
};

} // namespace

// The rows mark the edges of the rule: values compare as numbers, ties go to the earlier entry,
// and a value that fails to parse still takes part as 0.
TEST(SpeechHost, TheLargestLiveSpeechHostExportWins) {
    const auto e = [](std::uint32_t slot, std::string text, bool alive = true,
                      std::uint8_t kind = 5, std::string name = "speech_host") {
        return rt::BusExportInfo{slot, "mod", std::move(name), std::move(text), alive, kind};
    };
    struct Row {
        const char* name;
        std::vector<rt::BusExportInfo> exports;
        std::optional<std::uint32_t> own;
        bool host;
    };
    // Where the rows are least plain: 10 beats 2 although it sorts lower as text; x counts 0 and
    // ties with our 0, so the first entry, slot 1, wins; -5 also counts 0, but there ours comes
    // first. 99999999999999999999 is above 18446744073709551615, the largest 64-bit value, so it
    // counts 0 and loses to our 1. When no export qualifies, this mod is not the host either.
    const Row rows[] = {
        {"ours alone", {e(3, "1")}, 3, true},
        {"equal values: the first", {e(1, "1"), e(3, "1")}, 3, false},
        {"equal values, ours first", {e(3, "1"), e(1, "1")}, 3, true},
        {"a larger value elsewhere", {e(3, "1"), e(1, "2")}, 3, false},
        {"ours larger", {e(1, "2"), e(3, "10")}, 3, true},
        {"a value that does not read counts 0", {e(1, "x"), e(3, "0")}, 3, false},
        {"a negative value does not read", {e(3, "0"), e(1, "-5")}, 3, true},
        {"a value past 64 bits does not read", {e(3, "1"), e(1, "99999999999999999999")}, 3, true},
        {"another mod no longer running", {e(1, "9", false), e(3, "1")}, 3, true},
        {"another kind", {e(1, "9", true, 3), e(3, "1")}, 3, true},
        {"another name", {e(1, "9", true, 5, "speech_hos"), e(3, "1")}, 3, true},
        {"no such export", {e(1, "9", true, 3)}, 3, false},
        {"without a slot", {e(3, "1")}, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(choose_speech_host(row.exports, row.own), row.host);
    }
}

TEST_F(SpeechPhase, TwoModsOnOneBusAndTheChangesLogged) {
    auto region = std::make_unique<rt::BusRegion>();
    // Fills a slot and its export record by hand. The owner is the slot plus one, so slot 0 gives
    // 1, and an owner of 0 is left to mean that nobody holds the record.
    const auto claim = [&](std::uint32_t slot, std::string_view name, std::string_view value) {
        rt::write_fixed_name(region->slots[slot].name, name);
        region->slots[slot].generation = 1;
        region->slots[slot].last_seen_ms = 1000;
        rt::ExportRecord& record = region->exports[slot];
        record.owner = static_cast<std::uint16_t>(slot + 1);
        record.kind = rt::k_export_speech_host;
        rt::write_fixed_name(record.name, "speech_host");
        rt::write_fixed_text(record.text, rt::k_bus_export_text_size, value);
    };
    claim(0, "quarn-alpha", "1");
    claim(1, "quarn-sembla", "1");
    // This mod is slot 1. Both exports have the value 1, so the tie goes to slot 0, which comes
    // first, and this mod is not the host.
    input.bus = {rt::BusState::Attached, 1, region.get(), 1};
    frame(1000);
    EXPECT_EQ(count_log("speech: another mod draws speech lines"), 1u);
    EXPECT_TRUE(store.scenes().empty()) << "only the host loads the movie";
    say("still on the board", 1000);
    EXPECT_EQ(state->board.lines_being_said(), 1u) << "every mod runs its board";
    region->exports[0].owner = 0; // the other mod withdrew its export
    // The first election was at 1000 and the next is due at 2000 (k_speech_election_ms is 1000),
    // so the withdrawal goes unnoticed here; the frame at 2000 then elects this mod and loads the
    // movie in one go.
    frame(1500);
    EXPECT_EQ(count_log(k_host_line), 0u) << "elected once a second";
    frame(2000);
    EXPECT_EQ(count_log(k_host_line), 1u);
    EXPECT_EQ(count_log(k_loaded_line), 1u);
    // Without a bus this mod is the host.
    EXPECT_TRUE(elect_speech_host({}, 0));
}

TEST_F(SpeechPhase, TheMovieLoadsBecomesReadyAndTakesFrames) {
    frame(1000);
    EXPECT_EQ(count_log(k_host_line), 1u);
    EXPECT_EQ(count_log(k_loaded_line), 1u);
    EXPECT_EQ(store.scenes().at(k_speech_scene_id_base), movie_name(0));
    EXPECT_EQ(movie_name(0).size(), std::string("quarn_movie_0_0_").size() + 8);
    frame(1016);
    frame(1032);
    EXPECT_EQ(count_log("speech: movie ready (set up: 2, empty frame: 0)"), 1u);
    EXPECT_TRUE(store.advanced(movie_name(0)));
    say("Hello there", 1100);
    for (std::uint64_t t = 1116; t <= 1600; t += 16) {
        frame(t);
    }
    const std::vector<std::string> sent = frames_sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[0], "") << "the empty frame of the ready step";
    EXPECT_TRUE(sent.back().starts_with("b\t")) << sent.back();
    EXPECT_EQ(count_log("speech: drawing 1 line(s)"), 1u);
    const std::size_t calls = store.root_calls().size();
    // By now the bubble's text has stopped changing, so push_speech_frame finds it equal to the
    // last one sent and makes no call. A layout change that alters the text on each frame would
    // fail here.
    frame(1616);
    EXPECT_EQ(store.root_calls().size(), calls) << "the same frame is not sent again";
    EXPECT_EQ(count_log(k_loaded_line), 1u) << "loaded once";
}

TEST_F(SpeechPhase, WithTheImagesMovieLoadedFirstTheSpeechMovieTakesNumberOne) {
    // Mod 0's images movie sits at 0x51554152 + 256, the speech movie's first id.
    auto images = load_menu_movie("quarn_images_0", 256);
    ASSERT_TRUE(images);
    EXPECT_EQ(images->id, k_speech_scene_id_base);
    // Number 0's scene id is taken, and the scene there has another name, so it is neither adopted
    // nor replaced: load_new goes on to number 1.
    frame(1000);
    EXPECT_EQ(store.scenes().at(k_speech_scene_id_base + 1), movie_name(1));
    EXPECT_EQ(store.scenes().at(k_speech_scene_id_base), "quarn_images_0");
    while (!release_movie(*images)) {
    }
}

TEST_F(SpeechPhase, AReloadedCopyTakesOverThePreviousCopysMovieByItsName) {
    // The previous copy loaded its movie under number 3 and was unloaded without releasing it.
    auto previous = load_movie(speech_movie_bytes(), movie_name(3), k_speech_scene_id_base + 3);
    ASSERT_TRUE(previous);
    frames(2);
    const std::size_t files = store.files_held();
    const std::uint64_t movie = previous->movie;
    forget_movie_at_unload(*previous);
    EXPECT_EQ(store.scenes().size(), 1u) << "the scene stays for the next copy";
    // A scene of another movie under number 0 is not taken.
    auto other = load_movie(quarn::testing::sample_movie_bytes(), "quarn_movie_0_0_00000000",
                            k_speech_scene_id_base);
    ASSERT_TRUE(other);
    frames(2);

    // Numbers are tried from 0 up: the scene under 0 has another name, 1 and 2 have no scene, and
    // 3 matches in both id and name. Had a new movie been loaded instead, the files held would be
    // two more than before, not just the one of the other movie.
    frame(1000); // this copy's statics are empty, as a reloaded copy's are
    EXPECT_EQ(count_log(k_loaded_line), 1u);
    EXPECT_EQ(state->movie.slot.movie, movie);
    EXPECT_EQ(state->movie.slot.file_block, 0u) << "the game keeps the previous copy's file";
    EXPECT_EQ(store.files_held(), files + 1) << "no new file for the speech movie";
    frame(1016);
    EXPECT_TRUE(speech_movie_shows(state->movie));
    say("I'm back", 1020);
    frame(1300);
    frame(1400);
    const SimRootCall last = store.root_calls().back();
    EXPECT_EQ(last.movie, movie_name(3));
    EXPECT_EQ(last.path, "root.speech_frame");
    while (!release_movie(*other)) {
    }
}

TEST_F(SpeechPhase, EveryNumberTakenIsTooManyMovies) {
    // With the ids occupied, adopt finds no scene of ours and load_new runs its counter up to
    // k_speech_movie_numbers, where it gives up for good.
    for (std::uint32_t n = 0; n < k_speech_movie_numbers; ++n) {
        store.take_scene_id(speech_scene_id(0, n));
    }
    frame(1000);
    EXPECT_EQ(count_log("speech: no movie (too many movies); lines go to the game's subtitles"),
              1u);
    EXPECT_TRUE(state->movie.cant_show);
}

TEST_F(SpeechPhase, AMovieThatFailsSendsEachLineToTheGameSubtitlesOnce) {
    // The refusal makes load_movie fail, which sets cant_show in the first frame; from then on the
    // lines take the subtitle path and no load is tried again.
    store.refuse_register = true;
    frame(1000);
    EXPECT_EQ(count_log("speech: no movie (the game refused the scene); lines go to the game's "
                        "subtitles"),
              1u);
    say("Hello there", 1000); // 11 characters: 2.105 s, ends at 3105
    frame(1100);
    ASSERT_EQ(subtitles.lines().size(), 1u);
    EXPECT_EQ(subtitles.lines()[0].text, "Anna: Hello there");
    EXPECT_EQ(subtitles.lines()[0].milliseconds, 3105u - 1100u) << "for its remaining time";
    for (std::uint64_t t = 1200; t < 3105; t += 100) {
        frame(t);
    }
    EXPECT_EQ(subtitles.lines().size(), 1u) << "once";
    frame(3105);
    EXPECT_EQ(subtitles.on_screen(), 0u) << "taken off when the line ends";
    // The newline becomes a space, the blanks at both ends are trimmed, and an empty name leaves
    // out the name and its colon.
    say("\tno\nname  ", 5000, "");
    frame(5016);
    ASSERT_EQ(subtitles.lines().size(), 2u);
    EXPECT_EQ(subtitles.lines()[1].text, "no name");
    EXPECT_EQ(count_log("speech: no movie (the game refused the scene); lines go to the game's "
                        "subtitles"),
              1u);
}

TEST_F(SpeechPhase, AMovieThatCanNotBeMadeReadyIsGivenUp) {
    frame(1000);
    frame(1016);
    // Set only after the load, whose allocations must succeed: the next one, made in the ready
    // step at 1032, is the one to fail.
    store.fail_allocation_in = 0; // the playback record
    frame(1032);
    EXPECT_EQ(count_log("speech: movie can't be shown (out of memory); lines go to the game's "
                        "subtitles"),
              1u);
    EXPECT_TRUE(speech_movie_unavailable(state->movie));
    while (!release_movie(state->movie.slot)) {
    }
}

TEST_F(SpeechPhase, BeforeTheGameUIIsUpTheLoadWaitsAndLinesUseTheGameSubtitles) {
    // A missing UI is not final like the failures above: it sets waiting_for_ui and a retry time
    // instead of cant_show, and a line said meanwhile goes to the subtitles.
    store.set_ui_up(false);
    frame(1000);
    const std::string waiting =
        "speech: no movie (the game's UI isn't up yet); lines go to the game's subtitles";
    EXPECT_EQ(count_log(waiting), 1u);
    say("Early words", 1000);
    frame(1016);
    EXPECT_EQ(subtitles.lines().size(), 1u);
    store.set_ui_up(true);
    frame(1500);
    EXPECT_TRUE(store.scenes().empty()) << "tried again after a second";
    frame(2016);
    EXPECT_EQ(count_log(k_loaded_line), 1u);
    EXPECT_EQ(count_log(waiting), 1u);
    EXPECT_FALSE(speech_movie_unavailable(state->movie));
}

TEST_F(SpeechPhase, FailedAndRefusedFramesAreLoggedOnce) {
    ready_at(1000);
    // Set after the ready step, whose empty frame goes through the same function. A negative
    // answer means that the movie failed; such a frame is not remembered as sent, so the three
    // frames below each send it again, while the log line comes once.
    store.set_answer("root.speech_frame", SimValue::int32(-1));
    store.set_variable("root.speech_error", SimValue::string("error 4"));
    say("Hello there", 1100);
    frame(1200);
    frame(1216);
    frame(1232);
    const std::string failed = "speech: the movie failed on the frame: error 4; frame b\\t960";
    const auto texts = log_texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.starts_with(failed); }),
              1);
    EXPECT_EQ(frames_sent().size(), 4u) << "a failed frame is sent again: the empty one and three";
    // Now the call itself is refused. The log still says error 4 because the variable is still
    // set. A refused frame is remembered, so the next one goes out only if its text differs.
    store.set_answer("root.speech_frame", SimValue::undefined(), false);
    frame(1248);
    frame(1300);
    const std::string refused = "speech: the movie didn't take the frame: the movie has no such "
                                "function or variable (error 4); frame b\\t960";
    const auto after = log_texts();
    EXPECT_EQ(std::count_if(after.begin(), after.end(),
                            [&](const std::string& t) {
                                return t.starts_with(refused) || t.starts_with("speech: the movie "
                                                                               "didn't take");
                            }),
              1)
        << "once a run";
}

TEST_F(SpeechPhase, HideReasonsOnASimulatedClock) {
    ready_at(1000);
    // The clock stands at 77 from the frame at 1100 on: 200 ms at 1300, which is under
    // k_speech_paused_ms, and 300 ms at 1400, which is enough to count as paused.
    world->clock = 77;
    say("Hello there, how are you today?", 1100); // 3.2 s
    frame(1100);
    frame(1300);
    EXPECT_TRUE(frames_sent().back().starts_with("b\t"));
    frame(1400); // 300 ms and the clock stands still
    EXPECT_EQ(count_log("speech: hidden (game paused)"), 1u);
    EXPECT_EQ(frames_sent().back(), "");
    EXPECT_EQ(state->board.lines_being_said(), 0u) << "a paused game's lines are drained";

    // From here each frame either has a new clock value or comes 250 ms after the last, so a pause
    // can't mask the other reasons. The steps are at least k_speech_hide_check_ms long, so each
    // change is noticed in its own frame.
    world->clock = 78;
    say("Cut!", 1500);
    frame(1650);
    EXPECT_EQ(count_log("speech: screen clear: lines shown"), 1u);
    world->in_cutscene = true;
    frame(1900);
    EXPECT_EQ(count_log("speech: hidden (cutscene)"), 1u);
    EXPECT_EQ(frames_sent().back(), "");
    world->in_cutscene = false;
    world->clock = 79;
    input.prompt_showing = true;
    frame(2150);
    EXPECT_EQ(count_log("speech: hidden (menu)"), 1u);
    input.prompt_showing = false;
    world->clock = 80;
    auto region = std::make_unique<rt::BusRegion>();
    // Captured input counts as a menu too, up to but not including the given time: at 2400 the
    // reason is unchanged and so not logged again, at 2800 it is over.
    region->input_capture_until_ms = 2800;
    input.bus.region = region.get(); // no bus slot: still this mod's to draw
    frame(2400);
    EXPECT_EQ(count_log("speech: hidden (menu)"), 1u) << "still the menu";
    world->clock = 81;
    frame(2800);
    EXPECT_EQ(count_log("speech: screen clear: lines shown"), 2u);
    // The line said at 1500 is still drawn: unlike a pause, a cutscene or a menu hides lines
    // without draining them.
    EXPECT_TRUE(frames_sent().back().starts_with("b\t"));
}

TEST_F(SpeechPhase, ASpeakerThatIsNotThereIsDroppedAndGoneSpeakersEndTheirLines) {
    accept_speech_request(*state, input.settings, say_request(0, "nobody"), 1000);
    SpeechRequest wrong = say_request(k_ped, "wrong generation");
    wrong.speaker_generation = quarn::testing::k_test_generation + 1;
    accept_speech_request(*state, input.settings, wrong, 1000);
    // Cut to 32 bits, this would equal the valid generation, so the check has to look at the full
    // 64-bit value.
    SpeechRequest huge = say_request(k_ped, "generation past 32 bits");
    huge.speaker_generation = (std::int64_t{1} << 32) + quarn::testing::k_test_generation;
    accept_speech_request(*state, input.settings, huge, 1000);
    EXPECT_EQ(
        count_log("speech: line from quarn-beta on ped 0x0/196609: dropped: the ped isn't there"),
        1u);
    EXPECT_EQ(state->board.slots().size(), 0u);
    say("there", 1000);
    EXPECT_EQ(count_log("speech: line from quarn-beta on ped 0x5000/196609: started"), 1u);
    world->remove(test_speaker(k_ped));
    frame(1100);
    EXPECT_EQ(state->board.lines_being_said(), 0u);
    // Nothing at all while speech is off.
    input.settings.enabled = 0;
    // The ped is back, so that the setting alone can be what stops the line.
    world->put(test_speaker(k_ped), {0, 6, 0});
    say("off", 2000);
    EXPECT_EQ(state->board.lines_being_said(), 0u);
}

TEST_F(SpeechPhase, StatisticsEveryTenSecondsAndAtMostSixtyDiagnostics) {
    ready_at(1000);
    SpeechRequest long_line = say_request(k_ped, "a long while", 1, "Anna");
    long_line.seconds = 30.0f;
    accept_speech_request(*state, input.settings, long_line, 1100);
    frame(1100);
    frame(1400);
    frame(11200);
    const auto texts = log_texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) {
                                return t.starts_with("speech: 1 line(s) being said, 0 waiting, 1 "
                                                     "drawn (bubble steps skipped: 0 off screen, "
                                                     "0 covered, 0 far, 0 fading); frame: b\\t");
                            }),
              1);
    // Each of these is dropped with a diagnostic of its own, 80 in all, which is more than the
    // whole budget of 60; the started and statistics lines have already used part of it.
    for (int i = 0; i < 80; ++i) {
        accept_speech_request(*state, input.settings, say_request(0, "x"), 12000);
    }
    const auto all = log_texts();
    // The closing notice has none of these beginnings, so it is checked apart and does not make
    // the count 61.
    const auto budgeted = std::count_if(all.begin(), all.end(), [](const std::string& t) {
        return t.starts_with("speech: line from") || t.starts_with("speech: ped ") ||
               t.starts_with("speech: drawing") || t.find("line(s) being said") != t.npos;
    });
    EXPECT_EQ(budgeted, 60) << "say outcomes share the budget with the other diagnostics";
    EXPECT_EQ(count_log("speech: line from quarn-beta on ped 0x5000/196609: started"), 1u);
    EXPECT_EQ(count_log("speech: 60 diagnostic lines written; no more this run"), 1u);
}
