/*
 * Pins the exact text and order of what is handed to the menu movie: instance names, id offsets,
 * the row lines and a page's argument list. The tests feed plain values to the contract functions
 * and compare whole strings, so a moved separator or a swapped argument fails here although no
 * movie runs. The row lines are checked alone first, then again as one of the arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quarn/ui/menu_movie_contract.hpp"

using namespace quarn;

TEST(MenuMovieNames, NamesAndIdOffsetsOfTheInstances) {
    struct Row {
        const char* what;
        std::uint32_t index;
        std::uint32_t count;
        std::uint32_t menu;
        const char* name;
        std::uint32_t offset;
    };
    // Mod index 65535 with menu 1 gives 65535 + 8192 = 73727, which wraps to 8191. Menu 9 counts
    // as 7 in the offset, so mod 3 gets 3 + 57344, while the name keeps the 9.
    const Row rows[] = {
        {"one mod", 0, 1, 0, "quarn_menu", 0},
        {"no count given", 0, 0, 0, "quarn_menu", 0},
        {"mod 2 of 3", 2, 3, 0, "quarn_menu_2", 2},
        {"the picker's menu of mod 0", 0, 1, 1, "quarn_menu_m1", 8192},
        {"second menu of mod 1 of 2", 1, 2, 2, "quarn_menu_1_m2", 1 + 2 * 8192},
        {"menu numbers past 7 share 7's offset", 3, 4, 9, "quarn_menu_3_m9", 3 + 7 * 8192},
        {"offset taken modulo 65536", 65535, 70000, 1, "quarn_menu_65535_m1", 8191},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(menu_movie_name(row.index, row.count, row.menu), row.name);
        EXPECT_EQ(menu_movie_id_offset(row.index, row.menu), row.offset);
    }
    EXPECT_EQ(images_movie_name(0), "quarn_images_0");
    EXPECT_EQ(images_movie_name(2), "quarn_images_2");
    EXPECT_EQ(images_movie_id_offset(0), 256u);
    // 65300 + 256 = 65556, which wraps to 20.
    EXPECT_EQ(images_movie_id_offset(65300), 20u);
}

TEST(MenuMovieRows, ThreeRowsAndTheirCleaning) {
    const MenuRow three[] = {{"Apply", "", "", RowKind::Action},
                             {"Remember", "yes", "", RowKind::CheckboxOn},
                             {"Clothing", "", "", RowKind::Submenu}};
    // An empty detail still leaves its TAB, so a line splits into three parts whatever the row
    // holds.
    EXPECT_EQ(menu_rows_text(three), "a\tApply\t\n1\tRemember\tyes\ns\tClothing\t");
    const MenuRow dirty[] = {{"a\tb", "c\nd\re", "help\tstays", RowKind::CheckboxOff}};
    EXPECT_EQ(menu_rows_text(dirty), "0\ta b\tc d e");
    EXPECT_EQ(menu_rows_text({}), "");
    EXPECT_EQ(row_kind_letter(RowKind::CheckboxOff), '0');
    const std::vector<MenuRow> many(12, MenuRow{"x", "y", "", RowKind::Action});
    const std::string text = menu_rows_text(many);
    // Ten lines have nine LFs between them and none after the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << "ten rows at most";
}

TEST(MenuMovieArguments, EightArgumentsOfAPage) {
    PageView view;
    view.title = "Sembla";
    view.search = "app";
    view.position = 2;
    view.count = 12;
    view.rows = {{"Apply", "", "", RowKind::Action}, {"Remember", "yes", "", RowKind::CheckboxOn}};
    view.highlighted = 1;
    view.description = "keeps\tit";
    const std::vector<MovieArg> args = menu_set_arguments(view, "Search:", "No matches");
    // The checks below index up to 7, so a shorter list has to stop the test here.
    ASSERT_EQ(args.size(), 8u);
    const MovieArgTag tags[] = {MovieArgTag::Str, MovieArgTag::Str, MovieArgTag::Str,
                                MovieArgTag::Str, MovieArgTag::Int, MovieArgTag::Str,
                                MovieArgTag::Str, MovieArgTag::Str};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(args[i].tag, tags[i]) << i;
    }
    EXPECT_EQ(args[0].text, "Sembla");
    EXPECT_EQ(args[1].text, "app");
    EXPECT_EQ(args[2].text, "2/12");
    EXPECT_EQ(args[3].text, "a\tApply\t\n1\tRemember\tyes");
    EXPECT_EQ(args[4].int_value, 1);
    EXPECT_EQ(args[5].text, "keeps\tit") << "the description goes as it is";
    EXPECT_EQ(args[6].text, "Search:");
    EXPECT_EQ(args[7].text, "No matches");
}

TEST(MenuMovieArguments, APageWithoutRowsOrSearchField) {
    PageView view;
    view.title = "Empty";
    // A search left unset goes as Null, not as an empty string, which keeps a page without a
    // search field apart from one whose search text is empty.
    const std::vector<MovieArg> args = menu_set_arguments(view, "Search:", "No matches");
    EXPECT_EQ(args[1].tag, MovieArgTag::Null);
    EXPECT_EQ(args[2].text, "0/0");
    EXPECT_EQ(args[3].text, "");
    EXPECT_EQ(args[4].int_value, -1);
}
