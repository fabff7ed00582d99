/*
 * Compares the string files of a catalog with its first file and gathers what differs as a list of
 * problems, without stopping at the first one. `check_catalog` matches the files to the language
 * table and hands each known language to `check_string_file`, which runs a `FileChecker` once. The
 * checker parses both files and groups the reference's plural keys by base; it then checks plain
 * keys, plural groups and extra keys, in that order. Plain keys must match the reference, while
 * the plural forms needed come from the checked language's own rule.
 */
#include "quarn/i18n/catalog_check.hpp"

#include <map>
#include <set>
#include <string_view>

#include "quarn-rt/format.hpp"
#include "quarn-rt/utf8.hpp"
#include "quarn/i18n/languages.hpp"
#include "quarn/i18n/placeholders.hpp"
#include "quarn/i18n/plural.hpp"
#include "quarn/i18n/string_file.hpp"

namespace quarn {
namespace {

// The line is kept for messages; the text is the decoded value, not the source form.
struct Entry {
    std::size_t line = 0;
    std::string text;
};

using Names = std::set<std::string, std::less<>>;

// Entries are keyed by full key and sorted, so later checks report in key order, not file order.
// `std::less<>` allows lookups by string_view without building a string.
struct ParsedFile {
    std::map<std::string, Entry, std::less<>> entries;
    std::vector<CatalogProblem> problems;
};

// A plural group of the reference: base key -> its forms.
using PluralGroups = std::map<std::string, std::map<PluralCategory, const Entry*>, std::less<>>;

// The language code stands in when the file has no name, so a message still says where it belongs.
std::string file_name(const CatalogFile& file) {
    return std::string(file.file.empty() ? file.code : file.file);
}

// A bad line is reported and skipped, and reading goes on. Its key never reaches `entries`, so a
// malformed value of a key the reference has is later reported as missing too.
ParsedFile parse_file(const CatalogFile& file) {
    ParsedFile parsed;
    const std::string name = file_name(file);
    auto problem = [&](std::size_t line, std::string message) {
        parsed.problems.push_back({name, line, std::move(message)});
    };
    StringFileReader reader(file.text);
    StringFileLine line;
    while (reader.next(line)) {
        if (!rt::is_valid_utf8(line.text)) {
            problem(line.number, "not UTF-8");
            continue;
        }
        if (line.kind == StringLineKind::Other) {
            problem(line.number, "not a comment, section or `key = \"text\"` entry");
            continue;
        }
        if (line.kind != StringLineKind::Entry) {
            continue;
        }
        const std::string key = full_entry_key(line);
        if (line.key.empty()) {
            problem(line.number, "entry without a key");
            continue;
        }
        std::optional<std::string> text = decode_string_value(line.value);
        if (!text) {
            problem(line.number, rt::format("malformed value of `{}`", key));
            continue;
        }
        // The first entry wins: a repeated key is reported with the line of the first, and its
        // text is not checked further.
        if (const auto it = parsed.entries.find(key); it != parsed.entries.end()) {
            problem(line.number, rt::format("`{}` again (first on line {})", key, it->second.line));
            continue;
        }
        parsed.entries.emplace(key, Entry{line.number, std::move(*text)});
    }
    return parsed;
}

// A set, so order and repetition don't matter: "{count} of {count}" yields just `count`. Each
// search resumes at the end of the last match.
Names placeholder_names(std::string_view text) {
    Names names;
    std::size_t from = 0;
    while (const std::optional<Placeholder> p = next_placeholder(text, from)) {
        names.emplace(p->name);
        from = p->end;
    }
    return names;
}

// Splits "base.category" into its parts; false when the last segment is no category.
bool split_plural_key(std::string_view key, std::string_view& out_base,
                      PluralCategory& out_category) {
    // Only the last dot counts: "files.left.one" splits into "files.left" and `one`. A key that
    // starts with its only dot would leave an empty base and is refused. The base is a view into
    // `key`, so it lives no longer than the key does.
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    if (!plural_category_from_name(key.substr(dot + 1), out_category)) {
        return false;
    }
    out_base = key.substr(0, dot);
    return true;
}

std::string forms_text(std::span<const PluralCategory> forms) {
    std::string text;
    for (PluralCategory c : forms) {
        if (!text.empty()) {
            text.append(", ");
        }
        text.append(plural_category_name(c));
    }
    return text;
}

class FileChecker {
public:
    FileChecker(const CatalogFile& file, std::uint8_t rule, const CatalogFile& reference)
        : name_(file_name(file)), reference_name_(file_name(reference)), rule_(rule),
          parsed_(parse_file(file)), reference_(parse_file(reference)) {
        // Parse problems of the checked file come first in the result. Those of the reference stay
        // in `reference_` and are not reported here; `check_catalog` gets them by checking the
        // reference as a file of its own.
        problems_ = std::move(parsed_.problems);
        for (const auto& [key, entry] : reference_.entries) {
            std::string_view base;
            PluralCategory category{};
            if (split_plural_key(key, base, category)) {
                // Points into `reference_.entries`, which is not changed afterwards; map nodes
                // don't move, so the pointers stay valid while the checker lives.
                groups_[std::string(base)][category] = &entry;
            }
        }
    }

    // Call once: the result is moved out of the checker.
    std::vector<CatalogProblem> run() {
        for (const auto& [key, entry] : reference_.entries) {
            std::string_view base;
            PluralCategory category{};
            if (!split_plural_key(key, base, category)) {
                check_plain(key, entry);
            }
        }
        for (const auto& [base, forms] : groups_) {
            check_group(base, forms);
        }
        check_extra();
        return std::move(problems_);
    }

private:
    void problem(std::size_t line, std::string message) {
        problems_.push_back({name_, line, std::move(message)});
    }

