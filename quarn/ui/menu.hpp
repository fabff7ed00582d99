// The menu model: rows and pages, the `MenuKey` codes that keyboard and controller input become,
// the events a page answers them with, and the `MenuHandler` a mod implements for a menu.
//
// A menu is a stack of pages; the last page is the one shown. `apply_menu_key` changes the top
// page (selection, scrolling, checkboxes, the search text) or pops it, and says what happened as
// a `MenuEvent` for the handler. Every change keeps the page's invariants: the selection lies
// within the rows (0 without rows) and inside the 10-row window, and the window does not run
// past the last row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/registry.hpp"
#include "quarn/error.hpp"

namespace quarn {

struct Ctx;

// Rows shown at once.
inline constexpr std::size_t k_visible_rows = 10;
// Characters (Unicode scalar values) a search text holds at most.
inline constexpr std::size_t k_search_max_chars = 40;

// The first visible row of a page of `count` rows that shows row `selected`: `scroll` moved just
// enough to show it, and kept from running past the last row.
std::size_t window_start(std::size_t selected, std::size_t scroll, std::size_t count);

enum class RowKind : std::uint8_t {
    CheckboxOff = 0,
    CheckboxOn = 1,
    Action = 2,
    Submenu = 3,
};

struct MenuRow {
    std::string label;
    std::string detail; // a value shown beside the label
    std::string help;   // the description while the row is selected
    RowKind kind = RowKind::Action;
    friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// Page kinds: 0 is plain; any other kind also receives Adjusted and PageClosed; kind 1 also
// receives Highlighted whenever the selection moves.
inline constexpr std::uint8_t k_page_plain = 0;
inline constexpr std::uint8_t k_page_highlighting = 1;

struct MenuPage {
    std::string title;
    std::vector<MenuRow> rows;
    // Present: the page has a search field holding the typed search text.
    std::optional<std::string> filter;
    std::size_t selected = 0;
    std::size_t scroll = 0; // the first visible row
    std::uint32_t page_id = 0;
    std::uint8_t page_kind = k_page_plain;

    // Replaces the rows, then keeps the selection and the window valid: the selection clamped to
    // the last row, the window moved just enough to show it and kept from running past the end.
    void set_rows(std::vector<MenuRow> new_rows);
    // Moves the window just enough to show the selected row (the second half of `set_rows`).
    void scroll_to_selected();
};

// The page stack of one menu; the last page is the top (shown) page, none means closed.
using PageStack = std::vector<MenuPage>;

// A typed character is its Unicode scalar value; navigation keys sit above the last one.
enum class MenuKey : std::uint32_t {
    Up = 0x110000,
    Down = 0x110001,
    PageUp = 0x110002,
    PageDown = 0x110003,
    Left = 0x110004,
    Right = 0x110005,
    Select = 0x110006,
    Back = 0x110007,
    Erase = 0x110009, // 0x110008 is the character case of the codes
};
inline constexpr std::uint32_t k_menu_nav_base = 0x110000;

constexpr MenuKey menu_char(char32_t c) {
    return static_cast<MenuKey>(c);
}
constexpr bool is_menu_char(MenuKey key) {
    return static_cast<std::uint32_t>(key) < k_menu_nav_base;
}

// "Up", "Down", "PageUp", "PageDown", "Left", "Right", "Select", "Back", "Erase", or "Char(c)"
// with the character (U+FFFD for a code that is no Unicode scalar value).
std::string menu_key_name(MenuKey key);

enum class MenuEventKind : std::uint8_t {
    Activated = 0,     // row, page id
    Toggled = 1,       // row, page id, new state
    FilterChanged = 2, // the new search text, page id
    Highlighted = 3,   // row, page id
    Adjusted = 4,      // page id, direction (true = Right)
    PageClosed = 5,    // page id of the popped page
    MenuClosed = 6,
};

struct MenuEvent {
    MenuEventKind kind = MenuEventKind::MenuClosed;
    std::size_t row = 0;
    std::uint32_t page_id = 0;
    bool flag = false; // Toggled: on; Adjusted: right
    std::string text;  // FilterChanged: the search text
    friend bool operator==(const MenuEvent&, const MenuEvent&) = default;
};

// Applies one key to the top page (nothing without a page) and answers the event it gives.
std::optional<MenuEvent> apply_menu_key(PageStack& pages, MenuKey key);

// What a mod implements for a menu. Called on the home thread with the `Services` cell free;
// each operation takes the cell itself around each access.
class MenuHandler {
public:
    virtual ~MenuHandler() = default;
    // The root page of a menu that opens; an error keeps it closed.
    virtual Result<MenuPage> open(const Ctx& ctx) = 0;
    // An event of the top page. The handler may push, replace or pop pages and change rows
    // (through `MenuPage::set_rows`); an error is logged and the menu stays open.
    virtual Result<> on_event(const Ctx& ctx, PageStack& pages, const MenuEvent& event) = 0;
    // The menu has closed.
    virtual void on_close(const Ctx& ctx) = 0;
    // Every frame while the menu is open.
    virtual void on_frame(const Ctx& ctx, PageStack& pages) = 0;
};

// Boxes a handler of type `H` made from `args`, released with `delete`.
template <class H, class... Args>
MenuBox box_menu_handler(Args&&... args) {
    return MenuBox(new H(std::forward<Args>(args)...),
                   [](MenuHandler* handler) { delete handler; });
}

// A handler that opens nothing (NotFound) and does nothing else: the menu slot of a text prompt
// when the mod registered no menu.
MenuBox empty_menu_handler();

} // namespace quarn
