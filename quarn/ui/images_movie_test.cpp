/*
 * Checks the images layer at three levels: the text builder alone, the update function on a
 * simulated movie store, and the running driver from tick to unload. The store makes progress on a
 * load when advance() is called, so the tests alternate updates with advances and then look at
 * which texts arrived. Tests that load a movie through the ImagesMovie fixture release it
 * themselves at the end, repeating the call until it reports success.
 */
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/driver_test_support.hpp"
#include "quarn/core/entry.hpp"
#include "quarn/core/runtime.hpp"
#include "quarn/core/unload.hpp"
#include "quarn/ui/images_movie.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "quarn/ui/movie_seams.hpp"
#include "quarn/ui/movie_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// 256 is 0x100, so the base is 0x51554252. The mod index is added to it: mod 2 is looked up at
// 0x51554254.
constexpr std::uint32_t k_images_id = 0x51554152 + 256;

class ImagesMovie : public quarn::testing::MovieTest {
protected:
    std::size_t count_log(const std::string& text) const {
        const auto texts = log_texts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
    // The calls of root.quarn_images so far.
    std::vector<std::string> sent() const {
        std::vector<std::string> texts;
        for (const SimRootCall& call : store.root_calls()) {
            // Calls without an answer are left out here, while the driver fixture's version
            // further down lists them too.
            if (call.path == "root.quarn_images" && call.answer) {
                texts.push_back(call.args.at(0).text);
            }
        }
        return texts;
    }
    // Updates once a frame, the game loading in between.
    void update(ImagesState& state, const std::string& text, int times = 1) {
        // The advance follows the update, so a load requested in one round can make progress
        // before the next one asks about it.
        for (int i = 0; i < times; ++i) {
            update_images_movie(state, text);
            store.advance();
        }
    }
};

} // namespace

TEST(ImagesText, LinesOfUrlAndFourShortestFloats) {
    // The values cover a whole number, a negative one and a small one. 0.1f must come out as 0.1,
    // which holds only if it is formatted as a 32-bit float; widened to double it would show more
    // digits.
    const std::vector<ImageEntry> two = {{"img://a", 100.0f, 0.5f, 64.0f, 32.25f},
                                         {"img://b", -3.0f, 1e-3f, 1920.0f, 0.1f}};
    EXPECT_EQ(images_text(two), "img://a\t100\t0.5\t64\t32.25\nimg://b\t-3\t0.001\t1920\t0.1");
    EXPECT_EQ(images_text({}), "");
    const std::vector<ImageEntry> dirty = {{"a\tb\nc\rd", 1.0f, 2.0f, 3.0f, 4.0f}};
    EXPECT_EQ(images_text(dirty), "a b c d\t1\t2\t3\t4") << "the url cannot break the list";
}

TEST_F(ImagesMovie, NothingIsLoadedWhileTheListStaysEmpty) {
    ImagesState state;
    update(state, "", 3);
    EXPECT_FALSE(state.slot.loaded());
    EXPECT_EQ(store.live_blocks(), 0u);
    EXPECT_TRUE(store.root_calls().empty());
}

TEST_F(ImagesMovie, LoadsOnFirstNeedAndSendsOnceTheGameLoadedIt) {
    ImagesState state;
    state.mod_index = 2;
    // Called without an advance, so the load can't finish yet and the state in between can be
    // examined.
    update_images_movie(state, "img://a\t1\t2\t3\t4");
    ASSERT_TRUE(state.slot.loaded());
    EXPECT_EQ(store.scenes().at(k_images_id + 2), "quarn_images_2");
    EXPECT_TRUE(sent().empty()) << "the game has not loaded it yet";
    EXPECT_EQ(state.last_text, "");
    // Spare rounds do no harm: the first one that finds the movie ready sends the text, and the
    // rest stop because it equals last_text.
    update(state, "img://a\t1\t2\t3\t4", 3);
    EXPECT_EQ(sent(), std::vector<std::string>{"img://a\t1\t2\t3\t4"});
    EXPECT_TRUE(state.slot.ready);
    update(state, "img://a\t1\t2\t3\t4", 2);
    EXPECT_EQ(sent().size(), 1u) << "the same text again sends nothing";
    // Here the empty text differs from last_text and is therefore sent, unlike on an instance that
    // has taken nothing.
    update(state, "");
    EXPECT_EQ(sent().back(), "") << "an empty list hides the pictures";
    while (!release_movie(state.slot)) {
    }
}

TEST_F(ImagesMovie, ALoadFailureTurnsTheLayerOff) {
    store.set_ui_up(false);
    ImagesState state;
    update(state, "img://a\t1\t2\t3\t4");
    EXPECT_TRUE(state.cant_show);
    EXPECT_EQ(count_log("images: can't be shown: the game's UI isn't up yet"), 1u);
    store.set_ui_up(true);
    // The UI is up again and the text differs from last_text, so cant_show is all that can stop a
    // load here.
    update(state, "img://b\t1\t2\t3\t4", 3);
    EXPECT_FALSE(state.slot.loaded()) << "no second try";
    EXPECT_EQ(count_log("images: can't be shown: the game's UI isn't up yet"), 1u);
}

TEST_F(ImagesMovie, AReadinessFailureTurnsTheLayerOff) {
    ImagesState state;
    // Two rounds take the movie as far as loaded but not yet ready, so the allocation failure set
    // next hits movie_ready and not the load.
    update(state, "x\t1\t2\t3\t4", 2);
    ASSERT_TRUE(movie_loaded(state.slot));
    store.fail_allocation_in = 0; // the playback record
    update(state, "x\t1\t2\t3\t4");
    EXPECT_TRUE(state.cant_show);
    EXPECT_EQ(count_log("images: can't be shown: out of memory"), 1u);
    while (!release_movie(state.slot)) {
    }
}

