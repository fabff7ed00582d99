/*
 * Reduces the top page of a menu to the rows that fit in its visible window and restates the
 * selection relative to that window, reading the page without changing it, so an out-of-range
 * selection is clamped in the view alone.
 */
#include "quarn/ui/menu_view.hpp"

#include <algorithm>

namespace quarn {

std::optional<PageView> page_view(const PageStack& pages) {
    if (pages.empty() || pages.back().page_kind == k_page_highlighting) {
        return std::nullopt;
    }
    const MenuPage& page = pages.back();
    PageView view;
    view.title = page.title;
    view.search = page.filter;
    view.count = page.rows.size();
    if (page.rows.empty()) {
        return view;
    }
    // A handler may have left the selection outside its rows: show the last row selected.
    const std::size_t selected = std::min(page.selected, page.rows.size() - 1);
    const std::size_t first = window_start(selected, page.scroll, page.rows.size());
    const std::size_t end = std::min(first + k_visible_rows, page.rows.size());
    view.rows.assign(page.rows.begin() + static_cast<std::ptrdiff_t>(first),
                     page.rows.begin() + static_cast<std::ptrdiff_t>(end));
    // Relative to the window, while `position` counts from 1 over the whole page: with `first` 5
    // and `selected` 7 the view gets highlighted 2 and position 8.
    view.highlighted = selected - first;
    view.description = page.rows[selected].help;
    view.position = selected + 1;
    return view;
}

} // namespace quarn
