// Translation through a catalog of string files, in the language chosen at start-up.
//
// Every lookup falls back rather than fails: the strings language, then English, then the
// catalog's first file, then the key itself. Lookups scan the file text on every call (no index);
// they run at menu and notification rates on the home thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quarn/i18n/placeholders.hpp"

namespace quarn {

// One embedded string file of a catalog.
struct CatalogFile {
    std::string_view code; // language code: "en", "pt-BR"
    std::string_view text; // the file's UTF-8 text
    std::string_view file; // where it came from in the source tree, for diagnostics
};

// The string files of one catalog, English first, in the order of the language table. Read-only
// data built into the library.
struct Catalog {
    std::span<const CatalogFile> files;
};

// `key` in the first file whose code equals `code` ignoring ASCII case; that file only.
std::optional<std::string> find_in_catalog(const Catalog& catalog, std::string_view code,
                                           std::string_view key);

// The text of `key` in the strings language, else English, else the first file, else the key.
std::string tr(const Catalog& catalog, std::string_view key);

// `tr`, then `fill_placeholders` with `args`.
std::string tr_args(const Catalog& catalog, std::string_view key, std::span<const TextArg> args);
std::string tr_args(const Catalog& catalog, std::string_view key,
                    std::initializer_list<TextArg> args);

// The counted text of `key`: key + "." + the category of `count` under the strings language's
// plural rule, else key + ".other" in that language, else key + ".one" (count 1) or ".other" in
// English, else the key. Placeholders are filled from ("count", count in decimal) followed by
// `args`, so "{count}" always shows the count. Meant for the mod's catalog.
std::string tr_plural(const Catalog& catalog, std::string_view key, std::uint64_t count,
                      std::span<const TextArg> args = {});
std::string tr_plural(const Catalog& catalog, std::string_view key, std::uint64_t count,
                      std::initializer_list<TextArg> args);

} // namespace quarn