TEST_F(ImagesMovie, NotLoadedSendsAgainRefusedIsLoggedAndKept) {
    ImagesState state;
    update(state, "one\t1\t2\t3\t4", 3);
    ASSERT_EQ(sent().size(), 1u);
    // The movie stops answering as loaded: the update waits for it.
    const std::uint32_t loading = 0;
    // slot.ready stays true, so the update goes straight to the call, and it is the NotLoaded
    // answer that keeps last_text at the first text.
    game.poke(state.slot.movie + 208, &loading, 4);
    update_images_movie(state, "two\t1\t2\t3\t4");
    EXPECT_EQ(state.last_text, "one\t1\t2\t3\t4");
    const std::uint32_t loaded = 1;
    game.poke(state.slot.movie + 208, &loaded, 4);
    update_images_movie(state, "two\t1\t2\t3\t4");
    EXPECT_EQ(sent().back(), "two\t1\t2\t3\t4");
    store.set_answer("root.quarn_images", SimValue::undefined(), false);
    // A refused text is stored all the same, in contrast to the waiting one above; that is why the
    // identical update after it stays quiet.
    update_images_movie(state, "three\t1\t2\t3\t4");
    EXPECT_EQ(count_log("images: the movie didn't take the update"), 1u);
    EXPECT_EQ(state.last_text, "three\t1\t2\t3\t4");
    update_images_movie(state, "three\t1\t2\t3\t4");
    EXPECT_EQ(count_log("images: the movie didn't take the update"), 1u) << "not sent again";
    while (!release_movie(state.slot)) {
    }
}

TEST_F(ImagesMovie, ThePhaseSendsTheServicesListAndUnloadClearsIt) {
    // Packs two numbers into 0x30001. The scene checked below carries the low one, 1, in both its
    // id and its name.
    QUARN_LINK.mod_slot = 1 | (3u << 16);
    Runtime runtime;
    make_ui_state(runtime);
    plug_movies(runtime);
    TickFrame frame;
    // The mutable borrow is a temporary that ends with this statement, so the phase can borrow the
    // cell again.
    runtime.services.borrow_mut()->images.push_back({"img://p", 10.0f, 20.0f, 30.0f, 40.0f});
    for (int i = 0; i < 3; ++i) {
        // Called through the seam and not by name, which also checks that plug_movies connected
        // the phase.
        runtime.seams.images_movie(runtime, frame);
        store.advance();
    }
    EXPECT_EQ(sent(), std::vector<std::string>{"img://p\t10\t20\t30\t40"});
    EXPECT_EQ(store.scenes().at(k_images_id + 1), "quarn_images_1");
    unload_runtime(runtime, 1000);
    EXPECT_EQ(sent().back(), "");
    // Unload hides the pictures and keeps the movie loaded, with its file.
    MovieSlot& slot = ui_state(runtime).images.slot;
    ASSERT_TRUE(slot.loaded());
    EXPECT_EQ(store.files_held(), 1u);
    EXPECT_NE(slot.file_block, 0u);
    while (!release_movie(slot)) {
    }
    // QUARN_LINK outlives the test, so the slot is put back for whichever test runs next.
    QUARN_LINK.mod_slot = 0;
}

namespace {

// A started runtime (the test mod, the UI plugged in by start-up) over the movie store.
class ImagesInTheDriver : public quarn::testing::DriverTest {
protected:
    // The body runs while the store member still exists, so errors noted at any point of the test,
    // unload included, fail it here.
    ~ImagesInTheDriver() override { EXPECT_TRUE(store.errors().empty()); }
    std::vector<std::string> sent() const {
        std::vector<std::string> texts;
        for (const SimRootCall& call : store.root_calls()) {
            if (call.path == "root.quarn_images") {
                texts.push_back(call.args.at(0).text);
            }
        }
        return texts;
    }
    // The images scene, whatever id it got: the speech host's movie loads first and may hold the
    // images movie's first id (both are 0x51554252 for mod 0).
    std::optional<std::uint32_t> images_scene() const {
        for (const auto& [id, name] : store.scenes()) {
            if (name.starts_with("quarn_images_0")) {
                return id;
            }
        }
        return std::nullopt;
    }
    SimMovieStore store{game};
};

} // namespace

TEST_F(ImagesInTheDriver, EveryFrameSendsAChangedListAndUnloadHidesIt) {
    adopt(Registry({}));
    for (int i = 0; i < 3; ++i) {
        tick_on(quarn::testing::k_home_thread);
        store.advance();
    }
    EXPECT_FALSE(images_scene()) << "nothing loaded for an empty list";
    runtime->services.borrow_mut()->images.push_back({"img://a", 1.0f, 2.0f, 3.0f, 4.0f});
    // Any rounds left after the send would add entries to sent() if an unchanged list were sent
    // again.
    for (int i = 0; i < 4; ++i) {
        tick_on(quarn::testing::k_home_thread);
        store.advance();
    }
    EXPECT_EQ(sent(), std::vector<std::string>{"img://a\t1\t2\t3\t4"});
    EXPECT_EQ(quarn_unload(), 0);
    EXPECT_EQ(sent().back(), "");
    ASSERT_TRUE(images_scene()) << "hidden, still loaded";
    // Compares only the low half, 0x4252, because the full id may differ from the first one when
    // another movie already holds that.
    EXPECT_EQ(*images_scene() & 0xFFFF, k_images_id & 0xFFFF) << "one of the images ids";
}
