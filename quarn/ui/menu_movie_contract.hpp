// The menu movie's contract as the library calls it: the names and scene-id offsets of its
// instances (one per menu, one for the images layer), and the arguments of `root.quarn_set`
// (a page) and `root.quarn_hide`. The movie itself is quarn/ui/menu_movie_bytes.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/menu.hpp"
#include "quarn/ui/menu_view.hpp"
#include "quarn/ui/movie.hpp"

namespace quarn {

inline constexpr std::string_view k_menu_set_path = "root.quarn_set";
inline constexpr std::string_view k_menu_hide_path = "root.quarn_hide";
inline constexpr std::string_view k_images_path = "root.quarn_images";

// The most rows the movie shows at once.
inline constexpr std::size_t k_menu_movie_rows = 10;

// The name of menu `menu_number`'s instance (its place in the runtime's menu list): "quarn_menu"
// when at most one mod runs, else "quarn_menu_" and the mod index; "_m" and the number appended
// for every menu but the first.
std::string menu_movie_name(std::uint32_t mod_index, std::uint32_t mod_count,
                            std::uint32_t menu_number);
// (mod index + min(menu number, 7) * 8192) mod 65536.
std::uint32_t menu_movie_id_offset(std::uint32_t mod_index, std::uint32_t menu_number);

// "quarn_images_" and the mod index, however many mods run.
std::string images_movie_name(std::uint32_t mod_index);
// (mod index + 256) mod 65536.
std::uint32_t images_movie_id_offset(std::uint32_t mod_index);

// The row's kind letter: "0" checkbox off, "1" checkbox on, "a" action, "s" submenu.
char row_kind_letter(RowKind kind);

// One line per visible row (at most 10), joined by LF: kind letter, TAB, label, TAB, detail, with
// every TAB, LF and CR inside label and detail replaced by a space.
std::string menu_rows_text(std::span<const MenuRow> rows);

// "position/count", "0/0" for a page without rows.
std::string menu_counter_text(std::size_t position, std::size_t count);

// The eight arguments of `root.quarn_set`: title, search text or Null, counter, rows, the
// highlighted row (Int, -1 without rows), description (as it is), search label, no-matches text.
std::vector<MovieArg> menu_set_arguments(const PageView& view, std::string_view search_label,
                                         std::string_view no_matches);

// `text` with every TAB, LF and CR replaced by one space.
std::string without_line_breaks(std::string_view text);

} // namespace quarn
