/*
 * Applies one key at a time to the top page of a stack. apply_menu_key first brings the selection
 * and window back into range, then passes the page to a helper that moves, selects, types or pops
 * and returns the event to report, or nothing. The helpers index rows without a range check of
 * their own, so they depend on that first step. Events carry the id of the page the key acted on,
 * which after a pop is the removed one.
 */
#include "quarn/ui/menu.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "quarn-rt/utf8.hpp"

namespace quarn {

namespace {

// Indexed by code minus k_menu_nav_base. The empty entry stands for 0x110008, which has no key,
// and keeps Erase at index 9.
constexpr std::array<std::string_view, 10> k_nav_names = {
    "Up", "Down", "PageUp", "PageDown", "Left", "Right", "Select", "Back", "", "Erase"};

// Characters of a text, an invalid sequence counting as one (as it shows: one U+FFFD).
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        (void)rt::next_code_point(text, pos);
    }
    return count;
}

// Removes the last character (or invalid sequence) of a non-empty text.
void pop_last_char(std::string& text) {
    // Walks from the front to find where the last character starts, since cutting one byte could
    // split it: "aé" has three bytes with starts at 0 and 1, so it is cut to one byte.
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        last = pos;
        (void)rt::next_code_point(text, pos);
    }
    text.resize(last);
}

MenuEvent event(MenuEventKind kind, const MenuPage& page, std::size_t row = 0, bool flag = false) {
    MenuEvent e;
    e.kind = kind;
    e.row = row;
    e.page_id = page.page_id;
    e.flag = flag;
    return e;
}

// The rows are left as they are; whoever handles the event has to supply the ones that fit the new
// text.
std::optional<MenuEvent> filter_changed(MenuPage& page) {
    page.selected = 0;
    page.scroll = 0;
    MenuEvent e = event(MenuEventKind::FilterChanged, page);
    e.text = *page.filter;
    return e;
}

std::optional<MenuEvent> move_selection(MenuPage& page, MenuKey key) {
    const std::size_t n = page.rows.size();
    switch (key) {
    case MenuKey::Up:
        if (n == 0) {
            return std::nullopt;
        }
        // Adding n first keeps the unsigned value from wrapping below zero: with 5 rows, row 0
        // gives (0 + 5 - 1) % 5 = 4, the last row.
        page.selected = (page.selected + n - 1) % n;
        break;
    case MenuKey::Down:
        if (n == 0) {
            return std::nullopt;
        }
        page.selected = (page.selected + 1) % n;
        break;
    case MenuKey::PageUp:
        // Paging stops at the ends where Up and Down wrap: row 13 goes to 3, row 7 to 0. Without
        // rows the selection is already 0, so no test for that is needed.
        page.selected = page.selected >= k_visible_rows ? page.selected - k_visible_rows : 0;
        break;
    default: // PageDown
        if (n == 0) {
            return std::nullopt;
        }
        page.selected = std::min(page.selected + k_visible_rows, n - 1);
        break;
    }
    page.scroll_to_selected();
    if (page.page_kind == k_page_highlighting) {
        return event(MenuEventKind::Highlighted, page, page.selected);
    }
    return std::nullopt;
}

std::optional<MenuEvent> select_row(MenuPage& page) {
    if (page.rows.empty()) {
        return std::nullopt;
    }
    MenuRow& row = page.rows[page.selected];
    if (row.kind == RowKind::CheckboxOff || row.kind == RowKind::CheckboxOn) {
        // The new state, taken before the row changes: a box that was off gives true.
        const bool on = row.kind == RowKind::CheckboxOff;
        row.kind = on ? RowKind::CheckboxOn : RowKind::CheckboxOff;
        return event(MenuEventKind::Toggled, page, page.selected, on);
    }
    return event(MenuEventKind::Activated, page, page.selected);
}

std::optional<MenuEvent> pop_page(PageStack& pages) {
    // Moved out before pop_back destroys it, because the closing event still needs its kind and
    // id.
    const MenuPage popped = std::move(pages.back());
    pages.pop_back();
    if (pages.empty()) {
        return MenuEvent{}; // MenuClosed
    }
    if (popped.page_kind != k_page_plain) {
        return event(MenuEventKind::PageClosed, popped);
    }
    return std::nullopt;
}

