/*
 * Checks mod paths, turns key/value pairs into store text and back, and holds one mod's pairs in
 * memory between its callers and its file. Reads and changes go through `pairs`, which loads the
 * file on first use; parsing and `set` both end in `put_pair`, which keeps keys unique. A change
 * stamps `last_change_`, and `autosave`, called with the same clock, turns an old enough stamp
 * into a `save`. The stamp is cleared only after `write_file` succeeds, so a failed write leaves
 * the change pending.
 */
#include "quarn/core/storage.hpp"

#include "quarn-rt/config.hpp"
#include "quarn-rt/files.hpp"
#include "quarn-rt/format.hpp"
#include "quarn-rt/log.hpp"
#include "quarn-rt/utf8.hpp"

namespace quarn {
namespace {

constexpr std::string_view k_mod_path_error =
    "a path inside the mod's folder (no `..`, drive or leading slash)";
constexpr std::string_view k_package_name_error = "a mod's package name (one folder name)";
constexpr std::string_view k_store_key_error = "a store key (not empty, not beginning with `#`)";
constexpr std::string_view k_mod_folder_error = "can't create the mod's folder";
constexpr std::string_view k_write_error = "can't write the file";
// The colon keeps out drive forms: in `C:\x` the first component is `C:`, and `C:x` is one
// component that holds a colon.
constexpr std::string_view k_forbidden_path_characters = "\"*:<>?|";

bool valid_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") {
        return false;
    }
    // Windows strips points and blanks from the end of a name, so `name.` would open `name`: two
    // texts for one file.
    if (component.back() == '.' || component.back() == ' ') {
        return false;
    }
    std::size_t pos = 0;
    while (pos < component.size()) {
        const std::optional<char32_t> cp = rt::next_code_point(component, pos);
        if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) {
            return false;
        }
        // The test against 0x80 must come before the cast: U+012A cut to one byte is 0x2A, `*`,
        // and would be refused by mistake.
        if (*cp < 0x80 &&
            k_forbidden_path_characters.find(static_cast<char>(*cp)) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Gives 0 when the clock has gone back. The plain unsigned difference of 400 and 500 would wrap to
// a huge age and end a wait at once.
std::uint64_t elapsed(std::uint64_t now, std::uint64_t then) {
    return now >= then ? now - then : 0;
}

// Replaces the value of `key` in place, or appends the pair.
void put_pair(StorePairs& pairs, std::string_view key, std::string value) {
    for (auto& pair : pairs) {
        if (pair.first == key) {
            pair.second = std::move(value);
            return;
        }
    }
    pairs.emplace_back(std::string(key), std::move(value));
}

// Refuses the keys that `parse_store_text` would lose: a line beginning with `#` is skipped as a
// comment, and an empty key is counted as unreadable.
Result<> check_store_key(std::string_view key) {
    if (key.empty() || key.front() == '#') {
        return std::unexpected(FrameworkError::invalid_argument(k_store_key_error));
    }
    return {};
}

} // namespace

Result<std::string> check_mod_path(std::string_view text) {
    const auto refuse = [] {
        return std::unexpected(FrameworkError::invalid_argument(k_mod_path_error));
    };
    if (text.empty() || text.size() > k_max_mod_path || text.front() == '/' ||
        text.front() == '\\') {
        return refuse();
    }
    std::string normalised;
    normalised.reserve(text.size());
    std::size_t start = 0;
    // Takes one component a round. A trailing separator still gets its round: for `a/`, `start`
    // becomes 2, the size of the text, so the last component is empty and the path is refused.
    for (;;) {
        const std::size_t end = text.find_first_of("/\\", start);
        const std::string_view component = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!valid_component(component)) {
            return refuse();
        }
        if (!normalised.empty()) {
            normalised += '\\';
        }
        normalised.append(component);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return normalised;
}

// `check_mod_path` has turned both separators into backslashes, so one search finds a second
// component: `a/b` comes back as `a\b` and is refused. The path error is replaced by the package
// name one.
Result<std::string> check_package_name(std::string_view text) {
    Result<std::string> path = check_mod_path(text);
    if (!path || path->find('\\') != std::string::npos) {
        return std::unexpected(FrameworkError::invalid_argument(k_package_name_error));
    }
    return path;
}

Result<std::string> read_package_file(std::string_view package, std::string_view path) {
    const Result<std::string> name = check_package_name(package);
    if (!name) {
        return std::unexpected(name.error());
    }
    const Result<std::string> file = check_mod_path(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    const std::optional<std::vector<std::uint8_t>> bytes = rt::read_mod_file(*name, *file);
    if (!bytes) {
        return std::unexpected(FrameworkError(ErrorKind::NotFound));
    }
    return rt::utf8_lossy(*bytes);
}

std::string escape_store_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        // The backslash needs its own escape, or a value holding a backslash and an `n` would read
        // back as a line feed.
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

std::optional<std::string> unescape_store_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            return std::nullopt;
        }
        // Steps over the escaped character too, so in `\\n` the two backslashes give one and the
        // `n` stays a plain letter.
        switch (text[++i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// After escaping, the only raw TAB in a pair's line is the separator and the only raw LF its end,
// which lets `parse_store_text` split the text without loss.
std::string store_file_text(const StorePairs& pairs) {
    std::string text(k_store_header);
    text += '\n';
    for (const auto& [key, value] : pairs) {
        text += escape_store_text(key);
        text += '\t';
        text += escape_store_text(value);
        text += '\n';
    }
    return text;
}

StorePairs& KeyValueStore::pairs() {
    if (!entries_) {
        load();
    }
    return *entries_;
}

const StorePairs& KeyValueStore::entries() {
    return pairs();
}

// Needs the pairs loaded already, as it opens `entries_` without a check; `set` calls `pairs`
// first.
void KeyValueStore::put(std::string_view key, std::string value) {
    put_pair(*entries_, key, std::move(value));
}

StoreText parse_store_text(std::string_view text) {
    StoreText parsed;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Only raw CRs go; a CR that belongs to a value is still the escape `\r` at this point.
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            ++parsed.unreadable;
            continue;
        }
        std::optional<std::string> key = unescape_store_text(line.substr(0, tab));
        std::optional<std::string> value = unescape_store_text(line.substr(tab + 1));
        if (!key || !value || key->empty()) {
            ++parsed.unreadable;
            continue;
        }
        put_pair(parsed.pairs, *key, std::move(*value));
    }
    return parsed;
}

void KeyValueStore::load() {
    if (entries_) {
        return;
    }
    // Filled before the read, so a missing file still counts as loaded and is not read again at
    // each lookup.
    entries_.emplace();
    const std::optional<std::vector<std::uint8_t>> bytes =
        rt::read_mod_file(package_, k_store_file);
    if (!bytes) {
        return;
    }
    StoreText parsed = parse_store_text(rt::utf8_lossy(*bytes));
    *entries_ = std::move(parsed.pairs);
    if (parsed.unreadable != 0) {
        rt::log("store: {} unreadable line(s) in {} ignored", parsed.unreadable, k_store_file);
    }
}

std::optional<std::string> KeyValueStore::get(std::string_view key) {
    for (const auto& [k, v] : pairs()) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

Result<> KeyValueStore::set(std::string_view key, std::string value, std::uint64_t now) {
    if (Result<> checked = check_store_key(key); !checked) {
        return checked;
    }
    // Called for its loading: `put` needs the list, and the file's other pairs must be in it
    // before the next write replaces the whole file.
    pairs();
    put(key, std::move(value));
    last_change_ = now;
    return {};
}

Result<> KeyValueStore::set_string(std::string_view key, std::string_view value,
                                   std::uint64_t now) {
    return set(key, std::string(value), now);
}

Result<> KeyValueStore::set_bool(std::string_view key, bool flag, std::uint64_t now) {
    return set(key, flag ? "true" : "false", now);
}

std::optional<bool> KeyValueStore::get_bool(std::string_view key) {
    const std::optional<std::string> value = get(key);
    if (!value) {
        return std::nullopt;
    }
    return rt::parse_bool(*value);
}

void KeyValueStore::remove(std::string_view key, std::uint64_t now) {
    auto& list = pairs();
    const auto before = list.size();
    std::erase_if(list, [&](const auto& pair) { return pair.first == key; });
    if (list.size() != before) {
        last_change_ = now;
    }
}

Result<> KeyValueStore::write_file() {
    // Goes through `pairs`, so writing a store that was not used yet loads the file first and does
    // not replace its pairs with nothing.
    const std::string text = store_file_text(pairs());
    std::string folder = "mods\\";
    folder += package_;
    const rt::WidePath folder_path = rt::wide_path(rt::exe_dir(), folder);
    if (!rt::ensure_dir(folder_path.c_str())) {
        return std::unexpected(FrameworkError::io(k_mod_folder_error));
    }
    const rt::WidePath path = rt::mod_file_path(package_, k_store_file);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!rt::write_file_atomic(path.c_str(), std::span<const std::uint8_t>(data, text.size()))) {
        return std::unexpected(FrameworkError::io(k_write_error));
    }
    return {};
}

Result<> KeyValueStore::save() {
    Result<> written = write_file();
    // Ends a run of failures as well: the next change waits only the autosave delay, and the next
    // failed autosave is logged again.
    if (written) {
        last_change_.reset();
        last_failed_save_.reset();
        failure_logged_ = false;
    }
    return written;
}

void KeyValueStore::autosave(std::uint64_t now) {
    // Each change moves the stamp, so the wait starts anew: changed at 1000 and 1450, the store is
    // held at 2449 (age 999) and written at 2450.
    if (!last_change_ || elapsed(now, *last_change_) < k_store_autosave_delay_ms) {
        return;
    }
    // After a failed autosave at 1000, a call at 5999 returns (4999 ms) and one at 6000 tries
    // again.
    if (last_failed_save_ && elapsed(now, *last_failed_save_) < k_store_autosave_retry_ms) {
        return;
    }
    const Result<> written = save();
    if (written) {
        return;
    }
    // Set here and not in `save`, so a failed direct `save` puts no delay on the next autosave.
    last_failed_save_ = now;
    if (!failure_logged_) {
        failure_logged_ = true;
        rt::log("store: {}", error_display(written.error()));
    }
}

} // namespace quarn
