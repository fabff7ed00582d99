// A mod's own folder ("mods\<package>\" beside the game executable): the checks that keep a
// path inside a mod's folder, reading another mod's files, and the per-mod key/value store kept
// in its `store.txt`.
//
// `store.txt` is UTF-8 text with LF line ends: the line "# Quarn store 1", then one line per
// pair: escaped key, TAB, escaped value. Escapes (keys and values alike): TAB as "\t", LF as
// "\n", CR as "\r", backslash as "\\". The reader is safe on any file: it reads at most 16 MiB,
// takes invalid UTF-8 as U+FFFD, and drops (and counts) every line it cannot take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/error.hpp"

namespace quarn {

// Longest path accepted inside a mod's folder, in bytes.
inline constexpr std::size_t k_max_mod_path = 200;

// The path, 1 to 200 bytes, relative, split at slashes and backslashes into components that are
// not empty, not "." or "..", hold no control character, none of `"*:<>?|`, and do not end in a
// point or a blank; answered joined with backslashes. Else `InvalidArgument`.
Result<std::string> check_mod_path(std::string_view text);
// A single folder name that passes `check_mod_path`; else `InvalidArgument`.
Result<std::string> check_package_name(std::string_view text);
// The text of `path` in the mod folder of `package` (another mod's, typically), invalid UTF-8
// as U+FFFD; `NotFound` when it cannot be read, `InvalidArgument` for a bad name or path.
Result<std::string> read_package_file(std::string_view package, std::string_view path);

inline constexpr std::string_view k_store_file = "store.txt";
inline constexpr std::string_view k_store_header = "# Quarn store 1";
// A change is written this long after the last one, so a burst of changes is one write.
inline constexpr std::uint64_t k_store_autosave_delay_ms = 1000;
// After a failed autosave, the next try waits this long, so a full disk is not hammered.
inline constexpr std::uint64_t k_store_autosave_retry_ms = 5000;

// The escaped form of a key or value.
std::string escape_store_text(std::string_view text);
// The text of an escaped key or value; none for a backslash before anything but \, n, r, t or
// a backslash at the end.
std::optional<std::string> unescape_store_text(std::string_view text);

using StorePairs = std::vector<std::pair<std::string, std::string>>;

// What a `store.txt` text holds: its readable pairs in first-insertion order (a later line of a
// key replaces the value, keeping the first position) and the count of lines dropped (no TAB,
// a bad escape, an empty key). Blank lines and lines beginning with '#' are skipped; CRs at a
// line's end are removed.
struct StoreText {
    StorePairs pairs;
    std::size_t unreadable = 0;
};
StoreText parse_store_text(std::string_view text);

// A mod's text pairs, loaded from its `store.txt` on first use and written back by `save` or
// by the autosave of the driver's upkeep. Keys are unique, compared byte for byte, and kept in
// first-insertion order. Home thread only.
class KeyValueStore {
public:
    explicit KeyValueStore(std::string_view package) : package_(package) {}

    std::optional<std::string> get(std::string_view key);
    // Replaces the value in place or appends the pair, and marks the store changed at `now`
    // (also when the value is the same). An empty key or one beginning with '#' cannot be kept
    // in the file and gives `InvalidArgument`.
    Result<> set(std::string_view key, std::string value, std::uint64_t now);
    Result<> set_string(std::string_view key, std::string_view value, std::uint64_t now);
    // `set` with "true" or "false".
    Result<> set_bool(std::string_view key, bool flag, std::uint64_t now);
    // The value read as a settings boolean ("1", "on", "yes", "true" ...); none when missing or
    // another text.
    std::optional<bool> get_bool(std::string_view key);
    // Removes the key; marks the store changed only when something was removed.
    void remove(std::string_view key, std::uint64_t now);

    // Writes the file now; on success the store is clean, on failure it stays changed and the
    // error (`Io`) is returned.
    Result<> save();
    // Writes the whole file (making the mod's folder first); `Io` "can't create the mod's
    // folder" or "can't write the file".
    Result<> write_file();
    // Reads the file into the store; runs once, the first time the pairs are needed.
    void load();

    // The driver's upkeep calls this every frame: writes the store once a change is 1000 ms
    // old. A failed write keeps the store changed and is tried again no sooner than 5000 ms
    // later; the first failure of a run logs one "store: " line, the rest of the run none.
    void autosave(std::uint64_t now);

    // The time of the last change while the pairs differ from the file.
    std::optional<std::uint64_t> last_change() const { return last_change_; }
    bool dirty() const { return last_change_.has_value(); }
    bool loaded() const { return entries_.has_value(); }
    std::string_view package() const { return package_; }
    // The pairs in order (loads first).
    const StorePairs& entries();

private:
    StorePairs& pairs();
    void put(std::string_view key, std::string value);

    std::optional<std::uint64_t> last_change_;
    std::string package_;
    std::optional<StorePairs> entries_;
    std::optional<std::uint64_t> last_failed_save_; // time of the last failed autosave
    bool failure_logged_ = false;                   // this run of failures has its line
};

// The file's text for `pairs`: the header line and one escaped line per pair.
std::string store_file_text(const StorePairs& pairs);

} // namespace quarn
