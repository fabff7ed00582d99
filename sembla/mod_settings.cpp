/*
 * Reads settings text into ordered key/value pairs and answers lookups on them. parse_mod_settings
 * goes through the text once, line by line, carrying a flag for whether the current section
 * counts, and copies each accepted pair, so the result does not depend on the text staying alive.
 * The typed getters go through get, so they share its choice among duplicates and convert the
 * value at each call.
 */
#include "sembla/mod_settings.hpp"

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/config.hpp"
#include "quarn-rt/utf8.hpp"
#include "sembla/setting_values.hpp"

namespace sembla {
namespace {

using quarn::rt::trim_unicode;

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// The value without one pair of matching outer quotes.
std::string_view unquote(std::string_view value) {
    // A lone quote is its own front and back; without the size test, size() - 2 would wrap around
    // for it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

std::optional<std::string_view> ModSettings::get(std::string_view key) const {
    // Searching from the back makes the last pair written win: after "level = 9" and "LEVEL =
    // 300", "level" finds "300".
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
        if (quarn::rt::ascii_eq_ci(it->key, key)) {
            return std::string_view(it->value);
        }
    }
    return std::nullopt;
}

std::optional<bool> ModSettings::get_bool(std::string_view key) const {
    const std::optional<std::string_view> value = get(key);
    if (!value) {
        return std::nullopt;
    }
    return quarn::rt::parse_bool(*value);
}

std::optional<std::uint8_t> ModSettings::get_u8(std::string_view key) const {
    const std::optional<std::string_view> value = get(key);
    if (!value) {
        return std::nullopt;
    }
    return parse_decimal_u8(*value);
}

ModSettings parse_mod_settings(std::string_view text) {
    if (text.starts_with(k_byte_order_mark)) {
        text.remove_prefix(k_byte_order_mark.size());
    }
    ModSettings settings;
    bool in_mod = false;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::string_view line = trim_unicode(text.substr(0, lf));
        // The last line may lack an LF; npos + 1 would wrap to 0 and hand the same text to the
        // loop again without end.
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            in_mod = quarn::rt::ascii_eq_ci(trim_unicode(line.substr(1, line.size() - 2)), "mod");
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_mod || eq == std::string_view::npos) {
            continue;
        }
        // Unquoting comes after the trim, so blanks inside the quotes stay part of the value.
        settings.pairs.push_back({std::string(trim_unicode(line.substr(0, eq))),
                                  std::string(unquote(trim_unicode(line.substr(eq + 1))))});
    }
    return settings;
}

} // namespace sembla
