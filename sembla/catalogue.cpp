/*
 * Turns a model's 64-bit hash into the text shown for it and tests typed search text against that
 * model. A name is sought in a fixed order: the story characters, then the catalogue tables, then
 * the hash's own digits, with the game's gender word filling in where the name alone does not tell
 * it. The catalogue part is pure table search, while the gender part reads game memory in stages,
 * each of which can end in Undetermined. `model_display_name` hands peds on to `ped_display_text`,
 * so both give a ped the same text. The row builder and the outfit comparison stand apart and
 * share no state with the rest.
 */
#include "sembla/catalogue.hpp"

#include <algorithm>
#include <vector>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn-rt/win32.hpp"
#include "quarn/game/guarded_memory.hpp"
#include "quarn/game/offsets.hpp"
#include "quarn/game/streaming.hpp"
#include "sembla/rules.hpp"
#include "sembla/setting_values.hpp"

namespace sembla {

namespace {

namespace model_info = quarn::offsets::model_info;

// The record of `hash` in a table sorted by hash: keep the upper half while its first record's
// hash is at most the one searched, then compare the one record left. An empty table has none
// to compare.
template <class Record>
const Record* find_by_hash(std::span<const Record> table, std::uint64_t hash) {
    if (table.empty()) {
        return nullptr;
    }
    std::size_t low = 0;
    std::size_t high = table.size();
    // If the hash is in the table, its record stays within [low, high). With at least two records
    // left, `middle` lies strictly between the bounds, so each pass shrinks the range and the loop
    // ends. For hashes 10, 20, 30 and a search for 20: middle 1 moves low to 1, middle 2 moves
    // high to 2, and record 1 is compared.
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (table[middle].hash <= hash) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return table[low].hash == hash ? &table[low] : nullptr;
}

// The bounds test is what makes `k_no_category` (255) usable as an index: it falls past the 15
// names and gives an empty view.
std::string_view category_name(std::uint64_t index) {
    return index < model_categories.size() ? model_categories[index] : std::string_view();
}

std::optional<std::string_view> story_name(std::uint64_t hash) {
    for (const StoryCharacter& character : story_characters) {
        if (character.model == hash) {
            return character.name;
        }
    }
    return std::nullopt;
}

// The gender word's own test: one region query, which must show the 4 bytes committed, readable
// and without a guard page, all inside the region.
bool gender_word_readable(std::uint64_t address) {
    const quarn::rt::MemProbe probe = quarn::rt::query_memory(address);
    // The test against the region's base comes before the subtraction below, which is unsigned and
    // would wrap to a huge offset.
    if (probe.state != quarn::rt::k_probe_committed ||
        (probe.protect & quarn::k_readable_protection) == 0 ||
        (probe.protect & quarn::k_guard_protection) != 0 || address < probe.base) {
        return false;
    }
    const std::uint64_t offset = address - probe.base;
    // The size is tested first so that the subtraction cannot wrap for a region under 4 bytes. In
    // a region of 4096 bytes the last offset accepted is 4092, where the word ends exactly at the
    // region's end.
    return probe.size >= sizeof(std::uint32_t) && offset <= probe.size - sizeof(std::uint32_t);
}

bool is_one_of(std::uint32_t word, std::span<const std::uint32_t> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

std::string_view gender_word(ModelInfoGender gender) {
    switch (gender) {
    case ModelInfoGender::Man:
        return "Man";
    case ModelInfoGender::Woman:
        return "Woman";
    case ModelInfoGender::Undetermined:
        break;
    }
    return "Ped";
}

// The categories whose display names do not tell a man from a woman.
bool name_shows_gender(std::string_view category) {
    // The empty string stands for a record without category. The others must be spelled as in
    // `model_categories`, since the comparison is by text and not by index.
    constexpr std::string_view k_categories[] = {"",       "gang",    "extra",     "other",
                                                 "worker", "mission", "pedestrian"};
    return std::find(std::begin(k_categories), std::end(k_categories), category) !=
           std::end(k_categories);
}

void append_ascii_lower(std::string& out, std::string_view text) {
    // The old length is taken before the resize, as it marks where the new text starts. The
    // lower-casing writes straight into the string, without a temporary copy.
    const std::size_t at = out.size();
    out.resize(at + text.size());
    std::transform(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at),
                   quarn::rt::ascii_lower_char);
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a word (a longest run of ASCII letters and digits) of `haystack` begins with `prefix`.
bool some_word_begins_with(std::string_view haystack, std::string_view prefix) {
    std::size_t pos = 0;
    while (pos < haystack.size()) {
        if (!is_word_byte(haystack[pos])) {
            ++pos;
            continue;
        }
        // The run is measured to its full length before the prefix test, so a match can start only
        // where a word starts: "Passer-by" offers "Passer" and "by", never "asser".
        std::size_t end = pos;
        while (end < haystack.size() && is_word_byte(haystack[end])) {
            ++end;
        }
        if (haystack.substr(pos, end - pos).starts_with(prefix)) {
            return true;
        }
        pos = end;
    }
    return false;
}

} // namespace

std::optional<CatalogLookup> find_model_entry(std::uint64_t hash, const CatalogTables& tables) {
    if (const ModelCatalogEntry* entry = find_by_hash(tables.entries, hash)) {
        // An empty asset name in the table becomes nullopt here, so callers test for presence and
        // not for an empty text.
        CatalogLookup found{category_name(entry->category), entry->display_name, std::nullopt};
        if (!entry->asset_name.empty()) {
            found.asset_name = entry->asset_name;
        }
        return found;
    }
    if (const ModelCategoryEntry* entry = find_by_hash(tables.categories, hash)) {
        return CatalogLookup{category_name(entry->category), std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

ModelInfoGender model_info_gender(std::uint64_t hash) {
    const quarn::Result<quarn::ModelInfo> info = quarn::lookup_model(hash);
    // The lookup may succeed and still give an address unfit for reading, so the pointer is judged
    // before the gender offset is added to it.
    if (!info || !quarn::is_plausible_pointer(info->info, 8)) {
        return ModelInfoGender::Undetermined;
    }
    const std::uint64_t address = info->info + model_info::k_ped_gender;
    if (!gender_word_readable(address)) {
        return ModelInfoGender::Undetermined;
    }
    // The read is checked again although the region was just queried, and a failed read leaves
    // `word` empty, which ends as Undetermined.
    const std::optional<std::uint32_t> word = quarn::read_u32_checked(address);
    if (word && is_one_of(*word, model_info::k_gender_woman)) {
        return ModelInfoGender::Woman;
    }
    if (word && is_one_of(*word, model_info::k_gender_man)) {
        return ModelInfoGender::Man;
    }
    return ModelInfoGender::Undetermined;
}

std::string model_display_name(std::uint64_t hash, const CatalogTables& tables) {
    if (const std::optional<std::string_view> name = story_name(hash)) {
        return std::string(*name);
    }
    const quarn::Result<quarn::ModelInfo> info = quarn::lookup_model(hash);
    // The catalogue is consulted only once the game has confirmed a ped. A model the game does not
    // answer therefore shows its 16 digits even when the tables hold a name for it.
    if (info && info->kind == model_info::k_kind_ped) {
        return ped_display_text(hash, tables);
    }
    return upper_hex(hash, 16);
}

std::string ped_display_text(std::uint64_t hash, const CatalogTables& tables) {
    if (const std::optional<std::string_view> name = story_name(hash)) {
        return std::string(*name);
    }
    const std::optional<CatalogLookup> entry = find_model_entry(hash, tables);
    // Two cases meet here: no record at all, and a record that holds just a category. The second
    // adds the category in brackets, as in "Woman 00000015 (worker)".
    if (!entry || !entry->display_name) {
        // The game is asked only for the texts that show the gender.
        std::string text(gender_word(model_info_gender(hash)));
        text += ' ';
        text += upper_hex(hash, 8);
        if (entry) {
            text += " (";
            text += entry->category_name;
            text += ')';
        }
        return text;
    }
    std::string text(*entry->display_name);
    // The category is tested first, so a name such as "Hero", filed under a category that is not
    // listed, costs no game lookup or memory read.
    if (name_shows_gender(entry->category_name)) {
        const ModelInfoGender gender = model_info_gender(hash);
        if (gender != ModelInfoGender::Undetermined) {
            text += gender == ModelInfoGender::Man ? " (man)" : " (woman)";
        }
    }
    return text;
}

std::vector<quarn::MenuRow>
model_rows(std::span<const std::pair<std::string, std::uint64_t>> models) {
    std::vector<quarn::MenuRow> rows;
    rows.reserve(models.size());
    for (const auto& [name, hash] : models) {
        rows.push_back({name, upper_hex(hash, 16), "", quarn::RowKind::Action});
    }
    return rows;
}

bool ped_search_matches(std::uint64_t hash, std::string_view label, std::string_view extra,
                        std::string_view search, const CatalogTables& tables) {
    // Lower-casing the needle lets it be compared with the lower-case haystack and digits below,
    // and also turns a typed "0X" into the "0x" that is stripped later.
    const std::string needle = quarn::rt::ascii_lower(quarn::rt::trim_unicode(search));
    if (needle.empty()) {
        return true;
    }
    const std::optional<CatalogLookup> entry = find_model_entry(hash, tables);
    const std::string_view category = entry ? entry->category_name : std::string_view();
    const std::string_view asset =
        entry && entry->display_name ? entry->asset_name.value_or("") : std::string_view();
    std::string haystack;
    // The 3 is for the joining spaces, so the appends below need no further allocation.
    haystack.reserve(label.size() + category.size() + asset.size() + extra.size() + 3);
    append_ascii_lower(haystack, label);
    haystack += ' ';
    append_ascii_lower(haystack, category);
    haystack += ' ';
    append_ascii_lower(haystack, asset);
    haystack += ' ';
    append_ascii_lower(haystack, extra);
    // A space or "_" cannot occur inside a word, so a needle holding one could never be a word's
    // prefix and is sought as a plain substring instead.
    if (needle.find_first_of(" _") == std::string::npos) {
        if (some_word_begins_with(haystack, needle)) {
            return true;
        }
    } else if (haystack.find(needle) != std::string::npos) {
        return true;
    }
    std::string_view digits = needle;
    if (digits.size() > 1 && digits.starts_with("0x")) {
        digits.remove_prefix(2);
    }
    // A bare "0x" has no digits left. Without this test the empty text would be found in any hash
    // and match every ped.
    if (digits.empty()) {
        return false;
    }
    char hex[16];
    for (int k = 0; k < 16; ++k) {
        // The shift runs from 60 down to 0, so the highest digit comes first and leading zeros are
        // kept: 0x1F is written as fourteen zeros and "1f".
        hex[k] = "0123456789abcdef"[(hash >> (60 - 4 * k)) & 0xF];
    }
    return std::string_view(hex, sizeof hex).find(digits) != std::string_view::npos;
}

bool same_items_any_order(std::span<const quarn::OutfitItem> a,
                          std::span<const quarn::OutfitItem> b) {
    if (a.size() != b.size()) {
        return false;
    }
    // The spans are read-only, so copies are sorted. Sorting puts equal items side by side, which
    // makes duplicates count: {A, A, B} and {A, B, B} have the same length but differ at the
    // second place.
    std::vector<quarn::OutfitItem> sorted_a(a.begin(), a.end());
    std::vector<quarn::OutfitItem> sorted_b(b.begin(), b.end());
    // OutfitItem orders by item, then collection.
    std::sort(sorted_a.begin(), sorted_a.end());
    std::sort(sorted_b.begin(), sorted_b.end());
    return sorted_a == sorted_b;
}

} // namespace sembla