    void missing(std::string_view key, const Entry& reference_entry) {
        problem(0,
                rt::format("missing key `{}` ({}:{})", key, reference_name_, reference_entry.line));
    }

    // Compares placeholders; `may_drop_count` lets a single-count plural form leave out {count}.
    void check_names(std::string_view key, const Entry& entry, const Names& expected,
                     bool may_drop_count) {
        // Checks both directions: names the translation lost, then names it added.
        const Names names = placeholder_names(entry.text);
        for (const std::string& name : expected) {
            if (!names.contains(name) && !(may_drop_count && name == "count")) {
                problem(entry.line, rt::format("`{}` lost the placeholder {{{}}}", key, name));
            }
        }
        for (const std::string& name : names) {
            if (!expected.contains(name)) {
                problem(entry.line,
                        rt::format("`{}` has a placeholder {{{}}} the source lacks", key, name));
            }
        }
    }

    void check_plain(const std::string& key, const Entry& reference_entry) {
        const auto it = parsed_.entries.find(key);
        if (it == parsed_.entries.end()) {
            missing(key, reference_entry);
            return;
        }
        check_names(key, it->second, placeholder_names(reference_entry.text), false);
    }

    void check_group(const std::string& base, const std::map<PluralCategory, const Entry*>& forms) {
        // The union over the reference's forms, because one form may leave out a name another has.
        // "One file" and "{count} files" together expect `count`, and only a single-count form may
        // then drop it.
        Names expected;
        for (const auto& [category, entry] : forms) {
            const Names names = placeholder_names(entry->text);
            expected.insert(names.begin(), names.end());
        }
        // Which forms are needed depends on this file's rule, not on the forms the reference has.
        // A language can therefore need more or fewer forms than the reference lists.
        const std::span<const PluralCategory> wanted = plural_forms(rule_);
        for (PluralCategory category : wanted) {
            const std::string key = rt::format("{}.{}", base, plural_category_name(category));
            const auto it = parsed_.entries.find(key);
            if (it == parsed_.entries.end()) {
                problem(0, rt::format("missing plural form `{}` (plural rule {} needs {})", key,
                                      rule_, forms_text(wanted)));
                continue;
            }
            check_names(key, it->second, expected,
                        plural_category_is_single_count(rule_, category));
        }
    }

    bool wanted_form(PluralCategory category) const {
        for (PluralCategory c : plural_forms(rule_)) {
            if (c == category) {
                return true;
            }
        }
        return false;
    }

    void check_extra() {
        for (const auto& [key, entry] : parsed_.entries) {
            std::string_view base;
            PluralCategory category{};
            const bool plural = split_plural_key(key, base, category);
            // A plural key with a known base is judged by its category alone, since this language
            // may need a form the reference lacks. With an unknown base it is extra at once: had
            // the reference held that key, the constructor would have made a group for it.
            if (plural && groups_.contains(base)) {
                if (!wanted_form(category)) {
                    problem(entry.line, rt::format("extra plural form `{}` (plural rule {} has {})",
                                                   key, rule_, forms_text(plural_forms(rule_))));
                }
            } else if (plural || !reference_.entries.contains(key)) {
                problem(entry.line, rt::format("extra key `{}`, not in {}", key, reference_name_));
            }
        }
    }

    std::string name_;
    std::string reference_name_;
    std::uint8_t rule_;
    ParsedFile parsed_;
    ParsedFile reference_;
    // Holds pointers into `reference_`, so the two must stay together.
    PluralGroups groups_;
    std::vector<CatalogProblem> problems_;
};

} // namespace

std::string catalog_problem_text(const CatalogProblem& problem) {
    if (problem.line == 0) {
        return rt::format("{}: {}", problem.file, problem.message);
    }
    return rt::format("{}:{}: {}", problem.file, problem.line, problem.message);
}

std::vector<CatalogProblem> check_string_file(const CatalogFile& file, std::uint8_t plural_rule,
                                              const CatalogFile& reference) {
    return FileChecker(file, plural_rule, reference).run();
}

std::vector<CatalogProblem> check_catalog(const Catalog& catalog) {
    std::vector<CatalogProblem> problems;
    // A wrong count is reported, but the files present are still checked.
    if (catalog.files.size() != k_strings_language_count) {
        problems.push_back({"catalog", 0,
                            rt::format("{} files, one for each of the {} languages with strings",
                                       catalog.files.size(), k_strings_language_count)});
    }
    // front() below needs at least one file.
    if (catalog.files.empty()) {
        return problems;
    }
    const CatalogFile& reference = catalog.files.front();
    // Starts at 0, so the reference is also checked against itself. That brings out its own syntax
    // errors and any plural forms its rule needs but it lacks.
    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        const CatalogFile& file = catalog.files[i];
        const LanguageInfo* language = language_by_code(file.code);
        // The bound is tested first so that the table is not read past its languages with strings.
        // Files must follow the table's order: two swapped files give two problems, yet each is
        // still checked with the plural rule found by its own code.
        if (i < k_strings_language_count && file.code != languages()[i].code) {
            problems.push_back({file_name(file), 0,
                                rt::format("language `{}` where the table has `{}`", file.code,
                                           languages()[i].code)});
        }
        if (language == nullptr) {
            continue; // no plural rule to check against; the code problem is already reported
        }
        std::vector<CatalogProblem> found =
            check_string_file(file, language->plural_rule, reference);
        problems.insert(problems.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    }
    return problems;
}

} // namespace quarn
