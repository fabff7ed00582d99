/*
 * Builds the names, id offsets and argument list by which the bridge and the menu movie understand
 * each other. Names and offsets are derived from the mod index and menu number alone, apart from
 * the mod count that decides whether a menu name carries the index. A page is flattened into eight
 * arguments, with its rows packed into one text of tabs and newlines. The functions are pure, so
 * equal input gives equal output.
 */
#include "quarn/ui/menu_movie_contract.hpp"

#include <algorithm>

#include "quarn-rt/format.hpp"

namespace quarn {

namespace {

constexpr std::uint32_t k_menu_offset_step = 8192;
// Seven steps make 7 * 8192 = 57344, so any mod index below 8192 stays under the modulus of 65536.
// Menus numbered above 7 share the offset of menu 7 but still differ by name.
constexpr std::uint32_t k_menu_offset_max_number = 7;
// For mod indices below 256, this keeps the images offsets (256 to 511) clear of the menu offsets,
// which then lie within 255 of a multiple of 8192.
constexpr std::uint32_t k_images_offset = 256;
constexpr std::uint32_t k_id_offset_modulus = 65536;

} // namespace

// Mod 2 of 3 with menu 1 gives "quarn_menu_2_m1"; a lone mod with menu 0 gives plain "quarn_menu".
// A count of 0 is handled like 1.
std::string menu_movie_name(std::uint32_t mod_index, std::uint32_t mod_count,
                            std::uint32_t menu_number) {
    std::string name =
        mod_count <= 1 ? std::string("quarn_menu") : rt::format("quarn_menu_{}", mod_index);
    if (menu_number != 0) {
        name += rt::format("_m{}", menu_number);
    }
    return name;
}

std::uint32_t menu_movie_id_offset(std::uint32_t mod_index, std::uint32_t menu_number) {
    // Summed in 64 bits so that a huge mod index can't overflow before the modulus is taken. Mod 2
    // with menu 1 gives 2 + 8192 = 8194.
    const std::uint64_t offset =
        std::uint64_t{mod_index} +
        std::uint64_t{std::min(menu_number, k_menu_offset_max_number)} * k_menu_offset_step;
    return static_cast<std::uint32_t>(offset % k_id_offset_modulus);
}

std::string images_movie_name(std::uint32_t mod_index) {
    return rt::format("quarn_images_{}", mod_index);
}

std::uint32_t images_movie_id_offset(std::uint32_t mod_index) {
    return static_cast<std::uint32_t>((std::uint64_t{mod_index} + k_images_offset) %
                                      k_id_offset_modulus);
}

// Tabs and newlines are the separators of the rows text, so one inside a label would shift the
// fields or start a false row. Each is replaced one for one, so "\r\n" becomes two spaces.
std::string without_line_breaks(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return out;
}

char row_kind_letter(RowKind kind) {
    switch (kind) {
    case RowKind::CheckboxOff:
        return '0';
    case RowKind::CheckboxOn:
        return '1';
    case RowKind::Action:
        return 'a';
    case RowKind::Submenu:
        return 's';
    }
    return 'a';
}

std::string menu_rows_text(std::span<const MenuRow> rows) {
    std::string text;
    // Rows past the movie's limit are dropped without notice, so the caller has to pass the rows
    // that should be visible.
    const std::size_t n = std::min(rows.size(), k_menu_movie_rows);
    for (std::size_t i = 0; i < n; ++i) {
        // The newline goes before every row but the first, so the text has no empty last row, and
        // no rows give an empty text.
        if (i != 0) {
            text += '\n';
        }
        text += row_kind_letter(rows[i].kind);
        text += '\t';
        text += without_line_breaks(rows[i].label);
        text += '\t';
        text += without_line_breaks(rows[i].detail);
    }
    return text;
}

std::string menu_counter_text(std::size_t position, std::size_t count) {
    return rt::format("{}/{}", position, count);
}

std::vector<MovieArg> menu_set_arguments(const PageView& view, std::string_view search_label,
                                         std::string_view no_matches) {
    // An index without rows counts as no highlight and becomes -1. The clamp keeps a large index
    // from turning negative in the cast.
    const std::int32_t highlighted =
        view.highlighted && !view.rows.empty()
            ? static_cast<std::int32_t>(std::min<std::size_t>(*view.highlighted, INT32_MAX))
            : -1;
    std::vector<MovieArg> args;
    args.reserve(8);
    args.push_back(MovieArg::str(view.title));
    // Null and an empty string differ: a search that is present but empty is still sent as a
    // string.
    args.push_back(view.search ? MovieArg::str(*view.search) : MovieArg::null());
    args.push_back(MovieArg::str(menu_counter_text(view.position, view.count)));
    args.push_back(MovieArg::str(menu_rows_text(view.rows)));
    args.push_back(MovieArg::int32(highlighted));
    args.push_back(MovieArg::str(view.description));
    args.push_back(MovieArg::str(search_label));
    args.push_back(MovieArg::str(no_matches));
    return args;
}

} // namespace quarn
