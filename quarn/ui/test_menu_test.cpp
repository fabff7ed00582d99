// The test mod's menu with the UI (quarn/core/test_mod_test_support.hpp): a root page with an
// action, a checkbox and a submenu; the submenu's page has a search field that filters its rows.
// It records what it is asked in `seen().menu_calls`.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "quarn/core/test_mod_test_support.hpp"
#include "quarn/ui/menu.hpp"

namespace quarn::test_mod {

namespace {

constexpr std::uint32_t k_root_page = 1;
constexpr std::uint32_t k_colours_page = 2;
constexpr std::array<std::string_view, 5> k_colours = {"Red", "Green", "Blue", "Grey", "Black"};

// An empty part is found at the start of a text, so it matches any text that is not itself empty.
// Only A to Z are folded to lower case; other bytes compare as they are.
bool contains_ignoring_case(std::string_view text, std::string_view part) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Keeps the order of k_colours. A search for "gre" gives Green and Grey, "BL" gives Blue and
// Black, and an empty search gives all five.
std::vector<MenuRow> colour_rows(std::string_view search) {
    std::vector<MenuRow> rows;
    for (const std::string_view colour : k_colours) {
        if (contains_ignoring_case(colour, search)) {
            rows.push_back({std::string(colour), "", "A colour", RowKind::Action});
        }
    }
    return rows;
}

class TestMenu final : public MenuHandler {
public:
    // Counts destructions, so that a test can tell when the boxed handler has been let go.
    ~TestMenu() override { ++seen().menus_released; }

    Result<MenuPage> open(const Ctx&) override {
        seen().menu_calls.push_back("open");
        MenuPage page;
        page.title = "Test menu";
        page.page_id = k_root_page;
        page.rows = {{"Jump", "", "Runs nothing", RowKind::Action},
                     {"Loud", "", "A checkbox", RowKind::CheckboxOff},
                     {"Colours", "", "A page with a search field", RowKind::Submenu}};
        return page;
    }

    Result<> on_event(const Ctx&, PageStack& pages, const MenuEvent& event) override {
        // Written before the event is looked at, so events that change nothing are recorded too.
        // The numbers are kind, row and page: the third row of the root page ends in "2 1".
        seen().menu_calls.push_back("event " + std::to_string(static_cast<int>(event.kind)) + " " +
                                    std::to_string(event.row) + " " +
                                    std::to_string(event.page_id));
        // Rows count from 0, so row 2 is "Colours" in the list that open() builds. The page id is
        // needed as well, since row 2 of the colours page is a colour and must not push another
        // page.
        if (event.kind == MenuEventKind::Activated && event.page_id == k_root_page &&
            event.row == 2) {
            MenuPage colours;
            colours.title = "Colours";
            colours.page_id = k_colours_page;
            colours.filter = "";
            colours.rows = colour_rows("");
            pages.push_back(std::move(colours));
        } else if (event.kind == MenuEventKind::FilterChanged && !pages.empty()) {
            // Swaps the rows of the top page in place, so the stack keeps its depth while the user
            // types.
            pages.back().set_rows(colour_rows(event.text));
        }
        return {};
    }

    void on_close(const Ctx&) override { seen().menu_calls.push_back("close"); }
    void on_frame(const Ctx&, PageStack&) override {}
};

} // namespace

MenuBox make_menu() {
    return box_menu_handler<TestMenu>();
}

} // namespace quarn::test_mod
