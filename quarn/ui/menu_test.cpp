/*
 * Drives page stacks through apply_menu_key and checks three results: the event that comes back,
 * the selection, scroll and search text left on the top page, and the view page_view makes of it.
 * The last page in the stack is the one that takes keys and is shown. Page kind decides much of
 * what is reported: plain pages move and pop silently, while other kinds answer some of the same
 * keys with events. The expected numbers rest on a window of ten rows that has to contain the
 * selection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/services.hpp"
#include "quarn/ui/menu.hpp"
#include "quarn/ui/menu_view.hpp"

namespace {

using namespace quarn;

// Label and help carry the row's index, so a test can tell from the text which rows a view picked.
std::vector<MenuRow> rows(std::size_t n, RowKind kind = RowKind::Action) {
    std::vector<MenuRow> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({"row " + std::to_string(i), "", "help " + std::to_string(i), kind});
    }
    return out;
}

// Rows, selection and scroll are assigned directly and not through set_rows, so nothing clamps
// them: a test can start from a selection or window that lies outside the rows. The fixed page id
// 7 is what the events are expected to carry.
MenuPage page(std::size_t n, std::size_t selected = 0, std::size_t scroll = 0,
              std::uint8_t kind = k_page_plain) {
    MenuPage p;
    p.title = "Page";
    p.rows = rows(n);
    p.selected = selected;
    p.scroll = scroll;
    p.page_id = 7;
    p.page_kind = kind;
    return p;
}

TEST(MenuPage, NavigationKeysMoveAndScrollTheSelection) {
    struct Row {
        const char* name;
        std::size_t count, selected, scroll;
        MenuKey key;
        std::size_t want_selected, want_scroll;
    };
    // Paging moves by ten and stops at the ends, while single steps wrap. The window then moves
    // just far enough to hold the selection: 5 + 10 = 15 needs a scroll of 15 - 9 = 6, and
    // wrapping up to row 29 needs 29 - 9 = 20. Going up, the selection becomes the window's top
    // row, as with 25 - 10 = 15 against scroll 16.
    const Row table[] = {
        {"Up on row 0 wraps to the last", 5, 0, 0, MenuKey::Up, 4, 0},
        {"Down on the last wraps to row 0", 5, 4, 0, MenuKey::Down, 0, 0},
        {"PageUp on row 3 stops at row 0", 8, 3, 0, MenuKey::PageUp, 0, 0},
        {"PageDown on row 3 of 8 stops at the last", 8, 3, 0, MenuKey::PageDown, 7, 0},
        {"PageDown from 5 of 30 to 15 scrolls to 6", 30, 5, 0, MenuKey::PageDown, 15, 6},
        {"PageUp from 25 scrolls back", 30, 25, 16, MenuKey::PageUp, 15, 15},
        {"Up from the window's top scrolls by one", 30, 10, 10, MenuKey::Up, 9, 9},
        {"Down past the window's bottom scrolls by one", 30, 9, 0, MenuKey::Down, 10, 1},
        {"Up from row 0 of 30 shows the last window", 30, 0, 0, MenuKey::Up, 29, 20},
        {"Down from the last of 30 shows the first window", 30, 29, 20, MenuKey::Down, 0, 0},
        {"Up without rows does nothing", 0, 0, 0, MenuKey::Up, 0, 0},
        {"PageDown without rows does nothing", 0, 0, 0, MenuKey::PageDown, 0, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        PageStack pages = {page(row.count, row.selected, row.scroll)};
        EXPECT_EQ(apply_menu_key(pages, row.key), std::nullopt);
        EXPECT_EQ(pages.back().selected, row.want_selected);
        EXPECT_EQ(pages.back().scroll, row.want_scroll);
    }
}

TEST(MenuPage, HighlightingPagesHearEveryMoveEvenWithoutChange) {
    PageStack pages = {page(5, 0, 0, k_page_highlighting)};
    // Row 4 is where Up wraps to from row 0 of five; 7 is the page id.
    MenuEvent moved{MenuEventKind::Highlighted, 4, 7};
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Up), moved);
    // Back on row 0, PageUp has nowhere to go, which gives the case of a key that changes nothing.
    pages.back().selected = 0;
    moved.row = 0;
    EXPECT_EQ(apply_menu_key(pages, MenuKey::PageUp), moved); // no move, still reported
    // Kinds other than 1 hear no moves.
    PageStack other = {page(5, 0, 0, 2)};
    EXPECT_EQ(apply_menu_key(other, MenuKey::Down), std::nullopt);
}

TEST(MenuPage, SetRowsClampsSelectionAndWindow) {
    struct Row {
        const char* name;
        std::size_t selected, scroll, new_count;
        std::size_t want_selected, want_scroll;
    };
    // The selection is clamped first and the window follows. Selection 20 over 12 rows becomes 11,
    // and the last full window of 12 rows starts at 12 - 10 = 2. With five rows everything fits,
    // so scroll 4 falls back to 0 although row 2 is a valid selection.
    const Row table[] = {
        {"12 rows under selection 20, scroll 15", 20, 15, 12, 11, 2},
        {"selecting row 15 of 30 from scroll 0", 15, 0, 30, 15, 6},
        {"a selection above the window", 3, 8, 30, 3, 3},
        {"inside the window nothing moves", 12, 5, 30, 12, 5},
        {"no rows", 6, 2, 0, 0, 0},
        {"fewer rows than a window", 2, 4, 5, 2, 0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // The page begins without rows, so the selection and scroll under test are the ones
        // set_rows finds, and its new rows alone decide the outcome.
        MenuPage p = page(0, row.selected, row.scroll);
        p.set_rows(rows(row.new_count));
        EXPECT_EQ(p.selected, row.want_selected);
        EXPECT_EQ(p.scroll, row.want_scroll);
    }
}

TEST(MenuPage, SelectTogglesCheckboxesInPlaceAndActivatesOtherRows) {
    PageStack pages = {page(3)};
    pages.back().rows[0].kind = RowKind::CheckboxOff;
    pages.back().rows[1].kind = RowKind::CheckboxOn;
    // The event's last value is the state after the toggle: true for a box just switched on, false
    // for one just switched off.
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Select),
              (MenuEvent{MenuEventKind::Toggled, 0, 7, true}));
    EXPECT_EQ(pages.back().rows[0].kind, RowKind::CheckboxOn);
    pages.back().selected = 1;
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Select),
              (MenuEvent{MenuEventKind::Toggled, 1, 7, false}));
    EXPECT_EQ(pages.back().rows[1].kind, RowKind::CheckboxOff);
    pages.back().selected = 2;
    // Kept to show that activating a row reports it and leaves the rows untouched.
    const std::vector<MenuRow> before = pages.back().rows;
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Select), (MenuEvent{MenuEventKind::Activated, 2, 7}));
    EXPECT_EQ(pages.back().rows, before);
    PageStack empty = {page(0)};
    EXPECT_EQ(apply_menu_key(empty, MenuKey::Select), std::nullopt);
}

TEST(MenuPage, LeftAndRightAdjustOnlyNonPlainPages) {
    PageStack plain = {page(3)};
    EXPECT_EQ(apply_menu_key(plain, MenuKey::Left), std::nullopt);
    PageStack slider = {page(3, 0, 0, 2)};
    // The last value tells the direction here: true for Right, false for Left. The row itself
    // stays the same, so acting on the change is left to whoever gets the event.
    EXPECT_EQ(apply_menu_key(slider, MenuKey::Right),
              (MenuEvent{MenuEventKind::Adjusted, 0, 7, true}));
    EXPECT_EQ(apply_menu_key(slider, MenuKey::Left),
              (MenuEvent{MenuEventKind::Adjusted, 0, 7, false}));
}

TEST(MenuPage, BackPopsPagesAndClosesOnTheRoot) {
    // The pages get different ids so that the closing event shows which one was popped. Only the
    // third is of a kind that reports its closing.
    MenuPage second = page(2);
    second.page_id = 8;
    MenuPage third = page(2, 0, 0, 2);
    third.page_id = 9;
    PageStack pages = {page(2), second, third};
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Back), (MenuEvent{MenuEventKind::PageClosed, 0, 9}));
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Back), std::nullopt); // a plain page pops silently
    ASSERT_EQ(pages.size(), 1u);
    // Closing the root is reported for the menu as a whole, so the event keeps its default row and
    // page id instead of the page's 7.
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Back), MenuEvent{MenuEventKind::MenuClosed});
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Down), std::nullopt); // nothing without a page
}

TEST(MenuPage, SearchTextTakesCharactersAndErase) {
    // Starts on row 15 with scroll 6, so that the jump back to row 0 on the first accepted
    // character can be seen. The filter is set but empty, which is what makes this a page with a
    // search field.
    MenuPage searching = page(30, 15, 6);
    searching.filter = "";
    PageStack pages = {page(1), searching};
    struct Step {
        const char* name;
        MenuKey key;
        std::optional<std::string> event_text; // none: no event
        std::string filter;
    };
    // The steps build on each other, each starting from the text the one before left. Erase
    // removes a whole character: é takes two bytes, and both go at once. A refused character gives
    // no event and leaves the text as it was.
    const Step steps[] = {
        {"a leading space is ignored", menu_char(U' '), std::nullopt, ""},
        {"a letter goes in", menu_char(U'r'), "r", "r"},
        {"a space after text goes in", menu_char(U' '), "r ", "r "},
        {"a letter outside ASCII", menu_char(U'é'), "r é", "r é"},
        {"erase takes the last character", MenuKey::Erase, "r ", "r "},
        {"erase again", MenuKey::Erase, "r", "r"},
        {"a surrogate is no character", static_cast<MenuKey>(0xD800), std::nullopt, "r"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto event = apply_menu_key(pages, step.key);
        if (step.event_text) {
            // The event is read through below, so a missing one has to end the test here.
            ASSERT_TRUE(event.has_value());
            EXPECT_EQ(event->kind, MenuEventKind::FilterChanged);
            EXPECT_EQ(event->text, *step.event_text);
            EXPECT_EQ(event->page_id, 7u);
            EXPECT_EQ(pages.back().selected, 0u);
            EXPECT_EQ(pages.back().scroll, 0u);
        } else {
            EXPECT_EQ(event, std::nullopt);
        }
        EXPECT_EQ(pages.back().filter, step.filter);
    }
    // Erase on an empty search text acts as Back.
    EXPECT_TRUE(apply_menu_key(pages, MenuKey::Erase).has_value());
    EXPECT_EQ(pages.back().filter, "");
    // This Erase finds no text left and pops the page; a plain page goes without an event, so the
    // stack size is the proof.
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Erase), std::nullopt);
    EXPECT_EQ(pages.size(), 1u);
    // A page without a search field takes no characters.
    EXPECT_EQ(apply_menu_key(pages, menu_char(U'x')), std::nullopt);
}

TEST(MenuPage, TheFortyFirstCharacterIsIgnored) {
    MenuPage searching = page(3);
    // One below the limit of 40. The text ends up 41 bytes long with ß in it, so a limit counted
    // in bytes would have refused that letter.
    searching.filter = std::string(39, 'a');
    PageStack pages = {searching};
    EXPECT_TRUE(apply_menu_key(pages, menu_char(U'ß')).has_value()); // two bytes, one character
    EXPECT_EQ(apply_menu_key(pages, menu_char(U'b')), std::nullopt);
    EXPECT_EQ(*pages.back().filter, std::string(39, 'a') + "ß");
}

TEST(MenuPage, KeysOnAPageAHandlerLeftInvalidStartFromAValidOne) {
    // Selection 9 and scroll 40 over three rows are brought to 2 and 0 before the key acts, so
    // Select reports row 2 and not a row that doesn't exist.
    PageStack pages = {page(3, 9, 40)};
    EXPECT_EQ(apply_menu_key(pages, MenuKey::Select), (MenuEvent{MenuEventKind::Activated, 2, 7}));
    EXPECT_EQ(pages.back().scroll, 0u);
}

TEST(MenuKey, NamesOfTheLog) {
    EXPECT_EQ(menu_key_name(MenuKey::Up), "Up");
    EXPECT_EQ(menu_key_name(MenuKey::PageDown), "PageDown");
    EXPECT_EQ(menu_key_name(MenuKey::Back), "Back");
    EXPECT_EQ(menu_key_name(MenuKey::Erase), "Erase");
    EXPECT_EQ(menu_key_name(menu_char(U'q')), "Char(q)");
    // 0x110008 lies past the last Unicode code point, 0x10FFFF, so the name shows U+FFFD, whose
    // UTF-8 bytes are EF BF BD.
    EXPECT_EQ(menu_key_name(static_cast<MenuKey>(0x110008)), "Char(\xEF\xBF\xBD)");
}

TEST(PageView, ShowsTheVisibleWindowOfTheTopPage) {
    // Scroll 6 shows rows 6 to 15. The highlight counts from the window's top, 14 - 6 = 8, while
    // the position counts from one over the whole page, 14 + 1 = 15.
    PageStack pages = {page(2), page(25, 14, 6)};
    pages.back().filter = "ro";
    const std::optional<PageView> view = page_view(pages);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->title, "Page");
    ASSERT_EQ(view->rows.size(), 10u);
    EXPECT_EQ(view->rows.front().label, "row 6");
    EXPECT_EQ(view->rows.back().label, "row 15");
    EXPECT_EQ(view->highlighted, 8u);
    EXPECT_EQ(view->description, "help 14");
    EXPECT_EQ(view->search, "ro");
    EXPECT_EQ(view->position, 15u);
    EXPECT_EQ(view->count, 25u);
}

TEST(PageView, NoneWithoutPagesOrForAHighlightingPage) {
    EXPECT_EQ(page_view({}), std::nullopt);
    EXPECT_EQ(page_view({page(3, 0, 0, k_page_highlighting)}), std::nullopt);
    // A page without rows still has a view, unlike an empty stack; it just has nothing highlighted
    // and stands at position 0.
    const std::optional<PageView> empty = page_view({page(0)});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->highlighted, std::nullopt);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->position, 0u);
    EXPECT_EQ(empty->search, std::nullopt);
}

TEST(PageView, ViewsDifferInAnyRowField) {
    const PageView base = *page_view({page(3)});
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        PageStack pages = {page(3)};
        MenuRow& row = pages.back().rows[1];
        switch (field) {
        case 0:
            row.label += "!";
            break;
        case 1:
            row.detail = "on";
            break;
        // Row 0 is the highlighted one, so this text is not the description shown; the view has to
        // differ all the same.
        case 2:
            row.help += "!";
            break;
        default:
            row.kind = RowKind::Submenu;
            break;
        }
        EXPECT_NE(*page_view(pages), base);
    }
}

TEST(EmptyMenuHandler, OpensNothing) {
    MenuBox handler = empty_menu_handler();
    // The context holds a null pointer, so the handler has to answer without following it.
    const Ctx ctx{nullptr, 0};
    const Result<MenuPage> opened = handler->open(ctx);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, ErrorKind::NotFound);
    PageStack pages = {page(1)};
    // Events are accepted without an error and leave the pages alone.
    EXPECT_TRUE(handler->on_event(ctx, pages, MenuEvent{}).has_value());
    EXPECT_EQ(pages.size(), 1u);
}

} // namespace