std::optional<MenuEvent> type_char(MenuPage& page, MenuKey key) {
    const auto c = static_cast<std::uint32_t>(key);
    // The filter test must come first, as the later ones dereference it. The limit counts
    // characters, so forty two-byte letters fit although they take 80 bytes.
    if (!page.filter || !rt::is_unicode_scalar(c) ||
        char_count(*page.filter) >= k_search_max_chars || (c == U' ' && page.filter->empty())) {
        return std::nullopt;
    }
    rt::append_utf8(*page.filter, static_cast<char32_t>(c));
    return filter_changed(page);
}

class EmptyMenuHandler final : public MenuHandler {
public:
    Result<MenuPage> open(const Ctx&) override {
        return std::unexpected(FrameworkError(ErrorKind::NotFound));
    }
    Result<> on_event(const Ctx&, PageStack&, const MenuEvent&) override { return {}; }
    void on_close(const Ctx&) override {}
    void on_frame(const Ctx&, PageStack&) override {}
};

} // namespace

void MenuPage::set_rows(std::vector<MenuRow> new_rows) {
    rows = std::move(new_rows);
    // Clamps against the new rows, so they must be in place first: selection 7 with 3 new rows
    // becomes 2.
    selected = std::min(selected, rows.empty() ? 0 : rows.size() - 1);
    scroll_to_selected();
}

void MenuPage::scroll_to_selected() {
    scroll = window_start(selected, scroll, rows.size());
}

std::size_t window_start(std::size_t selected, std::size_t scroll, std::size_t count) {
    if (selected < scroll) {
        scroll = selected;
    } else if (selected >= scroll + k_visible_rows) {
        // Makes the selected row the last visible one: selection 12 with scroll 0 gives 3, showing
        // rows 3 to 12.
        scroll = selected - (k_visible_rows - 1);
    }
    // Matters after rows were removed: with 12 left, a scroll of 8 drops to 2. The comparison
    // keeps the unsigned subtraction from wrapping on short pages.
    const std::size_t last_window = count > k_visible_rows ? count - k_visible_rows : 0;
    return std::min(scroll, last_window);
}

std::string menu_key_name(MenuKey key) {
    const auto code = static_cast<std::uint32_t>(key);
    if (!is_menu_char(key)) {
        const std::uint32_t n = code - k_menu_nav_base;
        if (n < k_nav_names.size() && !k_nav_names[n].empty()) {
            return std::string(k_nav_names[n]);
        }
    }
    std::string name = "Char(";
    // Codes above the characters that have no name end up here too; 0x110008 is no scalar value
    // and shows the replacement character.
    rt::append_utf8(name, rt::is_unicode_scalar(code) ? static_cast<char32_t>(code)
                                                      : rt::k_replacement_character);
    name += ')';
    return name;
}

std::optional<MenuEvent> apply_menu_key(PageStack& pages, MenuKey key) {
    if (pages.empty()) {
        return std::nullopt;
    }
    MenuPage& page = pages.back();
    // A handler may have set the selection or the window by hand: start from a valid page.
    page.selected = std::min(page.selected, page.rows.empty() ? 0 : page.rows.size() - 1);
    page.scroll_to_selected();
    switch (key) {
    case MenuKey::Up:
    case MenuKey::Down:
    case MenuKey::PageUp:
    case MenuKey::PageDown:
        return move_selection(page, key);
    case MenuKey::Select:
        return select_row(page);
    case MenuKey::Left:
    case MenuKey::Right:
        if (page.page_kind == k_page_plain) {
            return std::nullopt;
        }
        // The row is sent as 0, not as the selected one; only the flag tells the direction.
        return event(MenuEventKind::Adjusted, page, 0, key == MenuKey::Right);
    case MenuKey::Back:
        return pop_page(pages);
    case MenuKey::Erase:
        // With no search field, or nothing left in it, Erase acts as Back.
        if (page.filter && !page.filter->empty()) {
            pop_last_char(*page.filter);
            return filter_changed(page);
        }
        return pop_page(pages);
    default:
        // Typed characters have no enumerators of their own, so they arrive in the default case.
        if (is_menu_char(key)) {
            return type_char(page, key);
        }
        return std::nullopt; // a code of no key
    }
}

MenuBox empty_menu_handler() {
    return box_menu_handler<EmptyMenuHandler>();
}

} // namespace quarn
