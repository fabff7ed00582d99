/*
 * Turns another mod's saved looks into a sorted list and into menu rows. load_gildora_presets
 * first walks the preset folder, taking one preset per file, and reads the single list file only
 * when the walk finds nothing. Both ways go through parse_preset_line, so a line means the same in
 * either place; the name comes from the path in one and from the first field in the other. Input
 * that cannot be read is passed over and the work goes on. No state is kept between calls.
 */
#include "sembla/presets.hpp"

#include <algorithm>
#include <numeric>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/core/storage.hpp"
#include "quarn/i18n/translate.hpp"
#include "sembla/catalogue.hpp"
#include "sembla/setting_values.hpp"
#include "sembla/strings/mod_strings.hpp"

namespace sembla {

namespace {

using quarn::rt::trim_unicode;

constexpr std::string_view k_presets_folder = "presets";
constexpr std::string_view k_presets_file = "presets.txt";
constexpr std::string_view k_preset_ending = ".txt";
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// Removes repeated marks too, as files joined or saved twice can have. The result is a view into
// the caller's text, which must outlive it.
std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with(k_byte_order_mark)) {
        text.remove_prefix(k_byte_order_mark.size());
    }
    return text;
}

// Calls `take` with every line of `text`: cut at each LF, without it and a CR just before it.
template <class Take>
void for_each_line(std::string_view text, Take take) {
    std::size_t start = 0;
    // With `<=`, a start equal to the size still yields a last, empty line: "a\n" gives "a" and
    // "". Callers must therefore accept empty lines.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A CR at the very end of the text, with no LF after it, stays on the line.
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // `take` returns false to stop early; the text after that line is not looked at.
        if (!take(line) || end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

// The model field: hexadecimal digits after an optional "+", 64 bits at most.
std::optional<std::uint64_t> parse_preset_model(std::string_view text) {
    text = trim_unicode(text);
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // Also catches a lone "+", which is empty once the sign is removed.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = quarn::rt::hex_digit(c);
        // Tested before the shift, which would push the top four bits out. Sixteen F digits pass,
        // since the value before the last one equals the limit; a seventeenth is refused. Leading
        // zeros do not count towards the limit.
        if (digit < 0 || value > (~std::uint64_t{0} >> 4)) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// The text of a file of the package, none when it cannot be read or its path is refused.
std::optional<std::string> read_gildora_file(std::string_view path) {
    quarn::Result<std::string> text = quarn::read_package_file(k_gildora_package, path);
    if (!text) {
        return std::nullopt;
    }
    return std::move(*text);
}

// The preset of a per-file preset's text: the first line that reads.
std::optional<PresetLine> first_preset_line(std::string_view text) {
    std::optional<PresetLine> found;
    for_each_line(without_byte_order_marks(text), [&](std::string_view line) {
        // Overwritten by each line until one reads. If none does, the last failure leaves it
        // empty, which is the right result.
        found = parse_preset_line(line);
        return !found.has_value();
    });
    return found;
}

// Computes each key once and sorts indices instead of presets, so the comparisons do no case
// conversion and each preset is moved just once, at the end.
void sort_by_lower_case_name(std::vector<GildoraPreset>& presets) {
    std::vector<std::string> keys;
    keys.reserve(presets.size());
    for (const GildoraPreset& preset : presets) {
        keys.push_back(quarn::rt::lower_unicode(preset.name));
    }
    std::vector<std::size_t> order(presets.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares its bytes as unsigned values.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<GildoraPreset> sorted;
    sorted.reserve(presets.size());
    for (const std::size_t index : order) {
        // Each index occurs exactly once in `order`, so no preset is read after it has been moved
        // from.
        sorted.push_back(std::move(presets[index]));
    }
    presets = std::move(sorted);
}

} // namespace

std::optional<PresetLine> parse_preset_line(std::string_view line) {
    line = trim_unicode(line);
    const std::size_t first_bar = line.find('|');
    if (first_bar == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view after_name = line.substr(first_bar + 1);
    const std::size_t second_bar = after_name.find('|');
    // Without a second bar the length is npos and the model field runs to the end of the line.
    // "Look|1F|A:B" gives model 31 and one item, 0xA in collection 0xB.
    const std::optional<std::uint64_t> model = parse_preset_model(after_name.substr(0, second_bar));
    if (!model) {
        return std::nullopt;
    }
    PresetLine preset{*model, {}};
    if (second_bar != std::string_view::npos) {
        for (const auto& [item, collection] : hex_colon_pairs(after_name.substr(second_bar + 1))) {
            preset.items.push_back({item, collection});
        }
    }
    // Model 0 keeps the current character, so without items the preset would change nothing.
    if (preset.model == 0 && preset.items.empty()) {
        return std::nullopt;
    }
    return preset;
}

std::vector<GildoraPreset> parse_presets_text(std::string_view text) {
    std::vector<GildoraPreset> presets;
    for_each_line(without_byte_order_marks(text), [&](std::string_view line) {
        line = trim_unicode(line);
        const std::string_view name = trim_unicode(line.substr(0, line.find('|')));
        // This must be checked here because parse_preset_line ignores the name: it would accept
        // "|1F".
        if (name.empty()) {
            return true;
        }
        std::optional<PresetLine> parsed = parse_preset_line(line);
        if (parsed) {
            presets.push_back({std::string(name), std::move(parsed->items), parsed->model});
        }
        // Counts the presets taken, not the lines read, so bad lines do not use up the limit.
        return presets.size() < k_max_presets;
    });
    return presets;
}

void scan_preset_folder(std::string_view folder, int depth, std::vector<GildoraPreset>& presets) {
    std::string listed(k_presets_folder);
    if (!folder.empty()) {
        listed += '/';
        listed += folder;
    }
    // Both names are checked before a disk path is built from them; a refused one ends this folder
    // without touching presets already found.
    const quarn::Result<std::string> package = quarn::check_package_name(k_gildora_package);
    const quarn::Result<std::string> path = quarn::check_mod_path(listed);
    if (!package || !path) {
        return;
    }
    const std::optional<std::vector<quarn::rt::DirEntry>> entries =
        quarn::rt::list_dir(quarn::rt::mod_file_path(*package, *path).c_str());
    if (!entries) {
        return;
    }
    for (const quarn::rt::DirEntry& entry : *entries) {
        // The vector is shared by the whole recursion, so a subfolder that fills it also ends the
        // loops of the folders above.
        if (presets.size() >= k_max_presets) {
            return;
        }
        // Comes before the directory test, so a folder with such a name is never entered.
        if (entry.name.starts_with('_')) {
            continue;
        }
        // At depth 0 `folder` is empty, and joining would put a "/" in front of the name.
        const std::string relative =
            depth == 0 ? entry.name : std::string(folder) + "/" + entry.name;
        if (entry.is_directory) {
            // A folder met at depth 7 is still opened, as depth 8; there its files are read but
            // its folders are not.
            if (depth < k_max_preset_depth) {
                scan_preset_folder(relative, depth + 1, presets);
            }
            continue;
        }
        // The ending is compared exactly: "A.TXT" is no preset file.
        if (!relative.ends_with(k_preset_ending)) {
            continue;
        }
        const std::optional<std::string> text =
            read_gildora_file(std::string(k_presets_folder) + "/" + relative);
        if (!text) {
            continue;
        }
        std::optional<PresetLine> line = first_preset_line(*text);
        if (line) {
            // The name keeps its subfolders: "sub/Look.txt" becomes "sub/Look".
            presets.push_back({relative.substr(0, relative.size() - k_preset_ending.size()),
                               std::move(line->items), line->model});
        }
    }
}

std::vector<GildoraPreset> load_gildora_presets() {
    std::vector<GildoraPreset> presets;
    scan_preset_folder("", 0, presets);
    if (presets.empty()) {
        if (const std::optional<std::string> text = read_gildora_file(k_presets_file)) {
            presets = parse_presets_text(*text);
        }
    }
    // Sorting follows the limit, so when there are more than 500 presets, the listing order
    // decides which are kept, not the name.
    if (presets.size() > 1) {
        sort_by_lower_case_name(presets);
    }
    return presets;
}

std::vector<quarn::MenuRow> preset_rows(std::span<const GildoraPreset> presets) {
    const quarn::Catalog catalog = mod_catalog();
    // This single row has no preset behind it. Otherwise row i belongs to preset i, so a caller
    // that maps a row back to a preset must handle the empty list first.
    if (presets.empty()) {
        return {{quarn::tr(catalog, "presets.none"), "", quarn::tr(catalog, "presets.none_desc"),
                 quarn::RowKind::Action}};
    }
    const std::string help = quarn::tr(catalog, "presets.desc");
    std::vector<quarn::MenuRow> rows;
    rows.reserve(presets.size());
    for (const GildoraPreset& preset : presets) {
        const std::string who = preset.model == 0 ? quarn::tr(catalog, "presets.clothes_only")
                                                  : model_display_name(preset.model);
        rows.push_back(
            {preset.name,
             quarn::tr_plural(catalog, "presets.detail", preset.items.size(), {{"who", who}}), help,
             quarn::RowKind::Action});
    }
    return rows;
}

} // namespace sembla
