// What the menu movie shows of a menu (`PageView`, made from the top page), and the seam through
// which the menu frame reaches the movie (`MenuMovie`).
//
// The seam: the movie bridge makes one `MenuMovie` per menu stack (`UiState::make_menu_movie`,
// quarn/ui/menu_stack.hpp), which holds that menu's movie slot; the menu frame decides when to
// load it, make it ready, show a view or hide it, and what to log (`show_menu_movie`,
// quarn/ui/menu_frame.hpp). A stack without a `MenuMovie` works the same and is simply not
// drawn: nothing is loaded and nothing marks the menu as unable to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/ui/menu.hpp"

namespace quarn {

struct PageView {
    std::optional<std::size_t> highlighted; // the selected row within `rows`; none without rows
    std::string title;
    std::vector<MenuRow> rows;         // the visible rows, at most 10, from the scroll offset
    std::string description;           // the help text of the selected row
    std::optional<std::string> search; // the search text of a page with a search field
    std::size_t position = 0;          // selected + 1; 0 without rows
    std::size_t count = 0;             // all rows of the page
    friend bool operator==(const PageView&, const PageView&) = default;
};

// The view of the top page; none when there is no page or the top page is of kind 1 (a page
// that draws itself and only wants the events).
std::optional<PageView> page_view(const PageStack& pages);

// What a movie call answered.
enum class MovieAnswer : std::uint8_t {
    Failed = 0,
    Done = 1,
    NotLoaded = 2, // the game has not finished loading the movie: try again next frame
};

// One menu's movie instance, behind the seam.
class MenuMovie {
public:
    virtual ~MenuMovie() = default;
    // The slot holds the loaded movie; it stays loaded until unload (hiding is a call).
    virtual bool loaded() const = 0;
    // Loads the menu movie into the empty slot; the error text on failure (the slot stays empty).
    virtual std::expected<void, std::string> load() = 0;
    // The loaded movie has been made ready for calls.
    virtual bool ready() const = 0;
    // Makes the loaded movie ready: false while the game has not finished loading it (try again
    // next frame), the error text on failure.
    virtual std::expected<bool, std::string> make_ready() = 0;
    // Shows `view` ("root.quarn_set" with its eight arguments) on the ready movie.
    virtual MovieAnswer show(const PageView& view) = 0;
    // Hides the menu ("root.quarn_hide").
    virtual MovieAnswer hide() = 0;
};

// Makes the movie of the menu at `menu_number` (its position in the runtime's menus, which names
// the movie instance and its id).
using MenuMovieFactory = std::unique_ptr<MenuMovie> (*)(std::size_t menu_number);

} // namespace quarn
