/*
 * Runs the bridge movie under a real MenuStack against a simulated game and movie store. Each test
 * builds a stack, resets it to a three-row page and calls show_menu_movie as a frame would, then
 * inspects the log, the scenes and the recorded root calls. The store has to be advanced between
 * frames for loading to progress. Tests that get a movie loaded release it before they end.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "quarn/ui/menu_frame.hpp"
#include "quarn/ui/menu_movie_bridge.hpp"
#include "quarn/ui/menu_stack.hpp"
#include "quarn/ui/movie_test_support.hpp"

using namespace quarn;
using namespace quarn::sim;

namespace {

// The scene id expected at id offset 0; the other instances are checked as this value plus their
// offset.
constexpr std::uint32_t k_menu_id = 0x51554152;

// Holds the helpers shared by the tests. QUARN_LINK outlives a single test, so its mod slot is
// zeroed both before and after each one, which keeps the values written by the naming test from
// reaching others.
class MenuMovieBridge : public quarn::testing::MovieTest {
protected:
    MenuMovieBridge() { QUARN_LINK.mod_slot = 0; }
    ~MenuMovieBridge() override { QUARN_LINK.mod_slot = 0; }

    MenuStack stack(std::size_t number = 0) {
        MenuStack made(empty_menu_handler(), 0, number);
        made.movie = make_bridge_menu_movie(number);
        return made;
    }
    // One row each of an action, a ticked checkbox and a submenu, so that the rows text shows the
    // letters a, 1 and s. Only the first has a description and only the second a detail.
    static MenuPage three_rows() {
        MenuPage page;
        page.title = "Sembla";
        page.rows = {{"Apply", "", "applies the rule", RowKind::Action},
                     {"Remember", "yes", "", RowKind::CheckboxOn},
                     {"Clothing", "", "", RowKind::Submenu}};
        return page;
    }
    std::size_t count_log(const std::string& text) const {
        const auto texts = log_texts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
    }
    // Shows the stack's view once a frame, the game loading in between.
    void frames_shown(MenuStack& menu, int n) {
        // Shows before advancing, so the first round can start the load and later rounds find it
        // further on.
        for (int i = 0; i < n; ++i) {
            show_menu_movie(menu);
            store.advance();
        }
    }
    void release(MenuStack& menu) {
        // The cast is valid because stack() puts a BridgeMenuMovie in every menu it makes.
        MovieSlot& slot = static_cast<BridgeMenuMovie&>(*menu.movie).slot();
        // release_movie may need several calls, so it is repeated until it returns true.
        while (!release_movie(slot)) {
        }
    }
};

} // namespace

TEST_F(MenuMovieBridge, APageLoadsTheMovieThenShowsItsEightArguments) {
    MenuStack menu = stack();
    menu.reset(three_rows());
    show_menu_movie(menu);
    EXPECT_EQ(count_log("menu: movie loaded"), 1u);
    EXPECT_EQ(store.scenes().at(k_menu_id), "quarn_menu");
    EXPECT_TRUE(store.root_calls().empty()) << "the game is still loading it";
    frames_shown(menu, 3);
    EXPECT_EQ(count_log("menu: on screen"), 1u);
    EXPECT_EQ(count_log("menu: shown"), 1u);
    EXPECT_EQ(count_log("menu: page \"Sembla\" [en]: Apply | Remember | Clothing"), 1u);
    ASSERT_EQ(store.root_calls().size(), 1u) << "an unchanged page sends nothing more";
    const SimRootCall call = store.root_calls()[0];
    EXPECT_EQ(call.path, "root.quarn_set");
    EXPECT_EQ(call.contract, "") << "the movie's contract is kept";
    ASSERT_EQ(call.args.size(), 8u);
    EXPECT_EQ(call.args[0].text, "Sembla");
    EXPECT_EQ(call.args[1].kind, 1u) << "Null: no search field";
    EXPECT_EQ(call.args[2].text, "1/3");
    // Rows are split by a newline and fields by a tab. A row without a detail still ends in its
    // tab, so each row has three fields.
    EXPECT_EQ(call.args[3].text, "a\tApply\t\n1\tRemember\tyes\ns\tClothing\t");
    // The argument carries raw bits, so they are cast back to a signed number; -1 would mean that
    // no row is highlighted.
    EXPECT_EQ(static_cast<std::int32_t>(call.args[4].bits), 0);
    EXPECT_EQ(call.args[5].text, "applies the rule");
    EXPECT_EQ(call.args[6].text, "Search:");
    EXPECT_EQ(call.args[7].text, "No matches");
    // With no pages left, the next show must hide the movie rather than send an empty page.
    menu.pages.clear();
    show_menu_movie(menu);
    EXPECT_EQ(store.root_calls().back().path, "root.quarn_hide");
    EXPECT_EQ(store.root_calls().back().contract, "");
    release(menu);
}

TEST_F(MenuMovieBridge, NamesAndIdsOfTheMenusInstances) {
    struct Row {
        const char* what;
        std::uint32_t mod_slot_word;
        std::size_t number;
        const char* name;
        std::uint32_t id;
    };
    const Row rows[] = {
        {"one mod", 0, 0, "quarn_menu", k_menu_id},
        {"mod 2 of 3", 2 | (3u << 16), 0, "quarn_menu_2", k_menu_id + 2},
        {"the picker's menu of mod 0", 0, 1, "quarn_menu_m1", k_menu_id + 8192},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new store for each row keeps the scenes of earlier rows out of the lookup.
        SimMovieStore fresh(game);
        // Must come before stack(), whose movie takes its name and id offset from this word when
        // it is made.
        QUARN_LINK.mod_slot = row.mod_slot_word;
        MenuStack menu = stack(row.number);
        menu.reset(three_rows());
        show_menu_movie(menu);
        EXPECT_EQ(fresh.scenes().at(row.id), row.name);
        release(menu);
    }
}

TEST_F(MenuMovieBridge, AMovieThatCantLoadClosesTheMenuForGood) {
    store.set_loader_up(false);
    MenuStack menu = stack();
    menu.reset(three_rows());
    show_menu_movie(menu);
    EXPECT_EQ(count_log("menu: can't be shown: the game's movie loader isn't up yet"), 1u);
    EXPECT_TRUE(menu.cant_show);
    EXPECT_FALSE(menu.is_open());
    // Nothing may stay allocated after the failed load, so there is no release at the end of this
    // test.
    EXPECT_EQ(store.live_blocks(), 0u);
}

TEST_F(MenuMovieBridge, ACallTheMovieCantTakeYetIsSentAgain) {
    MenuStack menu = stack();
    menu.reset(three_rows());
    frames_shown(menu, 3);
    ASSERT_EQ(store.root_calls().size(), 1u);
    auto* movie = static_cast<BridgeMenuMovie*>(menu.movie.get());
    const std::uint32_t loading = 0;
    // Writing 0 to this field makes the movie look unloaded again, so the next call isn't taken.
    game.poke(movie->slot().movie + 208, &loading, 4);
    // The selection counts from 0, so 2 is the third row and the counter becomes "3/3".
    menu.pages.back().selected = 2;
    show_menu_movie(menu);
    EXPECT_EQ(store.root_calls().size(), 1u);
    const std::uint32_t loaded = 1;
    game.poke(movie->slot().movie + 208, &loaded, 4);
    // The page hasn't changed since the refused call, so a second root call proves that the
    // refused view wasn't recorded as sent.
    show_menu_movie(menu);
    ASSERT_EQ(store.root_calls().size(), 2u);
    EXPECT_EQ(store.root_calls().back().args[2].text, "3/3");
    release(menu);
}
