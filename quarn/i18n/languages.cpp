/*
 * Holds the language table and turns a `quarn.language` setting into an index into it, kept in one
 * process-wide atomic. A setting is cleaned up, tried as a whole code, then reduced to its primary
 * subtag and mapped; whatever still matches nothing becomes English. `choose_language` stores the
 * result, and `current_language` and `strings_language` read it, so the choice must come before
 * the first text is looked up. Rows are addressed by position, so their order matters to the
 * stored index and to catalogs.
 */
#include "quarn/i18n/languages.hpp"

#include <atomic>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/utf8.hpp"

namespace quarn {
namespace {

// clang-format off
constexpr LanguageInfo k_languages[k_language_count] = {
    {"en",    "English",               "English",            1, false, true},
    {"es",    "Spanish",               "Español",            1, false, true},
    {"pt-BR", "Portuguese (Brazil)",   "Português (Brasil)", 2, false, true},
    {"fr",    "French",                "Français",           2, false, true},
    {"de",    "German",                "Deutsch",            1, false, true},
    {"it",    "Italian",               "Italiano",           1, false, true},
    {"ru",    "Russian",               "Русский",            3, false, true},
    {"pl",    "Polish",                "Polski",             4, false, true},
    {"tr",    "Turkish",               "Türkçe",             1, false, true},
    {"uk",    "Ukrainian",             "Українська",         3, false, true},
    {"nl",    "Dutch",                 "Nederlands",         1, false, true},
    {"cs",    "Czech",                 "Čeština",            5, false, true},
    {"sv",    "Swedish",               "Svenska",            1, false, true},
    {"da",    "Danish",                "Dansk",              1, false, true},
    {"nb",    "Norwegian",             "Norsk bokmål",       1, false, true},
    {"fi",    "Finnish",               "Suomi",              1, false, true},
    {"ro",    "Romanian",              "Română",             6, false, true},
    {"hu",    "Hungarian",             "Magyar",             1, false, true},
    {"el",    "Greek",                 "Ελληνικά",           1, false, true},
    {"id",    "Indonesian",            "Bahasa Indonesia",   0, false, true},
    {"vi",    "Vietnamese",            "Tiếng Việt",         0, false, true},
    {"ja",    "Japanese",              "日本語",             0, false, false},
    {"ko",    "Korean",                "한국어",             0, false, false},
    {"zh-CN", "Chinese (Simplified)",  "简体中文",           0, false, false},
    {"zh-TW", "Chinese (Traditional)", "繁體中文",           0, false, false},
    {"th",    "Thai",                  "ไทย",                0, false, false},
    {"hi",    "Hindi",                 "हिन्दी",               2, false, false},
    {"ar",    "Arabic",                "العربية",            7, true,  false},
    {"he",    "Hebrew",                "עברית",              8, true,  false},
};
// clang-format on

// Written once at start-up, read on the home thread; atomic so a reader on another thread never
// sees a torn value.
constinit std::atomic<std::uint32_t> g_current_language{k_english};

// A language tag is cut to this many bytes: longer settings are not tags.
constexpr std::size_t k_max_tag_bytes = 32;
// Subtags after the primary that are looked at (zh-Hant-TW needs two).
constexpr std::size_t k_max_subtags = 3;

// `info` must be null or point into `k_languages`, since the index is the distance from the
// table's start: the `es` row gives 1.
std::uint32_t index_of(const LanguageInfo* info) {
    return info == nullptr ? k_english : static_cast<std::uint32_t>(info - k_languages);
}

// The code a primary subtag stands for, when the whole tag names no language.
std::string_view map_primary(std::string_view primary, std::span<const std::string_view> subtags) {
    if (rt::ascii_eq_ci(primary, "zh")) {
        // The script outranks the region: zh-Hant-CN is zh-TW although CN alone would lead to
        // zh-CN.
        if (has_subtag(subtags, "Hant")) {
            return "zh-TW";
        }
        const bool traditional_region =
            has_subtag(subtags, "TW") || has_subtag(subtags, "HK") || has_subtag(subtags, "MO");
        // Hans cancels a traditional region, so zh-HK gives zh-TW but zh-Hans-HK gives zh-CN.
        return traditional_region && !has_subtag(subtags, "Hans") ? "zh-TW" : "zh-CN";
    }
    if (rt::ascii_eq_ci(primary, "pt")) {
        return "pt-BR";
    }
    if (rt::ascii_eq_ci(primary, "iw")) {
        return "he";
    }
    if (rt::ascii_eq_ci(primary, "in")) {
        return "id";
    }
    if (rt::ascii_eq_ci(primary, "no") || rt::ascii_eq_ci(primary, "nn")) {
        return "nb";
    }
    // Other primaries stand for themselves: de-AT gives `de`, and an unknown one fails the
    // caller's lookup and ends as English.
    return primary;
}

} // namespace

std::span<const LanguageInfo, k_language_count> languages() {
    return k_languages;
}

const LanguageInfo* language_by_code(std::string_view code) {
    // Iterates by reference because the address is returned and `index_of` subtracts the table's
    // start from it; a copy would break both.
    for (const LanguageInfo& info : k_languages) {
        if (rt::ascii_eq_ci(info.code, code)) {
            return &info;
        }
    }
    return nullptr;
}

bool has_subtag(std::span<const std::string_view> subtags, std::string_view name) {
    for (std::size_t i = 0; i < subtags.size() && i < k_max_subtags; ++i) {
        if (rt::ascii_eq_ci(subtags[i], name)) {
            return true;
        }
    }
    return false;
}

std::uint32_t resolve_language(std::optional<std::string_view> setting) {
    if (!setting) {
        return k_english;
    }
    std::string_view value = rt::trim_unicode(*setting);
    // Without a '.' or '@' the search gives npos and the whole value stays; ".UTF-8" leaves
    // nothing and is English.
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty()) {
        return k_english;
    }
    // An owned copy, because '_' is rewritten in place. The primary and the subtags below are
    // views into it, so it must not change or go away before the final lookup.
    std::string tag(value.substr(0, k_max_tag_bytes));
    for (char& c : tag) {
        if (c == '_') {
            c = '-';
        }
    }
    // Checked after the cut, which counts bytes and can split a character at the end.
    if (!rt::is_valid_utf8(tag)) {
        return k_english;
    }
    // The whole tag goes first so that pt-BR or zh-TW finds its own row without any mapping.
    if (const LanguageInfo* whole = language_by_code(tag)) {
        return index_of(whole);
    }
    const std::string_view rest(tag);
    const std::size_t dash = rest.find('-');
    const std::string_view primary = rest.substr(0, dash);
    std::string_view subtags[k_max_subtags];
    std::size_t subtag_count = 0;
    std::size_t pos = dash;
    // `pos` is the dash before the next subtag. For zh-Hant-TW it starts at 2: the next dash is at
    // 7, giving the 4 bytes "Hant"; then no dash follows, so the end is 10, giving "TW", and the
    // loop stops. A tag without a dash skips it.
    while (pos != std::string_view::npos && subtag_count < k_max_subtags) {
        const std::size_t next = rest.find('-', pos + 1);
        const std::size_t end = next == std::string_view::npos ? rest.size() : next;
        subtags[subtag_count++] = rest.substr(pos + 1, end - pos - 1);
        pos = next;
    }
    const std::string_view mapped = map_primary(primary, std::span(subtags, subtag_count));
    return index_of(language_by_code(mapped));
}

std::optional<std::string> choose_language(std::optional<std::string_view> setting) {
    const std::uint32_t index = resolve_language(setting);
    // Must come before the log line, whose `strings_language` call reads this value back. Relaxed
    // order is enough: the index is the only data shared, and the table is constant.
    g_current_language.store(index, std::memory_order_relaxed);
    if (index == k_english) {
        return std::nullopt;
    }
    const LanguageInfo& chosen = k_languages[index];
    return rt::format("language: {} ({}), menus in {}", chosen.english_name, chosen.code,
                      strings_language().english_name);
}

std::uint32_t current_language() {
    const std::uint32_t index = g_current_language.load(std::memory_order_relaxed);
    // Keeps table accesses in range whatever is stored; a number past the end reads as the last
    // row.
    return index < k_language_count ? index : static_cast<std::uint32_t>(k_language_count - 1);
}

const LanguageInfo& strings_language() {
    const LanguageInfo& current = k_languages[current_language()];
    // Returns the whole English row, so the plural rule fits the texts shown: with `ar` current it
    // is 1, not 7.
    return current.has_strings ? current : k_languages[k_english];
}

} // namespace quarn
