// The looks that the sibling appearance mod Gildora saves as presets: a character model and the
// clothing items it wears. The mod reads them from Gildora's package folder
// (mods\quarn_gildora\ beside the game) so that the player can pick one as the replacement, and
// only reads them; Gildora's files are never written.
//
// Where they are: every file ending in ".txt" (exact case) inside its `presets` folder and the
// folders below it, to a depth of 8, one preset per file named by its path there without
// ".txt"; only when those give none, its single `presets.txt`, one preset per line. Names that
// begin with "_" are skipped, with everything inside them.
//
// A preset line, once its line break is gone, is fields separated by "|":
//   name | model | items
// The name counts only in `presets.txt`. The model is hexadecimal digits without prefix, an
// optional "+" before them, at most 64 bits; 0 means clothes only (the preset keeps the model it
// is put on). The items are the rest of the line, further "|" included: a comma list of
// item:collection pieces, both hexadecimal ("0x" accepted there); a piece that does not read is
// skipped.
//
// Safe on untrusted input: the files are another mod's and edited by hand. Any bytes (invalid
// UTF-8 is read as U+FFFD), byte-order marks, CR LF, unreadable, refused or oversized files and
// deep or wide folders give fewer presets, never an error; nothing is logged. At most 500
// presets are taken from either source. Home thread only (the game's file functions).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/game/game_records.hpp"
#include "quarn/ui/menu.hpp"

namespace sembla {

// Gildora's package folder under the game's `mods` folder.
inline constexpr std::string_view k_gildora_package = "quarn_gildora";
// Presets taken at most, from the folder or from presets.txt: a page of the menu lists them all.
inline constexpr std::size_t k_max_presets = 500;
// Folders below `presets` that are read at most; deeper ones are passed over.
inline constexpr int k_max_preset_depth = 8;

struct GildoraPreset {
    std::string name;
    std::vector<quarn::OutfitItem> items;
    std::uint64_t model = 0; // 0: clothes only
    friend bool operator==(const GildoraPreset&, const GildoraPreset&) = default;
};

// What one preset line holds.
struct PresetLine {
    std::uint64_t model = 0;
    std::vector<quarn::OutfitItem> items;
    friend bool operator==(const PresetLine&, const PresetLine&) = default;
};

// The model and items of a line (trimmed, cut at "|" into at most name, model and the rest);
// none without a model field, for a model that does not read (empty, a lone "+" or "-", a "0x"
// prefix, a character that is not a hexadecimal digit, more than 64 bits), and for model 0
// without items.
std::optional<PresetLine> parse_preset_line(std::string_view line);

// The presets of a `presets.txt` text in file order: leading byte-order marks dropped, one
// preset per line with a name (its first field, trimmed) and a line that reads; at most 500.
std::vector<GildoraPreset> parse_presets_text(std::string_view text);

// Appends the presets of `folder` (its path below `presets`, "/" between folders; empty for
// `presets` itself, at depth 0) and the folders below it to `presets`, in listing order, until
// it holds 500.
void scan_preset_folder(std::string_view folder, int depth, std::vector<GildoraPreset>& presets);

// Gildora's presets, read from disk on every call, sorted stably by name compared in Unicode
// lower case, byte for byte.
std::vector<GildoraPreset> load_gildora_presets();

// The rows of the presets page, in list order: label the name, detail the item count and the
// preset's character (`model_display_name`, or "clothes only" for model 0), all actions; one row
// saying there are none for an empty list. Texts in the mod's catalog.
std::vector<quarn::MenuRow> preset_rows(std::span<const GildoraPreset> presets);

} // namespace sembla
