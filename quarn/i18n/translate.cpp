/*
 * Finds the text of a key for the current strings language and fills in its placeholders. Both tr
 * and tr_plural try that language first, then English, and finally return the key itself, so a
 * missing translation shows up as its key and not as an error. Each lookup scans the file text
 * again; nothing is cached.
 */
#include "quarn/i18n/translate.hpp"

#include <charconv>
#include <vector>

#include "quarn-rt/ascii.hpp"
#include "quarn/i18n/languages.hpp"
#include "quarn/i18n/plural.hpp"
#include "quarn/i18n/string_file.hpp"

namespace quarn {
namespace {

constexpr std::string_view k_fallback_code = "en";

std::string with_suffix(std::string_view key, PluralCategory category) {
    std::string full(key);
    full.push_back('.');
    full.append(plural_category_name(category));
    return full;
}

} // namespace

std::optional<std::string> find_in_catalog(const Catalog& catalog, std::string_view code,
                                           std::string_view key) {
    for (const CatalogFile& file : catalog.files) {
        // The first file with this code decides, ignoring case; if it lacks the key, later files
        // of the same code are not tried.
        if (rt::ascii_eq_ci(file.code, code)) {
            return lookup_string(file.text, key);
        }
    }
    return std::nullopt;
}

std::string tr(const Catalog& catalog, std::string_view key) {
    std::optional<std::string> text = find_in_catalog(catalog, strings_language().code, key);
    if (!text) {
        text = find_in_catalog(catalog, k_fallback_code, key);
    }
    // Last resort before the key: the first file of the catalogue, whatever its language.
    if (!text && !catalog.files.empty()) {
        text = lookup_string(catalog.files.front().text, key);
    }
    return text ? std::move(*text) : std::string(key);
}

std::string tr_args(const Catalog& catalog, std::string_view key, std::span<const TextArg> args) {
    return fill_placeholders(tr(catalog, key), args);
}

std::string tr_args(const Catalog& catalog, std::string_view key,
                    std::initializer_list<TextArg> args) {
    // The span points into the list, which lives until this call has returned.
    return tr_args(catalog, key, std::span<const TextArg>(args.begin(), args.size()));
}

std::string tr_plural(const Catalog& catalog, std::string_view key, std::uint64_t count,
                      std::span<const TextArg> args) {
    const LanguageInfo& language = strings_language();
    const PluralCategory category = plural_category(language.plural_rule, count);
    std::optional<std::string> text =
        find_in_catalog(catalog, language.code, with_suffix(key, category));
    if (!text) {
        text = find_in_catalog(catalog, language.code, with_suffix(key, PluralCategory::Other));
    }
    if (!text) {
        // Chosen afresh by the English rule: 21 is one in Russian, but the English text for it
        // must be "other".
        const PluralCategory english = count == 1 ? PluralCategory::One : PluralCategory::Other;
        text = find_in_catalog(catalog, k_fallback_code, with_suffix(key, english));
    }
    if (!text) {
        text = std::string(key);
    }

    char digits[20]; // u64 max has 20 decimal digits
    // The digits have no terminating NUL; the length comes from written.ptr. The array must
    // outlive the views stored below.
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, count);
    std::vector<TextArg> all;
    all.reserve(args.size() + 1);
    // Goes in first because the first argument of a name wins, so a "count" passed by the caller
    // cannot replace the real one.
    all.push_back(
        {"count", std::string_view(digits, static_cast<std::size_t>(written.ptr - digits))});
    all.insert(all.end(), args.begin(), args.end());
    return fill_placeholders(*text, all);
}

std::string tr_plural(const Catalog& catalog, std::string_view key, std::uint64_t count,
                      std::initializer_list<TextArg> args) {
    return tr_plural(catalog, key, count, std::span<const TextArg>(args.begin(), args.size()));
}

} // namespace quarn
